#pragma once
// A path held as one text, kept exactly as given. Paths compare by canonical equivalence, so the
// NFC and NFD spellings of one path (as different file systems hand them out) are one path.

#include <compare>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fundix/Coding.h"
#include "fundix/SHA.h"

namespace fundix {

// The extension of design documents, without the dot.
inline constexpr std::string_view sketchExt = "sketch";

struct FilePath {
    static const FilePath empty;

    std::string rawValue;

    FilePath() = default;
    explicit FilePath(std::string rawValue) : rawValue(std::move(rawValue)) {}

    const std::string& text() const { return rawValue; }
    bool isEmpty() const { return rawValue.empty(); }

    // The non-empty "/"-separated components, in order.
    std::vector<std::string> components() const;
    // The text after the last "/" (the whole text when there is none; empty after a trailing "/").
    std::string lastComponent() const;
    // The text before the last "/" (empty when there is none).
    FilePath deletingLastComponent() const;
    // The extension of the last component without the dot; empty when none.
    std::string pathExtension() const;
    FilePath appending(const FilePath& other) const;
    FilePath appending(std::string_view component) const;
    // The text with "." and `ext` added; unchanged for an empty `ext`.
    FilePath appendingPathExtension(std::string_view ext) const;
    // Whether this path is `folder` or lies inside it, comparing whole components.
    bool isRelative(const FilePath& folder) const;
    // The SHA-1 of the path's NFC text: equal paths give equal hashes.
    SHA sha() const;
};

inline const FilePath FilePath::empty{};

bool operator==(const FilePath& a, const FilePath& b);
std::strong_ordering operator<=>(const FilePath& a, const FilePath& b);

void encodeJson(Encoder& e, const FilePath& value);
FilePath decodeJson(const Decoder& d, Tag<FilePath>);

// A path whose letter case does not count: equal when the lower-cased texts are equal. It keeps the
// spelling it was made with.
class CaseInsensitivePath {
public:
    CaseInsensitivePath() = default;
    explicit CaseInsensitivePath(FilePath path);

    const FilePath& path() const { return path_; }
    // The lower-cased NFC text by which it compares and hashes.
    const std::string& key() const { return key_; }

    friend bool operator==(const CaseInsensitivePath& a, const CaseInsensitivePath& b) { return a.key_ == b.key_; }
    friend std::strong_ordering operator<=>(const CaseInsensitivePath& a, const CaseInsensitivePath& b) {
        return a.key_.compare(b.key_) <=> 0;
    }

private:
    FilePath path_;
    std::string key_;
};

void encodeJson(Encoder& e, const CaseInsensitivePath& value);
CaseInsensitivePath decodeJson(const Decoder& d, Tag<CaseInsensitivePath>);

}  // namespace fundix

template <>
struct std::hash<fundix::FilePath> {
    std::size_t operator()(const fundix::FilePath& path) const;
};
template <>
struct std::hash<fundix::CaseInsensitivePath> {
    std::size_t operator()(const fundix::CaseInsensitivePath& path) const {
        return std::hash<std::string>{}(path.key());
    }
};
