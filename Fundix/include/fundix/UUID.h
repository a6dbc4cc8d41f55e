#pragma once
// Identifiers in the upper-case 36-character text form ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").

#include <compare>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fundix/Coding.h"

namespace fundix {

struct UUID {
    std::string uuidString;  // always upper case

    // A new random (version 4) identifier.
    static UUID make();
    // The identifier of a text in the 8-4-4-4-12 hexadecimal form, in either case; none otherwise.
    static std::optional<UUID> parse(std::string_view text);
    static bool isValid(std::string_view text) { return parse(text).has_value(); }

    friend bool operator==(const UUID&, const UUID&) = default;
    friend auto operator<=>(const UUID&, const UUID&) = default;
};

// A new identifier's text.
inline std::string makeUUIDString() { return UUID::make().uuidString; }

void encodeJson(Encoder& e, const UUID& value);
UUID decodeJson(const Decoder& d, Tag<UUID>);  // dataCorrupted for a text that is not an identifier

}  // namespace fundix

template <>
struct std::hash<fundix::UUID> {
    std::size_t operator()(const fundix::UUID& id) const { return std::hash<std::string>{}(id.uuidString); }
};
