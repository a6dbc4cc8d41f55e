// One chain of 100 gets from the local repository into an empty project folder through the
// file-action reducer, against 100 direct archive requests of the same documents from the same
// repository into an empty folder, one after another (target <= 1.2). Both sides are timed in the
// same run, alternately, each into a fresh folder, after one warm-up each (so both read the same
// cached copies); both must leave the same 100 documents of the same sizes.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <store/RootStore.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselhost/LinuxFileManagerService.h>

#include "../tests/TesselCore/FileActions/FileActionRepoFixture.h"

namespace file_actions_bench {

using namespace tessel;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using fundix::URL;
namespace fs = std::filesystem;

// Times two ways of getting the same committed documents out of a local git repository and reports
// the quotient of their total times. Fixture builds a seed repository with a bare origin, fetches
// it through the repository manager, and then offers direct, which requests and awaits one archive
// at a time, and chain, which dispatches a single action whose follow-ups name the remaining
// files. Both share the manager, the operation queue and the size check in written. The folder
// given to either has to be new, since existing files would satisfy that check.
constexpr int documents = 100;
// Automatic gc and maintenance are off so that no git housekeeping started by these commands runs
// on into the timing. The identity lets the commit succeed on a machine without git settings, and
// the branch name has to match the "master" pushed below.
const std::string git = "git -c gc.auto=0 -c maintenance.auto=false -c user.name=b -c user.email=b@b -c init.defaultBranch=master";
// Single quotes keep the shell from splitting or expanding the path, which may not contain a
// single quote itself.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }
std::string name(int i) { return "doc" + std::to_string(i) + ".sketch"; }

struct Fixture {
    fs::path root;
    std::string head;
    std::shared_ptr<ravelin::Ravelin> manager;
    std::shared_ptr<ravelin::RepoRequestService> repo;
    std::shared_ptr<LinuxFileManagerService> files;
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("bench-file-actions");
    int folders = 0;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "bench-file-actions-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
        for (int d = 0; d < documents; ++d) {
            auto doc = root / "seed" / name(d);
            fs::create_directories(doc / "pages");
            // A document is committed as a folder of entries, not as one file. Its number and the
            // entry's name go into the text, so every entry has content of its own.
            for (const char* entry : {"document.json", "meta.json", "user.json", "pages/p1.json", "pages/p2.json"})
                std::ofstream(doc / entry) << R"({"document":)" << d << R"(,"entry":")" << entry << R"(","layers":[{"name":"Rectangle"}]})";
        }
        // The commands are joined with && so that each runs only if the one before it succeeded.
        // The push fills the bare repository that the manager is then given as its origin.
        std::system(("cd " + quoted(root / "seed") + " && " + git + " init -q && " + git + " add -A && " + git + " commit -qm base && " + git +
                     " init -q --bare ../origin.git && " + git + " push -q ../origin.git master")
                        .c_str());
        FILE* pipe = ::popen(("cd " + quoted(root / "seed") + " && git rev-parse HEAD").c_str(), "r");
        char buffer[64] = {};
        // Takes the 40 hex digits of the commit and drops the newline that git prints after them.
        if (std::fgets(buffer, sizeof buffer, pipe)) head = std::string(buffer, 40);
        ::pclose(pipe);

        manager = file_action_repo_fixture::repoManager(root, root / "origin.git");
        // A throwaway state, needed only to fetch the project and to look up its repository
        // service; chain builds its own.
        TesselState probe;
        file_action_repo_fixture::putProject(probe, root, {});
        file_action_repo_fixture::fetchProject(*manager, probe);
        repo = manager->repo(probe.projects.at(ProjectId("P"))->info());
        LinuxFileManagerService::Options options;
        options.cacheFolder = root / "app-cache";
        files = std::make_shared<LinuxFileManagerService>(options);
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path freshFolder() {
        // The counter never repeats a number, so each run gets an empty folder and finds no
        // documents of an earlier one.
        auto folder = root / "projects" / std::to_string(++folders);
        fs::create_directories(folder);
        return folder;
    }
    // The documents written into `folder`, as the sum of their sizes; -1 when one is missing.
    static std::int64_t written(const fs::path& folder) {
        std::int64_t total = 0;
        for (int d = 0; d < documents; ++d) {
            std::error_code ec;
            auto size = fs::file_size(folder / name(d), ec);
            // One missing document makes the whole result -1, which can never equal a valid total.
            if (ec) return -1;
            total += static_cast<std::int64_t>(size);
        }
        return total;
    }

    // The anchor: the archive requests themselves, one after another.
    std::int64_t direct(const fs::path& folder) {
        fundix::ResultOperationPtr<URL> previous;
        for (int d = 0; d < documents; ++d) {
            URL to = URL::fileURL((folder / name(d)).string());
            auto op = repo->getSketchArchive(fundix::FilePath(name(d)), CommitLink::sha(fundix::SHA(head)), [to] { return to; },
                                             fundix::ReplacementPolicy::never());
            op->on(queue);
            // Waiting inside the loop is what makes the requests strictly sequential, like the
            // links of the chain.
            op->waitUntilFinished(std::chrono::seconds(120));
        }
        return written(folder);
    }

    // One chained download of every document through the reducer.
    std::int64_t chain(const fs::path& folder) {
        auto state = std::make_shared<TesselState>();
        std::set<FileId> ids;
        for (int d = 0; d < documents; ++d) {
            FileId id("F" + std::to_string(d));
            ids.insert(id);
            // Head and origin are the same commit and no local copy is set, so each file exists in
            // the repository but not yet in the project folder.
            RepoFilePtr origin{fundix::FilePath(name(d)), fundix::SHA(head), std::nullopt, std::nullopt};
            state->files.emplace(id, makeFile({.id = id, .branchId = BranchId("B"), .head = origin, .origin = origin}));
        }
        file_action_repo_fixture::putProject(*state, folder, ids, fundix::SHA(head));

        FileActionReducer reducer(manager, files, nullptr, nullptr, nullptr, queue);
        // The reducer is handed this same state on every call. Effects are counted below but not
        // applied to it, so the files look undownloaded throughout the chain.
        auto reduce = reducer.get([state](const FileActionReducer::View&) { return std::shared_ptr<const TesselState>(state); });
        auto store = store::RootStore<FileActionReducerAction>::make(
            GetFileModel{}, [reduce](const FileActionReducerAction& a, store::DispatchingMutatingStore<GetFileModel, FileActionReducerAction> view) {
                reduce(a, view.dispatching<FileActionReducerEffect>());
            });
        std::optional<store::AnyEffect> background;
        // Keeps the effect instead of running it, so that it can be started below with a callback
        // that counts. It has to be set before the action is dispatched.
        store->setForeignEffectHandler([&](const store::EffectDispatchMethod&, const store::AnyEffect& effect) { background = effect; });

        DownloadFilesPostflightAction postflight;
        // Built from the tail, because each link contains the rest of the chain. With three
        // documents, d = 2 makes "F2, then nothing" and d = 1 makes "F1, then F2"; the dispatch
        // below puts F0 in front. The order is thus F0, F1, F2, as in direct.
        for (int d = documents - 1; d > 0; --d)
            postflight = DownloadFilesPostflightAction::action(OtherFileAction{FileId("F" + std::to_string(d)), ChainedFileAction::get(), postflight});
        store->dispatchAction(FileActionReducerAction::fileAction{FileId("F0"), FileAction::chained{ChainedFileAction::get(), postflight, true}});

        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            int downloaded = 0, other = 0;
        };
        // Shared with the callback, so the counters outlive this function if an effect arrives
        // after the wait has timed out.
        auto done = std::make_shared<Done>();
        if (background)
            background->run<FileActionReducerEffect>([done](FileActionReducerEffect e) {
                std::lock_guard lock(done->mutex);
                // Progress updates are ignored. Whatever else is not a finished download counts as
                // other, which also moves the wait forward but makes the result -1.
                if (e.is<FileActionReducerEffect::fileDownloaded>()) ++done->downloaded;
                else if (!e.is<FileActionReducerEffect::fileProgressUpdated>()) ++done->other;
                done->cv.notify_all();
            });
        std::unique_lock lock(done->mutex);
        // The time limit needs no check of its own: if the chain has not finished, a document is
        // missing and written returns -1.
        done->cv.wait_for(lock, std::chrono::seconds(300), [&] { return done->downloaded + done->other >= documents; });
        return done->other == 0 ? written(folder) : -1;
    }
};

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_ChainOfGetsAgainstDirectArchives(benchmark::State& state) {
    Fixture f;
    const std::int64_t expected = f.direct(f.freshFolder());
    // The direct warm-up sets the expected total. Requiring it to be positive keeps two failed
    // sides, both -1, from passing as equal.
    bool same = expected > 0 && f.chain(f.freshFolder()) == expected;
    double a = 0, b = 0;
    for (auto _ : state) {
        // The sides alternate in short slices so that a drift in machine load falls on both. Three
        // iterations of two slices give six timed runs per side.
        for (int slice = 0; slice < 2; ++slice) {
            auto start = std::chrono::steady_clock::now();
            // After a first mismatch the short circuit skips the remaining work; the times are
            // then meaningless, but the run is reported as an error. Making the folder and summing
            // the sizes are timed on both sides alike.
            same = same && f.direct(f.freshFolder()) == expected;
            a += seconds(start);
            start = std::chrono::steady_clock::now();
            same = same && f.chain(f.freshFolder()) == expected;
            b += seconds(start);
        }
    }
    if (!same) state.SkipWithError("the two sides did not write the same documents");
    // A quotient of summed times, not a mean of quotients: 2.3 s for the chains against 2.0 s
    // direct gives 1.15.
    state.counters["ratio"] = b / a;
}
// The time shown by the framework covers both sides together, so the ratio counter is the figure
// to read.
BENCHMARK(BM_ChainOfGetsAgainstDirectArchives)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace file_actions_bench
