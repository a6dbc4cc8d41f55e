#pragma once
// When a new keychain item may be read. The Secret Service unlocks whole collections, so the level is
// kept on the item as an attribute for other readers rather than enforced per item.

#include <optional>
#include <string_view>

namespace fundix {

enum class KeychainAccessLevel {
    accessibleWhenUnlocked,
    accessibleWhenUnlockedThisDeviceOnly,
    accessibleAfterFirstUnlock,
    accessibleAfterFirstUnlockThisDeviceOnly,
    accessibleAlways,
    accessibleWhenPasscodeSetThisDeviceOnly,
    accessibleAlwaysThisDeviceOnly,
};

// The case name, as stored in the item's "accessible" attribute.
std::string_view rawValue(KeychainAccessLevel level);
std::optional<KeychainAccessLevel> keychainAccessLevel(std::string_view rawValue);

}  // namespace fundix
