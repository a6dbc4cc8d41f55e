// The merge screen's rows set up in one dispatch: 1,000 rows added on the source branch (every
// state entry checks the row's path against all rows) against 100 rows (target <= 20: the checks of
// one dispatch share an index of the rows' paths instead of each walking every row).

#include <benchmark/benchmark.h>

#include <chrono>

#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselcore/Merge/MergeLifters.h>

namespace merge_rows_bench {

using namespace tessel;
using namespace tesselcore;
using Model = std::optional<MergeBranchModel>;
using B = MergeBranchAction;

struct Screen {
    explicit Screen(int count) {
        auto model = _MergeBranchModel::make(ProjectId("P"), BranchId("S"), fundix::SHA("2222222"), BranchId("T"), fundix::SHA("3333333"),
                                             "Project", std::nullopt);
        auto& m = model.mutate();
        for (int i = 0; i < count; ++i) {
            // Every fiftieth row is added at the path of the row before it.
            const int at = i % 50 == 1 ? i - 1 : i;
            fundix::FilePath path("pages/" + std::to_string(at) + ".sketch");
            FileId id("F" + std::to_string(i));
            m.input.mutate().emplace(id, MergeBranchInput(path, MergeModification::addedOnSource(RepoFilePtr{path, fundix::SHA("2222222"), {}, {}}),
                                                          std::nullopt, RepoFileRef()));
            m.items.mutate().emplace(id, MergeItem(_MergeItem(id, path, MergeItemState::unknown, MergeItemSection::onSource, "S", "T")));
            ids.push_back(id);
        }
        auto shared = std::make_shared<TesselState>();
        auto getContext = [shared](const MergeBranchItemReducer::View& view) {
            return MergeBranchItemReducer::Context(*shared, *store::MutatingStore<Model>(view.store(), store::StorePath()).value());
        };
        store::Reducer<MergeItemReducerAction, MergeItemEffect> rows(MergeBranchItemReducer().reducer(getContext));
        store::Reducer<B> branch([shared, ids = ids](const B& action, store::DispatchingMutatingStore<Model, B> view) {
            if (!action.is<B::restartMerge>()) return;
            auto model = view.unwrapped();
            MergeBranchItemReducer::resetItems(ids, *model, MergeBranchItemReducer::Context(*shared, model->value()));
        });
        auto reducer = branch | (rows ^ MergeItemReducerActionLifter());
        root = store::RootStore<B>::make(Model(std::move(model)),
                                         [reducer](const B& a, store::DispatchingMutatingStore<Model, B> s) { reducer(a, std::move(s)); });
    }
    double resetAll() {
        auto start = std::chrono::steady_clock::now();
        root->dispatchAction(B::restartMerge{});
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Rows added, and rows with a name error.
    std::pair<std::size_t, std::size_t> outcome() const {
        std::size_t added = 0, named = 0;
        for (const auto& [id, item] : *(*root->state())->items) {
            added += item->state == MergeItemState::added;
            named += item->nameError.has_value();
        }
        return {added, named};
    }

    std::vector<FileId> ids;
    std::shared_ptr<store::RootStore<B>> root;
};

void BM_ResetThousandRowsAgainstHundred(benchmark::State& state) {
    double small = 0, large = 0;
    bool same = true;
    for (auto _ : state) {
        state.PauseTiming();
        Screen a(100), b(1000);
        state.ResumeTiming();
        small += a.resetAll();
        large += b.resetAll();
        // Every row entered `added`; the pairs at one path (2 of every 50 rows) point at each other.
        same = same && a.outcome() == std::pair<std::size_t, std::size_t>{100, 4} && b.outcome() == std::pair<std::size_t, std::size_t>{1000, 40};
    }
    if (!same) state.SkipWithError("the two sides did different work");
    state.counters["ratio"] = large / small;
    state.counters["ms_100"] = small / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_1000"] = large / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_ResetThousandRowsAgainstHundred)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace merge_rows_bench
