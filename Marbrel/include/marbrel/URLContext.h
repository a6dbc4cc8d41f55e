#pragma once
// The base URL of the web service.

#include <fundix/URL.h>

#include "marbrel/ContextProtocol.h"

namespace marbrel {

class URLContext : public virtual ContextProtocol {
public:
    // Joined as text with paths that begin with "/": a base given with a trailing slash gives "//".
    virtual fundix::URL baseURL() const = 0;
};

// The web-service client's context; nothing in the layer reads more than `baseURL`.
class APIContext : public virtual URLContext {};

}  // namespace marbrel
