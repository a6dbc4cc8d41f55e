// The core's store as a child of the application store: actions down through the lifter, dispatches
// and effects up through it, and the conversion of a project's dialog and error requests into the
// application's routing with buttons bound back to the same project.

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <marbrel/TesselActionLifter.h>
#include <store/Lifter.h>
#include <store/RootStore.h>

#include "AssertCapture.h"
#include "TestStore.h"

namespace lifter_tests {

using marbrel::AppAction;
using marbrel::AppState;
using marbrel::RoutingAction;
using marbrel::TesselActionLifter;
using tesselcore::ProjectAction;
using tesselcore::ProjectDialogButtons;
using tesselcore::ProjectError;
using tesselcore::ProjectRoutingAction;
using tesselcore::ProjectsAction;
using tesselcore::TesselAction;
using tessel::DialogButton;
using tessel::ProjectId;

// Wraps the action twice, first with the project's id and then in the core's projects domain. This
// is the nesting in which the lifter recognises a project's dialog, error and remote update, and
// also the form a converted button's action has to take.
TesselAction onProject(const std::string& id, ProjectAction action) {
    return TesselAction::projectsAction{ProjectsAction(ProjectsAction::projectAction{ProjectId(id), std::move(action)})};
}

// `nullopt` buttons and an empty set stay different inputs here, and the button test checks that
// the conversion keeps them apart. The fixed title and message are the texts the tests look for in
// the converted dialog.
TesselAction projectDialog(const std::string& id, std::optional<ProjectDialogButtons> buttons) {
    return onProject(id, ProjectAction::route(ProjectRoutingAction::dialog{"Title", "Message", std::move(buttons)}));
}

TesselAction projectError(const std::string& id, ProjectError error, std::optional<ProjectDialogButtons> buttons = std::nullopt) {
    return onProject(id, ProjectAction::route(ProjectRoutingAction::displayError{std::move(error), std::move(buttons)}));
}

fundix::Box<tessel::_RemoteProject> remoteRecord() {
    return fundix::Box<tessel::_RemoteProject>(
        tessel::_RemoteProject{.id = tessel::RemoteProjectId("RP"), .name = "P", .url = *fundix::URL::parse("https://example.com/p")});
}

// The one core action in these tests that ends differently on the two ways up: `review` gives
// nothing for it, while an effect that dispatches it is carried on unchanged.
TesselAction remoteUpdate(const std::string& id) {
    return onProject(id, ProjectAction::update{remoteRecord()});
}

// The buttons of the project dialogs below: OK with a project action, Cancel without one.
ProjectDialogButtons okAndCancel() {
    ProjectDialogButtons b;
    // The order matters: OK has to stay at index 0, because the project error test dereferences
    // the action of the first button, and Cancel has none to dereference.
    b.append(DialogButton::ok(), ProjectAction(ProjectAction::setFavorite{true}));
    b.append(DialogButton::cancel(), std::nullopt);
    return b;
}

// Comparing the dumped text covers the whole nested action, project id and payload included, and a
// failed expectation then prints both sides readably.
std::string json(const auto& value) {
    return fundix::toJson(value).dump();
}

// The application store of the tests: every application action is recorded; the core reducer
// records what reaches it and signs a user in on `started`.
struct App {
    std::shared_ptr<std::vector<AppAction>> appActions = std::make_shared<std::vector<AppAction>>();
    std::shared_ptr<std::vector<TesselAction>> coreActions = std::make_shared<std::vector<TesselAction>>();
    // Must stay declared after the two vectors. Members are initialised in declaration order, and
    // the constructor hands both pointers to `make`, so a store declared first would be built from
    // pointers not yet initialised.
    store::Store<AppState> store;

    App() : store(make(appActions, coreActions)) {}

    // Static because it runs while the `App` is still being constructed. The reducers capture the
    // shared pointers by value, so the records stay valid for as long as the store holds its
    // reducers, even in a copy of the store.
    static store::Store<AppState> make(std::shared_ptr<std::vector<AppAction>> app, std::shared_ptr<std::vector<TesselAction>> core) {
        store::Reducer<AppAction> recordApp([app](const AppAction& a, store::DispatchingMutatingStore<AppState, AppAction>) { app->push_back(a); });
        store::Reducer<TesselAction> coreReducer([core](const TesselAction& a, store::DispatchingMutatingStore<tessel::TesselState, TesselAction> s) {
            core->push_back(a);
            // The only state change of the core reducer. It lets a test see that a write through
            // the lifted child store lands in the `tesselState` field of the application state.
            if (a.is<TesselAction::started>()) s[&tessel::TesselState::user].set(std::optional(tessel::UserId("U")));
        });
        // The recorder sits beside the lifted reducer, not under the lifter, so it also sees the
        // application actions that the lifter keeps from the core. A reachability change, for
        // example, is recorded in `appActions` but not in `coreActions`.
        auto reducer = recordApp | (coreReducer ^ TesselActionLifter());
        return store::Store<AppState>::make<AppAction>(AppState{}, reducer);
    }
    // A child store focused on one field of the application state. What is dispatched on it goes
    // up through the lifter's `review` and enters the root as an application action, if `review`
    // gives one.
    store::Store<tessel::TesselState> core() const { return store[&AppState::tesselState]; }
};

// A test-only lifter that carries routing actions dispatched on the application store into
// `AppAction::routing` (the host registers its own).
class RoutingLifter final : public store::Lifter<AppAction, RoutingAction> {
public:
    std::optional<std::pair<RoutingAction, store::DispatchingMutatingStore<AppState, RoutingAction>>> preview(
        const AppAction& action, const store::DispatchingMutatingStore<AppState, AppAction>& store) const override {
        auto* routing = action.as<AppAction::routing>();
        // `nullopt` keeps the routing reducer from running for any other application action.
        if (!routing) return std::nullopt;
        // Both sides work on the whole `AppState`, so the same store and path are passed on and
        // only the action type changes.
        return std::pair<RoutingAction, store::DispatchingMutatingStore<AppState, RoutingAction>>(
            routing->action, store::DispatchingMutatingStore<AppState, RoutingAction>(store.store(), store.path()));
    }
    std::optional<std::pair<AppAction, store::Store<AppState>>> review(const RoutingAction& action,
                                                                      const store::Store<AppState>& store) const override {
        return std::pair<AppAction, store::Store<AppState>>(AppAction::routing{action}, store);
    }
    std::optional<store::Effect<AppAction>> flatMap(store::Effect<RoutingAction> effect, const AppState&) const override {
        // The child effect and the parent's dispatcher are captured by value, because the effect
        // may run, or dispatch, after this call has returned. Each routing action is wrapped at
        // the moment it is dispatched.
        return store::Effect<AppAction>([effect](const store::Dispatcher<AppAction>& d) { effect([d](RoutingAction a) { d(AppAction::routing{a}); }); });
    }
};

// What the application store receives for a core action: none, a routing request, or the core
// action unchanged.
enum class Outcome { nothing, dialog, error, unchanged };

// Sorts a converted action into the outcomes of the case table. For a core action it also checks
// that the content equals what was sent, so `unchanged` means more than the right case. A routing
// action that is neither a dialog nor an error, such as `back`, passes both inner checks and ends
// at the failure below.
Outcome outcomeOf(const std::optional<AppAction>& action, const TesselAction& sent) {
    if (!action) return Outcome::nothing;
    if (auto* r = action->as<AppAction::routing>()) {
        if (r->action.is<RoutingAction::dialog>()) return Outcome::dialog;
        if (r->action.is<RoutingAction::displayError>()) return Outcome::error;
    }
    if (auto* t = action->as<AppAction::tesselAction>()) {
        EXPECT_EQ(json(t->action), json(sent));
        return Outcome::unchanged;
    }
    // Marks the test as failed without leaving it, since a fatal assertion cannot be used in a
    // function that returns a value. The outcome returned after it only completes the function.
    ADD_FAILURE() << "unexpected " << json(*action);
    return Outcome::nothing;
}

// Runs the lifted effect of one core action and gives what it dispatched.
std::vector<AppAction> effectDispatches(const TesselAction& action) {
    // Dispatches at once, within the call, so the results are complete when the parent effect
    // returns, and collecting them by reference to a local vector is valid.
    store::Effect<TesselAction> child = [action](const store::Dispatcher<TesselAction>& d) { d(action); };
    auto parent = TesselActionLifter().flatMap(child, tessel::TesselState{});
    EXPECT_TRUE(parent);
    std::vector<AppAction> out;
    if (parent) (*parent)([&](AppAction a) { out.push_back(std::move(a)); });
    return out;
}

}  // namespace lifter_tests

TEST(TesselActionLifter, ConvertsEachCoreActionForDispatchesAndForEffects) {
    using namespace lifter_tests;
    App app;
    const auto appRoot = app.store;
    struct Case {
        const char* name;
        TesselAction action;
        Outcome review, effect;
    };
    // Builds the same dialog request for each nested case and leaves the wrapping domain to the
    // caller. The outcome can then differ from the plain project dialog only because of the domain
    // around it.
    auto routingIn = [](auto wrap) { return wrap(ProjectAction::route(ProjectRoutingAction::dialog{"T", "M", std::nullopt})); };
    // Only requests directly in the projects domain are converted. The same dialog inside the
    // sync, folder event or merge domain stays a core action on both ways up, and so does a remote
    // update inside the sync domain, which `review` drops when it comes straight from a project.
    const std::vector<Case> cases{
        {"remote update", remoteUpdate("P"), Outcome::nothing, Outcome::unchanged},
        {"project dialog", projectDialog("P", okAndCancel()), Outcome::dialog, Outcome::dialog},
        {"project error", projectError("P", ProjectError::currentBranchRemovedRemotely()), Outcome::error, Outcome::error},
        {"other project change", onProject("P", ProjectAction::setFavorite{true}), Outcome::unchanged, Outcome::unchanged},
        {"project removed", TesselAction::projectsAction{ProjectsAction(ProjectsAction::removeProject{ProjectId("P")})}, Outcome::unchanged,
         Outcome::unchanged},
        {"project added", TesselAction::projectsAction{ProjectsAction(ProjectsAction::addProject{fundix::Box<tessel::_Project>::empty(), {}, {}})},
         Outcome::unchanged, Outcome::unchanged},
        {"started", TesselAction::started{}, Outcome::unchanged, Outcome::unchanged},
        {"dialog inside the sync domain",
         routingIn([](ProjectAction a) { return TesselAction(TesselAction::syncAction{tesselcore::SyncAction::projectAction{ProjectId("P"), a}}); }),
         Outcome::unchanged, Outcome::unchanged},
        {"dialog inside folder events",
         routingIn([](ProjectAction a) {
             return TesselAction(TesselAction::fsEventAction{tesselcore::FSEventAction(tesselcore::FSEventAction::projectAction{ProjectId("P"), a})});
         }),
         Outcome::unchanged, Outcome::unchanged},
        {"dialog inside the merge domain",
         routingIn([](ProjectAction a) {
             return TesselAction(TesselAction::mergeBranchAction{tesselcore::MergeBranchAction::projectAction{ProjectId("P"), a}});
         }),
         Outcome::unchanged, Outcome::unchanged},
        {"update inside the sync domain",
         TesselAction::syncAction{tesselcore::SyncAction::projectAction{ProjectId("P"), ProjectAction::update{remoteRecord()}}},
         Outcome::unchanged, Outcome::unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The store passed in is the child from `core()`, from which the lifter has to find its
        // way back to the application store. A store without such a parent is the subject of the
        // last test.
        auto reviewed = TesselActionLifter().review(c.action, app.core());
        EXPECT_EQ(outcomeOf(reviewed ? std::optional(reviewed->first) : std::nullopt, c.action), c.review);
        // Every result carries the application root store.
        if (reviewed) {
            EXPECT_TRUE(reviewed->second.isEquivalent(appRoot));
        }
        auto effects = effectDispatches(c.action);
        // Has to be fatal: `front()` on an empty vector is undefined. It also shows that the
        // effect way drops nothing, the remote update included.
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(outcomeOf(effects.front(), c.action), c.effect);
    }
}

TEST(TesselActionLifter, ButtonsAreBoundToTheDialogsOwnProject) {
    using namespace lifter_tests;
    App app;
    struct Case {
        const char* name;
        std::optional<ProjectDialogButtons> buttons;
    };
    for (const auto& c : std::vector<Case>{{"absent", std::nullopt}, {"empty", ProjectDialogButtons{}}, {"ok and cancel", okAndCancel()}}) {
        SCOPED_TRACE(c.name);
        // Both ways up have to bind the buttons alike, so each button set goes once through
        // `review` and once through a lifted effect.
        for (bool viaEffect : {false, true}) {
            auto action = projectDialog("P7", c.buttons);
            std::optional<AppAction> converted;
            if (viaEffect)
                converted = effectDispatches(action).front();
            else
                converted = TesselActionLifter().review(action, app.core())->first;
            // Refers into `converted`, which is declared outside the branches so that it outlives
            // the checks below.
            const auto& dialog = *converted->as<AppAction::routing>()->action.as<RoutingAction::dialog>();
            EXPECT_EQ(dialog.title, "Title");
            EXPECT_EQ(dialog.message, "Message");
            // Fatal because the lines below dereference both optionals. Absent buttons have to
            // stay absent and must not become an empty set; that case ends at the `continue`.
            ASSERT_EQ(dialog.buttons.has_value(), c.buttons.has_value());
            if (!c.buttons) continue;
            ASSERT_EQ(dialog.buttons->size(), c.buttons->size());
            for (std::size_t i = 0; i < c.buttons->size(); ++i) {
                EXPECT_EQ((*dialog.buttons)[i].first, (*c.buttons)[i].first);
                const auto& bound = (*dialog.buttons)[i].second;
                const auto& original = (*c.buttons)[i].second;
                // Cancel has no action and must not gain one through the binding. For OK,
                // `setFavorite` with true has to come back as the same action addressed to project
                // P7, ready to be dispatched on the application store.
                ASSERT_EQ(bound.has_value(), original.has_value());
                if (original) {
                    EXPECT_EQ(json(*bound), json(onProject("P7", *original)));
                }
            }
        }
    }
}

TEST(TesselActionLifter, AProjectErrorCastsBackToItsOwnCase) {
    using namespace lifter_tests;
    App app;
    // The second error holds a project error inside `other`. Casting the shown error back has to
    // give the outer `other`, not the `currentBranchRemovedRemotely` within it, which is why the
    // kind is compared as well as the value.
    const std::vector<ProjectError> errors{ProjectError::currentBranchRemovedRemotely(),
                                           ProjectError::other(fundix::Error(tesselcore::ProjectError::currentBranchRemovedRemotely()))};
    for (const auto& error : errors) {
        auto reviewed = TesselActionLifter().review(projectError("P", error, okAndCancel()), app.core());
        const auto& shown = *reviewed->first.as<AppAction::routing>()->action.as<RoutingAction::displayError>();
        auto* cast = shown.error.as<ProjectError>();
        ASSERT_TRUE(cast);
        EXPECT_EQ(cast->kind(), error.kind());
        EXPECT_EQ(*cast, error);
        ASSERT_TRUE(shown.buttons);
        EXPECT_EQ(json(*(*shown.buttons)[0].second), json(onProject("P", ProjectAction::setFavorite{true})));
    }
}

TEST(TesselActionLifter, CoreActionsRunOnTheCoreFieldAndCoreDispatchesReachTheRoot) {
    using namespace lifter_tests;
    testsupport::AssertCapture reports;
    App app;

    // Down: `started(hidden:)` reaches the core as `started`; only the two core cases reach it.
    app.store.dispatch(AppAction(AppAction::started{true}));
    app.store.dispatch(AppAction(AppAction::reachabilityChanged{false}));
    app.store.dispatch(AppAction(AppAction::routing{RoutingAction::back{}}));
    app.store.dispatch(AppAction(AppAction::tesselAction{onProject("P", ProjectAction::setFavorite{true})}));
    // Of the four dispatches, `started` and the wrapped project action arrive; the reachability
    // change and the routing request stop at the application level.
    ASSERT_EQ(app.coreActions->size(), 2u);
    EXPECT_TRUE(app.coreActions->at(0).is<TesselAction::started>());
    EXPECT_EQ(json(app.coreActions->at(1)), json(onProject("P", ProjectAction::setFavorite{true})));
    EXPECT_EQ(app.store.value().tesselState.user, std::optional(tessel::UserId("U")));
    // Empties the records of the downward half, so that the counts below cover only what is
    // dispatched on the core's store.
    app.appActions->clear();
    app.coreActions->clear();

    // Up: a dispatch on the core's store reaches the root as the application action.
    app.core().dispatch(TesselAction(TesselAction::started{}));
    app.core().dispatch(projectDialog("P", okAndCancel()));
    ASSERT_EQ(app.appActions->size(), 2u);
    // A core `started` comes up wrapped as a core action. It does not turn into the application's
    // own `started`, although that one is passed down as the core's.
    EXPECT_EQ(json(app.appActions->at(0)), json(AppAction(AppAction::tesselAction{TesselAction::started{}})));
    EXPECT_TRUE(app.appActions->at(1).as<AppAction::routing>()->action.is<RoutingAction::dialog>());
    // The routing request goes to the host, never back into the core.
    ASSERT_EQ(app.coreActions->size(), 1u);

    // A project's remote update dispatched on the core's store goes nowhere, and nothing is reported.
    app.core().dispatch(remoteUpdate("P"));
    EXPECT_EQ(app.appActions->size(), 2u);
    EXPECT_EQ(app.coreActions->size(), 1u);
    EXPECT_TRUE(reports.failures().empty());
}

TEST(TesselActionLifter, RoutingDispatchedOnTheApplicationStoreReachesTheHostInsideRouting) {
    using namespace lifter_tests;
    auto seen = std::make_shared<std::vector<AppAction>>();
    store::Reducer<AppAction> host([seen](const AppAction& a, store::DispatchingMutatingStore<AppState, AppAction>) { seen->push_back(a); });
    // Does nothing itself. It is combined in so that the store knows `RoutingLifter`, whose
    // `review` turns a bare routing action into the application action the host reducer records.
    store::Reducer<RoutingAction> routing([](const RoutingAction&, store::DispatchingMutatingStore<AppState, RoutingAction>) {});
    auto reducer = host | (routing ^ RoutingLifter());
    auto app = store::Store<AppState>::make<AppAction>(AppState{}, reducer);
    app.dispatch(RoutingAction(RoutingAction::dismissProxyAuth{}));
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_TRUE(seen->front().as<AppAction::routing>()->action.is<RoutingAction::dismissProxyAuth>());
}

TEST(TesselActionLifter, EffectsOfLiftedCoreReducersArriveConverted) {
    using namespace lifter_tests;
    // The core reducer answers `cancelGetBranchFiles` with a project's dialog and its remote update.
    store::Reducer<TesselAction> core([](const TesselAction& a, store::DispatchingMutatingStore<tessel::TesselState, TesselAction> s) {
        if (!a.is<TesselAction::cancelGetBranchFiles>()) return;
        // The two effects are queued in this order, and the test below runs and receives them one
        // at a time in the same order: first the dialog, then the remote update.
        s.dispatch(store::EffectDispatchMethod::syncAfter(), projectDialog("P", okAndCancel()));
        s.dispatch(store::EffectDispatchMethod::syncAfter(), remoteUpdate("P"));
    });
    testsupport::TestStore<AppAction> store(AppState{}, core ^ TesselActionLifter());
    store.send(AppAction::tesselAction{TesselAction::cancelGetBranchFiles{tessel::BranchId("B")}});
    store.runEffect(store::EffectDispatchMethod::syncAfter());
    // The expected buttons come from the lifter's own conversion, so this checks only that the
    // effect arrives converted. What the conversion binds is checked in the button test.
    store.receive(AppAction::routing{RoutingAction::dialog{"Title", "Message", TesselActionLifter::convertButtons(okAndCancel(), ProjectId("P"))}});
    store.runEffect(store::EffectDispatchMethod::syncAfter());
    // An effect's remote update is carried on like every other core action.
    store.receive(AppAction::tesselAction{remoteUpdate("P")});
}

TEST(TesselActionLifter, AStoreOutsideAnApplicationStateIsReportedAndTheActionStillConverted) {
    using namespace lifter_tests;
    testsupport::AssertCapture reports;
    // A root store of the core's state alone, with no application store above it for `review` to
    // return.
    auto lone = store::Store<tessel::TesselState>::make<TesselAction>(tessel::TesselState{}, [](const TesselAction&, auto) {});
    auto reviewed = TesselActionLifter().review(TesselAction(TesselAction::started{}), lone);
    ASSERT_TRUE(reviewed);
    EXPECT_TRUE(reviewed->first.is<AppAction::tesselAction>());
    // Exactly one report for the one call. The capture is set up before `review` runs so that it
    // can record it.
    EXPECT_EQ(reports.failures().size(), 1u);
}
