#include <gtest/gtest.h>

#include <fstream>

#include <fundix/BlockResultOperation.h>
#include <ravelin/Ravelin.h>
#include <tesselcore/FileActions/FileActionLifter.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/Sync/SyncError.h>

#include "../../support/TempFolder.h"
#include "../FileState/FileStateFixtures.h"
#include "TestStore.h"

namespace file_action_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using namespace filestate_fixtures;
using store::EffectDispatchMethod;
using Effect = FileActionReducerEffect;
using Action = FileActionReducerAction;
using Progress = GetFileModel::Progress;
using Kind = GetFileModel::ProgressKind;

const FileId F1("F1"), F2("F2"), F3("F3");

// Waits, bounded, for a condition that background work makes true.
bool eventually(const std::function<bool()>& condition) {
    // 6000 rounds of 10 ms give about a minute before giving up. A condition that holds early
    // returns at once, so the long limit costs time only on failure.
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look, for a condition that came true during the final sleep.
    return condition();
}

// A file service whose folder lookups wait until released, so that the operations of a chain are
// alive while the reducer cancels them; everything else is refused.
class LatchingFileManager final : public FileManagerService {
public:
    // Each lookup gets its own operation, recorded in order of creation, so a test can find the
    // first step's lookup at the front.
    URLOperation resolvedURL(const fundix::FileBookmark&) override {
        auto op = std::make_shared<Latched>();
        std::lock_guard lock(mutex);
        made.push_back(op);
        return op;
    }
    // Hands out a copy taken under the lock, because background steps may add operations while a
    // test looks through the list.
    std::vector<fundix::OperationPtr> operations() const {
        std::lock_guard lock(mutex);
        return made;
    }

    URLOperation moveItem(const fundix::URL&, const fundix::URL&, MoveProgressHandler) override { return refused(); }
    URLOperation placeItem(const fundix::URL&, const fundix::URL&) override { return refused(); }
    URLOperation applyDocument(const fundix::URL&, const fundix::URL&, const fundix::ArchiveFilter&, const fundix::ReplacementPolicy&) override {
        return refused();
    }
    fundix::ResultOperationPtr<std::vector<fundix::URL>> listFiles(const fundix::URL&, bool, bool) override {
        return fundix::ResultOperation<std::vector<fundix::URL>>::fail(fundix::RunError::message("refused"));
    }
    fundix::ResultOperationPtr<std::vector<fundix::FilePath>> listDocumentPaths(const fundix::URL&) override {
        return fundix::ResultOperation<std::vector<fundix::FilePath>>::fail(fundix::RunError::message("refused"));
    }
    std::shared_ptr<fundix::Observing> monitorDirectory(const fundix::FileBookmark&, bool, ChangeHandler, ProblemHandler) override {
        return nullptr;
    }
    URLOperation localURL(const fundix::LocalFilePtr&) override { return refused(); }
    fundix::ResultOperationPtr<fundix::Unit> removeItem(const fundix::URL&) override { return refusedUnit(); }
    fundix::ResultOperationPtr<fundix::Unit> openFile(const fundix::URL&) override { return refusedUnit(); }
    fundix::ResultOperationPtr<fundix::Unit> revealFile(const fundix::URL&) override { return refusedUnit(); }
    fundix::URL temporaryDirectory(const std::optional<fundix::URL>&) override { return fundix::URL::fileURL("/nonexistent/", true); }
    // This and the answers below describe an empty disk: no item, size 0, a default date and no
    // file present.
    FileItemKind itemExists(const fundix::URL&) override { return FileItemKind::none; }
    std::int64_t fileSize(const fundix::URL&) override { return 0; }
    fundix::ModificationDate modificationDate(const fundix::URL&) override { return {}; }
    bool fileIsPresent(const fundix::URL&) override { return false; }

private:
public:
    // Running it sets the flag and delivers no result, so the operation stays unfinished and the
    // steps behind it keep waiting. That gives a test time to cancel a chain that is known to be
    // under way.
    class Latched final : public fundix::ResultOperation<fundix::URL> {
    public:
        // Atomic, because a worker thread sets it while the test thread polls it.
        std::atomic<bool> started{false};

    protected:
        void execute() override { started = true; }
    };

private:
    // An operation that has already failed, for calls the chains under test are not meant to get a
    // result from.
    static fundix::ResultOperationPtr<fundix::Unit> refusedUnit() {
        return fundix::ResultOperation<fundix::Unit>::fail(fundix::RunError::message("refused"));
    }
    static URLOperation refused() { return fundix::ResultOperation<fundix::URL>::fail(fundix::RunError::message("refused")); }
    // Mutable, so that the const accessor can lock it.
    mutable std::mutex mutex;
    std::vector<fundix::OperationPtr> made;
};

// Keeps the reload requests in order of arrival. Tests wait for the count to grow, then look at
// the newest URL.
class RecordingServer final : public TC_ServerProtocol {
public:
    void reloadDocument(const fundix::URL& at) override {
        std::lock_guard lock(mutex);
        reloaded.push_back(at);
    }
    std::vector<fundix::URL> urls() const {
        std::lock_guard lock(mutex);
        return reloaded;
    }

private:
    mutable std::mutex mutex;
    std::vector<fundix::URL> reloaded;
};

// Project "P" of the signed-in user "U", active on branch "B" (files F1-F3), and a second branch "C".
std::shared_ptr<TesselState> world() {
    // Built anew on each call, so a test can spoil its own state without touching another's.
    auto state = std::make_shared<TesselState>();
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = fundix::URL::fileURL("/projects/P", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    // The active branch is set before the project goes into the map. Steps for a file on another
    // branch are refused with notActiveBranch.
    project.mutate().branch = ActiveBranch::branch(BranchId("B"));
    state->projects.insert_or_assign(ProjectId("P"), project);
    // The branch lists its files, and cancelling a whole branch finds the jobs through that list.
    state->branches.insert_or_assign(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                                .name = "main", .displayName = std::nullopt,
                                                                .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                                .fileIds = {F1, F2, F3}, .head = fundix::SHA(),
                                                                .origin = std::nullopt}));
    // No file ids are given here, so cancelling this branch ends no job.
    state->branches.insert_or_assign(BranchId("C"), makeBranch({.id = BranchId("C"), .projectId = ProjectId("P"),
                                                                .name = "side", .displayName = std::nullopt,
                                                                .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                                .head = fundix::SHA(), .origin = std::nullopt}));
    state->users.insert_or_assign(UserId("U"), makeUser(UserId("U"), Account{}, std::nullopt, std::nullopt));
    // The same id as the project's userId. Signing in as someone else makes the first step of a
    // chain fail.
    state->user = UserId("U");
    // Each file starts with a local copy and both repository references, so that its steps can be
    // built. Tests that need a refusal take one of these away.
    for (const auto& id : {F1, F2, F3})
        state->files.insert_or_assign(id, record(id.rawValue, onDisk(disk(id.rawValue + ".sketch", 10)), repo(id.rawValue + ".sketch", "h"),
                                                 repo(id.rawValue + ".sketch", "o")));
    return state;
}

// The two ways effects leave the reducer here: a chain's work and reloads go to the background,
// while failures and removals are reported at once in the current scope.
EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }
EffectDispatchMethod inScope() { return EffectDispatchMethod::inCurrentScope(); }

Action file(const FileId& id, FileAction action) { return Action::fileAction{id, std::move(action)}; }
// By default nothing follows the action and the job does not count as started by the user.
FileAction chain(ChainedFileAction action, DownloadFilesPostflightAction postflight = {}, bool userInitiated = false) {
    return FileAction::chained{std::move(action), std::move(postflight), userInitiated};
}
// Chains nest from the inside out: chain(get, then(F2, revert, then(F1, rename))) on F1 means get
// F1, revert F2, rename F1.
DownloadFilesPostflightAction then(const FileId& id, ChainedFileAction action, DownloadFilesPostflightAction postflight = {}) {
    return DownloadFilesPostflightAction::action(OtherFileAction{id, std::move(action), std::move(postflight)});
}
// Gives the change expected in the model when a chain is accepted. The flag is set to false, so a
// test for a user-initiated chain has to raise it afterwards.
auto waiting(std::initializer_list<FileId> ids) {
    // The ids are copied because an initializer list's array dies with the full expression, while
    // the returned lambda may be stored and called later.
    std::vector<FileId> files(ids);
    return [files](GetFileModel& m) {
        for (const auto& id : files) m.running.insert_or_assign(id, GetFileModel::DownloadState{{Kind::waiting, std::nullopt}, false, {}});
    };
}
// The counterpart for jobs that end. Erasing an id without an entry does nothing.
auto idle(std::initializer_list<FileId> ids) {
    std::vector<FileId> files(ids);
    return [files](GetFileModel& m) {
        for (const auto& id : files) m.running.erase(id);
    };
}

// Members are initialised in the order they are declared, not as listed in the constructor: the
// manager needs the temporary folder, the reducer needs the manager, service, server and queue,
// and the store needs the reducer and the state. Moving a member up or down can break this.
struct Script {
    // The default service keeps lookups hanging. Pass a real one when an effect has to finish. The
    // reducer is given the state through a shared pointer, so what a test changes in it later is
    // seen by the actions sent after that.
    explicit Script(std::shared_ptr<FileManagerService> files = std::make_shared<LatchingFileManager>())
        : fileManager(std::move(files)),
          manager(ravelin::Ravelin::make({.homeDir = home.path() / "repos"})),
          reducer(manager, fileManager, nullptr, nullptr, server, queue),
          store(GetFileModel{}, reducer.get([w = state](const FileActionReducer::View&) { return std::shared_ptr<const TesselState>(w); })) {}

    // The reference points into the snapshot, which the next call overwrites, so don't hold it
    // across calls. A file without a job makes at() throw.
    const GetFileModel::DownloadState& job(const FileId& id) const {
        snapshot = store.state();
        return snapshot.running.at(id);
    }
    // Runs the oldest effect of the reducer with a dispatcher that outlives the test's step.
    void runInBackground() {
        // A fatal assertion in a helper leaves only the helper, and the calling test carries on.
        ASSERT_FALSE(store.reducerEffects().empty());
        // Copied, so it stays usable once the store's list is cleared.
        auto effect = store.reducerEffects().front();
        EXPECT_TRUE(effect.method == background());
        store.skipEffects();
        // Whatever the effect sends back is dropped. Tests that need a step's result send it to
        // the store themselves.
        EXPECT_TRUE(effect.effect.run<Effect>([](Effect) {}));
    }

    std::shared_ptr<TesselState> state = world();
    std::shared_ptr<FileManagerService> fileManager;
    testsupport::TempFolder home{"file-action-reducer"};
    std::shared_ptr<ravelin::Ravelin> manager;
    std::shared_ptr<RecordingServer> server = std::make_shared<RecordingServer>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("file-action-tests");
    FileActionReducer reducer;
    testsupport::TestStore<Action, Effect> store;
    mutable GetFileModel snapshot;
};

TEST(FileActionReducer, AChainRecordsOneWaitingJobPerFileAndRunsInTheBackground) {
    Script s;
    // F1, then F2, then F1 again: one entry and one token for F1.
    s.store.send(file(F1, chain(ChainedFileAction::get(),
                                then(F2, ChainedFileAction::revert(), then(F1, ChainedFileAction::rename(), DownloadFilesPostflightAction::open())),
                                true)),
                 [](GetFileModel& m) {
                     // The helper sets the flag to false, so it is raised afterwards, and for both
                     // files: F2 takes it from the action that began the chain.
                     waiting({F1, F2})(m);
                     for (auto& [id, job] : m.running) job.isUserInitiated = true;
                 });
    for (const auto& id : {F1, F2}) {
        EXPECT_EQ(s.job(id).progress, (Progress{Kind::waiting, std::nullopt}));
        EXPECT_TRUE(s.job(id).isUserInitiated) << "every file of the chain keeps the top action's flag";
    }
    s.runInBackground();
    auto latching = std::static_pointer_cast<LatchingFileManager>(s.fileManager);
    // The first step starts its work; the others wait for it.
    ASSERT_TRUE(eventually([&] {
        // The lookup is made on another thread, so the list may still be empty on the first tries
        // and is checked before its front is read.
        auto ops = latching->operations();
        return !ops.empty() && std::dynamic_pointer_cast<LatchingFileManager::Latched>(ops.front())->started.load();
    }));

    // A second chain naming F1 cancels the first job (whose steps all stop) and replaces the entry.
    s.store.send(file(F1, chain(ChainedFileAction::get())), [](GetFileModel& m) { m.running.at(F1).isUserInitiated = false; });
    EXPECT_FALSE(s.job(F1).isUserInitiated);
    // The second chain is not run, so the operation at the front of the list is still the first
    // chain's.
    s.store.skipEffects();
    // The first step's folder lookup was running: it is cancelled.
    auto started = latching->operations().front();
    // Polled, since the test does not rely on the cancellation having arrived by the time send()
    // returns.
    EXPECT_TRUE(eventually([&] { return started->isCancelled(); }));
    // Logging out must leave no job behind, whichever chain started it.
    s.store.send(Action::loggedOut{}, idle({F1, F2}));
}

TEST(FileActionReducer, ResultsEndJobsAndAskForReloads) {
    testsupport::TempFolder folder{"file-action-reducer"};
    std::ofstream(folder / "a.sketch") << "doc";
    // The real service is used here, along with a file that exists on disk.
    auto service = std::make_shared<LinuxFileManagerService>();
    Script s(service);
    const fundix::URL url = fundix::URL::fileURL((folder / "a.sketch").string());
    const auto ptr = fundix::LocalFilePtr::make(url, fundix::URL::fileURL(folder.path().string(), true), {});

    // Without an entry a download asks for nothing; an update reloads in any case.
    s.store.send(file(F1, FileAction::fileDownloaded{repo("a.sketch", "o"), ptr, true}));
    // No expected change is passed: without a job there is nothing to alter in the model.
    s.store.send(file(F1, FileAction::fileUpdated{ptr, true}));
    // The oldest pending effect is the update's, as the download before it produced none. The
    // single URL on the server confirms it.
    s.runInBackground();
    ASSERT_TRUE(eventually([&] { return s.server->urls().size() == 1; }));

    s.store.send(file(F1, chain(ChainedFileAction::get())), waiting({F1}));
    // The fetch itself is not run. The test plays the part of its steps and sends their results by
    // hand.
    s.store.skipEffects();
    s.store.send(file(F1, FileAction::fileProgressUpdated{0.25, "x"}));
    // The first progress report moves the job from waiting to getting and records the fraction.
    EXPECT_EQ(s.job(F1).progress, (Progress{Kind::getting, 0.25}));
    s.store.send(file(F1, FileAction::fileDownloaded{repo("a.sketch", "o"), ptr, true}), idle({F1}));
    s.runInBackground();
    // Two requests by now: one from the update and one from this download, which had a job.
    ASSERT_TRUE(eventually([&] { return s.server->urls().size() == 2; }));
    EXPECT_EQ(s.server->urls().back(), url);
    // A report that arrives after the job has ended must not bring the job back.
    s.store.send(file(F1, FileAction::fileProgressUpdated{0.5, std::nullopt}));

    // A job whose postflight opens the document is not reloaded.
    s.store.send(file(F1, chain(ChainedFileAction::get())), waiting({F1}));
    s.store.skipEffects();
    // Here the last field is false, so no reload is expected, in contrast to the download above.
    s.store.send(file(F1, FileAction::fileDownloaded{repo("a.sketch", "o"), ptr, false}), idle({F1}));

    // A removal the steps reported ends the job, and so does a failure.
    for (FileAction end : {FileAction(FileAction::fileRemoved{}), FileAction(FileAction::fileActionFailed{GetFileError::cancelled()})}) {
        // Each round needs a new job, because the round before ended its own.
        s.store.send(file(F2, chain(ChainedFileAction::remove())), waiting({F2}));
        s.store.skipEffects();
        s.store.send(file(F2, end), idle({F2}));
    }
}

TEST(FileActionReducer, CancellingEndsJobsAndReportsMisuse) {
    Script s;
    s.store.send(file(F1, chain(ChainedFileAction::get(), then(F2, ChainedFileAction::get()))), waiting({F1, F2}));
    s.store.skipEffects();
    // Only the named file's job ends. F2's entry stays in the model and is cleared further down,
    // when its branch is cancelled.
    s.store.send(file(F1, FileAction::cancelDownload{}), idle({F1}));
    EXPECT_TRUE(s.store.takeReports().empty());

    // No job: reported, and nothing is cancelled.
    s.store.send(file(F1, FileAction::cancelDownload{}));
    // Taking the reports also clears them, so each count covers only what was sent since the last
    // take.
    EXPECT_EQ(s.store.takeReports().size(), 1u);

    // A record with neither a local copy nor an origin is reported removed first, job or not.
    s.state->files.insert_or_assign(F3, record("F3", fundix::LocalFileRef::none(), RepoFileRef::none(), RepoFileRef::none()));
    s.store.send(file(F3, FileAction::cancelDownload{}));
    // The record is checked before the job, so the removal comes out even though F3 has no job.
    // The missing job is still reported, hence the single report below.
    s.store.receiveEffect(Effect::fileRemoved{F3}, inScope());
    EXPECT_EQ(s.store.takeReports().size(), 1u);
    // A failure on such a record announces the removal as well, not just a cancellation.
    s.store.send(file(F3, FileAction::fileActionFailed{GetFileError::cancelled()}));
    s.store.receiveEffect(Effect::fileRemoved{F3}, inScope());

    // A branch: its files' jobs only; an unknown branch is reported.
    s.store.send(file(F1, chain(ChainedFileAction::get())), waiting({F1}));
    s.store.skipEffects();
    s.store.send(Action::cancelGetBranchFiles{BranchId("C")});
    // Branch B lists F1, F2 and F3. F1 has its new job, F2 still has the one left from the first
    // chain, and F3 has none, which is no misuse.
    s.store.send(Action::cancelGetBranchFiles{BranchId("B")}, idle({F1, F2}));
    s.store.send(Action::cancelGetBranchFiles{BranchId("X")});
    // The one report comes from the unknown branch. Cancelling C, which has no files, and B, where
    // F3 is idle, added none.
    EXPECT_EQ(s.store.takeReports().size(), 1u);
    s.store.send(Action::loggedOut{});
}

// A step that cannot be built ends its chain there: its file and every later one fail at once,
// keep no job, and the steps before it still run.
TEST(FileActionReducer, AnUnbuildableStepEndsTheChain) {
    // One way to make F2's step, or the whole chain, impossible to build, with the number of
    // misuse reports and the error it should lead to.
    struct Case {
        const char* name;
        std::function<void(TesselState&)> spoil;  // applied to F2's circumstances
        std::size_t reports;
        FileActionError::Name reason;
    };
    // Only the missing origin counts as misuse and is reported; the other cases just fail. In the
    // third, the final "C" puts F2's record on the side branch while the project is on B.
    const Case cases[] = {
        {"no record", [](TesselState& s) { s.files.erase(F2); }, 0, FileActionError::Name::noRecord},
        {"no origin",
         [](TesselState& s) { s.files.insert_or_assign(F2, record("F2", onDisk(disk("F2.sketch", 10)), RepoFileRef::none(), RepoFileRef::none())); },
         1, FileActionError::Name::noOrigin},
        {"not the active branch",
         [](TesselState& s) { s.files.insert_or_assign(F2, record("F2", onDisk(disk("F2.sketch", 10)), {}, repo("F2.sketch", "o"), std::nullopt, "C")); },
         0, FileActionError::Name::notActiveBranch},
        {"another user signed in", [](TesselState& s) { s.user = UserId("V"); }, 0, FileActionError::Name::notSignedInUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new Script for each case, since spoiling changes its state for good.
        Script s;
        // F3 had a job of its own, which the chain replaces.
        s.store.send(file(F3, chain(ChainedFileAction::remove())), waiting({F3}));
        s.store.skipEffects();
        // Done after F3's job has begun and before the chain is sent, so only the chain meets the
        // changed state.
        c.spoil(*s.state);
        // The wrong user already stops the chain at F1, so nothing runs. In the other cases F1's
        // step is good and the chain breaks at F2.
        const bool firstRuns = c.reason != FileActionError::Name::notSignedInUser;
        // Both branches are wrapped in std::function because two different lambda types have no
        // common type for the conditional. F3 loses its entry either way: its old job is replaced,
        // and its new step is refused.
        auto change = firstRuns ? std::function<void(GetFileModel&)>([](GetFileModel& m) {
            waiting({F1})(m);
            idle({F3})(m);
        })
                                : std::function<void(GetFileModel&)>(idle({F3}));
        s.store.send(file(F1, chain(ChainedFileAction::get(), then(F2, ChainedFileAction::get(), then(F3, ChainedFileAction::get(), DownloadFilesPostflightAction::open())))),
                     change);
        EXPECT_EQ(s.store.takeReports().size(), c.reports);
        // The error names the file at which the chain broke, and the later files carry the same
        // one. With no record for F2, F3 too fails with noRecord for "F2".
        const fundix::Error why = FileActionError(c.reason, c.reason == FileActionError::Name::notSignedInUser ? "F1" : "F2");
        if (!firstRuns) s.store.receiveEffect(Effect::fileActionFailed{F1, GetFileError::other(why)}, inScope());
        // Failures are received in chain order, starting with the first refused file.
        s.store.receiveEffect(Effect::fileActionFailed{F2, GetFileError::other(why)}, inScope());
        s.store.receiveEffect(Effect::fileActionFailed{F3, GetFileError::other(why)}, inScope());
        if (firstRuns) {
            // One effect remains, and it holds F1's step.
            ASSERT_EQ(s.store.reducerEffects().size(), 1u) << "the steps before the refused one still run";
            s.store.skipEffects();
        }
        // Nothing may be left over, so an extra failure or a second background effect would show
        // up here.
        EXPECT_TRUE(s.store.reducerEffects().empty());
    }
}

// A file named twice whose later step cannot be built fails like any other refused file: its earlier
// step of the chain is stopped with its job, so nothing of it runs and nothing is dropped unreported.
TEST(FileActionReducer, ALaterStepOfAFileNamedTwiceThatCannotBeBuiltFailsTheFile) {
    Script s;
    // F1 is not on the disk: it can be fetched, not renamed.
    s.state->files.insert_or_assign(F1, record("F1", fundix::LocalFileRef::none(), repo("F1.sketch", "h"), repo("F1.sketch", "o")));
    // F1 is fetched first and renamed last. The rename needs a local file, so F1 is refused as a
    // whole, and only F2 is expected to wait.
    s.store.send(file(F1, chain(ChainedFileAction::get(), then(F2, ChainedFileAction::get(), then(F1, ChainedFileAction::rename())))),
                 waiting({F2}));
    EXPECT_EQ(s.store.takeReports().size(), 1u);
    const fundix::Error why = FileActionError(FileActionError::Name::noLocalFile, "F1");
    s.store.receiveEffect(Effect::fileActionFailed{F1, GetFileError::other(why)}, inScope());
    // F2's step still runs; it waits for F1's, which is stopped, and so ends with the cancellation.
    std::vector<Effect> reported;
    std::mutex mutex;
    // A single effect is left for the chain, the one that carries F2's step.
    ASSERT_EQ(s.store.reducerEffects().size(), 1u);
    auto effect = s.store.reducerEffects().front();
    s.store.skipEffects();
    // The dispatcher is called from background work, so the list is locked here and wherever the
    // test reads it.
    effect.effect.run<Effect>([&](Effect e) {
        std::lock_guard lock(mutex);
        reported.push_back(std::move(e));
    });
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(mutex);
        return !reported.empty();
    }));
    std::lock_guard lock(mutex);
    // F2 fails with a plain cancellation, not with F1's noLocalFile error, because its own step
    // could be built. The two effects are compared through their JSON text.
    EXPECT_EQ(fundix::toJson(reported.front()).dump(), fundix::toJson(Effect(Effect::fileActionFailed{F2, GetFileError::cancelled()})).dump());
}

TEST(FileActionReducer, ActionAndEffectEncodings) {
    // The shape follows the number of values: none gives a bare string, one goes under "arg", and
    // several go under "args" in order.
    EXPECT_EQ(fundix::toJson(Action(Action::loggedOut{})).dump(), "\"loggedOut\"");
    EXPECT_EQ(fundix::toJson(Action(Action::cancelGetBranchFiles{BranchId("B")})).dump(), R"({"name":"cancelGetBranchFiles","arg":"B"})");
    EXPECT_EQ(fundix::toJson(Effect(Effect::fileRemoved{F1})).dump(), R"({"name":"fileRemoved","arg":"F1"})");
    // An absent reference keeps its place in the list as null, so the positions of the other
    // values do not shift.
    EXPECT_EQ(fundix::toJson(Effect(Effect::resetFileOrigin{F1, RepoFileRef::none()})).dump(), R"({"name":"resetFileOrigin","args":["F1",null]})");
    EXPECT_EQ(fundix::toJson(Effect(Effect::fileProgressUpdated{F1, 0.5, ""})).dump(),
              R"({"name":"fileProgressUpdated","args":["F1",0.5,""]})");
    // The host's file action for each effect.
    EXPECT_EQ(fundix::toJson(Effect(Effect::resetFileOrigin{F1, repo("a", "b")}).fileAction()),
              fundix::toJson(FileAction(FileAction::setOrigin{repo("a", "b")})));
    // The file can be read from an effect without knowing which kind it is.
    EXPECT_EQ(Effect(Effect::fileActionFailed{F2, GetFileError::cancelled()}).fileId(), F2);
}

// The lifter on a real root store of the shared state.
TEST(FileActionLifter, PreviewsReviewsAndLiftsEffectsByTheRecordsOwnId) {
    using Files = std::map<FileId, fundix::Box<_File>>;
    FileActionLifter lifter;
    // One entry for each action that reaches the preview, empty where the lifter found nothing to
    // pass down.
    std::vector<std::optional<FileAction>> previewed;
    auto root = store::RootStore<ProjectsAction>::make(*world(), [&](const ProjectsAction& a, store::DispatchingMutatingStore<TesselState, ProjectsAction> view) {
        // A command private to this test: removing project "all" empties the file map. It returns
        // before the preview, so it adds no entry to the list.
        if (auto r = a.as<ProjectsAction::removeProject>(); r && r->id == ProjectId("all")) return view[&TesselState::files].set({});
        auto p = lifter.preview(a, view);
        previewed.push_back(p ? std::optional(p->first) : std::nullopt);
    });
    root->dispatchAction(ProjectsAction::fileAction{F1, FileAction::open{}});
    // No record has this id, so there is nothing to act on and the preview is empty.
    root->dispatchAction(ProjectsAction::fileAction{FileId("nobody"), FileAction::open{}});
    root->dispatchAction(ProjectsAction::removeProject{ProjectId("P")});
    // It names F1 but is not a file action, so the lifter leaves it alone.
    root->dispatchAction(ProjectsAction::revertFiles{{F1}, {}});
    ASSERT_EQ(previewed.size(), 4u);
    EXPECT_TRUE(previewed[0] && previewed[0]->is<FileAction::open>());
    // In order: an unknown file, an action on a project and an action on several files.
    EXPECT_FALSE(previewed[1] || previewed[2] || previewed[3]);

    // An empty path makes this store stand for the whole state. The store for F2's record is
    // reached from it through the file map.
    store::Store<TesselState> top(root, store::StorePath());
    auto record = top[&TesselState::files][store::entryOf<Files>(F2)].unwrapped();
    // The action carries no id. The lifter takes F2 from the record's store and wraps the action
    // for the level above.
    auto up = lifter.review(FileAction::cancelDownload{}, record);
    ASSERT_TRUE(up);
    EXPECT_EQ(fundix::toJson(up->first), fundix::toJson(ProjectsAction(ProjectsAction::fileAction{F2, FileAction::cancelDownload{}})));
    // The returned store is the one for the whole state, which is why its path is empty.
    EXPECT_TRUE(up->second.path().empty());

    // The effect keeps the id it was lifted with after the record is gone.
    auto effect = lifter.flatMap([](const store::Dispatcher<FileAction>& d) { d(FileAction::cancelDownload{}); }, root->state().files.at(F3));
    // Clears the map while the record's store and the lifted effect are still held, so both now
    // refer to records that are gone.
    root->dispatchAction(ProjectsAction::removeProject{ProjectId("all")});
    EXPECT_TRUE(root->state().files.empty());
    // Review reads the id from the live record, so it has nothing to return, whereas the effect
    // below took its id when it was lifted.
    EXPECT_FALSE(lifter.review(FileAction::open{}, record)) << "a store whose record is gone";
    std::vector<ProjectsAction> sent;
    (*effect)([&](ProjectsAction a) { sent.push_back(std::move(a)); });
    // Asserted before the first element is read.
    ASSERT_EQ(sent.size(), 1u);
    // The effect still names F3, although no such record exists by the time it runs.
    EXPECT_EQ(fundix::toJson(sent[0]), fundix::toJson(ProjectsAction(ProjectsAction::fileAction{F3, FileAction::cancelDownload{}})));
}

}  // namespace file_action_reducer_tests
