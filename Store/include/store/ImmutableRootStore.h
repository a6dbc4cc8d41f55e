#pragma once
// A root store of one value that never changes: a constant standing where a store is expected. It
// takes no action, records no change and keeps no observer; an observer that asks for an initial
// value gets it once, at registration.
//
//     Store<int> five(ImmutableRootStore<int>::make(5), StorePath());

#include "store/Store.h"

namespace store {

namespace detail {
// Where a derived store's read starts: the first component that is neither an identity key path nor
// one starting at an optional (those are looked through); the path's length when there is none.
std::size_t firstSignificantComponent(const StorePath& path);
// Reads a path from a value that is not behind a lock, starting at its first significant component.
void readConstant(const void* value, TypeId type, const StorePath& path, fundix::FunctionRef<void(const void*, TypeId)> sink);
// Delivers the initial change, when asked for, at once on this thread; `initial` is then used up.
void deliverInitialChange(const AnyRootStore& store, const std::shared_ptr<AnyStoreObserver>& observer);
}  // namespace detail

template <class T>
class ImmutableRootStore final : public AnyRootStore {
public:
    explicit ImmutableRootStore(T value) : value_(std::move(value)) {}
    static std::shared_ptr<ImmutableRootStore> make(T value) { return std::make_shared<ImmutableRootStore>(std::move(value)); }

    TypeId stateType() const override { return typeId<T>(); }
    bool canHandle(TypeId, const StorePath&) const override { return false; }
    void addObserver(const std::shared_ptr<AnyStoreObserver>& observer, const std::vector<StorePath>&,
                     const std::vector<StorePath>&) override {
        detail::deliverInitialChange(*this, observer);
    }
    void read(const StorePath& path, LockedStores, bool, fundix::FunctionRef<void(const void*, TypeId)> sink) const override {
        detail::readConstant(&value_, typeId<T>(), path, sink);
    }
    bool isMutating() const override { return false; }

private:
    const T value_;
};

}  // namespace store
