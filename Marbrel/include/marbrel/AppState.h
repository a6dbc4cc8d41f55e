#pragma once
// The application's root state and its routing state. `AppState` is the one value of the host's root
// store: the core's record of all entities, the routing of the main window and the alerts, the
// service configuration switches, an upload preference, the state of every background loader and of
// the folder-observation, ghost-file, branch-head, sync and merge reducers, and two flags of the run.
//
// Its persisted form is one JSON object: the keys of `TesselState`, then "oauth", "providers",
// "uploadsDiffsWithCommit" (null when absent), "fs", "info", "2way", "3way", "fast", "heads",
// "downloads" and "ghosts". The routing, the sync and merge screen models, the preview and checkmark
// loaders and the two run flags are never written and come back initial.

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <tesselcore/FileActions/DownloadRecords.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Ghosts/GhostFileModel.h>
#include <tesselcore/Loaders/LoaderJobs.h>
#include <tesselcore/Merge/MergeBranchModel.h>
#include <tesselcore/Sync/BranchHeadReducer.h>
#include <tesselcore/Sync/ProjectSyncModel.h>
#include <tesselcore/Sync/SyncActions.h>
#include <tesselmodel/ConfigResponse.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/OAuthConfig.h>
#include <tesselmodel/TesselState.h>

#include "marbrel/Screen.h"

namespace marbrel {

struct AppAction;

// The route of the main window.
struct MainRoute {
    std::vector<Screen> stack;
    bool isShown = false;
    std::optional<tessel::RemoteProjectId> currentProject;

    friend bool operator==(const MainRoute&, const MainRoute&) = default;
};

// Writes nothing (an empty object under a key). Reading gives the initial route whatever is stored:
// a route is never restored.
void encodeJson(fundix::Encoder& e, const MainRoute& route);
MainRoute decodeJson(const fundix::Decoder& d, fundix::Tag<MainRoute>);

// One alert on screen. Equal, and hashed alike, by title, message and the buttons in order; the
// icon and the actions behind the buttons take no part.
class Alert {
public:
    Alert(std::string title, std::string message, Image icon, DialogButtons buttons)
        : title_(std::move(title)), message_(std::move(message)), icon_(std::move(icon)), buttons_(std::move(buttons)) {}

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    const Image& icon() const { return icon_; }
    const DialogButtons& buttons() const { return buttons_; }

    friend bool operator==(const Alert& a, const Alert& b) {
        return sameDialog(a.title_, a.message_, a.buttons_, b.title_, b.message_, b.buttons_);
    }

private:
    std::string title_;
    std::string message_;
    Image icon_;
    DialogButtons buttons_;
};

struct AlertHash {
    std::size_t operator()(const Alert& alert) const;
};
using Alerts = std::unordered_set<Alert, AlertHash>;

struct TesselRouting {
    // Only the route is coded; alerts never are.
    enum class CodingKeys { main };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("main"); }

    MainRoute main;
    Alerts alerting;

    friend bool operator==(const TesselRouting&, const TesselRouting&) = default;
};

// {"main": {}}; reading requires "main" and keeps no alerts.
void encodeJson(fundix::Encoder& e, const TesselRouting& routing);
TesselRouting decodeJson(const fundix::Decoder& d, fundix::Tag<TesselRouting>);

struct AppState {
    using DefaultAction = AppAction;

    // The declared keys of the persisted form, in order. "notifications" and "settings" belong to no
    // field: they are never written and never read.
    enum class CodingKeys {
        oauth,
        providers,
        uploadsDiffsWithCommit,
        notifications,
        fsEventState,
        fileInfoState,
        fastDiffState,
        diffState,
        threeWayDiffState,
        branchHeads,
        downloads,
        ghosts,
        preferences
    };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("oauth", "providers", "uploadsDiffsWithCommit", "notifications", "fs", "info", "fast", "2way",
                                   "3way", "heads", "downloads", "ghosts", "settings");
    }

    bool started = false;
    tessel::TesselState tesselState;
    TesselRouting route;
    std::optional<tessel::OAuthConfig> oauth;
    std::optional<tessel::ProviderConfig> providers;
    std::optional<bool> uploadsDiffsWithCommit;
    tesselcore::FSEventState fsEventState;
    tesselcore::FileInfoState fileInfoState;
    tesselcore::FastDiffModel fastDiffState;
    tesselcore::DiffModel diffState;
    tesselcore::ThreeWayDiffModel threeWayDiffState;
    tesselcore::BranchHeadUpdateState branchHeads;
    tesselcore::GetFileModel downloads;
    tesselcore::GhostFileModel ghosts;
    tesselcore::SyncModels syncModel;
    tesselcore::PreviewModel previewState;
    tesselcore::CheckmarksModel checkmarksState;
    std::optional<tesselcore::MergeBranchModel> mergeModel;
    bool isOnline = true;

    friend bool operator==(const AppState&, const AppState&) = default;
};

void encodeJson(fundix::Encoder& e, const AppState& state);
AppState decodeJson(const fundix::Decoder& d, fundix::Tag<AppState>);

}  // namespace marbrel
