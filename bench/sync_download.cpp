// The reducer's share of a "get" on a sync screen: 10,000 remote rows of which 1,000 are renames
// (500 pairs where one frees the path the other takes), planned into chains under the store's write
// lock (BM_Get10000), against the same screen at a tenth of the size (BM_Get1000Anchor). The derived
// paths are indexed once per download, so the cost grows with the rows, not with rows times renames.
// Each side checks the number of chains it planned.
#include <benchmark/benchmark.h>

#include <store/RootStore.h>
#include <tesselcore/ProjectSyncReducer.h>
#include <tesselmodel/Project.h>

using namespace tesselcore;
using namespace tessel;

namespace {

struct Screen {
    std::shared_ptr<const TesselState> state;
    std::shared_ptr<store::RootStore<ProjectSyncAction>> root;
    std::vector<FileId> ids;
    std::size_t expectedChains = 0;
    std::size_t chains = 0;

    explicit Screen(int rows) {
        auto s = std::make_shared<TesselState>();
        auto project = makeProject({.id = ProjectId("P"), .userId = UserId("U"), .name = "P", .folderURL = fundix::URL::fileURL("/projects/P", true)});
        s->projects.emplace(ProjectId("P"), project);
        state = s;
        _ProjectSyncModel model(ProjectId("P"), "P");
        model.isActive = true;
        const int pairs = rows / 20;  // a tenth of the rows are renames, in pairs
        for (int i = 0; i < rows; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "F%06d", i);
            FileId id(name);
            std::optional<Rename> rename;
            SyncItemState st = SyncItemState::remote;
            const std::string base = "folder" + std::to_string(i % 100) + "/doc" + std::to_string(i);
            if (i < pairs) {  // frees a<i>, takes b<i>
                rename = Rename(fundix::FilePath("r/a" + std::to_string(i)), fundix::FilePath("r/b" + std::to_string(i)));
                st = SyncItemState::renamedRemotely;
            } else if (i < 2 * pairs) {  // frees b<j>, takes c<j>
                const int j = i - pairs;
                rename = Rename(fundix::FilePath("r/b" + std::to_string(j)), fundix::FilePath("r/c" + std::to_string(j)));
                st = SyncItemState::renamedRemotely;
            }
            model.items.emplace(id, makeSyncItem(id, fundix::FilePath(rename ? rename->to().text() : base + ".sketch"), st, SyncItemSection::toDownload,
                                                 std::nullopt, SyncItemSelectionState::on, std::nullopt, rename, std::nullopt, std::nullopt));
            ids.push_back(id);
        }
        expectedChains = static_cast<std::size_t>(rows - pairs);
        auto reducer = ProjectSyncReducer::make(nullptr, nullptr, nullptr, nullptr, nullptr, fundix::ResultOperationQueue::make("bench"),
                                                [](std::string, ProjectId, std::vector<SyncItem>) { return fundix::success(); });
        auto reduce = reducer->reducer([st = state](const ProjectSyncReducer::View&) {
            return ProjectSyncReducer::Context{st, [] { return std::vector<fundix::URL>{}; }, std::nullopt, true};
        });
        root = store::RootStore<ProjectSyncAction>::make(std::optional(ProjectSyncModel(std::move(model))), reduce);
        root->setAfterCommitHandler([this](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            if (auto* typed = effect.template as<ProjectSyncAction>()) (*typed)([this](ProjectSyncAction) { ++chains; });
        });
    }
};

void run(benchmark::State& state, int rows) {
    Screen screen(rows);
    for (auto _ : state) {
        screen.chains = 0;
        screen.root->dispatchAction(ProjectSyncAction::download{screen.ids, true});
        if (screen.chains != screen.expectedChains) {
            state.SkipWithError("the plan has another number of chains");
            return;
        }
    }
    state.counters["chains"] = static_cast<double>(screen.chains);
}

}  // namespace

static void BM_Get10000(benchmark::State& state) { run(state, 10000); }
static void BM_Get1000Anchor(benchmark::State& state) { run(state, 1000); }
BENCHMARK(BM_Get1000Anchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get10000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
