#include "ExclusivityController.h"

namespace fundix {

ExclusivityController& ExclusivityController::shared() {
    static auto* controller = new ExclusivityController();
    return *controller;
}

void ExclusivityController::hold(const std::vector<ExclusivityLock>& locks, int delta) {
    for (const auto& lock : locks) {
        auto& h = holders_[lock.key];
        switch (lock.mode) {
            case ExclusivityLock::Mode::exclusive: h.exclusive += delta; break;
            case ExclusivityLock::Mode::limited: h.limited += delta; break;
            case ExclusivityLock::Mode::yielding: h.yielding += delta; break;
            case ExclusivityLock::Mode::sharedBlocker: h.shared += delta; break;
        }
        if (h.empty()) holders_.erase(lock.key);
    }
}

void ExclusivityController::acquire(const OperationPtr& operation, std::vector<ExclusivityLock> locks,
                                    std::function<void()> granted) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        // A release that came first (the operation finished) must not be followed by a grant.
        if (operation->isFinished()) return;
        waiting_.push_back({operation, std::move(locks), std::move(granted)});
        grantReady(calls);
    }
    for (auto& call : calls) call();
}

void ExclusivityController::release(ResultOperationBase* operation) {
    Calls calls;
    {
        std::lock_guard lock(mutex_);
        if (auto it = granted_.find(operation); it != granted_.end()) {
            hold(it->second, -1);
            granted_.erase(it);
        }
        waiting_.remove_if([&](const Request& r) { return r.operation.get() == operation; });
        grantReady(calls);
    }
    for (auto& call : calls) call();
}

void ExclusivityController::grantReady(Calls& calls) {
    // What the requests before the one looked at are waiting for, per key.
    struct Ahead {
        bool exclusive = false, nonYielding = false;
    };
    std::unordered_map<std::string, Ahead> ahead;
    std::unordered_map<std::string, int> blockersWaiting;
    for (const auto& r : waiting_) {
        for (const auto& l : r.locks) {
            if (l.mode == ExclusivityLock::Mode::exclusive || l.mode == ExclusivityLock::Mode::sharedBlocker)
                ++blockersWaiting[l.key];
        }
    }
    using Mode = ExclusivityLock::Mode;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        bool ok = true;
        for (const auto& l : it->locks) {
            auto hit = holders_.find(l.key);
            Holders h = hit == holders_.end() ? Holders{} : hit->second;
            Ahead a = ahead.count(l.key) ? ahead[l.key] : Ahead{};
            switch (l.mode) {
                case Mode::exclusive: ok = ok && h.empty() && !a.nonYielding; break;
                case Mode::limited: ok = ok && h.exclusive == 0 && h.limited < l.limit && !a.exclusive; break;
                case Mode::yielding:
                    ok = ok && h.exclusive == 0 && h.shared == 0 && !a.exclusive && blockersWaiting[l.key] == 0;
                    break;
                case Mode::sharedBlocker: ok = ok && h.exclusive == 0 && !a.exclusive; break;
            }
        }
        if (ok) {
            hold(it->locks, +1);
            for (const auto& l : it->locks) {
                if (l.mode == Mode::exclusive || l.mode == Mode::sharedBlocker) --blockersWaiting[l.key];
            }
            granted_[it->operation.get()] = it->locks;
            calls.push_back(std::move(it->granted));
            it = waiting_.erase(it);
            continue;
        }
        for (const auto& l : it->locks) {
            auto& a = ahead[l.key];
            if (l.mode == Mode::exclusive) a.exclusive = true;
            if (l.mode != Mode::yielding) a.nonYielding = true;
        }
        if (!it->waitReported) {
            it->waitReported = true;
            for (const auto& l : it->locks) {
                if (l.onWait) calls.push_back([onWait = l.onWait, op = it->operation] { onWait(*op); });
            }
        }
        ++it;
    }
}

}  // namespace fundix
