#pragma once
// The actions of one row of the merge screen (`MergeItemReducerAction`, made only by the row lifter
// from branch actions) and everything a row asks of the rest of the merge (`MergeItemEffect`, lifted
// back into the branch action of the same name).

#include <optional>
#include <string>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <store/Action.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/Merge/MergeBranchAction.h"
#include "tesselcore/Merge/MergeItem.h"

namespace tesselcore {

struct MergeItemEffect {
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
    struct routing {
        MergeRoutingAction action;
    };
    // Another row is to check its name again.
    struct updateNameConflict {
        tessel::FileId id;
    };
    struct removeItem {
        tessel::FileId id;
    };
    STORE_ACTION(MergeItemEffect, MergeItem, diffAction, threeWayDiffAction, previewAction, checkmarksAction, routing, updateNameConflict,
                 removeItem);

    // Two coding keys kept for peers that name them; the effect's own encoding uses neither.
    enum class CodingKeys { action, fileId };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("action", "fileId"); }
};

struct MergeItemReducerAction {
    // Open the row's changes; `id` is the layer to select, the argument of the screen's command.
    struct inspect {
        std::optional<std::string> id;
    };
    struct itemAction {
        MergeItemAction action;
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
    struct applySelectionModel {
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
    };
    struct resolveNameConflict {
        std::optional<RenameConflictResolution> resolution;
    };
    struct updateCustomNameResolution {
        std::optional<std::string> name;
    };
    struct resolveRemovedModifiedConflict {
        std::optional<RemovedModifiedResolution> resolution;
    };
    struct reset {};
    struct teardown {};
    struct updateNameConflict {};
    struct cancelProgress {};
    STORE_ACTION(MergeItemReducerAction, MergeItem, inspect, itemAction, diffAction, threeWayDiffAction, previewAction, checkmarksAction,
                 applySelectionModel, resolveNameConflict, updateCustomNameResolution, resolveRemovedModifiedConflict, reset, teardown,
                 updateNameConflict, cancelProgress);
};

}  // namespace tesselcore
