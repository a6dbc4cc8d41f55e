#include "fundix/FileCopy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "fundix/FileError.h"

namespace fundix {

namespace {

struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// Writes all of `bytes`: a short write is followed by another, whose failure tells why.
void writeAll(int fd, const char* bytes, std::size_t size, const std::filesystem::path& to) {
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw posixFileError(errno, to.string());
        }
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    Descriptor in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) throw posixFileError(errno, from.string());
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) throw posixFileError(errno, from.string());
    if (!S_ISREG(st.st_mode)) throw posixFileError(EINVAL, from.string());
    Descriptor out{::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777)};
    if (out.fd < 0) throw posixFileError(errno, to.string());
    try {
        // The kernel copies where it can (a reflink, or without a trip through this process); where
        // it cannot between these two files, the bytes are read and written here.
        bool byKernel = true;
        for (;;) {
            if (byKernel) {
                const ssize_t n = ::copy_file_range(in.fd, nullptr, out.fd, nullptr, std::size_t{1} << 30, 0);
                if (n > 0) continue;
                if (n == 0) break;
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
                    throw posixFileError(errno, to.string());
                byKernel = false;
            }
            std::vector<char> buffer(std::size_t{1} << 17);
            for (;;) {
                const ssize_t n = ::read(in.fd, buffer.data(), buffer.size());
                if (n < 0) {
                    if (errno == EINTR) continue;
                    throw posixFileError(errno, from.string());
                }
                if (n == 0) break;
                writeAll(out.fd, buffer.data(), static_cast<std::size_t>(n), to);
            }
            break;
        }
        // A file system may take the bytes and find no room only as it writes them out.
        if (::close(std::exchange(out.fd, -1)) != 0) throw posixFileError(errno, to.string());
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

}  // namespace fundix
