#include "fundix/Coding.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "fundix/Atomic.h"

namespace fundix {

namespace {
std::string tooDeepText();
}

namespace detail {

// Writes a tree as the library's `dump` does, byte for byte, without its recursion: the library's
// writer takes a call per level of nesting, and a tree as deep as a long chain of files would run a
// thread out of stack. Containers are walked with a stack of our own; scalars and keys (escapes,
// number forms) are left to the library's writer, one value at a time.
void writeJsonTree(std::string& out, const Json& root, int indent) {
    nlohmann::detail::serializer<Json> scalars(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                                               nlohmann::detail::error_handler_t::strict);
    const bool pretty = indent >= 0;
    const std::size_t step = pretty ? static_cast<std::size_t>(indent) : 0;
    struct Open {
        const Json* container;
        Json::const_iterator next;
    };
    std::vector<Open> open;
    auto newLine = [&](std::size_t depth) {
        if (!pretty) return;
        out += '\n';
        out.append(depth * step, ' ');
    };
    // A scalar or an empty container is written whole; a container with members is opened.
    auto begin = [&](const Json& value) {
        if (!value.is_structured()) {
            scalars.dump(value, false, false, 0);
        } else if (value.empty()) {
            out += value.is_object() ? "{}" : "[]";
        } else {
            out += value.is_object() ? '{' : '[';
            open.push_back({&value, value.cbegin()});
        }
    };
    begin(root);
    while (!open.empty()) {
        Open& top = open.back();
        const bool object = top.container->is_object();
        if (top.next == top.container->cend()) {
            open.pop_back();
            newLine(open.size());
            out += object ? '}' : ']';
            continue;
        }
        if (top.next != top.container->cbegin()) out += ',';
        newLine(open.size());
        if (object) {
            scalars.dump(Json(top.next.key()), false, false, 0);
            out += pretty ? ": " : ":";
        }
        const Json& member = *top.next;
        ++top.next;
        begin(member);  // may open a container: `top` is not used after this
    }
}

}  // namespace detail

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

namespace detail {

// A nested encoder was used after the text moved past its value: the caller starts again on a tree.
struct StreamRestart {};

// Compact JSON text written as values are encoded, byte for byte what the tree's `dump()` gives.
// Each value being written is a frame on a stack; a frame is closed (its bracket written) when its
// parent writes again. A value whose encoding needs the tree (`json()`, a key written twice) is read
// back from the text written so far and kept as a tree until its frame closes.
class JsonStream {
public:
    enum class State : std::uint8_t { empty, scalar, object, array, tree };
    struct Frame {
        std::size_t start;        // where the value's text begins
        std::uint32_t serial;     // tells a frame from a later one at the same level
        State state = State::empty;
        std::uint32_t keysBegin;  // this object's keys in `keys_`
        std::uint32_t members = 0;
        std::unique_ptr<Json> tree;
        std::unique_ptr<std::unordered_set<std::string>> manyKeys;
    };

    explicit JsonStream(std::string& out) : out_(out) { frames_.reserve(32); }

    Encoder root() {
        push();
        return Encoder(this, 0, frames_[0].serial, nullptr);
    }
    void finishAll() {
        while (!frames_.empty()) pop();
    }

    // The frame of an encoder, with everything written inside it closed; a frame already closed means
    // the caller kept a nested encoder past its parent's next write.
    Frame& enter(std::uint32_t index, std::uint32_t serial) {
        if (index >= frames_.size() || frames_[index].serial != serial) restart();
        while (frames_.size() > index + 1) pop();
        return frames_[index];
    }
    // Closes the frame if it is still open.
    void finish(std::uint32_t index, std::uint32_t serial) {
        if (index >= frames_.size() || frames_[index].serial != serial) return;
        while (frames_.size() > index) pop();
    }

    // Starts a scalar in the frame, replacing what it held.
    void beginScalar(Frame& f) {
        if (f.state != State::empty) reset(f);
        f.state = State::scalar;
    }
    void makeContainer(Frame& f, State state) {
        if (f.state == state) return;
        if (f.state != State::empty) reset(f);
        out_.push_back(state == State::object ? '{' : '[');
        f.state = state;
    }

    // A child frame for the member `key` of frame `index`, or the tree member when the frame holds a
    // tree (then the returned pointer is set).
    Encoder member(std::uint32_t index, std::string_view key) {
        Frame& f = frames_[index];
        makeContainer(f, State::object);
        std::size_t before = out_.size();
        if (f.members > 0) out_.push_back(',');
        std::size_t keyStart = out_.size() + 1;
        writeString(key);
        std::size_t keyLength = out_.size() - 1 - keyStart;
        if (isRepeatedKey(f, keyStart, keyLength)) {
            out_.resize(before);
            Json& object = toTree(f);
            return Encoder(this, index, f.serial, &memberOf(object, key));
        }
        out_.push_back(':');
        push();
        return Encoder(this, index + 1, frames_.back().serial, nullptr);
    }
    Encoder element(std::uint32_t index) {
        Frame& f = frames_[index];
        makeContainer(f, State::array);
        if (f.members++ > 0) out_.push_back(',');
        push();
        return Encoder(this, index + 1, frames_.back().serial, nullptr);
    }

    // The frame's value as a tree, read back from the text written so far.
    Json& toTree(Frame& f) {
        if (f.state == State::tree) return *f.tree;
        auto tree = std::make_unique<Json>();
        if (f.state != State::empty) {
            std::string text = out_.substr(f.start);
            if (f.state == State::object) text.push_back('}');
            if (f.state == State::array) text.push_back(']');
            *tree = Json::parse(text);
        }
        reset(f);
        f.tree = std::move(tree);
        f.state = State::tree;
        return *f.tree;
    }

    void writeString(std::string_view s);
    void writeJson(const Json& v) {
        writeJsonTree(out_, v, -1);
    }
    std::string& out() { return out_; }

    // Gives up the text: the caller encodes again into a tree. Kept as a flag as well, in case a
    // record catches every exception around a nested value.
    [[noreturn]] void restart() {
        restartRequested_ = true;
        throw StreamRestart{};
    }
    bool restartRequested() const { return restartRequested_; }

private:
    void push() {
        frames_.push_back(Frame{out_.size(), nextSerial_++, State::empty, static_cast<std::uint32_t>(keys_.size()), 0, nullptr, nullptr});
    }
    void pop() {
        Frame& f = frames_.back();
        switch (f.state) {
            case State::empty: out_.append("null"); break;
            case State::scalar: break;
            case State::object: out_.push_back('}'); break;
            case State::array: out_.push_back(']'); break;
            case State::tree: writeJson(*f.tree); break;
        }
        keys_.resize(f.keysBegin);
        frames_.pop_back();
    }
    // Drops the frame's text (and everything nested in it) to write another value in its place.
    void reset(Frame& f) {
        out_.resize(f.start);
        keys_.resize(f.keysBegin);
        f.members = 0;
        f.manyKeys.reset();
        f.tree.reset();
        f.state = State::empty;
    }
    // Records the key just written (escaped, at `start`) and tells whether the object had it already.
    // Escaping is one to one, so escaped texts compare as the keys do.
    bool isRepeatedKey(Frame& f, std::size_t start, std::size_t length) {
        std::string_view key(out_.data() + start, length);
        constexpr std::uint32_t linearLimit = 16;
        if (f.manyKeys) {
            if (!f.manyKeys->emplace(key).second) return true;
        } else {
            for (std::size_t i = f.keysBegin; i < keys_.size(); ++i)
                if (keys_[i].second == length && std::string_view(out_.data() + keys_[i].first, length) == key) return true;
            if (f.members + 1 > linearLimit) {
                f.manyKeys = std::make_unique<std::unordered_set<std::string>>();
                for (std::size_t i = f.keysBegin; i < keys_.size(); ++i) f.manyKeys->emplace(out_.data() + keys_[i].first, keys_[i].second);
                f.manyKeys->emplace(key);
                keys_.resize(f.keysBegin);
            }
        }
        if (!f.manyKeys) keys_.emplace_back(start, length);
        ++f.members;
        return false;
    }

    std::string& out_;
    std::vector<Frame> frames_;
    std::vector<std::pair<std::size_t, std::size_t>> keys_;
    std::uint32_t nextSerial_ = 1;
    bool restartRequested_ = false;

public:
    static Json& memberOf(Json& j, std::string_view key);
};

namespace {

// The length of the well-formed UTF-8 sequence starting at `i` (a byte of 0x80 or above), 0 when
// it is not one.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i) {
    auto at = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { unsigned c = at(k); return c >= lo && c <= hi; };
    unsigned c = at(i);
    if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
    if (c == 0xE0) return cont(i + 1, 0xA0) && cont(i + 2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return cont(i + 1) && cont(i + 2) ? 3 : 0;
    if (c == 0xED) return cont(i + 1, 0x80, 0x9F) && cont(i + 2) ? 3 : 0;
    if (c == 0xF0) return cont(i + 1, 0x90) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3) return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    if (c == 0xF4) return cont(i + 1, 0x80, 0x8F) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    return 0;
}

}  // namespace

void JsonStream::writeString(std::string_view s) {
    out_.push_back('"');
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') continue;
        if (c >= 0x80) {
            std::size_t n = utf8SequenceLength(s, i);
            if (n == 0) {
                // Invalid text is reported by the tree's own writer, as it always was.
                restart();
            }
            i += n - 1;
            continue;
        }
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            case '\b': out_.append("\\b"); break;
            case '\t': out_.append("\\t"); break;
            case '\n': out_.append("\\n"); break;
            case '\f': out_.append("\\f"); break;
            case '\r': out_.append("\\r"); break;
            default: {
                static constexpr char hex[] = "0123456789abcdef";
                char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append(buf, 6);
            }
        }
    }
    out_.append(s.data() + run, s.size() - run);
    out_.push_back('"');
}

Json& JsonStream::memberOf(Json& j, std::string_view key) {
    if (!j.is_object()) {
        j = Json::object();
        // Members are kept in a vector whose keys are const, so growing it copies every key; most
        // records fit in the first allocation.
        j.get_ref<Json::object_t&>().reserve(8);
    }
    auto& object = j.get_ref<Json::object_t&>();
    auto [it, inserted] = object.emplace(std::string(key), Json());
    if (!inserted) it->second = Json();
    return it->second;
}

}  // namespace detail

using detail::JsonStream;

// A tree encoder (`j_` set, no stream), a streamed value (`stream_` set, no `j_`), or a value inside
// a streamed frame that is kept as a tree (both set; the frame checks that it is still open).

Json& Encoder::tree() {
    if (!stream_) return *j_;
    auto& f = stream_->enter(frame_, serial_);
    if (j_) return *j_;
    return stream_->toTree(f);
}

Json& Encoder::json() { return tree(); }

Json& Encoder::member(std::string_view key) { return JsonStream::memberOf(tree(), key); }

Encoder Encoder::nested(std::string_view key) {
    if (stream_) {
        auto& f = stream_->enter(frame_, serial_);
        if (j_ || f.state == JsonStream::State::tree) return Encoder(stream_, frame_, serial_, &member(key));
        return stream_->member(frame_, key);
    }
    return Encoder(member(key));
}

Encoder Encoder::appendElement() {
    if (stream_) {
        auto& f = stream_->enter(frame_, serial_);
        if (!j_ && f.state != JsonStream::State::tree) return stream_->element(frame_);
    }
    Json& j = tree();
    if (!j.is_array()) j = Json::array();
    auto& array = j.get_ref<Json::array_t&>();
    array.emplace_back();
    return stream_ ? Encoder(stream_, frame_, serial_, &array.back()) : Encoder(array.back());
}

void Encoder::finish() {
    if (stream_ && !j_) stream_->finish(frame_, serial_);
}

void Encoder::makeObject() {
    if (stream_) {
        auto& f = stream_->enter(frame_, serial_);
        if (!j_ && f.state != JsonStream::State::tree) return stream_->makeContainer(f, JsonStream::State::object);
    }
    Json& j = tree();
    if (!j.is_object()) j = Json::object();
}

void Encoder::makeArray() {
    if (stream_) {
        auto& f = stream_->enter(frame_, serial_);
        if (!j_ && f.state != JsonStream::State::tree) return stream_->makeContainer(f, JsonStream::State::array);
    }
    Json& j = tree();
    if (!j.is_array()) j = Json::array();
}

void Encoder::reserve(std::size_t count) {
    if (stream_) {
        auto& f = stream_->enter(frame_, serial_);
        if (!j_ && f.state != JsonStream::State::tree) return;
    }
    Json& j = tree();
    if (j.is_object())
        j.get_ref<Json::object_t&>().reserve(count);
    else if (j.is_array())
        j.get_ref<Json::array_t&>().reserve(count);
}

void Encoder::encodeNull(std::string_view key) {
    // Through a nested encoder, so that text encoding keeps streaming instead of turning the whole
    // object into a tree.
    Encoder child = nested(key);
    child.encodeNull();
    child.finish();
}

namespace {
// Runs `write` on the streamed text of a scalar value, or assigns `value()` to the tree.
template <class Stream, class Value>
void writeScalar(Encoder& e, detail::JsonStream* stream, std::uint32_t frame, std::uint32_t serial, bool inTree, Stream&& write, Value&& value) {
    if (stream && !inTree) {
        auto& f = stream->enter(frame, serial);
        if (f.state != JsonStream::State::tree) {
            stream->beginScalar(f);
            write(*stream);
            return;
        }
    }
    e.json() = value();
}
}  // namespace

void Encoder::encodeNull() {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [](JsonStream& s) { s.out().append("null"); }, [] { return Json(nullptr); });
}
void Encoder::writeBool(bool v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) { s.out().append(v ? "true" : "false"); }, [&] { return Json(v); });
}
void Encoder::writeInt(std::int64_t v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        s.out().append(buf, end);
    }, [&] { return Json(v); });
}
void Encoder::writeUInt(std::uint64_t v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) {
        char buf[24];
        auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        s.out().append(buf, end);
    }, [&] { return Json(v); });
}
void Encoder::writeDouble(double v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) {
        if (!std::isfinite(v)) {
            s.out().append("null");
            return;
        }
        char buf[64];
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
        s.out().append(buf, end);
    }, [&] { return Json(v); });
}
void Encoder::writeString(std::string_view v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) { s.writeString(v); }, [&] { return Json(std::string(v)); });
}
void Encoder::writeJson(const Json& v) {
    writeScalar(*this, stream_, frame_, serial_, j_ != nullptr, [&](JsonStream& s) { s.writeJson(v); }, [&]() -> const Json& { return v; });
}

std::string dumpJson(const Json& value, int indent) {
    std::string text;
    detail::writeJsonTree(text, value, indent);
    return text;
}

std::string encodeText(FunctionRef<void(Encoder&)> encode, int indent) {
    if (indent < 0) {
        std::string text;
        try {
            JsonStream stream(text);
            Encoder root = stream.root();
            encode(root);
            stream.finishAll();
            if (!stream.restartRequested()) return text;
        } catch (const detail::StreamRestart&) {
        }
    }
    Json j;
    Encoder e(j);
    encode(e);
    return dumpJson(j, indent);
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

void encodeJson(Encoder& e, bool v) { e.writeBool(v); }
void encodeJson(Encoder& e, std::int64_t v) { e.writeInt(v); }
void encodeJson(Encoder& e, std::uint64_t v) { e.writeUInt(v); }
void encodeJson(Encoder& e, int v) { e.writeInt(v); }
void encodeJson(Encoder& e, unsigned v) { e.writeUInt(v); }
void encodeJson(Encoder& e, double v) {
    if (!std::isfinite(v)) throw EncodingError(std::to_string(v), "Unable to encode a non-finite number in JSON.");
    e.writeDouble(v);
}
void encodeJson(Encoder& e, std::string_view v) { e.writeString(v); }
void encodeJson(Encoder& e, const std::string& v) { e.writeString(v); }
void encodeJson(Encoder& e, const char* v) { e.writeString(v); }
void encodeJson(Encoder& e, const Json& v) { e.writeJson(v); }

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
            d.throwDataCorrupted("Number does not fit in " + std::string(name) + ".");
        return static_cast<I>(v);
    }
    if (j.is_number_integer()) {
        auto v = j.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<I>) {
            if (v < 0) d.throwDataCorrupted("Number does not fit in " + std::string(name) + ".");
            if (static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                d.throwDataCorrupted("Number does not fit in " + std::string(name) + ".");
        } else {
            if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
                v > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
                d.throwDataCorrupted("Number does not fit in " + std::string(name) + ".");
        }
        return static_cast<I>(v);
    }
    if (j.is_number_float()) {
        double v = j.get<double>();
        double whole = std::trunc(v);
        if (whole != v || v < static_cast<double>(std::numeric_limits<I>::min()) ||
            v > static_cast<double>(std::numeric_limits<I>::max()))
            d.throwDataCorrupted("Number is not representable in " + std::string(name) + ".");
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
namespace {

// The declared chains, read by every parse: replaced whole on a declaration, so that a parse takes the
// table once and reads it without a lock. The cell is a lock of its own: the library's atomic shared
// pointer releases its lock after a read without ordering the read before the next store.
struct ChainTable {
    std::vector<ChainNesting> chains;
};
// Never destroyed: a parse may still run on an operation's thread while the process exits, after
// the static objects are gone (a tool's output read as the program ends).
Atomic<std::shared_ptr<const ChainTable>>& chainTable() {
    static auto* const table = new Atomic<std::shared_ptr<const ChainTable>>(std::make_shared<const ChainTable>());
    return *table;
}

// The declared chain whose step `key` is, in the object `parent` (holding every sibling), if any.
const ChainNesting* chainStep(const ChainTable& table, const Json& parent, std::string_view key) {
    for (const auto& chain : table.chains) {
        if (chain.key != key) continue;
        const auto& members = parent.get_ref<const Json::object_t&>();
        bool all = true;
        for (const auto& sibling : chain.siblings) all = all && members.find(sibling) != members.end();
        if (all) return &chain;
    }
    return nullptr;
}

}  // namespace

void declareChainNesting(ChainNesting chain) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    auto table = std::make_shared<ChainTable>(*chainTable().value());
    auto same = std::find_if(table->chains.begin(), table->chains.end(), [&](const ChainNesting& c) { return c.key == chain.key; });
    if (same != table->chains.end())
        *same = std::move(chain);
    else
        table->chains.push_back(std::move(chain));
    chainTable().setValue(std::move(table));
}

namespace {

// Copies a tree level by level with a stack of our own: the library's copy takes a call per level, and
// a declared chain may be thousands of levels deep. Each container is filled before the next member
// of its parent is added, so the places held on the stack stay valid.
Json copyTree(const Json& source) {
    if (!source.is_structured()) return source;
    Json root = source.is_object() ? Json::object() : Json::array();
    struct Level {
        const Json* from;
        Json* to;
        Json::const_iterator next;
    };
    std::vector<Level> levels{{&source, &root, source.cbegin()}};
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next == top.from->cend()) {
            levels.pop_back();
            continue;
        }
        const Json& child = *top.next;
        Json* slot = nullptr;
        if (top.from->is_object()) {
            slot = &(*top.to)[top.next.key()];
        } else {
            top.to->push_back(nullptr);
            slot = &top.to->back();
        }
        ++top.next;
        if (child.is_structured()) {
            *slot = child.is_object() ? Json::object() : Json::array();
            levels.push_back({&child, slot, child.cbegin()});  // `top` is not used after this
        } else {
            *slot = child;
        }
    }
    return root;
}

}  // namespace

Json decodeJson(const Decoder& d, Tag<Json>) {
    // A tree built in memory may be deeper than any parsed one, so its depth is measured first,
    // without recursion, and it is copied without recursion too.
    // A chain's own steps count as the parser counts them.
    struct Level {
        const Json* value;
        std::size_t next;
        bool step;  // a chain's step, not counted
    };
    const auto chains = chainTable().value();
    std::vector<Level> levels{{&d.json(), 0, false}};
    std::size_t counted = 1;  // the levels not counted as chain steps
    std::size_t steps = 0;
    while (!levels.empty()) {
        Level& top = levels.back();
        const Json& value = *top.value;
        if (!value.is_structured() || top.next >= value.size()) {
            if (top.step)
                --steps;
            else
                --counted;
            levels.pop_back();
            continue;
        }
        std::size_t i = top.next++;
        const Json* child = nullptr;
        const ChainNesting* chain = nullptr;
        if (value.is_array()) {
            child = &value[i];
        } else {
            const auto& member = *(value.get_ref<const Json::object_t&>().begin() + static_cast<std::ptrdiff_t>(i));
            child = &member.second;
            if (child->is_object()) chain = chainStep(*chains, value, member.first);
        }
        if (!child->is_structured()) continue;
        if (chain && steps < chain->maxSteps) {
            ++steps;
            levels.push_back({child, 0, true});
            continue;
        }
        if (d.depth_ + counted >= maxJsonDepth) {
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
        ++counted;
        levels.push_back({child, 0, false});
    }
    return copyTree(d.json());
}

namespace {

std::string tooDeepText() { return "The given data is nested deeper than " + std::to_string(maxJsonDepth) + " levels."; }

// Builds the tree from the parser's events (the library's parser itself keeps an explicit stack), and
// refuses a container nested deeper than the limit before anything below it is read.
class TreeBuilder {
public:
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    explicit TreeBuilder(Json& root) : root_(root), chains_(chainTable().value()) { stack_.reserve(32); }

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
        chain_ = chains_->chains.empty() ? nullptr : chainStep(*chains_, *stack_.back(), k);
        member_ = &stack_.back()->get_ref<Json::object_t&>()[k];
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON. " + jsonExceptionText(e));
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
        chain_ = nullptr;
        slot(std::forward<V>(v));
        return true;
    }
    bool open(Json::value_t type) {
        // An object placed as a chain's next step is the chain's own nesting.
        bool step = type == Json::value_t::object && chain_ && !stack_.empty() && stack_.back()->is_object() && steps_ < chain_->maxSteps;
        chain_ = nullptr;
        if (!step && stack_.size() - steps_ >= maxJsonDepth)
            throw DecodingError(DecodingError::Kind::dataCorrupted, pathToNewValue(), tooDeepText());
        stack_.push_back(slot(type));
        isStep_.push_back(step);
        if (step) ++steps_;
        return true;
    }
    bool close() {
        if (isStep_.back()) --steps_;
        isStep_.pop_back();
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
    std::vector<bool> isStep_;  // per open container: a chain's step, not counted
    std::size_t steps_ = 0;
    Json* member_ = nullptr;
    std::shared_ptr<const ChainTable> chains_;
    const ChainNesting* chain_ = nullptr;  // the chain whose step the key just read names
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

namespace {
thread_local DecodingOptions tlsDecodingOptions;
}

const DecodingOptions& decodingOptions() { return tlsDecodingOptions; }

DecodingOptionsScope::DecodingOptionsScope(const DecodingOptions& options) : previous_(tlsDecodingOptions) {
    tlsDecodingOptions = options;
}
DecodingOptionsScope::~DecodingOptionsScope() { tlsDecodingOptions = previous_; }

}  // namespace fundix
