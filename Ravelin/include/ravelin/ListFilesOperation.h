#pragma once
// The paths of a commit's tree that a filter accepts, such as the design documents at a branch head.
// It logs what it lists and how many paths it found; a failure ends it unlogged, library errors mapped
// to their `RepoError`.

#include <set>

#include <fundix/FilePath.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/FilePathFilter.h>

#include "ravelin/RepoOperationBase.h"

namespace ravelin {

class ListFilesOperation final : public ReplicatableRepoOperation<ListFilesOperation, std::set<fundix::FilePath>> {
public:
    ListFilesOperation(GetRepo getRepo, std::string projectId, tessel::CommitLink commit, tessel::FilePathFilter filter);
    ListFilesOperation(const ListFilesOperation& other) = default;

    const tessel::CommitLink commit;
    const tessel::FilePathFilter filter;

protected:
    std::set<fundix::FilePath> executeSync() override;

private:
    std::set<fundix::FilePath> listFiles(git_repository* repo);
};

}  // namespace ravelin
