/*
 * Grants operations sets of locks on keys, each request as a whole or not at all, with arrival
 * order deciding between conflicting ones. acquire() grants a request at once or parks it on the
 * first lock that blocks it; release() and waive() take an operation's requests out, then have
 * grantReady() look again at what waits on the affected keys. Keys, requests and grants are
 * changed under one mutex, while callbacks are collected in Calls and run after it is unlocked.
 */
#include "ExclusivityController.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace fundix {

namespace {

int modeIndex(ExclusivityLock::Mode mode) { return static_cast<int>(mode); }

// The set is sorted, so its first element is the earliest. The strict comparison keeps a request,
// which is counted in these sets itself, from standing in its own way.
bool anyBefore(const std::multiset<std::uint64_t>& arrivals, std::uint64_t arrival) {
    return !arrivals.empty() && *arrivals.begin() < arrival;
}

}  // namespace

ExclusivityController& ExclusivityController::shared() {
    static auto* controller = new ExclusivityController();
    return *controller;
}

// `delta` is +1 when a request is granted and -1 when its operation lets go.
void ExclusivityController::hold(const std::vector<Lock>& locks, int delta) {
    for (const auto& lock : locks) {
        auto& h = lock.key->holders;
        switch (lock.mode) {
            case Mode::exclusive: h.exclusive += delta; break;
            case Mode::limited: h.limited += delta; break;
            case Mode::yielding: h.yielding += delta; break;
            case Mode::sharedBlocker: h.shared += delta; break;
        }
    }
}

// Must come after the last use of the key pointers, as it may destroy the keys: release() and
// waive() run grantReady() first. A request naming a key twice counted it twice, and is counted
// out twice here.
void ExclusivityController::forget(const std::vector<Lock>& locks) {
    for (const auto& lock : locks) {
        Key& key = *lock.key;
        if (--key.uses == 0 && key.holders.empty()) keys_.erase(*key.name);
    }
}

namespace {

// Counts a waiting request's locks in or out of what waits on their keys.
template <class Key, class Lock>
void countWaiting(const std::vector<Lock>& locks, std::uint64_t arrival, bool in) {
    using Mode = ExclusivityLock::Mode;
    for (const auto& l : locks) {
        Key& key = *l.key;
        auto count = [&](std::multiset<std::uint64_t>& arrivals) {
            // Erases one entry. Erasing by value would also remove the entry of another lock that
            // the same request has on this key.
            if (in) arrivals.insert(arrival);
            else arrivals.erase(arrivals.find(arrival));
        };
        if (l.mode == Mode::exclusive) count(key.exclusiveWaiting);
        // Waiting yielding locks are left out, so an exclusive request does not queue behind them.
        if (l.mode != Mode::yielding) count(key.nonYieldingWaiting);
        if (l.mode == Mode::exclusive || l.mode == Mode::sharedBlocker) key.blockersWaiting += in ? 1 : -1;
    }
}

}  // namespace

// Returns the first lock that cannot be had now, or null when the whole request can go; it changes
// nothing.
const ExclusivityController::Lock* ExclusivityController::firstBlocked(const Request& request) {
    for (const auto& l : request.locks) {
        const Key& key = *l.key;
        const Holders& h = key.holders;
        const bool aheadExclusive = anyBefore(key.exclusiveWaiting, request.arrival);
        bool ok = true;
        switch (l.mode) {
            // With arrival 5, a shared blocker waiting since 3 holds this back, while one that
            // came at 7 does not.
            case Mode::exclusive: ok = h.empty() && !anyBefore(key.nonYieldingWaiting, request.arrival); break;
            // Measured against the request's own limit: with two limited holders, a request with
            // limit 3 passes and one with limit 2 waits.
            case Mode::limited: ok = h.exclusive == 0 && h.limited < l.limit && !aheadExclusive; break;
            // Its own blockers count among those it waits for.
            case Mode::yielding: ok = h.exclusive == 0 && h.shared == 0 && !aheadExclusive && key.blockersWaiting == 0; break;
            case Mode::sharedBlocker: ok = h.exclusive == 0 && !aheadExclusive; break;
        }
        if (!ok) return &l;
    }
    return nullptr;
}

// Tells grantReady() whether it can skip what is blocked on this key after `arrival`. True means
// no lock mode that has requests blocked here could be granted to a later one.
bool ExclusivityController::closedAfter(const Key& key, std::uint64_t arrival) {
    // Within a pass holders only come and waiting requests only go by being granted, so a lock
    // closed here stays closed for every later request until the next release.
    const Holders& h = key.holders;
    if (h.exclusive > 0) return true;
    auto aheadOfLater = [&](const std::multiset<std::uint64_t>& arrivals) {
        // Unlike anyBefore(), this includes `arrival` itself: the request just looked at may still
        // be waiting, and is then ahead of later ones.
        return !arrivals.empty() && *arrivals.begin() <= arrival;
    };
    const bool aheadExclusive = aheadOfLater(key.exclusiveWaiting);
    // The order must match the values modeIndex() gives. The limited entry uses the key's largest
    // limit, because once that is reached the smaller limits are reached too.
    const bool closed[4] = {
        !h.empty() || aheadOfLater(key.nonYieldingWaiting),       // exclusive
        h.limited >= key.largestLimit || aheadExclusive,          // limited
        h.shared > 0 || key.blockersWaiting > 0 || aheadExclusive,  // yielding
        aheadExclusive,                                           // shared blocker
    };
    // A mode with nothing blocked in it does not keep the key open.
    for (int mode = 0; mode < 4; ++mode)
        if (key.blockedIn[mode] > 0 && !closed[mode]) return false;
    return true;
}

// A request is parked on one key only, that of its blocking lock. It cannot go before that lock is
// free, so changes to its other keys need not wake it.
void ExclusivityController::wait(RequestIt request, const Lock* by) {
    request->blockedBy = by;
    by->key->blocked.emplace(request->arrival, request);
    ++by->key->blockedIn[modeIndex(by->mode)];
}

// Does nothing for a request that was never parked, as when acquire() grants at once.
void ExclusivityController::stopWaiting(RequestIt request) {
    const Lock* by = std::exchange(request->blockedBy, nullptr);
    if (!by) return;
    by->key->blocked.erase(request->arrival);
    --by->key->blockedIn[modeIndex(by->mode)];
}

void ExclusivityController::grant(RequestIt request, Calls& calls) {
    stopWaiting(request);
    // From here the locks count as held and no longer as waiting; left in both, they would hold
    // back later requests twice over.
    countWaiting<Key>(request->locks, request->arrival, false);
    hold(request->locks, +1);
    auto* operation = request->operation.get();
    if (auto it = waitingOf_.find(operation); it != waitingOf_.end()) {
        std::erase(it->second, request);
        if (it->second.empty()) waitingOf_.erase(it);
    }
    // Appended, since one operation may have had several requests granted.
    auto& held = granted_[operation];
    held.insert(held.end(), request->locks.begin(), request->locks.end());
    calls.push_back(std::move(request->granted));
    // Last, because this destroys the request the iterator refers to.
    waiting_.erase(request);
}

void ExclusivityController::acquire(const OperationPtr& operation, std::vector<ExclusivityLock> locks,
                                    std::function<void()> granted) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        // A release that came first (the operation finished) must not be followed by a grant.
        if (operation->isFinished()) return;
        // A waived operation gets its callback without taking locks.
        if (operation->exclusivityWaived_.load()) {
            calls.push_back(std::move(granted));
        } else {
            // Looked at as the last of the waiting requests: one more at the end changes nothing for
            // those before it, and after every grant nothing waiting can be granted.
            auto request = waiting_.insert(waiting_.end(), Request{operation, {}, std::move(granted), ++arrivals_});
            request->locks.reserve(locks.size());
            for (auto& l : locks) {
                auto [at, made] = keys_.try_emplace(l.key);
                // Locks keep pointers to their keys, so the entries of keys_ must stay in place
                // when others are added.
                Key& key = at->second;
                if (made) key.name = &at->first;
                ++key.uses;
                // Only ever raised while the key lives, so it may exceed the limits still in use;
                // closedAfter() then merely skips less.
                if (l.mode == Mode::limited) key.largestLimit = std::max(key.largestLimit, l.limit);
                request->locks.push_back({l.mode, l.limit, &key, std::move(l.onWait)});
            }
            countWaiting<Key>(request->locks, request->arrival, true);
            if (const Lock* by = firstBlocked(*request)) {
                // Each lock's onWait is called, not just that of the blocking one. The captured
                // pointer keeps the operation alive until then.
                for (const auto& l : request->locks)
                    if (l.onWait) calls.push_back([onWait = l.onWait, op = operation] { onWait(*op); });
                waitingOf_[operation.get()].push_back(request);
                wait(request, by);
            } else {
                grant(request, calls);
            }
        }
    }
    // Called without the mutex, since a callback may enter the controller again.
    for (auto& call : calls) call();
}

namespace {
thread_local bool releasing = false;
}

bool ExclusivityController::grantingOnRelease() { return releasing; }

// Drops what the operation holds and also what it still waits for; the callbacks of those waiting
// requests are not called.
void ExclusivityController::release(ResultOperationBase* operation) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        std::vector<Key*> changed;
        std::vector<Lock> dropped;
        if (auto it = granted_.find(operation); it != granted_.end()) {
            hold(it->second, -1);
            for (auto& l : it->second) changed.push_back(l.key);
            dropped = std::move(it->second);
            granted_.erase(it);
        }
        if (auto it = waitingOf_.find(operation); it != waitingOf_.end()) {
            for (auto request : it->second) {
                stopWaiting(request);
                countWaiting<Key>(request->locks, request->arrival, false);
                for (auto& l : request->locks) {
                    changed.push_back(l.key);
                    dropped.push_back(std::move(l));
                }
                waiting_.erase(request);
            }
            waitingOf_.erase(it);
        }
        // An operation that held and awaited nothing changes nobody's chances.
        if (!changed.empty()) grantReady(changed, calls);
        forget(dropped);
    }
    // The earlier value is put back afterwards, so a release made inside a callback does not clear
    // the flag while the outer one is still calling.
    const bool outer = std::exchange(releasing, true);
    for (auto& call : calls) call();
    releasing = outer;
}

// Lets an operation go on without locks, unless it has already been granted some, in which case
// nothing changes and the result is false. Requests still waiting are withdrawn and their
// callbacks run.
bool ExclusivityController::waive(ResultOperationBase* operation) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        if (granted_.contains(operation)) return false;
        // Set under the mutex that acquire() reads it under, so a request is either seen here as
        // waiting or finds the flag.
        operation->exclusivityWaived_.store(true);
        if (auto it = waitingOf_.find(operation); it != waitingOf_.end()) {
            std::vector<Key*> changed;
            std::vector<Lock> dropped;
            for (auto request : it->second) {
                stopWaiting(request);
                countWaiting<Key>(request->locks, request->arrival, false);
                for (auto& l : request->locks) {
                    changed.push_back(l.key);
                    dropped.push_back(std::move(l));
                }
                calls.push_back(std::move(request->granted));
                waiting_.erase(request);
            }
            waitingOf_.erase(it);
            // Those it kept waiting may go now.
            grantReady(changed, calls);
            forget(dropped);
        }
    }
    for (auto& call : calls) call();
    return true;
}

void ExclusivityController::grantReady(const std::vector<Key*>& changedKeys, Calls& calls) {
    std::vector<Key*> changed(changedKeys);
    // Sorted only to bring duplicates together; the order of the keys does not affect who is
    // granted first.
    std::sort(changed.begin(), changed.end());
    changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
    // The waiting requests kept by a changed key, taken in order of arrival across the keys; each
    // key is left once what waits on it after the last one looked at cannot have its lock there.
    std::uint64_t last = 0;
    // If one key blocks arrivals 3 and 8 and another blocks 5, they are looked at as 3, 5, 8.
    // `last` rises each round, so the loop ends, and a request parked on another key meanwhile is
    // not looked at twice.
    while (true) {
        std::uint64_t next = std::numeric_limits<std::uint64_t>::max();
        RequestIt request{};
        for (Key* key : changed) {
            auto it = key->blocked.upper_bound(last);
            if (it == key->blocked.end() || it->first >= next || closedAfter(*key, last)) continue;
            next = it->first;
            request = it->second;
        }
        if (next == std::numeric_limits<std::uint64_t>::max()) return;
        last = next;
        if (const Lock* by = firstBlocked(*request)) {
            // Parked anew under the lock that blocks it now; left under the old key, it would miss
            // the change that frees it.
            if (by != request->blockedBy) {
                stopWaiting(request);
                wait(request, by);
            }
        } else {
            grant(request, calls);
        }
    }
}

}  // namespace fundix
