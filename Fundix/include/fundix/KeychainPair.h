#pragma once
// One keychain item as a read returns it.

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/KeychainTypeAttr.h"

namespace fundix {

// A secret as the keychain stores it: bytes, not necessarily UTF-8.
using KeychainData = std::string;

// Seconds since 1970; wide enough for the distant past of undated items.
using KeychainDate = std::chrono::sys_seconds;
// Earlier than any date an item carries: 0001-01-01 00:00:00 UTC.
inline constexpr KeychainDate keychainDistantPast =
    std::chrono::sys_days{std::chrono::year{1} / std::chrono::January / 1};

// The modification-date attribute as keychains store it, "yyyyMMddHHmmssZ" in UTC ("20240101000001Z").
// Every store gives its dates in this form and every read parses it with `parseKeychainDate`, so the
// platform's store and its stand-ins read alike.
std::string keychainDateText(KeychainDate date);
// The attribute's bytes: NULs at either end dropped, then the fourteen digits of a valid date and
// time and a zone, "Z" or a numeric offset ("+0100", "-0530"); none for anything else.
std::optional<KeychainDate> parseKeychainDate(std::string_view text);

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
