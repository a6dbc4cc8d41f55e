/*
 * Translates between the actions of the merge branch and those of its two children, the merge view
 * and the single file row. Going down, each `preview` picks out the branch actions its child
 * handles and pairs the child's form with a view of the child's state, or returns nothing. Going
 * up, view actions are wrapped by `review`, while row effects pass through `flatMap`, which runs
 * them with a dispatcher that converts each result with `lift`. A row is found by file id on every
 * call, so row actions themselves carry no id.
 */
#include "tesselcore/Merge/MergeLifters.h"

#include <store/Boxed.h>
#include <store/KeyPath.h>

#include "tesselcore/Merge/MergeBranchItemReducer.h"

namespace tesselcore {

namespace merge_lifters {

using BranchView = store::DispatchingMutatingStore<std::optional<MergeBranchModel>, MergeBranchAction>;
using ItemView = store::DispatchingMutatingStore<MergeItem, MergeItemEffect>;
using Lifted = std::optional<std::pair<MergeItemReducerAction, ItemView>>;

// The row of the file on the present model, as a view that schedules row effects.
std::optional<ItemView> itemView(const BranchView& store, const tessel::FileId& id) {
    // Two things can be absent, the whole branch model and the row for this id, and both end in an
    // empty result.
    auto model = store.unwrapped();
    if (!model) return std::nullopt;
    auto entry = (*model)[store::boxed(&_MergeBranchModel::items)][store::boxed<MergeItemTable>()][store::entryOf<MergeItemTable>(id)];
    auto item = entry.unwrapped();
    if (!item) return std::nullopt;
    return item->template dispatching<MergeItemEffect>();
}

// Without a row the entire lift is empty, so an action that arrives for a file no longer in the
// table is dropped instead of creating a row.
Lifted onItem(const BranchView& store, const tessel::FileId& id, MergeItemReducerAction action) {
    auto view = itemView(store, id);
    if (!view) return std::nullopt;
    return std::pair{std::move(action), std::move(*view)};
}

// Every loader action names its file first.
template <class LoaderAction>
const tessel::FileId& loaderFile(const LoaderAction& action) {
    // The spelled-out return type matters: a plain `auto` would return a copy of the id, and the
    // function would then hand out a reference to a temporary. The result lives only as long as
    // `action`.
    return std::visit([](const auto& c) -> const tessel::FileId& { return c.id; }, action.value);
}

// Narrows a view action to one row: the id selects the row and is then left out. For example, an
// itemAction with `inspect` becomes R::inspect holding the argument, while another item action
// becomes R::itemAction holding just the action.
Lifted fromViewAction(const MergeViewAction& view, const BranchView& store) {
    using V = MergeViewAction;
    using R = MergeItemReducerAction;
    if (auto* a = view.as<V::resolveRemovedModified>()) return onItem(store, a->id, R::resolveRemovedModifiedConflict{a->resolution});
    if (auto* a = view.as<V::resolveNameConflict>()) return onItem(store, a->id, R::resolveNameConflict{a->resolution});
    if (auto* a = view.as<V::updateCustomNameResolution>()) return onItem(store, a->id, R::updateCustomNameResolution{a->name});
    if (auto* a = view.as<V::cancelProgress>()) return onItem(store, a->id, R::cancelProgress{});
    if (auto* a = view.as<V::itemAction>()) {
        // Only `inspect` keeps its argument (the layer to select).
        if (a->action == MergeItemAction::inspect) return onItem(store, a->id, R::inspect{a->arg});
        return onItem(store, a->id, R::itemAction{a->action});
    }
    // The remaining view actions don't concern a single row.
    return std::nullopt;
}

}  // namespace merge_lifters

std::optional<std::pair<MergeViewAction, store::DispatchingMutatingStore<MergeBranchModel, MergeBranchAction>>> MergeViewActionLifter::preview(
    const MergeBranchAction& action, const store::DispatchingMutatingStore<OptionalModel, MergeBranchAction>& store) const {
    auto* view = action.as<MergeBranchAction::mergeViewAction>();
    if (!view) return std::nullopt;
    auto model = store.unwrapped();
    if (!model) return std::nullopt;
    return std::pair{view->action, std::move(*model)};
}

// The reverse of `preview`: the view's action is wrapped again as a mergeViewAction, and this
// never comes back empty.
std::optional<std::pair<MergeBranchAction, store::Store<MergeViewActionLifter::OptionalModel>>> MergeViewActionLifter::review(
    const MergeViewAction& action, const store::Store<MergeBranchModel>& store) const {
    return std::pair{MergeBranchAction(MergeBranchAction::mergeViewAction{action}), parent(store)};
}

store::Store<MergeViewActionLifter::OptionalModel> MergeViewActionLifter::parent(const store::Store<MergeBranchModel>& store) const {
    return store.asOptional();
}

// A mergeViewAction is matched here as well as in MergeViewActionLifter, so one such action can
// yield both a view action and a row action.
std::optional<std::pair<MergeItemReducerAction, store::DispatchingMutatingStore<MergeItem, MergeItemEffect>>>
MergeItemReducerActionLifter::preview(const MergeBranchAction& action,
                                      const store::DispatchingMutatingStore<OptionalModel, MergeBranchAction>& store) const {
    using B = MergeBranchAction;
    using R = MergeItemReducerAction;
    using merge_lifters::loaderFile;
    using merge_lifters::onItem;
    if (auto* a = action.as<B::resetItem>()) return onItem(store, a->id, R::reset{});
    if (auto* a = action.as<B::updateNameConflict>()) return onItem(store, a->id, R::updateNameConflict{});
    if (auto* a = action.as<B::teardownItem>()) return onItem(store, a->id, R::teardown{});
    if (auto* a = action.as<B::itemApplySelectionModel>()) return onItem(store, a->id, R::applySelectionModel{a->diff, a->selection});
    if (auto* a = action.as<B::mergeViewAction>()) return merge_lifters::fromViewAction(a->action, store);
    // The loader cases keep the whole loader action as payload, id included; `loaderFile` only
    // reads that id to find the row.
    if (auto* a = action.as<B::diffAction>()) return onItem(store, loaderFile(a->action), R::diffAction{a->action});
    if (auto* a = action.as<B::threeWayDiffAction>()) return onItem(store, loaderFile(a->action), R::threeWayDiffAction{a->action});
    if (auto* a = action.as<B::previewAction>()) return onItem(store, loaderFile(a->action), R::previewAction{a->action});
    if (auto* a = action.as<B::checkmarksAction>()) return onItem(store, loaderFile(a->action), R::checkmarksAction{a->action});
    // Branch actions not matched above, removeItem among them, give the row reducer nothing to do.
    return std::nullopt;
}

// Row actions are not reported to the branch; what a row has to tell it travels as a
// MergeItemEffect through `lift`.
std::optional<std::pair<MergeBranchAction, store::Store<MergeItemReducerActionLifter::OptionalModel>>> MergeItemReducerActionLifter::review(
    const MergeItemReducerAction&, const store::Store<MergeItem>&) const {
    return std::nullopt;
}

// Some results come back down: an updateNameConflict effect with id X becomes the branch action
// with id X, which `preview` turns into R::updateNameConflict for that same row. The explicit `B`
// return type gives the visitor one common type, and a new effect alternative needs its own branch
// because the chain has no default.
MergeBranchAction MergeItemReducerActionLifter::lift(MergeItemEffect effect) {
    using E = MergeItemEffect;
    using B = MergeBranchAction;
    return std::visit(
        [](auto&& c) -> B {
            using Case = std::remove_cvref_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, E::diffAction>) return B::diffAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::threeWayDiffAction>) return B::threeWayDiffAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::previewAction>) return B::previewAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::checkmarksAction>) return B::checkmarksAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::routing>) return B::route(std::move(c.action));
            if constexpr (std::is_same_v<Case, E::updateNameConflict>) return B::updateNameConflict{std::move(c.id)};
            if constexpr (std::is_same_v<Case, E::removeItem>) return B::removeItem{std::move(c.id)};
        },
        std::move(effect.value));
}

// Nothing runs here: the row's effect is moved into the new one and starts when that is invoked
// with the branch's dispatcher. The row itself is not consulted.
std::optional<store::Effect<MergeBranchAction>> MergeItemReducerActionLifter::flatMap(store::Effect<MergeItemEffect> effect,
                                                                                      const MergeItem&) const {
    return store::Effect<MergeBranchAction>([effect = std::move(effect)](const store::Dispatcher<MergeBranchAction>& dispatch) {
        // The row's effect may keep its dispatcher and call it later: it owns a copy of the parent's.
        effect([dispatch](MergeItemEffect e) { dispatch(lift(std::move(e))); });
    });
}

}  // namespace tesselcore
