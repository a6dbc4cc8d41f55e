#pragma once
// The host of the whole system: one root store of the application state with the state core's store
// inside it, every reducer of the core registered on its field and built once with its services, the
// routing of effects between them, and the host's own duties (fetches and their reports, the commit
// of an upload and of a branch merge, sign-in, projects and branches, dialogs, the persisted state).
// The program `tessel`, the end-to-end tests and the whole-host benchmarks all run on it.
//
// Threads: the store reduces on the dispatching thread; work runs on the host's operation queues and
// reports back by dispatching. Handlers that the system sends to the main queue run while the main
// thread waits in `waitUntil`/`settle`/`run`. Another thread may wait too, for a command of its own
// (`CommandScope`): its waits answer its command's dialogs and never run the main queue, which the
// main thread keeps running meanwhile.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fundix/Error.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <marbrel/InspectMode.h>
#include <store/RootStore.h>
#include <tesselcore/Loaders/DiffManager.h>
#include <tesselcore/Sync/SyncActions.h>
#include <tesselcore/TesselAction.h>
#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/RemoteProject.h>

#include "tesselhost/HostFolders.h"
#include "tesselhost/HostSettings.h"

namespace ravelin {
class Ravelin;
}
namespace tesselapi {
class API;
}
namespace marbrel {
class DiffManager;
}
namespace tesselcore {
struct ProjectActionReducer;
}

namespace tesselhost {

class LinuxFileManagerService;

// A failure of a host command, worded for the user.
class HostError final : public fundix::ErrorImpl<HostError> {
public:
    explicit HostError(std::string message) : message_(std::move(message)) {}
    std::string description() const override { return message_; }
    std::string domain() const override { return "TesselHost.HostError"; }
    friend bool operator==(const HostError&, const HostError&) = default;

private:
    std::string message_;
};

// Ends a command whose run was asked to stop (an interrupt or a termination): thrown by the waits of
// the command's thread, never once the host stops.
struct HostInterrupted : std::runtime_error {
    HostInterrupted() : std::runtime_error("Interrupted") {}
};

// Who a dialog is for: the command that caused it, by the origin its thread's `CommandScope` gave, or
// the host's own user (`hostsOwn`): the program's terminal, and beside a running watch the watch's,
// for what the file manager and the editor asked.
using DialogOrigin = std::uint64_t;
constexpr DialogOrigin hostsOwn = 0;

// A dialog that the system asks the user to answer.
struct Dialog {
    std::uint64_t id = 0;  // in the order the dialogs were asked for
    DialogOrigin origin = hostsOwn;
    std::string title;
    std::string message;
    std::vector<std::string> buttons;  // titles, in order; a dialog without buttons is only shown
};

// One row of a project's sync screen, as the host's commands show it.
struct SyncRow {
    tessel::FileId id;
    std::string path;
    tesselcore::SyncItemState state = tesselcore::SyncItemState::processing;
    tesselcore::SyncItemSection section = tesselcore::SyncItemSection::processing;
    std::optional<std::string> error;
    // The row's failure is the machine's (no room left to check the document): the document could
    // not be checked, which says nothing of it.
    bool notChecked = false;
};

// A document the system passes over because it cannot take it, as the program lists it.
struct UnreadableDocument {
    std::string path;    // as a person reads it (bytes that are not UTF-8 shown as \xNN)
    std::string state;   // in words: "cannot be uploaded", "cannot be read"
    std::string reason;  // why, with what to do
};

// Whether the row keeps a teammate's change out of the folder after a download: still to download,
// changed on both sides, or added here and by a teammate under one name.
bool keepsADownload(const SyncRow& row);
// What a download that left such rows tells: each row named with its state in words, and how to
// settle them.
std::string notDownloadedText(const std::string& project, const std::vector<SyncRow>& rows);

// A document's changes as the change inspector shows them: what a sync row asked to inspect.
struct Inspection {
    tessel::ProjectId project;
    tessel::FileId file;
    std::string path;  // the document in the project folder
    tessel::DocumentDiff diff;
    std::optional<tessel::SelectionModel> selection;  // the user's decisions so far
    std::optional<std::string> selectedId;            // the change shown first
    marbrel::InspectMode mode;
};

// How a document changed on both sides is settled: keep this side's version, take the teammate's,
// or decide change by change (change id to "local" or "remote" decisions).
struct Resolution {
    enum class Kind { mine, theirs, decisions };
    Kind kind = Kind::mine;
    tessel::ConflictMap decisions;
};

// Who follows the host's dispatches (the service of the file manager and the editor).
struct DispatchListener {
    // Every action as the store reduces it, nested ones too, on the dispatching thread under the
    // store's lock: it must be quick and must not read the store.
    std::function<void(const marbrel::AppAction&)> action;
    // After a dispatch was reduced and its observers were told, on the dispatching thread.
    std::function<void()> dispatched;
};

// How far a long piece of work has come, as a progress line shows it: the documents done of the whole,
// and the one at hand.
struct WorkProgress {
    std::string what;  // "Downloading", "Uploading"
    std::size_t done = 0;
    std::size_t total = 0;
    std::string document;  // relative to the project's folder; empty when none is at hand
};

// Answers a dialog with the index of the pressed button, or none to leave it unanswered.
using DialogAnswerer = std::function<std::optional<std::size_t>(const Dialog& dialog)>;

// An upload of an earlier run that reached the remote although that run ended before recording it.
struct RecoveredUpload {
    tessel::ProjectId project;
    std::string commit;              // its hash
    std::string comment;             // the first line of its message
    std::vector<std::string> paths;  // the documents it changed, as the folder names them after it
};

struct HostOptions {
    HostFolders folders;
    // None: read from "settings.json" in the settings folder (the defaults when it is missing).
    std::optional<HostSettings> settings;
    // None: read from the state file (the initial state when it is missing).
    std::optional<marbrel::AppState> state;
    // Told what the user should know that is no failure of the command (a state file moved aside).
    std::function<void(const std::string&)> warn;
    // Asked for every dialog, on a thread that waits for its origin (the host's own dialogs on the
    // main thread, a command's on the command's thread); none: dialogs stay unanswered.
    DialogAnswerer answer;
    // Told, on the thread that waits for a download or an upload of documents (at most four times a
    // second), how far it has come.
    std::function<void(const WorkProgress&)> progress;
    // Whether the run was asked to stop; once it holds, a wait on the main thread throws
    // `HostInterrupted` (until the host stops). None: never.
    std::function<bool()> interrupted;
    // How long the waits of one command may take before the command fails.
    std::chrono::seconds commandTimeout{600};
    // Where a project's repository is; none (or a none answer): the web service says.
    std::function<std::optional<fundix::URL>(const tessel::GitProjectInfo&)> repositoryURL;
    // The state core's diff service; none: the application's diff manager over the document diff tool.
    std::shared_ptr<const tesselcore::TC_DiffManagerProtocol> diffService;
    // The run only reports (a command that shows what is): it writes nothing. No document is placed,
    // replaced or removed in a project's folder (neither the automatic download nor a ghost file
    // runs), and the state is not saved; what the run worked out is worked out again by the next.
    bool onlyReports = false;
    // Tests only: runs once an upload's documents were read (by its commit, or by the recovery of an
    // unrecorded upload the remote has) and before its records move, so that a save can land in
    // between. On the commit's queue for a commit: it must not wait for the host to settle.
    std::function<void(const tessel::ProjectId&)> beforeUploadRecordsForTesting;
};

class Host;

// What a thread works for while a `CommandScope` lives on it: one command of the program.
struct CommandContext {
    // The origin of the dialogs the command's work raises; the thread's waits hand those, and only
    // those, to the answerer.
    DialogOrigin origin = hostsOwn;
    // The folder relative document paths are taken from (`documentPath`); none: the process's own.
    std::optional<std::filesystem::path> folder;
    // Whether the command was asked to stop: its waits then throw `HostInterrupted`.
    std::function<bool()> stopped;
    // Whether its waits tell `HostOptions::progress` how far the downloads under way have come.
    bool showsProgress = true;
};

// Puts the calling thread to work for one command of the host while it lives. A dialog of the command
// raised once the scope has ended goes to the host's own user.
class CommandScope {
public:
    CommandScope(Host& host, CommandContext context);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;
    // The calling thread's, if any.
    static const CommandContext* current();

private:
    Host& host_;
    CommandContext context_;
    const CommandContext* previous_;
};

class Host : public std::enable_shared_from_this<Host> {
public:
    static std::shared_ptr<Host> make(HostOptions options);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The first action of a run (`started(hidden:)`), after the store was handed to the legacy coordinator.
    void start(bool hidden = true);
    // Waits for the work in flight, writes the state, stops the network work and the watches.
    void stop();
    // Stops as a run asked to stop does: the downloads in flight end after the document being
    // written (what was written is recorded), then as `stop`.
    void interrupt();
    // The downloads in flight of the projects end after the document being written (what was written
    // is recorded); the host goes on.
    void cancelDownloads(const std::vector<tessel::ProjectId>& projects);
    // Ends the network work for good: the fetches and pushes running now end (their git runs with
    // them) and none starts again, retries included. For a run asked to stop now.
    void stopNetwork();
    // Whether an upload (or the upload of a merge) is under way: its commit being made or pushed.
    bool uploadUnderWay() const;
    // Waits until no upload is under way, running the main queue meanwhile; false when `stopNow`
    // held first.
    bool finishUploads(const std::function<bool()>& stopNow);
    // The commit of an upload of this run whose push did not end (stopped, or failed so that whether
    // it reached the remote is not known); none when every push ended or its commit was taken back.
    std::optional<std::string> unpushedCommit() const;

    const HostFolders& folders() const;
    const HostSettings& settings() const;
    std::shared_ptr<store::RootStore<marbrel::AppAction>> store() const;
    marbrel::AppState state() const;
    void dispatch(marbrel::AppAction action);
    void send(tesselcore::TesselAction action);

    // Waits until `done` holds for the state, running the main queue meanwhile; false on time-out.
    // `done` sees the state in place under the store's read lock: it must not dispatch or wait.
    bool waitUntil(const std::function<bool(const marbrel::AppState&)>& done,
                   std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Waits until no operation of the host runs and no action was dispatched in a round.
    bool settle(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    // Runs the main queue and answers dialogs until `stop()` returns true.
    void run(const std::function<bool()>& stop);
    // Writes the persisted state now.
    void save();
    // Takes up, for every project of the signed-in user, the uploads that an earlier run left
    // unrecorded (killed after their commits), oldest first: those the remote has are recorded as
    // uploaded, those it lacks are dropped and their documents upload again. Asks the remote only when
    // the repository cannot tell. Run it once the start has settled; a failure is logged and leaves the
    // project as it was (every later fetch, upload, branch switch or merge decides them first, and does
    // not happen while it cannot). Each one taken up is told through `warn`.
    std::vector<RecoveredUpload> recoverInterruptedUploads();
    // Every upload of an earlier run taken up so far in this run (at the start, or by a later fetch,
    // upload or merge, which take them up first), oldest first. Each was told through `warn` as taken up.
    std::vector<RecoveredUpload> takenUpUploads() const;

    // Dialogs of `origin` asked for and not answered, oldest first; without, those of the calling
    // thread's command (the host's own when it works for none).
    std::vector<Dialog> unansweredDialogs(std::optional<DialogOrigin> origin = std::nullopt) const;
    // Dialogs shown so far, answered or not, oldest first, of every origin.
    std::vector<Dialog> dialogs() const;
    // Presses button `button` of dialog `id`; false when there is no such dialog or button.
    bool answer(std::uint64_t id, std::size_t button);

    // Sign-in: the password is used once and never kept. Throws `HostError` with the service's message.
    void signIn(const std::string& username, const std::string& password);
    void signOut(bool deleteData);
    // The signed-in user's projects on the web service.
    std::vector<tessel::_RemoteProject> remoteProjects();
    // Adds the remote project in `folder` (made when missing, refused when it holds a project already)
    // and fetches it. Gives the new project's id.
    tessel::ProjectId addProject(const tessel::RemoteProjectId& remoteId, const std::filesystem::path& folder);
    // Keeps the project in `folder` from now on: its folder moved there, or was given back after it
    // went missing. Refused for a folder that is no folder, or that holds or lies inside another project's.
    void moveProject(const tessel::ProjectId& project, const std::filesystem::path& folder);
    // Forgets the project on this machine: its records and its copy of the repository. Its folder
    // keeps the documents, and the remote project stays as it is.
    void removeProject(const tessel::ProjectId& project);
    // Records the folder of a project of the signed-in user as missing when it is no longer where the
    // records say, and follows one that is back at its place (made again after its deletion).
    void checkProjectFolders();
    // What is wrong with the project's folder, in words with what to do; none when nothing is.
    std::optional<std::string> folderProblem(const tessel::ProjectId& project) const;
    // The signed-in user's local project named by its id, remote id, name or folder; throws when none
    // or several match.
    tessel::ProjectId project(const std::string& named) const;
    // Fetches the project's active branch and reports what changed. Throws on failure.
    void fetch(const tessel::ProjectId& project);
    // Fetches every project of the signed-in user; failures are logged and returned.
    std::vector<fundix::Error> fetchAll();
    // Refreshes the projects' records from the web service's listing (`update`).
    void refreshProjects();

    // Branches: creates `name` from the active branch's head on the remote, or makes it the active
    // branch (its documents replace the folder's; refused with local changes).
    void createBranch(const tessel::ProjectId& project, const std::string& name);
    void switchBranch(const tessel::ProjectId& project, const std::string& name);

    // The sync screen's work without a screen. `openSync` opens the project's screen, rescans its
    // folder and waits until every row has settled; the others act on rows of an open screen and wait
    // for the outcome. A failure of the work (a row's or the screen's error) is thrown as `HostError`.
    // `shown`: a person looks at the screen, so its rows make previews of their changes; the screen
    // stays shown until it is closed. The program's own commands leave it false.
    std::vector<SyncRow> openSync(const tessel::ProjectId& project, bool shown = false);
    std::vector<SyncRow> syncRows(const tessel::ProjectId& project) const;
    // The rows once the project's folder has been read again and what that starts has settled: the
    // folder as it is now, with a change the folder watch has not reported yet.
    std::vector<SyncRow> freshSyncRows(const tessel::ProjectId& project);
    void closeSync(const tessel::ProjectId& project);
    // Whether a person is shown the project's sync screen: opened as shown, and neither closed by
    // `closeSync` nor by the screen itself (its cancel closes it).
    bool showsSync(const tessel::ProjectId& project) const;
    // Why the row's document is not uploaded, with what to do: its change cannot go up as it stands
    // (it cannot be read or checked, it was added on both sides, it is changed on both sides), or it
    // has none.
    std::string whyNotUploaded(const tessel::ProjectId& project, const tessel::FileId& row) const;
    // Uploads the rows (all rows to upload when empty) as one commit with `comment`; its hash.
    std::string upload(const tessel::ProjectId& project, const std::string& comment, std::vector<tessel::FileId> rows = {});
    // Downloads the rows (all rows to download when empty).
    void download(const tessel::ProjectId& project, std::vector<tessel::FileId> rows = {});
    // The automatic download after a fetch: the documents a teammate added, and those changed, renamed
    // or removed on the remote side as the settings (or a document's own mark) allow, are downloaded
    // now. Nothing happens when none of the project's documents qualifies.
    // The documents are judged once the host's work on them has ended: with `wait` that is waited for;
    // without, false comes back at once while the work goes on (nothing done), to be asked again later.
    bool downloadAutomatically(const tessel::ProjectId& project, bool wait);
    // Settles a conflict row and applies the result to the local document, ready to upload. A
    // document added here and by a teammate under one name is settled too: with `mine` it goes up
    // over the teammate's, with `theirs` the teammate's takes its place and a copy of it is kept
    // beside it under a free name (given back, relative to the project's folder).
    std::optional<std::string> resolve(const tessel::ProjectId& project, const tessel::FileId& row, const Resolution& resolution);
    // Settles a document added here and by a teammate under one name (see `resolve`).
    std::optional<std::string> resolveAddedOnBoth(const tessel::ProjectId& project, const tessel::FileId& row, const Resolution& resolution);
    // The row of the document at `path` (named as `documentPath` takes it).
    tessel::FileId rowAt(const tessel::ProjectId& project, const std::string& path) const;
    // The path inside the project's folder of the document that `given` names, as a user types it: a
    // relative path is taken from the current folder (the calling thread's command's, else the
    // process's own) when that folder is inside the project, else
    // from the project's folder. A path that leads out of the project (through "..", or a symbolic
    // link on the way or at its end) is refused, and so is a relative path that, from a current
    // folder outside the project, names an item there: it never stands for the project's namesake.
    std::string documentPath(const tessel::ProjectId& project, const std::string& given) const;

    // The documents of the project the system passes over: those in its folder whose name is not
    // UTF-8 (no commit can name them) and those the active branch's head keeps as a single file (added
    // by other means; the system reads documents kept as the folder of their parts). Logged once found.
    std::vector<UnreadableDocument> unreadableDocuments(const tessel::ProjectId& project) const;

    // The change inspector: a sync row's "inspect" opens an inspection of its document. The host has
    // no window of its own; `shown` is told (on the waiting thread, as the main queue runs) when one
    // opens. `inspections` are those open now, oldest first; `closeInspection` closes the document's
    // as its window's close would, and is false when none is open.
    void setInspectionListener(std::function<void(const Inspection&)> shown);
    std::vector<Inspection> inspections() const;
    bool closeInspection(const tessel::FileId& file);

    // Merges branch `branch` into the main branch (or the main branch into it), resolving documents
    // changed on both with `resolutions` (by path; absent: the dialog or the failure says which).
    std::string mergeBranch(const tessel::ProjectId& project, const std::string& branch, bool intoMain,
                            const std::map<std::string, Resolution>& resolutions, const std::string& message);

    // Services, for tests and the program's output.
    std::shared_ptr<ravelin::Ravelin> repositoryManager() const;
    std::shared_ptr<tesselapi::API> api() const;
    std::shared_ptr<LinuxFileManagerService> fileManager() const;
    // The project reducer as the host built it, with the host's services.
    const tesselcore::ProjectActionReducer& projectReducer() const;
    // The repository folder of a project.
    std::filesystem::path repositoryFolder(const tessel::ProjectId& project) const;
    // Changes the two automatic-download switches for this run and tells the automatic download.
    void setAutoDownload(bool modified, bool removed);
    // The documents the host holds as open with unsaved changes (the editor's).
    void setOpenAndUnsavedFiles(std::vector<fundix::URL> urls);
    // The one listener of the dispatches; none ends it.
    void setDispatchListener(std::shared_ptr<const DispatchListener> listener);
    // Called (on a queue of the host) with the URL of a document that a download replaced.
    void setDocumentReload(std::function<void(const fundix::URL&)> reload);
    // A dialog for `origin` (the host's own user unless given): its buttons, in order, with the action
    // each dispatches.
    void showDialog(std::string title, std::string message, std::vector<std::pair<std::string, std::optional<marbrel::AppAction>>> buttons,
                    DialogOrigin origin = hostsOwn);
    // The commits the host made (uploads and merges), oldest first.
    std::vector<std::string> commits() const;

    struct Impl;

private:
    friend class CommandScope;
    explicit Host(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tesselhost
