// The sync-items publisher while rows leave a project: removing 1,000 rows one dispatch each from a
// project of 10,000 rows, against the same from a project of 1,000 rows, per removal (target <= 2:
// a change of the row set costs what the changed rows cost, not a new subscription per row).

#include <benchmark/benchmark.h>

#include <chrono>

#include <store/ActionCoding.h>
#include <store/RootStore.h>
#include <tesselcore/Sync/SyncPublishers.h>

namespace sync_items_bench {

using namespace tessel;
using namespace tesselcore;

struct RowsAction {
    struct removeRow {
        FileId id;
    };
    STORE_ACTION(RowsAction, SyncModels, removeRow);
};
STORE_ACTION_DEFINE(RowsAction)

const ProjectId kProject("P");

struct Project {
    explicit Project(int rows) {
        _ProjectSyncModel model(kProject, "Shop");
        for (int i = 0; i < rows; ++i) {
            FileId id("F" + std::to_string(i));
            model.items.emplace(id, makeSyncItem(id, fundix::FilePath("d/" + std::to_string(i) + ".sketch"), SyncItemState::localDiffLoaded,
                                                 SyncItemSection::toUpload, std::nullopt, SyncItemSelectionState::on, std::nullopt,
                                                 std::nullopt, std::nullopt, std::nullopt));
        }
        root = store::RootStore<RowsAction>::make(SyncModels{{kProject, ProjectSyncModel(std::move(model))}},
                                                  [](const RowsAction& a, store::DispatchingMutatingStore<SyncModels, RowsAction> s) {
                                                      auto model = s[store::entryOf<SyncModels>(kProject)].unwrapped();
                                                      (*model)[store::boxed(&_ProjectSyncModel::items)].removeValue(a.as<RowsAction::removeRow>()->id);
                                                  });
        token = syncItemsUpdatedPublisher(store::Store<SyncModels>(root, store::StorePath()), kProject).sink([this](const ProjectId&) { ++sent; });
    }
    // Removes rows F0 ... F<count - 1>; the seconds it took.
    double removeRows(int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) root->dispatchAction(RowsAction::removeRow{FileId("F" + std::to_string(i))});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    std::size_t rowsLeft() const { return root->state().at(kProject)->items.size(); }

    std::shared_ptr<store::RootStore<RowsAction>> root;
    store::CancellablePtr token;
    std::size_t sent = 0;
};

void BM_RemoveRowsFromLargeProjectAgainstSmall(benchmark::State& state) {
    const int removals = 1000;
    double small = 0, large = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        Project a(1000), b(10000);
        state.ResumeTiming();
        small += a.removeRows(removals);
        large += b.removeRows(removals);
        // Both sides sent the id once on subscription and once per removal, and removed as many rows.
        same = same && a.sent == b.sent && a.sent == static_cast<std::size_t>(removals) + 1 && a.rowsLeft() == 0 && b.rowsLeft() == 9000;
    }
    if (!same) state.SkipWithError("the two sides did different work");
    state.counters["ratio"] = large / small;
    state.counters["us_per_removal_small"] = small / (removals * static_cast<double>(state.iterations())) * 1e6;
    state.counters["us_per_removal_large"] = large / (removals * static_cast<double>(state.iterations())) * 1e6;
}
BENCHMARK(BM_RemoveRowsFromLargeProjectAgainstSmall)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace sync_items_bench
