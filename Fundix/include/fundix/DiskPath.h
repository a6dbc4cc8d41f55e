#pragma once
// Names on disk are bytes: a path spelt in NFC does not open a file whose name was written in NFD
// (as other systems hand them out). `pathOnDisk` finds the spelling the disk holds.

#include <optional>
#include <string>
#include <string_view>

namespace fundix {

// `path` itself when something is there (or it cannot be told); otherwise the path whose
// components are canonically equivalent to `path`'s and exist on disk; none when there is none.
std::optional<std::string> pathOnDisk(std::string_view path);

}  // namespace fundix
