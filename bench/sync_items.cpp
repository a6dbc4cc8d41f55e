// The sync-items publisher while rows leave a project: removing 1,000 rows one dispatch each from a
// project of 10,000 rows, against the same from a project of 1,000 rows, per removal (target <= 2:
// a change of the row set costs what the changed rows cost, not a new subscription per row).
// And while rows come, as a fetch adds them: 1,000 rows added one dispatch each to a project of
// 10,000 rows and to one of 1,000 (the time per addition of each is reported).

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
    struct addRow {
        FileId id;
    };
    STORE_ACTION(RowsAction, SyncModels, removeRow, addRow);
};
STORE_ACTION_DEFINE(RowsAction)

const ProjectId kProject("P");

SyncItem row(const FileId& id, int i) {
    return makeSyncItem(id, fundix::FilePath("d/" + std::to_string(i) + ".sketch"), SyncItemState::localDiffLoaded, SyncItemSection::toUpload,
                        std::nullopt, SyncItemSelectionState::on, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
}

struct Project {
    explicit Project(int rows) {
        _ProjectSyncModel model(kProject, "Shop");
        for (int i = 0; i < rows; ++i) {
            FileId id("F" + std::to_string(i));
            model.items.emplace(id, row(id, i));
        }
        root = store::RootStore<RowsAction>::make(SyncModels{{kProject, ProjectSyncModel(std::move(model))}},
                                                  [](const RowsAction& a, store::DispatchingMutatingStore<SyncModels, RowsAction> s) {
                                                      auto model = s[store::entryOf<SyncModels>(kProject)].unwrapped();
                                                      auto rows = (*model)[store::boxed(&_ProjectSyncModel::items)];
                                                      if (auto* remove = a.as<RowsAction::removeRow>()) rows.removeValue(remove->id);
                                                      if (auto* add = a.as<RowsAction::addRow>()) rows[store::entryOf<SyncRows>(add->id)] <<= row(add->id, 0);
                                                  });
        token = syncItemsUpdatedPublisher(store::Store<SyncModels>(root, store::StorePath()), kProject).sink([this](const ProjectId&) { ++sent; });
    }
    // Removes rows F0 ... F<count - 1>; the seconds it took.
    double removeRows(int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) root->dispatchAction(RowsAction::removeRow{FileId("F" + std::to_string(i))});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Adds rows N0 ... N<count - 1>, which sort after every F row; the seconds it took.
    double addRows(int count) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) root->dispatchAction(RowsAction::addRow{FileId("N" + std::to_string(i))});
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

void BM_AddRowsToLargeProjectAndSmall(benchmark::State& state) {
    const int additions = 1000;
    double small = 0, large = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        Project a(1000), b(10000);
        state.ResumeTiming();
        small += a.addRows(additions);
        large += b.addRows(additions);
        // Both sides sent the id once on subscription and once per addition, and hold the rows added.
        same = same && a.sent == b.sent && a.sent == static_cast<std::size_t>(additions) + 1 && a.rowsLeft() == 2000 && b.rowsLeft() == 11000;
    }
    if (!same) state.SkipWithError("the two sides did different work");
    state.counters["us_per_addition_small"] = small / (additions * static_cast<double>(state.iterations())) * 1e6;
    state.counters["us_per_addition_large"] = large / (additions * static_cast<double>(state.iterations())) * 1e6;
}
BENCHMARK(BM_AddRowsToLargeProjectAndSmall)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace sync_items_bench
