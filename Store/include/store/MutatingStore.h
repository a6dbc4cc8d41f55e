#pragma once
// Mutating views: what a reducer reads and writes the state through. A view names a root store and
// a path like a lens, reads without locking (the reducer's thread holds the write lock) and writes
// through the root store, which records the observers each write affects. Valid only during a
// reducer call of its root store.
//
//     void counterReducer(const CounterAction& action, DispatchingMutatingStore<CounterState, CounterAction> state) {
//         if (auto* add = action.as<CounterAction::add>()) state[&CounterState::count].modify([&](int& c) { c += add->amount; });
//         if (action.is<CounterAction::reset>()) state[&CounterState::count] <<= 0;
//     }

#include <concepts>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "store/Store.h"

namespace store {

namespace detail {
bool checkMutating(const AnyRootStore& root, int line);
bool checkDispatching(const AnyRootStore& root, int line);
void checkRelativePath(const StorePath& relative, TypeId parentType, TypeId childType);
// Schedules an effect of the view's action type on the root store, lifting it through the
// registered lifters when the root store does not take that type.
void scheduleEffect(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, AnyEffect effect,
                    const EffectDispatchMethod& method);
}  // namespace detail

template <class T, class A>
class DispatchingMutatingStore;

template <class T>
class MutatingStore {
public:
    using Value = T;

    // The memberwise form, as root stores make views: nothing is checked.
    MutatingStore(std::shared_ptr<AnyRootStore> root, StorePath path) : root_(std::move(root)), path_(std::move(path)) {}
    // A view below another, at a path relative to it.
    template <class P>
    static MutatingStore relative(const MutatingStore<P>& parent, const StorePath& relative) {
        detail::checkRelativePath(relative, typeId<P>(), typeId<T>());
        return MutatingStore(parent.store(), parent.path().appending(relative));
    }

    const std::shared_ptr<AnyRootStore>& store() const { return root_; }
    const StorePath& path() const { return path_; }
    Store<T> getStore() const { return Store<T>(root_, path_); }

    T value() const {
        detail::checkMutating(*root_, __LINE__);
        return read<T>(path_);
    }
    // Runs `f` on the current value in place, read-only, and returns its result: a read that copies
    // no table. None (nothing ran) while an optional on the path is empty.
    template <class F>
    auto withValue(F&& f) const {
        using R = std::invoke_result_t<F, const T&>;
        using Out = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
        Out out{};
        if (!detail::checkMutating(*root_, __LINE__)) {
            if constexpr (std::is_void_v<R>) return;
            else return out;
        }
        const AnyRootStore* self = root_.get();
        // The value lives only as long as the sink runs (a map entry is read into a temporary).
        root_->read(path_, LockedStores(&self, 1), false, [&](const void* v, TypeId type) {
            const T* current = nullptr;
            if (v && type == typeId<T>())
                current = static_cast<const T*>(v);
            else if (v && type->isOptional() && type->wrapped == typeId<T>())
                current = static_cast<const T*>(type->unwrap(v));
            if (!current) return;
            if constexpr (std::is_void_v<R>)
                std::invoke(f, *current);
            else
                out.emplace(std::invoke(f, *current));
        });
        if constexpr (!std::is_void_v<R>) return out;
    }
    void set(T newValue) const {
        if (!detail::checkMutating(*root_, __LINE__)) return;
        root_->mutate(path_, typeId<T>(), [&](void* v, bool&) { *static_cast<T*>(v) = std::move(newValue); });
    }
    // Writes only a value that differs from the current one; an equal value notifies nobody.
    void setIfNeeded(T newValue) const
        requires std::equality_comparable<T>
    {
        if (!detail::checkMutating(*root_, __LINE__)) return;
        root_->mutate(path_, typeId<T>(), [&](void* v, bool& unchanged) {
            auto& current = *static_cast<T*>(v);
            if (newValue == current)
                unchanged = true;
            else
                current = std::move(newValue);
        });
    }
    // Runs `f` on the value in place and returns its result; none (nothing ran) while an optional
    // on the path is empty. Always counts as a change.
    template <class F>
    auto modify(F&& f) const {
        using R = std::invoke_result_t<F, T&>;
        if constexpr (std::is_void_v<R>) {
            if (!detail::checkMutating(*root_, __LINE__)) return;
            root_->mutate(path_, typeId<T>(), [&](void* v, bool&) { std::invoke(f, *static_cast<T*>(v)); });
        } else {
            std::optional<R> result;
            if (!detail::checkMutating(*root_, __LINE__)) return result;
            root_->mutate(path_, typeId<T>(), [&](void* v, bool&) { result.emplace(std::invoke(f, *static_cast<T*>(v))); });
            return result;
        }
    }
    // `view <<= value` is `set`.
    friend void operator<<=(const MutatingStore& view, T newValue) { view.set(std::move(newValue)); }

    // Child views; nothing is read or checked.
    template <class V>
    MutatingStore<V> operator[](const KeyPath<T, V>& keyPath) const {
        return MutatingStore<V>(root_, path_.appending(keyPath.components()));
    }
    template <class R, class V>
        requires std::is_same_v<R, T>
    MutatingStore<V> operator[](V R::*member) const {
        return (*this)[KeyPath<T, V>(member)];
    }
    // None while the optional is empty, else a view of the wrapped value on the same path.
    template <class U = T>
        requires OptionalType<U>
    std::optional<MutatingStore<typename IsOptional<U>::Wrapped>> unwrapped() const {
        if (!read<U>(path_).has_value()) return std::nullopt;
        return MutatingStore<typename IsOptional<U>::Wrapped>(root_, path_);
    }
    template <Action B>
    DispatchingMutatingStore<T, B> dispatching() const {
        return DispatchingMutatingStore<T, B>(root_, path_);
    }
    // The nearest ancestor view of type P.
    template <class P>
    MutatingStore<P> parent() const {
        return MutatingStore<P>(root_, getStore().template parent<P>().path());
    }
    template <class P, class V>
    MutatingStore<P> parent(const KeyPath<P, V>&) const {
        return parent<P>();
    }

    // Collection operations: one write each, so the observers of the collection hear of it once.
    template <class E>
    void insert(E&& element) const
        requires requires(T& s) { s.insert(std::forward<E>(element)); }
    {
        modify([&](T& s) { s.insert(std::forward<E>(element)); });
    }
    // Inserts; an equal member already there is handed to `fallback` and stored as it leaves it.
    template <class E, class F>
    void insert(E element, F&& fallback) const {
        modify([&](T& s) {
            auto it = s.find(element);
            if (it == s.end()) {
                s.insert(std::move(element));
                return;
            }
            auto existing = *it;
            std::invoke(fallback, existing);
            s.erase(it);
            s.insert(std::move(existing));
        });
    }
    // Inserts, replacing an equal member.
    template <class E>
    void update(E element) const {
        modify([&](T& s) {
            s.erase(element);
            s.insert(std::move(element));
        });
    }
    void formUnion(const T& other) const {
        modify([&](T& s) { s.insert(other.begin(), other.end()); });
    }
    template <class E>
    void remove(const E& element) const
        requires requires(T& s) { s.erase(element); }
    {
        modify([&](T& s) { s.erase(element); });
    }
    template <class E>
    void append(E&& element) const
        requires requires(T& s) { s.push_back(std::forward<E>(element)); }
    {
        modify([&](T& s) { s.push_back(std::forward<E>(element)); });
    }
    auto removeAt(std::size_t index) const
        requires requires(T& s) { s.erase(s.begin()); }
    {
        return modify([&](T& s) {
            auto out = std::move(s[index]);
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(index));
            return out;
        });
    }
    // Stores a value under the key, or removes the entry for none; recorded against the entry's path.
    template <class K, class M = T>
        requires MapType<M>
    void set(std::optional<typename M::mapped_type> value, K&& key) const {
        (*this)[KeyPath<M, std::optional<typename M::mapped_type>>::entry(std::forward<K>(key))].set(std::move(value));
    }
    template <class K, class M = T>
        requires MapType<M>
    void removeValue(K&& key) const {
        set<K, M>(std::nullopt, std::forward<K>(key));
    }
    // One write at the map that changes only the entries under `keys`: `f(key, entry)` runs on each
    // entry in place (none while absent; left none, the entry is removed). Observers of the map hear
    // of it once; of the entries, only those of these keys. Always counts as a change.
    template <class F, class M = T>
        requires MapType<M> && std::invocable<F&, const typename M::key_type&, std::optional<typename M::mapped_type>&>
    void modifyValues(const std::vector<typename M::key_type>& keys, F&& f) const {
        using Key = typename M::key_type;
        using Value = typename M::mapped_type;
        if (!detail::checkMutating(*root_, __LINE__)) return;
        std::vector<ComponentPtr> components;
        components.reserve(keys.size());
        for (const Key& k : keys) components.push_back(KeyPath<M, std::optional<Value>>::entry(k).components().front());
        root_->mutateEntries(path_, typeId<T>(), components, [&](void* v, bool&) {
            auto& map = *static_cast<M*>(v);
            for (const Key& k : keys) detail::modifyEntry(map, k, [&](std::optional<Value>& entry) { std::invoke(f, k, entry); });
        });
    }
    // Stores each value under its key, or removes the entry for none, in one such write.
    template <class M = T>
        requires MapType<M>
    void setValues(std::vector<std::pair<typename M::key_type, std::optional<typename M::mapped_type>>> entries) const {
        std::vector<typename M::key_type> keys;
        keys.reserve(entries.size());
        for (const auto& e : entries) keys.push_back(e.first);
        std::size_t next = 0;
        modifyValues(keys, [&](const auto&, auto& entry) { entry = std::move(entries[next++].second); });
    }

protected:
    template <class X>
    X read(const StorePath& path) const {
        const AnyRootStore* self = root_.get();
        return root_->template unsafeValue<X>(path, LockedStores(&self, 1));
    }

    std::shared_ptr<AnyRootStore> root_;
    StorePath path_;
};

// A view that can also dispatch actions and effects of the action type A from inside the reducer.
// Its child and parent views are plain MutatingStores; `unwrapped()` keeps the ability to dispatch.
template <class T, class A>
class DispatchingMutatingStore : public MutatingStore<T> {
public:
    using MutatingStore<T>::MutatingStore;
    using ActionType = A;

    MutatingStore<T> mutatingStore() const { return *this; }

    template <class U = T>
        requires OptionalType<U>
    std::optional<DispatchingMutatingStore<typename IsOptional<U>::Wrapped, A>> unwrapped() const {
        if (!this->template read<U>(this->path_).has_value()) return std::nullopt;
        return DispatchingMutatingStore<typename IsOptional<U>::Wrapped, A>(this->root_, this->path_);
    }

    // Schedules the action's dispatch by the method (`now`: nested, before this call returns).
    // The action is lent to the scheduling, which takes it only where it has to wait.
    void dispatch(const EffectDispatchMethod& method, A action) const { schedule(method, AnyEffect::lending<A>(action)); }
    // Schedules an effect that receives a dispatch function of A; it runs after the commit.
    void dispatch(const DelayedEffectDispatchMethod& method, Effect<A> effect) const {
        schedule(method.method(), AnyEffect::of<A>(std::move(effect)));
    }

private:
    void schedule(const EffectDispatchMethod& method, AnyEffect effect) const {
        if (!detail::checkDispatching(*this->root_, __LINE__)) return;
        detail::scheduleEffect(this->root_, this->path_, typeId<T>(), std::move(effect), method);
    }
};

}  // namespace store
