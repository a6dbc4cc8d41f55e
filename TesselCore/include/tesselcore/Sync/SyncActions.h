#pragma once
// The actions of the sync screens: `SyncAction` (all projects' screens together, on the map of their
// models), and of one project's screen: `ProjectSyncAction` (everything that happens to the
// project's sync model), `SyncViewAction` (the view's own commands, the one kind rebuilt from a name
// and values), `SyncRoutingAction` (requests to the user interface) and the inspector's mode.
// A dialog's buttons carry project-sync actions and a project-sync action carries a routing request,
// so `routing` holds its request in an immutable shared box.

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Pairs.h>
#include <store/Action.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/BranchAction.h"
#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/ProjectAction.h"
#include "tesselcore/RoutingBox.h"
#include "tesselcore/Sync/ProjectSyncModel.h"
#include "tesselcore/Sync/SyncError.h"
#include "tesselcore/Sync/SyncItemProgress.h"

namespace tesselcore {

// Whether the change inspector shows a file as a download or as an upload; coded as its raw text.
enum class SyncInspectMode { download, upload };
std::string_view rawValue(SyncInspectMode mode);
std::optional<SyncInspectMode> syncInspectMode(std::string_view rawValue);
void encodeJson(fundix::Encoder& e, SyncInspectMode mode);
SyncInspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<SyncInspectMode>);

// The view's commands. The cases stand in the order of their names' raw values, which callers that
// rebuild an action by name number by.
struct SyncViewAction {
    struct syncStarted {};
    struct itemAction {
        tessel::FileId id;
        SyncItemAction action;
        std::optional<std::string> arg;
    };
    struct toggleSelection {
        tessel::FileId id;
    };
    struct cancelProgress {
        tessel::FileId id;
    };
    struct selectAll {
        std::optional<SyncItemSection> in;
    };
    struct deselectAll {
        std::optional<SyncItemSection> in;
    };
    struct commentUpdated {
        std::string comment;
    };
    struct get {};
    struct upload {};
    struct cancel {};
    struct syncClosed {};
    STORE_ACTION(SyncViewAction, std::optional<ProjectSyncModel>, syncStarted, itemAction, toggleSelection, cancelProgress, selectAll,
                 deselectAll, commentUpdated, get, upload, cancel, syncClosed);
};

struct SyncRoutingAction;

using SyncRoutingBox = RoutingBox<SyncRoutingAction>;

struct ProjectSyncAction {
    struct setName {
        std::string name;
    };
    struct initItem {
        tessel::FileId id;
    };
    struct updateItem {
        tessel::FileId id;
    };
    struct fileStateUpdateNeeded {
        tessel::FileId id;
    };
    struct fileStateUpdated {
        tessel::FileId id;
    };
    struct syncItemSyncFailed {
        tessel::FileId id;
        SyncError error;
    };
    struct syncItemSyncCompleted {
        tessel::FileId id;
    };
    struct syncItemSyncProgressUpdated {
        tessel::FileId id;
        double completed = 0;
        std::optional<std::string> description;
    };
    struct syncItemApplySelectionModel {
        tessel::FileId id;
        fundix::Box<tessel::_DocumentDiff> diff;
        std::optional<fundix::Box<tessel::_SelectionModel>> selection;
    };
    struct teardownItem {
        tessel::FileId id;
    };
    struct removeItem {
        tessel::FileId id;
    };
    struct willSyncItem {
        tessel::FileId id;
    };
    struct updateUpToDate {
        bool isLoading = false;
    };
    struct download {
        std::vector<tessel::FileId> ids;
        bool userInitiated = false;
    };
    struct selectAndContinue {
        std::set<tessel::FileId> dependencies;
        std::vector<tessel::FileId> download;
    };
    struct upload {
        std::vector<tessel::FileId> ids;
        std::optional<std::string> comment;
    };
    struct syncProgressUpdated {
        double completed = 0;
        std::optional<std::string> description;
    };
    struct syncFailed {
        SyncError error;
    };
    struct branchAction {
        tessel::BranchId id;
        BranchAction action;
    };
    struct fileAction {
        tessel::FileId id;
        FileAction action;
    };
    struct diffAction {
        DiffAction action;
    };
    struct threeWayDiffAction {
        ThreeWayDiffAction action;
    };
    struct previewAction {
        PreviewAction action;
    };
    struct checkmarksAction {
        CheckmarksAction action;
    };
    struct syncViewAction {
        SyncViewAction action;
    };
    struct routing {
        SyncRoutingBox action;
    };
    struct reloadProfiles {
        tessel::UserId user;
    };
    struct setup {};
    struct teardown {};
    struct setProviderWantsAnonymizedUpload {};
    STORE_ACTION(ProjectSyncAction, std::optional<ProjectSyncModel>, setName, initItem, updateItem, fileStateUpdateNeeded, fileStateUpdated,
                 syncItemSyncFailed, syncItemSyncCompleted, syncItemSyncProgressUpdated, syncItemApplySelectionModel, teardownItem, removeItem,
                 willSyncItem, updateUpToDate, download, selectAndContinue, upload, syncProgressUpdated, syncFailed, branchAction, fileAction,
                 diffAction, threeWayDiffAction, previewAction, checkmarksAction, syncViewAction, routing, reloadProfiles, setup, teardown,
                 setProviderWantsAnonymizedUpload);

    // `routing` with the request boxed.
    static ProjectSyncAction route(SyncRoutingAction request);
};

// The buttons of a dialog in order, each with the project-sync action it runs, if any.
using SyncDialogButtons = fundix::Pairs<tessel::DialogButton, std::optional<ProjectSyncAction>>;

struct SyncRoutingAction {
    struct inspect {
        tessel::FileId id;
        tessel::ProjectId project;
        fundix::Box<tessel::_DocumentDiff> diff;
        std::optional<fundix::Box<tessel::_SelectionModel>> selection;
        std::optional<std::string> selectedId;
        SyncInspectMode mode = SyncInspectMode::download;
    };
    struct dialog {
        std::string title;
        std::string message;
        std::optional<SyncDialogButtons> buttons;
    };
    struct displayError {
        SyncError error;
        std::optional<SyncDialogButtons> buttons;
    };
    struct report {
        SyncError error;
    };
    struct close {};
    STORE_ACTION(SyncRoutingAction, ProjectSyncModel, inspect, dialog, displayError, report, close);
};

inline ProjectSyncAction ProjectSyncAction::route(SyncRoutingAction request) {
    return ProjectSyncAction::routing{SyncRoutingBox(std::move(request))};
}

// The sync models of every project, by project.
using SyncModels = std::map<tessel::ProjectId, ProjectSyncModel>;

// The screens of all projects: a project's screen action, a project record's change, a selection
// applied to a document, and the application's start.
struct SyncAction {
    struct started {};
    struct projectSyncAction {
        tessel::ProjectId id;
        ProjectSyncAction action;
    };
    struct projectAction {
        tessel::ProjectId id;
        ProjectAction action;
    };
    struct applySelectionModel {
        tessel::FileId id;
        fundix::Box<tessel::_DocumentDiff> diff;
        std::optional<fundix::Box<tessel::_SelectionModel>> selection;
    };
    STORE_ACTION(SyncAction, SyncModels, started, projectSyncAction, projectAction, applySelectionModel);
};

}  // namespace tesselcore
