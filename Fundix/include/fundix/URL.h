#pragma once
// A URL value: file URLs and http(s) URLs with one canonical text form. Paths are held
// percent-encoded as in the text; `path()` gives them decoded.
//
// Relative paths that come from outside the process are turned into URLs only through
// `URL::inFolder` (or `URL::make` with a base), which refuses any path that would leave the folder.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Coding.h"
#include "fundix/Date.h"
#include "fundix/Error.h"
#include "fundix/FilePath.h"

namespace fundix {

struct QueryItem {
    std::string name;
    std::optional<std::string> value;
    friend bool operator==(const QueryItem&, const QueryItem&) = default;
};

// A relative path refused by the containment check: it is empty, absolute, holds a ".." component
// or a NUL character, or would otherwise not stay inside its folder.
class PathEscapesFolderError final : public ErrorImpl<PathEscapesFolderError> {
public:
    PathEscapesFolderError(std::string path, std::string folder, std::string reason)
        : path_(std::move(path)), folder_(std::move(folder)), reason_(std::move(reason)) {}
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    const std::string& reason() const { return reason_; }
    std::string description() const override;
    friend bool operator==(const PathEscapesFolderError&, const PathEscapesFolderError&) = default;

private:
    std::string path_;
    std::string folder_;
    std::string reason_;
};

// The containment check on a relative path text alone: the path's components without "." and empty
// ones, or `PathEscapesFolderError` (with an empty folder).
std::vector<std::string> containedPathComponents(std::string_view relativePath);

class URL {
public:
    // An absolute URL text ("file:///a/b%20c", "https://host:8443/p?q=1#f"); none when it is not
    // one. The text form of the result is canonical: lower-case scheme and host, no default port,
    // percent escapes with upper-case digits, characters that need it escaped.
    static std::optional<URL> parse(std::string_view text);
    // A file URL of a path; a relative path is taken from the current folder. A folder's URL ends in "/".
    static URL fileURL(std::string_view path, bool isDirectory = false);
    // The URL of `relativePath` inside the folder `base`: the containment check. Throws
    // `PathEscapesFolderError` for an empty or absolute path, a ".." component or a NUL character.
    static URL inFolder(const URL& base, std::string_view relativePath, bool isDirectory = false);
    // With a base, `inFolder`; without one, `fileURL`.
    static URL make(std::string_view path, bool isDirectory = false, const std::optional<URL>& base = std::nullopt);

    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    const std::optional<std::string>& user() const { return user_; }
    std::optional<int> port() const { return port_; }
    // The path decoded, without a trailing "/" (except for the root).
    std::string path() const;
    const std::string& percentEncodedPath() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool isFileURL() const { return scheme_ == "file"; }
    bool hasDirectoryPath() const { return path_.size() > 1 && path_.back() == '/'; }
    const std::string& absoluteString() const { return text_; }

    // "/" then the decoded components.
    std::vector<std::string> pathComponents() const;
    std::string lastPathComponent() const;
    std::string pathExtension() const;
    // `component` may hold "/"; each of its parts becomes one path component.
    URL appendingPathComponent(std::string_view component, bool isDirectory = false) const;
    URL appending(const FilePath& path, bool isDirectory = false) const;
    URL deletingLastPathComponent() const;
    // The folder that holds this item (the root's parent is the root).
    URL parent() const;
    FilePath filePath() const { return FilePath(path()); }

    // This URL relative to `base`: its relative path when it is `base` or lies inside it (whole
    // components compared after "." and ".." are resolved), none otherwise.
    std::optional<std::string> relativePath(const URL& base) const;

    // The query's items, decoded; empty without a query.
    std::vector<QueryItem> queryItems() const;
    // The URL with its query replaced by the items, encoded (none for an empty list).
    URL withQueryItems(const std::vector<QueryItem>& items) const;
    URL withFragment(std::optional<std::string> fragment) const;

    // Whether the file name is one that an atomic save leaves behind for a moment: a safe-save copy
    // ("name.sb-<hex>-<id>") or a backup ("name~").
    bool hasAtomicSaveArtifactSuffix() const;

    // Disk helpers, following symbolic links.
    bool isNonEmptyFile() const;
    // Throw a `PlatformError` in the POSIX domain when the item cannot be read.
    std::int64_t fileSize() const;
    Date modified() const;
    // Creates this folder and the folders above it when missing; throws a `PlatformError` when it
    // cannot, or when an item that is not a folder is in the way.
    void createIfNeeded() const;

    friend bool operator==(const URL& a, const URL& b) { return a.text_ == b.text_; }
    friend std::strong_ordering operator<=>(const URL& a, const URL& b) { return a.text_.compare(b.text_) <=> 0; }

private:
    URL() = default;
    bool hasAuthority_ = false;
    void rebuild();
    std::vector<std::string> standardizedComponents() const;

    std::string scheme_;
    std::optional<std::string> user_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;  // percent-encoded
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string text_;
};

enum class FileExistence { none, file, other };
// What is at a file URL: nothing, a regular file, or another item (a folder, ...). Links are followed.
FileExistence fileExists(const URL& url);

void encodeJson(Encoder& e, const URL& url);
URL decodeJson(const Decoder& d, Tag<URL>);

}  // namespace fundix

template <>
struct std::hash<fundix::URL> {
    std::size_t operator()(const fundix::URL& url) const { return std::hash<std::string>{}(url.absoluteString()); }
};
