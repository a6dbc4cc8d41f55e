#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "Utf8.h"
#include "cofferkey/CredentialHelper.h"

namespace cofferkey {

namespace {

constexpr std::array<std::string_view, 7> keyNames{"username", "password", "protocol", "host", "port", "path", "url"};

// The newline characters that end a line: LF, VT, FF, CR, NEL, LINE and PARAGRAPH SEPARATOR.
// Returns the position and byte length of the first one at or after `from`.
std::pair<std::size_t, std::size_t> findNewline(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        auto c = static_cast<std::uint8_t>(text[i]);
        if (c >= 0x0A && c <= 0x0D) return {i, 1};
        if (c == 0xC2 && i + 1 < text.size() && static_cast<std::uint8_t>(text[i + 1]) == 0x85) return {i, 2};
        if (c == 0xE2 && i + 2 < text.size() && static_cast<std::uint8_t>(text[i + 1]) == 0x80 &&
            (static_cast<std::uint8_t>(text[i + 2]) == 0xA8 || static_cast<std::uint8_t>(text[i + 2]) == 0xA9)) {
            return {i, 3};
        }
    }
    return {std::string_view::npos, 0};
}

std::string_view trimBlanks(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Handles one line; false when it is the empty line that ends the input.
bool takeLine(std::string_view line, Properties& properties) {
    if (line.empty()) return false;
    auto equals = line.find('=');
    if (equals == std::string_view::npos) throw PropertyParseError::invalidProperty(std::string(line));
    auto rawKey = line.substr(0, equals);
    auto key = trimBlanks(rawKey);
    if (key.empty()) throw PropertyParseError::invalidKey(std::string(rawKey));
    // Newer git sends further attributes and drops those it does not know itself; so do we.
    if (auto known = keychainPropertyKey(key)) properties[*known] = std::string(trimBlanks(line.substr(equals + 1)));
    return true;
}

}  // namespace

std::string_view rawValue(KeychainPropertyKey key) { return keyNames[static_cast<std::size_t>(key)]; }

std::optional<KeychainPropertyKey> keychainPropertyKey(std::string_view rawValue) {
    for (std::size_t i = 0; i < keyNames.size(); ++i) {
        if (keyNames[i] == rawValue) return static_cast<KeychainPropertyKey>(i);
    }
    return std::nullopt;
}

std::string PropertyParseError::description() const {
    return (kind_ == Kind::invalidProperty ? "Invalid property: `" : "Invalid key: `") + text_ + "`";
}

const std::string* findProperty(const Properties& properties, KeychainPropertyKey key) {
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

Properties readProperties(const ChunkReader& next) {
    Properties properties;
    std::string undecoded;  // the start of a character whose remaining bytes have not arrived yet
    std::string pending;    // text after the last line break
    while (auto chunk = next()) {
        undecoded += *chunk;
        auto [valid, state] = validUtf8Prefix(undecoded);
        pending.append(undecoded, 0, valid);
        undecoded.erase(0, valid);
        std::size_t start = 0;
        for (;;) {
            auto [at, length] = findNewline(pending, start);
            if (at == std::string_view::npos) break;
            if (!takeLine(std::string_view(pending).substr(start, at - start), properties)) return properties;
            start = at + length;
        }
        pending.erase(0, start);
        // Lines before the invalid bytes count; the one they are in and everything after do not.
        if (state == Utf8Tail::invalid) return properties;
    }
    return properties;  // an unterminated last line is dropped
}

Properties readProperties(int fd) {
    return readProperties([fd]() -> std::optional<std::string> {
        std::array<char, 4096> buffer;
        for (;;) {
            auto n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) return std::string(buffer.data(), static_cast<std::size_t>(n));
            if (n < 0 && errno == EINTR) continue;
            return std::nullopt;  // the end of the input, or a read that failed for good
        }
    });
}

}  // namespace cofferkey
