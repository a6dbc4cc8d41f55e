#pragma once
// Types that offer an empty value of their own: a static `empty()` function or a static `empty`
// member of the type.

#include <concepts>
#include <type_traits>

namespace fundix {

template <class T>
concept EmptyValueProviding = requires {
    { T::empty() } -> std::convertible_to<T>;
} || requires {
    requires !std::is_function_v<std::remove_reference_t<decltype((T::empty))>>;
    { T::empty } -> std::convertible_to<T>;
};

// The type's empty value: its own when it offers one, else its default value.
template <class T>
    requires EmptyValueProviding<T> || std::is_default_constructible_v<T>
T emptyValue() {
    if constexpr (requires { { T::empty() } -> std::convertible_to<T>; })
        return T::empty();
    else if constexpr (EmptyValueProviding<T>)
        return T::empty;
    else
        return T{};
}

}  // namespace fundix
