#pragma once
// The one JSON coding layer. A type is coded by two free functions found by argument-dependent
// lookup next to the type:
//
//     void encodeJson(fundix::Encoder& e, const Foo& value);
//     Foo decodeJson(const fundix::Decoder& d, fundix::Tag<Foo>);
//
// Decoding failures are `DecodingError`s of four kinds with the coding path where they happened;
// encoding failures are `EncodingError`s. Objects keep their keys in the order written.
//
// JSON nested deeper than `maxJsonDepth` containers is refused as corrupted data, both when text is
// parsed (before any tree is built) and when a decoder is asked to go below that depth, so hostile
// input ends in a decoding error instead of exhausting the stack.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <variant>
#include <vector>

#include "fundix/Error.h"
#include "fundix/FunctionRef.h"

namespace fundix {

template <class T>
struct Tag {};

inline constexpr std::size_t maxJsonDepth = 512;

// A chain written as nesting: a record that holds its next step under `key`, next to its own
// `siblings` (written before it), so that a list of n steps nests n objects. Such nesting is the
// data's own, not an attacker's: an object that is the `key` member of an object already holding
// every sibling does not count toward `maxJsonDepth`, up to `maxSteps` of them on one path (past
// that they count as any other nesting). Parsing and the depth check before a tree is copied both
// follow it. Process-wide: the deliverable that defines such a record declares it once.
struct ChainNesting {
    std::string key;
    std::vector<std::string> siblings;
    std::size_t maxSteps = 0;
};
void declareChainNesting(ChainNesting chain);

// One step of a coding path: an object key or an array index.
struct CodingKey {
    std::string stringValue;
    std::optional<int> intValue;

    static CodingKey key(std::string name) { return {std::move(name), std::nullopt}; }
    static CodingKey index(int i) { return {"Index " + std::to_string(i), i}; }
    friend bool operator==(const CodingKey&, const CodingKey&) = default;
};
using CodingPath = std::vector<CodingKey>;
std::string describe(const CodingPath& path);  // "a.b[2].c"

class DecodingError final : public ErrorImpl<DecodingError> {
public:
    enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

    DecodingError(Kind kind, CodingPath path, std::string debugDescription, std::string subject = {})
        : kind_(kind), path_(std::move(path)), debug_(std::move(debugDescription)), subject_(std::move(subject)) {}

    Kind kind() const { return kind_; }
    const CodingPath& codingPath() const { return path_; }
    const std::string& debugDescription() const { return debug_; }
    // The missing key (keyNotFound) or the expected type (valueNotFound, typeMismatch).
    const std::string& subject() const { return subject_; }

    std::string description() const override;
    std::string domain() const override { return "DecodingError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const DecodingError&, const DecodingError&) = default;

private:
    Kind kind_;
    CodingPath path_;
    std::string debug_;
    std::string subject_;
};

std::string_view toString(DecodingError::Kind kind);

class EncodingError final : public ErrorImpl<EncodingError> {
public:
    // The only kind: a value that cannot be encoded.
    EncodingError(std::string valueDescription, std::string debugDescription)
        : value_(std::move(valueDescription)), debug_(std::move(debugDescription)) {}
    const std::string& value() const { return value_; }
    const std::string& debugDescription() const { return debug_; }
    std::string description() const override;
    std::string domain() const override { return "EncodingError"; }
    friend bool operator==(const EncodingError&, const EncodingError&) = default;

private:
    std::string value_;
    std::string debug_;
};

// The name of a JSON value's type as error texts give it ("a string", "an object", ...).
std::string_view jsonKindName(const Json& value);

// ---------------------------------------------------------------------------------------------------
// Encoder: writes one JSON value.
//
// An encoder either fills a tree (`Encoder(Json&)`, `toJson`) or writes text as values come
// (`encodeToString`), with the same result. A nested encoder (from `nested`, `appendElement`) is used
// before its parent's next write, as the parent's members are written in order; text encoding that
// meets a nested encoder used after that starts again on a tree. `json()` works with both kinds, but
// keeps the value as a tree until it is complete: records on a hot path write through the calls below.

namespace detail {
class JsonStream;
}

class Encoder {
public:
    explicit Encoder(Json& target) : j_(&target) {}

    // The value as a tree, to be written through.
    Json& json();

    // Single value.
    template <class T>
    void encode(const T& value);

    // Object members, in the order written. The target becomes an object on the first call; a key
    // written again keeps its place and takes the new value.
    template <class T>
    void encode(std::string_view key, const T& value) {
        Encoder child = nested(key);
        child.encode(value);
        child.finish();
    }
    // Absent values are left out.
    template <class T>
    void encodeIfPresent(std::string_view key, const std::optional<T>& value) {
        if (value) encode(key, *value);
    }
    // Absent values are written as null.
    template <class T>
    void encodeNullable(std::string_view key, const std::optional<T>& value) {
        if (value)
            encode(key, *value);
        else
            encodeNull(key);
    }
    void encodeNull(std::string_view key);
    void encodeNull();

    // A nested encoder for one member, or for the next element of an array.
    Encoder nested(std::string_view key);
    Encoder appendElement();

    // Makes the target an empty object or array even when nothing is written into it.
    void makeObject();
    void makeArray();
    // Room for `count` members or elements of the object or array being written (a hint).
    void reserve(std::size_t count);

    // Scalars, as the standard codecs write them.
    void writeBool(bool v);
    void writeInt(std::int64_t v);
    void writeUInt(std::uint64_t v);
    void writeDouble(double v);
    void writeString(std::string_view v);
    void writeJson(const Json& v);

private:
    friend class detail::JsonStream;
    Encoder(detail::JsonStream* stream, std::uint32_t frame, std::uint32_t serial, Json* tree)
        : j_(tree), stream_(stream), frame_(frame), serial_(serial) {}
    Json& tree();
    Json& member(std::string_view key);
    void finish();

    Json* j_ = nullptr;                      // the tree written (a tree encoder, or a value kept as one)
    detail::JsonStream* stream_ = nullptr;   // the text written, with this value's level in it
    std::uint32_t frame_ = 0;
    std::uint32_t serial_ = 0;
};

// ---------------------------------------------------------------------------------------------------
// Decoder: reads one JSON value, knowing the path that led to it.

class Decoder {
public:
    explicit Decoder(const Json& source) : j_(source) {}

    const Json& json() const { return j_; }
    CodingPath codingPath() const;

    // Single value of type T (T's own decoding).
    template <class T>
    T decode() const;

    // Keyed reads of an object. `decode` fails with keyNotFound for a missing key and valueNotFound
    // for null; `decodeIfPresent` gives none for both; `decodeNullable` needs the key but reads
    // null as none.
    template <class T>
    T decode(std::string_view key) const {
        return nested(key).template decode<T>();
    }
    template <class T>
    std::optional<T> decodeIfPresent(std::string_view key) const {
        const Json* v = find(key);
        if (!v || v->is_null() || readsAsAbsent(*v)) return std::nullopt;
        return Decoder(*v, this, key).template decode<T>();
    }
    template <class T>
    std::optional<T> decodeNullable(std::string_view key) const {
        Decoder child = nested(key);
        if (child.json().is_null()) return std::nullopt;
        return child.template decode<T>();
    }
    // "Try this form": the value decoded as T, or none when it does not decode. Nothing else changes.
    template <class T>
    std::optional<T> attempt() const {
        try {
            return decode<T>();
        } catch (const DecodingError&) {
            return std::nullopt;
        }
    }
    template <class T>
    std::optional<T> attempt(std::string_view key) const {
        const Json* v = find(key);
        if (!v) return std::nullopt;
        return Decoder(*v, this, key).template attempt<T>();
    }

    bool contains(std::string_view key) const { return find(key) != nullptr; }
    bool isNull() const { return j_.is_null(); }
    bool isNull(std::string_view key) const;

    // The member under `key` (keyNotFound when missing; the target must be an object).
    Decoder nested(std::string_view key) const;
    // Array access (the target must be an array).
    std::size_t count() const;
    Decoder element(std::size_t index) const;
    template <class F>
    void forEachElement(F&& f) const {
        std::size_t n = count();
        for (std::size_t i = 0; i < n; ++i) f(Decoder(j_[i], this, i));
    }
    // Object members in order (the target must be an object).
    template <class F>
    void forEachMember(F&& f) const {
        requireObject();
        for (auto it = j_.begin(); it != j_.end(); ++it) f(std::string_view(it.key()), Decoder(it.value(), this, std::string_view(it.key())));
    }

    // Failures at this position.
    [[noreturn]] void throwTypeMismatch(std::string_view expected) const;
    [[noreturn]] void throwValueNotFound(std::string_view expected) const;
    [[noreturn]] void throwKeyNotFound(std::string_view key) const;
    [[noreturn]] void throwDataCorrupted(std::string_view description) const;

    void requireObject() const;
    void requireArray() const;

    // Whether an optional value holding `v` reads as none under the current decoding options.
    static bool readsAsAbsent(const Json& v);

private:
    Decoder(const Json& j, const Decoder* parent, std::string_view key)
        : j_(j), parent_(parent), key_(key), depth_(parent->depth_ + 1) {
        if (depth_ > maxJsonDepth) throwTooDeep();
    }
    Decoder(const Json& j, const Decoder* parent, std::size_t index)
        : j_(j), parent_(parent), index_(static_cast<std::int64_t>(index)), depth_(parent->depth_ + 1) {
        if (depth_ > maxJsonDepth) throwTooDeep();
    }
    const Json* find(std::string_view key) const;
    [[noreturn]] void throwTooDeep() const;
    friend Json decodeJson(const Decoder& d, Tag<Json>);

    const Json& j_;
    const Decoder* parent_ = nullptr;
    std::string_view key_;
    std::int64_t index_ = -1;
    std::size_t depth_ = 0;  // containers between the decoding root and this value
};

// ---------------------------------------------------------------------------------------------------
// Decoding options. They hold for the decodings that the current thread runs inside a
// `DecodingOptionsScope` (decoding is synchronous, so one scope covers one whole decoding).

struct DecodingOptions {
    // An empty string where an optional value is read (`decodeIfPresent`, an optional's own decoding)
    // reads as none, as a missing key does. Required values are read as they stand.
    bool emptyStringAsAbsent = false;
};

const DecodingOptions& decodingOptions();
class DecodingOptionsScope {
public:
    explicit DecodingOptionsScope(const DecodingOptions& options);
    ~DecodingOptionsScope();
    DecodingOptionsScope(const DecodingOptionsScope&) = delete;
    DecodingOptionsScope& operator=(const DecodingOptionsScope&) = delete;

private:
    DecodingOptions previous_;
};

inline bool Decoder::readsAsAbsent(const Json& v) {
    return v.is_string() && v.get_ref<const std::string&>().empty() && decodingOptions().emptyStringAsAbsent;
}

// ---------------------------------------------------------------------------------------------------
// Codecs of the standard types.

template <class T>
concept Encodable = requires(Encoder& e, const T& v) { encodeJson(e, v); };
template <class T>
concept Decodable = requires(const Decoder& d) {
    { decodeJson(d, Tag<T>{}) } -> std::same_as<T>;
};
template <class T>
concept Codable = Encodable<T> && Decodable<T>;

void encodeJson(Encoder& e, bool v);
void encodeJson(Encoder& e, std::int64_t v);
void encodeJson(Encoder& e, std::uint64_t v);
void encodeJson(Encoder& e, int v);
void encodeJson(Encoder& e, unsigned v);
void encodeJson(Encoder& e, double v);
void encodeJson(Encoder& e, std::string_view v);
void encodeJson(Encoder& e, const std::string& v);
void encodeJson(Encoder& e, const char* v);
void encodeJson(Encoder& e, const Json& v);

bool decodeJson(const Decoder& d, Tag<bool>);
std::int64_t decodeJson(const Decoder& d, Tag<std::int64_t>);
std::uint64_t decodeJson(const Decoder& d, Tag<std::uint64_t>);
int decodeJson(const Decoder& d, Tag<int>);
unsigned decodeJson(const Decoder& d, Tag<unsigned>);
double decodeJson(const Decoder& d, Tag<double>);
std::string decodeJson(const Decoder& d, Tag<std::string>);
Json decodeJson(const Decoder& d, Tag<Json>);

// Optional: none as null.
template <class T>
void encodeJson(Encoder& e, const std::optional<T>& v) {
    if (v)
        e.encode(*v);
    else
        e.encodeNull();
}
template <class T>
std::optional<T> decodeJson(const Decoder& d, Tag<std::optional<T>>) {
    if (d.isNull() || Decoder::readsAsAbsent(d.json())) return std::nullopt;
    return d.template decode<T>();
}

// Lists and sets as arrays.
template <class T, class A>
void encodeJson(Encoder& e, const std::vector<T, A>& v) {
    e.makeArray();
    e.reserve(v.size());
    for (const auto& x : v) e.appendElement().encode(x);
}
template <class T, class A>
std::vector<T, A> decodeJson(const Decoder& d, Tag<std::vector<T, A>>) {
    std::vector<T, A> out;
    out.reserve(d.count());
    d.forEachElement([&](const Decoder& el) { out.push_back(el.template decode<T>()); });
    return out;
}
template <class T, class C, class A>
void encodeJson(Encoder& e, const std::set<T, C, A>& v) {
    e.makeArray();
    for (const auto& x : v) e.appendElement().encode(x);
}
template <class T, class C, class A>
std::set<T, C, A> decodeJson(const Decoder& d, Tag<std::set<T, C, A>>) {
    std::set<T, C, A> out;
    d.forEachElement([&](const Decoder& el) { out.insert(el.template decode<T>()); });
    return out;
}

// Maps keyed by text as objects.
template <class T, class C, class A>
void encodeJson(Encoder& e, const std::map<std::string, T, C, A>& v) {
    e.makeObject();
    for (const auto& [k, x] : v) e.encode(k, x);
}
template <class T, class C, class A>
std::map<std::string, T, C, A> decodeJson(const Decoder& d, Tag<std::map<std::string, T, C, A>>) {
    std::map<std::string, T, C, A> out;
    d.forEachMember([&](std::string_view k, const Decoder& el) { out.emplace(std::string(k), el.template decode<T>()); });
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Identifier-keyed maps are coded as flat arrays alternating key and value; an odd length is
// corrupted data.

template <class Map>
void encodeFlatMap(Encoder& e, const Map& map) {
    e.makeArray();
    e.reserve(map.size() * 2);
    for (const auto& [k, v] : map) {
        e.appendElement().encode(k);
        e.appendElement().encode(v);
    }
}
template <class Map>
Map decodeFlatMap(const Decoder& d) {
    std::size_t n = d.count();
    if (n % 2 != 0) d.throwDataCorrupted("Expected an even number of elements (alternating keys and values), found " + std::to_string(n));
    Map out;
    for (std::size_t i = 0; i < n; i += 2) {
        auto key = d.element(i).template decode<typename Map::key_type>();
        auto value = d.element(i + 1).template decode<typename Map::mapped_type>();
        out.insert_or_assign(std::move(key), std::move(value));
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------
// Entry points.

template <class T>
void Encoder::encode(const T& value) {
    encodeJson(*this, value);
}

template <class T>
T Decoder::decode() const {
    return decodeJson(*this, Tag<T>{});
}

template <class T>
Json toJson(const T& value) {
    Json j;
    Encoder e(j);
    e.encode(value);
    return j;
}
template <class T>
T fromJson(const Json& j) {
    return Decoder(j).template decode<T>();
}
// Text forms. Parsing failures of the text are dataCorrupted with an empty path.
//
// Compact text is written as values are encoded, without building a tree; the bytes are the same as
// the tree's `dump`. `indent` >= 0 pretty-prints (through a tree).
std::string dumpJson(const Json& value, int indent = -1);
std::string encodeText(FunctionRef<void(Encoder&)> encode, int indent);
template <class T>
std::string encodeToString(const T& value, int indent = -1) {
    return encodeText([&](Encoder& e) { e.encode(value); }, indent);
}
Json parseJson(std::string_view text);
template <class T>
T decodeFromString(std::string_view text) {
    return fromJson<T>(parseJson(text));
}
template <class T>
T decodeFromString(std::string_view text, const DecodingOptions& options) {
    Json json = parseJson(text);
    DecodingOptionsScope scope(options);
    return fromJson<T>(json);
}

// ---------------------------------------------------------------------------------------------------
// The per-thread "EncodingFullState" flag: records that shorten their persisted form write everything
// while it is set.

bool encodingFullState();
class EncodingFullStateScope {
public:
    explicit EncodingFullStateScope(bool value = true);
    ~EncodingFullStateScope();
    EncodingFullStateScope(const EncodingFullStateScope&) = delete;
    EncodingFullStateScope& operator=(const EncodingFullStateScope&) = delete;

private:
    bool previous_;
};

}  // namespace fundix
