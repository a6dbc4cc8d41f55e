#pragma once
// One remote of a project's repository: its name and its address.

#include <cstdint>
#include <string>

namespace tessel {

struct GitRemote {
    std::string name;
    // The address as configured: a URL with a scheme, or the scp-like form user@host:path.
    std::string url;

    // The URL's host, else the host part of the first path component, else "<unspecified>".
    std::string hostname() const;
    // The default port of the URL's scheme, compared exactly: none or "ssh" 22, "http" 80,
    // "https" 443, anything else 9418. A port written in the URL is never consulted.
    std::int64_t port() const;
    // "remote.<name>.url=<url>", for git's "-c".
    std::string gitConfigEntry() const;
};

}  // namespace tessel
