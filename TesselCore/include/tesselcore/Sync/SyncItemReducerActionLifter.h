#pragma once
// Joins a sync row to its project: a project-sync action that concerns one file's row runs the row's
// reducer on that row's store, and every row effect comes back as one project-sync action. A row
// action is never lifted up.

#include <optional>
#include <utility>

#include <store/Lifter.h>

#include "tesselcore/Sync/SyncActions.h"
#include "tesselcore/Sync/SyncItemReducerAction.h"

namespace tesselcore {

class SyncItemReducerActionLifter final
    : public store::Lifter<ProjectSyncAction, SyncItemReducerAction, ProjectSyncAction, SyncItemEffect> {
public:
    using OptionalModel = std::optional<ProjectSyncModel>;

    std::optional<std::pair<SyncItemReducerAction, store::DispatchingMutatingStore<SyncItem, SyncItemEffect>>> preview(
        const ProjectSyncAction& action, const store::DispatchingMutatingStore<OptionalModel, ProjectSyncAction>& store) const override;
    // Always none.
    std::optional<std::pair<ProjectSyncAction, store::Store<OptionalModel>>> review(const SyncItemReducerAction& action,
                                                                                    const store::Store<SyncItem>& store) const override;
    // Every effect, as it is emitted and in order, becomes one project-sync action; a file action
    // carries the id of the row that emitted it.
    std::optional<store::Effect<ProjectSyncAction>> flatMap(store::Effect<SyncItemEffect> effect, const SyncItem& state) const override;

    // The project-sync action of a row effect of the row `id`.
    static ProjectSyncAction lift(const tessel::FileId& id, SyncItemEffect effect);
};

}  // namespace tesselcore
