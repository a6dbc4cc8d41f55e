#include "FileStat.h"

#include <cerrno>

#include "fundix/DiskPath.h"
#include "fundix/FileError.h"

namespace fundix {

FileStat statFileURL(const URL& url) {
    if (!url.isFileURL()) throw FileError::notAFileURL(url);
    auto path = pathOnDisk(url.path());
    if (!path) throw FileError::fileNotFound(url);
    FileStat out{*path, {}};
    if (::stat(out.path.c_str(), &out.st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) throw FileError::fileNotFound(url);
        throw posixFileError(errno, out.path);
    }
    return out;
}

}  // namespace fundix
