#include "store/MutatingStore.h"

#include "store/Lifter.h"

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

void scheduleEffect(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, AnyEffect effect,
                    fundix::FunctionRef<std::any()> readState, const EffectDispatchMethod& method) {
    if (root->rootActionType() == effect.actionType) return root->enqueue(std::move(effect), method);

    AnyStore store(root, path, valueType);
    std::any state = readState();
    // Each step lifts one level; a registry that lifts in a circle gives up instead of spinning.
    for (int level = 0; level < 256; ++level) {
        TypeId current = effect.actionType;
        auto registry = registeredLifters();
        auto it = registry->find(HashableType{current});
        const AnyLifter* chosen = nullptr;
        if (it != registry->end())
            for (const auto& l : it->second)
                if (l->effectType() != l->rootActionType()) {
                    chosen = l.get();
                    break;
                }
        if (!chosen) return report("Store/MutatingStore", __LINE__, "Lifter for " + typeName(current) + " is not registered");
        auto lifted = chosen->flatMapAny(effect, state);
        if (!lifted) return report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
        effect = std::move(*lifted);
        store = chosen->anyParent(store);
        state = store.unsafeAnyValue();
        if (root->canHandle(effect.actionType, store.path())) return root->enqueue(std::move(effect), method);
    }
    report("Store/MutatingStore", __LINE__, "Dispatched action dropped");
}

}  // namespace store::detail
