#pragma once
// A dictionary stored nowhere: a publisher of element collections decides the keys, and each entry
// is the value of a child store that a generator makes from the key's element. Reads below a key go
// to its child store; observers below a key are registered in the child's root store and follow it
// as keys come, go or get new elements; observers of the whole dictionary hear of every emission.
//
//     auto documents = mappedDict(openDocuments.keys(), [](const DocumentID& id) { return id; },
//                                 [](const DocumentID& id) { return documentStore(id)[&Document::summary]; });
//
// Locking: the store's own lock only guards its tables and is never held while a child root store
// is read, observed or asked to make anything, so a key update here and a dispatch in a child root
// store (whose observers read through this store) cannot wait for each other.

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "store/ImmutableRootStore.h"
#include "store/Publisher.h"
#include "store/Store.h"

namespace store {

namespace detail {
void reportUnsupportedDictionaryPath();
void reportMissingChildStore();
// The first component that is not an identity key path; the path's length when there is none.
std::size_t firstNonIdentityComponent(const StorePath& path);
}  // namespace detail

template <class E, class K, class V>
class MappedDictRootStore final : public AnyRootStore {
public:
    using Dictionary = std::map<K, V>;
    using Generator = std::function<Store<V>(const E&)>;
    using KeyMapper = std::function<K(const E&)>;

    explicit MappedDictRootStore(Generator generator) : generator_(std::move(generator)) {}

    // Subscribes to the keys publisher; every collection it emits runs one key update.
    template <class C>
    void start(const AnyPublisher<C, Never>& keys, KeyMapper keyMapper) {
        std::weak_ptr<MappedDictRootStore> weak = std::static_pointer_cast<MappedDictRootStore>(shared_from_this());
        auto subscription = keys.sink([weak, keyMapper = std::move(keyMapper)](const C& collection) {
            if (auto self = weak.lock()) self->update(std::vector<E>(collection.begin(), collection.end()), keyMapper);
        });
        std::lock_guard lock(lock_);
        cancellable_ = std::move(subscription);
    }

    TypeId stateType() const override { return typeId<Dictionary>(); }
    bool canHandle(TypeId, const StorePath&) const override { return false; }
    bool isMutating() const override { return false; }

    void read(const StorePath& path, LockedStores locked, bool fromStore, fundix::FunctionRef<void(const void*, TypeId)> sink) const override {
        std::size_t first = detail::firstNonIdentityComponent(path);
        if (first == path.count()) {
            Dictionary whole = readWhole(locked);
            return sink(&whole, typeId<Dictionary>());
        }
        auto key = entryKey(*path[first]);
        std::optional<Store<V>> child;
        if (key) child = childStore(*key);
        std::vector<ComponentPtr> rest(path.begin() + static_cast<std::ptrdiff_t>(first) + 1, path.end());
        if (child) return child->rootStore()->read(child->path().appending(rest), locked, fromStore, sink);
        std::optional<V> absent;
        walkValue(&absent, typeId<std::optional<V>>(), rest.data(), rest.data() + rest.size(), sink);
    }

    void addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& paths,
                     const std::vector<StorePath>& nestedPaths) override {
        std::weak_ptr<MappedDictRootStore> weakSelf = std::static_pointer_cast<MappedDictRootStore>(shared_from_this());
        auto ref = std::make_shared<Ref>(Ref{observer});
        bool wholeRegistered = false;
        for (const auto& path : paths) {
            std::size_t first = detail::firstNonIdentityComponent(path);
            if (first == path.count()) {
                if (std::exchange(wholeRegistered, true)) continue;
                {
                    std::lock_guard lock(lock_);
                    observers_.push_back(ref);
                }
                observer->addRemoval([weakSelf, ref] {
                    if (auto self = weakSelf.lock()) self->removeWhole(ref.get());
                });
                auto options = observer->options();
                if (options.contains(StoreObservingOptions::initial)) {
                    std::any initial;
                    if (options.contains(StoreObservingOptions::newValue)) initial = std::any(readWhole({}));
                    observer->deliver(observer->makeChange(std::any(), initial), StoreObservingDispatchMethod::sync());
                }
                continue;
            }
            auto key = entryKey(*path[first]);
            if (!key) continue;
            StorePath rest(std::vector<ComponentPtr>(path.begin() + static_cast<std::ptrdiff_t>(first) + 1, path.end()));
            {
                std::lock_guard lock(lock_);
                nestedObservers_[*key].push_back(Nested{ref, rest});
            }
            // The entry leaves the table with the observation, also while its key is absent.
            observer->addRemoval([weakSelf, key = *key, ref] {
                if (auto self = weakSelf.lock()) self->removeNested(key, ref.get());
            });
            if (auto child = childStore(*key)) child->rootStore()->addObserver(observer, {child->path().appending(rest)}, {});
        }
        auto options = observer->options();
        if (!paths.empty() && options.contains(StoreObservingOptions::initial) && !wholeRegistered) {
            observer->setOptions(options - StoreObservingOptions::initial);
            observer->deliver(observer->makeChange(std::any(), observer->getValue({})), StoreObservingDispatchMethod::sync());
        }
        for (const auto& path : nestedPaths) {
            std::size_t first = detail::firstNonIdentityComponent(path);
            if (first == path.count()) {
                std::lock_guard lock(lock_);
                auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& r) { return r->observer.lock() == observer; });
                if (it != observers_.end()) observers_.erase(it);
                continue;
            }
            auto key = entryKey(*path[first]);
            if (!key) continue;
            std::optional<Store<V>> child;
            {
                std::shared_lock lock(lock_);
                if (auto it = stores_.find(*key); it != stores_.end()) child = it->second;
            }
            if (!child) continue;
            std::vector<ComponentPtr> rest(path.begin() + static_cast<std::ptrdiff_t>(first) + 1, path.end());
            child->rootStore()->addObserver(observer, {}, {child->path().appending(rest)});
        }
    }

private:
    struct Ref {
        std::weak_ptr<AnyStoreObserver> observer;
    };
    struct Nested {
        std::shared_ptr<Ref> ref;
        StorePath rest;  // below the entry
    };
    using Observer = std::shared_ptr<AnyStoreObserver>;

    static std::optional<K> entryKey(const KeyPathComponent& component) {
        auto* entry = dynamic_cast<const detail::EntryComponent<Dictionary>*>(&component);
        if (!entry) {
            detail::reportUnsupportedDictionaryPath();
            return std::nullopt;
        }
        return entry->key();
    }

    // The key's child store, made (outside the lock: the generator may read other stores) when the
    // key is present and has none yet. A store made by another thread meanwhile wins.
    std::optional<Store<V>> childStore(const K& key) const {
        std::optional<E> element;
        {
            std::shared_lock lock(lock_);
            if (auto it = stores_.find(key); it != stores_.end()) return it->second;
            auto e = keyMapping_.find(key);
            if (e == keyMapping_.end()) return std::nullopt;
            element = e->second;
        }
        Store<V> made = generator_(*element);
        std::lock_guard lock(lock_);
        if (auto it = stores_.find(key); it != stores_.end()) return it->second;
        auto e = keyMapping_.find(key);
        if (e != keyMapping_.end() && e->second == *element) stores_.emplace(key, made);
        return made;
    }

    Dictionary readWhole(LockedStores locked) const {
        std::vector<K> keys;
        {
            std::shared_lock lock(lock_);
            for (const auto& [k, _] : keyMapping_) keys.push_back(k);
        }
        Dictionary whole;
        for (const auto& k : keys) {
            auto child = childStore(k);
            if (!child) continue;
            if (auto v = child->rootStore()->template readValue<V>(child->path(), locked, false)) whole.emplace(k, std::move(*v));
        }
        return whole;
    }

    void removeWhole(const Ref* ref) {
        std::lock_guard lock(lock_);
        auto it = std::find_if(observers_.begin(), observers_.end(), [&](const auto& r) { return r.get() == ref; });
        if (it != observers_.end()) observers_.erase(it);
    }
    void removeNested(const K& key, const Ref* ref) {
        std::lock_guard lock(lock_);
        auto list = nestedObservers_.find(key);
        if (list == nestedObservers_.end()) return;
        auto& entries = list->second;
        auto it = std::find_if(entries.begin(), entries.end(), [&](const Nested& n) { return n.ref.get() == ref; });
        if (it != entries.end()) entries.erase(it);
        if (entries.empty()) nestedObservers_.erase(list);
    }

    // What one key update tells its observers.
    struct Notification {
        std::vector<Observer> whole;
        std::any oldValue, newValue;
        std::vector<Observer> nested;
        std::map<const AnyStoreObserver*, std::any> oldNested, newNested;
    };

    // One emission of the keys publisher. Old values are read before the tables change and new ones
    // after, all without this store's lock; observers are told after the next update may start, so
    // an observer that makes the keys publisher emit again does not wait for itself.
    void update(const std::vector<E>& collection, const KeyMapper& keyMapper) {
        Notification n = applyKeys(collection, keyMapper);
        for (const auto& o : n.whole) {
            auto options = o->options();
            o->deliver(o->makeChange(options.contains(StoreObservingOptions::oldValue) ? n.oldValue : std::any(),
                                     options.contains(StoreObservingOptions::newValue) ? n.newValue : std::any()),
                       o->queue());
        }
        auto recorded = [](const std::map<const AnyStoreObserver*, std::any>& values, const AnyStoreObserver* key) {
            auto it = values.find(key);
            return it == values.end() ? std::any() : it->second;
        };
        for (const auto& o : n.nested) {
            auto options = o->options();
            o->deliver(o->makeChange(options.contains(StoreObservingOptions::oldValue) ? recorded(n.oldNested, o.get()) : std::any(),
                                     options.contains(StoreObservingOptions::newValue) ? recorded(n.newNested, o.get()) : std::any()),
                       o->queue());
        }
    }

    Notification applyKeys(const std::vector<E>& collection, const KeyMapper& keyMapper) {
        std::lock_guard serial(updateMutex_);
        std::vector<Observer> whole;
        std::map<K, E> oldElements;
        std::map<K, std::vector<Nested>> nested;
        std::map<K, Store<V>> oldStores;
        {
            std::shared_lock lock(lock_);
            for (const auto& r : observers_)
                if (auto o = r->observer.lock()) whole.push_back(std::move(o));
            oldElements = keyMapping_;
            nested = nestedObservers_;
            oldStores = stores_;
        }
        bool wantOld = false, wantNew = false;
        for (const auto& o : whole) {
            wantOld = wantOld || o->options().contains(StoreObservingOptions::oldValue);
            wantNew = wantNew || o->options().contains(StoreObservingOptions::newValue);
        }
        std::any oldValue = wantOld ? std::any(readWhole({})) : std::any();

        std::map<K, E> newElements;
        std::set<K> addedOrChanged;
        std::set<K> goneOrChanged;
        for (const auto& [k, _] : oldElements) goneOrChanged.insert(k);
        for (const auto& element : collection) {
            K key = keyMapper(element);
            auto old = oldElements.find(key);
            if (old == oldElements.end() || !(old->second == element))
                addedOrChanged.insert(key);
            else
                goneOrChanged.erase(key);
            newElements.insert_or_assign(key, element);
        }
        std::set<K> affected = goneOrChanged;
        affected.insert(addedOrChanged.begin(), addedOrChanged.end());

        std::vector<Observer> notified;
        std::map<const AnyStoreObserver*, std::any> oldNested, newNested;
        std::vector<Observer> wantsNew;
        auto file = [&](const Observer& o) {
            if (std::find(notified.begin(), notified.end(), o) == notified.end()) notified.push_back(o);
        };
        for (const auto& key : affected) {
            auto list = nested.find(key);
            if (list == nested.end()) continue;
            bool isNew = !goneOrChanged.count(key);
            for (const auto& entry : list->second) {
                auto o = entry.ref->observer.lock();
                if (!o) continue;
                bool withOld = o->options().contains(StoreObservingOptions::oldValue);
                if (isNew) {
                    if (withOld) oldNested.insert_or_assign(o.get(), o->getValue({}));
                } else {
                    file(o);
                    if (auto child = oldStores.find(key); child != oldStores.end()) {
                        if (withOld) oldNested.insert_or_assign(o.get(), o->getValue({}));
                        child->second.rootStore()->addObserver(o, {}, {child->second.path().appending(entry.rest)});
                    }
                }
                if (o->options().contains(StoreObservingOptions::newValue)) wantsNew.push_back(o);
            }
        }

        {
            std::lock_guard lock(lock_);
            for (const auto& [k, _] : keyMapping_)
                if (!newElements.count(k) || addedOrChanged.count(k)) stores_.erase(k);
            keyMapping_ = std::move(newElements);
        }

        for (const auto& key : addedOrChanged) {
            auto list = nested.find(key);
            if (list == nested.end()) continue;
            for (const auto& entry : list->second) {
                auto o = entry.ref->observer.lock();
                if (!o) continue;
                file(o);
                auto child = childStore(key);
                if (!child) {
                    detail::reportMissingChildStore();
                    continue;
                }
                o->setOptions(o->options() - StoreObservingOptions::initial);
                child->rootStore()->addObserver(o, {child->path().appending(entry.rest)}, {});
            }
        }
        for (const auto& o : wantsNew) newNested.insert_or_assign(o.get(), o->getValue({}));
        std::any newValue = wantNew ? std::any(readWhole({})) : std::any();

        return Notification{std::move(whole), std::move(oldValue), std::move(newValue), std::move(notified), std::move(oldNested),
                            std::move(newNested)};
    }

    Generator generator_;
    mutable std::shared_mutex lock_;
    std::mutex updateMutex_;  // one key update at a time, taken before anything else
    CancellablePtr cancellable_;
    std::map<K, E> keyMapping_;
    std::vector<std::shared_ptr<Ref>> observers_;
    std::map<K, std::vector<Nested>> nestedObservers_;  // also for keys not present now
    mutable std::map<K, Store<V>> stores_;
};

// A dictionary store whose keys follow `keysPublisher` (collections of elements): `keyMapper` gives
// an element's key and `generator` its child store.
template <PublisherType P, class KeyMapper, class Generator>
    requires std::is_same_v<typename P::Failure, Never>
auto mappedDict(const P& keysPublisher, KeyMapper keyMapper, Generator generator) {
    using C = typename P::Output;
    using E = typename C::value_type;
    using K = std::remove_cvref_t<std::invoke_result_t<KeyMapper&, const E&>>;
    using V = typename std::invoke_result_t<Generator&, const E&>::Value;
    auto root = std::make_shared<MappedDictRootStore<E, K, V>>(std::move(generator));
    root->start(eraseToAnyPublisher(keysPublisher), std::move(keyMapper));
    return Store<std::map<K, V>>(root, StorePath());
}

}  // namespace store
