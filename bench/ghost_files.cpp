// Writing the ghost files of 10,000 documents in 100 folders through the ghost-file reducer's
// creation jobs (BM_CreateGhostFilesThroughJobs) against writing the same 10,000 files of 36 bytes
// and removing their quarantine attribute in a plain loop (BM_PlainWriteAnchor). The loop reaches
// each file's folder as the jobs do, below the project folder without following a link, and creates
// the file there without following one. Both sides check that every file holds its id afterwards.
#include <fundix/ContainedPath.h>
#include <tesselcore/Ghosts/GhostFile.h>
#include <tesselcore/Ghosts/GhostFileReducer.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselmodel/Project.h>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <store/RootStore.h>

namespace ghost_files_bench {

namespace fs = std::filesystem;
using fundix::URL;
using namespace tessel;

// The product is the number of documents. An index i maps to folder i / kPerFolder and document i
// % kPerFolder everywhere below.
constexpr int kFolders = 100;
constexpr int kPerFolder = 100;

// The fixed part has 24 characters and the padded number 12, which makes 36 plus the terminating
// zero. For 42 the result is 00000000-0000-0000-0000-000000000042.
std::string idOf(int i) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-0000-0000-%012d", i);
    return text;
}
// Index 1234 gives folder12/doc34.sketch.
std::string documentPath(int i) { return "folder" + std::to_string(i / kPerFolder) + "/doc" + std::to_string(i % kPerFolder) + ".sketch"; }
// Same folder and stem as the document, with the ghost extension. The anchor writes here and
// allWritten reads here for both benchmarks.
std::string ghostPath(int i) { return "folder" + std::to_string(i / kPerFolder) + "/doc" + std::to_string(i % kPerFolder) + ".ghostsketch"; }

// A project of 10,000 documents that exist only as records in the state, together with the real
// folder that receives their ghost files. No .sketch file is written to disk.
struct Fixture {
    fs::path root;
    TesselState state;
    std::set<FileId> ids;

    Fixture() {
        std::string t = (fs::temp_directory_path() / "bench-ghosts-XXXXXX").string();
        root = ::mkdtemp(t.data());
        auto folderURL = URL::fileURL(root.string(), true);
        auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "P", .folderURL = folderURL,
                                    .bookmark = fundix::FileBookmark::make(folderURL, {}), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        // The active branch has the same id as the branch built below and as the branchId of every
        // file; the three must agree.
        project.mutate().branch = ActiveBranch::branch(BranchId("B"));
        state.projects[ProjectId("P")] = project;
        auto branch = makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"), .name = "B",
                                  .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                                  .head = fundix::SHA(), .origin = std::nullopt});
        for (int i = 0; i < kFolders * kPerFolder; ++i) {
            // This id is also the exact text that allWritten expects inside the ghost file of
            // document i.
            FileId id(idOf(i));
            // Head and origin share this one reference, and the local side has just a path.
            RepoFilePtr origin{fundix::FilePath(documentPath(i)), fundix::SHA("1234567abc"), std::nullopt, std::nullopt};
            state.files[id] = makeFile({.id = id, .branchId = BranchId("B"), .local = fundix::LocalFileRef::pathOnly(fundix::FilePath(documentPath(i))),
                                        .head = RepoFileRef(origin), .origin = RepoFileRef(origin)});
            branch.mutate().fileIds.insert(id);
            ids.insert(id);
        }
        // Stored after the loop, when its fileIds names every document.
        state.branches[BranchId("B")] = branch;
        state.user = UserId("U");  // only the signed-in user's projects have ghost files
        reset();
    }
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    // Empties the 100 folders but keeps the root, so the project's folder URL stays valid. It has
    // to run before each iteration: leftovers would make the anchor's exclusive create fail and
    // could let allWritten pass on old files.
    void reset() {
        for (int d = 0; d < kFolders; ++d) {
            fs::remove_all(root / ("folder" + std::to_string(d)));
            fs::create_directories(root / ("folder" + std::to_string(d)));
        }
    }
    // Compares the whole content, so extra bytes fail as well. A file that cannot be opened reads
    // as empty and fails too.
    bool allWritten() const {
        for (int i = 0; i < kFolders * kPerFolder; ++i) {
            std::ifstream in(root / ghostPath(i));
            std::string content((std::istreambuf_iterator<char>(in)), {});
            if (content != idOf(i)) return false;
        }
        return true;
    }
};

// Built on first use and shared by both benchmarks, which therefore write to the same folders.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_CreateGhostFilesThroughJobs(benchmark::State& bench) {
    auto& f = fixture();
    auto queue = fundix::ResultOperationQueue::make("bench-ghosts");
    tesselcore::GhostFileReducer reducer(queue, std::make_shared<tesselhost::LinuxFileManagerService>());
    // The context is made from the state of the static fixture, which outlives the reducer and all
    // iterations.
    auto reduce = reducer.get([&](const auto&) { return tesselcore::GhostFileReducer::Context::borrowing(f.state); });
    for (auto _ : bench) {
        bench.PauseTiming();
        f.reset();
        std::mutex mutex;
        std::condition_variable done;
        std::size_t created = 0;
        // A new store with an empty model for each iteration keeps ghosts recorded by an earlier
        // one out of the next. The reducer and its queue are reused.
        auto root = store::RootStore<tesselcore::GhostFileAction>::make(
            tesselcore::GhostFileModel{}, [&](const tesselcore::GhostFileAction& a, auto view) { reduce(a, view.template dispatching<tesselcore::GhostFileEffect>()); });
        // Created files are announced as effects that reach this handler. It counts those and
        // ignores other effects; the count is what the timed part waits for.
        root->setForeignEffectHandler([&](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            effect.template run<tesselcore::GhostFileEffect>([&](const tesselcore::GhostFileEffect& e) {
                if (!e.as<tesselcore::GhostFileEffect::ghostFileCreated>()) return;
                std::lock_guard lock(mutex);
                if (++created == f.ids.size()) done.notify_all();
            });
        });
        bench.ResumeTiming();
        // All 10,000 ids go in as one action, so the measured time starts with the reducer's
        // handling of the full set.
        root->dispatchAction(tesselcore::GhostFileAction::updateGhosts{f.ids});
        std::unique_lock lock(mutex);
        if (!done.wait_for(lock, std::chrono::minutes(5), [&] { return created == f.ids.size(); }))
            bench.SkipWithError("not every ghost file was created");
        // The handler takes the same mutex, so holding it while the queue drains could block a job
        // that is still reporting.
        lock.unlock();
        // The last effect can arrive before its job has ended. Draining the queue keeps a running
        // job from overlapping the check and the next reset.
        queue->waitUntilAllFinished(std::chrono::minutes(1));
        // Reading back 10,000 files is not part of the work measured. The timer must run again
        // before the iteration ends, because the next one starts by pausing it.
        bench.PauseTiming();
        if (!f.allWritten()) bench.SkipWithError("a ghost file is missing or wrong");
        bench.ResumeTiming();
    }
}

void BM_PlainWriteAnchor(benchmark::State& bench) {
    auto& f = fixture();
    for (auto _ : bench) {
        bench.PauseTiming();
        f.reset();
        bench.ResumeTiming();
        for (int i = 0; i < kFolders * kPerFolder; ++i) {
            // Resolved anew for every file, so the walk to the folder is part of the timed cost.
            // The item must live until openat has used its parentFd.
            auto item = fundix::ContainedItem::resolve(f.root, ghostPath(i), true);
            std::string id = idOf(i);
            // O_EXCL refuses a name that already exists, so each file is really created and never
            // overwritten.
            int fd = ::openat(item.parentFd(), item.name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // A short write counts as a failure: all 36 bytes must go out in one call.
            if (fd < 0 || ::write(fd, id.data(), id.size()) != static_cast<ssize_t>(id.size())) bench.SkipWithError("write failed");
            ::fremovexattr(fd, "user.com.apple.quarantine");
            ::close(fd);
        }
        bench.PauseTiming();
        if (!f.allWritten()) bench.SkipWithError("a file is missing or wrong");
        bench.ResumeTiming();
    }
}

// Real time is needed for a fair comparison, since the jobs benchmark spends part of its time
// blocked in a wait, which uses no CPU time on this thread.
BENCHMARK(BM_PlainWriteAnchor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CreateGhostFilesThroughJobs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace ghost_files_bench
