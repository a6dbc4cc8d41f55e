// File reducer and automatic-download costs, each a ratio against an anchor timed in the same run in
// alternating slices:
// - a file action through the projects action and the file reducer's lifter in a state of 10,000
//   file records, against a state of 100 (target <= 2: no copy of the file table or of the state per
//   action);
// - 1,000 row-state changes of one project of 10,000 rows within one throttle interval give exactly
//   one `projectUpdated`: the changes and their observation against the same in a project of 1,000
//   rows (target <= 12);
// - the reduction of that update, with the candidate rows the observer keeps, in a project of 10,000
//   rows against one of 1,000 rows, both with the same 100 candidates (target <= 1.2: the cost follows
//   the candidates, not the project). Each candidate is still looked up in its project's rows and
//   judged on the row found there (rows kept beside the store could be stale, see the design notes);
//   the rows' look-up by id is hashed, so it costs the same in both projects.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <set>

#include <time.h>

#include <fundix/Clock.h>
#include <fundix/DispatchQueue.h>
#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <store/Boxed.h>
#include <tesselcore/AutoGetReducer.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/ProjectLifters.h>
#include <tesselcore/ProjectsActionReducer.h>
#include <tesselcore/TesselAction.h>

namespace auto_get_bench {

using namespace tessel;
using namespace tesselcore;

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The calling thread's processor time: a slice of a few hundred microseconds measured on the wall
// clock takes in whatever preempts it on a loaded machine, and one such slice skews a ratio.
double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

TesselState filesState(int n) {
    TesselState s;
    BranchId branch("B");
    std::set<FileId> ids;
    for (int i = 0; i < n; ++i) {
        FileId id("F" + std::to_string(i));
        s.files.emplace(id, makeFile({.id = id,
                                      .branchId = branch,
                                      .origin = RepoFilePtr{fundix::FilePath("d" + std::to_string(i) + ".sketch"), fundix::SHA("abcdef1"),
                                                            std::nullopt, std::nullopt}}));
        ids.insert(id);
    }
    s.branches.emplace(branch, makeBranch({.id = branch, .projectId = ProjectId("P"), .name = "main",
                                           .displayName = std::nullopt, .discussionId = std::nullopt,
                                           .remoteId = std::nullopt, .fileIds = ids, .head = fundix::SHA(),
                                           .origin = std::nullopt}));
    return s;
}

struct FileHost {
    explicit FileHost(TesselState initial) {
        auto projects = store::Reducer<ProjectsAction>(ProjectsActionReducer()) |
                        (store::Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter());
        root = store::RootStore<TesselAction>::make(std::move(initial), projects ^ ProjectsActionLifter());
    }
    void toggle(int i) {
        root->dispatchAction(TesselAction::projectsAction{ProjectsAction::fileAction{FileId("F7"), FileAction::setAutoget{i % 2 == 0}}});
    }
    std::shared_ptr<store::RootStore<TesselAction>> root;
};

void BM_FileActionAgainstFileCount(benchmark::State& state) {
    FileHost small(filesState(100)), large(filesState(10000));
    auto time = [](FileHost& h, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) h.toggle(i);
        return seconds(start);
    };
    time(small, 200);
    time(large, 200);
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 50; ++slice) {
            a += time(small, 100);
            b += time(large, 100);
        }
    }
    auto flag = [](FileHost& h) { return h.root->state().files.at(FileId("F7"))->shouldAutoGet(); };
    if (flag(small) != flag(large)) state.SkipWithError("the two sides wrote different values");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_FileActionAgainstFileCount)->Iterations(5)->Unit(benchmark::kMillisecond);

struct World {
    TesselState tesselState;
    SyncModels syncModel;
};

struct Edit {
    struct changeRows {
        int count = 0;
        SyncItemState state = SyncItemState::remoteDiffLoaded;
    };
    STORE_ACTION(Edit, World, changeRows);
};
STORE_ACTION_DEFINE(Edit)

// A project of `rows` rows, `candidates` of them (spread evenly) remote additions, the others
// changed locally.
World world(int rows, int candidates = 100) {
    World w;
    w.tesselState.user = UserId("U");
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/P", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    project.mutate().lastFetch = fundix::RoundedDate::fromSeconds(1000);
    w.tesselState.projects.emplace(ProjectId("P"), project);
    ProjectSyncModel model(_ProjectSyncModel(ProjectId("P"), "P"));
    for (int i = 0; i < rows; ++i) {
        FileId id("F" + std::to_string(i));
        bool candidate = i % (rows / candidates) == 0;
        model.mutate().items.emplace(id, makeSyncItem(id, std::nullopt, candidate ? SyncItemState::remote : SyncItemState::localDiffLoaded,
                                                      SyncItemSection::toDownload, std::nullopt, SyncItemSelectionState::on, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt));
    }
    w.syncModel.emplace(ProjectId("P"), model);
    return w;
}

// Reduces `projectUpdated` on its own root store, with the context borrowed from the world's state
// (as the host lends its root state; the world is not written while the reductions run) and the
// candidate rows an observer of that store keeps.
struct Reduction {
    explicit Reduction(int rows) {
        worldRoot = store::RootStore<Edit>::make(world(rows), [](const Edit&, auto) {});
        observer = std::make_unique<AutoGetReducerObserver>(
            store::Store<World>(worldRoot, {})[&World::tesselState], store::Store<World>(worldRoot, {})[&World::syncModel],
            [](const AutoGetReducerAction&) {}, std::make_shared<fundix::ManualClock>(), candidates);
        current = worldRoot->state();
        auto reduce = AutoGetReducer([this](const AutoGetView&) {
            return AutoGetContext{current.tesselState, [] { return false; }, [] { return false; }, current.syncModel, std::nullopt, candidates};
        });
        root = store::RootStore<AutoGetReducerAction>::make(AutoGetState{}, [reduce](const AutoGetReducerAction& a, auto view) {
            reduce(a, view.template dispatching<AutoGetEffect>());
        });
        root->setForeignEffectHandler([this](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            effect.run<AutoGetEffect>([this](AutoGetEffect a) {
                if (auto* g = a.as<AutoGetEffect::get>()) listed += g->ids.size();
            });
        });
    }
    std::shared_ptr<store::RootStore<Edit>> worldRoot;
    World current;  // the world's state, lent to each reduction
    std::shared_ptr<AutoGetCandidates> candidates = std::make_shared<AutoGetCandidates>();
    std::unique_ptr<AutoGetReducerObserver> observer;
    std::shared_ptr<store::RootStore<AutoGetReducerAction>> root;
    std::size_t listed = 0;
};

// One interval's changes of 1,000 rows of a project of 10,000 rows give one update; their cost (the
// writes, the row observations and the flush) against the same changes in a project of 1,000 rows
// (a change is observed at its own row: the ratio stays near 1).
struct Watched {
    explicit Watched(int rows) {
        root = store::RootStore<Edit>::make(world(rows), [](const Edit& e, auto view) {
            auto* c = e.as<Edit::changeRows>();
            // A row's own field, as the row reducer writes it.
            auto model = *view[&World::syncModel][store::entryOf<SyncModels>(ProjectId("P"))].unwrapped();
            auto row = *model[store::boxed(&_ProjectSyncModel::items)][store::entryOf<SyncRows>(FileId("F" + std::to_string(c->count)))]
                            .unwrapped();
            row[store::boxed(&_SyncItem::state)].set(c->state);
        });
        observer = std::make_unique<AutoGetReducerObserver>(
            store::Store<World>(root, {})[&World::tesselState], store::Store<World>(root, {})[&World::syncModel],
            [this](const AutoGetReducerAction& a) { updates += a.is<AutoGetReducerAction::projectUpdated>(); }, clock);
        flush();
        updates = 0;
    }
    void flush() {
        clock->advance(AutoGetReducerObserver::throttleInterval);
        observer->queue()->sync([] {});
    }
    // 1,000 changes and the flush; the rows go to a changed state and back on alternate rounds.
    double round(int n) {
        auto state = n % 2 ? SyncItemState::localDiffLoaded : SyncItemState::remoteDiffLoaded;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 1000; ++i) root->dispatchAction(Edit::changeRows{i, state});
        flush();
        return seconds(start);
    }
    std::shared_ptr<fundix::ManualClock> clock = std::make_shared<fundix::ManualClock>();
    std::shared_ptr<store::RootStore<Edit>> root;
    std::atomic<int> updates{0};
    std::unique_ptr<AutoGetReducerObserver> observer;
};

void BM_ThrottledRowChangesAgainstProjectSize(benchmark::State& state) {
    Watched small(1000), large(10000);
    double a = 0, b = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 4; ++slice, ++rounds) {
            a += small.round(rounds);
            b += large.round(rounds);
        }
    }
    if (small.updates != rounds || large.updates != rounds) state.SkipWithError("the row changes of one interval did not give exactly one update");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_ThrottledRowChangesAgainstProjectSize)->Iterations(3)->Unit(benchmark::kMillisecond);

// The reduction of that one update in a project of 10,000 rows against one of 1,000 rows.
void BM_UpdateReductionAgainstProjectSize(benchmark::State& state) {
    Reduction small(1000), large(10000);
    auto time = [](Reduction& r, int count) {
        double start = threadSeconds();
        for (int i = 0; i < count; ++i) r.root->dispatchAction(AutoGetReducerAction::projectUpdated{ProjectId("P")});
        return threadSeconds() - start;
    };
    time(small, 5);
    time(large, 5);
    small.listed = large.listed = 0;
    double a = 0, b = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 10; ++slice, rounds += 5) {
            a += time(small, 5);
            b += time(large, 5);
        }
    }
    if (small.listed != static_cast<std::size_t>(rounds) * 100 || large.listed != small.listed)
        state.SkipWithError("the reductions listed other files than expected");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_UpdateReductionAgainstProjectSize)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace auto_get_bench
