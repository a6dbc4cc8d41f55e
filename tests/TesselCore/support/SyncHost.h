#pragma once
// The application's host (`tesselhost::Host`) over a clone of a local bare repository made with stock
// git, in the shape the synchronisation tests drive it: project "P" (remote "RP") of the signed-in
// user "U" on its branch "B" ("master"), the document diff tool stand-in, the project's remote given
// directly (no web service). Every reducer, lifter and route is the host's own; this only sets the
// host up and names the steps a test takes. Waits are bounded.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Log.h>
#include <fundix/URL.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <store/RootStore.h>
#include <tesselcore/Loaders/DiffManager.h>
#include <tesselcore/Merge/MergeBranchReducer.h>
#include <tesselcore/Sync/SyncActions.h>
#include <tesselhost/Host.h>

namespace ravelin {
class Ravelin;
}

namespace sync_host {

using marbrel::AppAction;
using marbrel::AppState;

inline constexpr std::chrono::seconds kHostWait{120};

struct SyncHostOptions {
    std::filesystem::path work;           // this host's home: state, settings, caches, repositories
    std::filesystem::path origin;         // the bare repository the clone fetches from and pushes to
    std::filesystem::path projectFolder;  // made when missing
    std::string authorName = "Ann Lee";
    std::string authorEmail = "ann@example.com";
    // The state core's diff service; none: the application's, over the document diff tool stand-in.
    tesselcore::DiffManagerPtr diffService;
    // The two download settings. When given, the project starts never fetched (no `lastFetch`) with
    // the listing's date set, as a project just added.
    struct AutoGet {
        bool autoUpdateModified = false;
        bool autoDeleteRemoved = false;
    };
    std::optional<AutoGet> autoGet;
    // The state the host starts from instead of a new project's (a state file an earlier run wrote).
    std::optional<AppState> state;
    // Runs where an upload (or the recovery of one) has read the folder and not yet moved the records.
    std::function<void(const tessel::ProjectId&)> beforeUploadRecords;
};

class SyncHost {
public:
    static tessel::ProjectId project();
    static tessel::BranchId branch();

    explicit SyncHost(SyncHostOptions options);
    ~SyncHost();
    SyncHost(const SyncHost&) = delete;
    SyncHost& operator=(const SyncHost&) = delete;

    tesselhost::Host& host() const { return *host_; }
    std::shared_ptr<store::RootStore<AppAction>> store() const;
    AppState state() const;
    void send(tesselcore::TesselAction action);
    // A project-sync action, or a screen action, for the project.
    void sync(tesselcore::ProjectSyncAction action);
    void view(tesselcore::SyncViewAction action);

    // The host's fetch of the project. False when it failed.
    bool fetch();
    // A scan of the project folder by the folder-event reducer, applied. False when it did not settle.
    bool scan();

    bool waitUntil(const std::function<bool(const AppState&)>& done, std::chrono::seconds timeout = kHostWait);
    bool settle(std::chrono::seconds timeout = kHostWait);

    // The dialogs the system asked for, in order.
    std::vector<tesselhost::Dialog> routings() const;
    // Presses button `button` of dialog `routing` (an index into `routings()`); false without one.
    bool press(std::size_t routing, std::size_t button);
    // The commits the uploads made, oldest first.
    std::vector<std::string> commits() const;
    void setOpenAndUnsavedFiles(std::vector<fundix::URL> urls);
    void setAutoGetSettings(SyncHostOptions::AutoGet settings);
    // Records the project as fetched from the listing: `fetched` with the project's `updatedAt`.
    void markFetched();

    std::shared_ptr<ravelin::Ravelin> repositoryManager() const;
    std::filesystem::path repositoryFolder() const;
    const std::filesystem::path& projectFolder() const;
    std::optional<tesselcore::ProjectSyncModel> model() const;

private:
    SyncHostOptions options_;
    std::shared_ptr<tesselhost::Host> host_;
};

// What the hosts of a test log (they share the process's default logger), kept while the object
// lives, for a failure's message: the lines "<level> <message>" in order, at most the last `limit`
// characters.
class HostLog {
public:
    explicit HostLog(std::size_t limit = 60000);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;
    std::string text() const;

private:
    class Recorder;
    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<fundix::LoggerProtocol> previous_;
};

// The state of a row of the model; none without a row.
std::optional<tesselcore::SyncItemState> rowState(const AppState& state, const tessel::FileId& id);
std::optional<tesselcore::SyncItemSection> rowSection(const AppState& state, const tessel::FileId& id);
// The file id of the branch's record whose document path (local, head or origin) is `path`.
std::optional<tessel::FileId> fileAt(const AppState& state, const std::string& path);

}  // namespace sync_host
