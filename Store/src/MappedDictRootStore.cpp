/*
 * Reports misuse of mapped dictionary stores and finds where a path leaves its leading identities.
 */
#include "store/MappedDictRootStore.h"

namespace store::detail {

void reportUnsupportedDictionaryPath() {
    report("Store/MappedDictRootStore", __LINE__, "Mapped Dictionary only supports \\.subscript[Key] KeyPaths for now");
}

void reportMissingChildStore() { report("Store/MappedDictRootStore", __LINE__, ""); }

std::size_t firstNonIdentityComponent(const StorePath& path) {
    for (std::size_t i = 0; i < path.count(); ++i) {
        const auto& c = *path[i];
        // Unlike firstSignificantComponent, this stops at a component rooted at an optional: after
        // one identity, such a component gives 1.
        if (!(c.kind() == KeyPathComponent::Kind::identity && c.rootType() == c.valueType())) return i;
    }
    return path.count();
}

}  // namespace store::detail
