#pragma once
// Types that offer an empty value of their own: a static `empty()` function or a static `empty`
// member of the type.

#include <concepts>
#include <type_traits>

namespace fundix {

// A type may keep its `empty()` from other callers and still give it to the box: it makes this a
// friend (`friend struct fundix::EmptyValueAccess;`) and declares `empty()` private.
struct EmptyValueAccess {
    template <class T>
    static constexpr bool hasEmptyFunction() {
        return requires {
            { T::empty() } -> std::convertible_to<T>;
        };
    }
    template <class T>
    static T emptyFunction() {
        return T::empty();
    }
};

template <class T>
concept EmptyValueProviding = EmptyValueAccess::hasEmptyFunction<T>() || requires {
    requires !std::is_function_v<std::remove_reference_t<decltype((T::empty))>>;
    { T::empty } -> std::convertible_to<T>;
};

// The type's empty value: its own when it offers one, else its default value.
template <class T>
    requires EmptyValueProviding<T> || std::is_default_constructible_v<T>
T emptyValue() {
    if constexpr (EmptyValueAccess::hasEmptyFunction<T>())
        return EmptyValueAccess::emptyFunction<T>();
    else if constexpr (EmptyValueProviding<T>)
        return T::empty;
    else
        return T{};
}

}  // namespace fundix
