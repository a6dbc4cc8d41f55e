// A branch merge's commit of 1,000 resolved rows (500 documents added, 500 modified on the source; and
// of 100 rows, so that the cost per row can be compared: it must not grow with the rows),
// from the screen's `merge` to its `mergeDone`: the host's commit of the rows' documents with both
// heads as parents and its push, against the same merge made by stock git in a bare twin clone,
// which like the host writes no work tree and no index: `git merge-tree --write-tree`, `git
// commit-tree` with both heads as parents, `git update-ref` and `git push`, each run without a shell.
// Both sides must leave the same tree and parents on their remote, in every round: the two sides merge
// in alternating order over five rounds from the same start, and the ratio is that of their medians
// (a push, the larger part of either side, varied by a third between runs). Our side waits for the
// screen's state without polling, as git's side blocks on its processes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <fundix/DispatchQueue.h>
#include <ravelin/CommitOperation.h>
#include <store/RootStore.h>
#include <tesselcore/Merge/MergeBranchReducer.h>

#include "../tests/Ravelin/CommitTestSupport.h"
#include "../tests/TesselCore/FileActions/FileActionRepoFixture.h"
#include "../tests/TesselCore/support/MergeCommit.h"
#include "../tests/support/GitSandbox.h"
#include "../tests/support/TempFolder.h"
#include "Spawn.h"

namespace merge_commit_bench {

using namespace tessel;
using namespace tesselcore;
using testsupport::git;
using MB = MergeBranchAction;
using Model = std::optional<MergeBranchModel>;
namespace fs = std::filesystem;


struct DirectCommit : ravelin::CommitOperation {
    using ravelin::CommitOperation::CommitOperation;
    using ravelin::CommitOperation::executeSync;
};

Commit commitAt(const std::string& hash) { return Commit::make(fundix::SHA(hash), "c", {}, Author{}, fundix::Date(0.0)); }

struct Setup {
    const int rows;
    testsupport::TempFolder dir{"mergecommit-bench"};
    fs::path origin = dir / "origin.git";
    fs::path twinOrigin = dir / "twin-origin.git";
    fs::path work = dir / "work";
    fs::path twin = dir / "twin.git";
    std::string base, target, source;
    std::shared_ptr<ravelin::Ravelin> manager;
    std::shared_ptr<TesselState> records = std::make_shared<TesselState>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("merge-commit-bench");
    std::shared_ptr<MergeBranchReducer> reducer;
    std::shared_ptr<store::RootStore<MB>> root;

    std::string commit(const std::string& branch, std::vector<CommitItem> items) {
        auto path = work;
        auto op = std::make_shared<DirectCommit>([path] { return committest::openRepo(path); }, "P", branch, false, std::move(items), std::nullopt,
                                                 "c", "Ann", "ann@example.com");
        return op->executeSync().hash.rawValue;
    }
    fs::path document(const std::string& seed) { return committest::writeSketch(dir / "docs" / (seed + ".sketch"), seed); }

    explicit Setup(int rows) : rows(rows) {
        testsupport::makeBareRepo(origin);
        testsupport::cloneRepo(origin, work);
        for (const auto& repository : {origin, work}) benchsupport::withoutAutomaticGc(repository.string());
        // The main branch holds 500 documents and one the source leaves alone; the source modifies the
        // 500 and adds 500 more.
        std::vector<CommitItem> baseItems{committest::added("kept.sketch", document("kept"))};
        for (int i = 0; i < rows / 2; ++i) baseItems.push_back(committest::added("m" + std::to_string(i) + ".sketch", document("m" + std::to_string(i))));
        base = commit("main", baseItems);
        git(work, "branch feature " + base);
        std::vector<CommitItem> sourceItems;
        for (int i = 0; i < rows / 2; ++i) {
            sourceItems.push_back(committest::modified("m" + std::to_string(i) + ".sketch", document("m" + std::to_string(i) + "-feature")));
            sourceItems.push_back(committest::added("n" + std::to_string(i) + ".sketch", document("n" + std::to_string(i))));
        }
        source = commit("feature", sourceItems);
        target = base;
        git(work, "push -q origin main feature");
        git(dir.path(), "clone -q --bare " + testsupport::shellQuote(origin.string()) + " " + testsupport::shellQuote(twinOrigin.string()));
        git(dir.path(), "clone -q --bare " + testsupport::shellQuote(twinOrigin.string()) + " " + testsupport::shellQuote(twin.string()));
        for (const auto& repository : {twinOrigin, twin}) benchsupport::withoutAutomaticGc(repository.string());

        // The records: the main branch's documents by path, so the source's changes are modifications.
        fs::create_directories(dir / "folder");
        file_action_repo_fixture::putProject(*records, dir / "folder", {});
        auto& project = records->projects.at(ProjectId("P")).mutate();
        project.mainBranch = "main";
        project.branches = {{"main", BranchId("B")}, {"feature", BranchId("F")}};
        std::set<FileId> mainFiles;
        for (int i = 0; i < rows / 2; ++i) {
            const FileId id("m" + std::to_string(i));
            const RepoFilePtr at{fundix::FilePath(id.rawValue + ".sketch"), fundix::SHA(base), std::nullopt, std::nullopt};
            records->files.insert_or_assign(id, makeFile({.id = id, .branchId = BranchId("B"), .head = at, .origin = at}));
            records->fileStates.fileStates.insert_or_assign(id, FileStateLoadable::success(FileState()));
            mainFiles.insert(id);
        }
        records->branches.insert_or_assign(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                                      .name = "main", .displayName = std::nullopt,
                                                                      .discussionId = std::nullopt,
                                                                      .remoteId = std::nullopt, .fileIds = mainFiles,
                                                                      .head = fundix::SHA(), .origin = commitAt(target)}));
        records->branches.insert_or_assign(BranchId("F"), makeBranch({.id = BranchId("F"), .projectId = ProjectId("P"),
                                                                      .name = "feature", .displayName = std::nullopt,
                                                                      .discussionId = std::nullopt,
                                                                      .remoteId = std::nullopt, .head = fundix::SHA(),
                                                                      .origin = commitAt(source)}));
        manager = file_action_repo_fixture::repoManager(dir / "manager", origin);
        file_action_repo_fixture::fetchProject(*manager, *records);

        auto info = records->projects.at(ProjectId("P"))->info();
        reducer = MergeBranchReducer::make(FilePathFilter({FSOType::folder}, "^(.*\\.sketch)/.*$"), manager, nullptr, nullptr, nullptr, nullptr, queue,
                                           [this, info](MergeBranchReducer::MergeCommitInput input) {
                                               return sync_host::mergeCommitOperation(manager, info, std::move(input));
                                           });
        auto reduce = reducer->reducer([this](const MergeBranchReducer::View&) {
            return MergeBranchReducer::Context{std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), records.get()), std::nullopt, true};
        });
        root = store::RootStore<MB>::make(Model(), [reduce](const MB& a, store::DispatchingMutatingStore<Model, MB> v) { reduce(a, v); });
    }

    // Pumps the main queue until the screen's state says `done`. The wait blocks: each change of the
    // screen's state (from the threads that complete the merge's steps) wakes it, so our side spends no
    // processor time polling while the push it waits for runs (git's side blocks in `waitpid`).
    bool waitFor(const std::function<bool(const _MergeBranchModel&)>& done) {
        auto wake = store::Store<Model>(root, {}).publisher().sink([](const Model&) { fundix::DispatchQueue::main()->async([] {}); });
        return fundix::MainExecutor::runUntil(
            [&] {
                auto m = root->state();
                return m && done(**m);
            },
            std::chrono::seconds(300));
    }
    // A prepared screen of the merge of the source into the main branch (not timed).
    bool prepare() {
        root->dispatchAction(MB::mergeViewAction{MergeViewAction::mergeClosed{}});
        root->dispatchAction(MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}});
        root->dispatchAction(MB::mergeViewAction{MergeViewAction::mergeStarted{}});
        return waitFor([](const _MergeBranchModel& m) { return !m.isLoading; }) && root->state().value()->items->size() == static_cast<std::size_t>(rows) &&
               !root->state().value()->error;
    }
    // From `merge` to `mergeDone`.
    double mergeCommit() {
        const auto start = std::chrono::steady_clock::now();
        root->dispatchAction(MB::mergeViewAction{MergeViewAction::merge{}});
        const bool done = waitFor([](const _MergeBranchModel& m) { return !m.isMerging; });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return done && root->state().value()->isUpToDate ? seconds : -1;
    }
    // Stock git's run in the twin: the first line it printed, none when it failed.
    std::optional<std::string> twinGit(std::vector<std::string> args) {
        std::vector<std::string> argv{"git", "-c", "gc.auto=0", "-c", "maintenance.auto=false", "-C", twin.string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto run = benchsupport::runProcess(argv);
        if (run.status != 0) return std::nullopt;
        return run.out.substr(0, run.out.find('\n'));
    }
    // The same merge by stock git; -1 when a step failed.
    double gitMerge() {
        git(twin, "fetch -q origin +refs/heads/feature:refs/heads/feature");
        git(twin, "update-ref refs/heads/main " + target);
        const auto start = std::chrono::steady_clock::now();
        auto tree = twinGit({"merge-tree", "--write-tree", "main", "feature"});
        auto commit = tree ? twinGit({"commit-tree", *tree, "-p", "main", "-p", "feature", "-m", "Merge feature"}) : std::nullopt;
        const bool done = commit && twinGit({"update-ref", "refs/heads/main", *commit}) && twinGit({"push", "-q", "origin", "main"});
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return done ? seconds : -1;
    }
    // Both remotes' main branches back at the target.
    void reset() {
        git(work, "push -q --force origin " + target + ":refs/heads/main");
        git(twin, "push -q --force origin " + target + ":refs/heads/main");
        file_action_repo_fixture::fetchProject(*manager, *records);
    }
    bool sameWork() {
        return git(origin, "rev-parse main^{tree}") == git(twinOrigin, "rev-parse main^{tree}") && git(origin, "rev-parse main^1") == target &&
               git(origin, "rev-parse main^2") == source && git(twinOrigin, "rev-parse main^2") == source;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Argument: the number of rows. Each side's time is mostly its push (a process of its own, whose time
// moved by a third between two runs on a loaded machine), so one sample per side says little: the
// sides merge in alternating order over several rounds, each round from the same start and checked
// for the same result, and the ratio is that of the two sides' medians.
void BM_MergeCommitAgainstGitMerge(benchmark::State& state) {
    constexpr int rounds = 5;
    Setup setup(static_cast<int>(state.range(0)));
    std::vector<double> ours, theirs;
    bool same = true;
    for (auto _ : state) {
        for (int round = 0; round < rounds && same; ++round) {
            setup.reset();
            same = setup.prepare();
            double a = 0, b = 0;
            if (round % 2 == 0) {
                a = setup.mergeCommit();
                b = setup.gitMerge();
            } else {
                b = setup.gitMerge();
                a = setup.mergeCommit();
            }
            same = same && a >= 0 && b >= 0 && setup.sameWork();
            ours.push_back(a);
            theirs.push_back(b);
        }
    }
    if (!same) return state.SkipWithError("the two sides did different work");
    const double a = median(ours), b = median(theirs);
    state.counters["ratio"] = a / b;
    state.counters["ms_merge_commit"] = a * 1e3;
    state.counters["ms_git_merge"] = b * 1e3;
    state.counters["us_merge_commit_per_row"] = a / static_cast<double>(state.range(0)) * 1e6;
}
BENCHMARK(BM_MergeCommitAgainstGitMerge)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace merge_commit_bench
