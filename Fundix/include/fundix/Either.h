#pragma once
// One of two alternatives, each with a value of its own type (the two types may be the same).

#include <utility>
#include <variant>

#include "fundix/Coding.h"

namespace fundix {

template <class A, class B>
class Either {
public:
    static Either first(A value) { return Either(std::in_place_index<0>, std::move(value)); }
    static Either second(B value) { return Either(std::in_place_index<1>, std::move(value)); }

    bool isFirst() const { return value_.index() == 0; }
    bool isSecond() const { return value_.index() == 1; }
    // The alternative's value, or null when the other one is held.
    const A* ifFirst() const { return isFirst() ? &std::get<0>(value_) : nullptr; }
    const B* ifSecond() const { return isSecond() ? &std::get<1>(value_) : nullptr; }

    template <class FA, class FB>
    decltype(auto) visit(FA&& onFirst, FB&& onSecond) const {
        if (isFirst()) return std::forward<FA>(onFirst)(std::get<0>(value_));
        return std::forward<FB>(onSecond)(std::get<1>(value_));
    }

    friend bool operator==(const Either&, const Either&) = default;

private:
    template <std::size_t I, class V>
    Either(std::in_place_index_t<I> i, V&& v) : value_(i, std::forward<V>(v)) {}
    std::variant<A, B> value_;
};

// {"first": value} or {"second": value}.
template <class A, class B>
    requires Encodable<A> && Encodable<B>
void encodeJson(Encoder& e, const Either<A, B>& either) {
    if (const A* a = either.ifFirst())
        e.encode("first", *a);
    else
        e.encode("second", *either.ifSecond());
}
template <class A, class B>
    requires Decodable<A> && Decodable<B>
Either<A, B> decodeJson(const Decoder& d, Tag<Either<A, B>>) {
    d.requireObject();
    bool hasFirst = d.contains("first"), hasSecond = d.contains("second");
    if (hasFirst == hasSecond) d.throwDataCorrupted("expected exactly one of \"first\" and \"second\"");
    if (hasFirst) return Either<A, B>::first(d.template decode<A>("first"));
    return Either<A, B>::second(d.template decode<B>("second"));
}

}  // namespace fundix
