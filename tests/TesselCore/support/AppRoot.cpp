/*
 * Joins the core's reducers to the test application's root store: actions and state are narrowed
 * on the way down, and core actions and effects are wrapped again on the way up.
 */
#include "AppRoot.h"

#include <store/ActionCoding.h>

namespace app_root {

using tesselcore::TesselAction;

std::optional<std::pair<TesselAction, store::DispatchingMutatingStore<tessel::TesselState, TesselAction>>> AppTesselLifter::preview(
    const AppAction& action, const store::DispatchingMutatingStore<AppState, AppAction>& store) const {
    // The narrowed store keeps the same underlying store and just extends the path by the shared
    // state's field, so core reducers work on the application's own state.
    store::DispatchingMutatingStore<tessel::TesselState, TesselAction> tessel(
        store.store(), store.path().appending(store::KeyPath<AppState, tessel::TesselState>(&AppState::tesselState).components()));
    if (action.is<AppAction::started>()) return std::pair{TesselAction(TesselAction::started{}), tessel};
    if (auto* t = action.as<AppAction::tesselAction>()) return std::pair{t->action, tessel};
    return std::nullopt;
}

std::optional<std::pair<AppAction, store::Store<AppState>>> AppTesselLifter::review(const TesselAction& action,
                                                                                    const store::Store<tessel::TesselState>& store) const {
    return std::pair{wrap(action), store.parent<AppState>()};
}

std::optional<store::Effect<AppAction>> AppTesselLifter::flatMap(store::Effect<TesselAction> effect, const tessel::TesselState&) const {
    return store::Effect<AppAction>([effect = std::move(effect)](const store::Dispatcher<AppAction>& dispatch) {
        // The dispatcher is captured by value, so an effect that dispatches after this call has
        // returned still has a valid one.
        effect([dispatch](TesselAction a) { dispatch(wrap(std::move(a))); });
    });
}

STORE_ACTION_DEFINE(AppAction)

}  // namespace app_root
