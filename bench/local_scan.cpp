// A full rescan of a project folder of 10,000 documents in 100 folders, every one tracked, against
// `git status --porcelain` on the same folder with every document committed, the two timed in
// alternating turns (BM_RescanUnchangedAgainstGitStatus, "ratio"), and the same rescan after
// 1,000 tracked documents were deleted (BM_RescanAfter1000Deletions, against the unchanged rescan's
// "ms_rescan"). Each side checks it did the whole work; git runs without a shell, from its start to
// its exit. BM_ReportedChangeScans times the scans of reported changes in the same folder against a
// full rescan taken in the same turns: an editor's save (a new file renamed over the document, both
// names reported) and a document moved to a name the reports do not give (only its old path); the
// move's scan walks the folder, which a save's scan would have to do as well to tell a save from a
// move with a new file left in the document's place ("move_over_save").
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/Folders/UpdateLocalFilesOperation.h>
#include <tesselmodel/File.h>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>

#include "Spawn.h"

namespace local_scan_bench {

namespace fs = std::filesystem;
using fundix::URL;
using tesselcore::UpdateLocalFilesOperation;

struct Fixture {
    fs::path root;
    fs::path cache;
    std::vector<fundix::Box<tessel::_File>> records;
    std::shared_ptr<tesselhost::LinuxFileManagerService> service;

    explicit Fixture(bool withGit) {
        std::string t = (fs::temp_directory_path() / "bench-scan-XXXXXX").string();
        root = ::mkdtemp(t.data());
        cache = root.string() + "-cache";
        URL base = URL::fileURL(root.string(), true);
        for (int d = 0; d < 100; ++d) {
            fs::create_directories(root / ("folder" + std::to_string(d)));
            for (int f = 0; f < 100; ++f) {
                std::string rel = "folder" + std::to_string(d) + "/doc" + std::to_string(f) + ".sketch";
                std::ofstream(root / rel) << "document " << rel;
                tessel::NewFile record;
                record.id = tessel::FileId("F" + std::to_string(d * 100 + f));
                record.branchId = tessel::BranchId("B");
                record.local = fundix::LocalFileRef::pointer(fundix::LocalFilePtr::make(URL::fileURL((root / rel).string()), base, {}));
                records.push_back(tessel::makeFile(std::move(record)));
            }
        }
        if (withGit) {
            // No automatic gc: 10,000 loose objects would start one in the background, repacking
            // while both sides are timed and writing into ".git" while the fixture is removed.
            std::string git = "cd '" + root.string() +
                              "' && git init -q && git config gc.auto 0 && git config maintenance.auto false && git add -A && "
                              "git -c user.name=b -c user.email=b@b commit -qm init";
            if (std::system(git.c_str()) != 0) throw std::runtime_error("git failed");
        }
        tesselhost::LinuxFileManagerService::Options o;
        o.cacheFolder = cache;
        service = std::make_shared<tesselhost::LinuxFileManagerService>(o);
    }
    ~Fixture() {
        service.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
        fs::remove_all(cache, ec);
    }
    // The records as the folder-event reducer hands them to each scan: shared, in path order.
    UpdateLocalFilesOperation::FilesState snapshot() const {
        UpdateLocalFilesOperation::FilesState state;
        auto kept = std::make_shared<std::vector<fundix::Box<tessel::_File>>>(records);
        state.local.reserve(kept->size());
        // Every document is committed.
        for (const auto& r : *kept) state.local.push_back({&r->id(), r->local().ptrIfPresent(), false});
        UpdateLocalFilesOperation::inPathOrder(state.local);
        state.records = std::move(kept);
        return state;
    }
    tesselcore::UpdateLocalFilesResult scan(std::set<URL> reported = {}) {
        auto op = UpdateLocalFilesOperation::make(URL::fileURL(root.string(), true), tessel::BranchId("B"), snapshot(),
                                                  service, std::move(reported));
        op->run();
        op->waitUntilFinished(std::chrono::minutes(5));
        return op->getResult();
    }
};

Fixture& committed() {
    static Fixture f(true);
    return f;
}

static void BM_RescanUnchangedAgainstGitStatus(benchmark::State& state) {
    auto& f = committed();
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    double ours = 0, git = 0;
    bool same = true;
    for (auto _ : state) {
        auto start = Clock::now();
        auto r = f.scan();
        ours += seconds(start);
        same = same && r.added.empty() && r.removed.empty() && r.modified.empty();

        start = Clock::now();
        auto run = benchsupport::runProcess({"git", "-C", f.root.string(), "status", "--porcelain"});
        git += seconds(start);
        same = same && run.status == 0 && run.out.empty();
    }
    if (!same) state.SkipWithError("changes found, or git status failed");
    const double n = static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / git;
    state.counters["ms_rescan"] = ours / n * 1e3;
    state.counters["ms_git_status"] = git / n * 1e3;
}
BENCHMARK(BM_RescanUnchangedAgainstGitStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

static void BM_RescanAfter1000Deletions(benchmark::State& state) {
    static Fixture f(false);
    static bool deleted = false;
    if (!deleted) {
        for (int d = 0; d < 10; ++d)
            for (int k = 0; k < 100; ++k)
                fs::remove(f.root / ("folder" + std::to_string(d * 10)) / ("doc" + std::to_string(k) + ".sketch"));
        deleted = true;
    }
    for (auto _ : state) {
        auto r = f.scan();
        if (r.removed.size() != 1000 || !r.added.empty() || !r.modified.empty()) state.SkipWithError("wrong result");
    }
}
BENCHMARK(BM_RescanAfter1000Deletions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

static void BM_ReportedChangeScans(benchmark::State& state) {
    static Fixture f(false);
    static int next = 0;  // each turn changes documents no turn changed before
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); };
    auto url = [&](const std::string& rel) { return URL::fileURL((f.root / rel).string()); };
    double full = 0, save = 0, move = 0;
    bool right = true;
    for (auto _ : state) {
        const int k = next++;
        const std::string folder = "folder" + std::to_string(k % 100) + "/";
        const std::string saved = folder + "doc" + std::to_string(k / 100) + ".sketch";
        const std::string moved = folder + "doc" + std::to_string(99 - k / 100) + ".sketch";
        const std::string movedTo = folder + "moved" + std::to_string(k) + ".sketch";

        auto start = Clock::now();
        auto r = f.scan();
        full += seconds(start);
        right = right && r.removed.size() == static_cast<std::size_t>(2 * k) && r.added.size() == static_cast<std::size_t>(k);

        // An editor's save: the new version is written beside the document and renamed over it.
        std::ofstream(f.root / (saved + ".tmp")) << "saved anew " << k;
        fs::rename(f.root / (saved + ".tmp"), f.root / saved);
        start = Clock::now();
        r = f.scan({url(saved), url(saved + ".tmp")});
        save += seconds(start);
        right = right && r.modified.size() == 1 && r.modified.begin()->second.path.text() == saved && r.removed.empty() && r.added.empty();

        // A move whose new name the reports do not give: the record follows its document there.
        fs::rename(f.root / moved, f.root / movedTo);
        start = Clock::now();
        r = f.scan({url(moved)});
        move += seconds(start);
        right = right && r.modified.size() == 1 && r.modified.begin()->second.path.text() == movedTo && r.removed.empty();

        // What the records do not follow stays for the next turns' full rescans to find.
        fs::remove(f.root / movedTo);
        fs::remove(f.root / saved);
        std::ofstream(f.root / (folder + "new" + std::to_string(k) + ".sketch")) << "new " << k;
    }
    if (!right) state.SkipWithError("wrong result");
    state.counters["ms_full_rescan"] = full / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_save_scan"] = save / static_cast<double>(state.iterations()) * 1e3;
    state.counters["ms_move_scan"] = move / static_cast<double>(state.iterations()) * 1e3;
    state.counters["save_over_full"] = save / full;
    state.counters["move_over_full"] = move / full;
    // What following a document moved while a new file took its place would add to every save's scan:
    // the walk of the folder that the move's scan takes and the save's scan skips.
    state.counters["move_over_save"] = move / save;
}
BENCHMARK(BM_ReportedChangeScans)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace local_scan_bench
