#pragma once
// `onlyValue(range)`: the single element of a range, or none when it holds zero or several.

#include <iterator>
#include <optional>
#include <ranges>

namespace fundix {

template <std::ranges::forward_range R>
std::optional<std::ranges::range_value_t<R>> onlyValue(const R& range) {
    auto it = std::ranges::begin(range);
    auto end = std::ranges::end(range);
    if (it == end) return std::nullopt;
    auto first = it;
    if (++it != end) return std::nullopt;
    return *first;
}

}  // namespace fundix
