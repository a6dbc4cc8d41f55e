// Row-level actions of the sync screen on a project of 10,000 rows against the same on a project of
// 100 rows, per dispatch: progress updates, check-box toggles and loaded diffs, each lifted to its
// row (target <= 2: a row's action copies neither the rows, nor the model, nor the shared state).

#include <benchmark/benchmark.h>

#include <chrono>

#include <fundix/LocalFilePtr.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselcore/Sync/SyncItemReducerActionLifter.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Layer.h>
#include <tesselmodel/FileStateModel.h>
#include <tesselmodel/TesselState.h>

namespace sync_item_rows_bench {

using namespace tessel;
using namespace tesselcore;
using P = ProjectSyncAction;
using Model = std::optional<ProjectSyncModel>;

// Compares the time of one row action in a small and in a large project. Project fills a store
// with rows whose first fifty wait for a diff while the rest upload, and lends the row reducer a
// separate shared state with the matching files. Its run method prepares a list of actions, then
// times their dispatch one by one. The benchmark calls it on two fresh projects and reads the rows
// back afterwards, so that the times count only when both sides did the same work.
const ProjectId kProject("P");
const BranchId kBranch("B");

FileId fileId(int i) { return FileId("F" + std::to_string(i)); }
// The same arguments give the same value each time, so the files in the shared state and the diffs
// sent later name equal revisions. All rows share one SHA and differ by path.
RepoFilePtr head(int i) { return {fundix::FilePath("d/" + std::to_string(i) + ".sketch"), fundix::SHA("1111111aaa"), std::nullopt, std::nullopt}; }
fundix::LocalFilePtr local(int i) {
    return {fundix::FilePath("d/" + std::to_string(i) + ".sketch"), 10, fundix::ModificationDate(100, 0), fundix::FileBookmark{i, 7, std::nullopt, std::nullopt}};
}

// Only the two revisions depend on the row; the layers, trees and URLs are the same for all, so
// each loaded diff costs about the same on both sides.
DocumentDiff diffOf(int i) {
    LayerMap layers;
    layers.emplace("L1", Layer{"L1", std::nullopt, std::vector<fundix::Json>{fundix::Json("x")}, fundix::Json::object()});
    return makeDocumentDiff(DocumentDiffArguments{
        .baseName = std::nullopt,
        .localName = std::nullopt,
        .remoteName = std::nullopt,
        .tree = Node<std::string>::make("sec_document", std::nullopt),
        .conflictsTree = std::nullopt,
        .baseTree = Node<std::string>::make("document", std::nullopt),
        .localTree = Node<std::string>::make("document", std::nullopt),
        .remoteTree = std::nullopt,
        .baseLayers = tessel::LayerMap(),
        .localLayers = std::move(layers),
        .remoteLayers = tessel::LayerMap(),
        .localDiffUrl = fundix::URL::fileURL("/diffs/data.json"),
        .localRawDiffUrl = fundix::URL::fileURL("/diffs/raw.json"),
        .localSummaryUrl = fundix::URL::fileURL("/diffs/summary.json"),
        .remoteDiffUrl = std::nullopt,
        .remoteRawDiffUrl = std::nullopt,
        .remoteSummaryUrl = std::nullopt,
        .base = _DocumentDiff::Info::plain(FileInfo{BundleId::sketch(), 130, std::nullopt, "100", std::nullopt}, ResolvedFileRevision::remote(head(i))),
        .local = _DocumentDiff::Info::plain(FileInfo{BundleId::sketch(), 130, std::nullopt, "100", std::nullopt}, ResolvedFileRevision::local(local(i))),
        .remote = tessel::_DocumentDiff::Info::none(),
        .mode = DiffMode::twoWay,
        .conflicts = tessel::ConflictMap(),
        .summary = tessel::Summary(),
        .changesInfo = tessel::IdListMap(),
        .conflictsInfo = tessel::IdListMap(),
        .hasLocalModifications = true,
        .hasRemoteModifications = false,
    });
}

struct Project {
    // Needs at least 100 rows, because run addresses rows 0-99 whatever the size of the project.
    explicit Project(int rows) : world(std::make_shared<TesselState>()), models(std::make_shared<SyncModels>()) {
        world->branches.insert_or_assign(kBranch, makeBranch({.id = kBranch, .projectId = kProject, .name = "main",
                                                              .displayName = std::nullopt, .discussionId = std::nullopt,
                                                              .remoteId = std::nullopt, .head = fundix::SHA(),
                                                              .origin = std::nullopt}));
        _ProjectSyncModel model(kProject, "Shop");
        for (int i = 0; i < rows; ++i) {
            world->files.insert_or_assign(fileId(i), makeFile({.id = fileId(i), .branchId = kBranch,
                                                               .local = fundix::LocalFileRef::pointer(local(i)), .head = head(i),
                                                               .origin = RepoFileRef()}));
            world->fileStates.fileStates.insert_or_assign(fileId(i), FileStateLoadable::success(FileState(FileModification(ModificationState::modified), std::nullopt, std::nullopt)));
            // Rows 0-49 wait for their diff; the others are uploading with a progress.
            bool loading = i < 50;
            // The state and the section go together: a waiting row sits in toUpload and the others
            // in uploading. All start with a progress of 0, which progressOf later relies on.
            auto item = makeSyncItem(fileId(i), fundix::FilePath("d/" + std::to_string(i) + ".sketch"),
                                     loading ? SyncItemState::loadingLocalDiff : SyncItemState::uploading,
                                     loading ? SyncItemSection::toUpload : SyncItemSection::uploading,
                                     SyncItemProgress(SyncItemProgressKind::syncing, false, ProgressModel(0)), SyncItemSelectionState::on,
                                     std::nullopt, std::nullopt, std::nullopt, std::nullopt);
            model.items.emplace(fileId(i), item);
        }
        // Nobody looks at the screen: a loaded diff asks for no previews, so no work leaves the dispatch.
        models->insert_or_assign(kProject, ProjectSyncModel(_ProjectSyncModel(kProject, "Shop")));
        // The reducer's closures hold these const pointers, so the shared state lives as long as
        // the reducer and cannot be changed through it.
        std::shared_ptr<const TesselState> lent = world;
        std::shared_ptr<const SyncModels> lentModels = models;
        // The row reducer works on a single row. The lifter joined to it with ^ lets it take the
        // actions of the whole project and find the row they name.
        auto rowReducer = SyncItemReducer().reducer([lent, lentModels](const SyncItemReducer::View&) {
            return SyncItemReducer::Context{lent, [] { return false; }, lentModels};
        }) ^ SyncItemReducerActionLifter();
        root = store::RootStore<P>::make(Model(ProjectSyncModel(std::move(model))),
                                         [rowReducer](const P& a, store::DispatchingMutatingStore<Model, P> s) { rowReducer(a, std::move(s)); });
    }
    // `count` progress updates and toggles over the rows 50-99 and a loaded diff for each of the rows 0-49 (the same rows on both sides); the seconds it took.
    double run(int count) {
        // All actions, diffs included, are built before the clock starts, so the time covers their
        // dispatch alone.
        std::vector<P> actions;
        for (int i = 0; i < count; ++i) {
            // Progress grows with i, so the last update of a row decides its value. With a count
            // of 2,000, row 75 is last hit at i = 1,975 and ends at 0.9875.
            actions.push_back(P::syncItemSyncProgressUpdated{fileId(50 + i % 50), i / double(count), std::nullopt});
            // With a count of 2,000 each of the fifty rows is toggled 40 times, an even number, so
            // its check box ends as it began.
            actions.push_back(P::syncViewAction{SyncViewAction::toggleSelection{fileId(50 + i % 50)}});
        }
        for (int i = 0; i < 50; ++i)
            actions.push_back(P::diffAction{DiffAction::diffLoaded{fileId(i), head(i), ResolvedFileRevision::local(local(i)), diffOf(i), FileDiffState::modified}});
        auto start = std::chrono::steady_clock::now();
        // Each action is moved into the store, so the list is spent afterwards.
        for (auto& a : actions) root->dispatchAction(std::move(a));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    int loaded() const {
        int n = 0;
        // Counts a row only if it has both the loaded state and a diff, so a change of state alone
        // does not pass for a loaded diff.
        for (const auto& [id, row] : root->state().value()->items) n += row->state == SyncItemState::localDiffLoaded && row->diff ? 1 : 0;
        return n;
    }
    // Throws if the row is missing, and expects the row to have a progress.
    double progressOf(int i) const { return root->state().value()->items.at(fileId(i))->progress->progress.fractionCompleted; }

    std::shared_ptr<TesselState> world;
    std::shared_ptr<SyncModels> models;
    std::shared_ptr<store::RootStore<P>> root;
};

void BM_RowActionsOnLargeProjectAgainstSmall(benchmark::State& state) {
    const int count = 2000;
    double small = 0, large = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        // Built anew in every iteration, with the library's timer paused: after one run the first
        // fifty rows no longer wait for a diff, so a second run would do other work.
        Project a(100), b(10000);
        state.ResumeTiming();
        small += a.run(count);
        large += b.run(count);
        // Both sides loaded the same 50 diffs and left the same progress on the same rows.
        same = same && a.loaded() == 50 && b.loaded() == 50 && a.progressOf(75) == b.progressOf(75);
    }
    if (!same) state.SkipWithError("the two sides did different work");
    // Two actions per count and the fifty diffs: 2 * 2,000 + 50 = 4,050 dispatches per iteration,
    // 12,150 over three. A sum of 0.06075 s then gives 5 microseconds per dispatch.
    const double dispatches = (2.0 * count + 50) * static_cast<double>(state.iterations());
    // Both sides dispatch the same number of actions, so the plain quotient of the sums is already
    // the ratio per dispatch.
    state.counters["ratio"] = large / small;
    state.counters["us_per_dispatch_small"] = small / dispatches * 1e6;
    state.counters["us_per_dispatch_large"] = large / dispatches * 1e6;
}
BENCHMARK(BM_RowActionsOnLargeProjectAgainstSmall)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace sync_item_rows_bench
