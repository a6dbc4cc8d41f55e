#pragma once
// `with(value, fn)`: calls `fn` with the value and returns its result, to scope a temporary name.

#include <utility>

namespace fundix {

template <class T, class F>
decltype(auto) with(T&& value, F&& fn) {
    return std::forward<F>(fn)(std::forward<T>(value));
}

}  // namespace fundix
