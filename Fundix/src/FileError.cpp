/*
 * Turns file failures into text or errors: FileError describes its own kinds, naming the path when
 * it has a URL, and posixFileError wraps an errno value as a PlatformError.
 */
#include "fundix/FileError.h"

#include <cerrno>
#include <cstring>


namespace fundix {

std::string FileError::description() const {
    std::string where = url_ ? url_->path() : std::string("an unknown place");
    switch (kind_) {
        case Kind::fileNotFound: return "No file at \"" + where + "\"";
        case Kind::fileExists:
            return "An item already exists at \"" + where + "\"" + (detail_.empty() ? std::string() : " (" + detail_ + ")");
        case Kind::notAFileURL: return "\"" + (url_ ? url_->absoluteString() : where) + "\" is not a local file URL";
        case Kind::bookmarkNotResolved: return "The bookmarked item last seen at " + (url_ ? "\"" + where + "\"" : where) + " can no longer be found";
    }
    return "File error";
}

// Callers pass errno as an argument, so it is captured before the string building here can change
// it.
PlatformError posixFileError(int code, const std::string& path) {
    Json info = Json::object();
    info[std::string(PlatformError::localizedDescriptionKey)] = std::string(std::strerror(code)) + ": " + path;
    info["NSFilePath"] = path;
    return PlatformError("NSPOSIXErrorDomain", code, std::move(info));
}

}  // namespace fundix
