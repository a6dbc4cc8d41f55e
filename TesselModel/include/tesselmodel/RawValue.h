#pragma once
// Enumerations with text raw values: `rawValue(e)` gives the text, `fromRawValue<E>(text)` the case
// whose raw value equals the text exactly (case-sensitive), or none. They are coded as the bare text;
// decoding a text outside the table is corrupted data.

#include <optional>
#include <string_view>

namespace tessel {

template <class E>
std::optional<E> fromRawValue(std::string_view text);

}  // namespace tessel
