// Loader costs, a ratio against an anchor timed in the same run in alternating slices:
// - a fast-diff request and its result for one file with 10,000 other jobs in flight, against the same
//   with 10 (target <= 1.2: a dispatch copies no table). The service's operation is born finished and
//   the request's effect is run by hand, so both sides do exactly the loader's own work.

#include <benchmark/benchmark.h>

#include <chrono>
#include <deque>

#include <store/RootStore.h>
#include <tesselcore/Loaders/LoaderReducers.h>

namespace loaders_bench {

using namespace tessel;
using namespace tesselcore;

// Gives "F0", "F1" and so on, so no generated id can equal the "target" id that the measured
// requests use.
FileId idOf(int i) { return FileId("F" + std::to_string(i)); }
const RepoFilePtr head{fundix::FilePath("a.sketch"), fundix::SHA("1111111aaa"), std::nullopt, std::nullopt};
const ResolvedFileRevision local = ResolvedFileRevision::local(
    {fundix::FilePath("a.sketch"), 10, fundix::ModificationDate(1000, 0), fundix::FileBookmark{1, 7, std::nullopt, std::nullopt}});

// Only fastDiff returns an operation, already holding its value, so no diff work or waiting enters
// the timing. Every other method returns null, so a reducer path that reached one of them would
// get no operation to run.
class FinishedDiffs final : public TC_DiffManagerProtocol {
public:
    fundix::ResultOperationPtr<FileInfo> info(const ResolvedFileRevision&, const GitProjectInfo&) const override { return nullptr; }
    fundix::ResultOperationPtr<FileDiffState> fastDiff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&) const override {
        return fundix::ResultOperation<FileDiffState>::value(FileDiffState::same);
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&, DiffPriority) const override {
        return nullptr;
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const RepoFilePtr&, const GitProjectInfo&,
                                                  DiffPriority) const override {
        return nullptr;
    }
    fundix::ResultOperationPtr<fundix::URL> merge(const DocumentDiff&, const std::optional<SelectionModel>&, const GitProjectInfo&) const override {
        return nullptr;
    }
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL&) const override { return nullptr; }
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL&) const override { return nullptr; }
};

// A fast-diff loader on its own root store, with n jobs of other files in flight.
class Host {
public:
    // Both sizes of host get the same world of one project, one branch and one file; n changes
    // nothing but the number of entries in the running table, so a difference in time comes from
    // that table.
    explicit Host(int n) : world(std::make_shared<TesselState>()) {
        auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("R"), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "P", .folderURL = fundix::URL::fileURL("/projects/p", true),
                                    .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        world->projects.emplace(ProjectId("P"), project);
        world->branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                           .name = "main", .displayName = std::nullopt,
                                                           .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                           .head = fundix::SHA(), .origin = std::nullopt}));
        // The record holds the same local file and head that pair() sends in its request, so the
        // request agrees with the state the reducer is given.
        world->files.emplace(target, makeFile({.id = target, .branchId = BranchId("B"),
                                               .local = fundix::LocalFileRef::pointer(*local.localPtr()), .head = head,
                                               .origin = head}));
        FastDiffModel model;
        // These jobs belong to ids that pair() never names, so they should stay in the table
        // throughout; the benchmark checks that at its end.
        for (int i = 0; i < n; ++i) model.running.emplace(idOf(i), LoaderJob::make());
        // The getter hands out the shared world as a pointer to const, so reading it copies no
        // state, and the captured pointer keeps the world alive as long as the reducer.
        auto reduce = FastDiffReducer(std::make_shared<FinishedDiffs>(), fundix::ResultOperationQueue::make("bench"))
                          .get([w = world](const FastDiffReducer::View&) { return std::shared_ptr<const TesselState>(w); });
        root = store::RootStore<FastDiffAction>::make(std::move(model), reduce);
        // Effects are queued here instead of being run, which leaves pair() to decide when they
        // run. The handler captures this, so a Host must stay at its address while its store can
        // still dispatch.
        root->setAfterCommitHandler([this](const store::EffectDispatchMethod&, const store::AnyEffect& effect) { effects.push_back(effect); });
    }

    // One request and its result.
    void pair() {
        // The first dispatch queues its effect through the handler, the loop runs it and keeps the
        // action it delivers, and the second dispatch feeds that action back to the reducer.
        root->dispatchAction(FastDiffAction::loadDiff{target, head, local});
        std::optional<FastDiffAction> result;
        while (!effects.empty()) {
            // The effect is moved out before pop_front destroys its slot in the queue. The action
            // it delivers is only stored, so the result is dispatched after the queue has been
            // drained.
            auto effect = std::move(effects.front());
            effects.pop_front();
            effect.run<FastDiffAction>([&](FastDiffAction a) { result = std::move(a); });
        }
        if (result) {
            ++results;
            root->dispatchAction(std::move(*result));
        }
    }
    // Equals n again once a pair's result has cleared the entry of its request.
    std::size_t running() const { return root->state().running.size(); }

    const FileId target = FileId("target");
    std::shared_ptr<TesselState> world;
    std::shared_ptr<store::RootStore<FastDiffAction>> root;
    std::deque<store::AnyEffect> effects;
    std::size_t results = 0;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Both hosts live through the whole run, and their times are summed over all iterations, so the
// ratio compares totals rather than averaging the ratios of single slices.
void BM_LoadPairAgainstJobsInFlight(benchmark::State& state) {
    Host small(10), large(10000);
    auto time = [](Host& h, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) h.pair();
        return seconds(start);
    };
    // Untimed turns for both hosts, so that first-use costs such as early allocations stay out of
    // the sums. They still count in results, equally on both sides.
    time(small, 200);
    time(large, 200);
    double a = 0, b = 0;
    for (auto _ : state) {
        // Each iteration gives either side 50 turns of 100 pairs, 5,000 in all. Short alternating
        // turns spread a drift in machine speed over both sums.
        for (int slice = 0; slice < 50; ++slice) {
            a += time(small, 100);
            b += time(large, 100);
        }
    }
    // With five iterations each side makes 200 + 5 * 5,000 = 25,200 calls of pair(). The result
    // counts must match, and the tables must be back at 10 and 10,000 entries; one entry left
    // behind would make it 11.
    if (small.results != large.results || small.running() != 10 || large.running() != 10000)
        state.SkipWithError("the two sides did different work, or a result left its entry");
    state.counters["ratio"] = b / a;
}
// The time reported per iteration covers both hosts together; the comparison is in the "ratio"
// counter.
BENCHMARK(BM_LoadPairAgainstJobsInFlight)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace loaders_bench
