#pragma once
// The per-project facade of the repository service. Every request builds operations and returns them
// unstarted; the repository getter it hands them opens (and when needed prepares) the project's
// repository under the manager's home folder.

#include <memory>
#include <string>

#include <fundix/Atomic.h>
#include <fundix/Condition.h>
#include <fundix/ResultOperation.h>
#include <tesselmodel/Project.h>

#include "ravelin/Ravelin.h"
#include "ravelin/RepoOperation.h"

namespace ravelin {

class RepoRequestService : public std::enable_shared_from_this<RepoRequestService> {
public:
    RepoRequestService(tessel::GitProjectInfo project, std::shared_ptr<Ravelin> ravelin);
    RepoRequestService(const RepoRequestService&) = delete;
    RepoRequestService& operator=(const RepoRequestService&) = delete;

    const tessel::GitProjectInfo project;
    std::shared_ptr<Ravelin> ravelin;

    // The current name of the repository folder under the home folder.
    std::string repoName() const { return repoName_->value(); }

    // Opens the repository anew on every call. Under the manager's folder lock it checks that the
    // folder holds this project's repository, and otherwise creates one under a free name, records the
    // project in its configuration and tells the delegate.
    GetRepo makeGetRepo() const;

    // Unstarted, under the repository's exclusion: deletes the working folder and puts an empty
    // repository in its place.
    fundix::ResultOperationPtr<fundix::Unit> recreateRepo();

    // "getFileCache:" and the key: one lookup-or-fill of a cache entry at a time.
    static fundix::UniqueIdentifier fileCacheCondition(const std::string& key);

private:
    std::shared_ptr<fundix::Atomic<std::string>> repoName_;
};

}  // namespace ravelin
