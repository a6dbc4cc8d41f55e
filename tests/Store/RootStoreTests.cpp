/*
 * Checks the root store itself: its middleware chain, its mutating flag, the action type it
 * accepts, its queue, access to it from inside its own reducer, and paths that lead through
 * optionals. Actions pass through the middlewares, if there are any, to the reducer, which writes
 * through the mutating store it is given. Where misuse is expected, an AssertCapture is set up
 * first, and the test then checks both the report and the state that remains. The last test runs
 * the application reducer in the TestStore harness instead, which also feeds scheduled effects
 * back in as actions.
 */
#include <gtest/gtest.h>

#include <thread>

#include "AssertCapture.h"
#include "Fixture.h"
#include "TestStore.h"

namespace root_store_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;
using testsupport::TestStore;

namespace {
using App = RootStore<AppAction>;

std::shared_ptr<App> makeApp(AppState state = {}) { return App::make(std::move(state), appReducer()); }
// Gives a view of the whole state, from which the tests reach single fields by key path.
Store<AppState> lens(const std::shared_ptr<App>& root) { return Store<AppState>(root, StorePath()); }
}  // namespace

TEST(RootStore, MiddlewareRunInOrderAndAreBuiltOncePerChain) {
    std::vector<std::string> log;
    int built = 0;
    // Makes a middleware in three layers: the outer runs when a chain is built, the middle one
    // receives the next dispatcher, and the inner one runs for each action. The name is captured
    // by value because the layers outlive this call.
    auto tag = [&](std::string name) {
        return App::Middleware([&, name](Dispatcher<AppAction>, std::function<std::optional<AppState>()>) {
            ++built;
            return [&, name](Dispatcher<AppAction> next) {
                return Dispatcher<AppAction>([&, name, next](AppAction a) {
                    log.push_back(name);
                    // Hands the action on; without this call neither the next middleware nor the
                    // reducer would see it.
                    next(std::move(a));
                });
            };
        });
    };
    auto root = App::make(AppState{}, [&](const AppAction&, DispatchingMutatingStore<AppState, AppAction>) { log.push_back("reducer"); },
                          {tag("m1"), tag("m2")});
    // Two middlewares times two chains, all built before the first action is dispatched.
    EXPECT_EQ(built, 4);
    root->dispatchAction(AppAction::bump{});
    EXPECT_EQ(log, (std::vector<std::string>{"m1", "m2", "reducer"}));
}

TEST(RootStore, MiddlewareReentersTheChainAndReadsStateWeakly) {
    std::function<std::optional<AppState>()> reader;
    int reentered = 0;
    App::Middleware redirect = [&](Dispatcher<AppAction> dispatch, std::function<std::optional<AppState>()> getState) {
        // Copied out so that the test can still call it after the root store is gone.
        reader = getState;
        return [&, dispatch](Dispatcher<AppAction> next) {
            return Dispatcher<AppAction>([&, dispatch, next](AppAction a) {
                // `addTotal` is rewritten into two bumps, each dispatched from the top of the chain.
                if (auto* add = a.as<AppAction::addTotal>()) {
                    ++reentered;
                    // These start at the top of the chain and pass through this middleware again.
                    // As bumps they take the `next` branch, so there is no endless loop.
                    for (int i = 0; i < add->amount; ++i) dispatch(AppAction::bump{});
                    // Returns without calling `next`, so the `addTotal` itself does not reach the
                    // reducer. The total of 2 comes from the two bumps.
                    return;
                }
                next(std::move(a));
            });
        };
    };
    auto root = App::make(AppState{}, appReducer(), {redirect});
    root->dispatchAction(AppAction::addTotal{2});
    EXPECT_EQ(reentered, 1);
    EXPECT_EQ(root->state().total, 2);
    EXPECT_EQ(reader()->total, 2);
    root.reset();
    // The reader does not keep the root alive: once the last pointer is dropped it gives no state.
    EXPECT_EQ(reader(), std::nullopt);
}

TEST(RootStore, IsMutatingOnlyWhileTheReducerRuns) {
    // Declared before `make` so that the reducer can capture it by reference; it is assigned by
    // the time the first action runs.
    std::shared_ptr<App> root;
    bool during = false;
    root = App::make(AppState{}, [&](const AppAction&, DispatchingMutatingStore<AppState, AppAction>) { during = root->isMutating(); });
    root->dispatchAction(AppAction::bump{});
    EXPECT_TRUE(during);
    EXPECT_FALSE(root->isMutating());
}

TEST(RootStore, TakesExactlyItsOwnActionType) {
    AssertCapture capture;
    auto root = makeApp();
    EXPECT_TRUE(root->canHandle(typeId<AppAction>(), StorePath()));
    EXPECT_FALSE(root->canHandle(typeId<CounterAction>(), StorePath()));
    // Wrapped in AnyAction the type is erased, so the mismatch can only be found at run time.
    root->dispatch(AnyAction(CounterAction(CounterAction::increment{})), StorePath());
    EXPECT_EQ(root->state(), AppState{});
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "Trying to dispatch wrong type of Action");
    EXPECT_EQ(capture.failures()[0].file, "RootStore");
}

TEST(RootStore, DispatchQueueIsLabelledWithTheActionTypeAndRunsInTheBackground) {
    auto root = makeApp();
    EXPECT_EQ(root->dispatchQueue()->label(), "RootStore<AppAction>.dispatchQueue");
    EXPECT_EQ(root->dispatchQueue()->kind(), fundix::DispatchQueue::Kind::serial);
    EXPECT_EQ(root->dispatchQueue()->qualityOfService(), fundix::DispatchQueue::QualityOfService::background);
}

// A dispatch made directly on a Store from inside a reducer would wait for the write lock its own
// thread holds. It is reported and dropped; the outer reducer's writes stay.
TEST(RootStore, DispatchOnStoreFromReducerIsReportedAndDropped) {
    AssertCapture capture;
    std::shared_ptr<App> root;
    root = App::make(AppState{}, [&](const AppAction& action, DispatchingMutatingStore<AppState, AppAction> state) {
        // Only `bump` runs the test's own steps; the `addTotal` sent at the end needs the normal
        // reducer.
        if (!action.is<AppAction::bump>()) return appOwnReducer(action, state);
        state[&AppState::total] <<= 10;
        // Were this not dropped, the total would be 15 instead of 10.
        lens(root).dispatch(AppAction(AppAction::addTotal{5}));
        // Shows that the reducer goes on after the report and that its later writes count.
        state[&AppState::list].append(1);
    });
    root->dispatchAction(AppAction::bump{});
    EXPECT_EQ(root->state().total, 10);
    EXPECT_EQ(root->state().list, std::vector<int>{1});
    ASSERT_EQ(capture.messages(),
              std::vector<std::string>{"Shouldn't dispatch actions directly on Store from reducers, use MutatingStore.dispatch instead"});
    EXPECT_EQ(capture.failures()[0].file, "RootStore");
    // The root store is usable afterwards.
    root->dispatchAction(AppAction::addTotal{5});
    EXPECT_EQ(root->state().total, 15);
}

TEST(RootStore, ReadingThroughStoreFromReducerIsReportedButAnswered) {
    AssertCapture capture;
    std::shared_ptr<App> root;
    // A value the state does not take here, so a read that did not happen would show.
    int seenTotal = -1;
    AppState seenWhole;
    root = App::make(AppState{}, [&](const AppAction&, DispatchingMutatingStore<AppState, AppAction> state) {
        state[&AppState::total] <<= 4;
        seenWhole = lens(root).value();  // whole state: no report
        // Reported because it reads through a path, but it still answers 4, the write made just
        // above in the same reducer run.
        seenTotal = lens(root)[&AppState::total].value();
    });
    root->dispatchAction(AppAction::bump{});
    EXPECT_EQ(seenTotal, 4);
    EXPECT_EQ(seenWhole.total, 4);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Shouldn't access value through Store from reducers, use MutatingStore.value instead"});
}

TEST(RootStore, ReadsThroughEmptyOptionalsGiveNoValue) {
    auto root = makeApp();
    // The user is empty at first, so a path through it gives nullopt instead of a value.
    EXPECT_EQ(lens(root)[&AppState::user][&User::name].value(), std::nullopt);
    // The path may pass through the optional and go further down; the empty user ends it just the
    // same.
    EXPECT_EQ(lens(root)[&AppState::user][&User::profile][&Profile::likes].value(), std::nullopt);
    root->dispatchAction(AppAction::setUser{User{"ada", 36, Profile{"", 3}}});
    EXPECT_EQ(lens(root)[&AppState::user][&User::name].value(), "ada");
    EXPECT_EQ(lens(root)[&AppState::user][&User::profile][&Profile::likes].value(), 3);
}

TEST(RootStore, WritesBelowAnEmptyOptionalDoNothing) {
    auto root = App::make(AppState{}, [](const AppAction& action, DispatchingMutatingStore<AppState, AppAction> state) {
        if (action.is<AppAction::bump>()) {
            // Despite its name, this path does not fail on an empty user: the write through it is
            // skipped.
            auto name = state[&AppState::user][KeyPath<std::optional<User>, User>::forceUnwrap()][&User::name];
            name <<= "written";
        } else {
            appOwnReducer(action, state);
        }
    });
    int told = 0;
    auto token = lens(root)[&AppState::user].observe(KeyPath(&User::name), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                                     [&](Observing&, const auto&) { ++told; });
    // There is no user yet, so this changes nothing and tells nobody.
    root->dispatchAction(AppAction::bump{});
    EXPECT_EQ(root->state().user, std::nullopt);
    EXPECT_EQ(told, 0);
    root->dispatchAction(AppAction::setUser{User{"x", 1, {}}});
    root->dispatchAction(AppAction::bump{});
    EXPECT_EQ(root->state().user->name, "written");
    // One call for `setUser`, which writes above the name, and one for the second bump, which
    // writes the name itself.
    EXPECT_EQ(told, 2);
}

TEST(TestStoreHarness, ScriptsStateChangesEffectsAndFedBackActions) {
    TestStore<AppAction> store(AppState{}, appReducer());
    store.send(AppAction::bump{}, [](AppState& s) { s.total = 1; });
    // The child action is wrapped in the application's `counter` action. Count goes from 0 to 2
    // here, and the 100 added next makes 102.
    store.send(AppAction::counter{CounterAction::add{2}}, [](AppState& s) { s.counter.count = 2; });
    // `bumpTotal` dispatches `add 100` now, inside the same dispatch.
    store.send(AppAction::counter{CounterAction::bumpTotal{}}, [](AppState& s) { s.counter.count = 102; });
    // `starLater` schedules `star` after the commit, lifted twice to an application action.
    store.send(AppAction::counter{CounterAction::badge{BadgeAction::starLater{}}});
    // Only `starLater` left an effect to run; the nested `add 100` was done within its own
    // dispatch.
    ASSERT_EQ(store.effects().size(), 1u);
    store.runEffect(EffectDispatchMethod::syncAfter());
    // The effect's action comes back wrapped as badge in counter, and its state change is asserted
    // like that of a sent action.
    store.receive(AppAction::counter{CounterAction::badge{BadgeAction::star{}}}, [](AppState& s) { s.counter.badge.stars = 1; });
    EXPECT_TRUE(store.takeReports().empty());
}

}  // namespace root_store_tests
