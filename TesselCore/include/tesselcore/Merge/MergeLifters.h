#pragma once
// The two lifters of the merge screen. `MergeViewActionLifter` carries a screen action dispatched on
// the present model's store up into `MergeBranchAction.mergeViewAction`, and such a branch action back
// down. `MergeItemReducerActionLifter` hands the row-level branch actions to the row they name, as the
// row's own action on the row's store, and lifts every row effect into the branch action of the same
// name; a row action is never lifted up.

#include <optional>
#include <utility>

#include <store/Lifter.h>

#include "tesselcore/Merge/MergeBranchAction.h"
#include "tesselcore/Merge/MergeItemReducerAction.h"

namespace tesselcore {

class MergeViewActionLifter final : public store::Lifter<MergeBranchAction, MergeViewAction, MergeBranchAction, MergeBranchAction> {
public:
    using OptionalModel = std::optional<MergeBranchModel>;

    // `mergeViewAction(a)` on a present model: `a` on the model's store; anything else, or no model: none.
    std::optional<std::pair<MergeViewAction, store::DispatchingMutatingStore<MergeBranchModel, MergeBranchAction>>> preview(
        const MergeBranchAction& action, const store::DispatchingMutatingStore<OptionalModel, MergeBranchAction>& store) const override;
    // Always `mergeViewAction(action)`, on the store of the optional model at the same place.
    std::optional<std::pair<MergeBranchAction, store::Store<OptionalModel>>> review(const MergeViewAction& action,
                                                                                    const store::Store<MergeBranchModel>& store) const override;
    // The optional model sits at the present model's own path.
    store::Store<OptionalModel> parent(const store::Store<MergeBranchModel>& store) const override;
};

class MergeItemReducerActionLifter final
    : public store::Lifter<MergeBranchAction, MergeItemReducerAction, MergeBranchAction, MergeItemEffect> {
public:
    using OptionalModel = std::optional<MergeBranchModel>;

    std::optional<std::pair<MergeItemReducerAction, store::DispatchingMutatingStore<MergeItem, MergeItemEffect>>> preview(
        const MergeBranchAction& action, const store::DispatchingMutatingStore<OptionalModel, MergeBranchAction>& store) const override;
    // Always none.
    std::optional<std::pair<MergeBranchAction, store::Store<OptionalModel>>> review(const MergeItemReducerAction& action,
                                                                                    const store::Store<MergeItem>& store) const override;
    // Every effect, as it is emitted and in order, becomes one branch action; the row is not read.
    std::optional<store::Effect<MergeBranchAction>> flatMap(store::Effect<MergeItemEffect> effect, const MergeItem& state) const override;

    // The branch action of the same name as a row effect.
    static MergeBranchAction lift(MergeItemEffect effect);
};

}  // namespace tesselcore
