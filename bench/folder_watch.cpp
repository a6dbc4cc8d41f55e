// The Linux file-manager service on real folders.
// - A burst of 1,000 documents written into a watched folder: the time from the last write to the
//   report that completes the set ("latency_ms", against the coalescing window) and the number of
//   reports ("reports"). Every document must have been reported.
// - Listing a project of 10,000 documents in 100 folders beside a populated ".git" folder, against
//   `find` with the same filter on the same folder, run without a shell, pruning hidden folders as the
//   listing never enters them (BM_ListFiles vs BM_FindAnchor); both must find the 10,000 documents.
#include <tesselhost/LinuxFileManagerService.h>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include "Spawn.h"

namespace folder_watch_bench {

namespace fs = std::filesystem;
using fundix::URL;
using tesselhost::LinuxFileManagerService;

// Owns one new directory under the system's temporary folder and deletes it with its contents when
// it goes out of scope. Keep a single object for each directory, since every destructor deletes
// its path.
struct Folder {
    fs::path path;
    explicit Folder(const char* prefix) {
        // The six X characters are replaced in place by mkdtemp, so the template must be a
        // writable string and not a literal.
        std::string t = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        path = ::mkdtemp(t.data());
    }
    ~Folder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Builds the tree on the first call and gives the same one to both listing benchmarks. They call
// it before their loops, so building is never timed.
const fs::path& project10k() {
    static Folder folder("bench-list");
    static bool made = false;
    if (!made) {
        for (int d = 0; d < 100; ++d) {
            fs::path sub = folder.path / ("folder" + std::to_string(d));
            fs::create_directories(sub);
            for (int f = 0; f < 100; ++f) std::ofstream(sub / ("doc" + std::to_string(f) + ".sketch")) << "x";
        }
        // 256 folders of 20 files add 5,120 names that also end in .sketch. A listing that went
        // into .git would count 15,120 and fail the check for 10,000.
        for (int d = 0; d < 256; ++d) {
            fs::path objects = folder.path / ".git/objects" / std::to_string(d);
            fs::create_directories(objects);
            for (int f = 0; f < 20; ++f) std::ofstream(objects / ("obj" + std::to_string(f) + ".sketch")) << "o";
        }
        made = true;
    }
    return folder.path;
}

static void BM_ListFiles(benchmark::State& state) {
    const fs::path& root = project10k();
    LinuxFileManagerService service;
    URL url = URL::fileURL(root.string(), true);
    for (auto _ : state) {
        auto listed = service.listFilesNow(url, true, false);
        std::size_t documents = 0;
        // URLs marked as directories are not counted, so the 100 folders cannot shift the total.
        for (const URL& u : listed) documents += !u.hasDirectoryPath();
        if (documents != 10000) state.SkipWithError("the listing missed documents");
    }
}
BENCHMARK(BM_ListFiles)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

static void BM_FindAnchor(benchmark::State& state) {
    const fs::path& root = project10k();
    for (auto _ : state) {
        // For a hidden name the left side of -o succeeds, so the right side is not tried. The
        // explicit -print belongs to the right side alone; without it find would print the pruned
        // .git as well and give 10,001 lines.
        auto run = benchsupport::runProcess({"find", root.string(), "-mindepth", "1", "-name", ".*", "-prune", "-o", "-type", "f", "-name", "*.sketch", "-print"});
        std::size_t lines = 0;
        for (char c : run.out) lines += c == '\n';
        if (run.status != 0 || lines != 10000) state.SkipWithError("find missed documents");
    }
}
BENCHMARK(BM_FindAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

static void BM_WatchBurst1000(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    // The service is declared after its cache folder and so is destroyed before that folder is
    // deleted.
    LinuxFileManagerService::Options options;
    Folder cache("bench-cache");
    options.cacheFolder = cache.path;
    LinuxFileManagerService service(options);
    double latencyTotal = 0;
    double reportsTotal = 0;
    int round = 0;
    for (auto _ : state) {
        // Each round watches a new, empty folder. Making it and writing the files count in the
        // benchmark's own time, so the delay after the last write is read from the latency_ms
        // counter.
        Folder folder("bench-watch");
        std::mutex mutex;
        std::condition_variable cv;
        std::set<std::string> seen;
        int reports = 0;
        Clock::time_point completed{};
        // The callback captures this round's locals by reference. The token is declared after them
        // and so is destroyed first; keep that order.
        auto token = service.monitorDirectory(fundix::FileBookmark::make(URL::fileURL(folder.path.string(), true), {}),
                                              true,
                                              [&](const std::vector<URL>& urls) {
                                                  std::lock_guard lock(mutex);
                                                  ++reports;
                                                  // A set counts a document once however often it is
                                                  // reported, while the reports counter rises with
                                                  // every call.
                                                  for (auto& u : urls) seen.insert(u.path());
                                                  // A zero time point means not complete yet. Only the
                                                  // first report that reaches 1,000 paths sets the
                                                  // time, so later repeats cannot move it.
                                                  if (seen.size() >= 1000 && completed == Clock::time_point{})
                                                      completed = Clock::now();
                                                  cv.notify_all();
                                              },
                                              {});
        for (int i = 0; i < 1000; ++i)
            std::ofstream(folder.path / ("doc" + std::to_string(round) + "-" + std::to_string(i) + ".sketch")) << "x";
        // Each stream is a temporary that closes at the end of its statement, so all 1,000 files
        // are written and closed by now.
        auto lastWrite = Clock::now();
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a burst that was fully reported before this
        // lock is not missed.
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return seen.size() >= 1000; })) {
            state.SkipWithError("not every document was reported");
            break;
        }
        // The time comes from the callback, not from this thread's waking: a set complete at 120
        // ms and noticed here at 121 ms adds 120.
        latencyTotal += std::chrono::duration<double, std::milli>(completed - lastWrite).count();
        reportsTotal += reports;
        // A round that timed out leaves the loop before this line, so the averages cover completed
        // rounds only, and the counters below give 0 when there were none.
        ++round;
    }
    state.counters["latency_ms"] = round ? latencyTotal / round : 0;
    state.counters["reports"] = round ? reportsTotal / round : 0;
    state.counters["window_ms"] = static_cast<double>(options.coalescingWindow.count());
}
BENCHMARK(BM_WatchBurst1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace folder_watch_bench
