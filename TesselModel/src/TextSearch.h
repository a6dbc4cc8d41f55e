#pragma once
// Text searches that the classifiers need beyond the utility layer's helpers. Private to the library.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fundix/Text.h>

namespace tessel::detail {

// The byte range [first, second) of the first case-insensitive occurrence of `needle` (case folding,
// no locale), or none.
std::optional<std::pair<std::size_t, std::size_t>> findIgnoringCase(std::string_view text, std::string_view needle);

// Whether any code point of the text is in the set.
bool containsAny(std::string_view text, const fundix::CharacterSet& set);

// Splits at every code point of the set; a pair of separators gives an empty part between them.
std::vector<std::string> splitAt(std::string_view text, const fundix::CharacterSet& set);

}  // namespace tessel::detail
