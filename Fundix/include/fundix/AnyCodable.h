#pragma once
// Type-erased values for coding: `AnyCodable` encodes whatever it was made from, or raises the
// invalid-value encoding error when that value has no coding; `RuntimeTypeCoder` records a type marker
// so that untyped decoding finds the type again; lossy lists encode what they can.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "fundix/Coding.h"

namespace fundix {

class AnyCodable {
public:
    template <class T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, AnyCodable>)
    explicit AnyCodable(T&& value) : impl_(std::make_shared<Model<std::remove_cvref_t<T>>>(std::forward<T>(value))) {}

    // Throws EncodingError when the value cannot be encoded.
    void encode(Encoder& e) const { impl_->encode(e); }
    bool isEncodable() const { return impl_->encodable(); }
    const std::type_info& type() const { return impl_->type(); }
    std::string typeName() const;
    // The wrapped value, when it is a T.
    template <class T>
    const T* get() const {
        auto* m = dynamic_cast<const Model<T>*>(impl_.get());
        return m ? &m->value : nullptr;
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual void encode(Encoder& e) const = 0;
        virtual bool encodable() const = 0;
        virtual const std::type_info& type() const = 0;
    };
    template <class T>
    struct Model final : Concept {
        template <class U>
        explicit Model(U&& v) : value(std::forward<U>(v)) {}
        void encode(Encoder& e) const override {
            if constexpr (Encodable<T>)
                encodeJson(e, value);
            else
                throwInvalidValue(typeid(T));
        }
        bool encodable() const override { return Encodable<T>; }
        const std::type_info& type() const override { return typeid(T); }
        T value;
    };
    [[noreturn]] static void throwInvalidValue(const std::type_info& type);
    std::shared_ptr<const Concept> impl_;
};

inline void encodeJson(Encoder& e, const AnyCodable& v) { v.encode(e); }

// Type markers: an encoder writes the marker into the object before its keys; the registry maps
// markers to decode functions for untyped decoding.
class RuntimeTypeCoder {
public:
    static constexpr std::string_view markerKey = "$type";
    using DecodeFunction = std::function<std::any(const Decoder&)>;

    static void encodeMarker(Encoder& e, std::string_view marker);
    static std::optional<std::string> marker(const Decoder& d);

    static void registerType(std::string marker, DecodeFunction decode);
    // The value of a registered marker's type, or none when the value carries no known marker.
    static std::optional<std::any> decode(const Decoder& d);
};

// Registers T (decoded by its own coding) under a marker, at static-initialisation time:
//     static const fundix::RegisterType<RepoError> registered("RepoErrorDecoder");
template <class T>
struct RegisterType {
    explicit RegisterType(std::string marker) {
        RuntimeTypeCoder::registerType(std::move(marker), [](const Decoder& d) -> std::any { return d.decode<T>(); });
    }
};

// Registers an error type T under a marker; untyped decoding gives it as an `Error`.
template <class T>
struct RegisterErrorType {
    explicit RegisterErrorType(std::string marker) {
        RuntimeTypeCoder::registerType(std::move(marker), [](const Decoder& d) -> std::any { return Error(d.decode<T>()); });
    }
};

// An untyped value: a registered type's value when its marker is known, otherwise the plain JSON.
std::any decodeUntyped(const Decoder& d);

// Lossy lists: elements that cannot be encoded are left out; decoding gives untyped values.
void encodeLossy(Encoder& e, const std::vector<AnyCodable>& values);
std::vector<std::any> decodeUntypedList(const Decoder& d);
// Lossy typed decoding: elements that do not decode as T are skipped.
template <class T>
std::vector<T> decodeLossy(const Decoder& d) {
    std::vector<T> out;
    d.forEachElement([&](const Decoder& el) {
        if (auto v = el.template attempt<T>()) out.push_back(std::move(*v));
    });
    return out;
}

}  // namespace fundix
