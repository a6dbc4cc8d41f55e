#pragma once
// One keychain item as a read returns it.

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>

#include "fundix/KeychainTypeAttr.h"

namespace fundix {

// A secret as the keychain stores it: bytes, not necessarily UTF-8.
using KeychainData = std::string;

// Seconds since 1970; wide enough for the distant past of undated items.
using KeychainDate = std::chrono::sys_seconds;
// Earlier than any date an item carries: 0001-01-01 00:00:00 UTC.
inline constexpr KeychainDate keychainDistantPast =
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};

struct KeychainPair {
    std::optional<std::string> account;
    KeychainData data;
    std::optional<KeychainTypeAttr> type;
    KeychainDate modified = keychainDistantPast;
    std::optional<std::string> label;

    friend bool operator==(const KeychainPair&, const KeychainPair&) = default;
};

// Prints everything but the secret, which shows as its length only.
std::ostream& operator<<(std::ostream& out, const KeychainPair& pair);

}  // namespace fundix
