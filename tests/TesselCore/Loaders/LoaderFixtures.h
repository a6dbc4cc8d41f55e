/*
 * Test code queues outcomes per value type with `next`; each later request to the service takes
 * the oldest outcome of its type, becomes an operation and is recorded as a `Call` in the order of
 * asking. The test then finds latched operations through `operation` to release them, and waits
 * with `settle`. An outcome is bound when the operation is made, so it must be queued before the
 * request it is meant for. One mutex guards the queues and the record, as requests may come from
 * several threads.
 */
#pragma once
// A diff service whose operations end as each test scripts them: with a value, an error, or not until
// the test releases them (a latch), so replacement and cancellation races are forced, never slept
// for. It keeps every operation it made, with the arguments it was asked with.

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include <fundix/Box.h>
#include <fundix/ResultOperation.h>
#include <tesselcore/Loaders/DiffManager.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>

#include "../FileState/FileStateFixtures.h"

namespace loader_fixtures {

// Holds no data: it is the variant's third alternative, which `execute` matches with neither a
// value nor an error.
struct Latch {};

// An operation that ends with its scripted outcome when it runs; a latched one waits for `release`.
template <class T>
class ScriptedOperation final : public fundix::ResultOperation<T> {
public:
    using Outcome = std::variant<T, fundix::Error, Latch>;
    explicit ScriptedOperation(Outcome outcome) : outcome_(std::move(outcome)) {}
    // Resolves on the calling thread and does not consult `outcome_`, so the test decides when the
    // result arrives.
    void release(T value) { this->resolve(std::move(value)); }
    void release(fundix::Error error) { this->reject(std::move(error)); }

protected:
    // Hands out copies and leaves `outcome_` as it was. With a latch both tests fail and the
    // function returns without a result, so a latched operation occupies no thread while it waits.
    void execute() override {
        if (auto* v = std::get_if<T>(&outcome_)) this->resolve(*v);
        else if (auto* e = std::get_if<fundix::Error>(&outcome_)) this->reject(*e);
    }

private:
    Outcome outcome_;
};

// One request as the service received it, filled in by `make` just before it is stored.
struct Call {
    std::string requirement;  // "info", "fastDiff", "diff2", "diff3"
    // In argument order: from then to for a two-way diff, and base, local, remote for "diff3".
    std::vector<tessel::ResolvedFileRevision> revisions;
    std::string project;  // the project's id
    // Set for the two `diff` overloads only; "info" and "fastDiff" take no priority and leave it
    // empty.
    std::optional<tessel::DiffPriority> priority;
    // Shares ownership with the caller, so the operation can still be inspected after a loader
    // drops it. Null when the request was answered with no operation.
    fundix::OperationPtr operation;
};

class ScriptedDiffManager final : public tesselcore::TC_DiffManagerProtocol {
public:
    // The outcome of the next operation of value type T; without one, operations latch.
    template <class T>
    void next(typename ScriptedOperation<T>::Outcome outcome) {
        // Outcomes are served first in, first out. With a value and then an error queued for one
        // type, the first request gets the value, the second the error and the third latches. Both
        // diff overloads yield DocumentDiff and so draw from the same queue.
        std::lock_guard lock(mutex_);
        outcomes<T>().push_back(std::move(outcome));
    }

    // Returns a copy taken under the lock, so a caller can walk it while other threads add
    // requests.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // The index counts requests of all kinds, not just those of type T: after an "info" and then a
    // "fastDiff", the latter is `operation<tessel::FileDiffState>(1)`. A T that does not match
    // gives null, and an index past the end throws.
    template <class T>
    std::shared_ptr<ScriptedOperation<T>> operation(std::size_t index) const {
        return std::dynamic_pointer_cast<ScriptedOperation<T>>(calls().at(index).operation);
    }
    // Waits, bounded, until every operation made so far has finished and its handlers ran.
    bool settle() const {
        // Works on a snapshot without holding the lock, so handlers may make new requests
        // meanwhile, but those are not waited for. The bound applies to each operation in turn,
        // and a latch nobody releases ends in false.
        for (const auto& call : calls())
            if (!call.operation->waitUntilFinished(std::chrono::seconds(60))) return false;
        return true;
    }

    fundix::ResultOperationPtr<tessel::FileInfo> info(const tessel::ResolvedFileRevision& revision,
                                                      const tessel::GitProjectInfo& project) const override {
        return make<tessel::FileInfo>({"info", {revision}, project.id, std::nullopt, {}});
    }
    fundix::ResultOperationPtr<tessel::FileDiffState> fastDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                               const tessel::GitProjectInfo& project) const override {
        // The repository file is wrapped as a remote revision so that both sides fit the one list
        // in `Call`.
        return make<tessel::FileDiffState>({"fastDiff", {tessel::ResolvedFileRevision::remote(from), to}, project.id, std::nullopt, {}});
    }
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to,
                                                          const tessel::GitProjectInfo& project, tessel::DiffPriority priority) const override {
        return make<tessel::DocumentDiff>({"diff2", {tessel::ResolvedFileRevision::remote(from), to}, project.id, priority, {}});
    }
    fundix::ResultOperationPtr<tessel::DocumentDiff> diff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                                          const tessel::RepoFilePtr& remote, const tessel::GitProjectInfo& project,
                                                          tessel::DiffPriority priority) const override {
        return make<tessel::DocumentDiff>({"diff3",
                                           {tessel::ResolvedFileRevision::remote(base), local, tessel::ResolvedFileRevision::remote(remote)},
                                           project.id,
                                           priority,
                                           {}});
    }
    // Like `migrate` and `restore`, answers with a failed operation, leaves no `Call` and uses up
    // no outcome.
    fundix::ResultOperationPtr<fundix::URL> merge(const tessel::DocumentDiff&, const std::optional<tessel::SelectionModel>&,
                                                  const tessel::GitProjectInfo&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not scripted"));
    }
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not scripted"));
    }
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not scripted"));
    }

    // Every request answers no operation at all, as a broken host service might.
    std::atomic<bool> givesNoOperation{false};

private:
    // Picks the queue at compile time and takes no lock itself: callers must hold `mutex_` for as
    // long as they use the reference.
    template <class T>
    std::deque<typename ScriptedOperation<T>::Outcome>& outcomes() const {
        if constexpr (std::is_same_v<T, tessel::FileInfo>) return infos_;
        else if constexpr (std::is_same_v<T, tessel::FileDiffState>) return states_;
        else return diffs_;
    }
    template <class T>
    fundix::ResultOperationPtr<T> make(Call call) const {
        // Held to the end, so taking an outcome and recording the call are one step and concurrent
        // requests cannot swap outcomes between their records.
        std::lock_guard lock(mutex_);
        // The request is still recorded, but the queued outcome stays for a later one.
        if (givesNoOperation) {
            calls_.push_back(std::move(call));
            return nullptr;
        }
        auto& queue = outcomes<T>();
        typename ScriptedOperation<T>::Outcome outcome = Latch{};
        if (!queue.empty()) {
            outcome = std::move(queue.front());
            queue.pop_front();
        }
        auto op = std::make_shared<ScriptedOperation<T>>(std::move(outcome));
        // Must come before the call is moved into the list, or the record would hold no operation.
        call.operation = op;
        calls_.push_back(std::move(call));
        return op;
    }

    // The protocol's methods are const yet each request changes the record, hence the mutable
    // members.
    mutable std::mutex mutex_;
    mutable std::vector<Call> calls_;
    mutable std::deque<ScriptedOperation<tessel::FileInfo>::Outcome> infos_;
    mutable std::deque<ScriptedOperation<tessel::FileDiffState>::Outcome> states_;
    mutable std::deque<ScriptedOperation<tessel::DocumentDiff>::Outcome> diffs_;
};

// A shared state with project "P", its branch "B", and file records on it.
inline std::shared_ptr<tessel::TesselState> worldWithProject() {
    using namespace tessel;
    auto state = std::make_shared<TesselState>();
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/P", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    state->projects.insert_or_assign(ProjectId("P"), project);
    // The branch is tied to the project by its `projectId`; the project's own branch list stays
    // empty.
    state->branches.insert_or_assign(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                                .name = "main", .displayName = std::nullopt,
                                                                .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                                .head = fundix::SHA(), .origin = std::nullopt}));
    return state;
}

}  // namespace loader_fixtures
