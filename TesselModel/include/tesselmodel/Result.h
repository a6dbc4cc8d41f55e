#pragma once
// A finished piece of work: its value or the error that ended it, and the JSON coding of both.
//
// A stored result is one JSON value: the success value's own form, or the error. An error is written
// in its own JSON form when its type has one (and writing it succeeds), else as the platform error
// object. Reading tries the success type first, then the error type's own form, then the platform
// error object; the last is turned into the error type through `errorFromPlatformError(pe, Tag<E>)`
// when the type offers one (found by argument-dependent lookup).

#include <concepts>
#include <optional>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/PlatformError.h>

namespace tessel {

template <class Value, class Err>
class Result {
public:
    static Result success(Value value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(Err error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return storage_.index() == 0; }
    const Value* value() const { return std::get_if<0>(&storage_); }
    const Err* error() const { return std::get_if<1>(&storage_); }

    friend bool operator==(const Result& a, const Result& b)
        requires std::equality_comparable<Value> && std::equality_comparable<Err>
    {
        return a.storage_ == b.storage_;
    }

private:
    template <std::size_t I, class V>
    Result(std::in_place_index_t<I> index, V&& v) : storage_(index, std::forward<V>(v)) {}
    std::variant<Value, Err> storage_;
};

namespace detail {

// The type's name without its namespaces, for the message about error types that cannot be read.
std::string unqualifiedTypeName(const std::type_info& type);
[[noreturn]] void throwUnsupportedErrorType(const fundix::Decoder& d, const std::type_info& type);

// Any error in JSON: its own form, or the platform error object when it has none or writing the own
// form fails.
void encodeAnyError(fundix::Encoder& e, const fundix::Error& error);

template <class E>
concept PlatformConvertible = requires(const fundix::PlatformError& pe) {
    { errorFromPlatformError(pe, fundix::Tag<E>{}) } -> std::same_as<E>;
};

template <class E>
fundix::Error asError(const E& error) {
    if constexpr (std::same_as<E, fundix::Error>)
        return error;
    else
        return fundix::Error(error);
}

template <class E>
void encodeCarriedError(fundix::Encoder& e, const E& error) {
    if constexpr (std::same_as<E, fundix::Error>) {
        encodeAnyError(e, error);
    } else if constexpr (fundix::Encodable<E>) {
        fundix::Json own;
        try {
            fundix::Encoder ownEncoder(own);
            ownEncoder.encode(error);
        } catch (...) {
            e.encode(fundix::PlatformError::from(fundix::Error(error)));
            return;
        }
        e.encode(own);
    } else {
        e.encode(fundix::PlatformError::from(asError(error)));
    }
}

template <class E>
E decodeCarriedError(const fundix::Decoder& d) {
    if constexpr (std::same_as<E, fundix::Error>) {
        return d.decode<fundix::Error>();
    } else if constexpr (std::same_as<E, fundix::PlatformError>) {
        return d.decode<fundix::PlatformError>();
    } else if constexpr (fundix::Decodable<E>) {
        try {
            return d.decode<E>();
        } catch (const fundix::DecodingError& own) {
            auto platform = d.decode<fundix::PlatformError>();
            if constexpr (PlatformConvertible<E>)
                return errorFromPlatformError(platform, fundix::Tag<E>{});
            else
                throw own;  // a platform error object says nothing this type can hold
        }
    } else if constexpr (PlatformConvertible<E>) {
        return errorFromPlatformError(d.decode<fundix::PlatformError>(), fundix::Tag<E>{});
    } else {
        throwUnsupportedErrorType(d, typeid(E));
    }
}

}  // namespace detail

template <class Value, class Err>
    requires fundix::Encodable<Value>
void encodeJson(fundix::Encoder& e, const Result<Value, Err>& result) {
    if (auto* v = result.value())
        e.encode(*v);
    else
        detail::encodeCarriedError(e, *result.error());
}

template <class Value, class Err>
    requires fundix::Decodable<Value>
Result<Value, Err> decodeJson(const fundix::Decoder& d, fundix::Tag<Result<Value, Err>>) {
    if (auto value = d.attempt<Value>()) return Result<Value, Err>::success(std::move(*value));
    return Result<Value, Err>::failure(detail::decodeCarriedError<Err>(d));
}

}  // namespace tessel
