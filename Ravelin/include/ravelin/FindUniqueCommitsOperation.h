#pragma once
// The commits that one commit link reaches along first parents and another does not: the commits of
// a source that its target lacks, in the walk's order.

#include <optional>
#include <vector>

#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitLink.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

class FindUniqueCommitsOperation final
    : public ReplicatableRepoOperation<FindUniqueCommitsOperation, std::vector<tessel::Commit>> {
public:
    FindUniqueCommitsOperation(GetRepo getRepo, std::string projectId, std::optional<tessel::CommitLink> commit,
                               std::optional<tessel::CommitLink> base);
    FindUniqueCommitsOperation(const FindUniqueCommitsOperation& other) = default;

    // Whose history is searched, and whose history is left out.
    const std::optional<tessel::CommitLink> commit;
    const std::optional<tessel::CommitLink> base;

protected:
    std::vector<tessel::Commit> executeSync() override;
};

}  // namespace ravelin
