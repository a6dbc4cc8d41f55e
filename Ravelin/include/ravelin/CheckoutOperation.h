#pragma once
// Brings one path of a repository's working folder (a file, or a folder such as a design document)
// to its state at a revision, in process: a tree holding nothing but that path is checked out with
// the force strategy, after what lies under the path on disk but not in the revision was removed.
// Nothing outside the path, and not the index, is touched.

#include <atomic>
#include <functional>
#include <optional>

#include <fundix/FilePath.h>
#include <fundix/ResultOperation.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "ravelin/RepoOperation.h"

namespace ravelin {

class CheckoutOperation final : public fundix::ResultOperation<fundix::URL> {
public:
    CheckoutOperation(GetRepo getRepo, fundix::FilePath path, std::optional<fundix::SHA> revision);

    const GetRepo getRepo;
    const fundix::FilePath path;
    const std::optional<fundix::SHA> revision;

    // Before the libgit2 checkout starts, cancels at once; during it, only records the wish, and the
    // operation fails with the cancellation once the checkout has returned.
    void cancel() override;

    struct Callbacks {
        std::function<void(double)> progress;
        std::function<bool()> isCancelled;
        std::function<void()> willCheckout;
    };
    // The checkout of `path` at `commit` into the repository's working folder; returns the URL of
    // the path there. The path must be non-empty and stay inside the working folder.
    static fundix::URL checkout(git_repository* repo, const fundix::FilePath& path, const git_commit* commit,
                                const Callbacks& callbacks);

protected:
    fundix::URL executeSync() override;

private:
    std::atomic<bool> isCheckingOut_{false};
    std::atomic<bool> operationCancelled_{false};
};

}  // namespace ravelin
