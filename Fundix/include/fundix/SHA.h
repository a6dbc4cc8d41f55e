#pragma once
// A Git object id held as its text. Any text is accepted; texts compare as texts do.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "fundix/Coding.h"

namespace fundix {

// The abbreviated form of a hash: its first seven characters.
struct ShortSHA {
    std::string rawValue;

    friend bool operator==(const ShortSHA&, const ShortSHA&) = default;
    friend auto operator<=>(const ShortSHA&, const ShortSHA&) = default;
};

struct SHA {
    static constexpr std::size_t shortLength = 7;
    static const SHA empty;

    std::string rawValue;

    SHA() = default;
    explicit SHA(std::string rawValue) : rawValue(std::move(rawValue)) {}

    bool isEmpty() const { return rawValue.empty(); }
    ShortSHA shortSHA() const;

    // The SHA-1 of the bytes, as 40 lower-case hexadecimal digits.
    static SHA hashing(std::string_view bytes);
};

inline const SHA SHA::empty{};

bool operator==(const SHA& a, const SHA& b);
std::strong_ordering operator<=>(const SHA& a, const SHA& b);

void encodeJson(Encoder& e, const SHA& value);
SHA decodeJson(const Decoder& d, Tag<SHA>);
void encodeJson(Encoder& e, const ShortSHA& value);
ShortSHA decodeJson(const Decoder& d, Tag<ShortSHA>);

}  // namespace fundix

template <>
struct std::hash<fundix::SHA> {
    std::size_t operator()(const fundix::SHA& sha) const;
};
template <>
struct std::hash<fundix::ShortSHA> {
    std::size_t operator()(const fundix::ShortSHA& sha) const { return std::hash<std::string>{}(sha.rawValue); }
};
