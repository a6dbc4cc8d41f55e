#pragma once
// The commit that last changed a design document as seen from a branch head or a commit, or the
// commit itself when no path is given. The walk is `searchLatestRevision`.

#include <atomic>
#include <optional>

#include <fundix/FilePath.h>
#include <fundix/SHA.h>
#include <tesselmodel/CommitLink.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

class GetLatestRevisionOperation final : public ReplicatableRepoOperation<GetLatestRevisionOperation, fundix::SHA> {
public:
    GetLatestRevisionOperation(GetRepo getRepo, std::string projectId, tessel::CommitLink fromCommit,
                               std::optional<fundix::FilePath> filePath, bool mutuallyExclusive = true);
    GetLatestRevisionOperation(const GetLatestRevisionOperation& other);

    const tessel::CommitLink fromCommit;
    const std::optional<fundix::FilePath> filePath;

    // Raises the flag that the walk tests; an operation still waiting runs and then fails at its first
    // test, unless it is answered before the walk.
    void cancel() override;

protected:
    fundix::SHA executeSync() override;

private:
    std::atomic<bool> operationCancelled_{false};
};

}  // namespace ravelin
