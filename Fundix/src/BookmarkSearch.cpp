#include "fundix/BookmarkSearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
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

// The recorded path first; then the recorded folder, each folder above it up to the limit, each with
// its sub-folders breadth first to the limit's depth (skipping the one searched before), on the
// bookmark's device only, and never past the limit's number of entries.
FileBookmark::Resolved BookmarkSearch::resolve(const FileBookmark& b) {
    using namespace bookmark_search;
    if (!b.originalPath || b.originalPath->empty() || b.originalPath->front() != '/') throw FileError::bookmarkNotResolved(std::nullopt);
    const std::string& original = *b.originalPath;
    struct stat st {};
    if (::stat(original.c_str(), &st) == 0 && sameItem(b, st) &&
        sameGeneration(b, st.st_mode, inodeGenerationOf(AT_FDCWD, original.c_str(), st)))
        return {URL::fileURL(original, S_ISDIR(st.st_mode)), false};

    std::size_t seen = 0;
    const Listing* searched = nullptr;
    std::filesystem::path folder = std::filesystem::path(original).parent_path();
    for (int level = 0; level <= limits_.parentLevels; ++level) {
        struct stat rootStat {};
        if (::stat(folder.c_str(), &rootStat) == 0 && S_ISDIR(rootStat.st_mode) && static_cast<std::int64_t>(rootStat.st_dev) == b.volumeID) {
            Listing& root = listing(folder.string());
            std::deque<std::pair<Listing*, int>> folders{{&root, 0}};
            while (!folders.empty() && seen < limits_.maxEntries) {
                auto [at, depth] = folders.front();
                folders.pop_front();
                if (!at->read) at->readFromDisk();
                for (auto& entry : at->entries) {
                    if (++seen > limits_.maxEntries) break;
                    if (entry.inode == b.fileID)
                        if (auto found = itemAt(b, joined(at->path, entry.name))) return {URL::fileURL(found->first, found->second), true};
                    // Other devices cannot hold the item; this also keeps the search out of /proc and the like.
                    if (!entry.folder || depth >= limits_.depth || entry.device != b.volumeID) continue;
                    if (!entry.listing) entry.listing = &listing(joined(at->path, entry.name));
                    if (entry.listing != searched) folders.emplace_back(entry.listing, depth + 1);
                }
            }
            searched = &root;
        }
        if (!folder.has_relative_path()) break;  // the root folder has no parent
        folder = folder.parent_path();
    }
    throw FileError::bookmarkNotResolved(URL::fileURL(original));
}

}  // namespace fundix
