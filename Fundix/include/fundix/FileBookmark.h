#pragma once
// A bookmark finds a file or folder again after it was renamed or moved. It records the item's
// device and inode, where it was, and (where the file system keeps one) the inode's generation
// number, which tells a reused inode number from the item the bookmark was made of.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fundix/Coding.h"
#include "fundix/Error.h"
#include "fundix/URL.h"

struct stat;

namespace fundix {

struct FileBookmark {
    static constexpr std::int64_t defaultVolumeID = 6571367;

    std::int64_t fileID = 0;                   // the inode number
    std::int64_t volumeID = defaultVolumeID;   // the device number
    std::optional<std::string> originalPath;   // absolute path when the bookmark was made
    std::optional<std::int64_t> documentId;    // the inode's generation number, where available

    // Errors met while making a bookmark that still gives one (its parts that could not be read are
    // left out) go to this handler; callers log them.
    using ErrorHandler = std::function<void(const Error&)>;

    // The bookmark of the item at a file URL, following symbolic links. An item whose name on disk is
    // spelt in another Unicode normal form than the URL's is found too, and its path on disk recorded.
    // Throws `FileError` (notAFileURL, fileNotFound) or a POSIX `PlatformError`.
    static FileBookmark make(const URL& url, const ErrorHandler& onError);

    // Whether `make` of the item at `path` (an absolute, lexically normal path the disk spells so)
    // would give this very bookmark, given the item's status as `stat` reads it: the same device,
    // inode and place, and the same generation number (from its handle, else one open). False when
    // anything differs or cannot be read; `make` then tells more. One look instead of `make`'s
    // several, for scans that check many unchanged items.
    bool isMadeOf(const std::string& path, const struct stat& status) const;

    struct Resolved {
        URL url;
        // True when the item is no longer at the recorded path: make a new bookmark.
        bool isStale = false;
    };

    // Bounds of the search for an item that left its recorded path.
    struct SearchLimits {
        int parentLevels = 2;            // folders above the recorded folder that are searched too
        int depth = 4;                   // folder levels searched below each of them
        std::size_t maxEntries = 20000;  // directory entries looked at in all
    };

    // Where the item is now. It is looked for at its recorded path, then by its inode in the recorded
    // folder, the folders above it and their sub-folders to a bounded depth, never crossing onto
    // another device. Throws `FileError::bookmarkNotResolved` when it is nowhere to be found.
    Resolved resolve() const { return resolve(SearchLimits{}); }
    Resolved resolve(const SearchLimits& limits) const;

    friend bool operator==(const FileBookmark&, const FileBookmark&) = default;
};

// {"fileID":…,"volumeID":…,"originalPath":…,"documentId":…}; the optional keys are left out when
// absent. "fileID" and "volumeID" are required on reading.
void encodeJson(Encoder& e, const FileBookmark& value);
FileBookmark decodeJson(const Decoder& d, Tag<FileBookmark>);

}  // namespace fundix

template <>
struct std::hash<fundix::FileBookmark> {
    std::size_t operator()(const fundix::FileBookmark& b) const {
        return std::hash<std::int64_t>{}(b.fileID) * 31 + std::hash<std::int64_t>{}(b.volumeID);
    }
};
