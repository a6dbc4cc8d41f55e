#include "store/Lifter.h"

#include "LifterChoice.h"

#include <atomic>
#include <mutex>

namespace store {

namespace {
struct Registry {
    std::mutex mutex;
    std::shared_ptr<const LifterRegistry> snapshot = std::make_shared<const LifterRegistry>();
    std::atomic<std::uint64_t> generation{0};
};
Registry& registry() {
    static Registry r;
    return r;
}
}  // namespace

namespace {
// Lifters of the same parent and child states, actions and effect: the choice of a lifter goes by
// these alone, so of two such lifters only the one registered first is ever taken.
bool sameTypes(const AnyLifter& a, const AnyLifter& b) {
    return a.rootType() == b.rootType() && a.valueType() == b.valueType() && a.rootActionType() == b.rootActionType() &&
           a.actionType() == b.actionType() && a.effectType() == b.effectType();
}
}  // namespace

void registerLifter(std::shared_ptr<const AnyLifter> lifter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Every root built from the same reducers registers the same lifters again (a process that makes
    // many hosts, the tests): a lifter of the same types as one registered adds nothing the choice
    // could ever take, and would only lengthen every look-up and keep the lifter alive for good.
    if (auto it = r.snapshot->find(HashableType{lifter->actionType()}); it != r.snapshot->end())
        for (const auto& known : it->second)
            if (sameTypes(*known, *lifter)) return;
    // Lookups keep working on the snapshot they took; registration publishes a new one.
    auto next = std::make_shared<LifterRegistry>(*r.snapshot);
    (*next)[HashableType{lifter->actionType()}].push_back(lifter);
    if (lifter->effectType() != lifter->actionType()) (*next)[HashableType{lifter->effectType()}].push_back(lifter);
    r.snapshot = std::move(next);
    r.generation.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const LifterRegistry> registeredLifters() {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.snapshot;
}

namespace detail {
std::uint64_t lifterGeneration() { return registry().generation.load(std::memory_order_acquire); }

namespace {
// Whether the lifter's parent state is one of the states above the store at `path`, on its way to
// the root, as the walk up to a parent finds it: a state of the parent's type or, for a parent that
// is an optional, of the type it wraps.
bool liftsAlong(const AnyLifter& lifter, const StorePath& path) {
    const TypeId parent = lifter.rootType();
    for (const auto& component : path) {
        const TypeId above = component->rootType();
        if (above == parent || (parent->isOptional() && parent->wrapped == above)) return true;
    }
    return false;
}
}  // namespace

const AnyLifter* chooseLifter(const LifterRegistry& registry, Carried carried, TypeId type, TypeId valueType, TypeId rootActionType,
                              const StorePath& path) {
    auto it = registry.find(HashableType{type});
    if (it == registry.end()) return nullptr;
    // Along the path: straight, leading on, leading nowhere; then the same off the path.
    const AnyLifter* best[6] = {};
    for (const auto& lifter : it->second) {
        // Listed under both its action and its effect type; it carries only its own kind. An effect
        // whose type is already the parent's action would climb in a circle.
        const bool carries = carried == Carried::action
                                 ? lifter->actionType() == type
                                 : lifter->effectType() == type && lifter->effectType() != lifter->rootActionType();
        const bool fits = lifter->valueType() == valueType || (valueType->isOptional() && valueType->wrapped == lifter->valueType());
        if (!carries || !fits) continue;
        const TypeId parentAction = lifter->rootActionType();
        const int way = parentAction == rootActionType ? 0 : registry.contains(HashableType{parentAction}) ? 1 : 2;
        const int rank = (liftsAlong(*lifter, path) ? 0 : 3) + way;
        if (!best[rank]) best[rank] = lifter.get();
    }
    for (const AnyLifter* lifter : best)
        if (lifter) return lifter;
    return nullptr;
}

void reportWrongLiftedAction(TypeId expected, TypeId got) {
    report("Store/Lifter", __LINE__, "expected Action of " + typeName(expected) + " type got " + typeName(got));
}
void reportWrongLiftedStore(TypeId expected, TypeId got) {
    report("Store/Lifter", __LINE__, "expected Store of Store<" + typeName(expected) + "> type got Store<" + typeName(got) + ">");
}
void reportWrongLiftedState() { report("Store/Lifter", __LINE__, ""); }
}  // namespace detail

}  // namespace store
