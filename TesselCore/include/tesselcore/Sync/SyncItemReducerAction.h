#pragma once
// The actions of one row of the sync screen (`SyncItemReducerAction`, made by the row lifter from
// project-sync actions) and everything a row asks of the rest of the system (`SyncItemEffect`,
// lifted back into project-sync actions). Both decode by name through the store's `make`.

#include <optional>
#include <string>

#include <fundix/Box.h>
#include <store/Action.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/FileActions/FileAction.h"
#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/Loaders/LoaderActions.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/Sync/SyncActions.h"
#include "tesselcore/Sync/SyncError.h"
#include "tesselcore/Sync/SyncItem.h"

namespace tesselcore {

struct SyncItemReducerAction {
    struct update {};
    struct teardown {};
    struct willUpdateFileState {};
    struct didUpdateFileState {};
    struct syncWillStart {};
    struct syncFailed {
        SyncError error;
    };
    struct syncProgressUpdated {
        double completed = 0;
        std::optional<std::string> description;
    };
    struct syncCompleted {};
    struct toggleSelection {};
    struct cancelProgress {};
    // Open the row's changes; `id` is the change to select.
    struct inspect {
        std::optional<std::string> id;
    };
    struct itemAction {
        SyncItemAction action;
        std::optional<std::string> arg;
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
    // A selection made on `diff`; the boxes are shared by every copy of the action.
    struct applySelectionModel {
        fundix::Box<tessel::_DocumentDiff> diff;
        std::optional<fundix::Box<tessel::_SelectionModel>> selection;
    };
    STORE_ACTION(SyncItemReducerAction, SyncItem, update, teardown, willUpdateFileState, didUpdateFileState, syncWillStart, syncFailed,
                 syncProgressUpdated, syncCompleted, toggleSelection, cancelProgress, inspect, itemAction, diffAction, threeWayDiffAction,
                 previewAction, checkmarksAction, applySelectionModel);
};

struct SyncItemEffect {
    // A file action on the row's own document; the lifter adds the row's file id.
    struct fileAction {
        FileAction action;
    };
    struct projectSyncAction {
        ProjectSyncAction action;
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
    STORE_ACTION(SyncItemEffect, SyncItem, fileAction, projectSyncAction, diffAction, threeWayDiffAction, previewAction, checkmarksAction);
};

}  // namespace tesselcore
