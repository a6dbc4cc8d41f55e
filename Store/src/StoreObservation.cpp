#include "store/StoreObservation.h"

#include <mutex>

namespace store {

AnyStoreObserver::AnyStoreObserver(StoreObservingDispatchMethod queue, StoreObservingOptions options, GetValue getValue)
    : queue_(std::move(queue)), getValue_(std::move(getValue)), options_(options) {}

AnyStoreObserver::~AnyStoreObserver() {
    if (removeObserver_) removeObserver_();
}

void AnyStoreObserver::retainSelfIfRequested() {
    if (!options().contains(StoreObservingOptions::retained)) return;
    std::unique_lock lock(lock_);
    retainCycle_ = shared_from_this();
}

StoreObservingOptions AnyStoreObserver::options() const {
    std::shared_lock lock(lock_);
    return options_;
}

void AnyStoreObserver::setOptions(StoreObservingOptions options) {
    std::unique_lock lock(lock_);
    options_ = options;
}

void AnyStoreObserver::setBlock(std::function<void(const AnyStoreChange&)> block) {
    std::unique_lock lock(lock_);
    block_ = std::move(block);
}

void AnyStoreObserver::addRemoval(std::function<void()> removal) {
    std::unique_lock lock(lock_);
    if (!removeObserver_) {
        removeObserver_ = std::move(removal);
        return;
    }
    removeObserver_ = [previous = std::move(removeObserver_), removal = std::move(removal)] {
        previous();
        removal();
    };
}

std::function<void()> AnyStoreObserver::removal() const {
    std::shared_lock lock(lock_);
    return removeObserver_;
}

void AnyStoreObserver::invalidate() {
    std::shared_ptr<AnyStoreObserver> retained;  // may hold the last reference: released at the end
    {
        std::unique_lock lock(lock_);
        block_ = nullptr;
        retained = std::move(retainCycle_);
    }
    if (auto r = removal()) r();
}

void AnyStoreObserver::perform(const AnyStoreChange& change) {
    std::function<void(const AnyStoreChange&)> block;
    {
        std::shared_lock lock(lock_);
        block = block_;
    }
    if (block) block(change);
}

void AnyStoreObserver::deliver(AnyStoreChange change, const StoreObservingDispatchMethod& method) {
    std::weak_ptr<AnyStoreObserver> weak = weak_from_this();
    auto step = [weak, change = std::move(change)] {
        if (auto self = weak.lock()) self->perform(change);
    };
    switch (method.kind()) {
    case StoreObservingDispatchMethod::Kind::sync:
        if (!method.queue() || (method.queue() == mainQueue() && isMainThread()))
            step();
        else
            method.queue()->sync(step);
        break;
    case StoreObservingDispatchMethod::Kind::async:
        method.queue()->async(std::move(step));
        break;
    case StoreObservingDispatchMethod::Kind::runLoop:
        method.loop()->perform(method.modes(), std::move(step));
        break;
    case StoreObservingDispatchMethod::Kind::mainOrAsync:
        if (isMainThread())
            step();
        else if (method.modes() == std::vector<std::string>{RunLoop::defaultMode})
            mainQueue()->async(std::move(step));
        else
            mainRunLoop()->perform(method.modes(), std::move(step));
        break;
    case StoreObservingDispatchMethod::Kind::none:
        break;
    }
}

}  // namespace store
