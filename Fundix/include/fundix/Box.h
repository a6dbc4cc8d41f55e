#pragma once
// Copy-on-write box around one value.
//
// Copies of a box share the value until one of them writes. Reading never copies:
//     Box<Record> a(record);
//     auto n = a->name;                     // read through the box
//     Box<Record> b = a;                    // shares a's value
//     b.mutate().name = "x";                // b gets its own copy first; a is unchanged
//     b.modify([](Record& r) { r.count++; });
// `mutate()` returns a reference that is valid until the box is copied from, assigned or
// destroyed; keep it no longer than the statement or block that writes.
//
// The reference count is atomic, so boxes that share a value may live on different threads; one
// box object is not itself guarded (like any value, it has one writer at a time). A moved-from box
// may only be assigned to or destroyed.

#include <atomic>
#include <concepts>
#include <cstddef>
#include <functional>
#include <memory>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "fundix/Coding.h"
#include "fundix/EmptyValueProviding.h"

namespace fundix {

template <class T>
class Box {
public:
    using Value = T;

    // The type's empty value (see `emptyValue`), shared with `empty()`.
    Box()
        requires EmptyValueProviding<T> || std::is_default_constructible_v<T>
        : Box(empty()) {}
    explicit Box(T value) : storage_(new Storage(std::move(value))) {}
    template <class... Args>
    static Box make(Args&&... args) {
        return Box(new Storage(std::in_place, std::forward<Args>(args)...));
    }

    Box(const Box& other) noexcept : storage_(other.storage_) { retain(); }
    Box(Box&& other) noexcept : storage_(std::exchange(other.storage_, nullptr)) {}
    Box& operator=(const Box& other) noexcept {
        Box copy(other);
        swap(copy);
        return *this;
    }
    Box& operator=(Box&& other) noexcept {
        Box moved(std::move(other));
        swap(moved);
        return *this;
    }
    ~Box() { release(); }
    void swap(Box& other) noexcept { std::swap(storage_, other.storage_); }

    // One box per type, made once on first use (safe under concurrent first use); every default
    // box and every reader of `empty()` shares its value.
    static const Box& empty()
        requires EmptyValueProviding<T> || std::is_default_constructible_v<T>
    {
        static const Box box(emptyValue<T>());
        return box;
    }

    const T& get() const { return storage()->value; }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }

    // Write access: clones the value first when another box shares it.
    T& mutate() {
        Storage* s = storage_;
        if (s->refs.load(std::memory_order_acquire) != 1) {
            Box copy(new Storage(s->value));
            swap(copy);
        }
        return storage_->value;
    }
    template <class F>
    decltype(auto) modify(F&& fn) {
        return std::forward<F>(fn)(mutate());
    }
    void set(T value) {
        if (storage_ && storage_->refs.load(std::memory_order_acquire) == 1)
            storage_->value = std::move(value);
        else
            *this = Box(std::move(value));
    }

    // Whether another box holds the same value object (no copy has been made between them).
    bool sharesValue(const Box& other) const { return storage() == other.storage(); }
    bool isShared() const { return storage()->refs.load(std::memory_order_acquire) != 1; }

    // Unconstrained so that records holding boxes of their own type can default their equality. A
    // value without an equality of its own is the same only as itself: the boxes share it.
    friend bool operator==(const Box& a, const Box& b) {
        if constexpr (requires(const T& value) { value == value; })
            return a.sharesValue(b) || a.get() == b.get();
        else
            return a.sharesValue(b);
    }

private:
    struct Storage {
        explicit Storage(T v) : value(std::move(v)) {}
        template <class... Args>
        explicit Storage(std::in_place_t, Args&&... args) : value(std::forward<Args>(args)...) {}
        std::atomic<std::size_t> refs{1};
        T value;
    };
    explicit Box(Storage* s) noexcept : storage_(s) {}

    Storage* storage() const { return storage_; }
    void retain() noexcept {
        if (storage_) storage_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (storage_ && storage_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete storage_;
        storage_ = nullptr;
    }

    Storage* storage_;
};

template <class T>
void swap(Box<T>& a, Box<T>& b) noexcept {
    a.swap(b);
}

// The box is transparent in JSON: the value's own coding.
template <class T>
    requires Encodable<T>
void encodeJson(Encoder& e, const Box<T>& box) {
    e.encode(box.get());
}
template <class T>
    requires Decodable<T>
Box<T> decodeJson(const Decoder& d, Tag<Box<T>>) {
    return Box<T>(d.template decode<T>());
}

template <class T>
struct IsBox : std::false_type {};
template <class T>
struct IsBox<Box<T>> : std::true_type {
    using Boxed = T;
};

// A box of any type: its boxed type and its boxed value, type-erased. Shares the value with the
// box it was made from.
class AnyBox {
public:
    template <class T>
    explicit AnyBox(Box<T> box) : holder_(std::make_shared<Holder<T>>(std::move(box))) {}

    std::type_index boxedType() const { return holder_->type(); }
    const void* boxedValue() const { return holder_->value(); }
    template <class T>
    const T* boxedValue() const {
        return boxedType() == std::type_index(typeid(T)) ? static_cast<const T*>(boxedValue()) : nullptr;
    }
    template <class T>
    const Box<T>* box() const {
        auto* h = dynamic_cast<const Holder<T>*>(holder_.get());
        return h ? &h->box : nullptr;
    }

private:
    struct HolderBase {
        virtual ~HolderBase() = default;
        virtual std::type_index type() const = 0;
        virtual const void* value() const = 0;
    };
    template <class T>
    struct Holder final : HolderBase {
        explicit Holder(Box<T> b) : box(std::move(b)) {}
        std::type_index type() const override { return typeid(T); }
        const void* value() const override { return &box.get(); }
        Box<T> box;
    };
    std::shared_ptr<const HolderBase> holder_;
};

}  // namespace fundix

template <class T>
    requires requires(const T& v) { std::hash<T>{}(v); }
struct std::hash<fundix::Box<T>> {
    std::size_t operator()(const fundix::Box<T>& box) const { return std::hash<T>{}(box.get()); }
};
