#pragma once
// The base URL of the web service.

#include <fundix/URL.h>

#include "marbrel/ContextProtocol.h"

namespace marbrel {

class URLContext : public virtual ContextProtocol {
public:
    // Paths that begin with "/" are joined to it after its trailing slashes: a base given with or
    // without one names the same address.
    virtual fundix::URL baseURL() const = 0;
};

// The web-service client's context; nothing in the layer reads more than `baseURL`.
class APIContext : public virtual URLContext {};

}  // namespace marbrel
