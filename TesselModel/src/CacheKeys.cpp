#include "tesselmodel/CacheKeys.h"

#include <fundix/Text.h>

namespace tessel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = std::uint32_t(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> unbase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t n = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=' && i + 4 == text.size() && j >= 2) { v = 0; ++pad; }
            else return std::nullopt;
            if (pad && c != '=') return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        out.push_back(std::uint8_t(n >> 16));
        if (pad < 2) out.push_back(std::uint8_t(n >> 8));
        if (pad < 1) out.push_back(std::uint8_t(n));
    }
    return out;
}

}  // namespace

std::vector<std::uint8_t> operator^(const ResolvedFileRevisionKey& left, const ResolvedFileRevisionKey& right) {
    return fundix::textPairBytes(left.rawValue, right.rawValue);
}

void encodeJson(fundix::Encoder& e, const ResolvedFileRevisionKey& key) { e.encode(key.rawValue); }
ResolvedFileRevisionKey decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevisionKey>) {
    return {d.decode<std::string>()};
}

ResolvedFileRevisionKey RepoFilePtr::cacheKey() const {
    return {revision.shortSHA().rawValue + ":" + path.sha().shortSHA().rawValue};
}

DiffStateCacheKey::DiffStateCacheKey(const ResolvedFileRevisionKey& base, const ResolvedFileRevisionKey& other)
    : rawValue(base ^ other) {}

void encodeJson(fundix::Encoder& e, const DiffStateCacheKey& key) { e.encode("rawValue", base64(key.rawValue)); }

DiffStateCacheKey decodeJson(const fundix::Decoder& d, fundix::Tag<DiffStateCacheKey>) {
    auto text = d.decode<std::string>("rawValue");
    auto bytes = unbase64(text);
    if (!bytes) d.nested("rawValue").throwDataCorrupted("Encountered Data is not valid Base64.");
    return DiffStateCacheKey(std::move(*bytes));
}

}  // namespace tessel

std::size_t std::hash<tessel::DiffStateCacheKey>::operator()(const tessel::DiffStateCacheKey& k) const {
    return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.rawValue.data()), k.rawValue.size()));
}
