#pragma once
// Conditions checked before an operation runs: dependencies that must finish first, checks that may
// fail the operation, and exclusivity locks that make it wait for others.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fundix/Error.h"
#include "fundix/ResultOperationBase.h"

namespace fundix {

struct OperationConditionResult {
    std::optional<Error> failure;
    static OperationConditionResult satisfied() { return {}; }
    static OperationConditionResult failed(Error error) { return {std::move(error)}; }
    bool isSatisfied() const { return !failure; }
};

// One lock an operation holds on an identifier while it runs.
//   exclusive      no other holder of the key at all (mutex, singleton, blocking)
//   limited        at most `limit` limited holders, none while an exclusive one runs (maxConcurrent)
//   yielding       none while any blocker runs or waits (lockedBy)
//   sharedBlocker  keeps yielding ones out without excluding other shared blockers
// Waiting exclusive locks are served in arrival order and keep later limited, yielding and shared
// requests waiting, so that writers are never starved.
struct ExclusivityLock {
    enum class Mode { exclusive, limited, yielding, sharedBlocker };
    std::string key;
    Mode mode = Mode::exclusive;
    int limit = 1;
    // Called (once, without locks held) when the operation has to wait for this lock.
    std::function<void(ResultOperationBase& waiting)> onWait;
};

class OperationCondition {
public:
    virtual ~OperationCondition() = default;
    virtual std::string name() const = 0;
    virtual bool isExclusivityCondition() const { return false; }
    virtual bool isPreCondition() const { return true; }
    // Operations that must finish before the condition is evaluated; they are added to the
    // operation's queue unless they were started elsewhere.
    virtual std::vector<OperationPtr> getDependenciesLockingOperation(ResultOperationBase& operation) {
        (void)operation;
        return {};
    }
    // Decides, once the dependencies have finished, whether the operation may run; a failure fails it.
    virtual void evaluate(ResultOperationBase& operation, std::function<void(OperationConditionResult)> completion) {
        (void)operation;
        completion(OperationConditionResult::satisfied());
    }
    virtual std::vector<ExclusivityLock> exclusivityLocks(ResultOperationBase& operation) {
        (void)operation;
        return {};
    }
};

// A condition that gives each replica of an operation a fresh copy of itself.
class ReplicatableCondition : public OperationCondition {
public:
    virtual std::shared_ptr<OperationCondition> replicate() const = 0;
};

using ConditionPtr = std::shared_ptr<OperationCondition>;

}  // namespace fundix
