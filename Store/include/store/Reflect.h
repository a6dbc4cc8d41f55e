#pragma once
// Field reflection of aggregates (action cases): the number of fields and a tuple of references to
// them, in declaration order. Up to eight fields.

#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace store::detail {

struct AnyField {
    template <class T>
    operator T&() const&& noexcept;  // NOLINT: converts to any field type, never called
};

template <class T, std::size_t... I>
constexpr bool constructibleWith(std::index_sequence<I...>) {
    return requires { T{(static_cast<void>(I), AnyField{})...}; };
}

template <class T, std::size_t N = 8>
constexpr std::size_t fieldCount() {
    if constexpr (N == 0)
        return 0;
    else if constexpr (constructibleWith<T>(std::make_index_sequence<N>{}))
        return N;
    else
        return fieldCount<T, N - 1>();
}

template <class T>
auto tieFields(T& v) {
    constexpr std::size_t n = fieldCount<std::remove_const_t<T>>();
    static_assert(std::is_aggregate_v<std::remove_const_t<T>>, "an action case is a plain struct");
    if constexpr (n == 0) {
        return std::tie();
    } else if constexpr (n == 1) {
        auto& [a] = v;
        return std::tie(a);
    } else if constexpr (n == 2) {
        auto& [a, b] = v;
        return std::tie(a, b);
    } else if constexpr (n == 3) {
        auto& [a, b, c] = v;
        return std::tie(a, b, c);
    } else if constexpr (n == 4) {
        auto& [a, b, c, d] = v;
        return std::tie(a, b, c, d);
    } else if constexpr (n == 5) {
        auto& [a, b, c, d, e] = v;
        return std::tie(a, b, c, d, e);
    } else if constexpr (n == 6) {
        auto& [a, b, c, d, e, f] = v;
        return std::tie(a, b, c, d, e, f);
    } else if constexpr (n == 7) {
        auto& [a, b, c, d, e, f, g] = v;
        return std::tie(a, b, c, d, e, f, g);
    } else {
        auto& [a, b, c, d, e, f, g, h] = v;
        return std::tie(a, b, c, d, e, f, g, h);
    }
}

// The field types of an aggregate, as a tuple type of values.
template <class Tie>
struct DecayTuple;
template <class... F>
struct DecayTuple<std::tuple<F...>> {
    using type = std::tuple<std::remove_cvref_t<F>...>;
};
template <class T>
using FieldTypes = typename DecayTuple<decltype(tieFields(std::declval<T&>()))>::type;

}  // namespace store::detail
