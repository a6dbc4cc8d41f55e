#pragma once
// Scripted host services of the preview and checkmark loaders: each operation ends as the test
// scripts it (a value, an error, or a latch the test releases), and every call is kept with its
// arguments. The file service names a fresh folder per call and keeps what it was asked.

#include <atomic>
#include <deque>
#include <mutex>
#include <vector>

#include <tesselcore/CheckmarksReducer.h>
#include <tesselcore/FileManagerService.h>
#include <tesselcore/PreviewReducer.h>

#include "LoaderFixtures.h"

namespace preview_checkmarks_fixtures {

using loader_fixtures::Latch;
using loader_fixtures::ScriptedOperation;

template <class T, class Args>
class ScriptedCalls {
public:
    using Operation = ScriptedOperation<T>;
    struct Call {
        Args args;
        std::shared_ptr<Operation> operation;
    };

    // The outcome of the next operation; without one, operations latch.
    void next(typename Operation::Outcome outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Waits, bounded, until every operation made so far has finished and its handlers ran.
    bool settle() const {
        for (const auto& call : calls())
            if (!call.operation->waitUntilFinished(std::chrono::seconds(60))) return false;
        return true;
    }

protected:
    std::shared_ptr<Operation> make(Args args) const {
        std::lock_guard lock(mutex_);
        typename Operation::Outcome outcome = Latch{};
        if (!outcomes_.empty()) {
            outcome = std::move(outcomes_.front());
            outcomes_.pop_front();
        }
        auto op = std::make_shared<Operation>(std::move(outcome));
        calls_.push_back({std::move(args), op});
        return op;
    }

private:
    mutable std::mutex mutex_;
    mutable std::deque<typename Operation::Outcome> outcomes_;
    mutable std::vector<Call> calls_;
};

struct PreviewArgs {
    tessel::DocumentDiff diff;
    std::string project;
    fundix::URL output;
};

class ScriptedPreviewService final : public tesselcore::TC_PreviewServiceProtocol,
                                     public ScriptedCalls<std::vector<tesselcore::PreviewSection>, PreviewArgs> {
public:
    fundix::ResultOperationPtr<std::vector<tesselcore::PreviewSection>> preview(const tessel::DocumentDiff& diff,
                                                                                const tessel::GitProjectInfo& project,
                                                                                const fundix::URL& output) const override {
        return make({diff, project.id, output});
    }
};

struct ResolveArgs {
    tessel::CheckmarkState decision;
    std::optional<tessel::ConflictMap> state;
    fundix::URL localRawDiffUrl;
    std::optional<fundix::URL> remoteRawDiffUrl;
};

class ScriptedCheckmarksService final : public tesselcore::TC_CheckmarksServiceProtocol,
                                        public ScriptedCalls<tessel::CheckmarkResponse, ResolveArgs> {
public:
    fundix::ResultOperationPtr<tessel::CheckmarkResponse> batchResolve(tessel::CheckmarkState decision,
                                                                       const std::optional<tessel::ConflictMap>& state,
                                                                       const fundix::URL& localRawDiffUrl,
                                                                       const std::optional<fundix::URL>& remoteRawDiffUrl) const override {
        return make({decision, state, localRawDiffUrl, remoteRawDiffUrl});
    }
};

// Answers `temporaryDirectory` with a new folder URL each time (or throws when told to); every other
// call is outside what the loaders may use and fails.
class FolderService final : public tesselcore::FileManagerService {
public:
    explicit FolderService(std::string root = "/scratch") : root_(std::move(root)) {}
    std::atomic<bool> refuse{false};
    std::atomic<int> otherCalls{0};

    std::vector<std::optional<fundix::URL>> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

    fundix::URL temporaryDirectory(const std::optional<fundix::URL>& forURL) override {
        std::lock_guard lock(mutex_);
        asked_.push_back(forURL);
        if (refuse) throw fundix::GenericError("no scratch space");
        return fundix::URL::fileURL(root_ + "/" + std::to_string(asked_.size()), true);
    }

    URLOperation moveItem(const fundix::URL&, const fundix::URL&, MoveProgressHandler) override { return unused<fundix::URL>(); }
    URLOperation placeItem(const fundix::URL&, const fundix::URL&) override { return unused<fundix::URL>(); }
    URLOperation applyDocument(const fundix::URL&, const fundix::URL&, const fundix::ArchiveFilter&, const fundix::ReplacementPolicy&) override {
        return unused<fundix::URL>();
    }
    fundix::ResultOperationPtr<std::vector<fundix::URL>> listFiles(const fundix::URL&, bool, bool) override {
        return unused<std::vector<fundix::URL>>();
    }
    fundix::ResultOperationPtr<std::vector<fundix::FilePath>> listDocumentPaths(const fundix::URL&) override {
        return unused<std::vector<fundix::FilePath>>();
    }
    std::shared_ptr<fundix::Observing> monitorDirectory(const fundix::FileBookmark&, bool, ChangeHandler, ProblemHandler) override {
        ++otherCalls;
        throw fundix::GenericError("not here");
    }
    URLOperation resolvedURL(const fundix::FileBookmark&) override { return unused<fundix::URL>(); }
    URLOperation localURL(const fundix::LocalFilePtr&) override { return unused<fundix::URL>(); }
    fundix::ResultOperationPtr<fundix::Unit> removeItem(const fundix::URL&) override { return unused<fundix::Unit>(); }
    fundix::ResultOperationPtr<fundix::Unit> openFile(const fundix::URL&) override { return unused<fundix::Unit>(); }
    fundix::ResultOperationPtr<fundix::Unit> revealFile(const fundix::URL&) override { return unused<fundix::Unit>(); }
    tesselcore::FileItemKind itemExists(const fundix::URL&) override {
        ++otherCalls;
        return tesselcore::FileItemKind::none;
    }
    std::int64_t fileSize(const fundix::URL&) override {
        ++otherCalls;
        return 0;
    }
    fundix::ModificationDate modificationDate(const fundix::URL&) override {
        ++otherCalls;
        throw fundix::GenericError("not here");
    }
    bool fileIsPresent(const fundix::URL&) override {
        ++otherCalls;
        return false;
    }

private:
    template <class T>
    fundix::ResultOperationPtr<T> unused() {
        ++otherCalls;
        return fundix::ResultOperation<T>::fail(fundix::GenericError("not here"));
    }
    std::string root_;
    mutable std::mutex mutex_;
    std::vector<std::optional<fundix::URL>> asked_;
};

}  // namespace preview_checkmarks_fixtures
