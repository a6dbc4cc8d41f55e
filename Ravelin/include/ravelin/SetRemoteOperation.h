#pragma once
// Makes sure a project's repository has a remote at a given URL: the first remote is kept when it
// already points there; otherwise the first remote is pointed at the URL and a remote named after
// the URL is created.

#include <functional>
#include <optional>
#include <string>

#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/GitRemote.h>

#include "ravelin/Git.h"
#include "ravelin/RepoOperationBase.h"

namespace ravelin {

// The name of the remote made for a URL: the last path component split at every character that is
// neither a letter, mark, digit nor "-", the non-empty parts joined with "-", lower-cased.
// "My Designs.git" gives "my-designs-git".
std::string remoteName(const fundix::URL& url);

// The work of the operation on an open repository. Library failures are logged on `logger` as
// "Failed with ..." and thrown as the `RepoError` they map to.
tessel::GitRemote setRemote(git_repository* repository, const fundix::URL& url, const fundix::ResultOperationBase* logger);

// The repository operation, under the repository's exclusion.
class SetRemoteOperation final : public ReplicatableRepoOperation<SetRemoteOperation, tessel::GitRemote> {
public:
    SetRemoteOperation(std::optional<fundix::URL> url, GetRepo getRepo, std::string projectId);

    const std::optional<fundix::URL>& url() const { return url_; }

protected:
    // Without a URL the run fails with `RunError::requirementNotSet`.
    tessel::GitRemote executeSync() override;

private:
    std::optional<fundix::URL> url_;
};

}  // namespace ravelin
