/*
 * Replaces a file's content in one step: the bytes go to a temporary file beside the target, are
 * synced, and the temporary is renamed over it, so readers find either the old content or the new.
 * Failures are thrown with their errno value.
 */
#include "fundix/AtomicFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "fundix/PlatformError.h"

namespace fundix {

namespace {

PlatformError writeError(int code, const std::string& what) {
    Json info = Json::object();
    info[std::string(PlatformError::localizedDescriptionKey)] = what + ": " + std::strerror(code);
    return PlatformError("NSPOSIXErrorDomain", code, info);
}

}  // namespace

void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    // The same folder means the same file system, which rename needs; mkostemp overwrites the X's
    // with the real name.
    std::string pattern = path.string() + ".XXXXXX";
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) throw writeError(errno, "Cannot write " + path.string());
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, since close and unlink may change errno.
            int code = errno;
            ::close(fd);
            ::unlink(pattern.c_str());
            throw writeError(code, "Cannot write " + path.string());
        }
        // A write may take fewer bytes than asked, so the loop goes on from here.
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(pattern.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(pattern.c_str());
        throw writeError(code, "Cannot write " + path.string());
    }
}

}  // namespace fundix
