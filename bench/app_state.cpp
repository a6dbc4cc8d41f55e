// The application state's persisted form and the core's reducers inside the application store.
//
// Coding: a persisted state of 20 projects, 10,000 file records with local pointers and 1,000 ghost
// files is decoded from its text and encoded back, beside nlohmann parsing and dumping the same text
// (target: within 3x each way). Dispatch: 100,000 core actions through a core reducer lifted into the
// application store, beside the same reducer on a root store of the core's state (target: 1.5x).
// Both sides of each pair run in alternating slices, so machine noise falls on both alike; "ratio" is
// ours over the anchor.

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include <fundix/Coding.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <marbrel/TesselActionLifter.h>
#include <store/Lifter.h>
#include <store/RootStore.h>

namespace app_state_bench {

using marbrel::AppAction;
using marbrel::AppState;
using tesselcore::TesselAction;
using namespace tessel;

// Builds 20 projects of 500 files plus 1,000 ghosts. The ids tie the tables together: a file names
// its branch, the branch lists its files' ids and its project, and the project points back to the
// branch. The decode benchmark checks for 10,000 files and 1,000 ghosts as literals, so a change
// of the loop bounds here must be carried over there.
AppState makeState() {
    AppState s;
    s.tesselState.user = UserId("U");
    for (int p = 0; p < 20; ++p) {
        // The project's number goes into every id below it: project 3, file 41 gives a file id
        // ending in "-P3-F41". Without it the file ids would repeat between projects, and emplace
        // would drop the repeats.
        const std::string pid = "6F9619FF-8B86-D011-B42D-P" + std::to_string(p);
        const BranchId branchId(pid + "-main");
        std::set<FileId> fileIds;
        std::vector<fundix::Box<_File>> files;
        for (int f = 0; f < 500; ++f) {
            const std::string fid = pid + "-F" + std::to_string(f);
            fundix::LocalFilePtr ptr;
            // Files spread over 37 folders, so file 41 lies in "designs/area 4". The same relative
            // paths recur in every project; only the bookmark's original path tells them apart.
            ptr.path = fundix::FilePath("designs/area " + std::to_string(f % 37) + "/Document " + std::to_string(f) + ".sketch");
            ptr.size = 1000 + f;
            // f stays below 500, so the step of 1,000 keeps the projects' numbers apart: project
            // 3, file 41 gets 103041.
            ptr.bookmark.fileID = 100000 + p * 1000 + f;
            ptr.bookmark.originalPath = "/home/u/Projects/" + pid + "/" + ptr.path.rawValue;
            auto file = makeFile({.id = FileId(fid),
                                  .branchId = branchId,
                                  .local = fundix::LocalFileRef::pointer(ptr),
                                  .head = RepoFilePtr{ptr.path, fundix::SHA("a94a8fe5ccb19ba61c4c0873d391e987982fbbd3"), std::nullopt, std::nullopt}});
            fileIds.insert(file->id());
            s.tesselState.files.emplace(file->id(), file);
            files.push_back(file);
        }
        auto branch = makeBranch({.id = branchId, .projectId = ProjectId(pid), .name = "main",
                                  .displayName = std::nullopt, .discussionId = std::nullopt, .remoteId = std::nullopt,
                                  .fileIds = fileIds, .head = fundix::SHA(), .origin = std::nullopt});
        s.tesselState.branches.emplace(branchId, branch);
        auto project = makeProject({.id = ProjectId(pid), .remoteId = RemoteProjectId("R" + pid), .userId = UserId("U"),
                                    .branches = {branch}, .mainBranch = "main", .name = "Project " + std::to_string(p),
                                    .folderURL = fundix::URL::fileURL("/home/u/Projects/" + pid, true),
                                    .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                    .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                    .project = std::nullopt});
        // This is the id the branch was stored under above, so the active branch can be found in
        // the branch table.
        project.mutate().branch = ActiveBranch::branch(branchId);
        s.tesselState.projects.emplace(project->id(), project);
    }
    for (int g = 0; g < 1000; ++g) {
        const FileId id("ghost-" + std::to_string(g));
        // Each ghost is entered twice, id to state and path to id, and both entries must carry the
        // same id.
        s.ghosts.ghostFiles.emplace(id, tesselcore::GhostFileModel::GhostState{});
        s.ghosts.ghostPaths.emplace(fundix::FilePath("designs/ghost " + std::to_string(g) + ".sketch"), id);
    }
    s.uploadsDiffsWithCommit = false;
    return s;
}

// Encoded once, on the first call, which both coding benchmarks make before their timed loops. The
// text comes from the encoder being measured, so comparisons with it show that reading and writing
// agree, not that the format is a particular one.
const std::string& stateText() {
    static const std::string text = fundix::encodeToString(makeState());
    return text;
}

// Returns the total wall time of n calls, not the mean. The callable is run repeatedly, so it must
// leave itself fit to run again.
double seconds(auto&& f, int n) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PersistedStateDecodeRatio(benchmark::State& state) {
    const std::string& text = stateText();
    // Both results live outside the lambdas so that they can be checked after the loop. Each timed
    // assignment therefore also pays for releasing the previous result, on both sides alike.
    AppState decoded;
    fundix::Json parsed;
    // Our side includes its own parse of the text, so the ratio compares the whole way from text
    // to state with a bare parse.
    auto ours = [&] { decoded = fundix::fromJson<AppState>(fundix::parseJson(text)); };
    auto anchor = [&] { parsed = fundix::Json::parse(text); };
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 5; ++slice) {
            b += seconds(ours, 1);
            a += seconds(anchor, 1);
        }
    }
    // The file table is expected as a flat array of alternating ids and records, so 10,000 files
    // make 20,000 elements.
    if (decoded.tesselState.files.size() != 10000 || decoded.ghosts.ghostFiles.size() != 1000 || parsed.at("files").size() != 20000)
        state.SkipWithError("the two sides did not read the same state");
    // Equal counts would not reveal a lost field; encoding the decoded state again does.
    if (fundix::encodeToString(decoded) != text) state.SkipWithError("the decoded state does not encode to the same text");
    // The ratio is taken from the summed times, so one slow slice weighs less than in a mean of
    // ratios. The benchmark's own reported time covers both sides together.
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_PersistedStateDecodeRatio)->Iterations(4)->Unit(benchmark::kMillisecond);

void BM_PersistedStateEncodeRatio(benchmark::State& state) {
    const std::string& text = stateText();
    // State and tree both come from the same text, and both are ready before the timing starts.
    const AppState s = fundix::fromJson<AppState>(fundix::parseJson(text));
    const fundix::Json tree = fundix::Json::parse(text);
    std::string ours, anchor;
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 5; ++slice) {
            b += seconds([&] { ours = fundix::encodeToString(s); }, 1);
            a += seconds([&] { anchor = tree.dump(); }, 1);
        }
    }
    // The anchor matches only while encodeToString writes the same key order, number format and
    // spacing as a plain dump of the tree.
    if (ours != text || anchor != text) state.SkipWithError("the two sides did not write the same text");
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_PersistedStateEncodeRatio)->Iterations(4)->Unit(benchmark::kMillisecond);

// The core reducer of both sides: it counts its runs and writes the signed-in user.
store::Reducer<TesselAction> countingCore(std::shared_ptr<long> runs) {
    // The counter is shared with the caller, who reads it after the store has run the reducer.
    return [runs](const TesselAction& a, store::DispatchingMutatingStore<TesselState, TesselAction> s) {
        // Counted before the action is examined, so a run with another kind of action counts too.
        ++*runs;
        // The action merely carries an id to write: "B" becomes the user "B". For another kind the
        // pointer is null and the state stays untouched.
        if (auto* c = a.as<TesselAction::cancelGetBranchFiles>()) s[&TesselState::user].set(std::optional(UserId(c->id.rawValue)));
    };
}

void BM_LiftedCoreDispatchRatio(benchmark::State& state) {
    auto liftedRuns = std::make_shared<long>(0), plainRuns = std::make_shared<long>(0);
    auto app = store::Store<AppState>::make<AppAction>(AppState{}, countingCore(liftedRuns) ^ marbrel::TesselActionLifter());
    // The generic parameter accepts the view the root store passes and hands it on to the reducer,
    // which names its own store type.
    auto core = store::Store<TesselState>::make<TesselAction>(TesselState{}, [r = countingCore(plainRuns)](const TesselAction& a, auto s) { r(a, s); });
    const TesselAction action = TesselAction::cancelGetBranchFiles{BranchId("B")};
    // Wrapped once up front, so the time covers dispatching and lifting but not building the
    // action.
    const AppAction lifted = AppAction::tesselAction{action};
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 20; ++slice) {
            // 20 slices of 5,000 give the 100,000 dispatches for each side.
            b += seconds([&] { app.dispatch(lifted); }, 5000);
            a += seconds([&] { core.dispatch(action); }, 5000);
        }
    }
    // A lifter that dropped actions would look fast; the separate run counts and the written user
    // expose it.
    if (*liftedRuns != *plainRuns || app.value().tesselState.user != core.value().user) state.SkipWithError("the two sides did different work");
    state.counters["ratio"] = b / a;
    state.counters["dispatches"] = static_cast<double>(*liftedRuns);
}
// One iteration already holds all the dispatches; more would multiply the "dispatches" counter.
BENCHMARK(BM_LiftedCoreDispatchRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace app_state_bench
