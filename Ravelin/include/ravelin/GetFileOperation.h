#pragma once
// One file or design-document folder of a project as it was at a revision (given, or the last one
// that changed the path up to a branch head), restored into the repository's working folder with
// git and handed, with the revision, to a processor that makes the caller's result of it. The whole
// retrieval holds the repository's exclusion, unless another's git run restored its version and it
// only hands that over.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/FilePath.h>
#include <fundix/GroupOperation.h>
#include <fundix/OperationObserver.h>
#include <fundix/Replicatable.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>
#include <fundix/UUID.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/GetLatestRevisionOperation.h"
#include "ravelin/PendingRestores.h"
#include "ravelin/RepoOperation.h"

namespace ravelin {

// The restore step of a retrieval: opens the repository (`repoNotFound` with the project id when
// it cannot, or when it has no working folder), removes what is at the path (inside the working
// folder only), restores the path from the revision with git (once more with Unicode
// precomposition off when that fails) and yields the path's URL. Runs only under the repository's
// exclusion (it opens the repository as exclusive work, clearing a stale index lock).
// With `pending` (the entry of a retrieval by revision among those waiting), a path that another
// retrieval's git run restored is only placed here; otherwise the paths of the others waiting at the
// same revision are restored in the same git run as this one. Without `exclusive` (the retrieval
// started without the repository's turn, its version restored for it) the step only hands that over.
fundix::ResultOperationPtr<fundix::URL> restoreFileStep(const GetRepo& getRepo, const std::string& projectId,
                                                        const fundix::FilePath& path, const fundix::SHA& revision,
                                                        const std::shared_ptr<PendingRestore>& pending = nullptr,
                                                        bool exclusive = true);
// What lies at the restored path, or `fileNotFound` when nothing does.
void requireRestored(const fundix::URL& destination, const fundix::FilePath& path, const fundix::SHA& revision);

template <class T>
class GetFileOperation final : public fundix::GroupOperation<T>, public RepoOperation, public fundix::Replicatable {
public:
    using FileProcessor = std::function<T(const fundix::URL& url, const fundix::SHA& revision)>;

    // `pending`: the retrieval's entry among those waiting for the repository (a request by revision
    // that missed the cache), shared by its replicas.
    GetFileOperation(GetRepo getRepo, std::string projectId, fundix::FilePath path, std::optional<fundix::SHA> revision,
                     std::optional<std::string> branch, FileProcessor fileProcessor,
                     std::shared_ptr<PendingRestore> pending = nullptr)
        : fundix::GroupOperation<T>({}, fundix::defaultLogger(), "group"),
          getRepo(std::move(getRepo)),
          path(std::move(path)),
          branch(std::move(branch)),
          revision(std::move(revision)),
          fileProcessor(std::move(fileProcessor)),
          pending(std::move(pending)),
          id_(fundix::makeUUIDString()),
          projectId_(std::move(projectId)) {}

    const GetRepo getRepo;
    const fundix::FilePath path;
    const std::optional<std::string> branch;
    const std::optional<fundix::SHA> revision;
    const FileProcessor fileProcessor;
    const std::shared_ptr<PendingRestore> pending;

    std::string id() const override { return id_; }
    std::optional<tessel::DisplayId> displayId() const override { return tessel::DisplayId::command(tessel::Command::getFile); }
    std::string projectId() const override { return projectId_; }

    std::vector<fundix::ConditionPtr> conditions() const override { return {repoMutex(projectId_)}; }

    std::shared_ptr<GetFileOperation<T>> replicate() const {
        auto replica = std::make_shared<GetFileOperation<T>>(getRepo, projectId_, path, revision, branch, fileProcessor, pending);
        if (pending) PendingRestores::shared().setWaiter(*pending, replica);
        return replica;
    }
    fundix::OperationPtr replicateBase() const override { return replicate(); }

protected:
    void execute() override {
        start_ = std::chrono::steady_clock::now();
        this->log(fundix::LogLevel::info, [&] {
            return "Getting file " + path.text() + " " + (branch ? "from branch" : "at revision") + " " +
                   (branch ? *branch : revision ? revision->rawValue : std::string("?")) + " in " + projectId_;
        });
        fundix::ResultOperationPtr<fundix::SHA> revisionStep;
        if (revision) {
            revisionStep = fundix::ResultOperation<fundix::SHA>::value(*revision);
        } else if (branch) {
            // No exclusion of its own: the retrieval already holds the repository's.
            revisionStep = std::make_shared<GetLatestRevisionOperation>(getRepo, projectId_,
                                                                        tessel::CommitLink::targetCommit(*branch), path, false);
        } else {
            std::string misuse = "Either `revision` or `branch` must be specified for " + this->dd();
            FUNDIX_ASSERT(false, misuse);
            throw fundix::RunError::message(misuse);
        }

        auto restored = revisionStep->chain(
            [getRepo = getRepo, projectId = projectId_, path = path, pending = pending,
             exclusive = !this->runsWithoutExclusivity()](const fundix::SHA& rev) {
                return restoreFileStep(getRepo, projectId, path, rev, pending && pending->revision == rev ? pending : nullptr,
                                       exclusive);
            },
            {}, 0.5);
        std::weak_ptr<GetFileOperation<T>> weakSelf =
            std::static_pointer_cast<GetFileOperation<T>>(this->shared_from_this());
        auto processed = restored->chain(
            [weakSelf, revisionStep](const fundix::URL& destination) -> fundix::ResultOperationPtr<T> {
                auto self = weakSelf.lock();
                const fundix::SHA* rev = revisionStep->valuePtr();
                if (!self || rev == nullptr) return fundix::ResultOperation<T>::fail(fundix::RunError::cancelled());
                try {
                    requireRestored(destination, self->path, *rev);
                } catch (...) {
                    return fundix::ResultOperation<T>::fail(fundix::Error::current());
                }
                auto block = fundix::BlockResultOperation<T>::make(
                    "process", [processor = self->fileProcessor, destination, rev = *rev] { return processor(destination, rev); });
                block->addObserver(fundix::TimeoutObserver::make(5));
                std::lock_guard lock(self->mutex_);
                self->resultOperation_ = block;
                return block;
            },
            "GetFileOperation:checkout.chain", 0.5);
        this->add(processed);
    }

    T groupFinished() override {
        auto errors = this->aggregatedErrors();
        if (!errors.empty()) throw fundix::CombinedError(std::move(errors));
        this->log(fundix::LogLevel::info, [&] {
            double seconds = start_ ? std::chrono::duration<double>(std::chrono::steady_clock::now() - *start_).count() : 0.0;
            return "GetFile " + path.text() + " finished in " + std::to_string(seconds);
        });
        fundix::ResultOperationPtr<T> op;
        {
            std::lock_guard lock(mutex_);
            op = resultOperation_;
        }
        if (!op || !op->result()) throw fundix::RunError::cancelled();
        return op->getResult();
    }

private:
    std::string id_;
    std::string projectId_;
    std::optional<std::chrono::steady_clock::time_point> start_;
    std::mutex mutex_;
    fundix::ResultOperationPtr<T> resultOperation_;
};

}  // namespace ravelin
