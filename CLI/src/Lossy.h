#pragma once
#include <string>
#include <string_view>

namespace cli {

// The bytes as UTF-8 text, each ill-formed sequence replaced by U+FFFD.
std::string lossyUTF8(std::string_view bytes);

}  // namespace cli
