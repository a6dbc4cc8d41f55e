/*
 * Connects the reducer of a single project's sync to the store that holds the sync models of all
 * projects, keyed by project id. preview narrows an action and its store to one project, review
 * widens them again, and flatMap does the same for effects.
 */
#include "tesselcore/Sync/ProjectSyncActionLifter.h"

#include <store/KeyPath.h>

namespace tesselcore {

using tessel::ProjectId;

// Actions of other kinds give nullopt. The entry may be empty, as the narrowed model is optional.
std::optional<std::pair<ProjectSyncAction, store::DispatchingMutatingStore<ProjectSyncActionLifter::OptionalModel, ProjectSyncAction>>>
ProjectSyncActionLifter::preview(const SyncAction& action, const store::DispatchingMutatingStore<SyncModels, SyncAction>& store) const {
    auto* p = action.as<SyncAction::projectSyncAction>();
    if (!p) return std::nullopt;
    return std::pair{p->action, store[store::entryOf<SyncModels>(p->id)].template dispatching<ProjectSyncAction>()};
}

std::optional<std::pair<SyncAction, store::Store<SyncModels>>> ProjectSyncActionLifter::review(const ProjectSyncAction& action,
                                                                                               const store::Store<OptionalModel>& store) const {
    const auto& components = store.path().components();
    if (components.empty()) return std::nullopt;
    // The project id is not part of the inner action, so it is recovered from the last step of the
    // store's path. A path that does not end in an entry of SyncModels gives nullopt.
    auto* entry = dynamic_cast<const store::detail::EntryComponent<SyncModels>*>(components.back().get());
    if (!entry) return std::nullopt;
    return std::pair{SyncAction(SyncAction::projectSyncAction{entry->key(), action}), store.template parent<SyncModels>()};
}

std::optional<store::Effect<SyncAction>> ProjectSyncActionLifter::flatMap(store::Effect<ProjectSyncAction> effect, const OptionalModel& model) const {
    // Without a model there is no id to address the actions to, so the effect is dropped.
    if (!model) return std::nullopt;
    // The id is captured by value, so the effect does not depend on the model still being there
    // when it runs.
    return store::Effect<SyncAction>([effect = std::move(effect), id = (*model)->id()](const store::Dispatcher<SyncAction>& dispatch) {
        effect([dispatch, id](ProjectSyncAction a) { dispatch(SyncAction(SyncAction::projectSyncAction{id, std::move(a)})); });
    });
}

}  // namespace tesselcore
