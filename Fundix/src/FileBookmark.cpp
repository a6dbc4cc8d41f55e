/*
 * Makes, compares and serialises bookmarks that identify a file by inode number, device number
 * and, where the file system offers one, inode generation. The generation tells a file from a
 * later one that was given the same inode number. It is read from a file handle first, which needs
 * no open, and otherwise through an ioctl on an opened descriptor. Finding the item again is left
 * to BookmarkSearch.
 */
#include "FileStat.h"
#include "fundix/FileBookmark.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "fundix/BookmarkSearch.h"
#include "fundix/DiskPath.h"
#include "fundix/FileError.h"
#include "fundix/InodeGeneration.h"

namespace fundix {

namespace {

// An inode number is unique only within its device, so both must match.
bool sameItem(const FileBookmark& b, const struct stat& st) {
    return static_cast<std::int64_t>(st.st_ino) == b.fileID && static_cast<std::int64_t>(st.st_dev) == b.volumeID;
}

}  // namespace

namespace {

// Three outcomes: a value; no value and error 0 when the item or file system gives no generation;
// no value and an errno when the item could not be opened or examined. O_NONBLOCK keeps the open
// from waiting if the name has become a FIFO, and O_NOFOLLOW makes a symbolic link fail.
InodeGeneration readOpenedGeneration(int dirFd, const char* name, mode_t mode, struct stat* opened) {
    if (!S_ISREG(mode) && !S_ISDIR(mode)) return {};
    int fd = ::openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    if (fd < 0) return {std::nullopt, errno};
    if (opened && ::fstat(fd, opened) != 0) {
        // Saved first because close may overwrite errno.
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
    // On input this is the room available; the call overwrites it with the size used, which is
    // checked below.
    handle->handle_bytes = 2 * sizeof(std::uint32_t);
    int mountId = 0;
    if (::name_to_handle_at(dirFd, name, handle, &mountId, 0) != 0) return std::nullopt;
    if (handle->handle_type != inodeAndGeneration || handle->handle_bytes != 2 * sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t words[2];
    std::memcpy(words, handle->f_handle, sizeof words);
    // The handle must name the inode the caller examined: if the name was replaced in between, the
    // other file's generation is refused. A number above 32 bits cannot be compared with this
    // form.
    if (inode > UINT32_MAX || words[0] != inode) return std::nullopt;
    return static_cast<std::int64_t>(words[1]);
}

InodeGeneration readInodeGeneration(int dirFd, const char* name, mode_t mode, struct stat& opened) {
    return readOpenedGeneration(dirFd, name, mode, &opened);
}

InodeGeneration inodeGenerationOf(int dirFd, const char* name, const struct stat& status) {
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) return {};
    if (auto generation = inodeGenerationFromHandle(dirFd, name, status.st_ino)) return {generation, 0};
    return readInodeGeneration(dirFd, name, status.st_mode);
}

FileBookmark FileBookmark::make(const URL& url, const ErrorHandler& onError) {
    const auto [path, st] = statFileURL(url);
    FileBookmark b;
    b.fileID = static_cast<std::int64_t>(st.st_ino);
    b.volumeID = static_cast<std::int64_t>(st.st_dev);
    // "/a/b/../c/" normalises to "/a/c/", and the next line makes it "/a/c"; the size test leaves
    // the root "/" whole.
    b.originalPath = std::filesystem::path(path).lexically_normal().string();
    if (b.originalPath->size() > 1 && b.originalPath->back() == '/') b.originalPath->pop_back();
    InodeGeneration g = inodeGenerationOf(AT_FDCWD, path.c_str(), st);
    b.documentId = g.value;
    // Failing to read the generation is only reported: the bookmark is still returned, without a
    // documentId.
    if (g.error != 0 && onError) onError(posixFileError(g.error, path));
    return b;
}

bool FileBookmark::isMadeOf(const std::string& path, const struct stat& status) const {
    if (!sameItem(*this, status) || !originalPath || *originalPath != path) return false;
    InodeGeneration g = inodeGenerationOf(AT_FDCWD, path.c_str(), status);
    // Two absent generations compare equal, but one that could not be read does not match.
    return g.error == 0 && g.value == documentId;
}

FileBookmark::Resolved FileBookmark::resolve(const SearchLimits& limits) const { return BookmarkSearch(limits).resolve(*this); }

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
