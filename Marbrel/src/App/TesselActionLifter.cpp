/*
 * Connects the Tessel core's store and actions to the application's. On the way in, preview
 * narrows an application action to a core action and a store scoped to the core state. On the way
 * back, review and flatMap both use convert, the first for a reviewed action, the second for those
 * an effect sends. Dialog and error requests from a project leave as application routing actions,
 * their buttons bound to that project.
 */
#include "marbrel/TesselActionLifter.h"

#include <fundix/Overload.h>

namespace marbrel {

namespace {
const store::KeyPath<AppState, tessel::TesselState>& tesselStatePath() {
    // Built once, on first use; preview lengthens a path with it and review goes back up along the
    // same one.
    static const store::KeyPath<AppState, tessel::TesselState> path(&AppState::tesselState);
    return path;
}
}  // namespace

std::optional<std::pair<tesselcore::TesselAction, store::DispatchingMutatingStore<tessel::TesselState, tesselcore::TesselAction>>>
TesselActionLifter::preview(const AppAction& action, const store::DispatchingMutatingStore<AppState, AppAction>& store) const {
    std::optional<CoreAction> core;
    if (action.is<AppAction::started>())
        core.emplace(CoreAction::started{});
    else if (auto* a = action.as<AppAction::tesselAction>())
        core.emplace(a->action);
    // Other application actions are not for the core.
    if (!core) return std::nullopt;
    // The child store shares the parent's underlying store and only lengthens the path, so both
    // work on the same state.
    return std::pair<CoreAction, store::DispatchingMutatingStore<CoreState, CoreAction>>(
        std::move(*core), store::DispatchingMutatingStore<CoreState, CoreAction>(store.store(), store.path().appending(tesselStatePath().components())));
}

std::optional<DialogButtons> TesselActionLifter::convertButtons(const std::optional<tesselcore::ProjectDialogButtons>& buttons,
                                                                const tessel::ProjectId& id) {
    if (!buttons) return std::nullopt;
    DialogButtons out;
    out.elements.reserve(buttons->size());
    for (const auto& [button, action] : *buttons) {
        std::optional<CoreAction> bound;
        // A button without an action is kept without one, so the number and order of buttons stay
        // as given.
        if (action)
            bound.emplace(CoreAction::projectsAction{tesselcore::ProjectsAction(tesselcore::ProjectsAction::projectAction{id, *action})});
        out.append(button, std::move(bound));
    }
    return out;
}

std::optional<AppAction> TesselActionLifter::convert(const CoreAction& action, bool fromEffect) {
    if (auto* projects = action.as<CoreAction::projectsAction>()) {
        if (auto* project = projects->action.as<tesselcore::ProjectsAction::projectAction>()) {
            const auto& id = project->id;
            // An update is dropped when review asks and passed on when an effect sends it.
            if (project->action.is<tesselcore::ProjectAction::update>() && !fromEffect) return std::nullopt;
            if (auto* routing = project->action.as<tesselcore::ProjectAction::routing>()) {
                const auto& request = routing->action.get();
                if (auto* dialog = request.as<tesselcore::ProjectRoutingAction::dialog>())
                    return AppAction(AppAction::routing{
                        RoutingAction::dialog{dialog->title, dialog->message, convertButtons(dialog->buttons, id)}});
                if (auto* error = request.as<tesselcore::ProjectRoutingAction::displayError>())
                    return AppAction(AppAction::routing{
                        RoutingAction::displayError{fundix::Error(error->error), convertButtons(error->buttons, id)}});
            }
        }
    }
    // Everything else is wrapped whole, a core started included: it comes back as a tesselAction,
    // not as AppAction::started.
    return AppAction(AppAction::tesselAction{action});
}

std::optional<std::pair<AppAction, store::Store<AppState>>> TesselActionLifter::review(const CoreAction& action,
                                                                                      const store::Store<CoreState>& store) const {
    // The application store is made first, for every action: the given store seen as an optional's
    // unwrapped store, then its parent of the application state.
    store::Store<std::optional<CoreState>> optionalStore(store.rootStore(), store.path());
    auto parent = optionalStore.unwrapped().parent(tesselStatePath());
    auto converted = convert(action, false);
    if (!converted) return std::nullopt;
    return std::pair<AppAction, store::Store<AppState>>(std::move(*converted), std::move(parent));
}

std::optional<store::Effect<AppAction>> TesselActionLifter::flatMap(store::Effect<CoreAction> effect, const CoreState&) const {
    return store::Effect<AppAction>([effect = std::move(effect)](const store::Dispatcher<AppAction>& dispatch) {
        // The child effect may keep its dispatcher and call it later: it owns a copy of the parent's.
        effect([dispatch](CoreAction action) {
            // Passing true lets project updates through, which review holds back.
            if (auto converted = convert(action, true)) dispatch(std::move(*converted));
        });
    });
}

}  // namespace marbrel
