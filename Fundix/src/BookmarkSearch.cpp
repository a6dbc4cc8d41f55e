#include "fundix/BookmarkSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <tuple>
#include <vector>

#include "fundix/FileError.h"
#include "fundix/InodeGeneration.h"

namespace fundix {

// Named after the file: the library is compiled in batches of sources.
namespace bookmark_search {

bool sameItem(const FileBookmark& b, const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ino) == b.fileID && static_cast<std::int64_t>(st.st_dev) == b.volumeID;
}

// A reused inode number has another generation; an item whose generation cannot be read now is
// taken to be the same. Only files and folders have one, so a bookmark that records one never names
// an item of another kind (a socket, a pipe or a link that took the freed inode number).
bool sameGeneration(const FileBookmark& b, mode_t mode, const InodeGeneration& g) {
    if (!b.documentId) return true;
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return false;
    return !g.value || *g.value == *b.documentId;
}

std::string joined(const std::string& folder, std::string_view name) {
    return folder == "/" ? "/" + std::string(name) : folder + "/" + std::string(name);
}

// The item at `path`, when it is the bookmark's: its path and whether it is a folder.
std::optional<std::pair<std::string, bool>> itemAt(const FileBookmark& b, std::string path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !sameItem(b, st)) return std::nullopt;
    if (!sameGeneration(b, st.st_mode, inodeGenerationOf(AT_FDCWD, path.c_str(), st))) return std::nullopt;
    const bool folder = S_ISDIR(st.st_mode);
    return std::make_pair(std::move(path), folder);
}

}  // namespace bookmark_search

// A folder's entries as read once: each one's inode number, and for a folder its device.
struct BookmarkSearch::Listing {
    struct Entry {
        std::string name;
        std::int64_t inode = 0;
        bool folder = false;
        std::int64_t device = 0;
        Listing* listing = nullptr;  // a folder's own listing, once a walk went into it
    };
    std::string path;
    bool read = false;
    std::vector<Entry> entries;

    void readFromDisk() {
        read = true;
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
        if (!dir) {
            ::close(fd);
            return;
        }
        while (dirent* found = ::readdir(dir.get())) {
            std::string_view name(found->d_name);
            if (name == "." || name == "..") continue;
            Entry entry{std::string(name), static_cast<std::int64_t>(found->d_ino)};
            if (found->d_type == DT_DIR || found->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
                    entry.folder = true;
                    entry.device = static_cast<std::int64_t>(st.st_dev);
                }
            }
            entries.push_back(std::move(entry));
        }
    }
};

// A walk from one folder on one device, as far as the bookmarks recorded there needed it: the entries
// looked at so far, in the walk's order, and where it stands. Every bookmark recorded
// in that folder walks the same entries in the same order, so each entry is looked at once a search.
struct BookmarkSearch::Walk {
    struct Seen {
        std::int64_t inode;
        const Listing* listing;
        std::size_t index;
    };
    std::string start;
    std::int64_t device = 0;
    std::vector<Seen> seen;  // in the walk's order
    std::filesystem::path folder;  // the folder whose level is walked, or is next
    int level = 0;
    bool levelStarted = false;
    const Listing* levelRoot = nullptr;
    const Listing* searched = nullptr;  // the level below, walked already
    std::deque<std::pair<Listing*, int>> folders;
    Listing* at = nullptr;  // the listing being walked, its depth and next entry
    int depth = 0;
    std::size_t next = 0;
    bool done = false;
};

BookmarkSearch::BookmarkSearch(FileBookmark::SearchLimits limits) : limits_(limits) {}
BookmarkSearch::~BookmarkSearch() = default;

BookmarkSearch::Listing& BookmarkSearch::listing(const std::string& folder) {
    auto& slot = listings_[folder];
    if (!slot) {
        slot = std::make_unique<Listing>();
        slot->path = folder;
    }
    return *slot;
}

// The recorded folder, each folder above it up to the limit, each with its sub-folders breadth first
// to the limit's depth (skipping the one searched before), on the walk's device only, and never past
// the limit's number of entries. Looks at the next entry, kept as the walk's last; false at its end.
bool BookmarkSearch::advance(Walk& w) {
    using namespace bookmark_search;
    while (!w.done) {
        if (w.at) {
            if (w.next < w.at->entries.size()) {
                if (w.seen.size() >= limits_.maxEntries) break;
                auto& entry = w.at->entries[w.next];
                w.seen.push_back({entry.inode, w.at, w.next++});
                // Other devices cannot hold the item; this also keeps the search out of /proc and the like.
                if (entry.folder && w.depth < limits_.depth && entry.device == w.device) {
                    if (!entry.listing) entry.listing = &listing(joined(w.at->path, entry.name));
                    if (entry.listing != w.searched) w.folders.emplace_back(entry.listing, w.depth + 1);
                }
                return true;
            }
            w.at = nullptr;
        }
        if (w.levelStarted && !w.folders.empty() && w.seen.size() < limits_.maxEntries) {
            std::tie(w.at, w.depth) = w.folders.front();
            w.folders.pop_front();
            w.next = 0;
            if (!w.at->read) w.at->readFromDisk();
            continue;
        }
        if (w.levelStarted) {
            w.searched = w.levelRoot;
            w.levelStarted = false;
            w.folders.clear();
            if (!w.folder.has_relative_path()) break;  // the root folder has no parent
            w.folder = w.folder.parent_path();
            ++w.level;
        }
        if (w.level > limits_.parentLevels || w.seen.size() >= limits_.maxEntries) break;
        struct stat rootStat {};
        if (::stat(w.folder.c_str(), &rootStat) == 0 && S_ISDIR(rootStat.st_mode) && static_cast<std::int64_t>(rootStat.st_dev) == w.device) {
            Listing& root = listing(w.folder.string());
            w.levelRoot = &root;
            w.folders.assign({{&root, 0}});
            w.levelStarted = true;
        } else {
            if (!w.folder.has_relative_path()) break;
            w.folder = w.folder.parent_path();
            ++w.level;
        }
    }
    w.done = true;
    return false;
}

// The recorded path first; then the walk from the recorded folder: the entries an earlier bookmark's
// walk from there looked at, in order, then on from where it stopped.
FileBookmark::Resolved BookmarkSearch::resolve(const FileBookmark& b) {
    using namespace bookmark_search;
    if (!b.originalPath || b.originalPath->empty() || b.originalPath->front() != '/') throw FileError::bookmarkNotResolved(std::nullopt);
    const std::string& original = *b.originalPath;
    struct stat st {};
    if (::stat(original.c_str(), &st) == 0 && sameItem(b, st) &&
        sameGeneration(b, st.st_mode, inodeGenerationOf(AT_FDCWD, original.c_str(), st)))
        return {URL::fileURL(original, S_ISDIR(st.st_mode)), false};

    // A scan asks in path order, so the bookmarks of one folder come one after the other: only the
    // last folder's walk is kept, which bounds what is kept to one walk's entries.
    const std::string start = std::filesystem::path(original).parent_path().string();
    if (!walk_ || walk_->start != start || walk_->device != b.volumeID) {
        walk_ = std::make_unique<Walk>();
        walk_->start = start;
        walk_->device = b.volumeID;
        walk_->folder = start;
    }
    Walk& w = *walk_;
    auto foundAt = [&](const Walk::Seen& seen) {
        return itemAt(b, joined(seen.listing->path, seen.listing->entries[seen.index].name));
    };
    for (std::size_t i = 0, walked = w.seen.size(); i < walked; ++i)
        if (w.seen[i].inode == b.fileID)
            if (auto found = foundAt(w.seen[i])) return {URL::fileURL(found->first, found->second), true};
    while (advance(w))
        if (w.seen.back().inode == b.fileID)
            if (auto found = foundAt(w.seen.back())) return {URL::fileURL(found->first, found->second), true};
    throw FileError::bookmarkNotResolved(URL::fileURL(original));
}

}  // namespace fundix
