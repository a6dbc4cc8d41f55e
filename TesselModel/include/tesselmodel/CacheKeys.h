#pragma once
// Cache keys of one file revision and of a pair of revisions, and the priority of a diff request.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fundix/Coding.h>

#include "tesselmodel/FilePointers.h"

namespace tessel {

// A short text naming one revision: "<short revision>:<short path hash>" for a repository file,
// "<volume>:<size>:<modification date>" for a file on disk.
struct ResolvedFileRevisionKey {
    std::string rawValue;

    const std::string& description() const { return rawValue; }
    friend bool operator==(const ResolvedFileRevisionKey&, const ResolvedFileRevisionKey&) = default;
    friend auto operator<=>(const ResolvedFileRevisionKey&, const ResolvedFileRevisionKey&) = default;
};

// The byte string of a pair of keys, the base on the left.
std::vector<std::uint8_t> operator^(const ResolvedFileRevisionKey& left, const ResolvedFileRevisionKey& right);

void encodeJson(fundix::Encoder& e, const ResolvedFileRevisionKey& key);
ResolvedFileRevisionKey decodeJson(const fundix::Decoder& d, fundix::Tag<ResolvedFileRevisionKey>);

// The bytes naming a pair of revisions. Built from the two revisions' keys, the base first.
struct DiffStateCacheKey {
    std::vector<std::uint8_t> rawValue;

    DiffStateCacheKey() = default;
    explicit DiffStateCacheKey(std::vector<std::uint8_t> bytes) : rawValue(std::move(bytes)) {}
    DiffStateCacheKey(const ResolvedFileRevisionKey& base, const ResolvedFileRevisionKey& other);

    friend bool operator==(const DiffStateCacheKey&, const DiffStateCacheKey&) = default;
    friend auto operator<=>(const DiffStateCacheKey&, const DiffStateCacheKey&) = default;
};

// {"rawValue": <bytes as base64 text>}.
void encodeJson(fundix::Encoder& e, const DiffStateCacheKey& key);
DiffStateCacheKey decodeJson(const fundix::Decoder& d, fundix::Tag<DiffStateCacheKey>);

enum class DiffPriority { normal, background };  // `default` is a C++ keyword

}  // namespace tessel

template <>
struct std::hash<tessel::ResolvedFileRevisionKey> {
    std::size_t operator()(const tessel::ResolvedFileRevisionKey& k) const { return std::hash<std::string>{}(k.rawValue); }
};
template <>
struct std::hash<tessel::DiffStateCacheKey> {
    std::size_t operator()(const tessel::DiffStateCacheKey& k) const;
};
