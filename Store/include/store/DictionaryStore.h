/*
 * Each `observe` overload packs its key paths into a tuple and hands over to `observeEntries`,
 * which registers one observer for the keys; that observer's handler adds and invalidates entry
 * observers as keys come and go. The handler compares the new key list with the one it kept, under
 * the lock of a shared `State`, and notifies the caller after that lock is released. Entry
 * observers report on their own through a weak reference to the key observer, so the caller is
 * given the same token for both kinds of change.
 */
#pragma once
// Dictionary stores: the entries of a map-valued store watched one by one. One observer follows the
// key set and keeps one observer per entry on the named key paths of the entry's value; the caller
// hears of added and removed keys and of changes on the named key paths of existing entries.
//
//     auto token = files.anyValue().observe(KeyPath(&File::local), KeyPath(&File::head), {},
//                                           StoreObservingDispatchMethod::sync(),
//                                           [](Observing&, const auto& change) { ... change.modified ... });

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "store/Store.h"
#include "store/StoreObserver.h"

namespace store {

// A delivery fills either `added` and `removed`, from a change of the key set, or `modified` with
// a single key, from a change in one entry; the two kinds are not mixed in one value.
template <class K, class V, class Payload, class M>
struct DictChange {
    std::map<K, Store<std::optional<V>>> added;  // the store of each entry that appeared
    std::set<K> removed;
    std::map<K, StoreChange<std::optional<V>, Payload>> modified;
    Store<M> store;  // the dictionary's
};

// Keeps just the store: each `observe` call builds its own state and observers, so calls on one
// object do not share any bookkeeping.
template <class M>
class ObservableDictionaryStore {
public:
    using Key = typename M::key_type;
    using Value = typename M::mapped_type;
    template <class Payload>
    using Change = DictChange<Key, Value, Payload, M>;

    explicit ObservableDictionaryStore(Store<M> store) : store_(std::move(store)) {}
    const Store<M>& store() const { return store_; }

    // With one key path the payload is the value itself, V1, and not a tuple of one; `payload` has
    // a matching branch.
    template <class V1, class Callback>
    ObservingToken observe(const KeyPath<Value, V1>& k1, StoreObservingOptions options, StoreObservingDispatchMethod on,
                           Callback callback) const {
        return observeEntries<V1>(std::make_tuple(k1), options, std::move(on), std::move(callback));
    }
    // From two key paths on, the payload is a tuple in the order of the arguments.
    template <class V1, class V2, class Callback>
    ObservingToken observe(const KeyPath<Value, V1>& k1, const KeyPath<Value, V2>& k2, StoreObservingOptions options,
                           StoreObservingDispatchMethod on, Callback callback) const {
        return observeEntries<std::tuple<V1, V2>>(std::make_tuple(k1, k2), options, std::move(on), std::move(callback));
    }
    template <class V1, class V2, class V3, class Callback>
    ObservingToken observe(const KeyPath<Value, V1>& k1, const KeyPath<Value, V2>& k2, const KeyPath<Value, V3>& k3,
                           StoreObservingOptions options, StoreObservingDispatchMethod on, Callback callback) const {
        return observeEntries<std::tuple<V1, V2, V3>>(std::make_tuple(k1, k2, k3), options, std::move(on), std::move(callback));
    }
    template <class V1, class V2, class V3, class V4, class Callback>
    ObservingToken observe(const KeyPath<Value, V1>& k1, const KeyPath<Value, V2>& k2, const KeyPath<Value, V3>& k3,
                           const KeyPath<Value, V4>& k4, StoreObservingOptions options, StoreObservingDispatchMethod on,
                           Callback callback) const {
        return observeEntries<std::tuple<V1, V2, V3, V4>>(std::make_tuple(k1, k2, k3, k4), options, std::move(on), std::move(callback));
    }

private:
    using Keys = std::vector<Key>;
    // The key set as the observer of the keys last read it, shared by its copies.
    using KeySnapshot = std::shared_ptr<const Keys>;
    using EntryKeyPath = KeyPath<M, std::optional<Value>>;

    // The map a read reached: its own type or a filled optional of it; null otherwise.
    static const M* asMap(const void* value, TypeId type) {
        if (!value) return nullptr;
        if (type == typeId<M>()) return static_cast<const M*>(value);
        if (type->isOptional() && type->wrapped == typeId<M>()) return static_cast<const M*>(type->unwrap(value));
        return nullptr;
    }

    // Empty as soon as one key path has no value: with two paths, one yielding 1 and the other
    // nothing, there is no payload rather than a half-filled tuple.
    template <class Payload, class KeyPaths>
    static std::optional<Payload> payload(const Value& value, const KeyPaths& keyPaths) {
        if constexpr (std::tuple_size_v<KeyPaths> == 1) {
            return std::get<0>(keyPaths).get(value);
        } else {
            return std::apply(
                [&](const auto&... k) -> std::optional<Payload> {
                    // Each path is read once into an optional. The parts are moved into the
                    // payload only after all are known to be filled, so no empty optional is
                    // dereferenced.
                    auto parts = std::make_tuple(k.get(value)...);
                    bool all = std::apply([](const auto&... p) { return (p.has_value() && ...); }, parts);
                    if (!all) return std::nullopt;
                    return std::apply([](auto&... p) { return Payload(std::move(*p)...); }, parts);
                },
                keyPaths);
        }
    }

    // Builds the shared state and the handler, then registers the key observer. The handler also
    // does the first filling: it starts with no known keys, so the first key list it gets counts
    // wholly as added.
    template <class Payload, class KeyPaths, class Callback>
    ObservingToken observeEntries(KeyPaths keyPaths, StoreObservingOptions options, StoreObservingDispatchMethod on,
                                  Callback callback) const {
        using Entry = std::optional<Value>;
        using EntryObserver = StoreObserver<Entry, std::optional<Payload>>;
        using DictCallback = std::function<void(Observing&, const Change<Payload>&)>;

        // One lock for the key diff and the entry bookkeeping, so two deliveries running at once on
        // different threads cannot interleave them and lose an entry observer. It is taken before
        // any root store's write lock.
        struct State {
            std::mutex mutex;
            // Null until the first delivery, which the handler treats like an empty list.
            KeySnapshot knownKeys;  // in the map's order
            // After a handler run this holds one token for each key in `knownKeys`.
            std::map<Key, ObservingToken> entryObservers;
            // Tells deliveries made while the key observer is being registered from later ones.
            bool isRegistered = false;
        };
        auto state = std::make_shared<State>();
        auto dictStore = store_;
        // The handler and every entry callback hold a copy of this function, so state the callback
        // captured by value is not shared between them.
        DictCallback notify(std::move(callback));
        // `initial` is masked out: a new entry is already reported as added, and an initial call
        // from its own observer would report it again as modified.
        StoreObservingOptions entryOptions = options & (StoreObservingOptions::newValue | StoreObservingOptions::oldValue);
        // The key diff keeps its own copy of the keys, so the key set's old value is never read.
        StoreObservingOptions keySetOptions = options | StoreObservingOptions::initial | StoreObservingOptions::newValue;
        keySetOptions.remove(StoreObservingOptions::oldValue);
        bool wantsInitial = options.contains(StoreObservingOptions::initial);

        auto handler = [state, dictStore, keyPaths, entryOptions, on, notify, wantsInitial](Observing& token,
                                                                                           const StoreChange<M, KeySnapshot>& change) {
            // Weak on purpose: the entry callbacks are reached from this observer through its
            // handler and the state, so a strong reference in them would close a ring that keeps
            // all of them alive.
            std::weak_ptr<AnyStoreObserver> weakToken = dynamic_cast<AnyStoreObserver&>(token).weak_from_this();
            Change<Payload> dictChange{{}, {}, {}, dictStore};
            bool call;
            {
                std::lock_guard lock(state->mutex);
                // Both key lists are in the map's order: one walk over the two finds what came and went.
                KeySnapshot now = change.newValue && *change.newValue ? *change.newValue : std::make_shared<const Keys>();
                static const Keys none;
                // A change that carries no keys gives an empty `now`, so the walk below puts every
                // known key into `removed`.
                const Keys& before = state->knownKeys ? *state->knownKeys : none;
                std::vector<Key> added;
                const typename M::key_compare less;
                auto was = before.begin();
                auto is = now->begin();
                // For example, from {a, c} to {b, c}: a is less than b, so a is removed; b is less
                // than c, so b is added; then c equals c and both sides advance. The side that
                // runs out first leaves the rest of the other as removed or added.
                while (was != before.end() || is != now->end()) {
                    if (is == now->end() || (was != before.end() && less(*was, *is))) {
                        // Keys arrive in ascending map order, so the end is normally the right
                        // hint for the insertion.
                        dictChange.removed.insert(dictChange.removed.end(), *was++);
                    } else if (was == before.end() || less(*is, *was)) {
                        added.push_back(*is++);
                    } else {
                        ++was;
                        ++is;
                    }
                }
                // Replaced only after the walk, because `before` refers to the old list, which
                // this assignment may free.
                state->knownKeys = std::move(now);

                for (const auto& k : dictChange.removed) {
                    auto it = state->entryObservers.find(k);
                    if (it == state->entryObservers.end()) continue;
                    // Ended explicitly, since erasing the token only drops the reference held
                    // here.
                    it->second->invalidate();
                    state->entryObservers.erase(it);
                }
                // A key found in both lists keeps its observer, even if its value was replaced in
                // between: the observer is bound to the entry's path and not to a value.
                for (const auto& k : added) {
                    auto entryComponent = EntryKeyPath::entry(k);
                    Store<Entry> entryStore(dictStore.rootStore(), dictStore.path().appending(entryComponent.components()));
                    // Key paths with the same components give the same full path, which is
                    // registered only once.
                    std::vector<StorePath> entryPaths;
                    std::apply(
                        [&](const auto&... kp) {
                            (([&] {
                                 auto p = entryStore.path().appending(kp.components());
                                 if (std::find(entryPaths.begin(), entryPaths.end(), p) == entryPaths.end()) entryPaths.push_back(p);
                             }()),
                             ...);
                        },
                        keyPaths);
                    auto observer = EntryObserver::make(
                        entryStore,
                        [keyPaths](const Store<Entry>& s, LockedStores locked) -> std::optional<std::optional<Payload>> {
                            auto entry = s.rootStore()->template readValue<Entry>(s.path(), locked, false);
                            // The outer optional is filled even for a missing entry: the result
                            // then is an empty payload, so losing the entry or a value on a key
                            // path can itself be seen as a change.
                            if (!entry || !*entry) return std::optional<Payload>();
                            return payload<Payload>(**entry, keyPaths);
                        },
                        on, entryOptions,
                        [k, dictStore, notify, weakToken](Observing&, const StoreChange<Entry, std::optional<Payload>>& c) {
                            // Once the key observer is gone there is no token to pass on, and a
                            // late entry delivery is dropped.
                            auto owner = weakToken.lock();
                            if (!owner) return;
                            Change<Payload> modified{{}, {}, {}, dictStore};
                            // Flattens two levels of optional: a side the observer did not supply
                            // and a side without a payload both reach the caller as empty.
                            modified.modified.emplace(k, StoreChange<Entry, Payload>{c.store, c.oldValue ? *c.oldValue : std::nullopt,
                                                                                     c.newValue ? *c.newValue : std::nullopt});
                            notify(*owner, modified);
                        });
                    dictStore.rootStore()->addObserver(observer, entryPaths, {});
                    state->entryObservers.insert_or_assign(k, observer);
                    dictChange.added.emplace(k, entryStore);
                }
                // With no key added or removed, the caller is called only for a requested initial
                // delivery during registration, as for a dictionary that starts empty.
                call = (wantsInitial && !state->isRegistered) || !added.empty() || !dictChange.removed.empty();
            }
            // Called outside the lock, which is not recursive: a callback that changes the
            // dictionary may bring the handler back on the same thread.
            if (call) notify(token, dictChange);
        };

        auto keySetObserver = StoreObserver<M, KeySnapshot>::make(
            dictStore,
            [](const Store<M>& s, LockedStores locked) -> std::optional<KeySnapshot> {
                // The keys are read in place: the entries' values are not copied.
                std::optional<KeySnapshot> keys;
                s.rootStore()->read(s.path(), locked, false, [&](const void* value, TypeId type) {
                    const M* dict = asMap(value, type);
                    if (!dict) return;
                    // A new list for each read, so snapshots handed out earlier never change under
                    // their holders.
                    auto list = std::make_shared<Keys>();
                    list->reserve(dict->size());
                    for (const auto& entry : *dict) list->push_back(entry.first);
                    keys = std::move(list);
                });
                // Stays empty when the read reached no map; an empty map gives a filled result
                // holding a list of no keys.
                return keys;
            },
            std::move(on), keySetOptions, std::move(handler));
        StorePath keySetPath = dictStore.path()
                                   .appending(markers::anyElement())
                                   .appending(markers::keySetChange())
                                   .appending(KeyPath<M, Keys>::keys().components());
        // The handler may run from here on, so the state has to be complete before this call.
        dictStore.rootStore()->addObserver(keySetObserver, {keySetPath}, {});
        {
            std::lock_guard lock(state->mutex);
            state->isRegistered = true;
        }
        // The entry observers' tokens hang on this observer through its handler and the state, so
        // the caller needs to keep only this one.
        return keySetObserver;
    }

    Store<M> store_;
};

template <class T>
ObservableDictionaryStore<T> Store<T>::anyValue() const
    requires MapType<T>
{
    return ObservableDictionaryStore<T>(*this);
}

template <class T>
template <class U>
    requires OptionalType<U> && MapType<typename IsOptional<U>::Wrapped>
ObservableDictionaryStore<typename IsOptional<U>::Wrapped> Store<T>::anyValue() const {
    using M = typename IsOptional<U>::Wrapped;
    // An empty optional is observed as an empty map, so filling it later shows up as added keys.
    return ObservableDictionaryStore<M>(unwrappedAlways([] { return M{}; }));
}

}  // namespace store
