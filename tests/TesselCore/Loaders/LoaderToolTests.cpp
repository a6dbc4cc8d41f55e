// The loaders over a diff service that runs the real tool runner on the document diff stand-in.
#include <gtest/gtest.h>

#include <future>

#include <cli/FastDiffOperation.h>
#include <cli/ReadMetaOperation.h>
#include <fixtures/DocumentFile.h>
#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/FileState/FileStateReducer.h>
#include <tesselcore/Loaders/LoaderReducers.h>

#include "../../CLI/CLIContextSupport.h"
#include "../../support/AssertCapture.h"
#include "../FileState/FileStateFixtures.h"
#include "LoaderFixtures.h"
#include "TestStore.h"

namespace loader_tool_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using clitest::ScopedToolSwitches;
using store::EffectDispatchMethod;
namespace fs = std::filesystem;

// Repository revisions are files named in a table; local documents live under the project folder.
class ToolDiffManager final : public TC_DiffManagerProtocol {
public:
    ToolDiffManager(fs::path folder, std::map<std::string, fs::path> revisions, std::shared_ptr<clitest::TestContext> context)
        : folder_(std::move(folder)), revisions_(std::move(revisions)), context_(std::move(context)) {}

    fundix::ResultOperationPtr<FileInfo> info(const ResolvedFileRevision& revision, const GitProjectInfo&) const override {
        return keep(std::make_shared<cli::ReadMetaOperation>(url(revision), context_));
    }
    fundix::ResultOperationPtr<FileDiffState> fastDiff(const RepoFilePtr& from, const ResolvedFileRevision& to,
                                                       const GitProjectInfo&) const override {
        return keep(std::make_shared<cli::FastDiffOperation>(url(ResolvedFileRevision::remote(from)), url(to), context_));
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const GitProjectInfo&, DiffPriority) const override {
        return fundix::ResultOperation<DocumentDiff>::fail(fundix::RunError::message("not here"));
    }
    fundix::ResultOperationPtr<DocumentDiff> diff(const RepoFilePtr&, const ResolvedFileRevision&, const RepoFilePtr&, const GitProjectInfo&,
                                                  DiffPriority) const override {
        return fundix::ResultOperation<DocumentDiff>::fail(fundix::RunError::message("not here"));
    }
    fundix::ResultOperationPtr<fundix::URL> merge(const DocumentDiff&, const std::optional<SelectionModel>&, const GitProjectInfo&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not here"));
    }
    fundix::ResultOperationPtr<fundix::URL> migrate(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not here"));
    }
    fundix::ResultOperationPtr<fundix::URL> restore(const fundix::URL&) const override {
        return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("not here"));
    }

    std::vector<std::shared_ptr<cli::RunTaskOperationBase<FileDiffState>>> fastDiffs() const { return collect<FileDiffState>(); }
    std::vector<std::shared_ptr<cli::RunTaskOperationBase<FileInfo>>> infos() const { return collect<FileInfo>(); }

private:
    fundix::URL url(const ResolvedFileRevision& revision) const {
        if (const auto* local = revision.localPtr()) return fundix::URL::fileURL((folder_ / local->path.text()).string());
        return fundix::URL::fileURL(revisions_.at(revision.remotePtr()->revision.rawValue).string());
    }
    template <class Op>
    std::shared_ptr<Op> keep(std::shared_ptr<Op> op) const {
        std::lock_guard lock(mutex_);
        ops_.push_back(op);
        return op;
    }
    template <class T>
    std::vector<std::shared_ptr<cli::RunTaskOperationBase<T>>> collect() const {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<cli::RunTaskOperationBase<T>>> out;
        for (const auto& op : ops_)
            if (auto typed = std::dynamic_pointer_cast<cli::RunTaskOperationBase<T>>(op)) out.push_back(typed);
        return out;
    }

    fs::path folder_;
    std::map<std::string, fs::path> revisions_;
    std::shared_ptr<clitest::TestContext> context_;
    mutable std::mutex mutex_;
    mutable std::vector<fundix::OperationPtr> ops_;
};

// A project folder with a base revision "1111111aaa" and three local documents: one new, one edited
// and one as the revision has it.
struct Documents {
    Documents() {
        fs::create_directories(context->root() / "revisions");
        fs::create_directories(folder);
        auto doc = fixtures::sampleDocument();
        fixtures::writeDocument(doc, context->root() / "revisions" / "base.sketch");
        fixtures::writeDocument(doc, folder / "same.sketch");
        fixtures::writeDocument(doc, folder / "new.sketch");
        doc.find("L1")->properties["text"] = "edited";
        fixtures::writeDocument(doc, folder / "edited.sketch");
        service = std::make_shared<ToolDiffManager>(folder, std::map<std::string, fs::path>{{"1111111aaa", context->root() / "revisions" / "base.sketch"}},
                                                    context);
        logger = std::make_shared<clitest::RecordingLogger>(fundix::LogLevel::verbose);
        context->setLogger(logger);
    }
    clitest::TempDir scratch;
    std::shared_ptr<clitest::TestContext> context = std::make_shared<clitest::TestContext>(scratch);
    fs::path folder = context->root() / "project";
    std::shared_ptr<ToolDiffManager> service;
    std::shared_ptr<clitest::RecordingLogger> logger;
    const RepoFilePtr head = repo("base.sketch", "1111111aaa");
};

fundix::LocalFilePtr document(const std::string& name, std::int64_t size) { return disk(name, size); }

// Cancelling a job whose tool is running stops the child process, and the job reports nothing (the
// runner reports a stopped tool as the tool's failure, not as the cancellation value: the cancelled
// token, not the error, keeps the job quiet).
TEST(LoaderTools, CancellingARunningJobStopsTheToolAndSendsNothing) {
    Documents d;
    const auto runLog = d.context->root() / "runs.jsonl";
    ScopedToolSwitches slow{d.context, {{"SLEEP_MS", "120000"}, {"RECORD", runLog.string()}}};
    auto world = loader_fixtures::worldWithProject();
    world->files.insert_or_assign(FileId("E"), record("E", onDisk(document("edited.sketch", 10)), d.head, d.head));
    auto getState = [world](const auto&) { return std::shared_ptr<const TesselState>(world); };
    auto queue = fundix::ResultOperationQueue::make("loader-tools");
    // The child's pid once it has started its run, the `runs`th (0 when it never came to life).
    auto running = [&](const auto& op, std::size_t runs) {
        if (!clitest::waitUntil([&] { return fs::exists(runLog) && clitest::recorded(runLog).size() == runs; })) return 0;
        return op->processIdentifier().value_or(0);
    };

    {
        testsupport::TestStore<FastDiffAction> fast(FastDiffModel{}, FastDiffReducer(d.service, queue).get(getState));
        fast.send(FastDiffAction::loadDiff{FileId("E"), d.head, ResolvedFileRevision::local(document("edited.sketch", 10))},
                  [](FastDiffModel& m) { m.running.insert_or_assign(FileId("E"), LoaderJob::make()); });
        fast.runEffect(EffectDispatchMethod::defaultBackground());
        auto op = d.service->fastDiffs().at(0);
        int pid = running(op, 1);
        ASSERT_NE(pid, 0);
        fast.send(FastDiffAction::cancelDiffLoading{FileId("E")}, [](FastDiffModel& m) { m.running.clear(); });
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60))) << "the child was not stopped";
        EXPECT_TRUE(op->error());
        EXPECT_TRUE(clitest::processGone(pid));
    }
    {
        testsupport::TestStore<FileInfoAction> info(FileInfoState{}, FileInfoReducer(d.service, queue).get(getState));
        info.send(FileInfoAction::loadFileInfo{FileId("E"), document("edited.sketch", 10)},
                  [](FileInfoState& m) { m.running.insert_or_assign(FileId("E"), LoaderJob::make()); });
        info.runEffect(EffectDispatchMethod::defaultBackground());
        auto op = d.service->infos().at(0);
        int pid = running(op, 2);
        ASSERT_NE(pid, 0);
        info.send(FileInfoAction::cancelAll{}, [](FileInfoState& m) { m.running.clear(); });
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60))) << "the child was not stopped";
        EXPECT_TRUE(op->error());
        EXPECT_TRUE(clitest::processGone(pid));
    }
}

// The host's place: the file-state reducer, the two loaders it asks, and the mapping between them.
struct WiringState {
    TesselState tessel;
    FastDiffModel fast;
    FileInfoState info;
    friend bool operator==(const WiringState& a, const WiringState& b) {
        return a.tessel.files == b.tessel.files && sameState(a.tessel.fileStates, b.tessel.fileStates) && a.fast == b.fast && a.info == b.info;
    }
};

struct WiringAction {
    struct fileState {
        FileStateAction action;
    };
    struct fileStateEffect {  // what the loaders need not hear of
        FileStateEffect effect;
    };
    struct fastDiff {
        FastDiffAction action;
    };
    struct fileInfo {
        FileInfoAction action;
    };
    struct removeRecord {  // a record leaving the state, as a scan removes it
        FileId id;
    };
    struct putRecord {  // a record written anew, as a scan or an upload writes it
        fundix::Box<_File> record;
    };
    STORE_ACTION(WiringAction, WiringState, fileState, fileStateEffect, fastDiff, fileInfo, removeRecord, putRecord);
};
STORE_ACTION_DEFINE(WiringAction)

// The file-state actions wrapped in an action type of this test alone: lifters are registered for the
// whole process by child action type, and other tests lift the file-state actions to their own hosts.
struct WiredFileState {
    struct reduce {
        FileStateAction action;
    };
    STORE_ACTION(WiredFileState, FileStateModel, reduce);
};
STORE_ACTION_DEFINE(WiredFileState)
// Requests and cancels of the file-state reducer become loader actions.
WiringAction carry(FileStateEffect effect) {
    if (auto* e = effect.as<FileStateEffect::loadFileInfo>()) return WiringAction::fileInfo{FileInfoAction::loadFileInfo{e->id, e->ptr}};
    if (auto* e = effect.as<FileStateEffect::cancelFileInfo>()) return WiringAction::fileInfo{FileInfoAction::cancelFileInfo{e->id}};
    if (auto* e = effect.as<FileStateEffect::loadDiff>()) return WiringAction::fastDiff{FastDiffAction::loadDiff{e->id, e->from, e->to}};
    if (auto* e = effect.as<FileStateEffect::cancelDiff>()) return WiringAction::fastDiff{FastDiffAction::cancelDiffLoading{e->id}};
    return WiringAction::fileStateEffect{std::move(effect)};
}

// Current results go back to the file-state reducer; a stale one is dropped here, under the lock.
void returnResults(const WiringAction& action, store::DispatchingMutatingStore<WiringState, WiringAction> view) {
    auto back = [&](FileStateAction a) { view.dispatch(EffectDispatchMethod::inCurrentScope(), WiringAction::fileState{std::move(a)}); };
    if (auto* fast = action.as<WiringAction::fastDiff>()) {
        if (fast->action.isStale()) return;
        if (auto* r = fast->action.as<FastDiffAction::diffLoaded>()) back(FileStateAction::diffLoaded{r->id, r->from, r->to, r->state});
        if (auto* r = fast->action.as<FastDiffAction::diffLoadingFailed>())
            back(FileStateAction::diffLoadingFailed{r->id, r->from, r->to, r->error});
    } else if (auto* info = action.as<WiringAction::fileInfo>()) {
        if (info->action.isStale()) return;
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoaded>()) back(FileStateAction::fileInfoLoaded{r->id, r->ptr, r->info});
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoadingFailed>())
            back(FileStateAction::fileInfoLoadingFailed{r->id, r->ptr, r->error});
    }
}

// The records' own changes.
void editRecords(const WiringAction& action, store::DispatchingMutatingStore<WiringState, WiringAction> view) {
    if (auto* remove = action.as<WiringAction::removeRecord>())
        view[&WiringState::tessel][&TesselState::files].modify([&](auto& files) { files.erase(remove->id); });
    if (auto* put = action.as<WiringAction::putRecord>())
        view[&WiringState::tessel][&TesselState::files].modify([&](auto& files) { files.insert_or_assign(put->record->id(), put->record); });
}

// A root store with the file-state reducer, the two loaders over the documents' service, and the
// host's mapping between them.
std::shared_ptr<store::RootStore<WiringAction>> wiredStore(const Documents& d, const fundix::OperationQueuePtr& queue, WiringState initial) {
    using store::Reducer;
    auto tesselOf = [](const auto& view) { return borrowedTesselState<WiringState>(view, &WiringState::tessel); };
    auto reduceFileStates = FileStateReducer::get(4, 600, FileStateReducer::parentContext(), environment(std::make_shared<FixedLocator>()));
    auto fileStates =
        Reducer<WiredFileState, FileStateEffect>(
            [reduceFileStates](const WiredFileState& w, FileStateReducer::View view) { reduceFileStates(w.as<WiredFileState::reduce>()->action, view); }) ^
        store::Pullback<WiringAction, WiredFileState, WiringAction, FileStateEffect>(
            store::KeyPath(&WiringState::tessel) + &TesselState::fileStates,
            store::CasePath<WiringAction, WiredFileState>{
                [](WiredFileState w) { return WiringAction(WiringAction::fileState{w.as<WiredFileState::reduce>()->action}); },
                [](const WiringAction& a) -> std::optional<WiredFileState> {
                    if (auto* c = a.as<WiringAction::fileState>()) return WiredFileState(WiredFileState::reduce{c->action});
                    return std::nullopt;
                }},
            store::CasePath<WiringAction, FileStateEffect>{carry, [](const WiringAction&) -> std::optional<FileStateEffect> { return std::nullopt; }});
    auto fast = Reducer<FastDiffAction>(FastDiffReducer(d.service, queue).get(tesselOf)) ^
                store::Pullback<WiringAction, FastDiffAction>(store::KeyPath(&WiringState::fast), store::casePath<WiringAction, WiringAction::fastDiff>());
    auto info = Reducer<FileInfoAction>(FileInfoReducer(d.service, queue).get(tesselOf)) ^
                store::Pullback<WiringAction, FileInfoAction>(store::KeyPath(&WiringState::info), store::casePath<WiringAction, WiringAction::fileInfo>());
    auto reducer = fileStates | fast | info | Reducer<WiringAction>(returnResults) | Reducer<WiringAction>(editRecords);
    return store::RootStore<WiringAction>::make(std::move(initial), [reducer](const WiringAction& a, auto view) { reducer(a, view); });
}

TEST(LoaderTools, FileStatesAreDecidedThroughTheLoadersAndTheTool) {
    Documents d;
    auto queue = fundix::ResultOperationQueue::make("loader-wiring");
    WiringState initial;
    initial.tessel = *loader_fixtures::worldWithProject();
    const FileId N("N"), E("E"), S("S");
    initial.tessel.files.insert_or_assign(N, record("N", onDisk(document("new.sketch", 11)), {}, {}));
    const auto headOf = [](const char* name) { return repo(name, "1111111aaa"); };
    initial.tessel.files.insert_or_assign(E, record("E", onDisk(document("edited.sketch", 12)), headOf("edited.sketch"), headOf("edited.sketch")));
    initial.tessel.files.insert_or_assign(S, record("S", onDisk(document("same.sketch", 13)), headOf("same.sketch"), headOf("same.sketch")));
    auto root = wiredStore(d, queue, std::move(initial));

    root->dispatchAction(WiringAction::fileState{FileStateAction::updateFileStates{{N, E, S}, std::nullopt}});
    auto settled = [&] {
        auto s = root->state();
        const auto& states = s.tessel.fileStates;
        bool decided = states.fileStates.size() == 3;
        for (const auto& [id, state] : states.fileStates) decided = decided && !(state == FileStateLoadable::loading());
        return decided && s.fast.running.empty() && s.info.running.empty() && states.loadingDiffs.empty() && states.loadingInfos.empty();
    };
    ASSERT_TRUE(clitest::waitUntil(settled)) << "the files were left loading";

    auto states = root->state().tessel.fileStates.fileStates;
    auto decided = [](FileState s) { return fundix::toJson(FileStateLoadable::success(std::move(s))); };
    EXPECT_EQ(fundix::toJson(states.at(N)), decided(FileState(FileModification(ModificationState::added), std::nullopt, std::nullopt)));
    EXPECT_EQ(fundix::toJson(states.at(E)), decided(FileState(FileModification(ModificationState::modified), std::nullopt, std::nullopt)));
    EXPECT_EQ(fundix::toJson(states.at(S)), decided(FileState())) << "untouched: no side";
    EXPECT_FALSE(d.service->fastDiffs().empty());
    EXPECT_FALSE(d.service->infos().empty());
    // The state is settled before the loader operations have ended their runs: the documents and the
    // service must outlive them, or a run ends on a destroyed service (a crash after the test passed).
    EXPECT_TRUE(queue->waitUntilAllFinished(std::chrono::seconds(60)));
}

// The file-state reducer reads the record and sends its request for file information in the
// background, so a removal of the record can commit before the loader takes the request. The request
// then starts nothing, and that is no inconsistency: the record's leaving the followed files has
// already cleared the file's marker and cancelled its load.
TEST(LoaderTools, ARequestOvertakenByTheRemovalOfItsRecordStartsNothingAndReportsNothing) {
    testsupport::AssertCapture reports;
    Documents d;
    auto queue = fundix::ResultOperationQueue::make("loader-removal");
    const FileId N("N");
    WiringState initial;
    initial.tessel = *loader_fixtures::worldWithProject();
    initial.tessel.files.insert_or_assign(N, record("N", onDisk(document("new.sketch", 11)), {}, {}));
    auto root = wiredStore(d, queue, std::move(initial));

    // The store's background queue is held, so the request waits there behind the removal.
    std::promise<void> release;
    root->dispatchQueue()->async([held = release.get_future().share()] { held.wait(); });
    root->dispatchAction(WiringAction::fileState{FileStateAction::updateFileStates{{N}, std::nullopt}});
    ASSERT_TRUE(root->state().tessel.fileStates.loadingInfos.contains(N)) << "the new document's information is asked for";
    root->dispatchAction(WiringAction::removeRecord{N});
    // What the follower of the branch's files sends once the record has gone.
    root->dispatchAction(WiringAction::fileState{FileStateAction::updateFileStates{{}, std::set<FileId>{N}}});
    release.set_value();
    root->dispatchQueue()->sync([] {});

    EXPECT_TRUE(reports.failures().empty()) << "assertion reports:" << reports.describe();
    const auto state = root->state();
    EXPECT_TRUE(state.info.running.empty());
    EXPECT_TRUE(state.tessel.fileStates.loadingInfos.empty());
    EXPECT_FALSE(state.tessel.fileStates.fileStates.contains(N));
    EXPECT_TRUE(d.service->infos().empty()) << "no tool runs for a removed record";
}

// Each request of the file-state reducer is sent after its own dispatch has committed, so two
// dispatches on two threads can hand their requests to the store's queue in the opposite order. The
// later request (the saved document) then reaches the loader first, and the earlier one must not
// replace it: before, it cancelled the load the file waited for, its own result matched no marker,
// and the file stayed loading with nothing running.
TEST(LoaderTools, ARequestOvertakenByALaterOneForTheSameFileLeavesThatOneToFinish) {
    Documents d;
    auto queue = fundix::ResultOperationQueue::make("loader-overtaken");
    const FileId E("E");
    const auto before = document("edited.sketch", 12), saved = document("edited.sketch", 13);
    WiringState initial;
    initial.tessel = *loader_fixtures::worldWithProject();
    initial.tessel.files.insert_or_assign(E, record("E", onDisk(before), d.head, d.head));
    auto root = wiredStore(d, queue, std::move(initial));

    // The requests for the fast diffs are held, every other effect runs on the store's queue.
    std::mutex mutex;
    std::vector<WiringAction> held;
    std::weak_ptr<store::RootStore<WiringAction>> weak = root;
    root->setAfterCommitHandler([&](const EffectDispatchMethod&, const store::AnyEffect& effect) {
        const auto* carried = effect.carriedAction<WiringAction>();
        const auto* fast = carried ? carried->as<WiringAction::fastDiff>() : nullptr;
        if (fast && fast->action.is<FastDiffAction::loadDiff>()) {
            std::lock_guard lock(mutex);
            held.push_back(*carried);
            return;
        }
        root->dispatchQueue()->async([weak, effect] {
            if (auto store = weak.lock()) effect.run<WiringAction>([store](WiringAction a) { store->dispatchAction(std::move(a)); });
        });
    });
    root->dispatchAction(WiringAction::fileState{FileStateAction::updateFileStates{{E}, std::nullopt}});
    root->dispatchAction(WiringAction::putRecord{record("E", onDisk(saved), d.head, d.head)});
    root->dispatchAction(WiringAction::fileState{FileStateAction::updateFileStates{{E}, std::nullopt}});
    std::vector<WiringAction> requests;
    {
        std::lock_guard lock(mutex);
        requests.swap(held);
    }
    ASSERT_EQ(requests.size(), 2u);
    ASSERT_EQ(root->state().tessel.fileStates.loadingDiffs.at(E), diffStateCacheKey(d.head, saved));
    root->dispatchAction(requests[1]);
    root->dispatchAction(requests[0]);

    auto settled = [&] {
        auto s = root->state();
        auto state = s.tessel.fileStates.fileStates.find(E);
        return state != s.tessel.fileStates.fileStates.end() && !(state->second == FileStateLoadable::loading()) && s.fast.running.empty() &&
               s.tessel.fileStates.loadingDiffs.empty();
    };
    EXPECT_TRUE(clitest::waitUntil(settled, std::chrono::seconds(20))) << "the file was left loading";
    EXPECT_EQ(d.service->fastDiffs().size(), 1u) << "only the saved document is compared";
    EXPECT_TRUE(queue->waitUntilAllFinished(std::chrono::seconds(60)));
    root->setAfterCommitHandler({});
    root->dispatchQueue()->sync([] {});
}

}  // namespace loader_tool_tests
