// File-state costs, each a ratio against an anchor timed in the same run in alternating slices:
// - bringing 10,000 followed files with cached inputs up to date through the store, against the same
//   10,000 decisions made by hand from the same ids: each record looked up, its state decided,
//   compared with the published one and written when it changed, and announced (target <= 1.5:
//   views, unchanged writes and effects must not dominate);
// - recomputing one file with 10,000 files in the tables and caches, against 10 (target <= 1.2: a
//   dispatch copies no table);
// - the observer's way from a changed local copy of one of 10,000 followed files to the dispatched
//   update of that file, against 100 followed files (target <= 2).

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/FileState/FileStateReducer.h>
#include <tesselcore/FileState/FileStateReducerObserver.h>

namespace file_state_bench {

using namespace tessel;
using namespace tesselcore;

struct HostAction {
    struct fileState {
        FileStateAction action;
    };
    struct effect {
        FileStateEffect effect;
    };
    struct putFile {
        fundix::Box<_File> file;
    };
    STORE_ACTION(HostAction, TesselState, fileState, effect, putFile);
};
STORE_ACTION_DEFINE(HostAction)

RepoFilePtr head(int i) {
    char rev[16];
    std::snprintf(rev, sizeof rev, "%07dabc", i);
    return {fundix::FilePath("doc" + std::to_string(i) + ".sketch"), fundix::SHA(rev), std::nullopt, std::nullopt};
}
fundix::LocalFilePtr local(int i, std::int64_t size = 100) {
    return {fundix::FilePath("doc" + std::to_string(i) + ".sketch"), size, fundix::ModificationDate(1000, 0),
            fundix::FileBookmark{i + 1, 7, std::nullopt, std::nullopt}};
}
FileId idOf(int i) { return FileId("F" + std::to_string(i)); }
fundix::Box<_File> fileRecord(int i, std::int64_t size = 100) {
    return makeFile({.id = idOf(i), .branchId = BranchId("B"), .local = fundix::LocalFileRef::pointer(local(i, size)), .head = head(i),
                     .origin = head(i)});
}

// A state of n files on one branch of one project of the signed-in user, with every file's local
// diff cached as unchanged.
TesselState world(int n) {
    TesselState s;
    s.user = UserId("U");
    std::set<FileId> ids;
    for (int i = 0; i < n; ++i) {
        s.files.emplace(idOf(i), fileRecord(i));
        s.fileStates.diffStateCache.set(FileDiffResult::success(FileDiffState::same), diffStateCacheKey(head(i), local(i)), 1.0);
        ids.insert(idOf(i));
    }
    s.branches.emplace(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"), .name = "main",
                                                  .displayName = std::nullopt, .discussionId = std::nullopt,
                                                  .remoteId = std::nullopt, .fileIds = ids, .head = fundix::SHA(),
                                                  .origin = std::nullopt}));
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("R"), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/p", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    project.mutate().branch = ActiveBranch::branch(BranchId("B"));
    s.projects.emplace(ProjectId("P"), project);
    return s;
}

FileStateEnvironment fixedEnvironment() { return {[] { return 2.0; }, nullptr}; }

// The host: the file-state reducer on the state's `fileStates`, its effects carried back to the root
// (counted there), and file records written by key. With `reduce` off, file-state actions are only
// counted (the observer benchmark measures up to their dispatch).
class Host {
public:
    Host(int n, bool reduce) : reduceFileStates(reduce) {
        static const auto fileStateReducer =
            store::Reducer<FileStateAction, FileStateEffect>(FileStateReducer::get(2, 3600, FileStateReducer::parentContext(), fixedEnvironment())) ^
            store::Pullback<HostAction, FileStateAction, HostAction, FileStateEffect>(
                store::KeyPath(&TesselState::fileStates), store::casePath<HostAction, HostAction::fileState>(),
                store::casePath<HostAction, HostAction::effect>());
        root = store::RootStore<HostAction>::make(world(n), [this](const HostAction& a, store::DispatchingMutatingStore<TesselState, HostAction> s) {
            if (auto* f = a.as<HostAction::fileState>()) {
                if (reduceFileStates) fileStateReducer(a, s);
                std::lock_guard lock(mutex);
                if (auto* u = f->action.as<FileStateAction::updateFileStates>(); u && u->ids.size() == 1) lastUpdated = *u->ids.begin();
                ++fileStateActions;
                changed.notify_all();
            } else if (a.is<HostAction::effect>()) {
                ++effects;
            } else if (auto* p = a.as<HostAction::putFile>()) {
                s[&TesselState::files].set(p->file, p->file->id());
            }
        });
    }
    store::Store<TesselState> state() const { return {root, store::StorePath()}; }
    void send(HostAction a) { root->dispatchAction(std::move(a)); }
    bool waitForUpdateOf(const FileId& id) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return lastUpdated == id; });
    }

    std::shared_ptr<store::RootStore<HostAction>> root;
    bool reduceFileStates;
    std::size_t effects = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t fileStateActions = 0;
    std::optional<FileId> lastUpdated;
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_UpdateFileStatesAgainstDirectComputation(benchmark::State& state) {
    const int n = 10000;
    Host host(n, true);
    std::set<FileId> ids;
    for (int i = 0; i < n; ++i) ids.insert(idOf(i));
    // The direct side does the same work by hand: the same ids in, each file's record looked up, its
    // state decided, compared with the published one and written when it changed, and the decision
    // announced (here: appended to a list that is then counted). Like the store, which is handed an
    // action holding a copy of the ids and releases it when the dispatch ends, it works on a copy made
    // outside the timing and releases it inside.
    const TesselState direct = world(n);
    std::map<FileId, FileStateLoadable> published;
    std::vector<std::pair<FileId, FileStateLoadable>> announced;
    const auto env = fixedEnvironment();
    std::size_t decided = 0;
    auto computeDirectly = [&] {
        std::set<FileId> copy = ids;
        auto start = std::chrono::steady_clock::now();
        {
            const std::set<FileId> own = std::move(copy);
            for (const auto& id : own) {
                auto record = direct.files.find(id);
                if (record == direct.files.end()) continue;
                auto outcome = genFileState(direct.fileStates, record->second, std::nullopt, env);
                const auto* decision = outcome.result.value();
                if (!decision) continue;
                auto loaded = FileStateLoadable::loaded(*decision);
                announced.emplace_back(id, loaded);
                auto [entry, added] = published.try_emplace(id, loaded);
                if (!added && !(entry->second == loaded)) entry->second = std::move(loaded);
            }
        }
        decided += announced.size();
        announced.clear();
        return seconds(start);
    };
    // The action is made outside the timing, as the direct side's ids are.
    auto throughStore = [&] {
        HostAction action = HostAction::fileState{FileStateAction(FileStateAction::updateFileStates{ids, std::nullopt})};
        auto start = std::chrono::steady_clock::now();
        host.send(std::move(action));
        return seconds(start);
    };
    computeDirectly();  // the first runs write every entry; later ones decide the same states
    throughStore();
    decided = 0;
    std::size_t effectsBefore = host.effects;
    double a = 0, b = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 5; ++slice, ++rounds) {
            a += computeDirectly();
            b += throughStore();
        }
    }
    if (decided != static_cast<std::size_t>(rounds) * n || host.effects - effectsBefore != static_cast<std::size_t>(rounds) * n)
        state.SkipWithError("the two sides decided different numbers of files");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_UpdateFileStatesAgainstDirectComputation)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_RecomputeOneFileAgainstTableSize(benchmark::State& state) {
    Host small(10, true), large(10000, true);
    for (Host* h : {&small, &large}) {
        std::set<FileId> all;
        for (int i = 0; i < (h == &small ? 10 : 10000); ++i) all.insert(idOf(i));
        h->send(HostAction::fileState{FileStateAction(FileStateAction::updateFileStates{all, std::nullopt})});
    }
    auto time = [](Host& h, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) h.send(HostAction::fileState{FileStateAction(FileStateAction::fileStateUpdateNeeded{idOf(3)})});
        return seconds(start);
    };
    time(small, 200);
    time(large, 200);
    std::size_t smallBefore = small.effects, largeBefore = large.effects;
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 50; ++slice) {
            a += time(small, 100);
            b += time(large, 100);
        }
    }
    if (small.effects - smallBefore != large.effects - largeBefore) state.SkipWithError("the two sides announced different decisions");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_RecomputeOneFileAgainstTableSize)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_ObserverLatencyAgainstFollowedFiles(benchmark::State& state) {
    Host few(100, false), many(10000, false);
    auto queue = fundix::DispatchQueue::serial("file-state-bench-observer");
    FileStateReducerObserver fewObserver(few.state(), queue), manyObserver(many.state(), queue);
    for (Host* h : {&few, &many}) {
        std::unique_lock lock(h->mutex);
        h->changed.wait_for(lock, std::chrono::seconds(30), [&] { return h->fileStateActions > 0; });
    }
    std::int64_t size = 100;
    bool missed = false;
    auto time = [&](Host& h, int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) {
            int which = i % 50;
            {
                std::lock_guard lock(h.mutex);
                h.lastUpdated.reset();
            }
            h.send(HostAction::putFile{fileRecord(which, ++size)});
            if (!h.waitForUpdateOf(idOf(which))) missed = true;
        }
        return seconds(start);
    };
    time(few, 50);
    time(many, 50);
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 20; ++slice) {
            a += time(few, 25);
            b += time(many, 25);
        }
    }
    if (missed) state.SkipWithError("an update was not dispatched");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_ObserverLatencyAgainstFollowedFiles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace file_state_bench
