#include "tesseloverlay/Coding.h"

#include <cstdio>
#include <limits>

namespace tesseloverlay {

std::string describe(const CodingPath& path) {
    std::string out;
    for (const auto& key : path) {
        if (key.intValue) {
            out += "[" + std::to_string(*key.intValue) + "]";
        } else {
            if (!out.empty()) out += ".";
            out += key.stringValue;
        }
    }
    return out;
}

std::string_view toString(DecodingError::Kind kind) {
    switch (kind) {
    case DecodingError::Kind::keyNotFound: return "keyNotFound";
    case DecodingError::Kind::valueNotFound: return "valueNotFound";
    case DecodingError::Kind::typeMismatch: return "typeMismatch";
    case DecodingError::Kind::dataCorrupted: return "dataCorrupted";
    }
    return "dataCorrupted";
}

DecodingError::DecodingError(Kind kind, CodingPath path, std::string debugDescription)
    : std::runtime_error(std::string(toString(kind)) + " at \"" + describe(path) + "\": " + debugDescription),
      kind_(kind), path_(std::move(path)), debug_(std::move(debugDescription)) {}

std::string_view jsonKindName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a Boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number";
    default: return "a value";
    }
}

CodingPath Decoder::codingPath() const {
    CodingPath p = parent_ ? parent_->codingPath() : CodingPath{};
    if (parent_) p.push_back(index_ >= 0 ? CodingKey::index(index_) : CodingKey::key(std::string(key_)));
    return p;
}

CodingPath Decoder::childPath(std::string_view key) const {
    CodingPath p = codingPath();
    p.push_back(CodingKey::key(std::string(key)));
    return p;
}

CodingPath Decoder::childPath(int index) const {
    CodingPath p = codingPath();
    p.push_back(CodingKey::index(index));
    return p;
}

void Decoder::failType(std::string_view expected) const {
    throw DecodingError(DecodingError::Kind::typeMismatch, codingPath(),
                        "Expected " + std::string(expected) + " but found " + std::string(jsonKindName(*j_)) + " instead.");
}

void Decoder::failCorrupted(std::string description) const {
    throw DecodingError(DecodingError::Kind::dataCorrupted, codingPath(), std::move(description));
}

void Decoder::requireObject(std::string_view type) const {
    if (!j_->is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch, codingPath(),
                            "Expected to decode " + std::string(type) + " from an object but found " +
                                std::string(jsonKindName(*j_)) + " instead.");
}

bool Decoder::contains(std::string_view key) const { return j_->is_object() && j_->contains(key); }

Decoder Decoder::member(std::string_view key) const {
    if (!j_->is_object()) failType("an object");
    auto it = j_->find(key);
    if (it == j_->end())
        throw DecodingError(DecodingError::Kind::keyNotFound, codingPath(), "No value associated with key \"" + std::string(key) + "\".");
    if (it->is_null())
        throw DecodingError(DecodingError::Kind::valueNotFound, childPath(key), "Expected a value but found null instead.");
    return Decoder(*it, this, key);
}

std::string decodeJson(const Decoder& d, Tag<std::string>) {
    if (!d.json().is_string()) d.failType("a string");
    return d.json().get<std::string>();
}

bool decodeJson(const Decoder& d, Tag<bool>) {
    if (!d.json().is_boolean()) d.failType("a Boolean");
    return d.json().get<bool>();
}

std::uint64_t decodeJson(const Decoder& d, Tag<std::uint64_t>) {
    const Json& j = d.json();
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer()) {
        if (j.get<std::int64_t>() < 0) d.failCorrupted("Number does not fit an unsigned integer.");
        return static_cast<std::uint64_t>(j.get<std::int64_t>());
    }
    d.failType("an unsigned integer");
}

std::int64_t decodeJson(const Decoder& d, Tag<std::int64_t>) {
    const Json& j = d.json();
    if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
    if (j.is_number_unsigned()) {
        if (j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            d.failCorrupted("Number does not fit a 64-bit integer.");
        return static_cast<std::int64_t>(j.get<std::uint64_t>());
    }
    d.failType("an integer");
}

namespace {

// The nesting depth of a JSON text, found without recursion; strings are skipped so brackets
// inside them do not count.
bool depthWithin(std::string_view text, std::size_t limit, std::size_t& offset) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '{' || c == '[') {
            if (++depth > limit) {
                offset = i;
                return false;
            }
        } else if ((c == '}' || c == ']') && depth > 0) --depth;
    }
    return true;
}

}  // namespace

Json parseJson(std::string_view data) {
    std::size_t offset = 0;
    if (!depthWithin(data, maxMessageDepth, offset))
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "The given data nests deeper than " + std::to_string(maxMessageDepth) + " levels (at byte " +
                                std::to_string(offset) + ").");
    try {
        return Json::parse(data);
    } catch (const Json::parse_error& e) {
        // The parser's own message quotes what it read last; a message names the place only.
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "The given data was not valid JSON (error " + std::to_string(e.id) + " at byte " +
                                std::to_string(e.byte) + ").");
    } catch (const Json::exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            "The given data was not valid JSON (error " + std::to_string(e.id) + ").");
    }
}

Data writeJson(const Json& value) {
    try {
        return value.dump();
    } catch (const Json::exception& e) {
        throw std::invalid_argument(std::string("The value cannot be written as JSON: ") + e.what());
    }
}

Json toDict(const Data& data) {
    Json j = parseJson(data);
    if (!j.is_object())
        throw DecodingError(DecodingError::Kind::typeMismatch, {},
                            "Expected an object but found " + std::string(jsonKindName(j)) + " instead.");
    return j;
}

void reportDecodingFailure(const std::exception& error) {
    std::fputs(error.what(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace tesseloverlay

namespace tesseloverlay {

std::size_t decodeCaseKey(const Decoder& d, const std::string_view* caseNames, std::size_t count, std::string_view type) {
    d.requireObject(type);
    std::size_t found = count;
    std::size_t keys = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (d.json().contains(caseNames[i])) {
            found = i;
            ++keys;
        }
    }
    if (keys != 1)
        throw DecodingError(DecodingError::Kind::typeMismatch, d.codingPath(), "Invalid number of keys found, expected one.");
    return found;
}

Decoder caseObject(const Decoder& d, std::string_view caseName) {
    const Json& value = d.json().at(std::string(caseName));
    Decoder inner(value, &d, caseName);
    if (!value.is_object()) inner.failType("an object");
    return inner;
}

}  // namespace tesseloverlay
