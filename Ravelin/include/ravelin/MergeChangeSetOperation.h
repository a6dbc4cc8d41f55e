#pragma once
// Prepares a branch merge: walks the target's own commits, then the source's own commits, then the
// shared history while some file's identity is still open, and returns what each side changed per
// file, with the paths each side had where its walk ended.

#include <functional>

#include <fundix/ResultOperationBase.h>
#include <tesselmodel/CommitChangeSet.h>
#include <tesselmodel/MergeModification.h>

#include "ravelin/Git.h"
#include "ravelin/MergeChangeSetArgs.h"
#include "ravelin/RepoOperationBase.h"

namespace ravelin {

// The commit a link names: `sha` by object id (`RepoError::notCommit` for another object), a branch
// by the first remote's remote-tracking branch (`RepoError::branchNotFound` when there is none).
GitCommit lookUpCommit(const tessel::CommitLink& link, git_repository* repository);

// What one commit changed, as its trailers record it.
using ChangeSetReader =
    std::function<tessel::CommitChangeSet(git_commit* commit, const tessel::FilePathFilter& filter,
                                          const fundix::ResultOperationBase* logger)>;

// The walk on an open repository. A source equal to the target gives an empty change set.
tessel::MergeModificationChangeSet mergeChangeSet(git_repository* repository, const MergeChangeSetArgs& args,
                                                  const ChangeSetReader& readChangeSet,
                                                  const fundix::ResultOperationBase* logger);

// The repository operation, under the repository's exclusion; change sets come from the commits'
// trailers, checked against their trees.
class MergeChangeSetOperation final
    : public ReplicatableRepoOperation<MergeChangeSetOperation, tessel::MergeModificationChangeSet> {
public:
    MergeChangeSetOperation(GetRepo getRepo, std::string projectId, MergeChangeSetArgs args);

    const MergeChangeSetArgs& args() const { return args_; }

protected:
    tessel::MergeModificationChangeSet executeSync() override;

private:
    MergeChangeSetArgs args_;
};

}  // namespace ravelin
