#pragma once
// Names of cache entries join identifiers with ":". An identifier that comes from outside (a project's
// remote id, a design id, a project id, an image id) may hold ":" itself, so "a:b" + "c" and "a" + "b:c"
// would give one name: inside each such identifier "%" and ":" are escaped before joining. Ordinary
// identifiers read the same escaped.

#include <string>
#include <string_view>

namespace marbrel {

// "%" → "%25", ":" → "%3A"; everything else unchanged.
std::string escapeKeyComponent(std::string_view component);

}  // namespace marbrel
