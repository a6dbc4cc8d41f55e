/*
 * Keeps references to local files that can be stored as JSON and compared later. A LocalFilePtr
 * pairs a folder-relative path with size, modification time and bookmark, a LocalURLPtr keeps the
 * full URL with size and time, and a LocalFileRef holds a pointer, a path with an optional
 * bookmark, or nothing. Building from a URL reads the file's state, while decoding takes the
 * stored values, so a decoded pointer describes the file as it was when recorded.
 */
#include "FileStat.h"
#include "fundix/LocalFilePtr.h"

#include <sys/stat.h>

#include <cerrno>

#include "fundix/DiskPath.h"
#include "fundix/FileError.h"

namespace fundix {

namespace {

// Size and modification time of the item at a file URL, following symbolic links.
std::pair<std::int64_t, ModificationDate> readState(const URL& url) {
    const auto st = statFileURL(url).st;
    return {static_cast<std::int64_t>(st.st_size), ModificationDate(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

}  // namespace

LocalFilePtr LocalFilePtr::make(const URL& url, const URL& base, const FileBookmark::ErrorHandler& onError) {
    auto relative = url.relativePath(base);
    // A missing relative path and an empty one are both refused before the file's state is read.
    if (!relative || relative->empty())
        throw PathEscapesFolderError(url.path(), base.path(), "it does not lie inside the folder");
    LocalFilePtr ptr;
    ptr.path = FilePath(*relative);
    std::tie(ptr.size, ptr.modified) = readState(url);
    ptr.bookmark = FileBookmark::make(url, onError);
    return ptr;
}

// Compares state and identity but not the path, so a file moved within its folder can still match.
// Document ids decide only when both sides have one; if either lacks it, equal file and volume ids
// suffice.
bool LocalFilePtr::matches(const LocalFilePtr& other) const {
    if (size != other.size || modified != other.modified) return false;
    if (bookmark.fileID != other.bookmark.fileID || bookmark.volumeID != other.bookmark.volumeID) return false;
    return !bookmark.documentId || !other.bookmark.documentId || *bookmark.documentId == *other.bookmark.documentId;
}

void encodeJson(Encoder& e, const LocalFilePtr& value) {
    e.encode("path", value.path);
    e.encode("size", value.size);
    e.encode("modified", value.modified);
    e.encode("bookmark", value.bookmark);
}

LocalFilePtr decodeJson(const Decoder& d, Tag<LocalFilePtr>) {
    d.requireObject();
    LocalFilePtr ptr;
    ptr.path = d.decode<FilePath>("path");
    ptr.size = d.decode<std::int64_t>("size");
    ptr.modified = d.decode<ModificationDate>("modified");
    ptr.bookmark = d.decode<FileBookmark>("bookmark");
    return ptr;
}

LocalURLPtr::LocalURLPtr(const URL& url) : url(url) { std::tie(size, modified) = readState(url); }

void encodeJson(Encoder& e, const LocalURLPtr& value) {
    e.encode("url", value.url);
    e.encode("size", value.size);
    e.encode("modified", value.modified);
}

LocalURLPtr decodeJson(const Decoder& d, Tag<LocalURLPtr>) {
    d.requireObject();
    URL url = d.decode<URL>("url");
    auto size = d.decode<std::int64_t>("size");
    auto modified = d.decode<ModificationDate>("modified");
    // Passing the recorded size and time avoids the URL-only constructor, which would replace them
    // with the file's current state.
    return LocalURLPtr(std::move(url), size, modified);
}

LocalFileRef::Kind LocalFileRef::kind() const {
    switch (value_.index()) {
        case 1: return Kind::ptr;
        case 2: return Kind::path;
        default: return Kind::none;
    }
}

std::optional<LocalFilePtr> LocalFileRef::ptr() const {
    if (auto* p = ptrIfPresent()) return *p;
    return std::nullopt;
}

// Answers for both forms, while ptr() stays empty for a reference that has only a path.
std::optional<FilePath> LocalFileRef::path() const {
    if (auto* p = ptrIfPresent()) return p->path;
    if (auto* r = pathRefIfPresent()) return r->path;
    return std::nullopt;
}

std::optional<FileBookmark> LocalFileRef::bookmark() const {
    if (auto* p = ptrIfPresent()) return p->bookmark;
    if (auto* r = pathRefIfPresent()) return r->bookmark;
    return std::nullopt;
}

void encodeJson(Encoder& e, const LocalFileRef& value) {
    if (auto* p = value.ptrIfPresent()) {
        e.encode("ptr", *p);
    } else if (auto* r = value.pathRefIfPresent()) {
        e.encode("localPath", r->path);
        e.encodeIfPresent("bookmark", r->bookmark);
    } else {
        e.encodeNull();
    }
}

LocalFileRef decodeJson(const Decoder& d, Tag<LocalFileRef>) {
    // Null is the stored form of an empty reference, so it must be accepted before the object
    // check.
    if (d.isNull()) return LocalFileRef::none();
    d.requireObject();
    // With both keys present, "ptr" wins and "localPath" is ignored.
    if (d.contains("ptr")) return LocalFileRef::pointer(d.decode<LocalFilePtr>("ptr"));
    if (d.contains("localPath"))
        return LocalFileRef::pathOnly(d.decode<FilePath>("localPath"), d.decodeIfPresent<FileBookmark>("bookmark"));
    d.throwDataCorrupted("A local file reference needs \"ptr\" or \"localPath\", or is null");
}

}  // namespace fundix
