#include "fundix/KeychainAccessLevel.h"

#include <array>

namespace fundix {

namespace {
constexpr std::array<std::string_view, 7> names{
    "accessibleWhenUnlocked",
    "accessibleWhenUnlockedThisDeviceOnly",
    "accessibleAfterFirstUnlock",
    "accessibleAfterFirstUnlockThisDeviceOnly",
    "accessibleAlways",
    "accessibleWhenPasscodeSetThisDeviceOnly",
    "accessibleAlwaysThisDeviceOnly",
};
}  // namespace

std::string_view rawValue(KeychainAccessLevel level) { return names[static_cast<std::size_t>(level)]; }

std::optional<KeychainAccessLevel> keychainAccessLevel(std::string_view rawValue) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == rawValue) return static_cast<KeychainAccessLevel>(i);
    }
    return std::nullopt;
}

}  // namespace fundix
