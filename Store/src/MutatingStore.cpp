#include "store/MutatingStore.h"

#include "store/Lifter.h"

#include "LifterChoice.h"

namespace store::detail {

bool checkMutating(const AnyRootStore& root, int line) {
    bool ok = root.isMutating();
    check(ok, "Store/MutatingStore", line, "Trying to access MutatingStore value outside of Reducer call");
    return ok;
}

bool checkDispatching(const AnyRootStore& root, int line) {
    bool ok = root.isMutating();
    check(ok, "Store/MutatingStore", line, "Trying to dispatch on MutatingStore outside of Reducer call");
    return ok;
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
// One lifting step: the child's state is handed to the lifter in place (read without a copy, so an
// effect never copies the tables of the states it passes through), then the lifted effect goes to
// the root store when it takes that type, else one level further up.
void liftEffect(const std::shared_ptr<AnyRootStore>& root, const AnyStore& store, const AnyEffect& effect,
                const EffectDispatchMethod& method, int level) {
    // A registry that lifts in a circle gives up instead of spinning.
    if (level >= 256) return report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
    TypeId current = effect.actionType;
    auto registry = registeredLifters();
    auto it = registry->find(HashableType{current});
    const AnyLifter* chosen = nullptr;
    // Where several roots lift one child type (each registered its own lifters), only a lifter whose
    // parent state lies on this store's path leads to this root; among those, the one straight to
    // this root's action comes first, otherwise the first one registered.
    // A lifter off the path comes last, in the same order (one may find its parent elsewhere).
    if (it != registry->end()) {
        const AnyLifter* best[4] = {};  // along and straight, along, straight, any
        for (const auto& l : it->second) {
            if (l->effectType() == l->rootActionType()) continue;
            const int rank = (liftsAlong(*l, store.path()) ? 0 : 2) + (l->rootActionType() == root->rootActionType() ? 0 : 1);
            if (!best[rank]) best[rank] = l.get();
        }
        for (const AnyLifter* l : best)
            if (!chosen) chosen = l;
    }
    if (!chosen) return report("Store/MutatingStore", __LINE__, "Lifter for " + typeName(current) + " is not registered");
    std::optional<AnyEffect> lifted;
    const AnyRootStore* self = root.get();
    root->read(store.path(), LockedStores(&self, 1), false,
               [&](const void* value, TypeId type) { lifted = chosen->flatMapAny(effect, value, type); });
    if (!lifted) return report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
    AnyStore parent = chosen->anyParent(store);
    if (root->canHandle(lifted->actionType, parent.path())) return root->enqueue(std::move(*lifted), method);
    liftEffect(root, parent, *lifted, method, level + 1);
}
}  // namespace

void scheduleEffect(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, AnyEffect effect,
                    const EffectDispatchMethod& method) {
    if (root->rootActionType() == effect.actionType) return root->enqueue(std::move(effect), method);
    if (root->takeForeignEffect(effect, method)) return;
    liftEffect(root, AnyStore(root, path, valueType), effect, method, 0);
}

}  // namespace store::detail
