#pragma once
// The keys of the commit-message trailers that name the committed files, in their fixed order. The
// commit writer and the change-set reader use this one table.

#include <array>
#include <optional>
#include <string_view>

#include "tesselmodel/RawValue.h"

namespace tessel {

enum class TrailerKey { added, copied, modified, renamed, removed };

inline constexpr std::array<TrailerKey, 5> allTrailerKeys{TrailerKey::added, TrailerKey::copied, TrailerKey::modified,
                                                          TrailerKey::renamed, TrailerKey::removed};

// "Tessel-Added", "Tessel-Copied", "Tessel-Modified", "Tessel-Renamed", "Tessel-Removed".
std::string_view rawValue(TrailerKey key);
template <>
std::optional<TrailerKey> fromRawValue<TrailerKey>(std::string_view text);

}  // namespace tessel
