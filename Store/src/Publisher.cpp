/*
 * Runs a cancel action at most once, on request or at destruction.
 */
#include "store/Publisher.h"

namespace store {

AnyCancellable::AnyCancellable(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

AnyCancellable::AnyCancellable(std::shared_ptr<Cancellable> cancellable)
    : cancel_([c = std::move(cancellable)] { c->cancel(); }) {}

AnyCancellable::~AnyCancellable() { cancel(); }

void AnyCancellable::cancel() {
    std::function<void()> c;
    {
        std::lock_guard lock(mutex_);
        c = std::move(cancel_);
        cancel_ = nullptr;
    }
    // Called outside the lock, so the action may itself call cancel, which then finds nothing.
    if (c) c();
}

}  // namespace store
