#include "tesseloverlay/Badge.h"

namespace tesseloverlay {

namespace {

struct BadgeRow {
    std::string_view raw;
    std::string_view label;
};
constexpr std::array<BadgeRow, 10> badgeRows{{
    {"conflict", "Conflict"},
    {"bothChanged", "Both changed"},
    {"deleted", "Removed remotely"},
    {"modified", "Modified"},
    {"outdated", "Outdated"},
    {"notTracked", "Not added"},
    {"ghost", "Download file"},
    {"ok", "Up to date"},
    {"processing", "..."},
    {"broken", "Versioning Error"},
}};

}  // namespace

std::string_view rawValue(Badge badge) { return badgeRows[static_cast<std::size_t>(badge)].raw; }
std::string_view label(Badge badge) { return badgeRows[static_cast<std::size_t>(badge)].label; }

std::optional<Badge> badgeFromRawValue(std::string_view text) {
    for (std::size_t i = 0; i < badgeRows.size(); ++i)
        if (badgeRows[i].raw == text) return static_cast<Badge>(i);
    return std::nullopt;
}

Json encodeJson(Badge badge) { return std::string(rawValue(badge)); }

Badge decodeJson(const Decoder& d, Tag<Badge>) {
    auto text = d.decode<std::string>();
    auto badge = badgeFromRawValue(text);
    if (!badge) d.failCorrupted("Cannot initialize Badge from an invalid String value");
    return *badge;
}

}  // namespace tesseloverlay
