#pragma once
// Reads one named property of an encodable value without knowing its type: the value is encoded and
// whatever it writes under `key` is handed to the setter, whole (a nested record stays one value).
// A value that encodes as a single value or a list answers only the key "self": the setter gets the
// single value, or the list's elements one by one until it raises.
//
//     ValueForKeyCoder coder{"name", [&](std::optional<fundix::Json> v) { found = v; }};
//     coder.lookUp(record);  // throws CodingError for a single value and another key

#include <functional>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/Error.h>

namespace store {

// Why a lookup stopped. The lookup reads the value's encoded tree, where nothing asks for nested
// containers or super encoders, so it raises only `singleValueContainer`; the other two cases name
// the requests an encoder that answers keys cannot serve.
struct CodingError : fundix::ErrorImpl<CodingError> {
    enum class Kind { singleValueContainer, nestedContainerRequested, superEncoderRequested };
    Kind kind = Kind::singleValueContainer;
    std::string key;  // singleValueContainer: the key looked for

    std::string description() const override;
    friend bool operator==(const CodingError&, const CodingError&) = default;
};

struct ValueForKeyCoder {
    std::string key;
    // Receives what was written under the key (none for a null); may raise to stop the encoding.
    std::function<void(std::optional<fundix::Json>)> setter;

    // Looks the key up in an encoded value; ends normally when the key was never written.
    void lookUp(const fundix::Json& encoded) const;
    template <fundix::Encodable T>
    void lookUp(const T& value) const {
        lookUp(fundix::toJson(value));
    }
};

}  // namespace store
