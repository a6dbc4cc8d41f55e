#pragma once
// Writing a file whole or not at all: the bytes go to a temporary file beside it, which is synced and
// then renamed over it, so a reader sees the old content or the new, never a part.

#include <filesystem>
#include <string_view>

namespace fundix {

// Makes the file's folder when it is missing. Throws `PlatformError` (POSIX domain) when the file
// cannot be written; the file is then as it was.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fundix
