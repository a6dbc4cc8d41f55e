#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "Utf8.h"
#include "cofferkey/CredentialHelper.h"

namespace cofferkey {

namespace {

constexpr std::array<std::string_view, 7> keyNames{"username", "password", "protocol", "host", "port", "path", "url"};

// git writes one attribute per line, ended by a line feed; a longer line is no attribute of git's and
// is refused before more of it is kept.
constexpr std::size_t maxLineLength = 64 * 1024;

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
    // A NUL would end the value where the keychain reads it, and a carriage return belongs to no
    // line git writes: either makes the value something other than what was sent.
    auto value = line.substr(equals + 1);
    if (value.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos)
        throw PropertyParseError::invalidValue(std::string(key));
    // Newer git sends further attributes and drops those it does not know itself; so do we.
    if (auto known = keychainPropertyKey(key)) properties[*known] = std::string(trimBlanks(value));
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
    switch (kind_) {
        case Kind::invalidProperty: return "Invalid property: `" + text_ + "`";
        case Kind::invalidKey: return "Invalid key: `" + text_ + "`";
        case Kind::invalidValue: return "Invalid value of `" + text_ + "`: it holds a NUL character or a carriage return";
        case Kind::lineTooLong: return "Invalid property: a line longer than " + std::to_string(maxLineLength) + " bytes";
    }
    return {};
}

const std::string* findProperty(const Properties& properties, KeychainPropertyKey key) {
    auto it = properties.find(key);
    return it == properties.end() ? nullptr : &it->second;
}

Properties readProperties(const ChunkReader& next) {
    Properties properties;
    std::string undecoded;  // the start of a character whose remaining bytes have not arrived yet
    std::string line;       // text after the last line feed; each byte is looked at once
    const auto keep = [&line](std::string_view text) {
        if (line.size() + text.size() > maxLineLength) throw PropertyParseError::lineTooLong();
        line.append(text);
    };
    while (auto chunk = next()) {
        undecoded += *chunk;
        auto [valid, state] = validUtf8Prefix(undecoded);
        std::string_view text(undecoded.data(), valid);
        for (auto feed = text.find('\n'); feed != std::string_view::npos; feed = text.find('\n')) {
            keep(text.substr(0, feed));
            if (!takeLine(line, properties)) return properties;
            line.clear();
            text.remove_prefix(feed + 1);
        }
        keep(text);
        // Lines before the invalid bytes count; the one they are in and everything after do not.
        if (state == Utf8Tail::invalid) return properties;
        undecoded.erase(0, valid);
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
