#pragma once
// The generation number a file system gives an inode when it hands the inode out, which tells a
// reused inode number from the item that had it before.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace fundix {

struct InodeGeneration {
    std::optional<std::int64_t> value;  // none where the file system keeps none
    int error = 0;                      // errno, set when the item could not be opened to ask
};

// The generation of the item `name` in the folder open at `dirFd` (AT_FDCWD: `name` is a path),
// whose status gave `mode`. Only regular files and folders are asked (opened, never through a link);
// anything else has none.
InodeGeneration readInodeGeneration(int dirFd, const char* name, mode_t mode);
// The same, giving in `opened` the status of the very item that was asked (when it could be opened),
// taken before its generation: a generation changed in between goes with the older status, never a
// newer status with the older generation.
InodeGeneration readInodeGeneration(int dirFd, const char* name, mode_t mode, struct stat& opened);

// The generation of the item `name` in the folder open at `dirFd`, taken from the handle the file
// system exports it by (one look-up, no open; never through a link: a link's own handle). Only a
// handle of the common form, a 32-bit inode number followed by the 32-bit generation, that names
// `inode` answers; any other form, or an item the file system gives no handle for, gives none, and
// `readInodeGeneration` asks the item itself.
std::optional<std::int64_t> inodeGenerationFromHandle(int dirFd, const char* name, ino_t inode);

// The generation of the item `name` in the folder open at `dirFd`, whose status (not through a
// link) is `status`: from its handle where the file system's form carries it, else asked of the item
// itself (`readInodeGeneration`). Only regular files and folders have one.
InodeGeneration inodeGenerationOf(int dirFd, const char* name, const struct stat& status);

}  // namespace fundix
