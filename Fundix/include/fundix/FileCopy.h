#pragma once
// Copying a file's bytes so that a failure says what failed: the standard library reports a short
// write (a file system that filled up) as an "Input/output error", which names no cause.

#include <filesystem>

namespace fundix {

// Copies the regular file `from` to `to`, made new (never over an existing item) with `from`'s
// permission bits. Throws `PlatformError` (POSIX domain) naming the path of the failing call and its
// own error: ENOSPC or EDQUOT when `to`'s file system has no room left. A failed copy leaves no file
// at `to`.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace fundix
