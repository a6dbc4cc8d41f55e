#pragma once
// Joins one project's sync screen to the map of all screens: `SyncAction::projectSyncAction(p, a)`
// runs the project-sync reducer with `a` on the entry of p (present or not), and what that reducer
// dispatches on the entry, or emits as effects, goes back up as `projectSyncAction(p, …)`. It sits
// below whatever carries `SyncAction` to the map, so every host registers this same lifter.

#include <optional>
#include <utility>

#include <store/Lifter.h>

#include "tesselcore/Sync/SyncActions.h"

namespace tesselcore {

class ProjectSyncActionLifter final : public store::Lifter<SyncAction, ProjectSyncAction> {
public:
    using OptionalModel = std::optional<ProjectSyncModel>;

    std::optional<std::pair<ProjectSyncAction, store::DispatchingMutatingStore<OptionalModel, ProjectSyncAction>>> preview(
        const SyncAction& action, const store::DispatchingMutatingStore<SyncModels, SyncAction>& store) const override;
    // The project is read from the entry's path, so an action dispatched on an absent model still
    // reaches the map.
    std::optional<std::pair<SyncAction, store::Store<SyncModels>>> review(const ProjectSyncAction& action,
                                                                          const store::Store<OptionalModel>& store) const override;
    // The id is read now: the effect's actions go to this project even when it runs later. An effect
    // raised without a model has no project and is dropped.
    std::optional<store::Effect<SyncAction>> flatMap(store::Effect<ProjectSyncAction> effect, const OptionalModel& model) const override;
};

}  // namespace tesselcore
