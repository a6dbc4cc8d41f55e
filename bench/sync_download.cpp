// The reducer's share of a "get" on a sync screen: 10,000 remote rows of which 1,000 are renames
// (500 pairs where one frees the path the other takes), planned into chains under the store's write
// lock (BM_Get10000), against the same screen at a tenth of the size (BM_Get1000Anchor). The derived
// paths are indexed once per download, so the cost grows with the rows, not with rows times renames.
// BM_Get100ModifiedOf10000 against BM_Get100ModifiedOf1000Anchor: the same 100 modified documents
// asked on both screens (an automatic "get"): they free and take no path, so the download looks no
// other row up and its cost follows the rows asked (target <= 1.2).
// Each side checks the number of chains it planned.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fixtures/DocumentFile.h>
#include <store/RootStore.h>
#include <tesselcore/Sync/SyncItemReducer.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/DocumentDiff.h>

#include "BuildFolder.h"
#include "Spawn.h"
#include "SyncHost.h"
#include <tesselcore/Sync/ProjectSyncReducer.h>
#include <tesselmodel/Project.h>

namespace sync_download_bench {

using namespace tesselcore;
using namespace tessel;

// Drives the sync reducers in two ways and turns the outcome into benchmark counters. Screen
// builds one project model in a store and counts the actions that come out of its effects, while
// run dispatches the same download on it in every iteration. The second half works on real files
// in a temporary folder: Scratch owns the folder, hostWith fills and scans a host inside it, and
// the screen is then opened by setup followed by syncStarted. The seconds there come from a steady
// clock around the step of interest, and a wrong result throws instead of giving a number.
struct Screen {
    std::shared_ptr<const TesselState> state;
    std::shared_ptr<store::RootStore<ProjectSyncAction>> root;
    std::vector<FileId> ids;
    std::size_t expectedChains = 0;
    std::size_t chains = 0;

    // `modified`: that many rows at the end are remote modifications, and only they are asked.
    explicit Screen(int rows, int modified = 0) {
        auto s = std::make_shared<TesselState>();
        auto project = makeProject({.id = ProjectId("P"), .remoteId = tessel::RemoteProjectId(), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "P", .folderURL = fundix::URL::fileURL("/projects/P", true),
                                    .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        s->projects.emplace(ProjectId("P"), project);
        state = s;
        _ProjectSyncModel model(ProjectId("P"), "P");
        model.isActive = true;
        // With 10,000 rows this is 500 pairs: rows 0-499 are the first halves and rows 500-999 the
        // second halves. Fewer than 20 rows give no pair at all.
        const int pairs = rows / 20;  // a tenth of the rows are renames, in pairs
        for (int i = 0; i < rows; ++i) {
            char name[32];
            // The zero padding makes ids sort as text in the order of their row numbers: F000009
            // comes before F000010, where F9 would come after F10.
            std::snprintf(name, sizeof name, "F%06d", i);
            FileId id(name);
            std::optional<Rename> rename;
            // Only a default: the rename branches below overwrite it. The modified rows therefore
            // have to lie behind the renamed ones, as with 1,000 rows, where 0-99 are renamed and
            // 900-999 modified.
            SyncItemState st = i >= rows - modified ? SyncItemState::remoteDiffLoaded : SyncItemState::remote;
            const std::string base = "folder" + std::to_string(i % 100) + "/doc" + std::to_string(i);
            if (i < pairs) {  // frees a<i>, takes b<i>
                // Row i and row i + pairs share the path b<i>. With 500 pairs, row 3 wants r/b3,
                // which row 503 still holds until it moves to r/c3, so the two moves depend on
                // each other.
                rename = Rename(fundix::FilePath("r/a" + std::to_string(i)), fundix::FilePath("r/b" + std::to_string(i)));
                st = SyncItemState::renamedRemotely;
            } else if (i < 2 * pairs) {  // frees b<j>, takes c<j>
                const int j = i - pairs;
                rename = Rename(fundix::FilePath("r/b" + std::to_string(j)), fundix::FilePath("r/c" + std::to_string(j)));
                st = SyncItemState::renamedRemotely;
            }
            // A renamed row is listed under the path it moves to. The others keep a path of their
            // own, such as folder34/doc1234.sketch for row 1234, so they collide with no rename.
            model.items.emplace(id, makeSyncItem(id, fundix::FilePath(rename ? rename->to().text() : base + ".sketch"), st, SyncItemSection::toDownload,
                                                 std::nullopt, SyncItemSelectionState::on, std::nullopt, rename, std::nullopt, std::nullopt));
            if (modified == 0 || i >= rows - modified) ids.push_back(id);
        }
        // A pair makes one chain of two rows and every other row a chain of its own, so 10,000
        // rows give 10,000 - 500 = 9,500 chains. Modified rows have no partner: 100 asked give 100
        // chains.
        expectedChains = static_cast<std::size_t>(modified > 0 ? modified : rows - pairs);
        auto reducer = ProjectSyncReducer::make(nullptr, nullptr, nullptr, nullptr, nullptr, fundix::ResultOperationQueue::make("bench"),
                                                [](std::string, ProjectId, std::vector<SyncItem>) { return fundix::success(); });
        // The lambda holds its own shared pointer to the state, so each call lends the same
        // projects and does not depend on this object.
        auto reduce = reducer->reducer([st = state](const ProjectSyncReducer::View&) {
            return ProjectSyncReducer::Context{st, [] { return std::vector<fundix::URL>{}; }, std::nullopt, true};
        });
        root = store::RootStore<ProjectSyncAction>::make(std::optional(ProjectSyncModel(std::move(model))), reduce);
        // The handler keeps the address of this object, so a Screen must stay where it was built,
        // as the local in run does. It counts the actions and dispatches none of them back, so the
        // measured work ends with the plan.
        root->setAfterCommitHandler([this](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            effect.template run<ProjectSyncAction>([this](ProjectSyncAction) { ++chains; });
        });
    }
};

void run(benchmark::State& state, int rows, int modified = 0) {
    // Built before the loop, so the rows are not part of the measured time. All iterations share
    // this one store, and each download starts from the state the previous one left.
    Screen screen(rows, modified);
    for (auto _ : state) {
        // The handler adds to the count, so without the reset the second iteration would see twice
        // the expected number.
        screen.chains = 0;
        screen.root->dispatchAction(ProjectSyncAction::download{screen.ids, true});
        if (screen.chains != screen.expectedChains) {
            // SkipWithError marks the run as failed but does not leave the loop, hence the return.
            state.SkipWithError("the plan has another number of chains");
            return;
        }
    }
    state.counters["chains"] = static_cast<double>(screen.chains);
}

static void BM_Get10000(benchmark::State& state) { run(state, 10000); }
static void BM_Get100ModifiedOf10000(benchmark::State& state) { run(state, 10000, 100); }
static void BM_Get100ModifiedOf1000Anchor(benchmark::State& state) { run(state, 1000, 100); }
static void BM_Get1000Anchor(benchmark::State& state) { run(state, 1000); }
BENCHMARK(BM_Get1000Anchor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get100ModifiedOf1000Anchor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Get100ModifiedOf10000)->Unit(benchmark::kMicrosecond);

// The sync screen through the sync test host (file actions, file states and loaders registered on
// the application root; the diff service answers at once, so the reducers' share is measured):
// - BM_SyncScreen1000Against100: `setup` and `syncStarted` until the screen settles, for a project of
//   1,000 new documents against 100, per document (target <= 2).
// - BM_Upload1000AgainstGit: the upload of 1,000 new documents from the screen (the host's commit and
//   push included) until `uploaded` is reduced, against `git add -A && git commit && git push` of the
//   same documents in a twin clone (target <= 2). Both sides must commit the same paths.
namespace sync_screen_bench {

namespace fs = std::filesystem;
using sync_host::AppState;
using sync_host::SyncHost;

// Answers each request with an operation that is already finished, so no diff tool runs. Merge,
// migrate and restore fail on purpose: a benchmark that strays into them gets an error, not an
// invented file.
class AtOnceDiffs final : public TC_DiffManagerProtocol {
public:
    fundix::ResultOperationPtr<FileInfo> info(const ResolvedFileRevision&, const GitProjectInfo&) const override {
        return fundix::ResultOperation<FileInfo>::value(FileInfo{BundleId::sketch(), 130, std::nullopt, "100", std::nullopt});
    }
    fundix::ResultOperationPtr<FileDiffState> fastDiff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&) const override {
        return fundix::ResultOperation<FileDiffState>::value(FileDiffState::same);
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr& from, const ResolvedFileRevision& to, const GitProjectInfo&,
                                                  DiffPriority) const override {
        return fundix::ResultOperation<DocumentDiff>::value(someDiff(from, to));
    }
    // The three-way form drops the remote revision and gives the same two-way diff as the overload
    // above.
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr& base, const ResolvedFileRevision& local, const RepoFilePtr&,
                                                  const GitProjectInfo&, DiffPriority) const override {
        return fundix::ResultOperation<DocumentDiff>::value(someDiff(base, local));
    }
    fundix::ResultOperationPtr<fundix::URL> merge(const DocumentDiff&, const std::optional<SelectionModel>&, const GitProjectInfo&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("no merges here"));
    }
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("no migrations here"));
    }
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("no restores here"));
    }

private:
    // The same small diff for every document: one local layer that the base lacks, with only the
    // two revisions taken from the arguments. The URLs are just names, as nothing here writes
    // files there.
    static DocumentDiff someDiff(const RepoFilePtr& from, const ResolvedFileRevision& to) {
        const FileInfo format{BundleId::sketch(), 130, std::nullopt, "100", std::nullopt};
        auto url = [](const char* name) { return fundix::URL::fileURL(std::string("/tmp/bench-diff/") + name); };
        LayerMap local;
        local.emplace("L1", Layer{"L1", std::nullopt, std::nullopt, fundix::Json::object()});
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
            .localLayers = std::move(local),
            .remoteLayers = tessel::LayerMap(),
            .localDiffUrl = url("data.json"),
            .localRawDiffUrl = url("raw.json"),
            .localSummaryUrl = url("summary.json"),
            .remoteDiffUrl = std::nullopt,
            .remoteRawDiffUrl = std::nullopt,
            .remoteSummaryUrl = std::nullopt,
            .base = _DocumentDiff::Info::plain(format, ResolvedFileRevision::remote(from)),
            .local = _DocumentDiff::Info::plain(format, to),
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
};

std::string git(const fs::path& dir, const std::string& args) {
    // Automatic gc and maintenance are off so that git does not start housekeeping in the middle
    // of a timed command. Error output is dropped, so a failure shows only as the exit status
    // checked below.
    const std::string command = "git -c gc.auto=0 -c maintenance.auto=false -C '" + dir.string() + "' " + args + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run git");
    char buffer[4096];
    // Reads until the end of the output before closing, so git can write more than one buffer or
    // one pipe holds without being cut off.
    for (std::size_t n; (n = ::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose waits for the command to end, so a caller that times git measures the whole command.
    // Any status but zero throws.
    if (::pclose(pipe) != 0) throw std::runtime_error("git " + args + " failed");
    return out;
}

// A scratch folder with a bare origin holding one empty commit, made with stock git.
struct Scratch {
    fs::path root;
    explicit Scratch(const std::string& name) {
        // mkdtemp replaces the six X in place, so the pattern must be a writable string of its
        // own.
        std::string pattern = (fs::temp_directory_path() / (name + "-XXXXXX")).string();
        root = ::mkdtemp(pattern.data());
    }
    ~Scratch() {
        // The error code overload keeps a failed removal from throwing out of the destructor,
        // which also runs while one of the exceptions below unwinds the stack.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Call it once per name: the clone into the seed folder fails when that folder already has
    // content, and git() then throws.
    fs::path origin(const std::string& name) const {
        const auto bare = root / (name + ".git");
        git(root, "init -q --bare '" + bare.string() + "'");
        benchsupport::withoutAutomaticGc(bare.string());
        git(root, "clone -q '" + bare.string() + "' '" + (root / (name + "-seed")).string() + "'");
        // The identity is given on the command line, so the commit does not need a git
        // configuration on the machine.
        git(root / (name + "-seed"), "-c user.name=Seed -c user.email=seed@example.com commit -q --allow-empty -m start");
        // HEAD:master names the target branch outright, whatever the seed clone calls its own.
        // pathsAt and the twin's push rely on that name.
        git(root / (name + "-seed"), "push -q origin HEAD:master");
        return bare;
    }
};

void writeDocuments(const fs::path& folder, int count) {
    auto doc = fixtures::sampleDocument();
    for (int i = 0; i < count; ++i) {
        // The text differs per document, so no two documents have the same content. Git stores
        // equal content once, which would make the upload smaller than its count says.
        doc.find("L1")->properties["text"] = "document " + std::to_string(i);
        // A hundred documents share a folder: number 250 goes to d2/250.sketch.
        fs::create_directories(folder / ("d" + std::to_string(i / 100)));
        fixtures::writeDocument(doc, folder / ("d" + std::to_string(i / 100)) / (std::to_string(i) + ".sketch"));
    }
}

std::size_t decided(const AppState& s) {
    std::size_t n = 0;
    // Adds one for each state that holds a value; an entry without one adds nothing.
    for (const auto& [id, state] : s.tesselState.fileStates.fileStates) n += state.value().has_value();
    return n;
}
std::size_t rowsIn(const AppState& s, SyncItemSection section) {
    auto model = s.syncModel.find(SyncHost::project());
    if (model == s.syncModel.end()) return 0;
    std::size_t n = 0;
    // A row whose load is still running is left out, so the count reaches the number of documents
    // only when their loads have ended. A missing model also gives 0, so 0 alone does not prove
    // that work was done.
    for (const auto& [id, item] : model->second->items) n += item->section == section && !isRunningLoad(item->state);
    return n;
}

// A host whose project folder holds `count` new documents, scanned, their states decided.
std::unique_ptr<SyncHost> hostWith(const Scratch& scratch, const std::string& name, const fs::path& origin, int count, bool fetch) {
    auto host = std::make_unique<SyncHost>(
        sync_host::SyncHostOptions{scratch.root / (name + "-host"), origin, scratch.root / name, "Ann Lee", "ann@example.com", std::make_shared<AtOnceDiffs>()});
    // The fetch comes before the documents are written. A caller that passes false may name an
    // origin that does not exist, as screenSeconds does.
    if (fetch && !host->fetch()) throw std::runtime_error("fetch failed");
    writeDocuments(host->projectFolder(), count);
    if (!host->scan()) throw std::runtime_error("scan failed");
    // Waits for exactly `count` decided states, then lets the host settle, so that leftover work
    // from the scan does not run into the caller's timing.
    if (!host->waitUntil([&](const AppState& s) { return decided(s) == static_cast<std::size_t>(count); }) || !host->settle())
        throw std::runtime_error("file states not decided");
    return host;
}

// Seconds from `setup` until the screen of `count` documents has settled with every row to upload.
double screenSeconds(int count) {
    // Declared before the host so that it is destroyed after it: the host must be gone before its
    // folder is removed.
    Scratch scratch("sync-screen");
    auto host = hostWith(scratch, "P", scratch.root / "none.git", count, false);
    const auto start = std::chrono::steady_clock::now();
    host->sync(ProjectSyncAction::setup{});
    host->view(SyncViewAction::syncStarted{});
    if (!host->settle()) throw std::runtime_error("the screen did not settle");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Checked after the clock was read, so counting the rows costs the result nothing. A screen
    // that settled with too few rows would otherwise look fast.
    if (rowsIn(host->state(), SyncItemSection::toUpload) != static_cast<std::size_t>(count)) throw std::runtime_error("rows missing");
    return seconds;
}

void BM_SyncScreen1000Against100(benchmark::State& state) {
    benchsupport::setTestingBin();
    double small = 0, large = 0;
    for (auto _ : state) {
        small += screenSeconds(100);
        large += screenSeconds(1000);
    }
    // Both sums cover the same iterations, so their number cancels out. With 0.02 s for 100
    // documents and 0.3 s for 1,000 the ratio is 0.0003 / 0.0002 = 1.5. The time the library
    // reports also holds the preparation, so read the counters.
    state.counters["ratio_per_document"] = (large / 1000) / (small / 100);
    state.counters["ms_small"] = small / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_large"] = large / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_SyncScreen1000Against100)->Iterations(2)->Unit(benchmark::kMillisecond);

// Lists files in all subfolders in git's own tree order, so equal sets of paths give equal
// strings. Contents are not compared.
std::string pathsAt(const fs::path& bare) { return git(bare, "ls-tree -r --name-only master"); }

void BM_Upload1000AgainstGit(benchmark::State& state) {
    benchsupport::setTestingBin();
    constexpr int count = 1000;
    double host = 0, stock = 0;
    for (auto _ : state) {
        // A fresh folder, host and twin per iteration, because an upload uses up the rows it
        // sends.
        Scratch scratch("sync-upload");
        const auto origin = scratch.origin("host");
        auto b = hostWith(scratch, "B", origin, count, true);
        b->sync(ProjectSyncAction::setup{});
        b->view(SyncViewAction::syncStarted{});
        if (!b->settle() || rowsIn(b->state(), SyncItemSection::toUpload) != count) throw std::runtime_error("screen not ready");

        // The twin: the same documents, as the repository keeps them (a folder of each archive's entries).
        const auto twinOrigin = scratch.origin("twin");
        const auto twin = scratch.root / "twin";
        git(scratch.root, "clone -q '" + twinOrigin.string() + "' '" + twin.string() + "'");
        benchsupport::withoutAutomaticGc(twin.string());
        // Runs before the upload, outside both timings. Every regular file in the project folder
        // is read as an archive.
        for (const auto& entry : fs::recursive_directory_iterator(b->projectFolder())) {
            if (!entry.is_regular_file()) continue;
            const auto relative = fs::relative(entry.path(), b->projectFolder());
            for (const auto& [name, bytes] : fixtures::readArchive(entry.path())) {
                // The document's path becomes a folder: an entry x of d2/250.sketch is written to
                // d2/250.sketch/x. Entry names may hold subfolders, so the parent is created for
                // each entry.
                const auto target = twin / relative / name;
                fs::create_directories(target.parent_path());
                // The temporary stream closes at the end of the statement, so the bytes are on
                // file before git add reads them.
                std::ofstream(target, std::ios::binary) << bytes;
            }
        }

        auto start = std::chrono::steady_clock::now();
        b->view(SyncViewAction::upload{});
        // The commit has to be there as well as the two empty sections, because rowsIn also gives
        // 0 for rows whose load is running.
        const bool uploaded = b->waitUntil([&](const AppState& s) {
            return b->commits().size() == 1 && rowsIn(s, SyncItemSection::toUpload) == 0 && rowsIn(s, SyncItemSection::uploading) == 0;
        });
        host += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!uploaded) throw std::runtime_error("the upload did not end");

        start = std::chrono::steady_clock::now();
        // Three commands, each through a shell of its own, and the cost of starting them counts
        // for the git side.
        git(twin, "add -A");
        git(twin, "-c user.name=Twin -c user.email=twin@example.com commit -q -m Documents");
        git(twin, "push -q origin HEAD:master");
        stock += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        if (pathsAt(origin) != pathsAt(twinOrigin)) throw std::runtime_error("the two sides committed different paths");
        // Lets the host finish what is still running, outside the timing, before the end of the
        // body destroys it and then its folder.
        b->settle();
    }
    state.counters["ratio"] = host / stock;
    state.counters["ms_host"] = host / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_git"] = stock / static_cast<double>(state.iterations()) * 1e3;
}
// One fixed iteration, so the library does not repeat the costly body to reach its minimum time.
BENCHMARK(BM_Upload1000AgainstGit)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace sync_screen_bench

}  // namespace sync_download_bench
