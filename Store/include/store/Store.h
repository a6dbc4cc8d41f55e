#pragma once
// `Store<T>`: the handle through which everything outside a reducer sees the state. A small value
// naming a root store and the path from its state to a value of type T; copies share the root.
//
//     Store<AppState> app = Store<AppState>::make<AppAction>(AppState{}, appReducer);
//     Store<int> count = app[&AppState::count];
//     Store<std::optional<std::string>> name = app[&AppState::user][&User::name];  // user is optional
//     app.dispatch(AppAction::increment{});

#include <any>
#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/AnyRootStore.h"
#include "store/Boxed.h"
#include "store/StoreKVC.h"

namespace store {

template <class T>
class Store;
template <Action A>
class RootStore;
template <class S, class E>
class DispatchingMutatingStore;
template <class T, class V>
struct StoreChange;
template <class M>
class ObservableDictionaryStore;
template <class M>
class ObservableDictionaryKeyStore;
template <class T>
class StoreDeepPublisher;
template <class T, class E>
class Subscriber;
template <class T, class E>
class AnyPublisher;
struct Never;

template <class T>
struct Flattened {
    using type = std::optional<T>;
};
template <class T>
struct Flattened<std::optional<T>> {
    using type = std::optional<T>;
};
template <class T>
using FlattenedOptional = typename Flattened<T>::type;

template <class X>
struct UnwrapOptional {
    using type = X;
};
template <class X>
struct UnwrapOptional<std::optional<X>> {
    using type = X;
};
template <class X>
using UnwrappedType = typename UnwrapOptional<X>::type;

template <class T>
concept MapType = requires {
    typename T::key_type;
    typename T::mapped_type;
};

template <class T>
concept DictionaryLike = MapType<T> || (OptionalType<T> && MapType<UnwrappedType<T>>);
// The map type of a map-valued or optional-map-valued store.
template <class T>
using DictionaryOf = UnwrappedType<T>;

namespace detail {
// The parent walk: drops components from the end until the value has the wanted type (reports
// through the hook with "Store/Store" when the parent is optional or of another type).
StorePath parentPath(const AnyRootStore& root, const StorePath& path, TypeId valueType, TypeId wanted);
// Action routing: the root store when it takes the type, else the first fitting lifter.
bool tryDispatch(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, const AnyAction& action);
void reportUnroutedAction(const AnyAction& action);
void checkFirstComponent(const StorePath& path, TypeId stateType);
void checkRootType(TypeId stateType, TypeId wanted);

// An action reduced against the value of a store of T (or the wrapped value of an optional T).
template <class A, class T>
concept ActionOfValue =
    std::is_same_v<typename A::StateType, T> || (OptionalType<T> && std::is_same_v<typename A::StateType, typename UnwrapOptional<T>::type>);
// The default action of T (or of the wrapped type of an optional T) that is not reduced against it
// (the default action of a boxed state is reduced against the state in the box).
template <class A, class T>
concept DefaultActionOfValue =
    !ActionOfValue<A, T> && ((DefaultActionState<T> && std::is_same_v<A, DefaultActionFor<T>>) ||
                             (OptionalType<T> && DefaultActionState<typename UnwrapOptional<T>::type> &&
                              std::is_same_v<A, DefaultActionFor<typename UnwrapOptional<T>::type>>));
}  // namespace detail

// Where a store's value is: its root store and the path from the root's state to it.
struct WrappedPath {
    std::shared_ptr<AnyRootStore> rootStore;
    StorePath path;
};

// A store with its value type erased.
class AnyStore {
public:
    AnyStore(std::shared_ptr<AnyRootStore> root, StorePath path, TypeId valueType)
        : root_(std::move(root)), path_(std::move(path)), valueType_(valueType) {}

    const std::shared_ptr<AnyRootStore>& rootStore() const { return root_; }
    const StorePath& path() const { return path_; }
    TypeId rootType() const { return root_->stateType(); }
    TypeId valueType() const { return valueType_; }
    std::size_t numberOfComponents() const { return path_.count(); }
    WrappedPath wrappedPath() const { return {root_, path_}; }
    std::any anyValue() const { return root_->readAny(path_, valueType_, {}); }
    std::any unsafeAnyValue() const;
    bool tryDispatch(const AnyAction& action) const { return detail::tryDispatch(root_, path_, valueType_, action); }
    AnyStore getAnyParent(TypeId type) const;

    template <class T>
    std::optional<Store<T>> as() const;

private:
    std::shared_ptr<AnyRootStore> root_;
    StorePath path_;
    TypeId valueType_;
};

template <Action A>
class DispatchingStore;

template <class T>
class Store {
public:
    using Value = T;
    // As a publisher: the current value on every request and after every change at or above the path.
    using Output = T;
    using Failure = Never;

    // The memberwise form: nothing is checked.
    Store(std::shared_ptr<AnyRootStore> root, StorePath path) : root_(std::move(root)), path_(std::move(path)) {}

    // A root store of A with this state, reducer and middleware; the lens on its whole state.
    template <Action A>
    static Store make(T state, typename RootStore<A>::Reducer reducer, std::vector<typename RootStore<A>::Middleware> middleware = {});
    // A lens on a root store at a path; reports when the path does not start at the state type.
    static Store on(std::shared_ptr<AnyRootStore> root, StorePath path) {
        if (path.empty()) {
            detail::checkRootType(root->stateType(), typeId<T>());
        } else {
            detail::checkFirstComponent(path, root->stateType());
        }
        return Store(std::move(root), std::move(path));
    }

    const std::shared_ptr<AnyRootStore>& rootStore() const { return root_; }
    const StorePath& path() const { return path_; }
    TypeId rootType() const { return root_->stateType(); }
    TypeId valueType() const { return typeId<T>(); }
    std::size_t numberOfComponents() const { return path_.count(); }
    WrappedPath wrappedPath() const { return {root_, path_}; }
    operator AnyStore() const { return AnyStore(root_, path_, typeId<T>()); }  // NOLINT: every store is an AnyStore

    // The value, read under the root store's read lock.
    T value() const { return root_->template value<T>(path_); }
    // The same read without the locks of the listed root stores, which the caller holds.
    T unsafeValue(LockedStores locked) const { return root_->template unsafeValue<T>(path_, locked); }
    std::any anyValue() const
        requires(!DictionaryLike<T>)
    {
        return std::any(value());
    }
    // A dictionary store's per-entry view (the type-erased value stays reachable through AnyStore).
    ObservableDictionaryStore<T> anyValue() const
        requires MapType<T>;
    template <class U = T>
        requires OptionalType<U> && MapType<typename IsOptional<U>::Wrapped>
    ObservableDictionaryStore<typename IsOptional<U>::Wrapped> anyValue() const;

    // Child lenses: a member of T, or, on a store of an optional, a member of the wrapped value
    // (optional chaining; a member that is itself optional is flattened).
    template <class R, class V>
    auto operator[](const KeyPath<R, V>& keyPath) const {
        if constexpr (std::is_same_v<R, T>) {
            return Store<V>(root_, path_.appending(keyPath.components()));
        } else {
            static_assert(OptionalType<T>, "the key path does not start at the store's value type");
            static_assert(std::is_same_v<R, typename IsOptional<T>::Wrapped>, "the key path does not start at the wrapped type");
            return Store<FlattenedOptional<V>>(root_, path_.appending(keyPath.components()));
        }
    }
    template <class R, class V>
    auto operator[](V R::*member) const {
        return (*this)[KeyPath<R, V>(member)];
    }

    template <class U = T>
        requires OptionalType<U>
    Store<typename IsOptional<U>::Wrapped> unwrapped() const {
        return {root_, path_};
    }
    Store<std::optional<T>> asOptional() const { return {root_, path_}; }
    // The wrapped value, or the default's value while the optional is empty.
    template <class U = T>
        requires OptionalType<U>
    Store<typename IsOptional<U>::Wrapped> unwrappedAlways(std::function<typename IsOptional<U>::Wrapped()> defaultValue) const {
        using W = typename IsOptional<U>::Wrapped;
        return (*this)[KeyPath<U, W>::withDefault(DefaultProvider<W>{std::move(defaultValue)})];
    }
    // None while the value is empty; else `unwrappedAlways`.
    template <class U = T>
        requires OptionalType<U>
    std::optional<Store<typename IsOptional<U>::Wrapped>> unwrapped(std::function<typename IsOptional<U>::Wrapped()> defaultValue) const {
        if (!value()) return std::nullopt;
        return unwrappedAlways(std::move(defaultValue));
    }

    bool isEquivalent(const Store& other) const { return root_ == other.root_ && path_ == other.path_; }

    // Parents: the nearest ancestor whose value is a P.
    AnyStore getAnyParent(TypeId type) const {
        if (type == typeId<T>()) return *this;
        return AnyStore(root_, detail::parentPath(*root_, path_, typeId<T>(), type), type);
    }
    template <class P>
    Store<P> parent() const {
        if constexpr (std::is_same_v<P, T>)
            return *this;
        else
            return Store<P>(root_, detail::parentPath(*root_, path_, typeId<T>(), typeId<P>()));
    }
    template <class P, class V>
    Store<P> parent(const KeyPath<P, V>&) const {
        return parent<P>();
    }
    template <class P>
    Store<std::optional<P>> optionalParent() const {
        return parent<std::optional<P>>();
    }
    template <class P>
    std::optional<Store<P>> optionalParent(P defaultValue) const {
        return optionalParent<P>().unwrapped([d = std::move(defaultValue)] { return d; });
    }
    template <class U>
    Store<U> getRoot() const {
        detail::checkRootType(root_->stateType(), typeId<U>());
        return Store<U>(root_, StorePath());
    }

    // Hands the action to the root store when it takes the type, else to the first registered
    // lifter that fits; whether anybody took it.
    template <Action A>
    bool tryDispatch(A action) const {
        return detail::tryDispatch(root_, path_, typeId<T>(), AnyAction(std::move(action)));
    }
    // `tryDispatch`, reporting "Lifter for <type> is not registered" when nobody took the action.
    template <Action A>
        requires detail::ActionOfValue<A, T>
    void dispatch(A action) const {
        AnyAction any(std::move(action));
        if (!detail::tryDispatch(root_, path_, typeId<T>(), any)) detail::reportUnroutedAction(any);
    }
    // The default action of the value's type, routed alike. A store of a boxed state dispatches it on
    // the state inside the box, where the lifters of the state's actions take it.
    template <Action A>
        requires detail::DefaultActionOfValue<A, T>
    void dispatch(A action) const {
        using V = UnwrappedType<T>;
        if constexpr (fundix::IsBox<V>::value) {
            (*this)[boxed<typename fundix::IsBox<V>::Boxed>()].dispatch(std::move(action));
        } else {
            AnyAction any(std::move(action));
            if (!detail::tryDispatch(root_, path_, typeId<T>(), any)) detail::reportUnroutedAction(any);
        }
    }
    template <Action A>
    DispatchingStore<A> dispatcher() const;

    // A store of a value type that names its setting action (`KVCDispatching`; for an optional, its
    // wrapped type) takes key-value writes as the store objects do. `keyPathForKey`: the value
    // type's own key path for a key ("self" and "value" are not keys here); an optional's own answer
    // is the key lookup in its wrapped type, where "self" and "value" name the whole value and a key
    // not registered is reported. `setValue`: the value converted to the key path's member type and
    // the value type's setting action dispatched here; a value that does not convert is reported and
    // nothing is dispatched.
    std::optional<KVCKeyPath> keyPathForKey(std::string_view key) const
        requires KVCDispatching<UnwrappedType<T>>
    {
        if constexpr (std::is_same_v<T, UnwrappedType<T>>)
            return kvcType<T>().keyPathForKey(key);
        else
            return detail::lookUpKeyPath(key, kvcType<UnwrappedType<T>>());
    }
    void setValue(const KVValue& value, const KVCKeyPath& keyPath) const
        requires KVCDispatching<UnwrappedType<T>>
    {
        detail::setKVCValue(*this, kvcType<UnwrappedType<T>>(), value, keyPath);
    }

    // Observation of one to three key paths below this store; returns the observation token.
    template <class V, class Callback>
    ObservingToken observe(const KeyPath<UnwrappedType<T>, V>& keyPath, StoreObservingOptions options,
                           StoreObservingDispatchMethod on, Callback callback) const;
    template <class V1, class V2, class Callback>
    ObservingToken observe(const KeyPath<UnwrappedType<T>, V1>& k1, const KeyPath<UnwrappedType<T>, V2>& k2,
                           StoreObservingOptions options, StoreObservingDispatchMethod on, Callback callback) const;
    template <class V1, class V2, class V3, class Callback>
    ObservingToken observe(const KeyPath<UnwrappedType<T>, V1>& k1, const KeyPath<UnwrappedType<T>, V2>& k2,
                           const KeyPath<UnwrappedType<T>, V3>& k3, StoreObservingOptions options,
                           StoreObservingDispatchMethod on, Callback callback) const;

    // Publishers of the value (store publishers: none ever completes or fails).
    void subscribe(const std::shared_ptr<Subscriber<T, Never>>& subscriber) const;
    std::string description() const { return "Store<" + typeName(typeId<T>()) + ">"; }
    AnyPublisher<T, Never> publisher() const;
    // Publishes also on changes anywhere below the path.
    StoreDeepPublisher<T> deepPublisher() const;
    // The keys of a map (an absent optional map: none), after every change of the key set or of one entry.
    template <class U = T>
        requires DictionaryLike<U>
    ObservableDictionaryKeyStore<DictionaryOf<U>> keys() const;
    template <class U = T>
        requires DictionaryLike<U>
    ObservableDictionaryKeyStore<DictionaryOf<U>> observableKeys() const {
        return keys();
    }

private:
    std::shared_ptr<AnyRootStore> root_;
    StorePath path_;
};

// A store whose value can be read as a `Value`: the type-erased store's members and `value()`.
template <class S>
concept ReadableStore = std::convertible_to<S, AnyStore> && requires(const S& store) {
    typename S::Value;
    { store.value() } -> std::same_as<typename S::Value>;
    { store.rootType() } -> std::same_as<TypeId>;
    { store.valueType() } -> std::same_as<TypeId>;
    { store.numberOfComponents() } -> std::same_as<std::size_t>;
    { store.wrappedPath() } -> std::same_as<WrappedPath>;
    { store.getAnyParent(TypeId()) } -> std::same_as<AnyStore>;
};

// A store that takes key-value writes through its value type's setting action: `Store<T>` of a
// `KVCDispatching` value type (or an optional of one).
template <class S>
concept KVCDispatchingStore = requires(const S& store, std::string_view key, const KVValue& value, const KVCKeyPath& keyPath) {
    { store.keyPathForKey(key) } -> std::same_as<std::optional<KVCKeyPath>>;
    store.setValue(value, keyPath);
};

template <class T>
std::optional<Store<T>> AnyStore::as() const {
    if (valueType_ != typeId<T>()) return std::nullopt;
    return Store<T>(root_, path_);
}

// A lens bound to one action type.
template <Action A>
class DispatchingStore {
public:
    using State = typename A::StateType;
    explicit DispatchingStore(Store<State> store) : store_(std::move(store)) {}
    const Store<State>& store() const { return store_; }
    void dispatch(A action) const { store_.dispatch(std::move(action)); }
    template <class K>
    auto operator[](K&& keyPath) const {
        return store_[std::forward<K>(keyPath)];
    }

private:
    Store<State> store_;
};

template <class T>
template <Action A>
DispatchingStore<A> Store<T>::dispatcher() const {
    static_assert(std::is_same_v<typename A::StateType, T>);
    return DispatchingStore<A>(*this);
}

}  // namespace store

#include "store/StoreObserver.h"
#include "store/DictionaryStore.h"
#include "store/StorePublisher.h"
