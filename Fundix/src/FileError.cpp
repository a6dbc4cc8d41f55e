#include "fundix/FileError.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "fundix/DiskPath.h"

namespace fundix {

std::string FileError::description() const {
    std::string where = url_ ? url_->path() : std::string("an unknown place");
    switch (kind_) {
        case Kind::fileNotFound: return "No file at \"" + where + "\"";
        case Kind::fileExists: return "An item already exists at \"" + where + "\"";
        case Kind::notAFileURL: return "\"" + (url_ ? url_->absoluteString() : where) + "\" is not a local file URL";
        case Kind::bookmarkNotResolved: return "The bookmarked item last seen at " + (url_ ? "\"" + where + "\"" : where) + " can no longer be found";
        case Kind::unsafeArchiveEntry:
            return "The archive \"" + where + "\" holds the entry \"" + detail_ + "\", which would be written outside its destination";
    }
    return "File error";
}

PlatformError posixFileError(int code, const std::string& path) {
    Json info = Json::object();
    info[std::string(PlatformError::localizedDescriptionKey)] = std::string(std::strerror(code)) + ": " + path;
    info["NSFilePath"] = path;
    return PlatformError("NSPOSIXErrorDomain", code, std::move(info));
}

FileExistence fileExists(const URL& url) {
    if (!url.isFileURL()) return FileExistence::none;
    auto path = pathOnDisk(url.path());
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) return FileExistence::none;
    return S_ISDIR(st.st_mode) ? FileExistence::directory : FileExistence::file;
}

}  // namespace fundix
