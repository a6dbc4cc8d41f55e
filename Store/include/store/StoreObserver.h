/*
 * Turns key paths below a store into a registered observation with a typed callback. An observe
 * overload builds the full paths to watch and a reader for the value, then registerObserver makes
 * the observer, files it with the root store and returns it as the token. The base class handles
 * values and changes as std::any, so makeChange packs recorded values into a typed record and the
 * block installed by make unpacks it before calling the callback. The reader, makeChange and that
 * block therefore have to agree on the same T and V.
 */
#pragma once
// The typed observer behind `Store<T>::observe`, and the change record its callback receives.

#include <tuple>

#include "store/Store.h"
#include "store/StoreObservation.h"

namespace store {

template <class T, class V>
struct StoreChange {
    // The store the observation was made on, not a store of the observed value.
    Store<T> store;
    std::optional<V> oldValue;  // present only with the `oldValue` option
    std::optional<V> newValue;  // present only with the `newValue` option
};

template <class T, class V>
class StoreObserver;

// A root store's weak reference to a typed observer.
template <class T, class V>
class StoreObservingRef final : public AnyStoreObservingRef {
public:
    explicit StoreObservingRef(const std::shared_ptr<StoreObserver<T, V>>& observer) : observer_(observer) {}
    std::shared_ptr<AnyStoreObserver> observer() const override { return observer_.lock(); }

private:
    std::weak_ptr<StoreObserver<T, V>> observer_;
};

template <class T, class V>
class StoreObserver final : public AnyStoreObserver {
public:
    using Reader = std::function<std::optional<V>(const Store<T>& store, LockedStores locked)>;
    using Callback = std::function<void(Observing& token, const StoreChange<T, V>& change)>;

    // The constructor is private, so observers are created here and owned by a shared pointer from
    // the start; makeReference and self-retention depend on that ownership.
    static std::shared_ptr<StoreObserver> make(Store<T> store, Reader reader, StoreObservingDispatchMethod method,
                                               StoreObservingOptions options, Callback callback) {
        auto observer = std::shared_ptr<StoreObserver>(
            new StoreObserver(std::move(store), std::move(reader), std::move(method), options));
        std::weak_ptr<StoreObserver> weak = observer;
        // The observer owns this block, so a strong capture of the observer would form a cycle
        // that keeps it alive even without the `retained` option.
        observer->setBlock([weak, callback = std::move(callback)](const AnyStoreChange& change) {
            // The strong reference lasts for the whole call, so the callback may drop the last
            // outside token without destroying the observer under it.
            auto self = weak.lock();
            if (!self) return;
            // any_cast on a pointer matches the exact type and gives null otherwise, so a record
            // of another T or V is reported and does not reach the callback.
            auto* typed = std::any_cast<StoreChange<T, V>>(&change);
            if (!typed) return reportWrongChange();
            callback(*self, *typed);
        });
        observer->retainSelfIfRequested();
        return observer;
    }

    const Store<T>& store() const { return store_; }
    // Counts the store's own path and leaves out the observed key paths: a store two components
    // deep that observes one further component still reports 2.
    std::int64_t depth() const override { return static_cast<std::int64_t>(store_.numberOfComponents()); }

    std::shared_ptr<AnyStoreObservingRef> makeReference() override {
        // The downcast holds because this object is itself a StoreObserver of the same T and V.
        // shared_from_this needs a live shared owner, so this can't be called from the
        // constructor.
        return std::make_shared<StoreObservingRef<T, V>>(std::static_pointer_cast<StoreObserver>(shared_from_this()));
    }

    AnyStoreChange makeChange(const std::any& oldValue, const std::any& newValue) const override {
        // Read once, so both fields follow the same options even if setOptions runs meanwhile.
        // With newValue alone (4), the test for oldValue gives 4 & 8 = 0, and oldValue stays empty
        // even when one was recorded.
        auto opts = options();
        return StoreChange<T, V>{store_, convert(oldValue, opts.contains(StoreObservingOptions::oldValue)),
                                 convert(newValue, opts.contains(StoreObservingOptions::newValue))};
    }

private:
    // The base is initialised before store_, so the getter captures its own copy of the store;
    // only afterwards is the parameter moved into store_.
    StoreObserver(Store<T> store, Reader reader, StoreObservingDispatchMethod method, StoreObservingOptions options)
        : AnyStoreObserver(std::move(method), options,
                           [store, reader = std::move(reader)](LockedStores locked) -> std::any {
                               auto v = reader(store, locked);
                               // An absent value becomes an empty any. When V is itself optional,
                               // a V holding nothing still counts as a value and is wrapped.
                               return v ? std::any(std::move(*v)) : std::any();
                           }),
          store_(std::move(store)) {}

    // Gives nullopt for a value that was not asked for or not recorded, and otherwise the value
    // when it is held as exactly V.
    static std::optional<V> convert(const std::any& recorded, bool wanted) {
        if (!wanted || !recorded.has_value()) return std::nullopt;
        if (auto* v = std::any_cast<V>(&recorded)) return *v;
        // A recorded value of another type reads as an empty V when V is optional, so the field is
        // present but holds nothing; for other V the field itself is absent.
        if constexpr (OptionalType<V>) return V{};
        return std::nullopt;
    }
    static void reportWrongChange() { detail::report("Store/StoreObservation", __LINE__, "Wrong StoreChange type posted to StoreObserver"); }

    Store<T> store_;
};

// The value observed through key paths below a store of T: on a store of an optional, optional.
template <class T, class V>
using ObservedValue = std::conditional_t<OptionalType<T>, FlattenedOptional<V>, V>;

namespace detail {
// The root store refers to the observer weakly, so without the `retained` option the returned
// token is what keeps the observation going; a caller that discards it ends it at once.
template <class T, class V, class Callback>
ObservingToken registerObserver(const Store<T>& store, std::vector<StorePath> paths,
                                typename StoreObserver<T, V>::Reader reader, StoreObservingOptions options,
                                StoreObservingDispatchMethod on, Callback callback) {
    auto observer = StoreObserver<T, V>::make(store, std::move(reader), std::move(on), options,
                                              typename StoreObserver<T, V>::Callback(std::move(callback)));
    store.rootStore()->addObserver(observer, paths, {});
    return observer;
}

// Yields nullopt only when T is an optional without a value; a plain T gives a result each time.
template <class T, class V>
std::optional<V> applyKeyPath(const T& value, const KeyPath<UnwrappedType<T>, V>& keyPath) {
    if constexpr (OptionalType<T>) {
        if (!value) return std::nullopt;
        return keyPath.get(*value);
    } else {
        return keyPath.get(value);
    }
}
}  // namespace detail

// Watches one path and reads the value straight from it, without fetching the whole T first. On a
// store of an optional the value type is optional too, so a missing parent can be expressed.
template <class T>
template <class V, class Callback>
ObservingToken Store<T>::observe(const KeyPath<UnwrappedType<T>, V>& keyPath, StoreObservingOptions options,
                                 StoreObservingDispatchMethod on, Callback callback) const {
    using Value = ObservedValue<T, V>;
    auto observed = path_.appending(keyPath.components());
    return detail::registerObserver<T, Value>(
        *this, {observed},
        [observed](const Store<T>& s, LockedStores locked) -> std::optional<Value> {
            return s.rootStore()->template readValue<Value>(observed, locked, false);
        },
        options, std::move(on), std::move(callback));
}

// Registers one observer under both paths, so a change at either is reported with the pair. The
// value is a tuple, wrapped in an optional when T is optional.
template <class T>
template <class V1, class V2, class Callback>
ObservingToken Store<T>::observe(const KeyPath<UnwrappedType<T>, V1>& k1, const KeyPath<UnwrappedType<T>, V2>& k2,
                                 StoreObservingOptions options, StoreObservingDispatchMethod on, Callback callback) const {
    using Tuple = std::tuple<V1, V2>;
    using Value = std::conditional_t<OptionalType<T>, std::optional<Tuple>, Tuple>;
    return detail::registerObserver<T, Value>(
        *this, {path_.appending(k1.components()), path_.appending(k2.components())},
        [k1, k2](const Store<T>& s, LockedStores locked) -> std::optional<Value> {
            // Both members are taken from one read of the parent, so the pair belongs to a single
            // state.
            auto v = s.rootStore()->template readValue<T>(s.path(), locked, false);
            if (!v) return std::nullopt;
            auto a = detail::applyKeyPath(*v, k1);
            auto b = detail::applyKeyPath(*v, k2);
            // Reached when an optional T is empty: the result is then a present Value holding no
            // tuple, which differs from the nullopt above for a parent that couldn't be read.
            if (!a || !b) return OptionalType<T> ? std::optional<Value>(Value{}) : std::nullopt;
            return Value(Tuple(std::move(*a), std::move(*b)));
        },
        options, std::move(on), std::move(callback));
}

// Works as the two-path form does, with a third path; all three members come from one read of the
// parent.
template <class T>
template <class V1, class V2, class V3, class Callback>
ObservingToken Store<T>::observe(const KeyPath<UnwrappedType<T>, V1>& k1, const KeyPath<UnwrappedType<T>, V2>& k2,
                                 const KeyPath<UnwrappedType<T>, V3>& k3, StoreObservingOptions options,
                                 StoreObservingDispatchMethod on, Callback callback) const {
    using Tuple = std::tuple<V1, V2, V3>;
    using Value = std::conditional_t<OptionalType<T>, std::optional<Tuple>, Tuple>;
    return detail::registerObserver<T, Value>(
        *this, {path_.appending(k1.components()), path_.appending(k2.components()), path_.appending(k3.components())},
        [k1, k2, k3](const Store<T>& s, LockedStores locked) -> std::optional<Value> {
            auto v = s.rootStore()->template readValue<T>(s.path(), locked, false);
            if (!v) return std::nullopt;
            auto a = detail::applyKeyPath(*v, k1);
            auto b = detail::applyKeyPath(*v, k2);
            auto c = detail::applyKeyPath(*v, k3);
            if (!a || !b || !c) return OptionalType<T> ? std::optional<Value>(Value{}) : std::nullopt;
            return Value(Tuple(std::move(*a), std::move(*b), std::move(*c)));
        },
        options, std::move(on), std::move(callback));
}

}  // namespace store
