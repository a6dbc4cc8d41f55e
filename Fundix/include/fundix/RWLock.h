#pragma once
// Read-write lock: shared reads, exclusive writes, one `unlock` for both.

#include <pthread.h>

#include <utility>

#include "fundix/Locking.h"

namespace fundix {

// Scopes of a read-write lock. Each runs the block under the lock and returns its result; a
// failure thrown by the block passes through after the lock is released.
class RWLocking {
public:
    virtual ~RWLocking() = default;
    virtual void rdlock() = 0;
    virtual void wrlock() = 0;
    virtual void unlock() = 0;

    template <class F>
    decltype(auto) withCriticalReadScope(F&& block) {
        rdlock();
        Release release{this};
        return std::forward<F>(block)();
    }
    template <class F>
    decltype(auto) withCriticalWriteScope(F&& block) {
        wrlock();
        Release release{this};
        return std::forward<F>(block)();
    }

private:
    struct Release {
        RWLocking* lock;
        ~Release() { lock->unlock(); }
    };
};

// Readers may nest read scopes on one thread (readers are preferred, so a waiting writer never
// blocks a nested read). A thread that holds the write lock and asks for the lock again is
// stopped with a fatal error rather than left deadlocked; asking for the write lock while holding
// a read lock deadlocks, so callers never upgrade. As a `Locking`, `lock()` takes the write lock.
class RWLock final : public RWLocking, public Locking {
public:
    RWLock();
    ~RWLock() override;
    RWLock(const RWLock&) = delete;
    RWLock& operator=(const RWLock&) = delete;

    void rdlock() override;
    void wrlock() override;
    void unlock() override;
    void lock() override { wrlock(); }

    using RWLocking::withCriticalReadScope;
    using RWLocking::withCriticalWriteScope;

private:
    pthread_rwlock_t lock_;
};

}  // namespace fundix
