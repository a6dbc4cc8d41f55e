#pragma once
// Brings the branches of a project's remote in as remote-tracking references under their escaped
// names. The remote's refs are listed first; local remote-tracking branches whose branch is gone are
// deleted, and only the branches whose commit differs are fetched, each by its commit id, forced.
// Stale reference lock files that an interrupted run may have left are removed on the way. Tags are
// never fetched.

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
    // What follows a successful listing: the deletions and the fetch run.
    fundix::ResultOperationPtr<fundix::Unit> afterListing(const std::string& output, const GitNetworkOperation& listing);
};

}  // namespace ravelin
