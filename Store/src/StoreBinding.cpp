/*
 * Keeps a table of subscriptions per object, keyed by a hash of property owner and member, and
 * writes bound values on the main thread. Binding a property again cancels its earlier
 * subscription. One lock serves the tables of all objects and is let go before a subscription is
 * made or cancelled, so code run by those calls may use the tables itself.
 */
#include "store/StoreBinding.h"

#include <chrono>
#include <mutex>
#include <typeinfo>

#include <fundix/Throttler.h>

namespace store {

namespace {
// One lock for every object's table.
std::mutex& bindingLock() {
    static std::mutex lock;
    return lock;
}
}  // namespace

namespace detail {

struct BindingWriter::State {
    fundix::Throttler throttler{std::chrono::milliseconds(150), fundix::DispatchQueue::main(), false, throttleClock()};
    std::atomic<std::uint64_t> next{0};
    // The sequence number of the value last written; read and written on the main thread only.
    std::shared_ptr<std::uint64_t> lastWritten = std::make_shared<std::uint64_t>(0);
};

BindingWriter::BindingWriter() : state_(std::make_shared<State>()) {}
BindingWriter::~BindingWriter() = default;

void BindingWriter::deliver(std::function<void()> write) {
    // Numbers start at 1, so the initial lastWritten of 0 comes before every value.
    std::uint64_t sequence = ++state_->next;
    auto lastWritten = state_->lastWritten;
    if (fundix::MainExecutor::isMainThread()) {
        write();
        *lastWritten = sequence;
        return;
    }
    // A throttled value that a newer one (written on the main thread) overtook is dropped.
    state_->throttler.throttle([write = std::move(write), sequence, lastWritten] {
        // If value 4 waits here while value 5 is written directly, lastWritten is 5 and 4 is
        // skipped.
        if (sequence < *lastWritten) return;
        write();
        *lastWritten = sequence;
    });
}

// Hashes the bytes that member points to, not its address, so the same member of the same owner
// type gives the same key each time.
std::size_t propertyHash(const std::type_info& owner, const void* member, std::size_t size) {
    return combineHash(owner.hash_code(), hashBytes(member, size));
}

void installBinding(StoreBindable& object, std::size_t hash, const std::function<CancellablePtr()>& subscribe) {
    CancellablePtr previous;
    {
        std::lock_guard lock(bindingLock());
        auto it = object.bindings_.find(hash);
        if (it != object.bindings_.end()) previous = it->second;
    }
    // Cancelled before subscribe runs, so the old subscription can't write over what the new one
    // delivers.
    if (previous) previous->cancel();
    CancellablePtr subscription = subscribe();
    std::lock_guard lock(bindingLock());
    // The local previous still refers to the replaced entry, so overwriting it doesn't release it
    // under the lock.
    object.bindings_.insert_or_assign(hash, std::move(subscription));
}

}  // namespace detail

StoreBindable::~StoreBindable() {
    std::map<std::size_t, CancellablePtr> bindings;
    {
        std::lock_guard lock(bindingLock());
        bindings.swap(bindings_);
    }
}  // released here, outside the lock: each release cancels its subscription

std::size_t StoreBindable::bindingCount() const {
    std::lock_guard lock(bindingLock());
    return bindings_.size();
}

void StoreBindable::unbind(std::size_t propertyHash) {
    CancellablePtr binding;
    {
        std::lock_guard lock(bindingLock());
        auto it = bindings_.find(propertyHash);
        if (it != bindings_.end()) binding = it->second;
    }
    if (binding) binding->cancel();
    std::lock_guard lock(bindingLock());
    // Erasing a hash that was never bound does nothing, so unbind may be called at any time.
    bindings_.erase(propertyHash);
}

void StoreBindable::unbindAll() {
    std::vector<CancellablePtr> all;
    {
        std::lock_guard lock(bindingLock());
        for (auto& [_, c] : bindings_) all.push_back(c);
    }
    for (auto& c : all) c->cancel();
    std::lock_guard lock(bindingLock());
    bindings_.clear();
}

}  // namespace store
