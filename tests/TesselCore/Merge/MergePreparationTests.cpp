// The merge-branch reducer's preparation in a real root store, against a repository made with stock
// git and fetched by the repository service: the rows of a real merge, a restart that stops the
// earlier preparation (whose late answer no longer belongs to the screen) and takes the remote heads
// afresh.

#include <tesselcore/Merge/MergeBranchReducer.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fundix/BlockResultOperation.h>
#include <gtest/gtest.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>

#include <ravelin/CommitOperation.h>

#include <fundix/DispatchQueue.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselcore/Merge/MergeLifters.h>

#include "../../Ravelin/CommitTestSupport.h"
#include "MergeCommit.h"
#include "../FileActions/FileActionRepoFixture.h"
#include "GitSandbox.h"
#include "TempFolder.h"

namespace merge_preparation_tests {

using namespace tesselcore;
using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using testsupport::git;
using MB = MergeBranchAction;
using MV = MergeViewAction;
using Model = std::optional<MergeBranchModel>;
namespace fs = std::filesystem;

struct DirectCommit : ravelin::CommitOperation {
    using ravelin::CommitOperation::CommitOperation;
    using ravelin::CommitOperation::executeSync;
};

// A gate an operation waits at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    void wait() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(60), [&] { return open; });
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            open = true;
        }
        changed.notify_all();
    }
};

class MergePreparation : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::makeBareRepo(origin);
        testsupport::cloneRepo(origin, work);
        using namespace committest;
        auto base = commit("main", {added("a.sketch", folder("a")), added("b.sketch", folder("b")), added("c.sketch", folder("c"))});
        git(work, "branch feature " + base);
        commit("feature", {modified("a.sketch", folder("a feature")), added("n.sketch", folder("n")), removed("c.sketch")});
        git(work, "push -q origin main feature");

        TesselState s;
        fs::create_directories(dir / "folder");
        file_action_repo_fixture::putProject(s, dir / "folder", {});
        auto& project = s.projects.at(ProjectId("P")).mutate();
        project.mainBranch = "main";
        project.branches = {{"main", BranchId("B")}, {"feature", BranchId("F")}};
        // The main branch's documents, known and unchanged, so the merge tells changed from added.
        std::set<FileId> mainFiles;
        for (const std::string name : {"a", "b", "c"}) {
            const FileId id("main-" + name);
            const RepoFilePtr at{FilePath(name + ".sketch"), SHA(base), std::nullopt, std::nullopt};
            s.files.insert_or_assign(id, makeFile({.id = id, .branchId = BranchId("B"), .head = at, .origin = at}));
            s.fileStates.fileStates.insert_or_assign(id, FileStateLoadable::success(FileState()));
            mainFiles.insert(id);
        }
        s.branches.insert_or_assign(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                               .name = "main", .displayName = std::nullopt,
                                                               .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                               .fileIds = mainFiles, .head = fundix::SHA(),
                                                               .origin = commitAt(git(origin, "rev-parse main"))}));
        s.branches.insert_or_assign(BranchId("F"), makeBranch({.id = BranchId("F"), .projectId = ProjectId("P"),
                                                               .name = "feature", .displayName = std::nullopt,
                                                               .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                               .head = fundix::SHA(),
                                                               .origin = commitAt(git(origin, "rev-parse feature"))}));
        setRecords(std::move(s));
        ASSERT_TRUE(file_action_repo_fixture::fetchProject(*manager, *records()));
    }
    // The store's background effects, the jobs they start and the answers those post to the main
    // queue work in this fixture's repositories: they have ended before it goes. A row's load may
    // still answer later; its reduction reads only what the reducers hold (`Shared`).
    void TearDown() override {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            root->dispatchQueue()->sync([] {});
            EXPECT_TRUE(queue->waitUntilAllFinished(std::chrono::seconds(60)));
            fundix::MainExecutor::runUntilIdle();
        } while ((queue->operationCount() != 0 || fundix::MainExecutor::runUntilIdle() != 0) && std::chrono::steady_clock::now() < deadline);
    }

    fs::path folder(const std::string& seed) { return committest::writeSketch(dir / "folders" / std::to_string(counter++) / (seed + ".sketch"), seed); }
    // A commit of the items on the branch of the work clone, with the file trailers the service reads.
    std::string commit(const std::string& branch, std::vector<CommitItem> items) {
        auto path = work;
        auto op = std::make_shared<DirectCommit>([path] { return committest::openRepo(path); }, "P", branch, false, std::move(items), std::nullopt,
                                                 "c", "Ann", "ann@example.com");
        return op->executeSync().hash.rawValue;
    }

    static Commit commitAt(const std::string& hash) { return Commit::make(SHA(hash), "c", {}, Author{}, fundix::Date(0.0)); }

    std::shared_ptr<const TesselState> records() { return shared->records(); }
    void setRecords(TesselState s) {
        std::lock_guard lock(shared->mutex);
        shared->tessel = std::make_shared<const TesselState>(std::move(s));
    }
    // A teammate's commit on the main branch, pushed, fetched, and the record's origin moved on.
    std::string teammatePushesToMain() {
        auto head = commit("main", {committest::modified("b.sketch", folder("b teammate"))});
        git(work, "push -q origin main");
        EXPECT_TRUE(file_action_repo_fixture::fetchProject(*manager, *records()));
        auto s = *records();
        s.branches.at(BranchId("B")).mutate().origin = commitAt(head);
        setRecords(std::move(s));
        return head;
    }

    Model state() const { return root->state(); }
    // Waits (bounded) for the screen to satisfy `done`.
    bool waitFor(const std::function<bool(const _MergeBranchModel&)>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            // The merge commit's success comes on the main thread.
            fundix::MainExecutor::runUntilIdle();
            if (auto m = state(); m && done(**m)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    std::vector<std::string> answers() {
        std::lock_guard lock(shared->mutex);
        return shared->answers;
    }
    void dispatch(MB action) { root->dispatchAction(std::move(action)); }

    // What the reducers read and record. They hold it themselves: a job the store still runs after
    // the fixture ended (a row's load answered late) reduces against it, not against the fixture.
    struct Shared {
        std::shared_ptr<const TesselState> records() {
            std::lock_guard lock(mutex);
            return tessel;
        }
        std::mutex mutex;
        std::shared_ptr<const TesselState> tessel;
        // Each answer of a job as it was reduced, with whether the screen was still preparing after it.
        std::vector<std::string> answers;
        std::vector<std::string> routings;
        std::shared_ptr<const TesselState> rowRecords;  // kept alive while a row reduction reads it
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    testsupport::TempFolder dir{"mergeprep"};
    fs::path origin = dir / "origin.git";
    fs::path work = dir / "work";
    int counter = 0;
    std::shared_ptr<ravelin::Ravelin> manager = file_action_repo_fixture::repoManager(dir / "manager", origin);
    // One at a time, so a test can hold the preparation behind an operation of its own.
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("merge-preparation-tests", 1);
    std::shared_ptr<MergeBranchReducer> reducer =
        MergeBranchReducer::make(FilePathFilter({FSOType::folder}, "^(.*\\.sketch)/.*$"), manager, nullptr, nullptr, nullptr, nullptr, queue,
                                 [manager = manager, shared = shared](MergeBranchReducer::MergeCommitInput input) {
                                     return sync_host::mergeCommitOperation(manager, shared->records()->projects.at(ProjectId("P"))->info(), std::move(input));
                                 });

    // The merge screen with its rows: the row reducer through its lifter, its loads left unanswered.
    store::Reducer<MB> screenReducer() {
        auto rowContext = [shared = shared](const MergeBranchItemReducer::View& view) {
            auto model = store::MutatingStore<Model>(view.store(), store::StorePath()).value();
            shared->rowRecords = shared->records();
            return MergeBranchItemReducer::Context(*shared->rowRecords, *model);
        };
        store::Reducer<MergeItemReducerAction, MergeItemEffect> rows(MergeBranchItemReducer().reducer(rowContext));
        auto reduce = reducer->reducer([shared = shared](const MergeBranchReducer::View&) { return MergeBranchReducer::Context{shared->records(), std::nullopt, true}; });
        store::Reducer<MB> screen([shared = shared, reduce](const MB& action, store::DispatchingMutatingStore<Model, MB> view) {
            reduce(action, view);
            const bool answer = action.is<MB::prepareFailed>() || action.is<MB::inputLoaded>() || action.is<MB::mergeFailed>() || action.is<MB::mergeDone>();
            if (!answer && !action.is<MB::routing>()) return;
            auto m = view.value();
            std::lock_guard lock(shared->mutex);
            if (answer)
                shared->answers.push_back(std::string(store::caseName(action)) + (m ? " on " + (*m)->source().rawValue : std::string()) +
                                   (m && (*m)->isLoading ? " (still preparing)" : ""));
            else
                shared->routings.push_back(fundix::toJson(action).dump());
        });
        return screen | (rows ^ MergeItemReducerActionLifter());
    }
    std::vector<std::string> routings() {
        std::lock_guard lock(shared->mutex);
        return shared->routings;
    }

    std::shared_ptr<store::RootStore<MB>> root = store::RootStore<MB>::make(
        Model(), [composed = screenReducer()](const MB& action, store::DispatchingMutatingStore<Model, MB> view) { composed(action, view); });
};

std::map<std::string, MergeModification::Kind> rowKinds(const _MergeBranchModel& m) {
    std::map<std::string, MergeModification::Kind> out;
    for (const auto& [id, input] : *m.input) out.emplace(input.filePath().text(), input.modification().kind());
    return out;
}

TEST_F(MergePreparation, RowsOfARealMerge) {
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
    dispatch(MB::mergeViewAction{MV::mergeStarted{}});
    ASSERT_TRUE(waitFor([](const _MergeBranchModel& m) { return !m.isLoading; }));
    const auto m = *state();
    EXPECT_FALSE(m->error) << m->error->description();
    EXPECT_EQ(rowKinds(*m), (std::map<std::string, MergeModification::Kind>{{"a.sketch", MergeModification::Kind::modifiedOnSource},
                                                                            {"c.sketch", MergeModification::Kind::removedOnSource},
                                                                            {"n.sketch", MergeModification::Kind::addedOnSource}}));
    EXPECT_EQ(m->items->size(), 3u);
    EXPECT_EQ(m->sourceSHA(), SHA(git(origin, "rev-parse feature")));
    EXPECT_EQ(m->targetSHA(), SHA(git(origin, "rev-parse main")));
}

TEST_F(MergePreparation, RestartStopsTheEarlierPreparationAndTakesTheHeadsAfresh) {
    Gate gate;
    auto blocker = fundix::BlockResultOperation<fundix::Unit>::make("hold the queue", [&] {
        gate.wait();
        return fundix::Unit{};
    });
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
    const SHA opened = state().value()->targetSHA();
    // The target moves on after the screen opened: the preparation starts from its new head.
    const auto newHead = teammatePushesToMain();
    blocker->on(queue);
    dispatch(MB::mergeViewAction{MV::mergeStarted{}});
    EXPECT_NE(opened, SHA(newHead));
    EXPECT_EQ(state().value()->targetSHA(), SHA(newHead));
    auto first = state().value()->cancellationHandler;
    dispatch(MB::restartMerge{});
    EXPECT_TRUE(first->isCancelled());
    gate.release();
    ASSERT_TRUE(waitFor([](const _MergeBranchModel& m) { return !m.isLoading; }));
    // The stopped preparation still answered, and its answer left the restarted one alone.
    EXPECT_EQ(answers(), (std::vector<std::string>{"prepareFailed on F (still preparing)", "inputLoaded on F"}));
    const auto m = *state();
    EXPECT_FALSE(m->error);
    EXPECT_EQ(m->items->size(), 3u);
}

std::string rowState(const _MergeBranchModel& m, const std::string& path) {
    for (const auto& [id, item] : *m.items)
        if (item->filePath.text() == path) return std::string(rawValue(item->state));
    return "no row";
}

// MARK: End to end: the merge commit against the remote, compared with git's own merge

class MergeEndToEnd : public MergePreparation {
protected:
    // Prepares the open screen and waits for its rows.
    void prepare() {
        dispatch(MB::mergeViewAction{MV::mergeStarted{}});
        ASSERT_TRUE(waitFor([](const _MergeBranchModel& m) { return !m.isLoading; }));
        ASSERT_FALSE(state().value()->error) << state().value()->error->description();
    }
    void mergeAndWait() {
        dispatch(MB::mergeViewAction{MV::merge{}});
        ASSERT_TRUE(waitFor([](const _MergeBranchModel& m) { return !m.isMerging; }));
        ASSERT_EQ(answers().back().substr(0, 9), "mergeDone") << ::testing::PrintToString(routings());
    }
    // The tree `git merge --no-ff` makes of `source` into `target` (both as revisions) in a twin clone.
    std::string gitMergeTree(const std::string& target, const std::string& source) {
        const auto twin = dir / "twin";
        if (!fs::exists(twin)) testsupport::cloneRepo(origin, twin);
        git(twin, "fetch -q origin");
        git(twin, "checkout -q -B twin " + target);
        git(twin, "-c gc.auto=0 merge -q --no-ff --no-edit " + source);
        return git(twin, "rev-parse HEAD^{tree}");
    }
};

TEST_F(MergeEndToEnd, MergeIntoTheMainBranch) {
    const auto targetBefore = git(origin, "rev-parse main");
    const auto sourceBefore = git(origin, "rev-parse feature");
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
    prepare();
    const auto m = *state();
    EXPECT_EQ(rowState(*m, "a.sketch"), "loadingDiff");
    EXPECT_EQ(rowState(*m, "n.sketch"), "added");
    EXPECT_EQ(rowState(*m, "c.sketch"), "removed");
    mergeAndWait();
    EXPECT_TRUE(state().value()->isUpToDate);
    EXPECT_TRUE(state().value()->items->empty());
    EXPECT_EQ(git(origin, "rev-parse main^1"), targetBefore);
    EXPECT_EQ(git(origin, "rev-parse main^2"), sourceBefore);
    EXPECT_EQ(git(origin, "rev-parse main^{tree}"), gitMergeTree(targetBefore, sourceBefore));
}

TEST_F(MergeEndToEnd, PullTheMainBranchIntoABranch) {
    teammatePushesToMain();
    const auto targetBefore = git(origin, "rev-parse feature");
    const auto sourceBefore = git(origin, "rev-parse main");
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::pullBranchFromMaster{BranchId("F")}});
    prepare();
    ASSERT_FALSE(state().value()->items->empty());
    mergeAndWait();
    EXPECT_EQ(git(origin, "rev-parse feature^1"), targetBefore);
    EXPECT_EQ(git(origin, "rev-parse feature^2"), sourceBefore);
    EXPECT_EQ(git(origin, "rev-parse feature^{tree}"), gitMergeTree(targetBefore, sourceBefore));
}

TEST_F(MergeEndToEnd, ATeammatesPushRestartsTheMergeOnTheNewHead) {
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
    prepare();
    const auto newHead = teammatePushesToMain();
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::branchAction{BranchId("B"), BranchAction::setOrigin{commitAt(newHead)}}});
    ASSERT_EQ(routings().size(), 2u);  // the screen, then the offer
    EXPECT_NE(routings().back().find("Target branch has been updated"), std::string::npos);
    dispatch(MB::restartMerge{});  // the offer's "Restart" button
    prepare();
    mergeAndWait();
    EXPECT_EQ(git(origin, "rev-parse main^1"), newHead);
    EXPECT_EQ(git(origin, "rev-parse main^{tree}"), gitMergeTree(newHead, git(origin, "rev-parse feature")));
}

TEST_F(MergeEndToEnd, ADocumentChangedOnBothBranchesBlocks) {
    commit("main", {committest::modified("a.sketch", folder("a main"))});
    git(work, "push -q origin main");
    ASSERT_TRUE(file_action_repo_fixture::fetchProject(*manager, *records()));
    auto s = *records();
    s.branches.at(BranchId("B")).mutate().origin = commitAt(git(origin, "rev-parse main"));
    setRecords(std::move(s));
    const auto before = git(origin, "rev-parse main");
    dispatch(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
    prepare();
    EXPECT_EQ(rowState(**state(), "a.sketch"), "loading3wayDiff");
    dispatch(MB::mergeViewAction{MV::merge{}});
    ASSERT_TRUE(waitFor([&](const _MergeBranchModel&) { return answers().size() >= 2; }));
    EXPECT_EQ(answers().back(), "mergeFailed on F");
    EXPECT_NE(routings().back().find("\"conflict\""), std::string::npos) << routings().back();
    EXPECT_NE(routings().back().find("a.sketch"), std::string::npos);
    EXPECT_EQ(git(origin, "rev-parse main"), before);
}

}  // namespace merge_preparation_tests
