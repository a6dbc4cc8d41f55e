#pragma once
// Joins the sync view's commands to the project-sync level: a `SyncViewAction` goes up as
// `ProjectSyncAction::syncViewAction`, and that case comes down as the view action. Both work on the
// same project's `Box<_ProjectSyncModel>?`, so only the action changes, never the place in the state.
// The host registers it and composes reducers with it; nothing here does.

#include <optional>
#include <utility>

#include <store/Lifter.h>

#include "tesselcore/Sync/SyncActions.h"

namespace tesselcore {

class SyncViewActionLifter final : public store::Lifter<ProjectSyncAction, SyncViewAction, ProjectSyncAction, ProjectSyncAction> {
public:
    using State = std::optional<ProjectSyncModel>;

    std::optional<std::pair<SyncViewAction, store::DispatchingMutatingStore<State, ProjectSyncAction>>> preview(
        const ProjectSyncAction& action, const store::DispatchingMutatingStore<State, ProjectSyncAction>& store) const override {
        if (auto* v = action.as<ProjectSyncAction::syncViewAction>()) return std::pair{v->action, store};
        return std::nullopt;
    }
    std::optional<std::pair<ProjectSyncAction, store::Store<State>>> review(const SyncViewAction& action,
                                                                            const store::Store<State>& store) const override {
        return std::pair{ProjectSyncAction(ProjectSyncAction::syncViewAction{action}), store};
    }
    std::optional<store::Effect<ProjectSyncAction>> flatMap(store::Effect<ProjectSyncAction> effect, const State&) const override {
        return effect;
    }
};

}  // namespace tesselcore
