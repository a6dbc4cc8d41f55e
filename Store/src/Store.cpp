/*
 * Carries the type-erased work of a store: finding a parent along a path, routing actions and
 * reading values out of the root. An action goes first to the root store, if that can handle it at
 * the path, and otherwise to a registered lifter chosen by the action, value and root action
 * types. Broken expectations end in an assertion, while the root store operations that have no
 * default behaviour end in a fatal error.
 */
#include "store/Store.h"

#include <fundix/Assert.h>

#include "store/Lifter.h"

#include "LifterChoice.h"

namespace store {

namespace detail {

// The condition closure is constantly false, so reaching this function is itself the failure.
void report(std::string_view file, int line, const std::string& message) {
    fundix::AssertFundix::assertClosure([] { return false; }, [&] { return message; }, file, line);
}

void check(bool condition, std::string_view file, int line, const std::string& message) {
    fundix::AssertFundix::assertClosure([&] { return condition; }, [&] { return message; }, file, line);
}

void fatal(std::string_view file, int line) { fundix::fatalError("Fatal error", file, line); }

// Drops components from the end until the one just dropped starts at the wanted type, or at the
// type an optional wanted wraps. For a path A to B to C with B wanted, dropping the step from B to
// C leaves a path that ends at B.
StorePath parentPath(const AnyRootStore& root, const StorePath& path, TypeId valueType, TypeId wanted) {
    if (valueType == wanted) return path;
    std::vector<ComponentPtr> components = path.components();
    if (!components.empty()) {
        TypeId r = components.back()->rootType();
        components.pop_back();
        while (r != wanted) {
            if (wanted->isOptional() && r == wanted->wrapped) break;
            if (components.empty()) break;
            r = components.back()->rootType();
            components.pop_back();
        }
    }
    // A value below an optional may be absent, so a plain type can't be promised there; only an
    // optional parent may be asked for through one.
    if (!wanted->isOptional()) {
        bool throughOptional = std::any_of(components.begin(), components.end(), [](const ComponentPtr& c) {
            return c->rootType()->isOptional() || c->valueType()->isOptional();
        });
        check(!throughOptional, "Store/Store", __LINE__, "Cannot get unwrapped Parent type because actual Parent is Optional");
    }
    // An empty path stands for the root state itself. This also catches a wanted type that the
    // loop never met before it ran out of components.
    bool fits = components.empty() ? root.stateType() == wanted : components.back()->valueType() == wanted;
    check(fits, "Store/Store", __LINE__, "Trying to get parent of wrong Store type");
    return StorePath(std::move(components));
}

// False means that the root declined the action and no lifter was chosen.
bool tryDispatch(const std::shared_ptr<AnyRootStore>& root, const StorePath& path, TypeId valueType, const AnyAction& action) {
    if (root->canHandle(action.type(), path)) {
        root->dispatch(action, path);
        return true;
    }
    auto registry = registeredLifters();
    // The result is a plain pointer, so the registry stays in a local until the lifter has run.
    const AnyLifter* chosen = chooseLifter(*registry, Carried::action, action.type(), valueType, root->rootActionType(), path);
    if (!chosen) return false;
    chosen->tryDispatch(action, AnyStore(root, path, valueType));
    return true;
}

void reportUnroutedAction(const AnyAction& action) {
    report("Store/Store", __LINE__, "Lifter for " + typeName(action.type()) + " is not registered");
}

// The path must have at least one component. It may start at the state type or at an optional of
// it.
void checkFirstComponent(const StorePath& path, TypeId stateType) {
    TypeId first = path[0]->rootType();
    check(first == stateType || (first->isOptional() && first->wrapped == stateType), "Store/Store", __LINE__, "");
}

void checkRootType(TypeId stateType, TypeId wanted) { check(stateType == wanted, "Store/Store", __LINE__, ""); }

}  // namespace detail

std::any AnyStore::unsafeAnyValue() const {
    const AnyRootStore* root = root_.get();
    // The root is named as already locked, so the list isn't empty and readAny passes false as the
    // flag of read.
    return root_->readAny(path_, valueType_, LockedStores(&root, 1));
}

AnyStore AnyStore::getAnyParent(TypeId type) const {
    if (type == valueType_) return *this;
    return AnyStore(root_, detail::parentPath(*root_, path_, valueType_, type), type);
}

// --- AnyRootStore: what a root store that does not provide an operation does -------------------

TypeId AnyRootStore::stateType() const { detail::fatal("Store/RootStore", __LINE__); }
bool AnyRootStore::canHandle(TypeId, const StorePath&) const { detail::fatal("Store/RootStore", __LINE__); }
void AnyRootStore::addObserver(const std::shared_ptr<AnyStoreObserver>&, const std::vector<StorePath>&, const std::vector<StorePath>&) {
    detail::fatal("Store/RootStore", __LINE__);
}
void AnyRootStore::read(const StorePath&, LockedStores, bool, fundix::FunctionRef<void(const void*, TypeId)>) const {
    detail::fatal("Store/RootStore", __LINE__);
}
void AnyRootStore::mutate(const StorePath&, TypeId, fundix::FunctionRef<void(void*, bool&)>) { detail::fatal("Store/RootStore", __LINE__); }
void AnyRootStore::dispatch(const AnyAction&, const StorePath&) { detail::fatal("Store/RootStore", __LINE__); }
void AnyRootStore::enqueue(AnyEffect, const EffectDispatchMethod&) { detail::fatal("Store/RootStore", __LINE__); }
bool AnyRootStore::isMutating() const { detail::fatal("Store/RootStore", __LINE__); }

std::any AnyRootStore::readAny(const StorePath& path, TypeId type, LockedStores locked) const {
    std::any out;
    read(path, locked, locked.empty(), [&](const void* v, TypeId t) {
        // Null means that nothing is at the path: an optional type still yields its empty value,
        // any other type leaves the result without a value.
        if (!v) {
            if (type->isOptional()) out = type->empty();
            return;
        }
        // Only a difference of one optional level is bridged. A stored int read as an optional int
        // is wrapped, and an optional int read as int is unwrapped; unrelated types leave the
        // result without a value.
        if (t == type) {
            if (t->copy) out = t->copy(v);
        } else if (type->isOptional() && type->wrapped == t) {
            if (type->wrapCopy) out = type->wrapCopy(v);
        } else if (t->isOptional() && t->wrapped == type) {
            if (const void* inner = t->unwrap(v); inner && type->copy) out = type->copy(inner);
            else if (!inner && type->isOptional()) out = type->empty();
        }
    });
    return out;
}

void AnyRootStore::reportMissingValue(const std::string& type) {
    detail::report("Store/RootStore", __LINE__, "No value of type " + type + " at the store path");
}

}  // namespace store
