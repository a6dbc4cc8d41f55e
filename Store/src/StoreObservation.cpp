/*
 * Manages the life of a store observer and the delivery of changes to it. A change enters deliver,
 * which runs or posts a step according to the dispatch method, and the step calls the block
 * through perform. A read-write lock guards the options, block, removal closure and
 * self-reference, but the block and the removals run outside it. Taking the observer off its store
 * happens on invalidate or on destruction.
 */
#include "store/StoreObservation.h"

namespace store {

namespace {
// Both guards unlock in the destructor, so a method can return a copy of a guarded member
// directly.
struct ReadLock {
    explicit ReadLock(fundix::RWLock& l) : lock(l) { lock.rdlock(); }
    ~ReadLock() { lock.unlock(); }
    fundix::RWLock& lock;
};
struct WriteLock {
    explicit WriteLock(fundix::RWLock& l) : lock(l) { lock.wrlock(); }
    ~WriteLock() { lock.unlock(); }
    fundix::RWLock& lock;
};
}  // namespace

namespace {
// The reference to an observer of a kind that names no typed reference of its own.
class ErasedObservingRef final : public AnyStoreObservingRef {
public:
    explicit ErasedObservingRef(std::weak_ptr<AnyStoreObserver> observer) : observer_(std::move(observer)) {}
    std::shared_ptr<AnyStoreObserver> observer() const override { return observer_.lock(); }

private:
    std::weak_ptr<AnyStoreObserver> observer_;
};
}  // namespace

std::shared_ptr<AnyStoreObservingRef> AnyStoreObserver::makeReference() {
    // The weak pointer is empty unless a shared_ptr already owns the observer, so one must exist
    // before this call.
    return std::make_shared<ErasedObservingRef>(weak_from_this());
}

AnyStoreObserver::AnyStoreObserver(StoreObservingDispatchMethod queue, StoreObservingOptions options, GetValue getValue)
    : queue_(std::move(queue)), getValue_(std::move(getValue)), options_(options) {}

AnyStoreObserver::~AnyStoreObserver() {
    if (removeObserver_) removeObserver_();
}

void AnyStoreObserver::retainSelfIfRequested() {
    // options() takes and releases the read lock itself, so it has to come before the write lock.
    if (!options().contains(StoreObservingOptions::retained)) return;
    WriteLock lock(lock_);
    // The observer owns itself from here on and stays alive until invalidate clears this pointer.
    retainCycle_ = shared_from_this();
}

StoreObservingOptions AnyStoreObserver::options() const {
    ReadLock lock(lock_);
    return options_;
}

void AnyStoreObserver::setOptions(StoreObservingOptions options) {
    WriteLock lock(lock_);
    options_ = options;
}

void AnyStoreObserver::setBlock(std::function<void(const AnyStoreChange&)> block) {
    // The block replaced is released after the lock (see `invalidate`).
    {
        WriteLock lock(lock_);
        std::swap(block_, block);
    }
}

void AnyStoreObserver::addRemoval(std::function<void()> removal) {
    WriteLock lock(lock_);
    if (!removeObserver_) {
        removeObserver_ = std::move(removal);
        return;
    }
    // Removals run in the order they were added: after A, B and C, the stored closure runs the one
    // for A and B, then C.
    removeObserver_ = [previous = std::move(removeObserver_), removal = std::move(removal)] {
        previous();
        removal();
    };
}

std::function<void()> AnyStoreObserver::removal() const {
    ReadLock lock(lock_);
    return removeObserver_;
}

void AnyStoreObserver::invalidate() {
    std::shared_ptr<AnyStoreObserver> retained;  // may hold the last reference: released at the end
    // Released after the lock: a dictionary observation's block holds its entry observers, whose
    // release takes the store's write lock, while a write takes this lock under the store's.
    std::function<void(const AnyStoreChange&)> block;
    {
        WriteLock lock(lock_);
        block = std::exchange(block_, nullptr);
        retained = std::move(retainCycle_);
    }
    // The closure stays stored and the destructor runs it again, so a removal must tolerate a
    // second call.
    if (auto r = removal()) r();
}

void AnyStoreObserver::perform(const AnyStoreChange& change) {
    std::function<void(const AnyStoreChange&)> block;
    {
        ReadLock lock(lock_);
        // The copy keeps the block alive while it runs, even if it calls setBlock or invalidate on
        // this observer.
        block = block_;
    }
    if (block) block(change);
}

void AnyStoreObserver::deliver(AnyStoreChange change, const StoreObservingDispatchMethod& method) {
    // A posted step doesn't keep the observer alive; if it is gone by then, the change is dropped.
    std::weak_ptr<AnyStoreObserver> weak = weak_from_this();
    auto step = [weak, change = std::move(change)] {
        if (auto self = weak.lock()) self->perform(change);
    };
    switch (method.kind()) {
    case StoreObservingDispatchMethod::Kind::sync:
        // Waiting on the main queue from the main thread would never end, so the step runs
        // directly there, as it does without a queue.
        if (!method.queue() || (method.queue() == fundix::DispatchQueue::main() && fundix::MainExecutor::isMainThread()))
            step();
        else
            method.queue()->sync(step);
        break;
    case StoreObservingDispatchMethod::Kind::async:
        method.queue()->async(std::move(step));
        break;
    case StoreObservingDispatchMethod::Kind::runLoop:
        method.loop()->perform(std::move(step), method.modes());
        break;
    case StoreObservingDispatchMethod::Kind::mainOrAsync:
        // Elsewhere than on the main thread, the default mode alone can use the main queue; other
        // modes need the run loop, which takes them as an argument.
        if (fundix::MainExecutor::isMainThread())
            step();
        else if (method.modes() == std::vector<fundix::RunLoopMode>{fundix::RunLoopMode::defaultMode})
            fundix::DispatchQueue::main()->async(std::move(step));
        else
            fundix::RunLoop::main()->perform(std::move(step), method.modes());
        break;
    case StoreObservingDispatchMethod::Kind::none:
        break;
    }
}

}  // namespace store
