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

void registerLifter(std::shared_ptr<const AnyLifter> lifter) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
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

bool liftsAlong(const AnyLifter& lifter, const StorePath& path) {
    // As the walk up to a parent finds it: a state of the parent's type or, for a parent that is an
    // optional, of the type it wraps.
    const TypeId parent = lifter.rootType();
    for (const auto& component : path) {
        const TypeId above = component->rootType();
        if (above == parent || (parent->isOptional() && parent->wrapped == above)) return true;
    }
    return false;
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
