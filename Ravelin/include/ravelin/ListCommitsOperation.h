#pragma once
// Lists the commits that a first-parent walk in time order yields from a commit link: all of them, or
// only the commits whose ids the caller names (the walk stops once it found them all).

#include <atomic>
#include <optional>
#include <vector>

#include <fundix/SHA.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitLink.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

class ListCommitsOperation final : public ReplicatableRepoOperation<ListCommitsOperation, std::vector<tessel::Commit>> {
public:
    ListCommitsOperation(GetRepo getRepo, std::string projectId, tessel::CommitLink fromCommit,
                         std::optional<std::vector<fundix::SHA>> revisions);
    // A replica starts uncancelled.
    ListCommitsOperation(const ListCommitsOperation& other);

    const tessel::CommitLink fromCommit;
    // Absent or empty: every commit.
    const std::optional<std::vector<fundix::SHA>> revisions;

    // Sets the flag that the walk reads; an operation that has not finished stops at its next check
    // with the cancellation error.
    void cancel() override;

protected:
    std::vector<tessel::Commit> executeSync() override;

private:
    void throwIfCancelled() const;
    std::atomic<bool> operationCancelled_{false};
};

}  // namespace ravelin
