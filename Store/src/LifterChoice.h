#pragma once
// Which registered lifter carries an action or effect one level up from a store.

#include <cstdint>

#include "store/Lifter.h"

namespace store::detail {

enum class Carried { action, effect };

// The lifter that carries an action (or an effect) of `type` one level up from the store at `path`,
// of `valueType`, under a root that takes `rootActionType`; null when none is registered.
//
// Several roots may lift one child type, each by its own lifters, and the registry is process-wide.
// A lifter whose parent state lies on this store's way to the root leads to this root; among those,
// the one straight to this root's action comes first, then one whose parent action another lifter
// carries on, and one leading nowhere (another root's action from a parent state of the same type)
// last. A lifter off the path comes after all of those, in the same order: one may find its parent
// elsewhere, as one over a derived store does. Within a rank the first registered is taken.
const AnyLifter* chooseLifter(const LifterRegistry& registry, Carried carried, TypeId type, TypeId valueType, TypeId rootActionType,
                              const StorePath& path);

// Counts the registrations that added a lifter: a choice made while it had one value holds while it
// keeps it.
std::uint64_t lifterGeneration();

}  // namespace store::detail
