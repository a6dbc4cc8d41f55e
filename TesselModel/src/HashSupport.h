#pragma once
// Hashing of records over several fields: each field's hash mixed into one seed, in field order.

#include <cstddef>
#include <optional>

namespace tessel::detail {

inline void hashCombine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }

// Whether the value is present, then the value when it is.
template <class T, class H>
void hashCombineOptional(std::size_t& seed, const std::optional<T>& value, H hash) {
    hashCombine(seed, value.has_value());
    if (value) hashCombine(seed, hash(*value));
}

}  // namespace tessel::detail
