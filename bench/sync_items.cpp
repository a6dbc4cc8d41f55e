// The sync-items publisher while rows leave a project: removing 1,000 rows one dispatch each from a
// project of 10,000 rows, against the same from a project of 1,000 rows, per removal (target <= 2:
// a change of the row set costs what the changed rows cost, not a new subscription per row).
// And while rows come, as a fetch adds them: 1,000 rows added one dispatch each to a project of
// 10,000 rows and to one of 1,000 (the time per addition of each is reported).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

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
    // Dispatches `count` actions, the i-th made by `action(i)`, one dispatch each; the seconds it took.
    template <class Make>
    double dispatchEach(int count, Make action) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i) root->dispatchAction(action(i));
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Removes rows F0 ... F<count - 1>.
    double removeRows(int count) {
        return dispatchEach(count, [](int i) { return RowsAction(RowsAction::removeRow{FileId("F" + std::to_string(i))}); });
    }
    // Adds rows N0 ... N<count - 1>, which sort after every F row.
    double addRows(int count) {
        return dispatchEach(count, [](int i) { return RowsAction(RowsAction::addRow{FileId("N" + std::to_string(i))}); });
    }
    std::size_t rowsLeft() const { return root->state().at(kProject)->items.size(); }

    std::shared_ptr<store::RootStore<RowsAction>> root;
    store::CancellablePtr token;
    std::size_t sent = 0;
};

// 1,000 changes made by `change`, one dispatch each, on a project of 1,000 rows and on one of 10,000,
// every iteration; both sides must have sent the id once on subscription and once per change, and
// hold `smallAfter` and `largeAfter` rows. The seconds per change on each side, as counters
// "us_per_<name>_small" and "us_per_<name>_large"; the large side's over the small side's time.
double changeBothSides(benchmark::State& state, double (Project::*change)(int), std::size_t smallAfter, std::size_t largeAfter,
                       const std::string& name) {
    const int changes = 1000;
    double small = 0, large = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        Project a(1000), b(10000);
        state.ResumeTiming();
        small += (a.*change)(changes);
        large += (b.*change)(changes);
        same = same && a.sent == b.sent && a.sent == static_cast<std::size_t>(changes) + 1 && a.rowsLeft() == smallAfter &&
               b.rowsLeft() == largeAfter;
    }
    if (!same) state.SkipWithError("the two sides did different work");
    const double count = changes * static_cast<double>(state.iterations());
    state.counters["us_per_" + name + "_small"] = small / count * 1e6;
    state.counters["us_per_" + name + "_large"] = large / count * 1e6;
    return large / small;
}

void BM_RemoveRowsFromLargeProjectAgainstSmall(benchmark::State& state) {
    state.counters["ratio"] = changeBothSides(state, &Project::removeRows, 0, 9000, "removal");
}
BENCHMARK(BM_RemoveRowsFromLargeProjectAgainstSmall)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_AddRowsToLargeProjectAndSmall(benchmark::State& state) { changeBothSides(state, &Project::addRows, 2000, 11000, "addition"); }
BENCHMARK(BM_AddRowsToLargeProjectAndSmall)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace sync_items_bench
