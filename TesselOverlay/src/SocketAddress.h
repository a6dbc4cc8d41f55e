// The address of a Unix-domain socket file. Callers have checked that the path fits `sun_path`.
#pragma once

#include <sys/un.h>

#include <cstring>
#include <string>

namespace tesseloverlay::detail {

inline sockaddr_un socketAddress(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return addr;
}

}  // namespace tesseloverlay::detail
