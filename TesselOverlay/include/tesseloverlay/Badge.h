#pragma once
// The file states that the host reports for each design document, and the label a client shows.

#include <array>
#include <optional>
#include <string_view>

#include "tesseloverlay/Coding.h"

namespace tesseloverlay {

enum class Badge { conflict, bothChanged, deleted, modified, outdated, notTracked, ghost, ok, processing, broken };

inline constexpr std::array<Badge, 10> allBadges{Badge::conflict, Badge::bothChanged, Badge::deleted, Badge::modified,
                                                 Badge::outdated, Badge::notTracked, Badge::ghost, Badge::ok,
                                                 Badge::processing, Badge::broken};

std::string_view rawValue(Badge badge);
std::string_view label(Badge badge);
// Exact, case-sensitive match of a raw value.
std::optional<Badge> badgeFromRawValue(std::string_view text);

Json encodeJson(Badge badge);
Badge decodeJson(const Decoder& d, Tag<Badge>);  // dataCorrupted for a text that names no badge

}  // namespace tesseloverlay
