#pragma once
// A test host of project synchronisation on one real root store whose action carries the core's root
// action. It registers one of each sync reducer (the sync reducer on `syncModel`, the project-sync
// reducer on each entry through the core's entry lifter, the row reducer through its lifter, the
// branch-head reducer on `branchHeads`) beside the real file actions, file reducer, file states and
// loaders (the document diff tool stand-in through the application's diff manager), over a clone of a
// local bare repository made with stock git. It builds every reducer's context afresh per action,
// records what the screen routes to it (and dispatches a pressed button's action), records the branch
// removals the branch-head reducer asks for, commits and pushes uploads, and fetches on request.
//
// The project is "P" (remote "RP") of the signed-in user "U", on its branch "B" ("master"). Waits are
// bounded; the host's code lives in the .cpp.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/URL.h>
#include <store/RootStore.h>
#include <tesselcore/BranchHeadReducer.h>
#include <tesselcore/DiffManager.h>
#include <tesselcore/MergeBranchReducer.h>
#include <tesselcore/SyncActions.h>

#include "AppRoot.h"

namespace ravelin {
class Ravelin;
}

namespace sync_host {

using app_root::AppAction;
using app_root::AppState;

inline constexpr std::chrono::seconds kHostWait{120};

struct SyncHostOptions {
    std::filesystem::path work;           // this host's scratch folder: repositories, caches, tool folders
    std::filesystem::path origin;         // the bare repository the clone fetches from and pushes to
    std::filesystem::path projectFolder;  // made when missing
    std::string authorName = "Ann Lee";
    std::string authorEmail = "ann@example.com";
    // The diff service of the file states, loaders and file actions; none: the application's, over the
    // document diff tool stand-in and the repository.
    tesselcore::DiffManagerPtr diffService;
    // The two download settings. When given, the project starts never fetched (no `lastFetch`), and the
    // host registers the automatic download: its observer on the shared state and the sync models, its
    // reducer on `autoGet`, its `get` routed to the screen's `download` (not user-initiated), and the
    // project action `fetched` (which records the first fetch).
    struct AutoGet {
        bool autoUpdateModified = false;
        bool autoDeleteRemoved = false;
    };
    std::optional<AutoGet> autoGet;
};

class SyncHost {
public:
    static tessel::ProjectId project();
    static tessel::BranchId branch();

    explicit SyncHost(SyncHostOptions options);
    ~SyncHost();
    SyncHost(const SyncHost&) = delete;
    SyncHost& operator=(const SyncHost&) = delete;

    std::shared_ptr<store::RootStore<AppAction>> store() const;
    AppState state() const;
    void send(tesselcore::TesselAction action);
    // A project-sync action, or a screen action, for the project.
    void sync(tesselcore::ProjectSyncAction action);
    void view(tesselcore::SyncViewAction action);

    // Fetches the project's repository, walks the new commits with the modified-files search and
    // dispatches `updateHead` and `setOrigin` for the branch. False when a step failed.
    bool fetch();
    // Scans the project folder against the branch's records and dispatches `updateLocalFiles`.
    bool scan();

    // Waits, bounded, until `done` holds for the state (checked after every dispatch).
    bool waitUntil(const std::function<bool(const AppState&)>& done, std::chrono::seconds timeout = kHostWait);
    // Waits, bounded, until no operation of the host runs and the store's queue is empty.
    bool settle(std::chrono::seconds timeout = kHostWait);

    // The routing requests of the screen, in order.
    std::vector<tesselcore::SyncRoutingAction> routings() const;
    // Presses button `button` of the dialog of routing request `routing`; false without such a button.
    bool press(std::size_t routing, std::size_t button);
    // The branches the branch-head reducer asked the host to remove.
    std::vector<tesselcore::BranchHeadAction::removeBranch> removedBranches() const;
    // The commits the uploads made, oldest first.
    std::vector<std::string> commits() const;
    // The documents open with unsaved changes, as the host's memory holds them.
    void setOpenAndUnsavedFiles(std::vector<fundix::URL> urls);
    // Changes the download settings and tells the automatic download (with `autoGet` only).
    void setAutoGetSettings(SyncHostOptions::AutoGet settings);
    // Records the project as fetched from the listing: `fetched` with the project's `updatedAt`.
    void markFetched();

    std::shared_ptr<ravelin::Ravelin> repositoryManager() const;
    // The clone the repository manager keeps for the project.
    std::filesystem::path repositoryFolder() const;
    const std::filesystem::path& projectFolder() const;

    // The project's sync model, if any.
    std::optional<tesselcore::ProjectSyncModel> model() const;

    // The merge commit of a branch merge on the host's repository, with the host's author: unstarted,
    // as the merge-branch reducer's `mergeCommit` returns it.
    fundix::ResultOperationPtr<fundix::Unit> mergeCommit(tesselcore::MergeBranchReducer::MergeCommitInput input) const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// The state of a row of the model; none without a row.
std::optional<tesselcore::SyncItemState> rowState(const AppState& state, const tessel::FileId& id);
std::optional<tesselcore::SyncItemSection> rowSection(const AppState& state, const tessel::FileId& id);
// The file id of the branch's record whose document path (local, head or origin) is `path`.
std::optional<tessel::FileId> fileAt(const AppState& state, const std::string& path);

}  // namespace sync_host
