#include "Utf8.h"

namespace cofferkey {

std::pair<std::size_t, Utf8Tail> validUtf8Prefix(std::string_view bytes) {
    std::size_t i = 0;
    const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
    while (i < bytes.size()) {
        std::uint8_t lead = at(i);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;   // no overlong forms
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
        } else {
            return {i, Utf8Tail::invalid};
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (i + k == bytes.size()) return {i, Utf8Tail::incomplete};
            std::uint8_t b = at(i + k);
            bool ok = k == 1 ? b >= low && b <= high : b >= 0x80 && b <= 0xBF;
            if (!ok) return {i, Utf8Tail::invalid};
        }
        i += length;
    }
    return {i, Utf8Tail::complete};
}


}  // namespace cofferkey
