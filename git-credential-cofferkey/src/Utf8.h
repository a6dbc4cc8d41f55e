#pragma once
// Strict UTF-8 checks of input that arrives in pieces.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace cofferkey {

enum class Utf8Tail { complete, incomplete, invalid };

// How many bytes of `bytes` are whole, valid UTF-8 characters, and what follows them: nothing, the
// start of a character that more bytes may complete, or bytes that nothing can make valid.
// Overlong forms, surrogates and values above U+10FFFF are invalid.
std::pair<std::size_t, Utf8Tail> validUtf8Prefix(std::string_view bytes);

inline bool isValidUtf8(std::string_view bytes) { return validUtf8Prefix(bytes).second == Utf8Tail::complete; }

}  // namespace cofferkey
