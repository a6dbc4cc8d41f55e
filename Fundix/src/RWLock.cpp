/*
 * Wraps a POSIX read-write lock and turns a failed init, lock or unlock into a fatal error, so
 * callers have no result to check.
 */
#include "fundix/RWLock.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fundix/Assert.h"

namespace fundix {

namespace {
void check(int rc, const char* what) {
    if (rc == 0) return;
    // The pthread functions return their error code instead of setting errno, hence rc.
    if (rc == EDEADLK) FUNDIX_FATAL(std::string("RWLock: ") + what + " by the thread that holds the write lock");
    FUNDIX_FATAL(std::string("RWLock: ") + what + " failed: " + std::strerror(rc));
}
}  // namespace

RWLock::RWLock() { check(pthread_rwlock_init(&lock_, nullptr), "init"); }
RWLock::~RWLock() { pthread_rwlock_destroy(&lock_); }
void RWLock::rdlock() { check(pthread_rwlock_rdlock(&lock_), "rdlock"); }
void RWLock::wrlock() { check(pthread_rwlock_wrlock(&lock_), "wrlock"); }
void RWLock::unlock() { check(pthread_rwlock_unlock(&lock_), "unlock"); }

}  // namespace fundix
