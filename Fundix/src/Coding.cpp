#include "fundix/Coding.h"

#include <cmath>
#include <limits>

namespace fundix {

namespace {
std::string tooDeepText();
}

std::string describe(const CodingPath& path) {
    std::string out;
    for (const auto& k : path) {
        if (k.intValue) {
            out += "[" + std::to_string(*k.intValue) + "]";
        } else {
            if (!out.empty()) out += ".";
            out += k.stringValue;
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
    return "unknown";
}

std::string DecodingError::description() const {
    std::string text(toString(kind_));
    if (!subject_.empty()) text += "(" + subject_ + ")";
    text += " at \"" + fundix::describe(path_) + "\": " + debug_;
    return text;
}

std::string EncodingError::description() const { return "invalidValue(" + value_ + "): " + debug_; }

std::string_view jsonKindName(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::object: return "an object";
        case Json::value_t::array: return "an array";
        case Json::value_t::string: return "a string";
        case Json::value_t::boolean: return "a boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        case Json::value_t::number_float: return "a number";
        case Json::value_t::binary: return "binary data";
        case Json::value_t::discarded: return "a discarded value";
    }
    return "a value";
}

// ------------------------------------------------------------------------------------------------ Encoder

Json& Encoder::member(std::string_view key) {
    if (!j_.is_object()) {
        j_ = Json::object();
        // Members are kept in a vector whose keys are const, so growing it copies every key; most
        // records fit in the first allocation.
        j_.get_ref<Json::object_t&>().reserve(8);
    }
    auto& object = j_.get_ref<Json::object_t&>();
    auto [it, inserted] = object.emplace(std::string(key), Json());
    if (!inserted) it->second = Json();
    return it->second;
}

Encoder Encoder::appendElement() {
    if (!j_.is_array()) j_ = Json::array();
    auto& array = j_.get_ref<Json::array_t&>();
    array.emplace_back();
    return Encoder(array.back());
}

void Encoder::makeObject() {
    if (!j_.is_object()) j_ = Json::object();
}
void Encoder::makeArray() {
    if (!j_.is_array()) j_ = Json::array();
}

// ------------------------------------------------------------------------------------------------ Decoder

CodingPath Decoder::codingPath() const {
    CodingPath path;
    for (const Decoder* d = this; d && d->parent_; d = d->parent_) {
        if (d->index_ >= 0)
            path.push_back(CodingKey::index(static_cast<int>(d->index_)));
        else
            path.push_back(CodingKey::key(std::string(d->key_)));
    }
    return {path.rbegin(), path.rend()};
}

const Json* Decoder::find(std::string_view key) const {
    if (!j_.is_object()) return nullptr;
    const auto& object = j_.get_ref<const Json::object_t&>();
    for (const auto& [k, v] : object)
        if (k == key) return &v;
    return nullptr;
}

bool Decoder::isNull(std::string_view key) const {
    const Json* v = find(key);
    return !v || v->is_null();
}

void Decoder::requireObject() const {
    if (j_.is_object()) return;
    if (j_.is_null()) throwValueNotFound("an object");
    throwTypeMismatch("an object");
}

void Decoder::requireArray() const {
    if (j_.is_array()) return;
    if (j_.is_null()) throwValueNotFound("an array");
    throwTypeMismatch("an array");
}

Decoder Decoder::nested(std::string_view key) const {
    requireObject();
    const Json* v = find(key);
    if (!v) throwKeyNotFound(key);
    return Decoder(*v, this, key);
}

std::size_t Decoder::count() const {
    requireArray();
    return j_.size();
}

Decoder Decoder::element(std::size_t index) const {
    requireArray();
    if (index >= j_.size()) {
        Decoder past(j_, this, index);
        past.throwValueNotFound("an element");
    }
    return Decoder(j_[index], this, index);
}

void Decoder::throwTypeMismatch(std::string_view expected) const {
    throw DecodingError(DecodingError::Kind::typeMismatch, codingPath(),
                        "Expected to decode " + std::string(expected) + " but found " + std::string(jsonKindName(j_)) + " instead.",
                        std::string(expected));
}

void Decoder::throwValueNotFound(std::string_view expected) const {
    throw DecodingError(DecodingError::Kind::valueNotFound, codingPath(),
                        "Expected " + std::string(expected) + " value but found null instead.", std::string(expected));
}

void Decoder::throwKeyNotFound(std::string_view key) const {
    throw DecodingError(DecodingError::Kind::keyNotFound, codingPath(),
                        "No value associated with key \"" + std::string(key) + "\".", std::string(key));
}

void Decoder::throwDataCorrupted(std::string_view description) const {
    throw DecodingError(DecodingError::Kind::dataCorrupted, codingPath(), std::string(description));
}

void Decoder::throwTooDeep() const { throwDataCorrupted(tooDeepText()); }

// ------------------------------------------------------------------------------------------------ scalars

void encodeJson(Encoder& e, bool v) { e.json() = v; }
void encodeJson(Encoder& e, std::int64_t v) { e.json() = v; }
void encodeJson(Encoder& e, std::uint64_t v) { e.json() = v; }
void encodeJson(Encoder& e, int v) { e.json() = static_cast<std::int64_t>(v); }
void encodeJson(Encoder& e, unsigned v) { e.json() = static_cast<std::uint64_t>(v); }
void encodeJson(Encoder& e, double v) {
    if (!std::isfinite(v)) throw EncodingError(std::to_string(v), "Unable to encode a non-finite number in JSON.");
    e.json() = v;
}
void encodeJson(Encoder& e, std::string_view v) { e.json() = std::string(v); }
void encodeJson(Encoder& e, const std::string& v) { e.json() = v; }
void encodeJson(Encoder& e, const char* v) { e.json() = std::string(v); }
void encodeJson(Encoder& e, const Json& v) { e.json() = v; }

namespace {
[[noreturn]] void mismatchOrMissing(const Decoder& d, std::string_view expected) {
    if (d.isNull()) d.throwValueNotFound(expected);
    d.throwTypeMismatch(expected);
}

template <class I>
I decodeInteger(const Decoder& d, std::string_view name) {
    const Json& j = d.json();
    if (j.is_number_unsigned()) {
        auto v = j.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            d.throwDataCorrupted("Number " + std::to_string(v) + " does not fit in " + std::string(name) + ".");
        return static_cast<I>(v);
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (v < 0) d.throwDataCorrupted("Number " + std::to_string(v) + " does not fit in " + std::string(name) + ".");
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                d.throwDataCorrupted("Number " + std::to_string(v) + " does not fit in " + std::string(name) + ".");
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                d.throwDataCorrupted("Number " + std::to_string(v) + " does not fit in " + std::string(name) + ".");
        }
        return static_cast<I>(v);
    }
    if (j.is_number_float()) {
        double v = j.get<double>();
        double whole = std::trunc(v);
        if (whole != v || v < static_cast<double>(std::numeric_limits<I>::min()) ||
            v > static_cast<double>(std::numeric_limits<I>::max()))
            d.throwDataCorrupted("Number " + j.dump() + " is not representable in " + std::string(name) + ".");
        return static_cast<I>(v);
    }
    mismatchOrMissing(d, name);
}
}  // namespace

bool decodeJson(const Decoder& d, Tag<bool>) {
    if (!d.json().is_boolean()) mismatchOrMissing(d, "Bool");
    return d.json().get<bool>();
}
std::int64_t decodeJson(const Decoder& d, Tag<std::int64_t>) { return decodeInteger<std::int64_t>(d, "Int64"); }
std::uint64_t decodeJson(const Decoder& d, Tag<std::uint64_t>) { return decodeInteger<std::uint64_t>(d, "UInt64"); }
int decodeJson(const Decoder& d, Tag<int>) { return decodeInteger<int>(d, "Int32"); }
unsigned decodeJson(const Decoder& d, Tag<unsigned>) { return decodeInteger<unsigned>(d, "UInt32"); }
double decodeJson(const Decoder& d, Tag<double>) {
    if (!d.json().is_number()) mismatchOrMissing(d, "Double");
    return d.json().get<double>();
}
std::string decodeJson(const Decoder& d, Tag<std::string>) {
    if (!d.json().is_string()) mismatchOrMissing(d, "String");
    return d.json().get<std::string>();
}
Json decodeJson(const Decoder& d, Tag<Json>) {
    // Copying a tree recurses through it: a tree built in memory may be deeper than any parsed one,
    // so its depth is measured first, without recursion.
    struct Level {
        const Json* value;
        std::size_t next;
    };
    std::vector<Level> levels{{&d.json(), 0}};
    while (!levels.empty()) {
        Level& top = levels.back();
        const Json& value = *top.value;
        if (!value.is_structured() || top.next >= value.size()) {
            levels.pop_back();
            continue;
        }
        std::size_t i = top.next++;
        const Json* child = value.is_array() ? &value[i] : &(value.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i))->second;
        if (!child->is_structured()) continue;
        if (d.depth_ + levels.size() >= maxJsonDepth) {
            CodingPath path = d.codingPath();
            for (const auto& level : levels) {
                std::size_t at = level.next - 1;
                if (level.value->is_array())
                    path.push_back(CodingKey::index(static_cast<int>(at)));
                else
                    path.push_back(CodingKey::key((level.value->get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(at))->first));
            }
            throw DecodingError(DecodingError::Kind::dataCorrupted, std::move(path), tooDeepText());
        }
        levels.push_back({child, 0});
    }
    return d.json();
}

namespace {

std::string tooDeepText() { return "The given data is nested deeper than " + std::to_string(maxJsonDepth) + " levels."; }

// Builds the tree from the parser's events (the library's parser itself keeps an explicit stack), and
// refuses a container nested deeper than the limit before anything below it is read.
class TreeBuilder {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit TreeBuilder(Json& root) : root_(root) { stack_.reserve(32); }

    bool null() { return place(nullptr); }
    bool boolean(bool v) { return place(v); }
    bool number_integer(Json::number_integer_t v) { return place(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
    bool number_float(Json::number_float_t v, const string_t&) { return place(v); }
    bool string(string_t& v) { return place(v); }
    bool binary(binary_t& v) { return place(std::move(v)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t& k) {
        // A repeated key keeps its first position and takes the last value, as the library's own
        // parser does.
        member_ = &stack_.back()->get_ref<Json::object_t&>()[k];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, std::string("The given data was not valid JSON. ") + e.what());
    }

private:
    template <class V>
    Json* slot(V&& v) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            return &root_;
        }
        Json* top = stack_.back();
        if (top->is_array()) {
            auto& array = top->get_ref<Json::array_t&>();
            array.emplace_back(std::forward<V>(v));
            return &array.back();
        }
        *member_ = Json(std::forward<V>(v));
        return member_;
    }
    template <class V>
    bool place(V&& v) {
        slot(std::forward<V>(v));
        return true;
    }
    bool open(Json::value_t type) {
        if (stack_.size() >= maxJsonDepth)
            throw DecodingError(DecodingError::Kind::dataCorrupted, pathToNewValue(), tooDeepText());
        stack_.push_back(slot(type));
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    // The coding path of the value about to be placed, read back from the containers open above it.
    CodingPath pathToNewValue() const {
        CodingPath path;
        for (std::size_t i = 0; i < stack_.size(); ++i) {
            const Json& parent = *stack_[i];
            const Json* child = i + 1 < stack_.size() ? stack_[i + 1] : member_;
            if (parent.is_array()) {
                std::size_t n = parent.size();
                path.push_back(CodingKey::index(static_cast<int>(i + 1 < stack_.size() ? n - 1 : n)));
                continue;
            }
            for (const auto& [k, v] : parent.get_ref<const Json::object_t&>())
                if (&v == child) path.push_back(CodingKey::key(k));
        }
        return path;
    }

    Json& root_;
    std::vector<Json*> stack_;
    Json* member_ = nullptr;
};

}  // namespace

Json parseJson(std::string_view text) {
    Json root;
    TreeBuilder builder(root);
    Json::sax_parse(text, &builder);
    return root;
}

// ------------------------------------------------------------------------------------------------ flags

namespace {
thread_local bool tlsEncodingFullState = false;
}

bool encodingFullState() { return tlsEncodingFullState; }

EncodingFullStateScope::EncodingFullStateScope(bool value) : previous_(tlsEncodingFullState) { tlsEncodingFullState = value; }
EncodingFullStateScope::~EncodingFullStateScope() { tlsEncodingFullState = previous_; }

}  // namespace fundix
