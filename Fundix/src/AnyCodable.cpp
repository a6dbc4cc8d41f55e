/*
 * Gives values whose type is known only at run time a JSON form. Decoding reads a marker from the
 * object and looks it up in one process-wide table of decode functions; without a marker or a
 * registered function the value comes back as plain `Json`. A type must therefore be registered
 * before its data is decoded.
 */
#include "fundix/AnyCodable.h"

#include <cxxabi.h>

#include <map>
#include <mutex>
#include <shared_mutex>

namespace fundix {

namespace {
std::string demangle(const std::type_info& type) {
    int status = 0;
    char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string out = status == 0 && name ? name : type.name();
    // The demangler allocates the name with malloc; freeing null after a failure does nothing.
    std::free(name);
    return out;
}

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, RuntimeTypeCoder::DecodeFunction, std::less<>> decoders;
};
Registry& registry() {
    // Built on first use, so registering from another file's static initializer works.
    static Registry r;
    return r;
}
}  // namespace

std::string AnyCodable::typeName() const { return demangle(type()); }

void AnyCodable::throwInvalidValue(const std::type_info& type) {
    throw EncodingError(demangle(type), "The value of type " + demangle(type) + " has no JSON coding.");
}

void RuntimeTypeCoder::encodeMarker(Encoder& e, std::string_view marker) { e.encode(markerKey, marker); }

std::optional<std::string> RuntimeTypeCoder::marker(const Decoder& d) {
    if (!d.json().is_object()) return std::nullopt;
    return d.attempt<std::string>(markerKey);
}

void RuntimeTypeCoder::registerType(std::string marker, DecodeFunction decode) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    // A later registration for the same marker replaces the earlier one.
    r.decoders.insert_or_assign(std::move(marker), std::move(decode));
}

std::optional<std::any> RuntimeTypeCoder::decode(const Decoder& d) {
    auto name = marker(d);
    if (!name) return std::nullopt;
    // Copied out so that it runs after the lock is released: a decoder may itself decode nested
    // values or register types.
    DecodeFunction decode;
    {
        auto& r = registry();
        std::shared_lock lock(r.mutex);
        auto it = r.decoders.find(*name);
        if (it == r.decoders.end()) return std::nullopt;
        decode = it->second;
    }
    return decode(d);
}

std::any decodeUntyped(const Decoder& d) {
    if (auto value = RuntimeTypeCoder::decode(d)) return std::move(*value);
    return d.decode<Json>();
}

void encodeLossy(Encoder& e, const std::vector<AnyCodable>& values) {
    e.makeArray();
    for (const auto& v : values) {
        if (!v.isEncodable()) continue;
        // Encoded aside first, so a value that throws leaves no partial element. Of three values
        // whose second fails, two are written and the third moves to index 1.
        Json element;
        Encoder inner(element);
        try {
            v.encode(inner);
        } catch (const EncodingError&) {
            continue;
        }
        e.appendElement().encode(element);
    }
}

std::vector<std::any> decodeUntypedList(const Decoder& d) {
    std::vector<std::any> out;
    out.reserve(d.count());
    d.forEachElement([&](const Decoder& el) { out.push_back(decodeUntyped(el)); });
    return out;
}

}  // namespace fundix
