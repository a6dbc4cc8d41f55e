/*
 * Builds the conditions that decide when an operation may run, and gives callers factory functions
 * instead of the concrete classes. One kind only hands out an ExclusivityLock, a string key plus a
 * mode; the others hand out no lock here and answer through evaluate's completion, at once or from
 * a clock. Conditions affect each other through equal keys, so the key prefix decides which
 * factories interact: maxConcurrent, blocking and lockedBy share "group:", while mutex and
 * singleton each have their own.
 */
#include "fundix/Condition.h"

#include <uuid/uuid.h>

#include "fundix/Clock.h"
#include "fundix/DelayCondition.h"

namespace fundix {
namespace {

class LockCondition final : public OperationCondition {
public:
    LockCondition(std::string name, ExclusivityLock lock) : name_(std::move(name)), lock_(std::move(lock)) {}
    std::string name() const override { return name_; }
    bool isExclusivityCondition() const override { return true; }
    // Returns a copy, callback included, so the condition keeps its lock and can be asked again.
    std::vector<ExclusivityLock> exclusivityLocks(ResultOperationBase&) override { return {lock_}; }

private:
    std::string name_;
    ExclusivityLock lock_;
};

class DelayCondition final : public OperationCondition {
public:
    DelayCondition(Duration delay, std::shared_ptr<Clock> clock) : delay_(delay), clock_(std::move(clock)) {}
    std::string name() const override { return "Delay"; }
    void evaluate(ResultOperationBase&, std::function<void(OperationConditionResult)> completion) override {
        // A zero or negative delay completes on the calling thread, before evaluate returns.
        if (delay_ <= Duration::zero()) return completion(OperationConditionResult::satisfied());
        // The lambda owns the completion and does not capture this, so it can fire after the
        // condition is gone.
        clock_->schedule(delay_, [completion = std::move(completion)] {
            completion(OperationConditionResult::satisfied());
        });
    }

private:
    Duration delay_;
    std::shared_ptr<Clock> clock_;
};

// Needs a non-null operation, since name() and evaluate() dereference it.
class SucceedsCondition final : public OperationCondition {
public:
    explicit SucceedsCondition(OperationPtr operation) : operation_(std::move(operation)) {}
    std::string name() const override { return "Succeeds<" + operation_->descr + ">"; }
    std::vector<OperationPtr> getDependenciesLockingOperation(ResultOperationBase&) override { return {operation_}; }
    void evaluate(ResultOperationBase&, std::function<void(OperationConditionResult)> completion) override {
        // Reads the error once and does not wait: no error counts as success. The result is
        // therefore meaningful only after the operation has ended, which is why it is also
        // returned as a dependency.
        if (auto e = operation_->error()) return completion(OperationConditionResult::failed(*e));
        completion(OperationConditionResult::satisfied());
    }

private:
    OperationPtr operation_;
};

// Keys of the different families never meet: a mutex named "x" is not the group "x".
std::string groupKey(const UniqueIdentifier& id) { return "group:" + id.rawValue; }

}  // namespace

UniqueIdentifier UniqueIdentifier::unique() {
    uuid_t raw;
    uuid_generate(raw);
    // 36 characters of UUID text plus the terminating null.
    char text[37];
    uuid_unparse_lower(raw, text);
    return UniqueIdentifier(text);
}

ConditionPtr Condition::mutex(const UniqueIdentifier& id) {
    return std::make_shared<LockCondition>("Mutex<" + id.rawValue + ">",
                                           ExclusivityLock{"mutex:" + id.rawValue, ExclusivityLock::Mode::exclusive});
}

ConditionPtr Condition::singleton(const UniqueIdentifier& key, std::function<void(ResultOperationBase&)> callback) {
    return std::make_shared<LockCondition>(
        "Singleton<" + key.rawValue + ">",
        ExclusivityLock{"singleton:" + key.rawValue, ExclusivityLock::Mode::exclusive, 1, std::move(callback)});
}

// A limit below 1 is raised to 1, so n = 0 or n = -3 still lets one through.
ConditionPtr Condition::maxConcurrent(int n, const UniqueIdentifier& in) {
    return std::make_shared<LockCondition>(
        "MaxConcurrent<" + in.rawValue + ">",
        ExclusivityLock{groupKey(in), ExclusivityLock::Mode::limited, std::max(1, n)});
}

ConditionPtr Condition::blocking(const UniqueIdentifier& id, bool exclusive) {
    return std::make_shared<LockCondition>(
        "Blocking<" + id.rawValue + ">",
        ExclusivityLock{groupKey(id), exclusive ? ExclusivityLock::Mode::exclusive : ExclusivityLock::Mode::sharedBlocker});
}

ConditionPtr Condition::lockedBy(const UniqueIdentifier& id) {
    return std::make_shared<LockCondition>("LockedBy<" + id.rawValue + ">",
                                           ExclusivityLock{groupKey(id), ExclusivityLock::Mode::yielding});
}

ConditionPtr Condition::delay(double seconds) {
    return delay(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
}

ConditionPtr Condition::delay(Duration duration) { return delayCondition(duration, Clock::system()); }

ConditionPtr delayCondition(Duration duration, std::shared_ptr<Clock> clock) {
    return std::make_shared<DelayCondition>(duration, std::move(clock));
}

ConditionPtr Condition::succeeds(OperationPtr operation) {
    return std::make_shared<SucceedsCondition>(std::move(operation));
}

// Asks pick_ anew on each call and flattens the result in order, keeping duplicates. Picking mutex
// "a", null and maxConcurrent(3, "b") yields the keys "mutex:a" and "group:b". Only locks are
// gathered; the picked conditions are not evaluated here.
std::vector<ExclusivityLock> BlockExclusivityCondition::exclusivityLocks(ResultOperationBase& operation) {
    std::vector<ExclusivityLock> locks;
    for (auto& c : pick_(operation)) {
        if (!c) continue;
        for (auto& l : c->exclusivityLocks(operation)) locks.push_back(std::move(l));
    }
    return locks;
}

}  // namespace fundix
