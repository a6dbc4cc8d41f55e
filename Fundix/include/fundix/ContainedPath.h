#pragma once
// The one way a relative path from outside the process (tree entries, trailers, answers, messages)
// becomes a place to write, remove or read inside a folder, and the atomic placement of a new
// version of an item there.
//
// The check is lexical first (no ".", "..", empty component, absolute path, NUL, nor a component
// that git reads as ".git"), then on the real file system: the parent chain is opened one component
// at a time below the root with O_NOFOLLOW, so a symbolic link on the way is a refusal, never a
// traversal. Refusals are `PathEscapesFolderError`s.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fundix/ReplacementPolicy.h"
#include "fundix/URL.h"

namespace fundix {

// Whether git would take this one path component for its own folder ".git": compared without case,
// after compatibility normalisation and removal of ignorable code points (".G\u200BIT"), with
// trailing spaces and dots dropped (".git. ") and the short form "git~1".
bool namesGitFolder(std::string_view component);

// The lexical rule: the components of `relativePath`, or `PathEscapesFolderError` (with an empty
// folder) for an empty or absolute path, a NUL, a ".", ".." or empty component, or a component that
// names ".git".
std::vector<std::string> checkedComponents(std::string_view relativePath);
bool isContainedPath(std::string_view relativePath) noexcept;

// An owned file descriptor.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class ItemKind { none, file, folder, link, other };

// What is at `name` inside the open folder `folderFd`, not following a link.
ItemKind itemKindAt(int folderFd, const std::string& name);
// Removes `name` inside the open folder `folderFd`, a folder with all its content, never following a
// symbolic link (a link is removed as the link). Nothing there is no failure; other failures throw a
// POSIX `PlatformError`.
void removeItemAt(int folderFd, const std::string& name);
// Removes the item at `path` as `removeItemAt` does (a folder with its content, a link as the link,
// nothing there no failure), setting `ec` instead of throwing; a path ending in "." or ".." is refused
// (`EINVAL`). Each folder is held open until after its own removal, so the last release of its inode
// (which on a disk that discards freed blocks at once waits for the device) comes after the lock of
// the folder around it is let go: other work in that folder (a new working folder made, another
// moved in) does not wait for the device, as it does behind `std::filesystem::remove_all`.
void removeTree(const std::filesystem::path& path, std::error_code& ec) noexcept;

// An item inside a root folder, its parent folder held open after being reached without following
// a symbolic link.
class ContainedItem {
public:
    // Opens the parent chain of `relativePath` below `root` (the root itself is trusted). A symbolic
    // link or a non-folder on the way is a refusal; a missing folder on the way is created with
    // `createParents`, and is `FileError::fileNotFound` otherwise.
    static ContainedItem resolve(const std::filesystem::path& root, std::string_view relativePath,
                                 bool createParents = false);

    int parentFd() const { return parent_->get(); }
    const std::string& name() const { return name_; }
    // root / relative path, for messages and for programs that take paths.
    const std::filesystem::path& path() const { return path_; }
    const std::vector<std::string>& components() const { return components_; }
    ItemKind kind() const { return itemKindAt(parentFd(), name_); }
    // Removes what is there (see `removeItemAt`).
    void remove() const { removeItemAt(parentFd(), name_); }

private:
    ContainedItem() = default;
    std::shared_ptr<FileDescriptor> parent_;
    std::string name_;
    std::filesystem::path path_;
    std::vector<std::string> components_;
};

// Hidden temporary siblings of an item being replaced are named this prefix, six random characters,
// "-" and the item's name. The folder monitor and the scan of local files skip every name for which
// `isPlacementTemporaryName` holds; the next placement of the same item removes those left behind.
inline constexpr std::string_view placementTemporaryPrefix = ".tessel-placing-";
bool isPlacementTemporaryName(std::string_view fileName);

// Throws `PathEscapesFolderError` when a symbolic link lies at `path` or anywhere below it; other
// items are fine. Reads the tree without following links.
void refuseSymbolicLinks(const std::filesystem::path& path);

// The replacement of one item by a new version written beside it: the constructor removes the
// temporaries a killed placement of the same item left and creates a fresh hidden sibling folder;
// the caller writes the new version somewhere inside it, complete and closed, and `commit` swaps it
// into the item's place (an exchange when something is there, then the old version is removed).
// Until `commit` the item is untouched; a placement dropped without `commit` removes its sibling.
class AtomicPlacement {
public:
    explicit AtomicPlacement(ContainedItem item);
    ~AtomicPlacement();
    AtomicPlacement(const AtomicPlacement&) = delete;
    AtomicPlacement& operator=(const AtomicPlacement&) = delete;

    const ContainedItem& item() const { return item_; }
    // The hidden sibling folder to write into (absolute path).
    std::filesystem::path stagingFolder() const { return item_.path().parent_path() / stagingName_; }

    // Puts the item at `stagedPath` (relative to the staging folder, reached without following
    // links) in the item's place. Refuses a staged item that is or holds a symbolic link. Throws
    // `FileError::fileNotFound` when nothing was staged there.
    void commit(std::string_view stagedPath);
    // Puts the staged item in the place of the one there only while `policy` approves that one: the
    // two are exchanged through the open folders, and when the item displaced is not the one approved
    // (it changed or was replaced meanwhile) they are exchanged back and the placement fails with
    // `FileError::fileExists`. Nothing there fails with `FileError::fileNotFound`.
    void commitReplacing(std::string_view stagedPath, const ReplacementPolicy& policy);
    // Drops the staged version (also done by the destructor).
    void discard() noexcept;

private:
    struct Staged;
    Staged staged(std::string_view stagedPath) const;

    ContainedItem item_;
    std::string stagingName_;
    bool staged_ = false;
};

}  // namespace fundix
