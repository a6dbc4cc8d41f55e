#pragma once
// Which registered lifter carries an action or effect one level up from a store.

#include <cstdint>

#include "store/Lifter.h"

namespace store::detail {

// Whether the lifter's parent state is one of the states above the store at `path`, on its way to
// the root. Several roots may lift one child type, each by its own lifters; only the lifters whose
// parent lies on this store's path lead to this store's root.
bool liftsAlong(const AnyLifter& lifter, const StorePath& path);

// Counts the registrations: a choice made while it had one value holds while it keeps it.
std::uint64_t lifterGeneration();

}  // namespace store::detail
