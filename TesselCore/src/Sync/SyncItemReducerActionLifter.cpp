/*
 * Connects the project's store to the reducer of a single row. On the way down, preview turns a
 * project action that concerns one file into a row action, paired with a view of that file's row.
 * On the way up, flatMap wraps the row's effect so that whatever it dispatches passes through lift
 * and becomes a project action. The file id ties both directions together: it selects the row
 * going down and is added again to file actions going up.
 */
#include "tesselcore/Sync/SyncItemReducerActionLifter.h"

#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace tesselcore {

namespace sync_item_lifter {

using ProjectView = store::DispatchingMutatingStore<std::optional<ProjectSyncModel>, ProjectSyncAction>;
using ItemView = store::DispatchingMutatingStore<SyncItem, SyncItemEffect>;
using Lifted = std::optional<std::pair<SyncItemReducerAction, ItemView>>;

// The row of the file on the present model, as a view that schedules row effects.
std::optional<ItemView> itemView(const ProjectView& store, const tessel::FileId& id) {
    // Two things may be missing, the project model and the row for this id. Either gives an empty
    // result instead of a view.
    auto model = store.unwrapped();
    if (!model) return std::nullopt;
    auto entry = (*model)[store::boxed(&_ProjectSyncModel::items)][store::entryOf<SyncRows>(id)];
    auto item = entry.unwrapped();
    if (!item) return std::nullopt;
    // The view still writes into the project's model, but what it dispatches is now a row effect,
    // which lift translates later.
    return item->template dispatching<SyncItemEffect>();
}

// If the file has no row, the action is dropped here. A loader result that arrives after its row
// was removed therefore reaches no row.
Lifted onItem(const ProjectView& store, const tessel::FileId& id, SyncItemReducerAction action) {
    auto view = itemView(store, id);
    if (!view) return std::nullopt;
    return std::pair{std::move(action), std::move(*view)};
}

// Every loader action names its file first.
template <class LoaderAction>
const tessel::FileId& loaderFileOf(const LoaderAction& action) {
    // Compiles only while every case of the loader action has an id member of type FileId. The
    // result refers into the action, so the action must outlive its use.
    return std::visit([](const auto& c) -> const tessel::FileId& { return c.id; }, action.value);
}

// Handles the view actions aimed at a single row. The button actions built by revert and
// repairButtons return through the itemAction case, with their argument intact.
Lifted fromViewAction(const SyncViewAction& view, const ProjectView& store) {
    using V = SyncViewAction;
    using R = SyncItemReducerAction;
    if (auto* a = view.as<V::toggleSelection>()) return onItem(store, a->id, R::toggleSelection{});
    if (auto* a = view.as<V::cancelProgress>()) return onItem(store, a->id, R::cancelProgress{});
    if (auto* a = view.as<V::itemAction>()) return onItem(store, a->id, R::itemAction{a->action, a->arg});
    return std::nullopt;
}

}  // namespace sync_item_lifter

std::optional<std::pair<SyncItemReducerAction, store::DispatchingMutatingStore<SyncItem, SyncItemEffect>>> SyncItemReducerActionLifter::preview(
    const ProjectSyncAction& action, const store::DispatchingMutatingStore<OptionalModel, ProjectSyncAction>& store) const {
    using P = ProjectSyncAction;
    using R = SyncItemReducerAction;
    using sync_item_lifter::loaderFileOf;
    using sync_item_lifter::onItem;
    // Plain notifications name their file directly, and just the data the row needs is passed on,
    // such as the error or the progress values.
    if (auto* a = action.as<P::updateItem>()) return onItem(store, a->id, R::update{});
    if (auto* a = action.as<P::fileStateUpdateNeeded>()) return onItem(store, a->id, R::willUpdateFileState{});
    if (auto* a = action.as<P::fileStateUpdated>()) return onItem(store, a->id, R::didUpdateFileState{});
    if (auto* a = action.as<P::syncItemSyncFailed>()) return onItem(store, a->id, R::syncFailed{a->error});
    if (auto* a = action.as<P::syncItemSyncCompleted>()) return onItem(store, a->id, R::syncCompleted{});
    if (auto* a = action.as<P::syncItemSyncProgressUpdated>()) return onItem(store, a->id, R::syncProgressUpdated{a->completed, a->description});
    if (auto* a = action.as<P::syncItemApplySelectionModel>()) return onItem(store, a->id, R::applySelectionModel{a->diff, a->selection});
    if (auto* a = action.as<P::teardownItem>()) return onItem(store, a->id, R::teardown{});
    if (auto* a = action.as<P::willSyncItem>()) return onItem(store, a->id, R::syncWillStart{});
    // Loader actions keep their id inside the nested action, so it is taken from there. The action
    // is copied, not moved, which keeps that id reference valid during the call.
    if (auto* a = action.as<P::diffAction>()) return onItem(store, loaderFileOf(a->action), R::diffAction{a->action});
    if (auto* a = action.as<P::threeWayDiffAction>()) return onItem(store, loaderFileOf(a->action), R::threeWayDiffAction{a->action});
    if (auto* a = action.as<P::previewAction>()) return onItem(store, loaderFileOf(a->action), R::previewAction{a->action});
    if (auto* a = action.as<P::checkmarksAction>()) return onItem(store, loaderFileOf(a->action), R::checkmarksAction{a->action});
    if (auto* a = action.as<P::syncViewAction>()) return sync_item_lifter::fromViewAction(a->action, store);
    // Actions that do not concern a single row end here and are left out of the row reducer.
    return std::nullopt;
}

std::optional<std::pair<ProjectSyncAction, store::Store<SyncItemReducerActionLifter::OptionalModel>>> SyncItemReducerActionLifter::review(
    const SyncItemReducerAction&, const store::Store<SyncItem>&) const {
    // Row actions are not reported back to the project as actions; the row reaches it through its
    // effects.
    return std::nullopt;
}

// A file action does not say which file it means, so the row's id is added. A project action is
// simply unwrapped, and loader actions pass through unchanged because they carry their own id.
ProjectSyncAction SyncItemReducerActionLifter::lift(const tessel::FileId& id, SyncItemEffect effect) {
    using E = SyncItemEffect;
    using P = ProjectSyncAction;
    return std::visit(
        [&id](auto&& c) -> P {
            using Case = std::remove_cvref_t<decltype(c)>;
            // Each effect case needs its own branch. A new case without one would compile into a
            // path that returns no value, which is undefined when reached.
            if constexpr (std::is_same_v<Case, E::fileAction>) return P::fileAction{id, std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::projectSyncAction>) return std::move(c.action);
            if constexpr (std::is_same_v<Case, E::diffAction>) return P::diffAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::threeWayDiffAction>) return P::threeWayDiffAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::previewAction>) return P::previewAction{std::move(c.action)};
            if constexpr (std::is_same_v<Case, E::checkmarksAction>) return P::checkmarksAction{std::move(c.action)};
        },
        std::move(effect.value));
}

std::optional<store::Effect<ProjectSyncAction>> SyncItemReducerActionLifter::flatMap(store::Effect<SyncItemEffect> effect,
                                                                                     const SyncItem& state) const {
    // The id is taken now and stored with the effect, so an action dispatched later still names
    // this row even if the state has changed since. A chained revert, for example, leaves as a
    // project fileAction with this id.
    return store::Effect<ProjectSyncAction>([effect = std::move(effect), id = state->id()](const store::Dispatcher<ProjectSyncAction>& dispatch) {
        // The row's effect may keep its dispatcher and call it later: it owns a copy of the parent's.
        effect([dispatch, id](SyncItemEffect e) { dispatch(lift(id, std::move(e))); });
    });
}

}  // namespace tesselcore
