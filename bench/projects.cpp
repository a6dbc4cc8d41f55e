// Projects collection costs, each a ratio against an anchor timed in the same run in alternating
// slices:
// - adding one project with two branches and 10,000 files through a root store (with its 10,000
//   nested file-state requests) and removing it again, against writing and erasing the same records
//   in a state value directly (target <= 4);
// - `setFavorite` on one project in a state of 1,000 projects and 100,000 files, against a state of
//   10 projects (target <= 1.5: a dispatch copies no table it does not change).

#include <benchmark/benchmark.h>

#include <chrono>
#include <set>

#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/ProjectLifters.h>
#include <tesselcore/ProjectsActionReducer.h>
#include <tesselcore/TesselAction.h>

namespace projects_bench {

using namespace tessel;
using namespace tesselcore;

struct Records {
    fundix::Box<_Project> project;
    std::vector<fundix::Box<_Branch>> branches;
    std::vector<fundix::Box<_File>> files;
};

// Project `p` with branches "main" and "feature" and `n` files, half on each.
Records records(const std::string& p, int n) {
    Records r;
    // The ids of branches and files start with p, so records of several projects can share one
    // state's tables without clashing.
    BranchId main(p + "-main"), feature(p + "-feature");
    std::set<FileId> mainIds, featureIds;
    for (int i = 0; i < n; ++i) {
        const BranchId& b = i % 2 ? feature : main;
        FileId id(p + "-" + std::to_string(i));
        r.files.push_back(makeFile({.id = id,
                                    .branchId = b,
                                    .head = RepoFilePtr{fundix::FilePath("d" + std::to_string(i) + ".sketch"), fundix::SHA("abcdef1"),
                                                        std::nullopt, std::nullopt}}));
        (i % 2 ? featureIds : mainIds).insert(id);
    }
    // The main branch has to be pushed first: the benchmarks take branches.front() as the active
    // branch. Both branches are made after the loop because they copy the finished id sets.
    r.branches.push_back(makeBranch({.id = main, .projectId = ProjectId(p), .name = "main", .displayName = std::nullopt,
                                     .discussionId = std::nullopt, .remoteId = std::nullopt, .fileIds = mainIds,
                                     .head = fundix::SHA(), .origin = std::nullopt}));
    r.branches.push_back(makeBranch({.id = feature, .projectId = ProjectId(p), .name = "feature",
                                     .displayName = std::nullopt, .discussionId = std::nullopt,
                                     .remoteId = std::nullopt, .fileIds = featureIds, .head = fundix::SHA(),
                                     .origin = std::nullopt}));
    r.project = makeProject({.id = ProjectId(p), .remoteId = RemoteProjectId("R" + p), .userId = UserId("U"),
                             .branches = r.branches, .mainBranch = "main", .name = p,
                             .folderURL = fundix::URL::fileURL("/projects/" + p, true),
                             .bookmark = fundix::FileBookmark(), .webURL = std::nullopt, .relativeWebURL = std::nullopt,
                             .htmlURL = std::nullopt, .privilege = std::nullopt, .repo = std::nullopt,
                             .provider = VCSProvider::tessel, .createdAt = std::nullopt, .updatedAt = std::nullopt,
                             .user = std::nullopt, .owner = std::nullopt, .project = std::nullopt});
    return r;
}

// A root store with a counter in front of its reducers. The counting reducer holds this Host's
// address, so a Host must stay where it was constructed for as long as its store dispatches.
struct Host {
    explicit Host(TesselState initial) {
        store::Reducer<TesselAction> count([this](const TesselAction& a, store::DispatchingMutatingStore<TesselState, TesselAction>) {
            if (auto* p = a.as<TesselAction::projectsAction>())
                if (auto* f = p->action.as<ProjectsAction::fileAction>(); f && f->action.is<FileAction::fileStateUpdateNeeded>()) ++requests;
        });
        const ProjectActionReducer project(tessel::FilePathFilter({tessel::FSOType::folder}, "^(.*\\.sketch)/.*$"), nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        // The two reducers work on narrower action types, so each is lifted to TesselAction before
        // it can be chained with the counter.
        auto reducer = count | (store::Reducer<ProjectsAction>(ProjectsActionReducer()) ^ ProjectsActionLifter()) |
                       (store::Reducer<ProjectAction>(project) ^ ProjectActionLifter());
        root = store::RootStore<TesselAction>::make(std::move(initial), reducer);
    }
    // Callers read the state straight after sending, so they depend on the dispatch having
    // finished when this returns.
    void send(ProjectsAction a) { root->dispatchAction(TesselAction::projectsAction{std::move(a)}); }
    std::shared_ptr<store::RootStore<TesselAction>> root;
    // Runs on from construction and is not reset between rounds, so a check has to scale its
    // expected value by the number of rounds.
    std::size_t requests = 0;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Times both sides itself and reports the quotient as the counter "ratio"; the framework's own
// time is the sum of the two. Each round adds and removes the same records, so both states are
// empty again when the next one starts.
void BM_AddAndRemoveProjectAgainstDirectWrites(benchmark::State& state) {
    const int n = 10000;
    const Records r = records("P", n);
    Host host{TesselState{}};
    TesselState direct;
    std::size_t directFiles = 0, storeFiles = 0;
    auto writeDirectly = [&] {
        auto start = std::chrono::steady_clock::now();
        auto project = r.project;
        project.mutate().branch = ActiveBranch::branch(r.branches.front()->id());
        for (const auto& b : r.branches) direct.branches.insert_or_assign(b->id(), b);
        // Taken by value because the flag is set on the copy and the copy is then moved into the
        // table, while r has to serve later rounds unchanged. The flag goes to main's files, 5,000
        // of the 10,000.
        for (auto f : r.files) {
            if (f->branchId == r.branches.front()->id()) f.mutate().setShouldAutoGet(true);
            direct.files.insert_or_assign(f->id(), std::move(f));
        }
        direct.projects.insert_or_assign(project->id(), project);
        // Counted between writing and erasing, since afterwards the table is empty and would prove
        // nothing.
        directFiles += direct.files.size();
        for (const auto& f : r.files) direct.files.erase(f->id());
        for (const auto& b : r.branches) direct.branches.erase(b->id());
        direct.projects.erase(project->id());
        return seconds(start);
    };
    auto throughStore = [&] {
        auto start = std::chrono::steady_clock::now();
        // r is const, so the action receives copies of the project and both vectors, and making
        // them is part of the store's time.
        host.send(ProjectsAction::addProject{r.project, r.branches, r.files});
        storeFiles += host.root->state().files.size();
        host.send(ProjectsAction::removeProject{r.project->id()});
        return seconds(start);
    };
    double a = 0, b = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 3; ++slice, ++rounds) {
            a += writeDirectly();
            b += throughStore();
        }
    }
    // With 3 iterations of 3 slices there are 9 rounds: each side must have counted 90,000 files,
    // and the store 45,000 requests, n / 2 a round, as many as main has files. The store must also
    // end without files, which shows that removing a project by its id takes its files along.
    if (directFiles != storeFiles || directFiles != static_cast<std::size_t>(rounds) * n ||
        host.requests != static_cast<std::size_t>(rounds) * (n / 2) || !host.root->state().files.empty())
        state.SkipWithError("the two sides wrote different records");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_AddAndRemoveProjectAgainstDirectWrites)->Iterations(3)->Unit(benchmark::kMillisecond);

// Builds the state directly, without dispatching. 1,000 projects of 100 files give 2,000 branches
// and 100,000 files; 10 projects give 1,000 files. The benchmark below addresses "P3", so it needs
// at least four projects.
TesselState projectsState(int projects, int filesEach) {
    TesselState s;
    s.user = UserId("U");
    for (int p = 0; p < projects; ++p) {
        auto r = records("P" + std::to_string(p), filesEach);
        r.project.mutate().branch = ActiveBranch::branch(r.branches.front()->id());
        s.projects.emplace(r.project->id(), r.project);
        for (const auto& b : r.branches) s.branches.emplace(b->id(), b);
        for (const auto& f : r.files) s.files.emplace(f->id(), f);
    }
    return s;
}

void BM_SetFavoriteAgainstStateSize(benchmark::State& state) {
    Host small(projectsState(10, 100)), large(projectsState(1000, 100));
    auto time = [](Host& h, int count) {
        auto start = std::chrono::steady_clock::now();
        // The value alternates from true to false. Both counts used, 200 and 100, are even, so a
        // batch ends on false and the next begins with true: consecutive dispatches keep changing
        // the value.
        for (int i = 0; i < count; ++i) h.send(ProjectsAction::projectAction{ProjectId("P3"), ProjectAction::setFavorite{i % 2 == 0}});
        return seconds(start);
    };
    // A first batch on each state whose time is dropped, so first-use costs stay out of the ratio.
    time(small, 200);
    time(large, 200);
    double a = 0, b = 0;
    for (auto _ : state) {
        // Short alternating batches let a change in machine speed reach both sums alike. One
        // iteration sends 50 * 100 = 5,000 dispatches to each state.
        for (int slice = 0; slice < 50; ++slice) {
            a += time(small, 100);
            b += time(large, 100);
        }
    }
    if (small.root->state().projects.at(ProjectId("P3"))->isFavorited != large.root->state().projects.at(ProjectId("P3"))->isFavorited)
        state.SkipWithError("the two sides wrote different values");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_SetFavoriteAgainstStateSize)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace projects_bench
