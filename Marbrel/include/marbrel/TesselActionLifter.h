#pragma once
// Runs the state core inside the application store. Downward, `started` and the core's own actions
// reach the core's reducers on `AppState::tesselState`; upward, what the core dispatches or its effects
// emit reaches the application store as `tesselAction`, except a project's requests for a dialog or an
// error report, which leave the core as the application's own routing with their buttons bound back to
// the same project. The host builds it and composes each core reducer with it through `^`.
//
// Kept as found: a project's `update` dispatched on the core's store goes nowhere (the host dispatches
// it at the application root), while the same action emitted by an effect passes on; dialog and error
// requests inside the sync, folder-event and merge domains pass unconverted.

#include <optional>
#include <utility>

#include <store/Lifter.h>
#include <tesselcore/TesselAction.h>

#include "marbrel/AppAction.h"
#include "marbrel/AppState.h"

namespace marbrel {

class TesselActionLifter final : public store::Lifter<AppAction, tesselcore::TesselAction, AppAction, tesselcore::TesselAction> {
public:
    using CoreAction = tesselcore::TesselAction;
    using CoreState = tessel::TesselState;

    std::optional<std::pair<CoreAction, store::DispatchingMutatingStore<CoreState, CoreAction>>> preview(
        const AppAction& action, const store::DispatchingMutatingStore<AppState, AppAction>& store) const override;
    std::optional<std::pair<AppAction, store::Store<AppState>>> review(const CoreAction& action,
                                                                      const store::Store<CoreState>& store) const override;
    std::optional<store::Effect<AppAction>> flatMap(store::Effect<CoreAction> effect, const CoreState& state) const override;

    // The core action as the application store takes it: a project's dialog or error request inside
    // `projectsAction` as routing, anything else as `tesselAction`. For a dispatch (`fromEffect`
    // false) a project's `update` gives none.
    static std::optional<AppAction> convert(const CoreAction& action, bool fromEffect);
    // A project dialog's buttons with their actions bound to the project `id`.
    static std::optional<DialogButtons> convertButtons(const std::optional<tesselcore::ProjectDialogButtons>& buttons,
                                                       const tessel::ProjectId& id);
};

}  // namespace marbrel
