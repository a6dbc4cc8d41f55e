// File reducer and automatic-download costs, each a ratio against an anchor timed in the same run in
// alternating slices:
// - a file action through the projects action and the file reducer's lifter in a state of 10,000
//   file records, against a state of 100 (target <= 2: no copy of the file table or of the state per
//   action);
// - 1,000 row-state changes of one project of 10,000 rows within one throttle interval give exactly
//   one `projectUpdated`; its reduction against that of a project of 1,000 rows (target <= 12).

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <set>

#include <fundix/Clock.h>
#include <fundix/DispatchQueue.h>
#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/AutoGetReducer.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/ProjectLifters.h>
#include <tesselcore/ProjectsActionReducer.h>

namespace auto_get_bench {

using namespace tessel;
using namespace tesselcore;

struct HostAction {
    struct projectsAction {
        ProjectsAction action;
    };
    struct revertFiles {
        std::set<FileId> ids;
        std::vector<fundix::URL> ghosts;
        DownloadFilesPostflightAction postflight;
    };
    struct userAction {
        UserId id;
        UserAction action;
    };
    STORE_ACTION(HostAction, TesselState, projectsAction, revertFiles, userAction);
};
STORE_ACTION_DEFINE(HostAction)

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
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
    s.branches.emplace(branch, makeBranch({.id = branch, .projectId = ProjectId("P"), .name = "main", .fileIds = ids}));
    return s;
}

struct FileHost {
    explicit FileHost(TesselState initial) {
        auto projects = store::Reducer<ProjectsAction>(ProjectsActionReducer()) |
                        (store::Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter());
        root = store::RootStore<HostAction>::make(std::move(initial), projects ^ ProjectsActionLifterFor<HostAction>());
    }
    void toggle(int i) {
        root->dispatchAction(HostAction::projectsAction{ProjectsAction::fileAction{FileId("F7"), FileAction::setAutoget{i % 2 == 0}}});
    }
    std::shared_ptr<store::RootStore<HostAction>> root;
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
    };
    STORE_ACTION(Edit, World, changeRows);
};
STORE_ACTION_DEFINE(Edit)

World world(int rows) {
    World w;
    w.tesselState.user = UserId("U");
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"), .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/P", true)});
    project.mutate().lastFetch = fundix::RoundedDate::fromSeconds(1000);
    w.tesselState.projects.emplace(ProjectId("P"), project);
    ProjectSyncModel model(_ProjectSyncModel(ProjectId("P"), "P"));
    for (int i = 0; i < rows; ++i) {
        FileId id("F" + std::to_string(i));
        // Every tenth row is a remote addition: the reduction lists a tenth of the rows.
        model.mutate().items.emplace(id, makeSyncItem(id, std::nullopt, i % 10 ? SyncItemState::localDiffLoaded : SyncItemState::remote,
                                                      SyncItemSection::toDownload, std::nullopt, SyncItemSelectionState::on, std::nullopt,
                                                      std::nullopt, std::nullopt, std::nullopt));
    }
    w.syncModel.emplace(ProjectId("P"), model);
    return w;
}

// Reduces `projectUpdated` on its own root store, with the context read from the world.
struct Reduction {
    explicit Reduction(int rows) : w(world(rows)) {
        auto reduce = AutoGetReducer([this](const AutoGetView&) {
            return AutoGetContext{w.tesselState, [] { return false; }, [] { return false; }, w.syncModel, std::nullopt};
        });
        root = store::RootStore<AutoGetReducerAction>::make(AutoGetState{}, [reduce](const AutoGetReducerAction& a, auto view) {
            reduce(a, view.template dispatching<AutoGetEffect>());
        });
        root->setForeignEffectHandler([this](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            if (auto* e = effect.as<AutoGetEffect>())
                (*e)([this](AutoGetEffect a) {
                    if (auto* g = a.as<AutoGetEffect::get>()) listed += g->ids.size();
                });
        });
    }
    World w;
    std::shared_ptr<store::RootStore<AutoGetReducerAction>> root;
    std::size_t listed = 0;
};

void BM_ThrottledUpdateAgainstProjectSize(benchmark::State& state) {
    // One interval's changes of 1,000 rows of a project of 10,000 rows give one update.
    auto clock = std::make_shared<fundix::ManualClock>();
    auto rootWorld = store::RootStore<Edit>::make(world(10000), [](const Edit& e, auto view) {
        auto* c = e.as<Edit::changeRows>();
        view[&World::syncModel][store::entryOf<SyncModels>(ProjectId("P"))].modify([&](std::optional<ProjectSyncModel>& m) {
            m->mutate().items.at(FileId("F" + std::to_string(c->count))).mutate().state = SyncItemState::remoteDiffLoaded;
        });
    });
    std::atomic<int> updates{0};
    {
        AutoGetReducerObserver observer(store::Store<World>(rootWorld, {})[&World::tesselState], store::Store<World>(rootWorld, {})[&World::syncModel],
                                        [&](const AutoGetReducerAction& a) { updates += a.is<AutoGetReducerAction::projectUpdated>(); }, clock);
        clock->advance(AutoGetReducerObserver::throttleInterval);
        observer.queue()->sync([] {});
        updates = 0;
        for (int i = 0; i < 1000; ++i) rootWorld->dispatchAction(Edit::changeRows{i});
        clock->advance(AutoGetReducerObserver::throttleInterval);
        observer.queue()->sync([] {});
    }
    if (updates != 1) state.SkipWithError("the row changes of one interval did not give exactly one update");

    Reduction small(1000), large(10000);
    auto time = [](Reduction& r, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) r.root->dispatchAction(AutoGetReducerAction::projectUpdated{ProjectId("P")});
        return seconds(start);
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
    if (small.listed != static_cast<std::size_t>(rounds) * 100 || large.listed != static_cast<std::size_t>(rounds) * 1000)
        state.SkipWithError("the reductions listed other files than expected");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_ThrottledUpdateAgainstProjectSize)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace auto_get_bench

BENCHMARK_MAIN();
