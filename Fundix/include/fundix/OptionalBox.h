#pragma once
// An optional value kept on the heap and shared by copies, for a large member that is rarely set and
// never written in place: a record holding one stays small, and copying it copies a pointer.
//
// It reads as `std::optional` does (`if (v)`, `*v`, `v->member`, `has_value()`), is set by assigning
// a value, an optional or `std::nullopt`, and compares by value (none equals none).

#include <memory>
#include <optional>
#include <utility>

namespace fundix {

template <class T>
class OptionalBox {
public:
    using Value = T;

    OptionalBox() = default;
    OptionalBox(std::nullopt_t) {}  // NOLINT: reads as an empty optional
    OptionalBox(T value) : value_(std::make_shared<const T>(std::move(value))) {}  // NOLINT: as optional
    OptionalBox(std::optional<T> value) {  // NOLINT: as optional
        if (value) value_ = std::make_shared<const T>(std::move(*value));
    }

    bool has_value() const { return value_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_.get(); }
    // The value, or null for none.
    const T* get() const { return value_.get(); }
    std::optional<T> optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }

    friend bool operator==(const OptionalBox& a, const OptionalBox& b) {
        if (a.value_ == b.value_) return true;
        return a.value_ && b.value_ && *a.value_ == *b.value_;
    }
    friend bool operator==(const OptionalBox& a, std::nullopt_t) { return !a.has_value(); }

private:
    std::shared_ptr<const T> value_;
};

}  // namespace fundix
