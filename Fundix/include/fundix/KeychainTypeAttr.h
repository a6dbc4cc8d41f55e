#pragma once
// The item type attribute of a keychain item: a signed 32-bit value that marks which hosting provider
// an item belongs to. Provider codes are four characters read as a little-endian integer, so "GHEN"
// is 0x4E454847.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fundix {

class KeychainTypeAttr {
public:
    // The provider codes, in their fixed order.
    enum class Cases { tessel, bitbucket, bbserver, github, azure, githubenterprise, gitlab, gitlabonprem };

    constexpr explicit KeychainTypeAttr(std::int32_t rawValue) : rawValue_(rawValue) {}
    // The first four bytes (padded with zeros) of a byte string, little-endian.
    static KeychainTypeAttr fromCodeBytes(std::string_view bytes);
    // The same rule on the UTF-8 bytes of a text.
    static KeychainTypeAttr fromCode(std::string_view code) { return fromCodeBytes(code); }

    std::int32_t rawValue() const { return rawValue_; }
    // The four bytes as text (all four, NULs included); empty when they are not valid UTF-8.
    std::string code() const;

    static const KeychainTypeAttr tessel;
    static const KeychainTypeAttr bitbucket;
    static const KeychainTypeAttr bbserver;
    static const KeychainTypeAttr github;
    static const KeychainTypeAttr azure;
    static const KeychainTypeAttr githubenterprise;
    static const KeychainTypeAttr gitlab;
    static const KeychainTypeAttr gitlabonprem;
    static const std::array<Cases, 8> allCases;

    friend bool operator==(KeychainTypeAttr, KeychainTypeAttr) = default;

private:
    std::int32_t rawValue_;
};

namespace detail {
constexpr std::int32_t littleEndianCode(const char (&c)[5]) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 8 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 16 |
                                     static_cast<std::uint32_t>(static_cast<unsigned char>(c[3])) << 24);
}
}  // namespace detail

// Constant-initialised, so they are usable from any static initialiser.
inline constexpr KeychainTypeAttr KeychainTypeAttr::tessel{detail::littleEndianCode("TESS")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::bitbucket{detail::littleEndianCode("__BB")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::bbserver{detail::littleEndianCode("_BBS")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::github{detail::littleEndianCode("__GH")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::azure{detail::littleEndianCode("AZUR")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::githubenterprise{detail::littleEndianCode("GHEN")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::gitlab{detail::littleEndianCode("__GL")};
inline constexpr KeychainTypeAttr KeychainTypeAttr::gitlabonprem{detail::littleEndianCode("GLOP")};
inline constexpr std::array<KeychainTypeAttr::Cases, 8> KeychainTypeAttr::allCases{
    Cases::tessel, Cases::bitbucket, Cases::bbserver,         Cases::github,
    Cases::azure,  Cases::githubenterprise, Cases::gitlab, Cases::gitlabonprem};

// The four-character code of a provider ("TESS", "__BB", ...).
std::string_view rawValue(KeychainTypeAttr::Cases c);
// The provider of an exact (case-sensitive) four-character code.
std::optional<KeychainTypeAttr::Cases> keychainTypeCase(std::string_view code);
KeychainTypeAttr typeAttr(KeychainTypeAttr::Cases c);

}  // namespace fundix
