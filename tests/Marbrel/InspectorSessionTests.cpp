#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include <fundix/DispatchQueue.h>

#include <marbrel/RoutingAction.h>
#include <store/RootStore.h>
#include <store/Store.h>
#include <marbrel/Sync/InspectDiffOperation.h>
#include <marbrel/TesselModelLegacyCoordinator.h>
#include <marbrel/UIOperation.h>
#include <store/KeyPath.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselmodel/FileStateModel.h>

#include "../support/AssertCapture.h"
#include "PreviewSupport.h"

namespace inspector_session_tests {

using namespace std::chrono_literals;
using namespace preview_support;
using fundix::MainExecutor;
using marbrel::AppState;
using marbrel::InspectDiffOperation;
using marbrel::InspectMode;
using marbrel::RoutingAction;
using tessel::CheckmarkState;

using Projects = std::map<tessel::ProjectId, fundix::Box<tessel::_Project>>;

// A secret in the environment, which tool runs inherit: a log of it would carry it along. It is
// there from the program's start, before any run, since changing the environment while other
// threads start runs is a race; nothing reads it.
constexpr const char* sessionToken = "tok-5e1c2a9b";
// The comma expression calls setenv while the program's globals are initialized and then yields
// true. The final argument 1 replaces a value the process may have inherited, so the test that
// searches the log knows exactly what to look for.
[[maybe_unused]] const bool sessionTokenSet = (::setenv("TESSEL_SESSION_TOKEN", sessionToken, 1), true);
using FileStates = std::map<tessel::FileId, tessel::FileStateLoadable>;

// Local edits the title; the remote edit gives the title another text, so the two conflict on L1.
fixtures::Document conflictingRemoteEdit() {
    auto d = designDocument();
    // Only L1 is touched, so a three-way diff with the local edit has exactly one conflict, the
    // count the tests start from.
    d.find("L1")->properties["text"] = "Hello, remote";
    return d;
}

// The window's side of the host: what was presented and dismissed.
class Presenter final : public marbrel::StackPresenter {
public:
    // The completion is never called. Tests learn that a window was shown from the count of
    // "present" entries.
    void present(const marbrel::Screen& screen, std::shared_ptr<void>, Completion) override { record("present", screen); }
    void dismissScreen(const marbrel::Screen& screen) override { record("dismiss", screen); }
    void revealMainWindow(bool) override {}
    int count(const std::string& what) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count(calls_.begin(), calls_.end(), what));
    }
    // Null before an inspector was shown and again once its session has been released.
    std::shared_ptr<marbrel::InspectorViewControllerDelegate> shown() const {
        std::lock_guard lock(mutex_);
        return shown_.lock();
    }

private:
    void record(std::string what, const marbrel::Screen& screen) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(what));
        // Only an inspector screen carries a session. Other screens are counted but leave the
        // remembered one as it is.
        if (auto* inspector = screen.as<marbrel::Screen::inspector>()) shown_ = inspector->delegate;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    // Weak, so that this record does not keep a session alive: the release test waits for the last
    // owner to let go.
    std::weak_ptr<marbrel::InspectorViewControllerDelegate> shown_;
};

// Records the documents a session asks to open, each with its layer. The mutex is public because a
// test must hold it while it polls `opened`, which may be written from another thread.
class Opener final : public marbrel::DocumentOpener {
public:
    void open(const fundix::URL& document, const std::optional<std::string>& layer) override {
        std::lock_guard lock(mutex);
        opened.emplace_back(document.path(), layer);
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, std::optional<std::string>>> opened;
};

// Routing actions reach this reducer; `change` writes the state through it, like a reducer would.
struct Routing {
    // Guards the three members below, since actions may be dispatched from other threads than the
    // one the test reads on.
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<fundix::Error> errors;
    // The write that the next `back` action performs. It is taken out when used, so it runs at
    // most once.
    std::function<void(AppState&)> pending;
};

// The context a session works with. Tool paths, unpacking, kept files and logging go to the inner
// TestContext, while the store, the presenter, the opener and the file service are the host's own,
// so a test can change or inspect them.
class Host final : public marbrel::InspectorContext {
public:
    Host(std::shared_ptr<TestContext> inner, std::shared_ptr<marbrel::DiffManagerProtocol> diffs,
         std::shared_ptr<const tessel::ApplicationLocator> locator, const fs::path& scratch)
        : inner_(std::move(inner)), diffs_(std::move(diffs)), locator_(std::move(locator)) {
        tesselhost::LinuxFileManagerService::Options options;
        options.cacheFolder = scratch / "file-service";
        // The callback holds a bare `this`, so the file service must not reveal anything once the
        // host is gone.
        options.opener.reveal = [this](const fundix::URL& url) {
            std::lock_guard lock(mutex);
            revealed.push_back(url.path());
        };
        files = std::make_shared<tesselhost::LinuxFileManagerService>(std::move(options));
    }

    // The reducer shares ownership of the routing record instead of pointing to the host, so a
    // copy of the store that outlives the host still has a valid record to write to.
    static store::Store<AppState> makeApp(const std::shared_ptr<Routing>& routing) {
        return store::Store<AppState>::make<RoutingAction>(
            AppState{}, [routing](const RoutingAction& action, store::DispatchingMutatingStore<AppState, RoutingAction> state) {
                // Taken out under the lock but run after it is released. The mutex is not
                // recursive, so an action dispatched as a consequence of the write would otherwise
                // block on a lock its own thread holds.
                std::function<void(AppState&)> change;
                {
                    std::lock_guard lock(routing->mutex);
                    routing->names.push_back(store::caseName(action));
                    if (auto* shown = action.as<RoutingAction::displayError>()) routing->errors.push_back(shown->error);
                    // The exchange leaves `pending` empty, so a `back` action that no test
                    // prepared changes nothing.
                    if (action.as<RoutingAction::back>()) change = std::exchange(routing->pending, nullptr);
                }
                if (change) {
                    // The change works on a copy that is set once, so observers see all fields
                    // written by it as a single change.
                    auto value = state.value();
                    change(value);
                    state.set(std::move(value));
                }
            });
    }

    // Writes the application state as one dispatch.
    void change(std::function<void(AppState&)> write) {
        {
            // The lock ends with this block, before the dispatch, because the reducer takes the
            // same mutex. Calls must not overlap: a second write stored before the first is taken
            // would replace it.
            std::lock_guard lock(routing->mutex);
            routing->pending = std::move(write);
        }
        app.dispatch(RoutingAction(RoutingAction::back{}));
    }
    std::vector<fundix::Error> shownErrors() const {
        std::lock_guard lock(routing->mutex);
        return routing->errors;
    }

    std::shared_ptr<marbrel::DiffManagerProtocol> diffManager() const override { return diffs_; }
    tesselcore::FileManagerServicePtr fileManager() const override { return files; }
    std::shared_ptr<marbrel::StackPresenter> presenter() const override { return shownBy; }
    std::shared_ptr<ravelin::Ravelin> repositoryManager() const override {
        // Counted so that a test can prove that a session never asked for the repository. The
        // counter is atomic and mutable because this const method may be called from background
        // work.
        ++repositoryAsks;
        return inner_->repo;
    }
    store::Store<AppState> store() const override { return app; }
    fundix::URL baseURL() const override { return *fundix::URL::parse("https://service.test/"); }
    std::shared_ptr<marbrel::DocumentOpener> documentOpener() const override { return opener; }
    std::shared_ptr<const tessel::ApplicationLocator> applicationLocator() const override { return locator_; }
    std::string diffToolPath() const override { return inner_->diffToolPath(); }
    std::string sketchtoolLibPath() const override { return inner_->sketchtoolLibPath(); }
    fundix::URL directory(const std::optional<fundix::URL>& base) override { return inner_->directory(base); }
    // No observer is attached, so the operations of a session run without a watchdog here.
    std::shared_ptr<fundix::OperationObserver> watchdog() const override { return nullptr; }
    std::shared_ptr<fundix::LoggerProtocol> logger() const override { return inner_->logger(); }
    fundix::ResultOperationPtr<fundix::URL> unpack(const fundix::URL& archive) override { return inner_->unpack(archive); }
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return inner_->keep(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override { return inner_->keptURL(name); }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return inner_->write(name, writer);
    }
    // The user's Downloads folder of this host (never read from this process's environment, which
    // other threads read while they start runs).
    fundix::URL downloadsFolder() const override {
        std::lock_guard lock(mutex);
        return fundix::URL::fileURL(downloads.string(), true);
    }

    // Must stay above `app`, whose initializer passes this record to the reducer; members are
    // initialized in the order of declaration.
    std::shared_ptr<Routing> routing = std::make_shared<Routing>();
    store::Store<AppState> app = makeApp(routing);
    // Set in the constructor's body, since its options need the scratch folder and a callback into
    // this object.
    std::shared_ptr<tesselhost::LinuxFileManagerService> files;
    std::shared_ptr<Presenter> shownBy = std::make_shared<Presenter>();
    std::shared_ptr<Opener> opener = std::make_shared<Opener>();
    mutable std::atomic<int> repositoryAsks{0};
    mutable std::mutex mutex;
    // Paths the file service was asked to reveal, appended under `mutex`.
    std::vector<std::string> revealed;
    fs::path downloads;  // guarded by `mutex`

private:
    std::shared_ptr<TestContext> inner_;
    std::shared_ptr<marbrel::DiffManagerProtocol> diffs_;
    std::shared_ptr<const tessel::ApplicationLocator> locator_;
};

// The stored project, the file record and the map of file states must agree on these identifiers,
// or a session would not find its own entries in the store.
const tessel::ProjectId projectId("project-1");
const tessel::FileId fileId("f1");

// Adds a host and a session to the preview fixture. The usual order is a diff, then addProject,
// then session and start; end comes last, so that no work of the session is still running when the
// folder is removed.
struct SessionFixture : PreviewFixture {
    // Counts the documents fetched for a session. A merge fetches three, so the tests use the
    // difference between two readings to tell how many merges were made. Declared before the host,
    // which is built with it.
    std::shared_ptr<CountingDiffService> diffs = counting();
    std::shared_ptr<Host> host = std::make_shared<Host>(context, diffs, locator, folder.path());
    // Hashes of the history made last, oldest first: the base is at 0 and, for a three-way diff,
    // the remote side is at 1.
    std::vector<std::string> commits;

    // Where the host's support archives go from now on.
    void setDownloads(const fs::path& downloads) {
        std::lock_guard lock(host->mutex);
        host->downloads = downloads;
    }

    // The project and its file's state in the application store.
    void addProject() {
        // The project and the file's state are written in one dispatch, so an observer never sees
        // one without the other.
        host->change([this](AppState& state) {
            tessel::NewProject args{.id = projectId, .remoteId = tessel::RemoteProjectId("remote-1"),
                                    .userId = tessel::UserId(), .branches = std::vector<fundix::Box<tessel::_Branch>>(),
                                    .mainBranch = "main", .name = "Design",
                                    .folderURL = fundix::URL::fileURL(project.string(), true),
                                    .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                    .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                    .repo = "Design", .provider = tessel::VCSProvider::github,
                                    .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                                    .owner = std::nullopt, .project = std::nullopt};
            auto record = tessel::makeProject(std::move(args));
            // Branch b1 becomes the active one but is not added to the map of branches. A test
            // that expects its name has to insert the branch itself.
            record.mutate().branch = tessel::ActiveBranch::branch(tessel::BranchId("b1"));
            state.tesselState.projects.insert_or_assign(projectId, record);
            // The presence of the entry is what matters to a session: it may still be loading, but
            // its removal makes the session out of date.
            state.tesselState.fileStates.fileStates.insert_or_assign(fileId, tessel::FileStateLoadable::loading());
        });
    }
    InspectDiffOperation::ProjectStore projectStore() const {
        // Narrows the application store step by step to the one entry of the project map. The
        // entry is empty as long as addProject has not run, which is how the first test gets a
        // session without a project.
        return host->app[&AppState::tesselState][&tessel::TesselState::projects][store::entryOf<Projects>(projectId)];
    }
    static InspectDiffOperation::FileBox fileRecord() {
        return tessel::makeFile({.id = fileId,
                                 .branchId = tessel::BranchId("b1"),
                                 .local = fundix::LocalFileRef::pathOnly(fundix::FilePath("Doc.sketch"))});
    }

    // A two-way diff of the committed base and the local edit on disk.
    std::shared_ptr<tessel::SketchDocumentDiffViewModel> twoWayDiff() {
        // The committed text of L1 stays the base, and the edit below exists on disk only, so the
        // diff has no commit to show for its local side.
        commits = commitHistory({designDocument()});
        auto edited = designDocument();
        edited.find("L1")->properties["text"] = "Hello, local";
        auto result = run(manager(locator)->diff(at(commits[0]), local("Doc.sketch", edited), info));
        // Thrown instead of asserted, because the fatal ASSERT macros work only in functions that
        // return void.
        if (!result.isSuccess()) throw std::runtime_error(result.error()->description());
        return std::make_shared<tessel::SketchDocumentDiffViewModel>(*result.value());
    }
    // A three-way diff: base and remote committed, the local edit on disk; they conflict on L1.
    std::shared_ptr<tessel::SketchDocumentDiffViewModel> threeWayDiff(
        const std::map<std::size_t, std::map<std::string, std::string>>& authors = {}) {
        // The outer key of `authors` is the position of the commit and the inner map holds
        // environment variables for making it. An entry under 1 thus changes the author of the
        // remote commit and leaves the base alone.
        commits = commitHistory({designDocument(), conflictingRemoteEdit()}, authors);
        auto edited = designDocument();
        edited.find("L1")->properties["text"] = "Hello, local";
        // The order is base, local, remote. Swapping the last two would exchange the meaning of
        // the "local" and "remote" decisions.
        auto result = run(manager(locator)->diff(at(commits[0]), local("Doc.sketch", edited), at(commits[1]), info));
        if (!result.isSuccess()) throw std::runtime_error(result.error()->description());
        return std::make_shared<tessel::SketchDocumentDiffViewModel>(*result.value());
    }

    // Only builds the session. Nothing runs before it is enqueued, so a test can check the initial
    // values and register observers first.
    std::shared_ptr<InspectDiffOperation> session(std::shared_ptr<tessel::SketchDocumentDiffViewModel> diff,
                                                  std::optional<std::string> selected, InspectMode mode = InspectMode::download{}) {
        return std::make_shared<InspectDiffOperation>(std::move(selected), std::move(diff), projectStore(), fileRecord(),
                                                      std::move(mode), host);
    }
    // Starts the session and pumps the main queue until its window is shown.
    static void start(const std::shared_ptr<InspectDiffOperation>& s, const std::shared_ptr<Host>& host) {
        s->enqueue();
        // Waits for exactly one presentation, so a host can serve only one started session: with a
        // second one the count would go from 1 to 2 and the wait could run out.
        ASSERT_TRUE(MainExecutor::runUntil([&] { return host->shownBy->count("present") == 1; }, 60s));
    }
    // Returns false when the time is up. The condition is checked while the main queue is pumped,
    // so it may depend on work delivered there.
    static bool pumpUntil(const std::function<bool()>& done) { return MainExecutor::runUntil(done, 90s); }
    // The "-a" argument of each decision run so far.
    std::vector<std::string> decisionActions() const {
        // Each line of the record is one tool run. A run with the arguments checkmarks, -a,
        // L1:local adds "L1:local"; runs of other commands add nothing.
        std::vector<std::string> out;
        std::istringstream in(readFile(record));
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            // Parsing without exceptions gives a discarded value for a broken line. It is skipped
            // now and read in full on the next poll.
            auto json = nlohmann::json::parse(line, nullptr, false);  // the last line may be half-written
            if (json.is_discarded()) continue;
            auto argv = json["argv"];
            // The size is checked before the first argument is read, and the loop stops one short
            // of the end because the value follows its "-a".
            for (std::size_t i = 0; argv.size() > 0 && argv[0] == "checkmarks" && i + 1 < argv.size(); ++i)
                if (argv[i] == "-a") out.push_back(argv[i + 1]);
        }
        return out;
    }
    std::string sessionLog(const std::shared_ptr<InspectDiffOperation>& s) const {
        auto path = fs::path(s->reportUrl.path()) / "inspector.log";
        // Empty as long as the session has written no log, so a caller can search the result
        // without checking for the file.
        return fs::exists(path) ? readFile(path) : std::string();
    }
    // Waits until the panes of the selected layer show images.
    static bool panesLoaded(const std::shared_ptr<InspectDiffOperation>& s) {
        // A pane whose load failed counts as loaded too. Use this for three-way diffs only: the
        // right pane of a two-way diff stays loading, and the wait would run its full 90 seconds.
        return MainExecutor::runUntil(
            [&] { return !s->leftImage().value().isLoading() && !s->middleImage().value().isLoading() &&
                         !s->rightImage().value().isLoading(); },
            90s);
    }
    // Cancelling does not end the session at once, so the queue is pumped until it has finished.
    // The final drain delivers what was still queued, so that nothing changes after a test's last
    // checks.
    static void end(const std::shared_ptr<InspectDiffOperation>& s) {
        s->cancel();
        ASSERT_TRUE(MainExecutor::runUntil([&] { return s->isFinished(); }, 90s));
        MainExecutor::runUntilIdle();
    }
};

// True for a failure as well as for an image. A test that needs the image has to look at the value
// itself.
bool loaded(marbrel::InspectorViewControllerDelegate::ImageCell& cell) { return !cell.value().isLoading(); }
// A failed or unfinished load gives an empty name, so a check for a layer's prefix fails with a
// message instead of reading a missing value.
std::string imageName(marbrel::InspectorViewControllerDelegate::ImageCell& cell) {
    auto value = cell.value().value();
    return value ? value->lastPathComponent() : "";
}

TEST(InspectorSession, WithoutAProjectItEndsCancelledAndStartsNothing) {
    SessionFixture f;
    auto diff = f.twoWayDiff();
    testsupport::AssertCapture captured;
    auto s = f.session(diff, "L1");  // the project was never added to the store
    s->enqueue();
    // Waits without pumping the main queue, so the session has to be able to end without any help
    // from it.
    ASSERT_TRUE(s->waitUntilFinished(30s));
    ASSERT_TRUE(s->error());
    EXPECT_TRUE(fundix::isCancellation(*s->error()));
    // A presentation that was wrongly queued would run here and show up in the count below.
    MainExecutor::runUntilIdle();
    EXPECT_EQ(f.host->shownBy->count("present"), 0);
    EXPECT_FALSE(s->hasFileObservers());
    EXPECT_EQ(f.host->repositoryAsks.load(), 0);
    // The missing project is reported by one assertion, while the user is shown no error.
    EXPECT_EQ(captured.failures().size(), 1u);
    EXPECT_TRUE(f.host->shownErrors().empty());
    // There is nothing to archive for a session that never started, so reveal answers with a
    // cancellation too.
    auto revealed = run(s->reveal());
    ASSERT_TRUE(revealed.error());
    EXPECT_TRUE(fundix::isCancellation(*revealed.error()));
}

TEST(InspectorSession, ATwoWaySessionShowsCommitsAndPreviewsAndClosesOnlyOnARealChange) {
    SessionFixture f;
    auto diff = f.twoWayDiff();
    f.addProject();
    auto s = f.session(diff, "L1", InspectMode::merge{"feature", "main"});
    // A two-way diff has no conflicts, so the count is known at once, without any decision or run.
    EXPECT_EQ(s->conflictsOnly().value(), false);
    EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(0)));

    std::vector<marbrel::InspectorViewControllerDelegate*> heard;
    std::mutex heardMutex;
    // The observation lasts only as long as its token, so the token has to stay in scope. The
    // handler may run while the test reads `heard`, hence the mutex.
    auto token = s->observe("baseCommitInfo", {}, [&](marbrel::InspectorViewControllerDelegate& session, const marbrel::ObservedChange&) {
        std::lock_guard lock(heardMutex);
        heard.push_back(&session);
    });
    // A title never changes during a session, so any report here is an error.
    auto titleToken =
        s->observe("basePaneTitle", {}, [&](marbrel::InspectorViewControllerDelegate&, const marbrel::ObservedChange&) { ADD_FAILURE(); });

    f.start(s, f.host);
    // The presented inspector works with the session itself as its delegate, not with a copy or a
    // wrapper.
    EXPECT_EQ(f.host->shownBy->shown().get(), s.get());
    EXPECT_TRUE(s->hasFileObservers());

    // The base commit comes from the repository; the local side is on disk only.
    ASSERT_TRUE(f.pumpUntil([&] { return s->baseCommitInfo() != nullptr; }));
    EXPECT_EQ(s->baseCommitInfo()->message, "Version 1");
    // In merge mode the base commit is shown on the target branch, "main", and not on the
    // project's active branch.
    EXPECT_EQ(s->baseCommitInfo()->branchName()->gitRepresentation(), "main");
    EXPECT_EQ(s->localCommitInfo(), nullptr);
    // Observers hear of a change after the write that made it: wait for the announcement too.
    ASSERT_TRUE(f.pumpUntil([&] {
        std::lock_guard lock(heardMutex);
        return !heard.empty();
    }));
    {
        std::lock_guard lock(heardMutex);
        EXPECT_EQ(heard, std::vector<marbrel::InspectorViewControllerDelegate*>{s.get()});
    }

    // Left pane: the base side; middle pane: the merged document; a two-way diff has no right pane.
    ASSERT_TRUE(f.pumpUntil([&] { return loaded(s->leftImage()) && loaded(s->middleImage()); }));
    EXPECT_TRUE(s->leftImage().value().value()) << s->leftImage().value().result()->error()->description();
    EXPECT_TRUE(s->middleImage().value().value());
    EXPECT_TRUE(imageName(s->leftImage()).starts_with("L1"));
    // Nothing is ever loaded into the unused pane, so it keeps its initial state instead of
    // showing an error.
    EXPECT_TRUE(s->rightImage().value().isLoading());
    // One run for each of the two panes in use.
    EXPECT_EQ(f.previewRuns(), 2);

    // Selecting the layer again is served from the image cache.
    s->selectionDidChange("L1");
    ASSERT_TRUE(f.pumpUntil([&] { return loaded(s->leftImage()) && loaded(s->middleImage()); }));
    EXPECT_TRUE(s->middleImage().value().value());
    // The count has not moved, so both images came from the cache and no tool was started.
    EXPECT_EQ(f.previewRuns(), 2);

    // No layer: both used panes say so.
    s->selectionDidChange(std::nullopt);
    // Read without pumping the queue: clearing the selection writes the panes before the call
    // returns.
    EXPECT_TRUE(s->leftImage().value().result()->error()->is<marbrel::NoPreviewError>());
    EXPECT_TRUE(s->middleImage().value().result()->error()->is<marbrel::NoPreviewError>());
    EXPECT_EQ(s->currentTreeId().value(), std::nullopt);

    // Equal values written again do not close the window; the file's state leaving the map does.
    f.host->change([](AppState& state) {
        // The entry is replaced by an equal one and the branch is set to the value it already has.
        // The session has to compare values, since the store was written all the same.
        state.tesselState.fileStates.fileStates.insert_or_assign(fileId, tessel::FileStateLoadable::loading());
        auto& record = state.tesselState.projects.at(projectId);
        record.mutate().branch = tessel::ActiveBranch::branch(tessel::BranchId("b1"));
    });
    MainExecutor::runUntilIdle();
    EXPECT_FALSE(s->uiOperation()->isFinished());
    EXPECT_TRUE(f.host->shownErrors().empty());

    f.host->change([](AppState& state) { state.tesselState.fileStates.fileStates.erase(fileId); });
    ASSERT_TRUE(f.pumpUntil([&] { return s->isFinished(); }));
    MainExecutor::runUntilIdle();
    // The removal is reported once and the window is dismissed once, even though the whole session
    // is torn down by it.
    ASSERT_EQ(f.host->shownErrors().size(), 1u);
    EXPECT_EQ(f.host->shownErrors()[0], fundix::Error(marbrel::InspectorError::outOfDate()));
    EXPECT_EQ(f.host->shownBy->count("dismiss"), 1);

    // The merge ran, so its inputs are kept for support: the archive goes to the Downloads folder
    // under a free name, beside a file that is already there.
    auto downloads = f.folder / "downloads";
    f.setDownloads(downloads);
    // Without the inputs of a finished merge the archive checks below would have nothing to prove.
    ASSERT_FALSE(s->reportFiles().empty());
    // Archives made in the coming seconds would carry these names: none of them may be replaced.
    fs::create_directories(downloads);
    auto now = fundix::Date::now();
    std::set<std::string> earlier;
    // The archive's name comes from the time it is made, so the names of seconds 0 to 19 from now
    // are all occupied in advance. Whichever second the reveals below fall into, they have to find
    // another name.
    for (int second = 0; second < 20; ++second) {
        auto name = marbrel::InspectorArchive::name(fundix::Date(now.timeIntervalSinceReferenceDate + second));
        std::ofstream(downloads / name) << "earlier";
        earlier.insert(name);
    }
    ASSERT_TRUE(run(s->reveal()).isSuccess());
    ASSERT_TRUE(run(s->reveal()).isSuccess());
    auto archives = filesUnder(downloads);
    // The set holds the distinct names made above, so exactly two more files means that each
    // reveal made an archive of its own.
    EXPECT_EQ(archives.size(), earlier.size() + 2);
    // An archive written over an existing file would have changed its text.
    for (const auto& name : earlier) EXPECT_EQ(readFile(downloads / name), "earlier");
    EXPECT_EQ(f.host->revealed.size(), 2u);
    EXPECT_TRUE(fs::exists(s->reportUrl.path() + "/inspector.log"));
    // Each reveal copies the inputs again, under the next free names.
    auto copies = filesUnder(s->reportUrl.path());
    auto copied = [&](const std::string& prefix) {
        return std::any_of(copies.begin(), copies.end(), [&](const std::string& p) { return p.starts_with(prefix); });
    };
    EXPECT_TRUE(copied("local.raw.json/") || copied("local.raw.json")) << ::testing::PrintToString(copies);
    // The second reveal finds the first copy's name in use and adds "_1" instead of replacing it.
    EXPECT_TRUE(copied("local.raw.json_1")) << ::testing::PrintToString(copies);
}

// An observation reports what its options ask for, on the path from the session's `itself`: the value
// at registration, a report before each change, the old and the new value; a text is never changed.
TEST(InspectorSession, AnObservationReportsWhatItsOptionsAskFor) {
    using marbrel::ObservedChange;
    using marbrel::InspectorPropertyValue;
    SessionFixture f;
    auto diff = f.twoWayDiff();
    auto s = f.session(diff, std::nullopt);
    // The path of an observation starts from this object, which must be the session itself for the
    // reports to concern the right one.
    EXPECT_EQ(&s->itself(), static_cast<marbrel::ObjCInspectorViewControllerDelegate*>(s.get()));
    // All commits made here share one hash and differ in their message only; the test tells them
    // apart by pointer.
    auto commit = [](const char* message) {
        return std::make_shared<const tessel::KVBCommit>(fundix::SHA("0123456789012345678901234567890123456789"), message, std::nullopt,
                                                         std::nullopt, std::nullopt, std::nullopt, std::vector<fundix::SHA>{}, std::nullopt,
                                                         std::nullopt);
    };
    using Commit = std::shared_ptr<const tessel::KVBCommit>;
    // The two levels of emptiness mean different things. No outer value means that the report
    // carried none, because it was not asked for; an outer value with a null pointer inside means
    // that the property was null at that time.
    auto asCommit = [](const std::optional<InspectorPropertyValue>& value) -> std::optional<Commit> {
        if (!value) return std::nullopt;
        return std::get<Commit>(*value);
    };
    // One report, reduced to what can be compared. The defaulted comparison compares the commits
    // by pointer, so a copy with equal content would not match.
    struct Heard {
        marbrel::InspectorViewControllerDelegate* session;
        std::optional<Commit> oldValue, newValue;
        bool isPrior;
        bool operator==(const Heard&) const = default;
    };
    std::vector<Heard> all, plain;
    // Asks for everything, so two changes give 1 + 2 * 2 = 5 reports: the initial one, and for
    // each change one before it and one after it.
    auto everything = s->observe("baseCommitInfo", {.newValue = true, .oldValue = true, .initial = true, .prior = true},
                                 [&](marbrel::InspectorViewControllerDelegate& session, const ObservedChange& change) {
                                     all.push_back({&session, asCommit(change.oldValue), asCommit(change.newValue), change.isPrior});
                                 });
    // With no options there is still one report per change, but it carries neither the old nor the
    // new value.
    auto nothing = s->observe("baseCommitInfo", {}, [&](marbrel::InspectorViewControllerDelegate& session, const ObservedChange& change) {
        plain.push_back({&session, asCommit(change.oldValue), asCommit(change.newValue), change.isPrior});
    });
    const auto one = commit("one"), two = commit("two");
    s->setBaseCommitInfo(one);
    s->setBaseCommitInfo(two);
    marbrel::InspectorViewControllerDelegate* self = s.get();
    // The initial report has a new value only, null here. A report before a change has the old
    // value and the prior flag; the one after it has both values, and its new value is the old
    // value of the next change.
    EXPECT_EQ(all, (std::vector<Heard>{{self, std::nullopt, Commit(), false},
                                       {self, Commit(), std::nullopt, true},
                                       {self, Commit(), one, false},
                                       {self, one, std::nullopt, true},
                                       {self, one, two, false}}));
    EXPECT_EQ(plain, (std::vector<Heard>{{self, std::nullopt, std::nullopt, false}, {self, std::nullopt, std::nullopt, false}}));

    // A text is reported at registration when asked, and never after.
    std::vector<std::string> titles;
    auto title = s->observe("basePaneTitle", {.newValue = true, .initial = true}, [&](marbrel::InspectorViewControllerDelegate&, const ObservedChange& change) {
        titles.push_back(std::get<std::string>(*change.newValue));
    });
    EXPECT_EQ(titles, std::vector<std::string>{s->basePaneTitle()});

    // Released, an observation hears nothing more; an unknown name observes nothing.
    everything.reset();
    // The released observation stays at five reports, while the one still held goes from two to
    // three.
    s->setBaseCommitInfo(one);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(plain.size(), 3u);
    testsupport::AssertCapture captured;
    // Even with the initial option the handler is not called for an unknown name: the caller gets
    // null, and one assertion reports the mistake.
    EXPECT_EQ(s->observe("noSuchProperty", {.initial = true}, [](marbrel::InspectorViewControllerDelegate&, const ObservedChange&) { ADD_FAILURE(); }),
              nullptr);
    EXPECT_EQ(captured.failures().size(), 1u);

    // On a queue of its own, the handler runs there with the values as they were announced, even when
    // the queue gets to them after later changes; once released, what is still queued is dropped.
    auto queue = fundix::DispatchQueue::serial("inspector-observer");
    // Blocks the serial queue until the returned promise is fulfilled, so that reports pile up
    // behind it. The promise has to be fulfilled before the queue is synced, or the test would
    // wait forever.
    auto hold = [&] {
        auto gate = std::make_shared<std::promise<void>>();
        // A plain future can only be moved, and its closure could not be copied. The shared one
        // can, and it stays valid for as long as the block is queued.
        queue->async([held = gate->get_future().share()] { held.wait(); });
        return gate;
    };
    std::vector<Heard> queued;  // written on the queue, read after draining it
    bool allOnQueue = true;
    auto elsewhere = s->observe("baseCommitInfo", {.newValue = true, .oldValue = true},
                                [&](marbrel::InspectorViewControllerDelegate& session, const ObservedChange& change) {
                                    // Once false it stays false, so a single call on another queue
                                    // is enough to fail the check.
                                    allOnQueue = allOnQueue && fundix::DispatchQueue::current() == queue.get();
                                    queued.push_back({&session, asCommit(change.oldValue), asCommit(change.newValue), change.isPrior});
                                },
                                queue);
    auto gate = hold();
    // Both changes are made while the queue is held, so neither handler has run when the property
    // is back at its first value.
    s->setBaseCommitInfo(two);
    s->setBaseCommitInfo(one);
    gate->set_value();
    // The queue is serial, so this empty block returns only after the reports queued before it
    // have run. From then on the test may read `queued`.
    queue->sync([] {});
    // By the time the first report runs the property holds `one` again, yet the report still says
    // one to two: the values are captured at the announcement and not read in the handler.
    EXPECT_EQ(queued, (std::vector<Heard>{{self, one, two, false}, {self, two, one, false}}));
    EXPECT_TRUE(allOnQueue);
    gate = hold();
    s->setBaseCommitInfo(two);
    // The change is already announced and its report waits in the queue. Releasing the observation
    // now has to stop that report, so the count stays at two.
    elsewhere.reset();
    gate->set_value();
    queue->sync([] {});
    EXPECT_EQ(queued.size(), 2u);
}

TEST(InspectorSession, ALaterSelectionWinsOverTheSlowerLoadsOfAnEarlierOne) {
    SessionFixture f;
    auto diff = f.twoWayDiff();
    f.addProject();
    auto s = f.session(diff, std::nullopt);
    f.start(s, f.host);
    {
        // The previews of L1 are slow; those of L2 are not.
        marbreltest::ScopedToolSwitches slow{f.context, {{"ONLY", "preview"},
                                {"SLEEP_MS", "1500"},
                                {"FIRST_RUNS", "2"},
                                {"RUN_COUNTER", (f.folder / "counter").string()}}};
        s->selectionDidChange("L1");
        // Both slow slots have to be used up by L1 before L2 is selected, since the first two runs
        // are the slow ones whatever layer they render. Otherwise a preview of L2 could be delayed
        // instead.
        ASSERT_TRUE(f.pumpUntil([&] { return f.previewRuns() == 2; }));
        s->selectionDidChange("L2");
        ASSERT_TRUE(f.pumpUntil([&] { return loaded(s->leftImage()) && loaded(s->middleImage()); }));
    }
    EXPECT_TRUE(imageName(s->leftImage()).starts_with("L2"));
    EXPECT_TRUE(imageName(s->middleImage()).starts_with("L2"));
    // Once every load has ended, the panes still show L2.
    SessionFixture::end(s);
    // Ending the session lets the delayed loads of L1 finish. A late result that was still written
    // to a pane would show here as a name starting with L1.
    EXPECT_TRUE(imageName(s->leftImage()).starts_with("L2"));
    EXPECT_TRUE(imageName(s->middleImage()).starts_with("L2"));
    EXPECT_EQ(s->currentId().value(), "L2");
}

// Every answer is applied in the order its run ended: a decision replaced after its run answered still
// brings its consequences (merged and counted), and the later decision's answer follows.
TEST(InspectorSession, EveryAnswerIsAppliedMergedAndCountedInTheOrderTheRunsEnd) {
    SessionFixture f;
    auto diff = f.threeWayDiff();
    // The single conflict is what the counts below start from: 1 at first, then 0 after either
    // decision.
    ASSERT_EQ(diff->conflictsArray(), std::vector<std::string>{"L1"});
    f.addProject();
    auto s = f.session(diff, std::nullopt);
    EXPECT_TRUE(s->conflictsOnly().value());
    EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(1)));
    f.start(s, f.host);
    // A diff with a remote side has to be merged first, so opening the working copy is not
    // offered.
    EXPECT_FALSE(s->openInSketchEnabled());
    // The first merge has fetched its documents by now, so later readings compare against this
    // number: one more merge gives + 3, two give + 6.
    int buildsGets = f.diffs->gets.load();  // the merge's three documents per build

    // The first decision finishes while its answer still waits for the main queue.
    s->stateDidChange("L1", CheckmarkState::local);
    // Fetched right after the decision, because the next decision puts another operation in its
    // place.
    auto first = s->checkmarksOperation();
    // Blocks without pumping the main queue. The run ends, but its answer has to stay queued
    // there, which is the state the test needs before the second decision is made.
    ASSERT_TRUE(first->waitUntilFinished(60s));
    ASSERT_TRUE(first->succeeded());

    // The second run waits until the test lets it answer.
    const auto gate = f.folder / "answer";
    // The tool reads this setting when it is started, so it must be in place before the second
    // decision. That run then waits until the file exists.
    marbreltest::ScopedToolSwitches held{f.context, {{"ONLY", "checkmarks"}, {"WAIT_FOR", gate.string()}}};
    s->stateDidChange("L1", CheckmarkState::remote);
    auto second = s->checkmarksOperation();
    ASSERT_NE(second, first);
    // Delivers the queued answer of the first run. The second cannot add anything yet, since its
    // gate is still closed.
    MainExecutor::runUntilIdle();
    // The first answer is applied, merged and counted while the second run is still on its way.
    EXPECT_EQ(diff->selectionModel()->diffActionMode("L1"), tessel::ActionMode::local);
    EXPECT_EQ(f.diffs->gets.load(), buildsGets + 3);
    EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(0)));
    EXPECT_FALSE(second->isFinished());

    // Creates the file the second run is waiting for; the temporary stream closes it right away.
    std::ofstream(gate).put('\n');
    ASSERT_TRUE(second->waitUntilFinished(60s));
    MainExecutor::runUntilIdle();
    EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(0)));
    EXPECT_EQ(diff->selectionModel()->diffActionMode("L1"), tessel::ActionMode::remote);
    // Two merges were built, one for each answer, so the replaced decision was not skipped.
    EXPECT_EQ(f.diffs->gets.load(), buildsGets + 6);
    SessionFixture::end(s);
}

TEST(InspectorSession, AThreeWayDiffWithoutARemoteRevisionHasABrokenMergeThatNeverStarts) {
    SessionFixture f;
    auto diff = f.threeWayDiff();
    auto document = diff->document();
    document.mutate().remote = tessel::_DocumentDiff::Info::none();
    // The new view model shares the selection model of the original one, so the conflict is still
    // known although the remote side is gone.
    auto broken = std::make_shared<tessel::SketchDocumentDiffViewModel>(document, diff->selectionModel());
    f.addProject();
    auto s = f.session(broken, "L1");
    f.start(s, f.host);
    auto merge = s->mergeOperation();
    // The operation exists and already carries its error when the window is shown, so there is no
    // need to wait for it.
    ASSERT_TRUE(merge && merge->error());
    EXPECT_EQ(*merge->error(), fundix::Error(marbrel::InspectorError::broken()));
    // The merged pane shows the failure; no merge run was made.
    ASSERT_TRUE(f.pumpUntil([&] { return loaded(s->middleImage()); }));
    EXPECT_EQ(*s->middleImage().value().result()->error(), fundix::Error(marbrel::InspectorError::broken()));
    // The remote pane has no revision to render: its load fails at once and still reaches the pane.
    ASSERT_TRUE(f.pumpUntil([&] { return loaded(s->rightImage()); }));
    EXPECT_TRUE(s->rightImage().value().result()->error()->is<marbrel::NoPreviewError>());
    // The failure was found before any tool was started.
    EXPECT_EQ(f.runs("merge"), 0);
    SessionFixture::end(s);
}

TEST(InspectorSession, TheWorkingCopyIsOpenedOnTheLayerLastSelected) {
    SessionFixture f;
    auto diff = f.twoWayDiff();
    f.addProject();
    auto s = f.session(diff, std::nullopt);
    // Offered before the session has started, since a two-way diff with a local side needs no
    // merge to have a file to open.
    EXPECT_TRUE(s->openInSketchEnabled());
    f.start(s, f.host);
    s->selectionDidChange("L2");
    s->treeSelectionDidChange("L1");
    // Selecting in the tree does not replace the layer chosen before, so L2 stays the one the
    // document is opened on.
    EXPECT_EQ(s->currentId().value(), "L2");
    s->openInSketch();
    ASSERT_TRUE(f.pumpUntil([&] {
        std::lock_guard lock(f.host->opener->mutex);
        return f.host->opener->opened.size() == 1;
    }));
    EXPECT_EQ(f.host->opener->opened[0].first, (f.project / "Doc.sketch").string());
    EXPECT_EQ(f.host->opener->opened[0].second, "L2");

    // Taking the project out of the store disables the action at once, without the queue being
    // pumped in between.
    f.host->change([](AppState& state) { state.tesselState.projects.erase(projectId); });
    EXPECT_FALSE(s->openInSketchEnabled());
    SessionFixture::end(s);
}

TEST(InspectorSession, ReleasingASessionRemovesItsStoreObservers) {
    SessionFixture f;
    auto diff = f.twoWayDiff();
    f.addProject();
    std::weak_ptr<InspectDiffOperation> weak;
    {
        // The scope drops the test's own reference, so the weak pointer shows whether anything
        // else still holds the session.
        auto s = f.session(diff, std::nullopt);
        weak = s;
        f.start(s, f.host);
        SessionFixture::end(s);
    }
    MainExecutor::runUntilIdle();
    // Work left on the main queue or in the background may hold the session a little longer, so
    // this pumps until the last reference is gone.
    ASSERT_TRUE(f.pumpUntil([&] { return weak.expired(); }));
    // A later change reaches no callback of it (a callback on a freed session would crash here).
    f.host->change([](AppState& state) { state.tesselState.fileStates.fileStates.erase(fileId); });
    // A session that still observed the store would have reported itself out of date after this
    // removal.
    EXPECT_TRUE(f.host->shownErrors().empty());
}

TEST(InspectorSession, TheRemoteSideShowsTheTeammatesCommitOnTheBranchTheModeNames) {
    struct Case {
        const char* name;
        InspectMode mode;
        // Without a value the branch is not put into the store, although the project still names
        // b1 as its active branch. The name shown is then empty.
        std::optional<tessel::NewBranch> activeBranch;
        std::string baseBranch, remoteBranch;
    };
    auto branch = [](std::optional<std::string> displayName) {
        return tessel::NewBranch{.id = tessel::BranchId("b1"), .projectId = projectId, .name = "design/header",
                                 .displayName = std::move(displayName), .discussionId = std::nullopt,
                                 .remoteId = std::nullopt, .head = fundix::SHA(), .origin = std::nullopt};
    };
    // In download and upload mode both sides show the active branch, by its display name or,
    // without one, by its plain name. In merge mode the active branch is ignored: the base shows
    // the target "main" and the remote side the source "feature".
    const Case cases[] = {
        {"download: the display name", InspectMode::download{}, branch("Header work"), "Header work", "Header work"},
        {"upload: the branch's name", InspectMode::upload{}, branch(std::nullopt), "design/header", "design/header"},
        {"no active branch", InspectMode::download{}, std::nullopt, "", ""},
        {"merge: target and source", InspectMode::merge{"feature", "main"}, branch("Header work"), "main", "feature"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        // Changes the author of the second commit only, so a mix-up of the two sides would show in
        // the names checked below.
        auto diff = f.threeWayDiff({{1, {{"GIT_AUTHOR_NAME", "Tea Mate"}, {"GIT_AUTHOR_EMAIL", "tea.mate@example.org"}}}});
        f.addProject();
        if (c.activeBranch)
            f.host->change([&](AppState& state) {
                state.tesselState.branches.insert_or_assign(tessel::BranchId("b1"), tessel::makeBranch(*c.activeBranch));
            });
        // The coordinator is shared by the whole process, so each round registers its own store
        // rather than leave that of an earlier round in place.
        marbrel::TesselModelLegacyCoordinator::shared().registerStore(f.host->app[&AppState::tesselState]);
        auto s = f.session(diff, std::nullopt, c.mode);
        f.start(s, f.host);
        // The two commits are read independently and may arrive in any order, so both are awaited
        // before either is checked.
        ASSERT_TRUE(f.pumpUntil([&] { return s->baseCommitInfo() && s->remoteCommitInfo(); }));

        auto remote = s->remoteCommitInfo();
        EXPECT_EQ(remote->revision(), fundix::SHA(f.commits[1]));
        EXPECT_EQ(remote->message, "Version 2");
        EXPECT_EQ(remote->author(), "Tea Mate");
        EXPECT_EQ(remote->email(), "tea.mate@example.org");
        ASSERT_TRUE(remote->avatar());
        // The address starts with the host's base URL, and the "@" of the mail address is escaped
        // as %40 to stay within one path segment.
        EXPECT_EQ(remote->avatar()->absoluteString(), "https://service.test/api/v2/users/tea.mate%40example.org/avatar?size=32");
        ASSERT_TRUE(remote->branchName());
        EXPECT_EQ(remote->branchName()->gitRepresentation(), c.remoteBranch);

        auto base = s->baseCommitInfo();
        EXPECT_EQ(base->revision(), fundix::SHA(f.commits[0]));
        EXPECT_EQ(base->author(), "Test Author");
        ASSERT_TRUE(base->branchName());
        EXPECT_EQ(base->branchName()->gitRepresentation(), c.baseBranch);
        // The local side is on disk only.
        EXPECT_EQ(s->localCommitInfo(), nullptr);
        SessionFixture::end(s);
    }
}

TEST(InspectorSession, ADecisionWithoutAStateAnIdOrAnAnswerStillMergesAgainAndCounts) {
    using tessel::ActionMode;
    struct Case {
        const char* name;
        std::optional<std::string> id;
        std::optional<CheckmarkState> state;
        std::map<std::string, std::string> tool;
        std::vector<std::string> actions;  // the decision runs made
        int remaining;
        ActionMode mode;
    };
    // No state starts no decision run, so the conflict stays. No identifier gives the argument
    // ":local", with nothing before the colon, and settles the whole document. An empty answer
    // "{}" was run as "L1:remote" but changes nothing, so one conflict remains.
    const Case cases[] = {
        {"no state: a new merge only", "L1", std::nullopt, {}, {}, 1, ActionMode::conflict},
        {"no id: the whole document", std::nullopt, CheckmarkState::local, {}, {":local"}, 0, ActionMode::local},
        {"an answer without any field",
         "L1",
         CheckmarkState::remote,
         {{"FAKE_DIFFTOOL_ONLY", "checkmarks"}, {"FAKE_DIFFTOOL_STDOUT", "text:{}"}},
         {"L1:remote"},
         1,
         ActionMode::conflict},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SessionFixture f;
        auto diff = f.threeWayDiff();
        f.addProject();
        auto s = f.session(diff, "L1");
        f.start(s, f.host);
        ASSERT_TRUE(f.panesLoaded(s));
        // The opening merge has to be over before the decision, so that the second run counted
        // below belongs to the decision.
        ASSERT_TRUE(f.pumpUntil([&] { return s->mergeOperation()->isFinished(); }));
        ASSERT_EQ(f.runs("merge"), 1);

        {
            std::map<std::string, std::string> switches;
            // Cuts the common prefix off, since the helper takes the short names:
            // FAKE_DIFFTOOL_ONLY becomes ONLY.
            for (const auto& [name, value] : c.tool) switches[name.substr(std::string("FAKE_DIFFTOOL_").size())] = value;
            marbreltest::ScopedToolSwitches tool(f.context, switches);
            s->stateDidChange(c.id, c.state);
            // Without a state nothing is decided, so the count never waits.
            EXPECT_EQ(s->remainingConflicts().value().isLoading(), c.state.has_value());
            ASSERT_TRUE(f.pumpUntil([&] { return !s->remainingConflicts().value().isLoading(); }));
            // Counts the runs as well as the end of the operation: the operation of the first
            // merge is finished too and would satisfy the second condition by itself.
            ASSERT_TRUE(f.pumpUntil([&] { return f.runs("merge") == 2 && s->mergeOperation()->isFinished(); }));
            ASSERT_TRUE(f.panesLoaded(s));
        }
        EXPECT_EQ(f.decisionActions(), c.actions);
        EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(c.remaining)));
        EXPECT_EQ(diff->selectionModel()->diffActionMode("L1"), c.mode);
        // The panes show the selected layer again, the middle one from the new merge.
        EXPECT_TRUE(s->mergeOperation()->succeeded());
        for (auto* pane : {&s->leftImage(), &s->middleImage(), &s->rightImage()})
            EXPECT_TRUE(imageName(*pane).starts_with("L1")) << imageName(*pane);
        SessionFixture::end(s);
        // Ending the session must not start another merge.
        EXPECT_EQ(f.runs("merge"), 2);
    }
}

TEST(InspectorSession, WithNoLayerSelectedADecisionLeavesThePanesSayingSo) {
    SessionFixture f;
    auto diff = f.threeWayDiff();
    f.addProject();
    auto s = f.session(diff, "L1");
    f.start(s, f.host);
    // Loads in flight still write after the selection is cleared: they end first here.
    ASSERT_TRUE(f.panesLoaded(s));
    // The first merge must be complete, or its late result could be taken for that of the decision
    // made below.
    ASSERT_TRUE(f.pumpUntil([&] { return f.runs("merge") == 1 && s->mergeOperation()->isFinished(); }));
    s->selectionDidChange(std::nullopt);
    // The decision names L1 although no layer is selected, so it has to be counted and merged
    // without any pane loading an image.
    s->stateDidChange("L1", CheckmarkState::local);
    ASSERT_TRUE(f.pumpUntil([&] { return !s->remainingConflicts().value().isLoading(); }));
    ASSERT_TRUE(f.pumpUntil([&] { return f.runs("merge") == 2 && s->mergeOperation()->isFinished(); }));
    MainExecutor::runUntilIdle();
    for (auto* pane : {&s->leftImage(), &s->middleImage(), &s->rightImage()}) {
        // Checked first, since a pane that is still loading has no result to read the error from.
        ASSERT_TRUE(pane->value().result());
        EXPECT_TRUE(pane->value().result()->error()->is<marbrel::NoPreviewError>());
    }
    SessionFixture::end(s);
}

// A run replaced before it answered ends cancelled: its late answer is never applied.
TEST(InspectorSession, ASupersededDecisionThatOutlivesItsCancellationIsNeverApplied) {
    SessionFixture f;
    auto diff = f.threeWayDiff();
    f.addProject();
    auto s = f.session(diff, std::nullopt);
    f.start(s, f.host);
    ASSERT_TRUE(f.pumpUntil([&] { return s->mergeOperation()->isFinished(); }));
    // Read after the opening merge has ended, so that its three fetches are not part of the
    // difference taken at the end.
    int gets = f.diffs->gets.load();
    {
        // The first decision run ignores the termination request and answers after the second.
        marbreltest::ScopedToolSwitches slow{f.context, {{"ONLY", "checkmarks"},
                                {"FIRST_RUNS", "1"},
                                {"RUN_COUNTER", (f.folder / "counter").string()},
                                {"IGNORE_SIGTERM", "1"},
                                {"SLEEP_MS", "1200"}}};
        s->stateDidChange("L1", CheckmarkState::local);
        auto first = s->checkmarksOperation();
        // The first run must really have started: a decision replaced before its tool was launched
        // would leave no process to outlive the cancellation.
        ASSERT_TRUE(f.pumpUntil([&] { return f.decisionActions().size() == 1; }));
        s->stateDidChange("L1", CheckmarkState::remote);
        // The count settles with the second decision, while the first run, slow and deaf to
        // termination, may still be alive.
        ASSERT_TRUE(f.pumpUntil([&] { return !s->remainingConflicts().value().isLoading(); }));
        EXPECT_EQ(diff->selectionModel()->diffActionMode("L1"), tessel::ActionMode::remote);
        // The superseded run has ended by now, and its answer has had its turn on the main queue.
        ASSERT_TRUE(f.pumpUntil([&] { return first->isFinished() && runningToolProcesses() == 0; }));
        // Gives a late answer its chance to do harm before the state is checked again.
        MainExecutor::runUntilIdle();
    }
    EXPECT_EQ(f.decisionActions(), (std::vector<std::string>{"L1:local", "L1:remote"}));
    // Checked a second time on purpose: the first check came before the replaced run had ended,
    // this one comes after it.
    EXPECT_EQ(diff->selectionModel()->diffActionMode("L1"), tessel::ActionMode::remote);
    EXPECT_EQ(s->remainingConflicts().value(), (tessel::Loadable<int, fundix::Error>::success(0)));
    EXPECT_EQ(f.diffs->gets.load() - gets, 3);  // one merge, for the latest decision
    SessionFixture::end(s);
}

TEST(InspectorSession, TheSessionLogNamesTheInspectionItsRunsAndDecisionsAndNoSecret) {
    // Without the value in the environment, not finding it in the log would prove nothing.
    ASSERT_STREQ(std::getenv("TESSEL_SESSION_TOKEN"), sessionToken);
    SessionFixture f;
    auto diff = f.threeWayDiff();
    f.addProject();
    auto s = f.session(diff, "L1");
    f.start(s, f.host);
    ASSERT_TRUE(f.panesLoaded(s));
    s->stateDidChange("L1", CheckmarkState::remote);
    ASSERT_TRUE(f.pumpUntil([&] { return !s->remainingConflicts().value().isLoading(); }));
    ASSERT_TRUE(f.panesLoaded(s));
    // The session is ended before its log is read, so that no run can add lines between the
    // counts.
    SessionFixture::end(s);

    auto log = f.sessionLog(s);
    auto lines = [&](const std::string& part) {
        int n = 0;
        std::istringstream in(log);
        // Adds one for each line that contains the text, however often it occurs in that line.
        for (std::string line; std::getline(in, line);) n += line.find(part) != std::string::npos;
        return n;
    };
    EXPECT_EQ(lines("inspecting Doc.sketch: three-way diff, download, 1 open conflicts"), 1) << log;
    // One merge when the session opens and one after the decision. The space at the end keeps
    // longer words that start with "merge" from matching.
    EXPECT_EQ(lines("fake-difftool merge "), 2) << log;
    // Only the second merge knows of the decision, so exactly one of the two runs may carry it.
    EXPECT_EQ(lines("--state L1:remote"), 1) << log;
    // The number of previews is not fixed here, so the log is compared with the tool's own record
    // of its runs.
    EXPECT_EQ(lines("fake-difftool preview "), f.previewRuns()) << log;
    EXPECT_EQ(lines("fake-difftool checkmarks -a L1:remote"), 1) << log;
    EXPECT_EQ(lines("decision for \"L1\": remote"), 1) << log;
    EXPECT_EQ(lines("decision applied: 0 open conflicts"), 1) << log;
    EXPECT_EQ(lines(" merged"), 2) << log;
    EXPECT_EQ(log.find(sessionToken), std::string::npos);
}

TEST(InspectorSession, TheSupportArchiveHoldsTheFilesAndDecisionsOfTheMergeOnScreen) {
    SessionFixture f;
    auto diff = f.threeWayDiff();
    f.addProject();
    auto s = f.session(diff, std::nullopt);
    f.start(s, f.host);
    // Waits until the first merge has handed over its files, so that the archive below can be
    // shown to hold those of the second one instead.
    ASSERT_TRUE(f.pumpUntil([&] { return s->mergeOperation()->isFinished() && !s->reportFiles().empty(); }));
    // The decision makes a new merge, and the archive must tell what that one merged with.
    s->stateDidChange("L1", CheckmarkState::remote);
    ASSERT_TRUE(f.pumpUntil([&] { return f.runs("merge") == 2 && s->mergeOperation()->isFinished(); }));
    EXPECT_TRUE(s->mergeOperation()->succeeded());
    auto decisions = fs::path(s->reportUrl.path()) / "state.json";
    // The file may still be missing or hold the decisions of the earlier merge, so its content is
    // awaited and not just its presence.
    ASSERT_TRUE(f.pumpUntil([&] { return fs::exists(decisions) && readFile(decisions).find("remote") != std::string::npos; }));
    EXPECT_EQ(readFile(fs::path(s->reportUrl.path()) / "state.json"), nlohmann::json({{"L1", "remote"}}).dump(2));
    auto files = s->reportFiles();
    std::set<std::string> names;
    for (const auto& [name, url] : files) names.insert(name);
    // The names are compared as a whole set. The two sides that are merged also have a raw JSON
    // file, while the base has none.
    EXPECT_EQ(names, (std::set<std::string>{"base", "local", "local.raw.json", "remote", "remote.raw.json"}));

    auto downloads = f.folder / "downloads";
    f.setDownloads(downloads);
    ASSERT_TRUE(run(s->reveal()).isSuccess());
    auto archives = filesUnder(downloads);
    ASSERT_EQ(archives.size(), 1u);
    // Unpacked through the context's own service, so the test checks a real archive and not just
    // the folder it was made from.
    auto unpacked = run(f.context->unpack(fundix::URL::fileURL((downloads / archives[0]).string())));
    ASSERT_TRUE(unpacked.isSuccess()) << unpacked.error()->description();
    fs::path root = unpacked.value()->path();
    std::map<std::string, fs::path> entries;
    // Keyed by the bare file name, so the checks do not depend on the folders inside the archive.
    for (const auto& entry : filesUnder(root)) entries[fs::path(entry).filename().string()] = root / entry;
    for (const char* name : {"inspector.log", "state.json", "local.raw.json", "remote.raw.json"})
        EXPECT_TRUE(entries.count(name)) << name << " in " << ::testing::PrintToString(filesUnder(root));
    // Repeated as a fatal check because the lookup below would otherwise insert an empty path and
    // try to read it.
    ASSERT_TRUE(entries.count("state.json"));
    // Compared as parsed JSON, so here only the decisions have to match and not the layout of the
    // text.
    EXPECT_EQ(nlohmann::json::parse(readFile(entries["state.json"])), nlohmann::json({{"L1", "remote"}}));
    SessionFixture::end(s);
}

}  // namespace inspector_session_tests
