#pragma once
// URL references resolved against a base, and the query of a request.

#include <optional>
#include <string_view>
#include <vector>

#include "fundix/URL.h"

namespace fundix {

// A URL reference resolved against `base` by the standard algorithm (RFC 3986, section 5.2): "/x"
// replaces the base's path, "x" joins the base's folder, "//h/x" keeps only the base's scheme, a
// complete URL stands alone. None when the reference or the result is no valid URL. The result may
// lie on another host than `base`: callers compare before they trust it.
std::optional<URL> resolveReference(std::string_view reference, const URL& base);

// The URL with its query replaced by exactly these items, as a request's query is written: every
// character a query may hold stays ("+", "/", "?", ":", "@", "=" in values), "&" is escaped in names
// and values and "=" in names, a space becomes %20. An empty list leaves an empty query ("...?").
URL replacingQuery(const URL& url, const std::vector<QueryItem>& items);

}  // namespace fundix
