// A burst of 1,000 document changes in a watched project folder of 10,000 documents in 100 folders,
// through the directory observer, the folder-event reducer and the host's routing: the time from the
// last write to the scan result that carries all 1,000 changes (BM_BurstToRecords, manual time),
// against one full rescan of the same folder (BM_FullRescanAnchor). A burst folds into one scan, not
// a queue of scans. Each side checks it found the changed documents; the anchor runs after the bursts,
// on the folder as they left it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "../tests/TesselCore/Folders/FolderEventHost.h"
#include "Hooks.h"

namespace folder_event_host {
STORE_ACTION_DEFINE(HostAction)
}

namespace folder_events_bench {

using namespace folder_event_host;

constexpr int kFolders = 100, kPerFolder = 100, kBurst = 1000;

std::string document(int i) { return "folder" + std::to_string(i / kPerFolder) + "/doc" + std::to_string(i % kPerFolder) + ".sketch"; }

struct World {
    Host host;
    ProjectRecords records;
    int changed = 0;  // documents rewritten so far (the first `changed` ones)

    World() {
        std::vector<std::string> names;
        for (int i = 0; i < kFolders * kPerFolder; ++i) names.push_back(document(i));
        records = host.project("P", names);
        TesselState state;
        insert(state, records);
        state.user = UserId("U");
        host.start(state);
        host.send(HostAction::started{});
        if (!host.waitForScan([](const auto&) { return true; })) throw std::runtime_error("no first scan");
        auto deadline = std::chrono::steady_clock::now() + kHostWait;
        while (host.observer->watchedProjects().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (host.observer->watchedProjects().empty()) throw std::runtime_error("no watch");
    }
    // A scan result is complete when it names every document changed so far as modified.
    static bool carries(const tesselcore::UpdateLocalFilesResult& r, int upTo) {
        if (static_cast<int>(r.modified.size()) < upTo) return false;
        for (int i = 0; i < upTo; ++i)
            if (!r.modified.count(FileId(document(i)))) return false;
        return true;
    }
};

// Made on first use and ended before `main` returns, while the store's queues and the lifter
// registry still exist (a static of its own would go after them).
std::unique_ptr<World> theWorld;
World& world() {
    if (!theWorld) theWorld = std::make_unique<World>();
    return *theWorld;
}
const benchsupport::AfterRunRegistration endWorld([] { theWorld.reset(); });

static void BM_BurstToRecords(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        const int from = w.changed;
        for (int i = from; i < from + kBurst; ++i) std::ofstream(w.host.projectsDir / "P" / document(i)) << "changed document " << i << " of a burst";
        const auto lastWrite = std::chrono::steady_clock::now();
        w.changed += kBurst;
        const int upTo = w.changed;
        if (!w.host.waitForScan([upTo](const auto& r) { return World::carries(r, upTo); })) {
            state.SkipWithError("no scan result carried the burst");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - lastWrite).count());
    }
    state.counters["scans"] = static_cast<double>(w.host.scanResults().size());
}
BENCHMARK(BM_BurstToRecords)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

static void BM_FullRescanAnchor(benchmark::State& state) {
    auto& w = world();
    tesselcore::UpdateLocalFilesOperation::FilesState files;
    auto kept = std::make_shared<std::vector<fundix::Box<tessel::_File>>>(w.records.files.begin(), w.records.files.end());
    for (const auto& f : *kept) files.local.push_back({&f->id(), f->local().ptrIfPresent(), false});
    tesselcore::UpdateLocalFilesOperation::inPathOrder(files.local);
    files.records = std::move(kept);
    const auto root = URL::fileURL((w.host.projectsDir / "P").string(), true);
    for (auto _ : state) {
        auto op = tesselcore::UpdateLocalFilesOperation::make(root, tessel::BranchId("P-main"), files, w.host.service, {});
        op->run();
        op->waitUntilFinished(std::chrono::minutes(5));
        if (!World::carries(op->getResult(), w.changed)) state.SkipWithError("the rescan missed changes");
    }
}
BENCHMARK(BM_FullRescanAnchor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace folder_events_bench
