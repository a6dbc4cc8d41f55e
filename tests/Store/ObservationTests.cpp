/*
 * Exercises observers registered on a root store: when they are told, what values a change
 * carries, in what order and on which thread they hear of it, and how a token ends them. Most
 * tests build a Scripted store, register an observer at some path, then pass `run` a lambda that
 * executes as the reducer body of one dispatch. The callbacks write into locals captured by
 * reference, which the assertions read once the dispatch is over. An observer that is not retained
 * lives only as long as its token, so the tests hold the token in a local while they write.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "AssertCapture.h"
#include "Fixture.h"

namespace observation_tests {

using namespace fixture;
using namespace store;
using testsupport::AssertCapture;

namespace {
using App = RootStore<AppAction>;
// With both bits set a change carries the value before and after the dispatch, as in the pairs {0,
// 7} and {7, 7} below.
constexpr auto newOld = StoreObservingOptions::newValue | StoreObservingOptions::oldValue;

// A root store whose reducer runs whatever the test hands it with the action `bump`.
struct Scripted {
    // Looked up at each `bump`, so it has to be set before one is dispatched: calling an empty
    // std::function throws std::bad_function_call. `run` does both in the right order.
    std::function<void(DispatchingMutatingStore<AppState, AppAction>)> script;
    // The reducer captures `this`, so a Scripted has to stay at its address for as long as its
    // root is dispatched to. A copy would share the root and still run the script of the first
    // object.
    std::shared_ptr<App> root = App::make(AppState{}, [this](const AppAction& a, DispatchingMutatingStore<AppState, AppAction> s) {
        // Other actions keep their normal meaning, which lets a script dispatch `addTotal` from
        // within a `bump`.
        if (a.is<AppAction::bump>())
            script(s);
        else
            appReducer()(a, s);
    });
    // The empty path stands for the whole state; tests narrow it with key paths.
    Store<AppState> app() const { return Store<AppState>(root, StorePath()); }
    // One call is one dispatch, however many writes the script makes. It runs on the calling
    // thread, so the caller can check the effect of `sync` observers as soon as it returns.
    void run(std::function<void(DispatchingMutatingStore<AppState, AppAction>)> s) {
        script = std::move(s);
        root->dispatchAction(AppAction::bump{});
    }
};
}  // namespace

// The observer sits at counter.count. A write to that path or to a parent replaces the count and
// is told; a write to label or badge leaves it alone and is not.
TEST(Observation, WritesAtOrAboveTheObservedPathNotifyOncePerDispatch) {
    Scripted s;
    int told = 0;
    // Empty options ask for neither values nor an initial call, so `told` counts dispatches only.
    auto token = s.app()[&AppState::counter].observe(KeyPath(&CounterState::count), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                                    [&](Observing&, const auto&) { ++told; });
    struct Case {
        const char* name;
        std::function<void(DispatchingMutatingStore<AppState, AppAction>)> write;
        // Expected calls for this row's single dispatch, not a running total.
        int notifications;
    };
    // The first two rows write defaults over an equal state and still expect 1, so it is the write
    // that counts and not a difference in value. The third row writes twice in one dispatch and
    // also expects 1.
    const Case cases[] = {
        {"the whole state", [](auto v) { v.set(AppState{}); }, 1},
        {"the parent", [](auto v) { v[&AppState::counter] <<= CounterState{}; }, 1},
        {"the path itself, twice", [](auto v) {
             v[&AppState::counter][&CounterState::count] <<= 1;
             v[&AppState::counter][&CounterState::count] <<= 2;
         }, 1},
        {"a sibling", [](auto v) { v[&AppState::counter][&CounterState::label] <<= "x"; }, 0},
        {"below a sibling", [](auto v) { v[&AppState::counter][&CounterState::badge][&BadgeState::stars] <<= 3; }, 0},
    };
    // The counter starts again for each row, but the state carries over: count is 2 once the third
    // row has run.
    for (const auto& c : cases) {
        told = 0;
        s.run(c.write);
        EXPECT_EQ(told, c.notifications) << c.name;
    }
}

// The callback runs after the reducer's writes are complete, so it sees one change per dispatch,
// from the value before it to the value after it.
TEST(Observation, ChangesCarryOldAndNewValuesAfterTheLockIsReleased) {
    Scripted s;
    std::vector<std::pair<std::optional<int>, std::optional<int>>> seen;
    // Starts as true so that the final check can pass only if a callback ran and found the store
    // no longer mutating.
    bool mutatingDuringCallback = true;
    auto count = s.app()[&AppState::counter];
    auto token = count.observe(KeyPath(&CounterState::count), newOld, StoreObservingDispatchMethod::sync(),
                               [&](Observing&, const StoreChange<CounterState, int>& change) {
                                   mutatingDuringCallback = s.root->isMutating();
                                   seen.emplace_back(change.oldValue, change.newValue);
                                   // The change hands back the store the observer was registered
                                   // on, at counter, not one narrowed to counter.count.
                                   EXPECT_EQ(change.store.path(), count.path());
                               });
    // Count goes 0, 5, 7 within one dispatch; the intermediate 5 is reported to nobody.
    s.run([](auto v) {
        v[&AppState::counter][&CounterState::count] <<= 5;
        v[&AppState::counter][&CounterState::count] <<= 7;
    });
    // An equal value written with `set` still counts as a change.
    s.run([](auto v) { v[&AppState::counter][&CounterState::count] <<= 7; });
    // `setIfNeeded` with an equal value does not.
    s.run([](auto v) { v[&AppState::counter][&CounterState::count].setIfNeeded(7); });
    EXPECT_FALSE(mutatingDuringCallback);
    // The first dispatch gives {0, 7}, the second writes 7 over 7 and gives {7, 7}, and the third
    // adds no entry.
    EXPECT_EQ(seen, (std::vector<std::pair<std::optional<int>, std::optional<int>>>{{0, 7}, {7, 7}}));
}

TEST(Observation, ShallowerStoresHearFirstAndNestedDispatchesJoinOneNotification) {
    Scripted s;
    std::vector<std::string> order;
    // The deepest path is registered first, so its coming last in `order` cannot be due to the
    // order of registration.
    auto deep = s.app()[&AppState::counter].observe(KeyPath(&CounterState::count), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                                   [&](Observing&, const auto&) { order.push_back("counter.count"); });
    auto shallow = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                   [&](Observing&, const auto&) { order.push_back("total"); });
    auto label = s.app().observe(KeyPath(&AppState::list), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                 [&](Observing&, const auto&) { order.push_back("list"); });
    // All these writes belong to one dispatch, the nested one included, so each of the three
    // observers is told once although `total` is written twice.
    s.run([&](auto v) {
        v[&AppState::counter][&CounterState::count] <<= 1;
        v[&AppState::total] <<= 1;
        // A nested dispatch writes a third field inside the same lock.
        v.dispatch(EffectDispatchMethod::now(), AppAction::addTotal{1});
        v[&AppState::list].append(4);
        // Even after the nested dispatch has returned nobody has been told; notification waits for
        // the outer reducer to finish.
        EXPECT_TRUE(order.empty());
    });
    // 1 from the direct write plus 1 from the nested `addTotal`.
    EXPECT_EQ(s.root->state().total, 2);
    ASSERT_EQ(order.size(), 3u);
    // Only the place of the deeper path is fixed here; the order of `total` and `list`, which are
    // equally deep, is left open.
    EXPECT_EQ(order.back(), "counter.count");
}

// A write to either path delivers the current values of both, so the callback need not remember
// the other one.
TEST(Observation, TwoKeyPathsDeliverTuples) {
    Scripted s;
    std::optional<std::tuple<int, std::string>> last;
    auto token = s.app()[&AppState::counter].observe(KeyPath(&CounterState::count), KeyPath(&CounterState::label),
                                                    StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                                    [&](Observing&, const auto& change) { last = change.newValue; });
    s.run([](auto v) { v[&AppState::counter][&CounterState::label] <<= "x"; });
    // Only label was written; count comes along with its untouched 0.
    EXPECT_EQ(last, (std::tuple<int, std::string>{0, "x"}));
    s.run([](auto v) { v[&AppState::counter][&CounterState::count] <<= 3; });
    // Now count was written, and label still has the "x" of the earlier dispatch.
    EXPECT_EQ(last, (std::tuple<int, std::string>{3, "x"}));
}

TEST(Observation, InitialDeliveryHappensOnceAtRegistration) {
    Scripted s;
    std::vector<std::optional<int>> seen;
    // Shared by both registrations below, so their results differ only through options and method.
    auto callback = [&](Observing&, const StoreChange<AppState, int>& c) { seen.push_back(c.newValue); };
    auto token = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions::initial | StoreObservingOptions::newValue,
                                 StoreObservingDispatchMethod::none(), callback);
    EXPECT_EQ(seen, std::vector<std::optional<int>>{0});  // delivered whatever the method
    s.run([](auto v) { v[&AppState::total] <<= 1; });
    EXPECT_EQ(seen.size(), 1u);  // `none` drops ordinary changes

    seen.clear();
    // Without `newValue` the initial call still comes but has no value. The total is 1 by now, so
    // the nullopt is due to the options and not to the state.
    auto noValue = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions::initial, StoreObservingDispatchMethod::sync(), callback);
    EXPECT_EQ(seen, std::vector<std::optional<int>>{std::nullopt});
}

TEST(Observation, TokensEndObservations) {
    Scripted s;
    int plain = 0, retained = 0;
    // Generic over the store type, so the same write can be passed to `run` three times.
    auto write = [](auto v) { v[&AppState::total].modify([](int& t) { ++t; }); };
    auto token = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                 [&](Observing&, const auto&) { ++plain; });
    // Only a weak pointer is kept, so the returned token is gone at the end of this statement. The
    // `retained` option alone keeps the observer alive.
    std::weak_ptr<Observing> kept = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions::retained,
                                                    StoreObservingDispatchMethod::sync(), [&](Observing&, const auto&) { ++retained; });
    s.run(write);
    token.reset();  // dropping the last token removes the observer
    s.run(write);
    EXPECT_EQ(plain, 1);
    EXPECT_EQ(retained, 2);  // a retained observer lives on without its token
    // Invalidating is the way to end a retained observer, as there is no token left to drop. The
    // lock gives a pointer here because the observer is still alive.
    kept.lock()->invalidate();
    s.run(write);
    EXPECT_EQ(retained, 2);
    // Once invalidated, nothing holds the observer any more and it is destroyed.
    EXPECT_TRUE(kept.expired());
}

// Releasing the last token inside a reducer (the thread holds the root's write lock) must not wait
// for that lock; the observer leaves when the dispatch is over.
TEST(Observation, ReleasingTheLastTokenInsideAReducerDoesNotDeadlock) {
    Scripted s;
    int told = 0;
    ObservingToken token = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                           [&](Observing&, const auto&) { ++told; });
    // The dispatches run on a second thread so that this one can put a limit on the wait.
    auto done = std::async(std::launch::async, [&] {
        s.run([&](auto v) {
            // Released before the write in the same dispatch, so that write must already go
            // untold.
            token.reset();
            v[&AppState::total] <<= 1;
        });
        // A second dispatch shows that the lock was given back and that the observer has not
        // returned.
        s.run([&](auto v) { v[&AppState::total] <<= 2; });
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(told, 0);
}

TEST(Observation, AsyncDeliveryOfAnInvalidatedObserverIsDropped) {
    Scripted s;
    auto queue = fundix::DispatchQueue::serial("test.observation");
    std::promise<void> gate;
    // The first block occupies the serial queue until the gate opens, so the delivery queued below
    // cannot run before the observer is invalidated. Sharing the future makes the lambda copyable.
    queue->async([f = gate.get_future().share()] { f.wait(); });  // hold the queue
    // Atomic because a delivery would run on the queue's thread.
    std::atomic<int> told = 0;
    auto token = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::async(queue),
                                 [&](Observing&, const auto&) { ++told; });
    // Queues a delivery behind the held block, while the observer is still valid.
    s.run([](auto v) { v[&AppState::total] <<= 1; });
    token->invalidate();
    gate.set_value();
    // On a serial queue an empty synchronous block returns only after everything queued before it
    // has run, so `told` is final.
    queue->sync([] {});
    EXPECT_EQ(told, 0);
}

TEST(Observation, MainThreadDeliveries) {
    Scripted s;
    std::vector<std::string> log;
    auto onMain = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::mainOrAsync(),
                                  [&](Observing&, const auto&) { log.push_back(fundix::MainExecutor::isMainThread() ? "main" : "other"); });
    auto syncMain = s.app().observe(KeyPath(&AppState::total), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(fundix::DispatchQueue::main()),
                                    [&](Observing&, const auto&) { log.push_back(fundix::MainExecutor::isMainThread() ? "sync-main" : "sync-other"); });
    // On the main thread both run at once.
    s.run([](auto v) { v[&AppState::total] <<= 1; });
    EXPECT_EQ(log.size(), 2u);
    // From another thread: `mainOrAsync` waits for the main thread; `sync` blocks the notifier until it ran.
    log.clear();
    // The write comes from a second thread while the loop below keeps running main-thread work.
    // Without that loop the `sync` delivery would block the writer for ever.
    auto done = std::async(std::launch::async, [&] { s.run([](auto v) { v[&AppState::total] <<= 2; }); });
    while (done.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) fundix::MainExecutor::runUntilIdle();
    // The writer does not wait for the `mainOrAsync` delivery, which may still be queued when the
    // loop ends.
    fundix::MainExecutor::runUntilIdle();
    // The two deliveries may come in either order, so the log is sorted before it is compared.
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"main", "sync-main"}));
}

TEST(Observation, RegistrationWithoutPathsIsReported) {
    AssertCapture capture;
    Scripted s;
    // Built by hand because `observe` takes its paths from its arguments, while this test needs to
    // register with none. The callback fails the test if called, so despite `initial` no value may
    // be delivered.
    auto observer = StoreObserver<AppState, int>::make(
        s.app(), [](const Store<AppState>&, LockedStores) { return std::optional<int>(); }, StoreObservingDispatchMethod::sync(),
        StoreObservingOptions::initial, [](Observing&, const auto&) { FAIL(); });
    s.root->addObserver(observer, {}, {});
    EXPECT_EQ(capture.messages(), std::vector<std::string>{""});
}

TEST(ObservingOptions, SetOperationsWorkOnTheBits) {
    using O = StoreObservingOptions;
    constexpr O newOld = O::newValue | O::oldValue;
    // The empty set is a subset of any set, and disjoint even from itself.
    static_assert(O::newValue.isSubset(newOld) && !newOld.isSubset(O::newValue) && O{}.isSubset(O::initial));
    // A set is its own superset but not a strict one.
    static_assert(newOld.isSuperset(O::oldValue) && newOld.isStrictSuperset(O::oldValue) && !newOld.isStrictSuperset(newOld));
    static_assert(O::initial.isDisjoint(newOld) && !O::newValue.isDisjoint(newOld) && O{}.isDisjoint(O{}));
    // `^` drops the bit both sides share, while `-` drops the bits of the right side.
    static_assert((newOld ^ O::newValue) == O::oldValue && (newOld - O::oldValue) == O::newValue && (newOld & O::initial).isEmpty());

    O options = O::initial;
    // `update` adds the given options and returns those that were already there, or none if there
    // were none.
    EXPECT_EQ(options.update(newOld), std::nullopt) << "none of them was there";
    EXPECT_EQ(options.rawValue, 13);
    EXPECT_EQ(options.update(O::newValue | O::retained), O::newValue) << "the ones already there";
    // 13 holds initial, newValue and oldValue; adding `retained` makes 15, so that option is the
    // bit worth 2.
    EXPECT_EQ(options.rawValue, 15);
    EXPECT_EQ(options.remove(O::retained | O::initial), O::retained | O::initial);
    // `remove` returns what it took out, and `retained` went with the call before.
    EXPECT_EQ(options.remove(O::retained), std::nullopt);
    EXPECT_FALSE(options.insert(O::newValue));
    // `insert` is true as soon as one of the given options was missing: newValue was there,
    // `retained` was not.
    EXPECT_TRUE(options.insert(O::newValue | O::retained));
    options -= O::retained;
    options ^= O::initial;
    // Taking `retained` out leaves newValue and oldValue, and the toggle puts `initial` back.
    EXPECT_EQ(options, O::initial | newOld);
}

// A root store files one weak, typed reference per registration: it gives the observer while the
// observer lives and none afterwards, and never keeps it alive.
TEST(Observation, ReferencesToObserversAreWeakAndTyped) {
    Scripted s;
    ObservingToken token = s.app()[&AppState::counter].observe(KeyPath(&CounterState::count), StoreObservingOptions{},
                                                               StoreObservingDispatchMethod::sync(), [](Observing&, const auto&) {});
    // A second strong pointer to the same observer; both it and the token must go before a weak
    // reference can run empty.
    auto observer = std::dynamic_pointer_cast<StoreObserver<CounterState, int>>(token);
    ASSERT_TRUE(observer);
    // Held through the untyped base, as a list of mixed observers needs; the cast below shows that
    // the value types are still there.
    std::shared_ptr<AnyStoreObservingRef> reference = observer->makeReference();
    EXPECT_TRUE((std::dynamic_pointer_cast<StoreObservingRef<CounterState, int>>(reference)));
    EXPECT_EQ(reference->observer(), observer);
    StoreObservingRef<CounterState, int> typed(observer);
    EXPECT_EQ(typed.observer(), observer);
    token.reset();
    observer.reset();
    EXPECT_EQ(reference->observer(), nullptr);
    EXPECT_EQ(typed.observer(), nullptr);
}

}  // namespace observation_tests
