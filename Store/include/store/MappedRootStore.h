#pragma once
// A store of a value computed, at every read, from other stores (its sources), each standing for
// one member of the value. Reads through a mapped member go to its source; observers are handed to
// the sources' root stores under translated paths; actions on a mapped member go to its source, and
// actions on the whole value to the handler registered for their type with `routing`.
//
//     auto summary = mapped<Summary>([](int total, std::string name) { return Summary{total, name}; },
//                                    mapping(&Summary::total, app[&AppState::total]),
//                                    mapping(&Summary::name, profile[&Profile::name]));
//     routing<SummaryAction>(summary, [app](SummaryAction a) { app.dispatch(...); });

#include <mutex>
#include <tuple>
#include <unordered_map>

#include "store/Store.h"

namespace store {

// One member of a mapped value and the store it is read from.
template <class T, class U>
struct Mapping {
    KeyPath<T, U> keyPath;
    Store<U> store;
};

template <class T, class U>
Mapping<T, U> mapping(KeyPath<T, U> keyPath, Store<U> store) {
    return {std::move(keyPath), std::move(store)};
}
template <class T, class U>
Mapping<T, U> mapping(U T::*member, Store<U> store) {
    return {KeyPath<T, U>(member), std::move(store)};
}

// The part of every mapped root store that does not depend on its value type.
class MappedRootStoreBase : public AnyRootStore {
public:
    struct Source {
        ComponentPtr member;  // the key path's one component
        AnyStore store;
    };
    using Handler = std::function<void(const AnyAction&)>;

    MappedRootStoreBase(TypeId stateType, std::vector<Source> sources);
    ~MappedRootStoreBase() override;

    TypeId stateType() const override { return stateType_; }
    bool canHandle(TypeId actionType, const StorePath& path) const override;
    void dispatch(const AnyAction& action, const StorePath& path) override;
    void addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& paths,
                     const std::vector<StorePath>& nestedPaths) override;
    void read(const StorePath& path, LockedStores locked, bool fromStore, fundix::FunctionRef<void(const void*, TypeId)> sink) const override;
    bool isMutating() const override { return false; }

    // Replaces the handler of an action type.
    void setHandler(TypeId actionType, Handler handler);

protected:
    // Runs the initializer over the sources' current values and hands the result to `use`.
    virtual void computeValue(LockedStores locked, fundix::FunctionRef<void(const void*)> use) const = 0;

private:
    const Source* source(const StorePath& path, std::size_t& first) const;

    TypeId stateType_;
    std::vector<Source> sources_;  // in the order given
    mutable std::mutex handlersLock_;
    std::unordered_map<HashableType, Handler> handlers_;
};

template <class T>
class MappedRootStore final : public MappedRootStoreBase {
public:
    using Initializer = std::function<T(LockedStores locked)>;
    MappedRootStore(Initializer initializer, std::vector<Source> sources)
        : MappedRootStoreBase(typeId<T>(), std::move(sources)), initializer_(std::move(initializer)) {}

private:
    void computeValue(LockedStores locked, fundix::FunctionRef<void(const void*)> use) const override {
        T value = initializer_(locked);
        use(&value);
    }
    Initializer initializer_;
};

namespace detail {
ComponentPtr mappedMember(const std::vector<ComponentPtr>& keyPath, const std::vector<MappedRootStoreBase::Source>& earlier);
[[noreturn]] void routingOnUnmappedStore();
}  // namespace detail

// A store of T computed by `initializer` from the current values of 1 to 20 sources, read one after
// another in argument order.
template <class T, class F, class... U>
Store<T> mapped(F initializer, Mapping<T, U>... mappings) {
    static_assert(sizeof...(U) >= 1 && sizeof...(U) <= 20, "a mapped store has 1 to 20 mappings");
    std::vector<MappedRootStoreBase::Source> sources;
    (sources.push_back({detail::mappedMember(mappings.keyPath.components(), sources), AnyStore(mappings.store)}), ...);
    auto init = [initializer = std::move(initializer), stores = std::make_tuple(mappings.store...)](LockedStores locked) -> T {
        auto values = std::apply([&](const auto&... s) { return std::tuple<U...>{s.unsafeValue(locked)...}; }, stores);
        return std::apply(initializer, std::move(values));
    };
    return Store<T>(std::make_shared<MappedRootStore<T>>(std::move(init), std::move(sources)), StorePath());
}

// Routes actions of type A dispatched on the mapped store (or a member without a mapping) to
// `dispatch`; a second call for A replaces the first. Returns the store, for chaining.
template <Action A, class T>
Store<T> routing(Store<T> store, std::function<void(A)> dispatch) {
    auto* mappedStore = dynamic_cast<MappedRootStore<T>*>(store.rootStore().get());
    if (!mappedStore) detail::routingOnUnmappedStore();
    mappedStore->setHandler(typeId<A>(), [dispatch = std::move(dispatch)](const AnyAction& action) {
        if (auto* a = action.as<A>()) dispatch(*a);
    });
    return store;
}

}  // namespace store
