#pragma once
// The generation number a file system gives an inode when it hands the inode out, which tells a
// reused inode number from the item that had it before.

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

}  // namespace fundix
