#pragma once
// What a file placement does with an item already standing at its destination.

#include <cstdint>
#include <functional>

#include "fundix/ModificationDate.h"
#include "fundix/URL.h"

namespace fundix {

// The item found at a destination, as the policy is shown it.
struct ExistingItem {
    URL url;
    std::int64_t size = 0;
    ModificationDate modified;
    bool isDirectory = false;
};

struct ReplacementPolicy {
    // Whether the existing item may be replaced; empty: never.
    std::function<bool(const ExistingItem&)> replaceIf;

    // A placement onto an existing item fails (the default).
    static ReplacementPolicy never() { return {}; }
    static ReplacementPolicy always() {
        return {[](const ExistingItem&) { return true; }};
    }
    static ReplacementPolicy when(std::function<bool(const ExistingItem&)> predicate) { return {std::move(predicate)}; }
    // Replaces only a file that still has the given size and modification time: the item a pointer
    // was made of, unchanged since.
    static ReplacementPolicy ifUnchanged(std::int64_t size, ModificationDate modified) {
        return {[size, modified](const ExistingItem& item) {
            return !item.isDirectory && item.size == size && item.modified == modified;
        }};
    }

    bool allows(const ExistingItem& item) const { return replaceIf && replaceIf(item); }
};

}  // namespace fundix
