#include "store/MutatingStore.h"

#include <array>
#include <cstdint>

#include <fundix/Assert.h>

#include "store/Lifter.h"

#include "LifterChoice.h"

namespace store::detail {

namespace {
// Views check on every read and write: only a failed check goes to the assertion hook, and its
// message is made only when the hook asks for it.
bool checkInReducer(bool ok, int line, const char* message) {
    if (!ok) fundix::AssertFundix::assertClosure([] { return false; }, [message] { return std::string(message); }, "Store/MutatingStore", line);
    return ok;
}
}  // namespace

bool checkMutating(const AnyRootStore& root, int line) {
    return checkInReducer(root.isMutating(), line, "Trying to access MutatingStore value outside of Reducer call");
}

bool checkDispatching(const AnyRootStore& root, int line) {
    return checkInReducer(root.isMutating(), line, "Trying to dispatch on MutatingStore outside of Reducer call");
}

void checkRelativePath(const StorePath& relative, TypeId parentType, TypeId childType) {
    bool ok;
    if (relative.empty()) {
        ok = parentType == childType;
    } else {
        TypeId first = relative[0]->rootType();
        ok = first == parentType || (first->isOptional() && first->wrapped == parentType);
    }
    check(ok, "Store/MutatingStore", __LINE__, "");
}

namespace {
// One lifting step as it was last taken on this thread: the choice and the parent store depend only
// on the registry, the effect's action type, the root's state and action types and the store's path
// and type, so a run of effects from one view (a reducer announcing each file it decided) chooses
// once. The registry snapshot keeps the lifter alive; nothing here holds a root store.
struct LiftStep {
    std::uint64_t generation = 0;
    TypeId effectType = nullptr;
    TypeId rootState = nullptr;
    TypeId rootAction = nullptr;
    TypeId valueType = nullptr;
    StorePath path;
    std::shared_ptr<const LifterRegistry> registry;
    const AnyLifter* lifter = nullptr;
    StorePath parentPath;
    TypeId parentType = nullptr;

    bool matches(std::uint64_t g, TypeId effect, const AnyRootStore& root, const AnyStore& store) const {
        return registry && generation == g && effectType == effect && rootState == root.stateType() &&
               rootAction == root.rootActionType() && valueType == store.valueType() && path == store.path();
    }
};

const LiftStep* liftStep(const std::shared_ptr<AnyRootStore>& root, const AnyStore& store, TypeId effectType) {
    constexpr std::size_t kept = 4;
    thread_local std::array<LiftStep, kept> steps;
    thread_local std::size_t next = 0;
    const std::uint64_t generation = lifterGeneration();
    for (const auto& step : steps)
        if (step.matches(generation, effectType, *root, store)) return &step;
    auto registry = registeredLifters();
    const AnyLifter* chosen = chooseLifter(*registry, Carried::effect, effectType, store.valueType(), root->rootActionType(), store.path());
    if (!chosen) return nullptr;
    AnyStore parent = chosen->anyParent(store);
    LiftStep& step = steps[next];
    next = (next + 1) % kept;
    step = LiftStep{generation,        effectType, root->stateType(), root->rootActionType(), store.valueType(), store.path(),
                    std::move(registry), chosen,   parent.path(),     parent.valueType()};
    return &step;
}

// One lifting step: the child's state is handed to the lifter in place (read without a copy, so an
// effect never copies the tables of the states it passes through), then the lifted effect goes to
// the root store when it takes that type, else one level further up. The effect is used up: an
// action it carries moves into the lifted one.
void liftEffect(const std::shared_ptr<AnyRootStore>& root, const AnyStore& store, AnyEffect&& effect, const EffectDispatchMethod& method,
                int level) {
    // A registry that lifts in a circle gives up instead of spinning.
    if (level >= 256) return report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
    const LiftStep* step = liftStep(root, store, effect.actionType);
    if (!step) return report("Store/MutatingStore", __LINE__, "Lifter for " + typeName(effect.actionType) + " is not registered");
    // Registered lifters are never removed, so the lifter outlives the step; the parent is read out
    // before anything else may take the step's place.
    const AnyLifter* chosen = step->lifter;
    const StorePath parentPath = step->parentPath;
    const TypeId parentType = step->parentType;
    std::optional<AnyEffect> lifted;
    const AnyRootStore* self = root.get();
    root->read(store.path(), LockedStores(&self, 1), false,
               [&](const void* value, TypeId type) { lifted = chosen->flatMapAny(std::move(effect), value, type); });
    if (!lifted) return report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
    if (root->canHandle(lifted->actionType, parentPath)) return root->enqueue(std::move(*lifted), method);
    liftEffect(root, AnyStore(root, parentPath, parentType), std::move(*lifted), method, level + 1);
}
}  // namespace

void scheduleEffect(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, AnyEffect effect,
                    const EffectDispatchMethod& method) {
    if (root->rootActionType() == effect.actionType) return root->enqueue(std::move(effect), method);
    if (root->takeForeignEffect(effect, method)) return;
    liftEffect(root, AnyStore(root, path, valueType), std::move(effect), method, 0);
}

}  // namespace store::detail
