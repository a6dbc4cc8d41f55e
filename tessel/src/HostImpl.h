#pragma once
// The host's inside, shared by its sources: the services, the reducers it built, its queues and what
// it records (dialogs, commits, the documents open with unsaved changes).

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>

#include <fundix/FunctionRef.h>
#include <fundix/OperationProgress.h>
#include <fundix/ResultOperationQueue.h>
#include <marbrel/CheckmarksService.h>
#include <marbrel/DialogViewEffect.h>
#include <store/Lifter.h>
#include <tesselcore/AutoGetReducer.h>
#include <tesselcore/FileState/FileStateReducerObserver.h>
#include <tesselcore/Folders/DirectoryObserver.h>
#include <tesselcore/Folders/FindModifiedFiles.h>
#include <tesselcore/Ghosts/GhostFileReducerObserver.h>
#include <tesselcore/Ghosts/GhostProgressObserver.h>
#include <tesselcore/Merge/MergeBranchReducer.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/Sync/ProjectSyncReducer.h>
#include <tesselmodel/CommitItem.h>

#include "tesselhost/CoreServices.h"
#include "tesselhost/Host.h"
#include "tesselhost/LinuxFileManagerService.h"

namespace marbrel {
class InspectDiffOperation;
class InspectorContext;
}  // namespace marbrel

namespace tesselhost {

using RootView = store::DispatchingMutatingStore<marbrel::AppState, marbrel::AppAction>;

// The root action of a core action.
inline marbrel::AppAction wrap(tesselcore::TesselAction action) {
    return marbrel::AppAction(marbrel::AppAction::tesselAction{std::move(action)});
}

// The commits on a repository's branch past its recorded head that the records never took (uploads
// of this host), oldest first, and how many of them, from the oldest, the remote-tracking branch holds.
struct Unrecorded {
    struct Upload {
        fundix::SHA id;
        std::string summary;  // the first line of its message
    };
    std::vector<Upload> commits;
    std::size_t onRemote = 0;
};

// Uploads the records never took that could not be decided, so the path that met them did not
// happen. The description says why and when to try again, in words that follow the path's heading
// ("Fetching Demo failed: ...", "The upload of Demo did not happen: ...").
class UndecidedUploadsError final : public fundix::ErrorImpl<UndecidedUploadsError> {
public:
    explicit UndecidedUploadsError(std::string message) : message_(std::move(message)) {}
    std::string description() const override { return message_; }
    std::string domain() const override { return "TesselHost.UndecidedUploadsError"; }
    friend bool operator==(const UndecidedUploadsError&, const UndecidedUploadsError&) = default;

private:
    std::string message_;
};

// One dialog as the host keeps it: what it shows, and what each button dispatches.
struct PendingDialog {
    Dialog shown;
    std::vector<std::optional<marbrel::AppAction>> actions;  // one per button
    bool asked = false;     // handed to the answerer
    bool answered = false;  // a button was pressed
};

// A dialog without buttons (a notice) of a screen that a command of the host waits on: the command
// tells it in its own outcome.
struct Notice {
    std::string title;
    std::string message;
    std::optional<fundix::Error> error;  // the error a notice of an error shows
};

// The notices of one screen (a project's sync screen and project requests, or the merge screen) while
// commands wait on it.
struct HeldNotices {
    int holders = 0;
    std::vector<Notice> notices;
    DialogOrigin origin = hostsOwn;  // of the latest command that holds them: the screen's dialogs are its
};
// A project's screen, or none for the merge screen.
using ScreenKey = std::optional<tessel::ProjectId>;

// The projects whose sync screen is shown to someone. Only their rows make previews: the program's
// own commands read row states and diffs, never pictures.
class SyncViewers {
public:
    void show(const tessel::ProjectId& project) {
        std::lock_guard lock(mutex_);
        shown_.insert(project);
        any_ = true;
    }
    void hide(const tessel::ProjectId& project) {
        std::lock_guard lock(mutex_);
        shown_.erase(project);
        any_ = !shown_.empty();
    }
    bool any() const { return any_; }
    bool shows(const tessel::ProjectId& project) const {
        if (!any_) return false;
        std::lock_guard lock(mutex_);
        return shown_.contains(project);
    }

private:
    mutable std::mutex mutex_;
    std::set<tessel::ProjectId> shown_;
    std::atomic<bool> any_{false};
};

struct Host::Impl : std::enable_shared_from_this<Host::Impl> {
    HostOptions options;
    HostServicesPtr services;
    std::shared_ptr<LinuxFileManagerService> files;
    std::shared_ptr<ravelin::Ravelin> ravelin;
    std::shared_ptr<tesselapi::API> api;
    std::shared_ptr<marbrel::DiffManager> appDiffs;
    tesselcore::DiffManagerPtr diffs;
    std::shared_ptr<marbrel::SketchPreviewService> previews;
    std::shared_ptr<marbrel::CheckmarksService> checkmarks;
    std::shared_ptr<HostServer> server;
    std::shared_ptr<ravelin::RavelinDelegate> repositoryNames;
    // The address each project's git runs were last given (without credentials), by project id.
    mutable std::mutex gitRemotesMutex;
    std::map<std::string, fundix::URL> gitRemotes;
    std::optional<fundix::URL> gitRemote(const std::string& projectId) const;
    // The address the web service (or the options) name for a project's repository, made safe for git:
    // a token it carries goes to the keychain for its host, and the address is kept without it.
    fundix::URL gitAddress(const tessel::GitProjectInfo& project, fundix::URL url);

    fundix::OperationQueuePtr fileQueue = fundix::ResultOperationQueue::make("tessel files");
    fundix::OperationQueuePtr loaderQueue = fundix::ResultOperationQueue::make("tessel loaders");
    fundix::OperationQueuePtr backgroundQueue = fundix::ResultOperationQueue::make("tessel background loaders");
    fundix::OperationQueuePtr commitQueue = fundix::ResultOperationQueue::make("tessel commits");
    fundix::OperationQueuePtr scanQueue = fundix::ResultOperationQueue::make("tessel folder scans");
    fundix::OperationQueuePtr repositoryQueue = fundix::ResultOperationQueue::make("tessel repositories");
    fundix::OperationQueuePtr hostQueue = fundix::ResultOperationQueue::make("tessel host");
    fundix::DispatchQueuePtr observerQueue = fundix::DispatchQueue::serial("tessel file states");

    std::optional<tesselcore::ProjectActionReducer> projectReducer;
    std::shared_ptr<tesselcore::ProjectSyncReducer> projectSync;
    std::shared_ptr<tesselcore::MergeBranchReducer> mergeBranch;
    std::shared_ptr<tesselcore::DirectoryObserver> directories;
    std::shared_ptr<store::RootStore<marbrel::AppAction>> root;
    std::unique_ptr<tesselcore::FileStateReducerObserver> fileStateObserver;
    std::unique_ptr<tesselcore::GhostFileReducerObserver> ghostObserver;
    std::unique_ptr<tesselcore::GhostProgressObserver> ghostProgress;
    std::unique_ptr<tesselcore::AutoGetReducerObserver> autoGetObserver;
    // The rows the automatic download looks at, kept by its observer: an update visits only those.
    std::shared_ptr<tesselcore::AutoGetCandidates> autoGetCandidates = std::make_shared<tesselcore::AutoGetCandidates>();
    std::shared_ptr<SyncViewers> syncViewers = std::make_shared<SyncViewers>();

    // The change inspector (HostInspector.cpp). A session lasts as long as its window, so its queue
    // is not one that `settle` waits for.
    struct OpenInspection {
        Inspection shown;
        std::shared_ptr<marbrel::InspectDiffOperation> session;
        bool presented = false;  // its window is shown
        bool closed = false;     // it ended; let go outside its own end
    };
    fundix::OperationQueuePtr inspectorQueue = fundix::ResultOperationQueue::make("tessel inspector");
    std::shared_ptr<marbrel::InspectorContext> inspectorContext;  // under `mutex`, made with the first session
    std::vector<OpenInspection> inspections;                      // under `mutex`, oldest first
    std::function<void(const Inspection&)> inspectionListener;    // under `mutex`

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::uint64_t dispatches = 0;
    std::uint64_t nextDialog = 1;
    std::vector<PendingDialog> dialogs;
    std::multiset<DialogOrigin> liveOrigins;  // of the commands whose scopes live
    std::map<ScreenKey, HeldNotices> heldNotices;
    std::vector<std::string> commits;
    // Uploads (and merges) whose commit is being made or pushed; the last commit whose push did not
    // end (under `mutex`).
    std::atomic<int> uploadsUnderWay{0};
    std::optional<std::string> unpushed;
    // The documents an automatic download left not written, each with the reason told (a watch tells
    // one failure once, not at every fetch after it).
    std::map<tessel::FileId, std::string> toldNotWritten;
    std::vector<fundix::URL> unsaved;
    std::atomic<bool> closing{false};
    std::atomic<bool> autoUpdateModified{false};
    std::atomic<bool> autoDeleteRemoved{false};
    std::atomic<bool> stopped{false};
    mutable std::mutex listenerMutex;
    std::shared_ptr<const DispatchListener> listener;
    std::shared_ptr<const DispatchListener> dispatchListener() const;

    // Building (Host.cpp).
    void makeServices();
    void build(marbrel::AppState initial);
    store::Reducer<marbrel::AppAction> composition();
    store::Reducer<marbrel::AppAction> loaderReducers();
    store::Reducer<marbrel::AppAction> screenReducers();
    void makeObservers();
    std::vector<fundix::OperationQueuePtr> queues() const;
    // Whether any work of the host is under way: an operation queued or running, or a folder scan.
    bool working() const;
    // Whether `holds` is true of the state, read in place under the store's read lock: a copy of a
    // large state per look would cost more than the look.
    bool stateHolds(fundix::FunctionRef<bool(const marbrel::AppState&)> holds) const;

    // Routing between the reducers and into dialogs (HostRouting.cpp).
    void route(const marbrel::AppAction& action, const RootView& view);
    void routeCore(const tesselcore::TesselAction& action, const RootView& view);
    void present(const marbrel::RoutingAction& action);
    // A dialog for `origin`: for the calling thread's command when none is given. A command whose
    // scope has ended can answer nothing: its dialogs go to the host's own user.
    void showDialog(std::string title, std::string message, std::vector<std::pair<std::string, std::optional<marbrel::AppAction>>> buttons,
                    std::optional<DialogOrigin> origin = std::nullopt);
    // A screen's dialog, or its notice to the command that waits on the screen.
    void showScreenDialog(const ScreenKey& screen, std::string title, std::string message, std::optional<fundix::Error> error,
                          std::vector<std::pair<std::string, std::optional<marbrel::AppAction>>> buttons);
    // Hands the new dialogs of the calling thread's command (the host's own, on a thread that works
    // for none) to the answerer.
    void answerDialogs();
    std::vector<Dialog> unanswered(DialogOrigin origin) const;  // under `mutex`
    // Every dialog of the calling thread's command (the host's own on a thread that works for none).
    std::vector<Dialog> ownDialogs() const;
    void pressButton(const marbrel::DialogViewEffect& effect);

    // The change inspector (HostInspector.cpp): opens a session for a row's request, after the
    // dispatch; its window's showing and closing, as the presenter reports them; all closed at the end.
    void inspect(const tesselcore::SyncRoutingAction::inspect& request, std::optional<fundix::Box<tessel::_File>> file);
    void inspectorShown(const void* session);
    void inspectorClosed(const void* session);
    void closeInspectors();

    // Repository work (HostRepository.cpp).
    tesselcore::ProjectSyncReducer::CommitOperation makeCommit(std::string comment, tessel::ProjectId project,
                                                               std::vector<tesselcore::SyncItem> items);
    // Reports its progress into `progress`, complete before the screen is told of the upload.
    void commit(const std::string& comment, const tessel::ProjectId& project, const std::vector<tesselcore::SyncItem>& rows,
                fundix::OperationProgress& progress);
    // Replaces the local documents of the items by their unpacked folders; notes those still the copy
    // their record names.
    void unpackForCommit(std::vector<tessel::CommitItem>& items, const tessel::TesselState& tessel, const fundix::URL& folder,
                         std::set<tessel::FileId>& committedAsRecorded);
    void refuseOverSingleFiles(const std::vector<tessel::CommitItem>& items, const tessel::_Project& project, const tessel::_Branch& branch);
    fundix::ResultOperationPtr<fundix::Unit> mergeCommit(tesselcore::MergeBranchReducer::MergeCommitInput input);
    void fetch(const tessel::ProjectId& project);
    // Brings the records of the branch to its remote-tracking head as the last fetch left it: the
    // branch's head and origin, and the origins of the documents the new commits changed.
    void followRemote(const tessel::ProjectId& project, const std::shared_ptr<ravelin::RepoRequestService>& service,
                      const tessel::BranchId& branch);
    // The same after a rewrite of the remote's history, `base` the commit both histories share.
    void followRewrite(const tessel::ProjectId& project, const std::shared_ptr<ravelin::RepoRequestService>& service,
                       const tessel::BranchId& branch, const fundix::SHA& from, const std::optional<fundix::SHA>& base,
                       const fundix::SHA& to, tesselcore::FileMap current);
    void switchBranch(const tessel::ProjectId& project, const std::string& name);
    void removeBranch(const tessel::ProjectId& project, const tessel::BranchId& branch);
    // Uploads an earlier run (or this one) left unrecorded (HostRecovery.cpp). What the repository
    // says of the project's active branch, without asking the remote; none when all is recorded.
    struct UnrecordedBranch {
        std::shared_ptr<ravelin::RepoRequestService> service;
        std::string branch;
        fundix::SHA recordedHead;
        Unrecorded uploads;
    };
    std::optional<UnrecordedBranch> unrecordedUploads(const tessel::ProjectId& project);
    // The one gate before every path that reads the remote into the records of the project's active
    // branch or moves that branch (a fetch, an upload, a branch switch or merge): the uploads on the
    // repository's branch that the records never took are decided first. Those the remote has
    // (asking it when the remote-tracking branch cannot tell) are recorded, oldest first, told through
    // `warn` and kept in `takenUp`; the others are taken back. While that cannot be decided, throws
    // `UndecidedUploadsError` with why, in one line (whether the remote could not be asked or this
    // machine failed, and when to `work` again: "fetch", "upload", "merge"), and nothing moves past them.
    std::vector<RecoveredUpload> passUploadGate(const tessel::ProjectId& project, const std::string& work);
    std::vector<RecoveredUpload> takenUp;  // under `mutex`: what the gate took up in this run, oldest first
    // Moves the records of the branch standing at `parent` to the upload `made`, as after its push.
    std::optional<RecoveredUpload> recordUpload(const tessel::ProjectId& project, const fundix::SHA& parent, const fundix::SHA& made);
    // Pushes the commit `made` of an upload or a merge to `branch` (which stood at `kept` before it):
    // done, it is one of `commits`; failed, the failure is thrown, the commit taken back first when
    // the push sent nothing, else kept as `unpushed` for the program to name.
    void pushCommit(const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& branch, const fundix::SHA& made,
                    const fundix::SHA& kept, const char* what);
    // After the push of the commit `made` (on `branch`, made on `kept`) failed with `error`: a push the
    // Git host refused before it took anything sent nothing, and its commit goes back off the branch
    // at once (its documents upload again), never left for the gate to tell as an upload that may
    // have reached the remote. Any other failure leaves the commit to the gate.
    void takeBackUnsentPush(const fundix::Error& error, const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& branch,
                            const fundix::SHA& made, const fundix::SHA& kept);

    // Project folders (HostAccount.cpp): refuses a folder that is, holds or lies inside one of the
    // program's own folders or another project's folder (but `except`'s); keeps the project's records
    // in the folder `real` from now on.
    void requireFreeFolder(const std::filesystem::path& real, const std::optional<tessel::ProjectId>& except) const;
    // The first half of the above: refuses a folder that is, holds or lies inside one of the program's own.
    void requireOutsideOwnFolders(const std::filesystem::path& real) const;
    void relocate(const tessel::ProjectId& project, const std::filesystem::path& real);
    // Removes this machine's repository of the project, as `records` (taken before the project's were
    // removed) name the projects' folders: only what the program made, never a project's folder.
    void removeRepository(const tessel::GitProjectInfo& project, const tessel::TesselState& records);

    // How far the commit under way has read its documents (one commit runs at a time).
    struct CommitCount {
        std::mutex mutex;
        std::size_t done = 0, total = 0;
        std::string document;
    } commitCount;
    // Whether the calling thread's waits tell `options.progress`.
    bool showsProgress() const;
    // Tells `options.progress` at most four times a second.
    void tellProgress(const WorkProgress& progress, std::chrono::steady_clock::time_point& last) const;
    // How far the downloads under way have come, told by every wait that is told nothing else: the
    // rows of the sync screens that went into downloading since none was are the whole, those of them
    // that left it are done, and one being written is at hand.
    struct DownloadCount {
        std::mutex mutex;
        std::set<tessel::FileId> seen;
        std::chrono::steady_clock::time_point told{};
    };
    mutable DownloadCount downloadCount;
    void tellDownloads() const;

    // Writes the persisted state now (not when the state was given by the caller); one write at a time.
    void saveState();
    std::mutex saveMutex;

    // The commit's author: the signed-in user's name and e-mail.
    std::pair<std::string, std::string> author() const;
    std::shared_ptr<ravelin::RepoRequestService> repository(const tessel::ProjectId& project) const;

    void dispatch(tesselcore::TesselAction action) { root->dispatchAction(wrap(std::move(action))); }
    void dispatchBranch(const tessel::ProjectId& project, const tessel::BranchId& branch, tesselcore::BranchAction action);
    // Runs an operation to its end on the calling thread's behalf (the main queue runs meanwhile).
    template <class Op>
    void runToEnd(const Op& op, const char* what);
    // Waits until `done` holds; `eachTurn`, when given, runs between its looks (outside every lock).
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout, const std::function<void()>& eachTurn = {});
    // Whether the calling thread's command was asked to stop (the program's own on the main thread);
    // never once the host stops.
    bool stopAsked() const;
};

// While it lives, the notices of a screen go to the command that waits on it instead of becoming
// dialogs, so that a failure is told once, by the command; those it leaves become dialogs at its end.
class NoticeHold {
public:
    NoticeHold(Host::Impl& impl, ScreenKey screen);
    ~NoticeHold();
    NoticeHold(const NoticeHold&) = delete;
    NoticeHold& operator=(const NoticeHold&) = delete;
    bool any() const;
    // The notices so far: the command tells them.
    std::vector<Notice> take();

private:
    Host::Impl& impl_;
    ScreenKey screen_;
};

template <class Op>
void Host::Impl::runToEnd(const Op& op, const char* what) {
    op->run();
    if (!waitFor([&] { return op->isFinished(); }, options.commandTimeout))
        throw HostError(std::string(what) + " did not finish in time");
    if (auto error = op->error()) error->raise();
}

}  // namespace tesselhost
