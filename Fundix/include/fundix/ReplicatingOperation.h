#pragma once
// Retries: a wrapper that runs fresh replicas of an operation after failures that a handler accepts.
// A handler's count is the number of further attempts its kind of failure allows: `times(3)` runs an
// operation at most four times.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "fundix/ResultOperation.h"

namespace fundix {

template <class T>
class ReplicatingOperation;
template <class T>
class RetryHandler;

// Base of operations that can replicate themselves: the copy constructor of `Derived` copies its
// inputs (the base parts start fresh).
template <class Derived, class T>
class ReplicatableOperation : public ResultOperation<T>, public Replicatable {
public:
    using ResultOperation<T>::ResultOperation;
    std::shared_ptr<Derived> replicate() const {
        return std::make_shared<Derived>(static_cast<const Derived&>(*this));
    }
    OperationPtr replicateBase() const override { return replicate(); }
    // Runs fresh replicas while a handler allows it (see `ReplicatingOperation`).
    std::shared_ptr<ReplicatingOperation<T>> retry(std::vector<RetryHandler<T>> handlers,
                                                   typename ReplicatingOperation<T>::Callback callback = {});
};

// The untyped form of a handler.
struct RetryRule {
    std::function<bool(const Error&)> matches;
    int repeats = 0;  // further attempts, after the first
    // Given the new attempt, the failure and the number of the new attempt for this rule (1 first).
    std::function<void(ResultOperationBase& next, const Error& error, int attempt)> hook;
};

// Picks the rule for a failure and counts it; null when no rule allows another attempt.
class RetryCounter {
public:
    explicit RetryCounter(std::vector<RetryRule> rules);
    struct Decision {
        const RetryRule* rule;
        int attempt;  // of this rule's new attempts, 1 for the first
    };
    std::optional<Decision> next(const Error& error);

private:
    std::mutex mutex_;
    std::vector<RetryRule> rules_;
    std::vector<int> failures_;
};

template <class T>
class RetryHandler {
public:
    using Hook = std::function<void(ResultOperation<T>& next, const Error& error, int attempt)>;
    // Failures equal to `error`.
    static RetryHandler on(Error error, int repeats, Hook hook = {}) {
        return on([error = std::move(error)](const Error& e) { return e == error; }, repeats, std::move(hook));
    }
    // Failures the predicate accepts (every value of one kind, whatever its payload).
    static RetryHandler on(std::function<bool(const Error&)> matches, int repeats, Hook hook = {}) {
        RetryHandler h;
        h.rule.matches = std::move(matches);
        h.rule.repeats = repeats;
        if (hook) {
            h.rule.hook = [hook = std::move(hook)](ResultOperationBase& next, const Error& e, int n) {
                hook(static_cast<ResultOperation<T>&>(next), e, n);
            };
        }
        return h;
    }
    // Any failure but a cancellation.
    static RetryHandler times(int repeats, Hook hook = {}) {
        return on([](const Error& e) { return !isCancellation(e); }, repeats, std::move(hook));
    }
    RetryRule rule;
};

template <class T>
class ReplicatingOperation : public ResultOperation<T>, public Replicatable {
public:
    // Given before every new attempt: the attempt, the failure and the attempt's number (2 for the
    // first repeat).
    using Callback = std::function<void(ResultOperation<T>& next, const Error& error, int attempt)>;

    ReplicatingOperation(ResultOperationPtr<T> first, std::vector<RetryHandler<T>> handlers, Callback callback = {})
        : first_(std::move(first)), handlers_(std::move(handlers)), callback_(std::move(callback)) {
        std::vector<RetryRule> rules;
        for (const auto& h : handlers_) rules.push_back(h.rule);
        counter_ = std::make_shared<RetryCounter>(std::move(rules));
        this->descr = "retry<" + first_->descr + ">";
    }
    bool usesQueueSlot() const override { return false; }
    int attempts() const { return attempts_.load(); }
    OperationPtr replicateBase() const override {
        auto first = replicateOperation(*first_);
        if (!first) return nullptr;
        return std::make_shared<ReplicatingOperation<T>>(std::static_pointer_cast<ResultOperation<T>>(first),
                                                         handlers_, callback_);
    }

protected:
    void execute() override { attempt(first_, 1.0); }

private:
    void attempt(const ResultOperationPtr<T>& op, double weight) {
        attempts_.fetch_add(1);
        this->awaitStep(op, weight, [this](const OperationPtr& done) {
            auto& finished = static_cast<ResultOperation<T>&>(*done);
            auto e = finished.error();
            if (!e) return this->resolve(*finished.valuePtr());
            auto decision = counter_->next(*e);
            if (!decision) return this->reject(*e);
            auto replica = std::static_pointer_cast<ResultOperation<T>>(replicateOperation(finished));
            if (!replica) return this->reject(*e);
            this->log(LogLevel::info, [&] { return "attempt " + std::to_string(attempts_.load() + 1) + " after " + e->description(); });
            if (decision->rule->hook) decision->rule->hook(*replica, *e, decision->attempt);
            if (callback_) callback_(*replica, *e, attempts_.load() + 1);
            attempt(replica, 0.0);
        });
    }

    ResultOperationPtr<T> first_;
    std::vector<RetryHandler<T>> handlers_;
    Callback callback_;
    std::shared_ptr<RetryCounter> counter_;
    std::atomic<int> attempts_{0};
};

template <class Derived, class T>
std::shared_ptr<ReplicatingOperation<T>> ReplicatableOperation<Derived, T>::retry(
    std::vector<RetryHandler<T>> handlers, typename ReplicatingOperation<T>::Callback callback) {
    return std::make_shared<ReplicatingOperation<T>>(std::static_pointer_cast<ResultOperation<T>>(this->shared_from_this()),
                                                     std::move(handlers), std::move(callback));
}

// Wraps any replicatable operation of T in retries.
template <class T>
std::shared_ptr<ReplicatingOperation<T>> retry(ResultOperationPtr<T> operation, std::vector<RetryHandler<T>> handlers,
                                               typename ReplicatingOperation<T>::Callback callback = {}) {
    return std::make_shared<ReplicatingOperation<T>>(std::move(operation), std::move(handlers), std::move(callback));
}

}  // namespace fundix
