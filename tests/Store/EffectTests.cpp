#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "AssertCapture.h"
#include "Fixture.h"

namespace effect_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;

namespace unlisted {
struct UnlistedAction {
    struct go {};
    STORE_ACTION(UnlistedAction, AppState, go);
};
}  // namespace unlisted

// A second root action over the same state that also carries the counter's actions: two roots lift
// one child action type, each through its own lifter.
struct OtherRootAction {
    struct counter {
        CounterAction action;
    };
    STORE_ACTION(OtherRootAction, AppState, counter);
};
}  // namespace effect_tests

#include <store/ActionCoding.h>

namespace effect_tests {
namespace unlisted {
STORE_ACTION_DEFINE(UnlistedAction)
}
STORE_ACTION_DEFINE(OtherRootAction)

namespace {
using App = RootStore<AppAction>;
using View = DispatchingMutatingStore<AppState, AppAction>;

// Each action's handling is logged; `bump` runs the script the test gives.
struct Logged {
    std::mutex mutex;
    std::vector<std::string> log;
    std::function<void(View)> script;
    Reducer<AppAction> app = appReducer();  // registers the fixture's lifters
    std::shared_ptr<App> root = App::make(AppState{}, [this](const AppAction& a, View s) {
        if (a.is<AppAction::bump>()) return script(s);
        if (auto* add = a.as<AppAction::addTotal>()) note("reduce " + std::to_string(add->amount));
        app(a, s);
    });
    void note(std::string line) {
        std::lock_guard lock(mutex);
        log.push_back(std::move(line));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex);
        return log;
    }
    void run(std::function<void(View)> s) {
        script = std::move(s);
        root->dispatchAction(AppAction::bump{});
    }
    ObservingToken observeTotal() {
        return Store<AppState>(root, StorePath())
            .observe(KeyPath(&AppState::total), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                     [this](Observing&, const StoreChange<AppState, int>& c) { note("told " + std::to_string(*c.newValue)); });
    }
};

Effect<AppAction> dispatching(Logged& l, std::string name, int amount) {
    return [&l, name, amount](const Dispatcher<AppAction>& dispatch) {
        l.note(name);
        dispatch(AppAction::addTotal{amount});
    };
}
}  // namespace

// An in-scope effect runs at the end of the reducer run that scheduled it, after all of that run's
// writes: a `now` dispatch nested in between runs only its own (it ran the outer run's early before).
TEST(Effects, InScopeEffectsRunAfterTheReducerRunThatScheduledThem) {
    Logged l;
    auto token = l.observeTotal();
    l.run([&](View v) {
        v.dispatch(EffectDispatchMethod::inCurrentScope(), AppAction::addTotal{1});
        l.root->enqueue(AnyEffect::of<AppAction>(dispatching(l, "now", 10)), EffectDispatchMethod::now());
        l.note("outer goes on");
    });
    EXPECT_EQ(l.lines(), (std::vector<std::string>{"now", "reduce 10", "outer goes on", "reduce 1", "told 11"}));
}

TEST(Effects, ANestedRunsOwnInScopeEffectsRunAtItsEnd) {
    Logged l;
    auto token = l.observeTotal();
    int runs = 0;
    l.run([&](View v) {
        if (++runs == 2) {
            v.dispatch(EffectDispatchMethod::inCurrentScope(), AppAction::addTotal{100});
            return l.note("nested goes on");
        }
        v.dispatch(EffectDispatchMethod::inCurrentScope(), AppAction::addTotal{1});
        v.dispatch(EffectDispatchMethod::now(), AppAction::bump{});
        l.note("outer goes on");
    });
    EXPECT_EQ(l.lines(), (std::vector<std::string>{"nested goes on", "reduce 100", "outer goes on", "reduce 1", "told 101"}));
}

TEST(Effects, SyncAfterRunsAfterTheNotificationAsADispatchOfItsOwn) {
    Logged l;
    auto token = l.observeTotal();
    l.run([&](View v) {
        v[&AppState::total] <<= 1;
        v.dispatch(DelayedEffectDispatchMethod::syncAfter(), dispatching(l, "effect", 2));
    });
    EXPECT_EQ(l.lines(), (std::vector<std::string>{"told 1", "effect", "reduce 2", "told 3"}));
}

TEST(Effects, DefaultBackgroundEffectsRunInOrderOnTheRootsQueue) {
    Logged l;
    std::promise<void> done;
    std::vector<std::string> labels;
    l.run([&](View v) {
        v.dispatch(DelayedEffectDispatchMethod::defaultBackground(), [&](const Dispatcher<AppAction>& dispatch) {
            l.note("first");
            dispatch(AppAction::addTotal{1});
        });
        v.dispatch(DelayedEffectDispatchMethod::defaultBackground(), [&](const Dispatcher<AppAction>&) {
            l.note("second");
            done.set_value();
        });
    });
    ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    l.root->dispatchQueue()->sync([] {});
    EXPECT_EQ(l.lines(), (std::vector<std::string>{"first", "reduce 1", "second"}));
}

TEST(Effects, MainOrAsyncRunsAtOnceOnlyOnTheMainThread) {
    Logged l;
    l.run([&](View v) { v.dispatch(DelayedEffectDispatchMethod::mainOrAsync(), dispatching(l, "main", 1)); });
    EXPECT_EQ(l.lines().size(), 2u);  // ran before the dispatch returned

    auto other = std::async(std::launch::async, [&] {
        l.run([&](View v) { v.dispatch(DelayedEffectDispatchMethod::on(fundix::RunLoop::main()), dispatching(l, "loop", 2)); });
    });
    other.wait();
    EXPECT_EQ(l.lines().size(), 2u);  // waits for the main run loop
    fundix::MainExecutor::runUntilIdle();
    EXPECT_EQ(l.root->state().total, 3);
}

TEST(Effects, EffectsOfAnotherTypeAreReportedAndNeverRun) {
    AssertCapture capture;
    Logged l;
    bool ran = false;
    l.run([&](View) {
        l.root->enqueue(AnyEffect::of<CounterAction>([&](const Dispatcher<CounterAction>&) { ran = true; }), EffectDispatchMethod::now());
    });
    EXPECT_FALSE(ran);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{""});
}

TEST(Effects, ChildEffectsAreLiftedToTheRootsActionType) {
    AssertCapture capture;
    Logged l;
    l.run([&](View v) {
        // Lifted through the badge and counter pullbacks; runs after the commit.
        v[&AppState::counter][&CounterState::badge].dispatching<BadgeAction>().dispatch(EffectDispatchMethod::syncAfter(),
                                                                                        BadgeAction::star{});
        // Lifted through the counter pullback; `now` runs before the call returns.
        v[&AppState::counter].dispatching<CounterAction>().dispatch(EffectDispatchMethod::now(), CounterAction::add{5});
        EXPECT_EQ(v[&AppState::counter][&CounterState::count].value(), 5);
    });
    EXPECT_EQ(l.root->state().counter.badge.stars, 1);
    EXPECT_TRUE(capture.messages().empty());
}

TEST(Effects, EffectsThatNoLifterTakesAreReportedAndDropped) {
    AssertCapture capture;
    Logged l;
    l.run([&](View v) { v.dispatching<unlisted::UnlistedAction>().dispatch(EffectDispatchMethod::syncAfter(), unlisted::UnlistedAction::go{}); });
    // The counter's lifter carries CounterAction, but from a store of the counter, not of the badge.
    l.run([&](View v) {
        v[&AppState::counter][&CounterState::badge].dispatching<CounterAction>().dispatch(EffectDispatchMethod::syncAfter(),
                                                                                         CounterAction::increment{});
    });
    EXPECT_EQ(l.root->state(), AppState{});
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"Lifter for UnlistedAction is not registered", "Lifter for CounterAction is not registered"}));
    EXPECT_EQ(capture.failures()[0].file, "MutatingStore");
}

TEST(Effects, AChildEffectIsLiftedToTheActionOfTheRootThatRaisedIt) {
    AssertCapture capture;
    // The other root's lifter is registered before or after the application's (the fixture registers
    // its own once per process): each root must get the child effect as its own action either way.
    static const auto toOther = Pullback<OtherRootAction, CounterAction>(&AppState::counter, casePath<OtherRootAction, OtherRootAction::counter>());
    const auto otherReducer = Reducer<CounterAction>(counterReducer) ^ toOther;
    auto other = RootStore<OtherRootAction>::make(AppState{}, [otherReducer](const OtherRootAction& a, auto view) {
        if (a.as<OtherRootAction::counter>()->action.is<CounterAction::increment>())
            view[&AppState::counter].template dispatching<CounterAction>().dispatch(EffectDispatchMethod::now(), CounterAction::add{5});
        otherReducer(a, view);
    });
    Logged l;
    l.run([&](View v) { v[&AppState::counter].dispatching<CounterAction>().dispatch(EffectDispatchMethod::now(), CounterAction::add{3}); });
    other->dispatchAction(OtherRootAction::counter{CounterAction::increment{}});

    EXPECT_EQ(l.root->state().counter.count, 3);
    EXPECT_EQ(other->state().counter.count, 6);  // incremented, then the lifted `add 5`
    EXPECT_TRUE(capture.messages().empty());
}

// A view lends the action it is given to the scheduling: an effect that waits (or climbs a lifter)
// must have taken the action by the time the view's call returns and the caller's copy is gone.
TEST(Effects, AScheduledActionOutlivesTheViewsCall) {
    const std::string name(40, 'n'), label(40, 'l');  // beyond the short-string buffer
    struct Case {
        const char* name;
        EffectDispatchMethod method;
    };
    const Case cases[] = {
        {"now", EffectDispatchMethod::now()},
        {"inCurrentScope", EffectDispatchMethod::inCurrentScope()},
        {"syncAfter", EffectDispatchMethod::syncAfter()},
        {"defaultBackground", EffectDispatchMethod::defaultBackground()},
    };
    for (const auto& c : cases) {
        AssertCapture capture;
        Logged l;
        l.run([&](View v) {
            v.dispatch(c.method, AppAction::setUser{User{name + "!", 1, std::nullopt}});
            v[&AppState::counter].dispatching<CounterAction>().dispatch(c.method, CounterAction::rename{"", label + "!"});
        });
        l.root->dispatchQueue()->sync([] {});
        auto state = l.root->state();
        EXPECT_EQ(state.user ? state.user->name : "", name + "!") << c.name;
        EXPECT_EQ(state.counter.label, label + "!") << c.name << ": lifted";
        EXPECT_TRUE(capture.messages().empty()) << c.name;
    }
}

// A copy of an effect that lends its action owns the action: it is kept beyond the maker's.
TEST(Effects, ACopyOfALentEffectOwnsItsAction) {
    std::optional<AnyEffect> copy;
    {
        AppAction action = AppAction::setUser{User{std::string(40, 'u'), 2, std::nullopt}};
        auto lent = AnyEffect::lending<AppAction>(action);
        EXPECT_TRUE(lent.isLent());
        copy = lent;
    }
    ASSERT_FALSE(copy->isLent());
    const auto* kept = copy->carriedAction<AppAction>();
    ASSERT_TRUE(kept && kept->is<AppAction::setUser>());
    EXPECT_EQ(kept->as<AppAction::setUser>()->user->name, std::string(40, 'u'));
    EXPECT_EQ(copy->carriedAction<CounterAction>(), nullptr);
}

TEST(Effects, MethodsCompareByCaseAndTarget) {
    auto q1 = fundix::DispatchQueue::serial("a"), q2 = fundix::DispatchQueue::serial("b");
    EXPECT_EQ(EffectDispatchMethod::async(q1), EffectDispatchMethod::async(q1));
    EXPECT_NE(EffectDispatchMethod::async(q1), EffectDispatchMethod::async(q2));
    EXPECT_EQ(EffectDispatchMethod::syncAfter(), EffectDispatchMethod::syncAfter());
    EXPECT_NE(EffectDispatchMethod::now(), EffectDispatchMethod::inCurrentScope());
    EXPECT_EQ(DelayedEffectDispatchMethod::defaultBackground().method(), EffectDispatchMethod::defaultBackground());
}

}  // namespace effect_tests
