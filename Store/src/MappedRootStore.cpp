/*
 * Presents several stores as one derived state. The first significant component of a path picks
 * the source mapped to that member, and reads, actions and observers go on to that source's root
 * store with the path rewritten. Without a matching source, reads walk a freshly computed value
 * and actions go to the handlers set by type, under a lock of their own.
 */
#include "store/MappedRootStore.h"

#include <fundix/Assert.h>

#include "store/ImmutableRootStore.h"

namespace store {

namespace detail {

ComponentPtr mappedMember(const std::vector<ComponentPtr>& keyPath, const std::vector<MappedRootStoreBase::Source>& earlier) {
    // A mapping names one member; a longer key path could never be met as one component.
    check(keyPath.size() == 1, "Store/Mapping", __LINE__, "A mapping's key path names one member");
    // Source look-up takes the first match, so a second mapping of the same member would never be
    // reached.
    for (const auto& s : earlier) check(!(*s.member == *keyPath.front()), "Store/Mapping", __LINE__, "Two mappings of one member");
    return keyPath.front();
}

void routingOnUnmappedStore() { fundix::fatalError("Can only setup routing for Mapped Store", "Store/Mapping", __LINE__); }

}  // namespace detail

MappedRootStoreBase::MappedRootStoreBase(TypeId stateType, std::vector<Source> sources)
    : stateType_(stateType), sources_(std::move(sources)) {}

MappedRootStoreBase::~MappedRootStoreBase() = default;

const MappedRootStoreBase::Source* MappedRootStoreBase::source(const StorePath& path, std::size_t& first) const {
    // Set even when null is returned: read uses it to tell the whole value from an unmapped
    // member.
    first = detail::firstSignificantComponent(path);
    if (first == path.count()) return nullptr;
    for (const auto& s : sources_)
        if (*s.member == *path[first]) return &s;
    return nullptr;
}

namespace {
// The source's path followed by the components after the significant one.
StorePath sourcePath(const AnyStore& store, const StorePath& path, std::size_t first) {
    // The mapped member itself is replaced by the source's path: with source path x.y, path m.n
    // and first = 0, the result is x.y.n.
    std::vector<ComponentPtr> rest(path.begin() + static_cast<std::ptrdiff_t>(first) + 1, path.end());
    return store.path().appending(rest);
}
}  // namespace

void MappedRootStoreBase::read(const StorePath& path, LockedStores locked, bool fromStore,
                               fundix::FunctionRef<void(const void*, TypeId)> sink) const {
    std::size_t first;
    if (const Source* s = source(path, first))
        return s->store.rootStore()->read(sourcePath(s->store, path, first), locked, fromStore, sink);
    computeValue(locked, [&](const void* value) {
        if (first == path.count()) return sink(value, stateType_);
        const auto* begin = path.components().data();
        walkValue(value, stateType_, begin + first, begin + path.count(), sink);
    });
}

// A source that is itself a lens below another derived store needs its own path in front of the
// rest to find its member, so actions travel with the same path that reads use.
bool MappedRootStoreBase::canHandle(TypeId actionType, const StorePath& path) const {
    std::size_t first;
    // A mapped path is answered by its source alone; the handlers here count only when no source
    // matches.
    if (const Source* s = source(path, first)) return s->store.rootStore()->canHandle(actionType, sourcePath(s->store, path, first));
    std::lock_guard lock(handlersLock_);
    return handlers_.count(HashableType{actionType}) > 0;
}

void MappedRootStoreBase::dispatch(const AnyAction& action, const StorePath& path) {
    std::size_t first;
    if (const Source* s = source(path, first)) return s->store.rootStore()->dispatch(action, sourcePath(s->store, path, first));
    // Copied under the lock and called after its release, so a handler may dispatch here again or
    // set handlers without deadlocking.
    Handler handler;
    {
        std::lock_guard lock(handlersLock_);
        auto it = handlers_.find(HashableType{action.type()});
        if (it != handlers_.end()) handler = it->second;
    }
    if (!handler) return detail::report("Store/Mapping", __LINE__, "No routing for " + typeName(action.type()));
    handler(action);
}

void MappedRootStoreBase::setHandler(TypeId actionType, Handler handler) {
    std::lock_guard lock(handlersLock_);
    // Setting a handler again for the same action type replaces the earlier one.
    handlers_.insert_or_assign(HashableType{actionType}, std::move(handler));
}

void MappedRootStoreBase::addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>& paths,
                                      const std::vector<StorePath>& nestedPaths) {
    for (const auto& path : paths) {
        std::size_t first = detail::firstSignificantComponent(path);
        if (first == path.count()) continue;  // the whole value: no source can tell of its changes
        if (*path[first] == *markers::nestedChange()) {
            // A nested change may come from any source, so the observer is registered at the
            // nested-change marker below each source's own path.
            for (const auto& s : sources_)
                s.store.rootStore()->addObserver(observer, {s.store.path().appending(markers::nestedChange())}, {});
            continue;
        }
        if (const Source* s = source(path, first)) s->store.rootStore()->addObserver(observer, {sourcePath(s->store, path, first)}, {});
    }
    for (const auto& nested : nestedPaths) {
        std::size_t first;
        // Nested paths stay in the third argument, since a root store drops the observer's
        // registrations below them instead of adding new ones.
        if (const Source* s = source(nested, first)) s->store.rootStore()->addObserver(observer, {}, {sourcePath(s->store, nested, first)});
    }
}

}  // namespace store
