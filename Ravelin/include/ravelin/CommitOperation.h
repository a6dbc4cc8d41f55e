#pragma once
// Writes one commit of staged changes (commit items) into a project's repository: the tree is the
// first parent's tree edited by the items, the message the comment followed by one trailer per
// committed item. The branch (or HEAD) moves to the new commit as the very last step, so a failed
// or cancelled commit leaves it where it was.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/ResultOperation.h>
#include <fundix/SHA.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/RepoCommand.h>

#include "ravelin/Git.h"
#include "ravelin/RepoOperation.h"

namespace ravelin {

class CommitOperation : public fundix::ResultOperation<tessel::Commit>, public RepoOperation, public fundix::Replicatable {
public:
    // `parents`: absent takes the branch's head; empty makes a commit without parents.
    // `detached`: the commit moves HEAD instead of the branch.
    CommitOperation(GetRepo getRepo, std::string projectId, std::string branch, bool detached,
                    std::vector<tessel::CommitItem> items, std::optional<std::vector<fundix::SHA>> parents,
                    std::string comment, std::string authorName, std::string email);

    std::string id() const override { return id_; }
    // A commit carries no display id.
    std::optional<tessel::DisplayId> displayId() const override { return std::nullopt; }
    std::string projectId() const override { return projectId_; }
    const std::optional<std::vector<fundix::SHA>>& parents() const { return parents_; }

    // The repository's exclusion: the edit uses the repository's objects and refs.
    std::vector<fundix::ConditionPtr> conditions() const override;
    // A fresh operation with the same inputs, explicit parents included, and a new id.
    fundix::OperationPtr replicateBase() const override;

    // "Commit: <items> branch <branch> <parents text> in <folder>".
    std::string commitLine(const std::string& folder) const;

protected:
    tessel::Commit executeSync() override;

private:
    tessel::Commit run();
    void checkCancelled() const;

    std::string id_;
    std::vector<tessel::CommitItem> items_;
    std::string branch_;
    bool detached_;
    std::optional<std::vector<fundix::SHA>> parents_;
    std::string comment_;
    std::string authorName_;
    std::string email_;
    GetRepo getRepo_;
    std::string projectId_;
};

}  // namespace ravelin
