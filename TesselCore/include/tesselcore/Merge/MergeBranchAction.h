/*
 * Defines three action types as sets of small payload structs, each set tied to a model type by
 * `STORE_ACTION`. Screen input enters as a `MergeViewAction` and is wrapped in a
 * `MergeBranchAction`, which also carries loader results, job outcomes and branch commands, so one
 * reducer sees them all in a single stream. Requests to the user interface travel through the same
 * stream, wrapped by `route`. A dialog's buttons lead back into it, which makes the types mutually
 * recursive and fixes the order of the declarations below.
 */
#pragma once
// The vocabulary of the branch-merge screen: what the user does on it (`MergeViewAction`), the input
// of the merge-branch reducer (`MergeBranchAction`) and its requests to the user interface
// (`MergeRoutingAction`). A branch action can carry a routing request and a dialog's buttons carry
// branch actions, so `routing` holds its request in an immutable shared box: copies of an action share
// it, and an action may be handed to another queue as it is.

#include <memory>
#include <optional>
#include <string>

#include <fundix/Box.h>
#include <fundix/Pairs.h>
#include <store/Action.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/MergeInput.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/Merge/MergeBranchModel.h"
#include "tesselcore/Merge/MergeItem.h"
#include "tesselcore/ProjectAction.h"
#include "tesselcore/RoutingBox.h"
#include "tesselcore/Sync/SyncError.h"

namespace tesselcore {

// Cases that concern one row carry its `FileId`, the key of the row in the model's `items`; the
// cases without an id concern the whole screen.
struct MergeViewAction {
    struct resolveRemovedModified {
        tessel::FileId id;
        // None is a legal value and matches the row's field before the user has chosen, so a
        // handler must not assume that a choice is present.
        std::optional<RemovedModifiedResolution> resolution;
    };
    struct resolveNameConflict {
        tessel::FileId id;
        std::optional<RenameConflictResolution> resolution;
    };
    struct updateCustomNameResolution {
        tessel::FileId id;
        std::optional<std::string> name;
    };
    struct cancelProgress {
        tessel::FileId id;
    };
    struct itemAction {
        tessel::FileId id;
        MergeItemAction action;
        std::optional<std::string> arg;
    };
    struct commentUpdated {
        std::string comment;
    };
    struct mergeStarted {};
    struct merge {};
    struct cancel {};
    struct cancelMerge {};
    struct mergeClosed {};
    // This action is paired with a present model, while `MergeBranchAction` is paired with an
    // optional one. A new case needs both its struct above and its name in this list.
    STORE_ACTION(MergeViewAction, MergeBranchModel, resolveRemovedModified, resolveNameConflict, updateCustomNameResolution, cancelProgress,
                 itemAction, commentUpdated, mergeStarted, merge, cancel, cancelMerge, mergeClosed);
};

// Declared ahead because `MergeBranchAction::routing` needs the type's name, while the full
// definition needs a complete `MergeBranchAction` for its dialog buttons. The box breaks this
// cycle; holding the request by value would not compile.
struct MergeRoutingAction;

using MergeRoutingBox = RoutingBox<MergeRoutingAction>;

// Works on the optional model, so an action can also arrive while no merge screen exists, for
// example a late answer after a close.
struct MergeBranchAction {
    struct inputLoaded {
        tessel::MergeInput input;
    };
    struct resetItem {
        tessel::FileId id;
    };
    struct updateNameConflict {
        tessel::FileId id;
    };
    struct teardownItem {
        tessel::FileId id;
    };
    struct itemApplySelectionModel {
        tessel::FileId id;
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
    };
    struct removeItem {
        tessel::FileId id;
    };
    struct mergeViewAction {
        MergeViewAction action;
    };
    struct projectAction {
        tessel::ProjectId id;
        ProjectAction action;
    };
    struct routing {
        MergeRoutingBox action;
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
    // Carries the same payload as `mergeFailed`; only the case tells whether the preparation or
    // the merge commit failed.
    struct prepareFailed {
        SyncError error;
    };
    struct mergeFailed {
        SyncError error;
    };
    struct mergeProgressUpdated {
        // Starts at zero, so a value made without arguments never holds an indeterminate number.
        double completed = 0;
        std::optional<std::string> description;
    };
    struct fileStateUpdateNeeded {
        tessel::FileId id;
    };
    struct switchToBranchNeeded {
        tessel::BranchId id;
    };
    struct switchToBranch {
        tessel::ProjectId projectId;
        std::string name;
    };
    struct removeBranch {
        tessel::ProjectId projectId;
        tessel::BranchId id;
    };
    // The two branches are named in different ways: the one to remove by id, the one to switch to
    // by text, as in `switchToBranch`.
    struct removeBranchAndSwitch {
        tessel::ProjectId projectId;
        tessel::BranchId remove;
        std::string switchTo;
    };
    struct recreateBranch {
        tessel::ProjectId projectId;
        tessel::BranchId id;
    };
    // Has the same fields in the same order as `itemApplySelectionModel`, yet is a distinct type,
    // so handling one case does not cover the other.
    struct applySelectionModel {
        tessel::FileId id;
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
    };
    struct setProviderWantsAnonymizedUpload {
        tessel::ProjectId projectId;
    };
    struct restartMerge {};
    struct mergeDone {};
    STORE_ACTION(MergeBranchAction, std::optional<MergeBranchModel>, inputLoaded, resetItem, updateNameConflict, teardownItem,
                 itemApplySelectionModel, removeItem, mergeViewAction, projectAction, routing, diffAction, threeWayDiffAction,
                 previewAction, checkmarksAction, prepareFailed, mergeFailed, mergeProgressUpdated, fileStateUpdateNeeded,
                 switchToBranchNeeded, switchToBranch, removeBranch, removeBranchAndSwitch, recreateBranch, applySelectionModel,
                 setProviderWantsAnonymizedUpload, restartMerge, mergeDone);

    // `routing` with the request boxed.
    static MergeBranchAction route(MergeRoutingAction request);
};

// The buttons of a dialog in order, each with the branch action a click dispatches, if any.
using MergeDialogButtons = fundix::Pairs<tessel::DialogButton, std::optional<MergeBranchAction>>;

// Must follow `MergeDialogButtons`, whose pairs hold branch actions by value.
struct MergeRoutingAction {
    struct inspect {
        tessel::FileId id;
        tessel::ProjectId project;
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
        std::optional<std::string> selectedId;
        std::string sourceTitle;
        std::string targetTitle;
    };
    struct dialog {
        std::string title;
        std::string message;
        // No list and an empty list are different values, so code showing the dialog has to deal
        // with both.
        std::optional<MergeDialogButtons> buttons;
    };
    // Unlike `report`, this can carry buttons, so a click on the shown error can send a branch
    // action back to the reducer.
    struct displayError {
        SyncError error;
        std::optional<MergeDialogButtons> buttons;
    };
    struct report {
        SyncError error;
    };
    struct mergeBranch {};
    struct close {};
    STORE_ACTION(MergeRoutingAction, MergeBranchModel, inspect, dialog, displayError, report, mergeBranch, close);
};

// Defined here because boxing the request needs the complete `MergeRoutingAction`, and `inline`
// because several source files may include this header.
inline MergeBranchAction MergeBranchAction::route(MergeRoutingAction request) {
    // The `routing` case converts to the returned action: `route(MergeRoutingAction::close{})`
    // yields a `routing` whose box holds `close`.
    return MergeBranchAction::routing{MergeRoutingBox(std::move(request))};
}

}  // namespace tesselcore
