#pragma once
// How repository requests are tried again: the request policy (ten kinds of failure, some repaired by
// a fetch or by recreating the repository first) and the network policy of fetch and push (credential
// and access failures, each new attempt under the host's authorisation condition).

#include <functional>
#include <memory>
#include <vector>

#include <fundix/ReplicatingOperation.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoOperation.h"

namespace ravelin {

// Matches every value of one `RepoError` case, whatever its payload.
std::function<bool(const fundix::Error&)> isRepoError(tessel::RepoError::Names name);

// A condition that holds for the attempt it is added to and not for the replicas made from it: a
// repair, or a condition that the policy adds anew to every attempt.
fundix::ConditionPtr forThisAttempt(fundix::ConditionPtr condition);

// The repairs the request policy may run before a new attempt; each builds a new, unstarted request.
struct RetryRepairs {
    std::function<fundix::OperationPtr()> fetch;
    std::function<fundix::OperationPtr()> recreateThenFetch;
};

// The request policy's handlers, in order: invalidState 3, exists 3, repoLocked 3, repoCorrupted 2
// (recreate), bareRepo 2 (recreate), referenceModified 2 (fetch, then recreate), notFound 2 (fetch),
// timeout 5, branchNotFound 2 (fetch), unreadable output 5. Counts are further attempts.
std::vector<fundix::RetryRule> requestRetryRules(const RetryRepairs& repairs);
// The network policy's: invalidCredentials 2, unableToAccess 1, notFound 1.
std::vector<fundix::RetryRule> networkRetryRules();

template <class T>
std::vector<fundix::RetryHandler<T>> retryHandlers(const std::vector<fundix::RetryRule>& rules) {
    std::vector<fundix::RetryHandler<T>> handlers(rules.size());
    for (std::size_t i = 0; i < rules.size(); ++i) handlers[i].rule = rules[i];
    return handlers;
}

// A retrying wrapper that prepares every attempt it runs, the first one included, with `prepare`
// (given the attempt and whether it repeats a failed one). Conditions added there should be
// `forThisAttempt`, since replicas copy the conditions of the attempt they are made from.
template <class T>
class PreparedAttemptsRetry final : public fundix::ReplicatingOperation<T> {
public:
    using Prepare = std::function<void(fundix::ResultOperationBase& attempt, bool retry)>;

    PreparedAttemptsRetry(fundix::ResultOperationPtr<T> first, std::vector<fundix::RetryHandler<T>> handlers, Prepare prepare)
        : fundix::ReplicatingOperation<T>(prepared(first, prepare), handlers,
                                          [prepare](fundix::ResultOperation<T>& next, const fundix::Error&, int) {
                                              prepare(next, true);
                                          }),
          original_(std::move(first)),
          handlers_(std::move(handlers)),
          prepare_(std::move(prepare)) {}

    fundix::OperationPtr replicateBase() const override {
        auto first = fundix::replicateOperation(*original_);
        if (!first) return nullptr;
        return std::make_shared<PreparedAttemptsRetry<T>>(std::static_pointer_cast<fundix::ResultOperation<T>>(first),
                                                          handlers_, prepare_);
    }

private:
    static fundix::ResultOperationPtr<T> prepared(const fundix::ResultOperationPtr<T>& first, const Prepare& prepare) {
        prepare(*first, false);
        return first;
    }
    fundix::ResultOperationPtr<T> original_;
    std::vector<fundix::RetryHandler<T>> handlers_;
    Prepare prepare_;
};

// The retrying wrapper of a repository operation, itself answering as that operation.
template <class T>
class ReplicatingRepoOperation final : public fundix::ReplicatingOperation<T>, public RepoOperation {
public:
    ReplicatingRepoOperation(fundix::ResultOperationPtr<T> operation, std::vector<fundix::RetryHandler<T>> handlers)
        : fundix::ReplicatingOperation<T>(operation, handlers),
          operation_(std::move(operation)),
          handlers_(std::move(handlers)) {}

    std::string id() const override { return repo().id(); }
    std::optional<tessel::DisplayId> displayId() const override { return repo().displayId(); }
    std::string projectId() const override { return repo().projectId(); }

    fundix::OperationPtr replicateBase() const override {
        auto first = fundix::replicateOperation(*operation_);
        if (!first) return nullptr;
        return std::make_shared<ReplicatingRepoOperation<T>>(std::static_pointer_cast<fundix::ResultOperation<T>>(first),
                                                             handlers_);
    }

private:
    const RepoOperation& repo() const { return dynamic_cast<const RepoOperation&>(*operation_); }
    fundix::ResultOperationPtr<T> operation_;
    std::vector<fundix::RetryHandler<T>> handlers_;
};

}  // namespace ravelin
