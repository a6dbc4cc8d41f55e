#pragma once
// Bindings of object properties to publishers (`bindTo`: plain `bind` would meet std::bind through
// argument-dependent lookup): each published value is written into the property.
// An object keeps one binding per property and drops them all when it goes; the subscription holds
// the object only weakly. Values published on the main thread are written at once; values from
// other threads reach the property through a throttler (0.15 s) on the main queue, and never
// overwrite a newer value written meanwhile.
//
//     struct Label : StoreBindable { std::string text; };
//     bindTo(label, &Label::text, app[&AppState::title]);
//     bindTo(label, &Label::text, app[&AppState::count], [](int n) { return std::to_string(n); });

#include <map>

#include "store/KeyPath.h"
#include "store/KeyValueObject.h"
#include "store/Publisher.h"

namespace store {

class StoreBindable;

namespace detail {
// Orders and throttles the writes of one binding.
class BindingWriter {
public:
    BindingWriter();
    ~BindingWriter();
    // `write` looks the object up and writes the value; it always runs on the main thread.
    void deliver(std::function<void()> write);

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::size_t propertyHash(const std::type_info& owner, const void* member, std::size_t size);
void installBinding(StoreBindable& object, std::size_t hash, const std::function<CancellablePtr()>& subscribe);
}  // namespace detail

// Objects whose properties can be bound derive from this; their bindings end with them.
class StoreBindable {
public:
    StoreBindable() = default;
    StoreBindable(const StoreBindable&) = delete;
    StoreBindable& operator=(const StoreBindable&) = delete;
    virtual ~StoreBindable();

    // The number of bound properties.
    std::size_t bindingCount() const;
    // Ends the binding of the property with that hash, if any.
    void unbind(std::size_t propertyHash);
    // Ends every binding.
    void unbindAll();

private:
    friend void detail::installBinding(StoreBindable&, std::size_t, const std::function<CancellablePtr()>&);
    std::map<std::size_t, CancellablePtr> bindings_;  // guarded by the process-wide binding lock
};

template <class O, class V>
std::size_t bindingHash(V O::*property) {
    return detail::propertyHash(typeid(O), &property, sizeof property);
}

template <class O, class V>
    requires std::derived_from<O, StoreBindable>
void bindTo(const std::shared_ptr<O>& object, V O::*property, const AnyPublisher<V, Never>& publisher) {
    std::weak_ptr<O> weak = object;
    detail::installBinding(*object, bindingHash(property), [&] {
        auto writer = std::make_shared<detail::BindingWriter>();
        return publisher.sink([weak, property, writer](V value) {
            writer->deliver([weak, property, value = std::move(value)] {
                if (auto o = weak.lock()) (*o).*property = value;
            });
        });
    });
}
template <class O, class V, PublisherType P>
    requires std::derived_from<O, StoreBindable> && std::is_same_v<typename P::Failure, Never> &&
             (!IsAnyPublisher<P>::value) && std::is_same_v<typename P::Output, V>
void bindTo(const std::shared_ptr<O>& object, V O::*property, const P& publisher) {
    bindTo(object, property, AnyPublisher<V, Never>(publisher));
}
// An optional property: each value is written as a present optional.
template <class O, class V, PublisherType P>
    requires std::derived_from<O, StoreBindable> && std::is_same_v<typename P::Failure, Never> &&
             std::is_same_v<V, std::optional<typename P::Output>>
void bindTo(const std::shared_ptr<O>& object, V O::*property, const P& publisher) {
    bindTo(object, property, eraseToAnyPublisher(publisher).map([](typename P::Output v) { return V(std::move(v)); }));
}
// The member of each value at `keyPath`.
template <class O, class V, PublisherType P>
    requires std::derived_from<O, StoreBindable> && std::is_same_v<typename P::Failure, Never>
void bindTo(const std::shared_ptr<O>& object, V O::*property, const P& publisher, KeyPath<typename P::Output, V> keyPath) {
    bindTo(object, property, eraseToAnyPublisher(publisher).compactMap([keyPath](const typename P::Output& v) { return keyPath.get(v); }));
}
// The result of `transform` for each value.
template <class O, class V, PublisherType P, class F>
    requires std::derived_from<O, StoreBindable> && std::is_same_v<typename P::Failure, Never> &&
             std::is_invocable_r_v<V, F&, typename P::Output>
void bindTo(const std::shared_ptr<O>& object, V O::*property, const P& publisher, F transform) {
    bindTo(object, property, eraseToAnyPublisher(publisher).map([f = std::move(transform)](typename P::Output v) mutable -> V { return f(std::move(v)); }));
}

template <class O, class V>
    requires std::derived_from<O, StoreBindable>
void unbind(O& object, V O::*property) {
    object.unbind(bindingHash(property));
}

}  // namespace store
