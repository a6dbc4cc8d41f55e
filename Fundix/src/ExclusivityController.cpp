#include "ExclusivityController.h"

#include <utility>

namespace fundix {

ExclusivityController& ExclusivityController::shared() {
    static auto* controller = new ExclusivityController();
    return *controller;
}

void ExclusivityController::hold(const std::vector<Lock>& locks, int delta) {
    for (const auto& lock : locks) {
        auto& h = lock.key->holders;
        switch (lock.mode) {
            case ExclusivityLock::Mode::exclusive: h.exclusive += delta; break;
            case ExclusivityLock::Mode::limited: h.limited += delta; break;
            case ExclusivityLock::Mode::yielding: h.yielding += delta; break;
            case ExclusivityLock::Mode::sharedBlocker: h.shared += delta; break;
        }
    }
}

void ExclusivityController::forget(const std::vector<Lock>& locks) {
    for (const auto& lock : locks) {
        Key& key = *lock.key;
        if (--key.uses == 0 && key.holders.empty()) keys_.erase(*key.name);
    }
}

ExclusivityController::Key& ExclusivityController::touched(Key& key) {
    if (key.pass != pass_) {
        key.pass = pass_;
        key.aheadExclusive = key.aheadNonYielding = false;
    }
    return key;
}

void ExclusivityController::countWaiting(const std::vector<Lock>& locks, int delta) {
    using Mode = ExclusivityLock::Mode;
    for (const auto& l : locks) {
        if (l.mode == Mode::exclusive) l.key->exclusiveWaiting += delta;
        if (l.mode != Mode::yielding) l.key->nonYieldingWaiting += delta;
        if (l.mode == Mode::exclusive || l.mode == Mode::sharedBlocker) l.key->blockersWaiting += delta;
    }
}

template <class Ahead>
bool ExclusivityController::grantable(const std::vector<Lock>& locks, Ahead ahead) {
    using Mode = ExclusivityLock::Mode;
    for (const auto& l : locks) {
        Key& key = *l.key;
        const Holders& h = key.holders;
        const auto [aheadExclusive, aheadNonYielding] = ahead(key);
        bool ok = true;
        switch (l.mode) {
            case Mode::exclusive: ok = h.empty() && !aheadNonYielding; break;
            case Mode::limited: ok = h.exclusive == 0 && h.limited < l.limit && !aheadExclusive; break;
            case Mode::yielding: ok = h.exclusive == 0 && h.shared == 0 && !aheadExclusive && key.blockersWaiting == 0; break;
            case Mode::sharedBlocker: ok = h.exclusive == 0 && !aheadExclusive; break;
        }
        if (!ok) return false;
    }
    return true;
}

void ExclusivityController::acquire(const OperationPtr& operation, std::vector<ExclusivityLock> locks,
                                    std::function<void()> granted) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        // A release that came first (the operation finished) must not be followed by a grant.
        if (operation->isFinished()) return;
        if (operation->exclusivityWaived_.load()) {
            calls.push_back(std::move(granted));
        } else {
            Request request{operation, {}, std::move(granted)};
            request.locks.reserve(locks.size());
            for (auto& l : locks) {
                auto [at, made] = keys_.try_emplace(l.key);
                if (made) at->second.name = &at->first;
                ++at->second.uses;
                request.locks.push_back({l.mode, l.limit, &at->second, std::move(l.onWait)});
            }
            // After every pass no waiting request can be granted, and one more waiting at the end
            // changes nothing for those before it: only the new one is looked at, with every
            // waiting request before it. Its own blockers count among those a yielding lock waits for.
            auto ownBlockers = [&](int delta) {
                for (const auto& l : request.locks)
                    if (l.mode == ExclusivityLock::Mode::exclusive || l.mode == ExclusivityLock::Mode::sharedBlocker)
                        l.key->blockersWaiting += delta;
            };
            ownBlockers(+1);
            const bool now = grantable(request.locks, [](const Key& key) {
                return std::pair{key.exclusiveWaiting > 0, key.nonYieldingWaiting > 0};
            });
            ownBlockers(-1);
            if (now) {
                hold(request.locks, +1);
                auto& held = granted_[operation.get()];
                held.insert(held.end(), request.locks.begin(), request.locks.end());
                calls.push_back(std::move(request.granted));
            } else {
                request.waitReported = true;
                for (const auto& l : request.locks)
                    if (l.onWait) calls.push_back([onWait = l.onWait, op = operation] { onWait(*op); });
                countWaiting(request.locks, +1);
                waitingOf_[operation.get()].push_back(waiting_.insert(waiting_.end(), std::move(request)));
            }
        }
    }
    for (auto& call : calls) call();
}

namespace {
thread_local bool releasing = false;
}

bool ExclusivityController::grantingOnRelease() { return releasing; }

void ExclusivityController::release(ResultOperationBase* operation) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        bool changed = false;
        if (auto it = granted_.find(operation); it != granted_.end()) {
            hold(it->second, -1);
            forget(it->second);
            granted_.erase(it);
            changed = true;
        }
        if (auto it = waitingOf_.find(operation); it != waitingOf_.end()) {
            for (auto request : it->second) {
                countWaiting(request->locks, -1);
                forget(request->locks);
                waiting_.erase(request);
            }
            waitingOf_.erase(it);
            changed = true;
        }
        // An operation that held and awaited nothing changes nobody's chances.
        if (changed) grantReady(calls);
    }
    const bool outer = std::exchange(releasing, true);
    for (auto& call : calls) call();
    releasing = outer;
}

bool ExclusivityController::waive(ResultOperationBase* operation) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        if (granted_.contains(operation)) return false;
        operation->exclusivityWaived_.store(true);
        if (auto it = waitingOf_.find(operation); it != waitingOf_.end()) {
            for (auto request : it->second) {
                countWaiting(request->locks, -1);
                forget(request->locks);
                calls.push_back(std::move(request->granted));
                waiting_.erase(request);
            }
            waitingOf_.erase(it);
            // Those it kept waiting may go now.
            grantReady(calls);
        }
    }
    for (auto& call : calls) call();
    return true;
}

void ExclusivityController::grantReady(Calls& calls) {
    // A new pass: each key's view of the requests before the one looked at starts empty.
    ++pass_;
    using Mode = ExclusivityLock::Mode;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        const bool ok = grantable(it->locks, [this](Key& key) {
            touched(key);
            return std::pair{key.aheadExclusive, key.aheadNonYielding};
        });
        if (ok) {
            hold(it->locks, +1);
            countWaiting(it->locks, -1);
            auto* operation = it->operation.get();
            auto& waitingOfOperation = waitingOf_[operation];
            std::erase(waitingOfOperation, it);
            if (waitingOfOperation.empty()) waitingOf_.erase(operation);
            auto& held = granted_[operation];
            held.insert(held.end(), it->locks.begin(), it->locks.end());
            calls.push_back(std::move(it->granted));
            it = waiting_.erase(it);
            continue;
        }
        for (const auto& l : it->locks) {
            Key& key = touched(*l.key);
            if (l.mode == Mode::exclusive) key.aheadExclusive = true;
            if (l.mode != Mode::yielding) key.aheadNonYielding = true;
        }
        if (!it->waitReported) {
            it->waitReported = true;
            for (const auto& l : it->locks)
                if (l.onWait) calls.push_back([onWait = l.onWait, op = it->operation] { onWait(*op); });
        }
        ++it;
    }
}

}  // namespace fundix
