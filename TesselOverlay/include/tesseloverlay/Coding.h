#pragma once
// The message coding of the port: a small layer over nlohmann-json. This library runs inside the
// file manager and the editor, so it cannot take in the utility library's coding layer; it keeps
// the same four decoding-error kinds and coding paths, so failures read alike across the system.
//
// A type is coded by two free functions found by argument-dependent lookup next to the type:
//
//     Json encodeJson(const Foo& value);
//     Foo decodeJson(const Decoder& d, Tag<Foo>);

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesseloverlay {

// Key order carries no meaning on the wire; the plain object type parses faster than the ordered one.
using Json = nlohmann::json;
using Data = std::string;  // the bytes of one JSON text

template <class T>
struct Tag {};

// Containers nested deeper than this are refused before the parser recurses into them.
inline constexpr std::size_t maxMessageDepth = 256;

struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;
    static CodingKey key(std::string name) { return {std::move(name), std::nullopt}; }
    static CodingKey index(int i) { return {"Index " + std::to_string(i), i}; }
    friend bool operator==(const CodingKey&, const CodingKey&) = default;
};
using CodingPath = std::vector<CodingKey>;
std::string describe(const CodingPath& path);  // "a.b[2].c"

class DecodingError : public std::runtime_error {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, CodingPath path, std::string debugDescription);

    Kind kind() const { return kind_; }
    const CodingPath& codingPath() const { return path_; }
    const std::string& debugDescription() const { return debug_; }

private:
    Kind kind_;
    CodingPath path_;
    std::string debug_;
};
std::string_view toString(DecodingError::Kind kind);

// The name of a JSON value's type as error texts give it ("a string", "an object", ...).
std::string_view jsonKindName(const Json& value);

// Reads one JSON value at a coding path. A child refers to its parent, so the path is only spelled
// out when an error needs it; a child must not outlive its parent or its key.
class Decoder {
public:
    explicit Decoder(const Json& value) : j_(&value) {}
    Decoder(const Json& value, const Decoder* parent, std::string_view key) : j_(&value), parent_(parent), key_(key) {}
    Decoder(const Json& value, const Decoder* parent, int index) : j_(&value), parent_(parent), index_(index) {}

    const Json& json() const { return *j_; }
    CodingPath codingPath() const;

    // typeMismatch unless the value is an object; `type` names what was being decoded.
    void requireObject(std::string_view type) const;
    bool contains(std::string_view key) const;  // the key is present (null counts)
    // The member under `key`: keyNotFound when missing, valueNotFound when null.
    Decoder member(std::string_view key) const;

    template <class T>
    T decode() const {
        return decodeJson(*this, Tag<T>{});
    }
    template <class T>
    T decode(std::string_view key) const {
        return member(key).template decode<T>();
    }
    // Absent or null gives none.
    template <class T>
    std::optional<T> decodeIfPresent(std::string_view key) const {
        if (!j_->is_object()) failType("an object");
        auto it = j_->find(key);
        if (it == j_->end() || it->is_null()) return std::nullopt;
        return Decoder(*it, this, key).template decode<T>();
    }

    [[noreturn]] void failType(std::string_view expected) const;
    [[noreturn]] void failCorrupted(std::string description) const;

    CodingPath childPath(std::string_view key) const;
    CodingPath childPath(int index) const;

private:
    const Json* j_;
    const Decoder* parent_ = nullptr;
    std::string_view key_;
    int index_ = -1;
};

// Primitive forms.
std::string decodeJson(const Decoder& d, Tag<std::string>);
bool decodeJson(const Decoder& d, Tag<bool>);
std::uint64_t decodeJson(const Decoder& d, Tag<std::uint64_t>);
std::int64_t decodeJson(const Decoder& d, Tag<std::int64_t>);
inline Json encodeJson(const std::string& s) { return s; }
inline Json encodeJson(bool b) { return b; }

template <class T>
std::vector<T> decodeJson(const Decoder& d, Tag<std::vector<T>>) {
    if (!d.json().is_array()) d.failType("an array");
    std::vector<T> out;
    out.reserve(d.json().size());
    int i = 0;
    for (const auto& item : d.json()) {
        if (item.is_null()) throw DecodingError(DecodingError::Kind::valueNotFound, d.childPath(i), "Expected a value but found null instead.");
        out.push_back(Decoder(item, &d, i).template decode<T>());
        ++i;
    }
    return out;
}
template <class T>
Json encodeJson(const std::vector<T>& values) {
    Json out = Json::array();
    for (const auto& v : values) out.push_back(encodeJson(v));
    return out;
}

// ---------------------------------------------------------------------------------------------------
// The helpers every coded type gets.

// Parses one message text: not JSON, invalid UTF-8 or nested deeper than `maxMessageDepth` fails
// with dataCorrupted, before any tree is built for a too-deep text.
Json parseJson(std::string_view data);

// The compact text of a value; a string that is not valid UTF-8 fails with `std::invalid_argument`.
Data writeJson(const Json& value);

template <class T>
Data toData(const T& value) {
    return writeJson(encodeJson(value));
}
template <class T>
Json toDict(const T& value) {
    return encodeJson(value);
}
// The object a text holds; a text that is not JSON, or whose top level is not an object, throws
// `DecodingError`.
Json toDict(const Data& data);

// Decodes a value, or gives none after writing the error's description to standard output.
void reportDecodingFailure(const std::exception& error);
template <class T>
std::optional<T> makeFromData(std::string_view data) {
    try {
        Json j = parseJson(data);
        return Decoder(j).template decode<T>();
    } catch (const std::exception& e) {
        reportDecodingFailure(e);
        return std::nullopt;
    }
}
// Decodes a value from a message dictionary; none, silently, on any failure.
template <class T>
std::optional<T> makeFromDict(const Json& dict) {
    try {
        return Decoder(dict).template decode<T>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
// The same for a dictionary that may be missing. A message at hand takes the overload above, which
// decodes it in place instead of copying it into an optional.
template <class T>
std::optional<T> makeFromDict(const std::optional<Json>& dict) {
    if (!dict) return std::nullopt;
    return makeFromDict<T>(*dict);
}

}  // namespace tesseloverlay

namespace tesseloverlay {

// Enumerations with values are one-key objects. Gives the index in `caseNames` of the one key of
// the object that names a case (other keys are not counted); typeMismatch for `type` unless there
// is exactly one.
std::size_t decodeCaseKey(const Decoder& d, const std::string_view* caseNames, std::size_t count, std::string_view type);
// The object under a case key; typeMismatch unless it is an object.
Decoder caseObject(const Decoder& d, std::string_view caseName);

}  // namespace tesseloverlay
