#pragma once
// Lock-guarded cells: `Atomic` (one mutex) and `RWAtomic` (shared reads, exclusive writes).

#include <mutex>
#include <optional>
#include <shared_mutex>
#include <type_traits>
#include <utility>

namespace fundix {

namespace detail {
template <class T>
struct OptionalTraits : std::false_type {};
template <class T>
struct OptionalTraits<std::optional<T>> : std::true_type {
    using Wrapped = T;
};
}  // namespace detail

// A value behind a mutex. Every access copies in or out under the lock, except `mutating`, which
// hands the block the stored value in place. Blocks must not touch the same cell again (the lock
// is not recursive).
template <class T>
class Atomic {
public:
    Atomic()
        requires std::is_default_constructible_v<T>
    = default;
    explicit Atomic(T value) : value_(std::move(value)) {}
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    T value() const {
        std::lock_guard guard(mutex_);
        return value_;
    }
    void setValue(T value) {
        std::lock_guard guard(mutex_);
        value_ = std::move(value);
    }
    // Stores `with` and returns the value it replaced.
    T exchange(T with) {
        std::lock_guard guard(mutex_);
        std::swap(value_, with);
        return with;
    }
    // Exclusive in-place access; returns the block's result. A failure passes through after release.
    template <class F>
    decltype(auto) mutating(F&& block) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(block)(value_);
    }
    // Shared read access without a copy, under the same lock.
    template <class F>
    decltype(auto) reading(F&& block) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(block)(std::as_const(value_));
    }
    // For an optional cell: the stored value, made by `initializedWith` (once, under the lock) when
    // none is stored yet. A failing block stores nothing.
    template <class F>
        requires detail::OptionalTraits<T>::value
    auto value(F&& initializedWith) {
        std::lock_guard guard(mutex_);
        if (!value_) value_.emplace(std::forward<F>(initializedWith)());
        return *value_;
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

// A value behind a read-write lock: reads share the lock, writes take it alone.
template <class T>
class RWAtomic {
public:
    RWAtomic()
        requires std::is_default_constructible_v<T>
    = default;
    explicit RWAtomic(T value) : value_(std::move(value)) {}
    RWAtomic(const RWAtomic&) = delete;
    RWAtomic& operator=(const RWAtomic&) = delete;

    T value() const {
        std::shared_lock guard(mutex_);
        return value_;
    }
    void setValue(T value) {
        std::unique_lock guard(mutex_);
        value_ = std::move(value);
    }
    T exchange(T with) {
        std::unique_lock guard(mutex_);
        std::swap(value_, with);
        return with;
    }
    template <class F>
    decltype(auto) mutating(F&& block) {
        std::unique_lock guard(mutex_);
        return std::forward<F>(block)(value_);
    }
    template <class F>
    decltype(auto) reading(F&& block) const {
        std::shared_lock guard(mutex_);
        return std::forward<F>(block)(std::as_const(value_));
    }
    template <class F>
        requires detail::OptionalTraits<T>::value
    auto value(F&& initializedWith) {
        {
            std::shared_lock guard(mutex_);
            if (value_) return *value_;
        }
        std::unique_lock guard(mutex_);
        if (!value_) value_.emplace(std::forward<F>(initializedWith)());
        return *value_;
    }

private:
    mutable std::shared_mutex mutex_;
    T value_{};
};

}  // namespace fundix
