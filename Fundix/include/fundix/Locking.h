#pragma once
// Locks: the plain lock interface and the process-local mutex behind it.

#include <mutex>
#include <type_traits>
#include <utility>

namespace fundix {

// A plain lock. `withCriticalScope` runs a block under the lock and returns its result; a failure
// thrown by the block passes through after the lock is released.
class Locking {
public:
    virtual ~Locking() = default;
    virtual void lock() = 0;
    virtual void unlock() = 0;

    template <class F>
    decltype(auto) withCriticalScope(F&& block) {
        std::lock_guard guard(*this);
        return std::forward<F>(block)();
    }
};

// A non-recursive mutex. Locking it again from the thread that holds it is a programming error
// (it deadlocks); callers never nest critical scopes of one lock.
class OSLock final : public Locking {
public:
    OSLock() = default;
    OSLock(const OSLock&) = delete;
    OSLock& operator=(const OSLock&) = delete;

    void lock() override { mutex_.lock(); }
    void unlock() override { mutex_.unlock(); }
    bool tryLock() { return mutex_.try_lock(); }

    template <class F>
    decltype(auto) withCriticalScope(F&& block) {
        std::lock_guard guard(mutex_);
        return std::forward<F>(block)();
    }

private:
    std::mutex mutex_;
};

}  // namespace fundix
