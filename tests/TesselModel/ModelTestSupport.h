#pragma once
// Helpers shared by the model tests: JSON literals and the decoding error kind of a failure.

#include <optional>
#include <string_view>

#include <fundix/Coding.h>

namespace modeltest {

inline fundix::Json json(std::string_view text) { return fundix::Json::parse(text); }

// The kind of the decoding error that decoding `text` as T raises, or none when it decodes.
template <class T>
std::optional<fundix::DecodingError::Kind> decodingFailure(std::string_view text) {
    try {
        fundix::fromJson<T>(json(text));
        return std::nullopt;
    } catch (const fundix::DecodingError& e) {
        return e.kind();
    }
}

// Encodes, decodes and encodes again: the two JSON values must be equal.
template <class T>
fundix::Json roundTrip(const T& value) {
    auto first = fundix::toJson(value);
    auto again = fundix::toJson(fundix::fromJson<T>(first));
    return again == first ? first : fundix::Json("round trip changed the JSON: " + first.dump() + " -> " + again.dump());
}

}  // namespace modeltest
