#include "FileStat.h"
#include "fundix/FileBookmark.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>

#include "fundix/DiskPath.h"
#include "fundix/FileError.h"
#include "fundix/InodeGeneration.h"

namespace fundix {

namespace {

InodeGeneration readGeneration(const std::string& path, mode_t mode) {
    return readInodeGeneration(AT_FDCWD, path.c_str(), mode);
}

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

class Search {
public:
    Search(const FileBookmark& bookmark, const FileBookmark::SearchLimits& limits) : b_(bookmark), limits_(limits) {}

    // The item's path under `root`, skipping the sub-tree `skip` (already searched).
    std::optional<std::pair<std::string, bool>> under(const std::string& root, const std::string& skip) {
        std::deque<std::pair<std::string, int>> folders{{root, 0}};
        while (!folders.empty() && seen_ < limits_.maxEntries) {
            auto [folder, depth] = folders.front();
            folders.pop_front();
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) continue;
            std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(fd), ::closedir);
            if (!dir) {
                ::close(fd);
                continue;
            }
            while (dirent* entry = ::readdir(dir.get())) {
                std::string_view name(entry->d_name);
                if (name == "." || name == "..") continue;
                if (++seen_ > limits_.maxEntries) break;
                bool candidate = static_cast<std::int64_t>(entry->d_ino) == b_.fileID;
                bool maybeFolder = entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN;
                if (!candidate && !(maybeFolder && depth < limits_.depth)) continue;
                struct stat st {};
                if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                std::string path = joined(folder, name);
                if (sameItem(b_, st) && sameGeneration(b_, st.st_mode, readInodeGeneration(fd, entry->d_name, st.st_mode)))
                    return std::make_pair(path, S_ISDIR(st.st_mode));
                // Other devices cannot hold the item; this also keeps the search out of /proc and the like.
                if (S_ISDIR(st.st_mode) && depth < limits_.depth && static_cast<std::int64_t>(st.st_dev) == b_.volumeID &&
                    path != skip)
                    folders.emplace_back(std::move(path), depth + 1);
            }
        }
        return std::nullopt;
    }

private:
    const FileBookmark& b_;
    const FileBookmark::SearchLimits& limits_;
    std::size_t seen_ = 0;
};

}  // namespace

namespace {

InodeGeneration readOpenedGeneration(int dirFd, const char* name, mode_t mode, struct stat* opened) {
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return {};
    int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return {std::nullopt, errno};
    if (opened && ::fstat(fd, opened) != 0) {
        const int error = errno;
        ::close(fd);
        return {std::nullopt, error};
    }
    unsigned int generation = 0;
    int rc = ::ioctl(fd, FS_IOC_GETVERSION, &generation);
    ::close(fd);
    if (rc != 0) return {};
    return {static_cast<std::int64_t>(generation), 0};
}

}  // namespace

InodeGeneration readInodeGeneration(int dirFd, const char* name, mode_t mode) {
    return readOpenedGeneration(dirFd, name, mode, nullptr);
}

std::optional<std::int64_t> inodeGenerationFromHandle(int dirFd, const char* name, ino_t inode) {
    // The form ext4 and ext2 (among others) export a file by: its inode number and its generation,
    // 32 bits each, the very field the generation ioctl reads. Btrfs, XFS and tmpfs use longer forms.
    constexpr int inodeAndGeneration = 1;
    // Room for that form only: a longer handle fails with EOVERFLOW.
    alignas(struct file_handle) unsigned char buffer[sizeof(struct file_handle) + 2 * sizeof(std::uint32_t)] = {};
    auto* handle = reinterpret_cast<struct file_handle*>(buffer);
    handle->handle_bytes = 2 * sizeof(std::uint32_t);
    int mountId = 0;
    if (::name_to_handle_at(dirFd, name, handle, &mountId, 0) != 0) return std::nullopt;
    if (handle->handle_type != inodeAndGeneration || handle->handle_bytes != 2 * sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t words[2];
    std::memcpy(words, handle->f_handle, sizeof words);
    if (inode > UINT32_MAX || words[0] != inode) return std::nullopt;
    return static_cast<std::int64_t>(words[1]);
}

InodeGeneration readInodeGeneration(int dirFd, const char* name, mode_t mode, struct stat& opened) {
    return readOpenedGeneration(dirFd, name, mode, &opened);
}

FileBookmark FileBookmark::make(const URL& url, const ErrorHandler& onError) {
    const auto [path, st] = statFileURL(url);
    FileBookmark b;
    b.fileID = static_cast<std::int64_t>(st.st_ino);
    b.volumeID = static_cast<std::int64_t>(st.st_dev);
    b.originalPath = std::filesystem::path(path).lexically_normal().string();
    if (b.originalPath->size() > 1 && b.originalPath->back() == '/') b.originalPath->pop_back();
    InodeGeneration g = readGeneration(path, st.st_mode);
    b.documentId = g.value;
    if (g.error != 0 && onError) onError(posixFileError(g.error, path));
    return b;
}

bool FileBookmark::isMadeOf(const std::string& path, const struct stat& status) const {
    if (!sameItem(*this, status) || !originalPath || *originalPath != path) return false;
    InodeGeneration g = readGeneration(path, status.st_mode);
    return g.error == 0 && g.value == documentId;
}

FileBookmark::Resolved FileBookmark::resolve(const SearchLimits& limits) const {
    if (!originalPath || originalPath->empty() || originalPath->front() != '/')
        throw FileError::bookmarkNotResolved(std::nullopt);
    const std::string& original = *originalPath;
    struct stat st {};
    if (::stat(original.c_str(), &st) == 0 && sameItem(*this, st) &&
        sameGeneration(*this, st.st_mode, readGeneration(original, st.st_mode)))
        return {URL::fileURL(original, S_ISDIR(st.st_mode)), false};

    Search search(*this, limits);
    std::filesystem::path folder = std::filesystem::path(original).parent_path();
    std::string searched;
    for (int level = 0; level <= limits.parentLevels; ++level) {
        std::string root = folder.string();
        struct stat rootStat {};
        if (::stat(root.c_str(), &rootStat) == 0 && S_ISDIR(rootStat.st_mode) &&
            static_cast<std::int64_t>(rootStat.st_dev) == volumeID) {
            if (auto found = search.under(root, searched)) return {URL::fileURL(found->first, found->second), true};
            searched = root;
        }
        if (!folder.has_relative_path()) break;  // the root folder has no parent
        folder = folder.parent_path();
    }
    throw FileError::bookmarkNotResolved(URL::fileURL(original));
}

void encodeJson(Encoder& e, const FileBookmark& value) {
    e.encode("fileID", value.fileID);
    e.encode("volumeID", value.volumeID);
    e.encodeIfPresent("originalPath", value.originalPath);
    e.encodeIfPresent("documentId", value.documentId);
}

FileBookmark decodeJson(const Decoder& d, Tag<FileBookmark>) {
    d.requireObject();
    FileBookmark b;
    b.fileID = d.decode<std::int64_t>("fileID");
    b.volumeID = d.decode<std::int64_t>("volumeID");
    b.originalPath = d.decodeIfPresent<std::string>("originalPath");
    b.documentId = d.decodeIfPresent<std::int64_t>("documentId");
    return b;
}

}  // namespace fundix
