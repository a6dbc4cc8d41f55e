#pragma once
// Which entries an archive operation takes: a predicate over an entry's "/"-separated path inside the
// archive (no trailing "/") and whether it is a folder.

#include <functional>
#include <string_view>

namespace fundix {

struct ArchiveFilter {
    using Predicate = std::function<bool(std::string_view path, bool isDirectory)>;
    Predicate accepts;  // empty: every entry

    // Every entry.
    static ArchiveFilter all() { return {}; }
    // The entries of a design document, whatever they hold (its JSON, images, fonts under any name,
    // files of the designer's) and the folders that hold them; never what file systems and archivers
    // leave behind ("__MACOSX", ".DS_Store", "._name", other hidden names, "Thumbs.db", "desktop.ini").
    // The one filter of a document's way up and down: what an upload keeps, a download writes.
    static ArchiveFilter sketchArchiveFiles();

    bool operator()(std::string_view path, bool isDirectory) const { return !accepts || accepts(path, isDirectory); }
};

// Whether one path component is left behind by a file system or an archiver rather than written by
// a user: hidden names, "__MACOSX", "Thumbs.db", "desktop.ini".
bool isFileSystemJunk(std::string_view component);

}  // namespace fundix
