/*
 * Finds where a path first needs a real step into a value, hands the value there to a sink, and
 * sends an observer its one initial change.
 */
#include "store/ImmutableRootStore.h"

namespace store::detail {

std::size_t firstSignificantComponent(const StorePath& path) {
    for (std::size_t i = 0; i < path.count(); ++i) {
        const auto& c = *path[i];
        bool identity = c.kind() == KeyPathComponent::Kind::identity && c.rootType() == c.valueType();
        // Components rooted at an optional are passed over too: with an identity, an
        // optional-rooted step and a plain member, the result is 2.
        if (!identity && !c.rootType()->isOptional()) return i;
    }
    return path.count();
}

void readConstant(const void* value, TypeId type, const StorePath& path, fundix::FunctionRef<void(const void*, TypeId)> sink) {
    std::size_t first = firstSignificantComponent(path);
    if (first == path.count()) return sink(value, type);
    const auto* begin = path.components().data();
    walkValue(value, type, begin + first, begin + path.count(), sink);
}

void deliverInitialChange(const AnyRootStore& store, const std::shared_ptr<AnyStoreObserver>& observer) {
    auto options = observer->options();
    if (!options.contains(StoreObservingOptions::initial)) return;
    // Cleared before delivery, so registering the same observer again sends no second initial
    // change.
    observer->setOptions(options - StoreObservingOptions::initial);
    const AnyRootStore* self = &store;
    std::any value = observer->getValue(LockedStores(&self, 1));
    observer->deliver(observer->makeChange(std::any(), value), StoreObservingDispatchMethod::sync());
}

}  // namespace store::detail
