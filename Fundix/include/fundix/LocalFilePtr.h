#pragma once
// Values naming a file on the local disk: a pointer to one state of a project file
// (`LocalFilePtr`), a pointer to any file by URL (`LocalURLPtr`) and the reference a file record
// keeps of its local copy (`LocalFileRef`).
//
// Their JSON forms never read as a repository file pointer ({"path","revision",…}) nor the other
// way round: a `LocalFilePtr` needs "size", "modified" and "bookmark", a `LocalURLPtr` needs "url",
// and a `LocalFileRef` is {"ptr":…}, {"localPath":…} or null.

#include <cstdint>
#include <optional>
#include <variant>

#include "fundix/Coding.h"
#include "fundix/FileBookmark.h"
#include "fundix/FilePath.h"
#include "fundix/ModificationDate.h"
#include "fundix/URL.h"

namespace fundix {

struct LocalFilePtr {
    FilePath path;  // relative to the project folder
    std::int64_t size = 0;
    ModificationDate modified;
    FileBookmark bookmark;

    // The pointer of the file at `url` inside the folder `base`: its relative path, size,
    // modification time and bookmark. Throws `PathEscapesFolderError` when the file is not inside
    // `base`, and what reading the file or making the bookmark throws.
    static LocalFilePtr make(const URL& url, const URL& base, const FileBookmark::ErrorHandler& onError);

    // Whether both name the same state of one file: the same file (device and inode, and generation
    // when both know it) with the same size and modification time. The path takes no part, so a
    // renamed file still matches.
    bool matches(const LocalFilePtr& other) const;

    friend bool operator==(const LocalFilePtr&, const LocalFilePtr&) = default;
};

// {"path":…,"size":…,"modified":…,"bookmark":{…}}, all required.
void encodeJson(Encoder& e, const LocalFilePtr& value);
LocalFilePtr decodeJson(const Decoder& d, Tag<LocalFilePtr>);

struct LocalURLPtr {
    URL url;
    std::int64_t size = 0;
    ModificationDate modified;

    LocalURLPtr(URL url, std::int64_t size, ModificationDate modified)
        : url(std::move(url)), size(size), modified(modified) {}
    // Reads the size and modification time of the file or folder at `url`; throws `FileError`
    // (notAFileURL, fileNotFound) or a POSIX `PlatformError`.
    explicit LocalURLPtr(const URL& url);

    friend bool operator==(const LocalURLPtr&, const LocalURLPtr&) = default;
};

// {"url":…,"size":…,"modified":…}, all required.
void encodeJson(Encoder& e, const LocalURLPtr& value);
LocalURLPtr decodeJson(const Decoder& d, Tag<LocalURLPtr>);

// A file record's local copy: a pointer to it, only its path (with the bookmark that last found it,
// when known), or nothing.
class LocalFileRef {
public:
    enum class Kind { ptr, path, none };
    struct PathRef {
        FilePath path;
        std::optional<FileBookmark> bookmark;
        friend bool operator==(const PathRef&, const PathRef&) = default;
    };

    static const LocalFileRef empty;

    LocalFileRef() = default;  // none
    static LocalFileRef pointer(LocalFilePtr ptr) { return LocalFileRef(std::move(ptr)); }
    static LocalFileRef pathOnly(FilePath path, std::optional<FileBookmark> bookmark = std::nullopt) {
        return LocalFileRef(PathRef{std::move(path), std::move(bookmark)});
    }
    static LocalFileRef none() { return LocalFileRef(); }

    Kind kind() const;
    bool isEmpty() const { return kind() == Kind::none; }
    // The pointer of the pointer form.
    std::optional<LocalFilePtr> ptr() const;
    const LocalFilePtr* ptrIfPresent() const { return std::get_if<LocalFilePtr>(&value_); }
    // The path of either form that carries a file.
    std::optional<FilePath> path() const;
    // The bookmark of either form that carries one.
    std::optional<FileBookmark> bookmark() const;
    const PathRef* pathRefIfPresent() const { return std::get_if<PathRef>(&value_); }

    friend bool operator==(const LocalFileRef&, const LocalFileRef&) = default;

private:
    explicit LocalFileRef(LocalFilePtr ptr) : value_(std::move(ptr)) {}
    explicit LocalFileRef(PathRef path) : value_(std::move(path)) {}
    std::variant<std::monostate, LocalFilePtr, PathRef> value_;
};

inline const LocalFileRef LocalFileRef::empty{};

// ptr: {"ptr":{…}}; path: {"localPath":…,"bookmark":{…}} (bookmark left out when absent); none: null.
// Any other value is corrupted data.
void encodeJson(Encoder& e, const LocalFileRef& value);
LocalFileRef decodeJson(const Decoder& d, Tag<LocalFileRef>);

}  // namespace fundix

template <>
struct std::hash<fundix::LocalFilePtr> {
    std::size_t operator()(const fundix::LocalFilePtr& p) const {
        std::size_t h = std::hash<fundix::FilePath>{}(p.path);
        h = h * 31 + std::hash<std::int64_t>{}(p.size);
        h = h * 31 + std::hash<fundix::ModificationDate>{}(p.modified);
        return h * 31 + std::hash<fundix::FileBookmark>{}(p.bookmark);
    }
};
