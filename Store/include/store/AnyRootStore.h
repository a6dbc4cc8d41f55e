#pragma once
// The interface of every root store: the one place where a state value lives and changes. Lenses
// read through it, mutating views write through it, observers register with it and effects are
// handed to it. Root stores are compared by identity.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/FunctionRef.h>

#include "store/Action.h"
#include "store/Effect.h"
#include "store/KeyPath.h"
#include "store/StoreObservation.h"
#include "store/StorePath.h"

namespace store {

namespace detail {
// Misuse reports through the assertion hook, with the store's source tag ("Store/RootStore", ...).
void report(std::string_view file, int line, const std::string& message);
// Asks the hook with the condition; it reports when the condition is false.
void check(bool condition, std::string_view file, int line, const std::string& message);
[[noreturn]] void fatal(std::string_view file, int line);
}  // namespace detail

class AnyRootStore : public std::enable_shared_from_this<AnyRootStore> {
public:
    AnyRootStore() = default;
    virtual ~AnyRootStore() = default;
    AnyRootStore(const AnyRootStore&) = delete;
    AnyRootStore& operator=(const AnyRootStore&) = delete;

    virtual TypeId stateType() const;
    // Whether this root store reduces actions of that type at that path.
    virtual bool canHandle(TypeId actionType, const StorePath& path) const;
    // The action type a plain root store is built around; null for other kinds.
    virtual TypeId rootActionType() const { return nullptr; }
    virtual void addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& paths,
                             const std::vector<StorePath>& nestedPaths);
    // Reads the value at the path and hands it to `sink` (null: no value), taking the read lock
    // unless this root store is in `locked`. `fromStore`: a lens read, reported when made from a reducer.
    virtual void read(const StorePath& path, LockedStores locked, bool fromStore,
                      fundix::FunctionRef<void(const void* value, TypeId type)> sink) const;
    // Runs `body` on the value at the path in place, inside the running dispatch.
    virtual void mutate(const StorePath& path, TypeId valueType, fundix::FunctionRef<void(void* value, bool& unchanged)> body);
    // A write at a map that changes only the entries named by `keys` (entry components of that map):
    // observers below the map's other entries are not affected. Root stores without a keyed index
    // take it as a plain write.
    virtual void mutateEntries(const StorePath& path, TypeId valueType, const std::vector<ComponentPtr>& keys,
                               fundix::FunctionRef<void(void* value, bool& unchanged)> body) {
        (void)keys;
        mutate(path, valueType, body);
    }
    virtual void dispatch(const AnyAction& action, const StorePath& path);
    virtual void enqueue(AnyEffect effect, const EffectDispatchMethod& method);
    // An effect of an action type this root store does not take, before it is lifted: true when the
    // root store took it (a test store records such effects). By default none is taken.
    virtual bool takeForeignEffect(const AnyEffect& effect, const EffectDispatchMethod& method) {
        (void)effect;
        (void)method;
        return false;
    }
    // Whether a dispatch of this root store is running its reducers now.
    virtual bool isMutating() const;

    // Typed reads. A non-optional T with no value at the path (an empty optional on the way) is
    // reported and read as T's default value.
    template <class T>
    T value(const StorePath& path) const {
        return valueOrDefault<T>(readValue<T>(path, {}, true));
    }
    template <class T>
    T unsafeValue(const StorePath& path, LockedStores locked) const {
        return valueOrDefault<T>(readValue<T>(path, locked, false));
    }
    template <class T>
    std::optional<T> readValue(const StorePath& path, LockedStores locked, bool fromStore) const {
        std::optional<T> out;
        read(path, locked, fromStore, [&](const void* v, TypeId type) { out = convertValue<T>(v, type); });
        return out;
    }
    std::any readAny(const StorePath& path, TypeId type, LockedStores locked) const;

    friend bool operator==(const AnyRootStore& a, const AnyRootStore& b) { return &a == &b; }

private:
    template <class T>
    static T valueOrDefault(std::optional<T> v) {
        if (v) return std::move(*v);
        reportMissingValue(typeName(typeId<T>()));
        if constexpr (std::is_default_constructible_v<T>)
            return T{};
        else
            detail::fatal("Store/RootStore", __LINE__);
    }
    static void reportMissingValue(const std::string& type);
};

}  // namespace store
