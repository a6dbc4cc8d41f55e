/*
 * Converts between four-byte type codes, their packed 32-bit value and the known cases. Packing
 * and unpacking use the same byte order, so a four-byte UTF-8 code survives the round trip.
 */
#include "fundix/KeychainTypeAttr.h"

#include <algorithm>

#include "KeychainSupport.h"

namespace fundix {

KeychainTypeAttr KeychainTypeAttr::fromCodeBytes(std::string_view bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i) {
        // The first byte lands lowest: "GHEN" becomes 0x4E454847. Going through unsigned char
        // stops bytes from 0x80 up from sign-extending over the higher ones. Shorter input leaves
        // the high bytes zero.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return KeychainTypeAttr(static_cast<std::int32_t>(value));
}

std::string KeychainTypeAttr::code() const {
    auto value = static_cast<std::uint32_t>(rawValue_);
    std::string text(4, '\0');
    for (std::size_t i = 0; i < 4; ++i) text[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    // Bytes that are not UTF-8 yield an empty string; zero bytes are valid and stay in the text.
    return keychain_detail::isValidUtf8(text) ? text : std::string();
}

std::string_view rawValue(KeychainTypeAttr::Cases c) {
    using C = KeychainTypeAttr::Cases;
    switch (c) {
        case C::tessel: return "TESS";
        case C::bitbucket: return "__BB";
        case C::bbserver: return "_BBS";
        case C::github: return "__GH";
        case C::azure: return "AZUR";
        case C::githubenterprise: return "GHEN";
        case C::gitlab: return "__GL";
        case C::gitlabonprem: return "GLOP";
    }
    return {};
}

std::optional<KeychainTypeAttr::Cases> keychainTypeCase(std::string_view code) {
    for (auto c : KeychainTypeAttr::allCases) {
        if (rawValue(c) == code) return c;
    }
    return std::nullopt;
}

KeychainTypeAttr typeAttr(KeychainTypeAttr::Cases c) { return KeychainTypeAttr::fromCode(rawValue(c)); }

}  // namespace fundix
