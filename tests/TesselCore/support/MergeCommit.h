#pragma once
// The host's merge commit of a branch merge: the merged rows' documents written as one commit on the
// target branch whose parents are the target's and the source's prepared heads (in that order), then
// pushed. The operation is returned unstarted, as the merge-branch reducer expects it.

#include <memory>
#include <string>
#include <vector>

#include <fundix/ResultOperation.h>
#include <tesselcore/Merge/MergeBranchReducer.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/Project.h>

namespace ravelin {
class Ravelin;
}

namespace sync_host {

struct MergeCommitAuthor {
    std::string name = "Ann Lee";
    std::string email = "ann@example.com";
};

// The commit items of the rows: each row's document as the source branch has it at the path it takes
// after the merge, a removal, or a rename. A row changed on both branches has no single side to take
// and fails the commit.
std::vector<tessel::CommitItem> mergeCommitItems(const tesselcore::MergeBranchReducer::MergeCommitInput& input);

// The commit and its push, as one unstarted operation.
fundix::ResultOperationPtr<fundix::Unit> mergeCommitOperation(std::shared_ptr<ravelin::Ravelin> ravelin, tessel::GitProjectInfo project,
                                                              tesselcore::MergeBranchReducer::MergeCommitInput input,
                                                              MergeCommitAuthor author = {});

}  // namespace sync_host
