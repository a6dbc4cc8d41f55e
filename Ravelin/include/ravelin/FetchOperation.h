#pragma once
// Brings the branches of a project's remote in as remote-tracking references under their escaped
// names; local remote-tracking branches whose branch is gone are deleted, and stale reference lock
// files that an interrupted run may have left are removed on the way. Tags are never fetched.
//
// While no branch name needs escaping, one git run does it all: every branch, forced, into its own
// name, with pruning. Once a name needs escaping (seen among the local remote-tracking branches before
// the run, or among those the run brought), the remote's refs are listed: stale branches are deleted
// and only the branches whose commit differs are fetched, each by its commit id, forced, into its
// escaped name. A listed ref name that is not UTF-8 is skipped and logged, as is a branch of that kind
// that the single run brought; only a listing without one readable line fails.

#include <memory>
#include <string>

#include <fundix/GroupOperation.h>
#include <fundix/Replicatable.h>

#include "ravelin/GitNetworkOperation.h"

namespace ravelin {

class FetchOperation final : public fundix::GroupVoidOperation, public fundix::Replicatable {
    struct Token {};

public:
    // Unstarted, with its listing and fetch chain already in the group.
    static std::shared_ptr<FetchOperation> make(GitNetworkOperation::Parameters parameters);
    FetchOperation(Token, GitNetworkOperation::Parameters parameters, fundix::OperationPtr chain);

    // A fresh fetch with the same parameters.
    std::shared_ptr<FetchOperation> replicate() const { return make(parameters); }
    fundix::OperationPtr replicateBase() const override { return replicate(); }

    const GitNetworkOperation::Parameters parameters;

private:
    // True when a local remote-tracking branch of the remote has a name that needed escaping.
    bool needsListing() const;
    // One fetch of every branch with pruning; then, if a name needs escaping, the listed fetch.
    fundix::ResultOperationPtr<fundix::Unit> fetchInOneRun();
    fundix::ResultOperationPtr<fundix::Unit> afterOneRun(double duration);
    // The listing run and what follows it; `earlier` is the seconds git runs took before it.
    fundix::ResultOperationPtr<fundix::Unit> fetchListed(double earlier);
    // What follows a successful listing: the deletions and the fetch run.
    fundix::ResultOperationPtr<fundix::Unit> afterListing(const std::string& output, double listingDuration, double earlier);
};

}  // namespace ravelin
