#pragma once
// The base of every in-process query and change of a project's repository: the synchronous work runs
// on a lazily opened repository, under the repository's exclusion when the operation asks for it,
// and failures of libgit2 end the operation as `RepoError` values.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Replicatable.h>
#include <fundix/ResultOperation.h>

#include "ravelin/RepoExclusionScope.h"
#include "ravelin/RepoOperation.h"

namespace ravelin {

namespace detail {
// The state every repository operation keeps, and the work that needs no knowledge of its result.
class RepoOperationCore {
public:
    RepoOperationCore(GetRepo getRepo, std::string projectId, tessel::DisplayId displayId, bool mutuallyExclusive);
    // A replica's part: the same inputs under a new id.
    RepoOperationCore(const RepoOperationCore& other);
    RepoOperationCore& operator=(const RepoOperationCore&) = delete;

    GetRepo getRepo;

protected:
    std::string id_;
    std::string projectId_;
    tessel::DisplayId displayId_;
    bool mutuallyExclusive_;

    std::vector<fundix::ConditionPtr> exclusionConditions() const;
    // A library error becomes its `RepoError` (logged as "Failed with …"); other errors pass unchanged.
    static fundix::Error repoFailure(const fundix::Error& error, const fundix::ResultOperationBase& operation);
    static std::shared_ptr<fundix::LoggerProtocol> operationLogger();
};
}  // namespace detail

template <class T>
class RepoOperationBase : public fundix::ResultOperation<T>, public RepoOperation, public detail::RepoOperationCore {
public:
    RepoOperationBase(GetRepo getRepo, std::string projectId, tessel::DisplayId displayId, bool mutuallyExclusive)
        : fundix::ResultOperation<T>(operationLogger(), std::make_shared<fundix::OperationProgress>()),
          detail::RepoOperationCore(std::move(getRepo), std::move(projectId), std::move(displayId), mutuallyExclusive) {
        this->descr = displayId_.rawValue();
    }
    RepoOperationBase(const RepoOperationBase& other)
        : fundix::ResultOperation<T>(other), RepoOperation(), detail::RepoOperationCore(other) {}

    std::string id() const override { return id_; }
    std::optional<tessel::DisplayId> displayId() const override { return displayId_; }
    std::string projectId() const override { return projectId_; }
    bool mutuallyExclusive() const { return mutuallyExclusive_; }

    std::vector<fundix::ConditionPtr> conditions() const override { return exclusionConditions(); }

protected:
    void execute() override {
        try {
            std::optional<RepoExclusionScope> scope;
            if (mutuallyExclusive_) scope.emplace(projectId_);
            this->resolve(this->executeSync());
        } catch (...) {
            rejectWithRepoError(fundix::Error::current());
        }
    }
    // For subclasses that finish asynchronously.
    void rejectWithRepoError(const fundix::Error& error) { this->reject(repoFailure(error, *this)); }
};

// A repository operation that a retry can replace by a fresh copy: `Derived`'s copy constructor copies
// its inputs and starts its own state afresh.
template <class Derived, class T>
class ReplicatableRepoOperation : public RepoOperationBase<T>, public fundix::Replicatable {
public:
    using RepoOperationBase<T>::RepoOperationBase;
    std::shared_ptr<Derived> replicate() const { return std::make_shared<Derived>(static_cast<const Derived&>(*this)); }
    fundix::OperationPtr replicateBase() const override { return replicate(); }
};

}  // namespace ravelin
