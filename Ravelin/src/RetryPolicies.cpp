/*
 * Builds two lists of retry rules: one for repository requests, whose hooks can repair the
 * repository before the next attempt, and one for network work, which simply tries again. A rule
 * joins a test on the error, a repeat count and an optional hook. The repair hooks call the
 * callbacks taken from `RetryRepairs`, turn the result into a condition and add it to the next
 * attempt. That condition is wrapped so that replicas of the attempt do not inherit it, and
 * repairs do not pile up over several attempts.
 */
#include <ravelin/RetryPolicies.h>

#include <fundix/Condition.h>

namespace ravelin {

using Name = tessel::RepoError::Names;

namespace {

// Holds for nothing: what a one-attempt condition leaves to the replicas of its attempt.
class NoCondition final : public fundix::OperationCondition {
public:
    std::string name() const override { return "None"; }
};

// Passes its calls on to the wrapped condition, so within its own attempt it behaves like that
// condition; `replicate` is the exception.
class OneAttemptCondition final : public fundix::ReplicatableCondition {
public:
    explicit OneAttemptCondition(fundix::ConditionPtr inner) : inner_(std::move(inner)) {}
    std::string name() const override { return inner_->name(); }
    bool isExclusivityCondition() const override { return inner_->isExclusivityCondition(); }
    bool isPreCondition() const override { return inner_->isPreCondition(); }
    std::vector<fundix::OperationPtr> getDependenciesLockingOperation(fundix::ResultOperationBase& operation) override {
        return inner_->getDependenciesLockingOperation(operation);
    }
    void evaluate(fundix::ResultOperationBase& operation,
                  std::function<void(fundix::OperationConditionResult)> completion) override {
        inner_->evaluate(operation, std::move(completion));
    }
    std::vector<fundix::ExclusivityLock> exclusivityLocks(fundix::ResultOperationBase& operation) override {
        return inner_->exclusivityLocks(operation);
    }
    // A replica gets an inert condition instead of a copy of `inner_`, which would tie a later
    // attempt to a repair made for an earlier one.
    std::shared_ptr<fundix::OperationCondition> replicate() const override { return std::make_shared<NoCondition>(); }

private:
    fundix::ConditionPtr inner_;
};

fundix::RetryRule rule(std::function<bool(const fundix::Error&)> matches, int repeats,
                       std::function<void(fundix::ResultOperationBase&, const fundix::Error&, int)> hook = {}) {
    fundix::RetryRule r;
    r.matches = std::move(matches);
    r.repeats = repeats;
    r.hook = std::move(hook);
    return r;
}

}  // namespace

// `as` yields null for an error of another type, which counts as no match.
std::function<bool(const fundix::Error&)> isRepoError(Name name) {
    return [name](const fundix::Error& error) {
        const auto* repoError = error.as<tessel::RepoError>();
        return repoError != nullptr && repoError->name() == name;
    };
}

fundix::ConditionPtr forThisAttempt(fundix::ConditionPtr condition) {
    return std::make_shared<OneAttemptCondition>(std::move(condition));
}

std::vector<fundix::RetryRule> requestRetryRules(const RetryRepairs& repairs) {
    // The callback is captured by value because the rules outlive the `repairs` reference. It is
    // called when the hook runs, not when the list is built, so a repair starts only once a retry
    // needs it.
    auto afterFetch = [fetch = repairs.fetch](fundix::ResultOperationBase& next, const fundix::Error&, int) {
        next.addCondition(forThisAttempt(fundix::Condition::succeeds(fetch())));
    };
    auto afterRecreate = [recreate = repairs.recreateThenFetch](fundix::ResultOperationBase& next, const fundix::Error&, int) {
        next.addCondition(forThisAttempt(fundix::Condition::succeeds(recreate())));
    };
    // Escalates: attempt 1 is preceded by a fetch, any other attempt number by recreating the
    // repository and then fetching.
    auto referenceRepair = [afterFetch, afterRecreate](fundix::ResultOperationBase& next, const fundix::Error& e, int attempt) {
        if (attempt == 1) return afterFetch(next, e, attempt);
        afterRecreate(next, e, attempt);
    };
    auto unreadableOutput = [](const fundix::Error& error) {
        const auto* run = error.as<fundix::RunError>();
        return run != nullptr && run->kind() == fundix::RunError::Kind::corruptedOutput;
    };
    return {
        rule(isRepoError(Name::invalidState), 3),
        rule(isRepoError(Name::exists), 3),
        rule(isRepoError(Name::repoLocked), 3),
        rule(isRepoError(Name::repoCorrupted), 2, afterRecreate),
        rule(isRepoError(Name::bareRepo), 2, afterRecreate),
        rule(isRepoError(Name::referenceModified), 2, referenceRepair),
        rule(isRepoError(Name::notFound), 2, afterFetch),
        rule(isRepoError(Name::timeout), 5),
        rule(isRepoError(Name::branchNotFound), 2, afterFetch),
        rule(unreadableOutput, 5),
    };
}

// No rule here has a hook, so `notFound` gets 1 repeat with no repair, against 2 with a fetch in
// `requestRetryRules`.
std::vector<fundix::RetryRule> networkRetryRules() {
    return {
        rule(isRepoError(Name::invalidCredentials), 2),
        rule(isRepoError(Name::unableToAccess), 1),
        rule(isRepoError(Name::notFound), 1),
    };
}

}  // namespace ravelin
