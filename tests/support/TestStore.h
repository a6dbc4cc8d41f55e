#pragma once
// An exhaustive test store for reducers. Send an action and state the exact change; effects that
// would run after the commit are recorded with their methods instead of running; run them one by one,
// state each action they feed back with `receive`; assertion-hook reports are captured and must be
// expected. Anything left unasserted fails the test when the test store goes away.
//
// A reducer whose effects are of another action type E (`TestStore<A, E>`) has each of them recorded
// as it is scheduled, whatever its method (`inCurrentScope` and `now` included), and none runs;
// `receiveEffect(e, method)` asserts the oldest one: its method and the one value it dispatches.
// Every recorded effect must be asserted before the next `send`.
//
//     TestStore<AppAction> store(AppState{}, appReducer());
//     store.send(AppAction::bump{}, [](AppState& s) { s.total = 1; });
//     store.runEffect(EffectDispatchMethod::syncAfter());
//     store.receive(AppAction::addTotal{2}, [](AppState& s) { s.total = 3; });

#include <concepts>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <store/RootStore.h>

#include "AssertCapture.h"

namespace testsupport {

template <store::Action A, store::Action E = A>
class TestStore {
public:
    using State = typename A::StateType;
    using Change = std::function<void(State&)>;
    using Reducer = std::function<void(const A& action, store::DispatchingMutatingStore<State, E> state)>;

    struct ScheduledEffect {
        store::EffectDispatchMethod method;
        store::AnyEffect effect;
    };

    TestStore(State initial, Reducer reducer)
        : root_(store::RootStore<A>::make(std::move(initial), rootReducer(std::move(reducer)))), expected_(root_->state()) {
        root_->setAfterCommitHandler([this](const store::EffectDispatchMethod& method, const store::AnyEffect& effect) {
            effects_.push_back({method, effect});
        });
        if constexpr (!std::is_same_v<A, E>)
            root_->setForeignEffectHandler([this](const store::EffectDispatchMethod& method, const store::AnyEffect& effect) {
                if (effect.actionType == store::typeId<E>())
                    foreign_.push_back({method, effect});
                else
                    ADD_FAILURE() << "an effect of an unexpected action type was scheduled";
            });
    }
    ~TestStore() {
        EXPECT_TRUE(effects_.empty()) << effects_.size() << " effect(s) were scheduled and not run or skipped";
        EXPECT_TRUE(foreign_.empty()) << foreign_.size() << " effect(s) of the reducer were not asserted";
        EXPECT_TRUE(received_.empty()) << received_.size() << " action(s) fed back by effects were not received";
        EXPECT_TRUE(capture_.failures().size() == reportsSeen_) << "unexpected reports: " << describeReports(reportsSeen_);
    }
    TestStore(const TestStore&) = delete;
    TestStore& operator=(const TestStore&) = delete;

    // Dispatches the action; `change` turns the state before into the exact state expected after.
    void send(A action, const Change& change = {}) {
        EXPECT_TRUE(received_.empty()) << "send while " << received_.size() << " fed-back action(s) wait to be received";
        EXPECT_TRUE(foreign_.empty()) << "send while " << foreign_.size() << " effect(s) of the reducer wait to be asserted";
        root_->dispatchAction(std::move(action));
        expect(change);
    }
    // The next action an effect fed back: it must equal `action`; it is then reduced like `send`.
    void receive(const A& action, const Change& change = {}) {
        if (received_.empty()) {
            ADD_FAILURE() << "expected to receive " << fundix::toJson(action).dump() << ", but no action was fed back";
            return;
        }
        A next = std::move(received_.front());
        received_.pop_front();
        EXPECT_EQ(fundix::toJson(next).dump(), fundix::toJson(action).dump());
        root_->dispatchAction(std::move(next));
        expect(change);
    }
    // Runs the oldest scheduled effect, which must have this method; what it dispatches waits for `receive`.
    void runEffect(const store::EffectDispatchMethod& method) {
        if (effects_.empty()) {
            ADD_FAILURE() << "no effect is scheduled";
            return;
        }
        auto next = std::move(effects_.front());
        effects_.pop_front();
        EXPECT_TRUE(next.method == method) << "the effect was scheduled with another method";
        next.effect.template run<A>([this](A a) { received_.push_back(std::move(a)); });
    }
    // The oldest recorded effect of the reducer's effect type: it must have this method and
    // dispatch exactly `expected` when run.
    void receiveEffect(const E& expected, const store::EffectDispatchMethod& method)
        requires(!std::is_same_v<A, E>)
    {
        auto dispatched = takeEffect(method);
        if (dispatched.size() != 1) {
            ADD_FAILURE() << "expected the effect " << fundix::toJson(expected).dump() << ", it dispatched " << dispatched.size()
                          << " action(s)";
            return;
        }
        EXPECT_EQ(fundix::toJson(dispatched.front()).dump(), fundix::toJson(expected).dump());
    }
    // Runs the oldest recorded effect of the reducer's effect type, which must have this method, and
    // returns what it dispatched while it ran.
    std::vector<E> takeEffect(const store::EffectDispatchMethod& method)
        requires(!std::is_same_v<A, E>)
    {
        std::vector<E> out;
        if (foreign_.empty()) {
            ADD_FAILURE() << "no effect of the reducer is recorded";
            return out;
        }
        auto next = std::move(foreign_.front());
        foreign_.pop_front();
        EXPECT_TRUE(next.method == method) << "the effect was scheduled with another method";
        next.effect.template run<E>([&out](E e) { out.push_back(std::move(e)); });
        return out;
    }
    // Takes the oldest recorded effect of the reducer's effect type, which must have this method,
    // without running it: for a job the test runs itself (its dispatches come later, from another thread).
    store::AnyEffect popEffect(const store::EffectDispatchMethod& method)
        requires(!std::is_same_v<A, E>)
    {
        if (foreign_.empty()) {
            ADD_FAILURE() << "no effect of the reducer is recorded";
            return store::AnyEffect::of<E>([](const store::Dispatcher<E>&) {});
        }
        auto next = std::move(foreign_.front());
        foreign_.pop_front();
        EXPECT_TRUE(next.method == method) << "the effect was scheduled with another method";
        return std::move(next.effect);
    }
    // The reports made through the assertion hook since the last call, with their source files.
    std::vector<CapturedAssertion> takeFailures() {
        auto all = capture_.failures();
        std::vector<CapturedAssertion> out(all.begin() + static_cast<std::ptrdiff_t>(reportsSeen_), all.end());
        reportsSeen_ = all.size();
        return out;
    }
    // The recorded effects of the reducer's effect type that wait to be asserted.
    const std::deque<ScheduledEffect>& reducerEffects() const { return foreign_; }
    // Drops the scheduled effects without running them.
    void skipEffects() {
        effects_.clear();
        foreign_.clear();
    }
    const std::deque<ScheduledEffect>& effects() const { return effects_; }

    // The reports made through the assertion hook since the last call, which are thereby expected.
    std::vector<std::string> takeReports() {
        auto all = capture_.messages();
        std::vector<std::string> out(all.begin() + static_cast<std::ptrdiff_t>(reportsSeen_), all.end());
        reportsSeen_ = all.size();
        return out;
    }

    State state() const { return root_->state(); }
    store::Store<State> store() const { return store::Store<State>(root_, store::StorePath()); }
    const std::shared_ptr<store::RootStore<A>>& root() const { return root_; }

private:
    static typename store::RootStore<A>::Reducer rootReducer(Reducer reducer) {
        if constexpr (std::is_same_v<A, E>)
            return reducer;
        else
            return [reducer = std::move(reducer)](const A& action, store::DispatchingMutatingStore<State, A> view) {
                reducer(action, view.template dispatching<E>());
            };
    }
    void expect(const Change& change) {
        if (change) change(expected_);
        State actual = root_->state();
        EXPECT_TRUE(same(actual, expected_)) << "state after the action:\n  " << describe(actual) << "\nexpected:\n  " << describe(expected_);
        expected_ = std::move(actual);  // a mismatch is reported once, not again on every later step
    }
    // A state may bring a comparison of its own for tests (`sameState`, found by argument lookup);
    // else its equality; one without equality (records that compare by id) compares by its encoding.
    static bool same(const State& a, const State& b) {
        if constexpr (requires { sameState(a, b); })
            return sameState(a, b);
        else if constexpr (std::equality_comparable<State>)
            return a == b;
        else
            return fundix::toJson(a) == fundix::toJson(b);
    }
    // A state without coding may bring a `debugDescription` of its own (found by argument lookup).
    static std::string describe(const State& s) {
        if constexpr (requires { debugDescription(s); })
            return debugDescription(s);
        else if constexpr (fundix::Encodable<State>)
            return fundix::toJson(s).dump();
        else
            return "(a state without coding)";
    }
    std::string describeReports(std::size_t from) const {
        std::string out;
        auto all = capture_.failures();
        for (std::size_t i = from; i < all.size(); ++i) out += "\"" + all[i].message + "\" (" + all[i].file + ") ";
        return out;
    }

    AssertCapture capture_;
    std::shared_ptr<store::RootStore<A>> root_;
    State expected_;
    std::deque<ScheduledEffect> effects_;
    std::deque<ScheduledEffect> foreign_;
    std::deque<A> received_;
    std::size_t reportsSeen_ = 0;
};

}  // namespace testsupport
