#pragma once
// Failures of file operations that callers branch on. Other failures of the platform's file calls
// are `PlatformError`s in the POSIX domain.

#include <cstdint>
#include <optional>
#include <string>

#include "fundix/Error.h"
#include "fundix/PlatformError.h"
#include "fundix/URL.h"

namespace fundix {

class FileError final : public ErrorImpl<FileError> {
public:
    enum class Kind {
        fileNotFound,         // nothing at the URL
        fileExists,           // something already at a destination that may not be replaced
        notAFileURL,          // a URL that names no local file
        bookmarkNotResolved,  // the bookmarked item is gone (its URL: where it was last seen, when known)
    };

    static FileError fileNotFound(URL url) { return FileError(Kind::fileNotFound, std::move(url)); }
    // `detail` says why the item may not be replaced, when there is more to say.
    static FileError fileExists(URL url, std::string detail = {}) {
        return FileError(Kind::fileExists, std::move(url), std::move(detail));
    }
    static FileError notAFileURL(URL url) { return FileError(Kind::notAFileURL, std::move(url)); }
    static FileError bookmarkNotResolved(std::optional<URL> lastKnown) {
        return FileError(Kind::bookmarkNotResolved, std::move(lastKnown));
    }

    Kind kind() const { return kind_; }
    const std::optional<URL>& url() const { return url_; }
    const std::string& detail() const { return detail_; }

    std::string description() const override;
    std::string domain() const override { return "Fundix.FileError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const FileError&, const FileError&) = default;

private:
    FileError(Kind kind, std::optional<URL> url, std::string detail = {})
        : kind_(kind), url_(std::move(url)), detail_(std::move(detail)) {}
    Kind kind_;
    std::optional<URL> url_;
    std::string detail_;
};

// A failed file call as a platform error in the POSIX domain, naming the path.
PlatformError posixFileError(int code, const std::string& path);

}  // namespace fundix
