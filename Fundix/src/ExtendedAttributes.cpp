/*
 * Reads, writes and removes a local file's extended attributes in the "user." namespace through
 * the Linux xattr calls. Callers give and get names without that prefix, which is put on just
 * before a system call and cut off again when a listing is read. Replacing the whole set lists
 * what is there, removes the names no longer wanted and then sets the rest one by one, so a
 * failure part way leaves the earlier changes in place.
 */
#include "fundix/ExtendedAttributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <vector>

#include "fundix/FileError.h"

namespace fundix {

namespace {

constexpr std::string_view userPrefix = "user.";

std::string filePath(const URL& url) {
    if (!url.isFileURL()) throw FileError::notAFileURL(url);
    return url.path();
}

std::string fullName(std::string_view name) { return std::string(userPrefix) + std::string(name); }

bool unsupported(int error) { return error == ENOTSUP || error == EOPNOTSUPP; }

}  // namespace

ExtendedAttributes extendedAttributes(const URL& url) {
    std::string path = filePath(url);
    ExtendedAttributes out;
    std::vector<char> names;
    for (;;) {
        ssize_t n = ::listxattr(path.c_str(), nullptr, 0);
        if (n < 0) {
            if (unsupported(errno)) return out;
            throw posixFileError(errno, path);
        }
        names.resize(static_cast<std::size_t>(n));
        n = ::listxattr(path.c_str(), names.data(), names.size());
        if (n < 0 && errno == ERANGE) continue;  // the list grew in between
        if (n < 0) throw posixFileError(errno, path);
        names.resize(static_cast<std::size_t>(n));
        break;
    }
    // The list is NUL-terminated names back to back: "user.a" and "user.bc" are read at offsets 0
    // and 7, and offset 15 ends the loop.
    for (std::size_t at = 0; at < names.size();) {
        std::string name(names.data() + at);
        at += name.size() + 1;
        if (!name.starts_with(userPrefix)) continue;
        std::string value;
        for (;;) {
            ssize_t n = ::getxattr(path.c_str(), name.c_str(), nullptr, 0);
            if (n < 0) break;  // removed in between
            value.resize(static_cast<std::size_t>(n));
            n = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
            if (n < 0 && errno == ERANGE) continue;
            if (n >= 0) {
                value.resize(static_cast<std::size_t>(n));
                out.emplace(name.substr(userPrefix.size()), std::move(value));
            }
            break;
        }
    }
    return out;
}

void setExtendedAttribute(const URL& url, std::string_view name, std::string_view value) {
    std::string path = filePath(url);
    if (::setxattr(path.c_str(), fullName(name).c_str(), value.data(), value.size(), 0) != 0)
        throw posixFileError(errno, path);
}

void removeExtendedAttribute(const URL& url, std::string_view name) {
    std::string path = filePath(url);
    // An attribute that is already gone, or a file system that has none, counts as removed; other
    // errors throw.
    if (::removexattr(path.c_str(), fullName(name).c_str()) != 0 && errno != ENODATA && !unsupported(errno))
        throw posixFileError(errno, path);
}

void setExtendedAttributes(const URL& url, const ExtendedAttributes& attributes) {
    // The loop walks a snapshot, so removing attributes does not disturb it. Where attributes are
    // unsupported the snapshot is empty, and an empty set then succeeds without a write.
    for (const auto& [name, value] : extendedAttributes(url))
        if (!attributes.contains(name)) removeExtendedAttribute(url, name);
    for (const auto& [name, value] : attributes) setExtendedAttribute(url, name, value);
}

}  // namespace fundix
