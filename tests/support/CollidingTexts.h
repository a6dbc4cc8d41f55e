#pragma once
// Texts of 160 bytes in ten blocks of 16, each block as it is or with bytes 7, 12 and 15 changed so
// that a hash taking a word at a time through 64-bit products only comes back to the same state after
// each block, whatever its key: under such a hash all of them would share one slot.

#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> textsPreparedToCollide(int count) {
    std::vector<std::string> texts;
    for (int n = 0; n < count; ++n) {
        std::string text;
        for (int block = 0; block < 10; ++block) {
            std::string part = "block-" + std::to_string(block) + "-abcdefgh";
            part.resize(16, '.');
            if (n >> block & 1) {
                part[7] = static_cast<char>(part[7] ^ 0x80);
                part[12] = static_cast<char>(part[12] ^ 0x01);
                part[15] = static_cast<char>(part[15] ^ 0x80);
            }
            text += part;
        }
        texts.push_back(text);
    }
    return texts;
}

}  // namespace testsupport
