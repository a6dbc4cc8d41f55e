/*
 * Drives the saga operators by hand and checks what comes out of them. Tests that need a saga
 * build a `Running`, which feeds it from an action subject and records the effects it sends. Those
 * operators come in two kinds: waits started directly on the saga, and free functions that start
 * work for each value of a trigger publisher. Sends are synchronous, so the expectations stand
 * right after them. Where a test keeps a token, the subscription lasts only until that token is
 * reset or destroyed.
 */
#include <gtest/gtest.h>

#include <thread>

#include <store/ActionCoding.h>
#include <store/Saga.h>

#include "AssertCapture.h"
#include "Recorder.h"

namespace saga_tests {

using namespace store;
using fixture::Oops;
using fixture::record;

namespace flow {
// Empty because the action macro asks for a state type, while these tests never build a store.
struct FlowState {};
struct FlowAction {
    struct start {
        int n;
    };
    struct confirm {
        std::string who;
    };
    struct abort {
        int code;
    };
    STORE_ACTION(FlowAction, FlowState, start, confirm, abort);
};
STORE_ACTION_DEFINE(FlowAction)
struct Effect {
    struct log {
        std::string text;
    };
    STORE_ACTION(Effect, FlowState, log);
};
STORE_ACTION_DEFINE(Effect)
}  // namespace flow

namespace {
using flow::Effect;
using flow::FlowAction;
using Actions = PassthroughSubject<FlowAction, Oops>;
using FlowSaga = Saga<FlowAction, Effect, Oops>;

// A match yields the bare member and not the payload struct: `start{3}` arrives as the int 3,
// `confirm{"ann"}` as the string "ann".
const auto start = casePath<FlowAction, FlowAction::start>();
const auto confirm = casePath<FlowAction, FlowAction::confirm>();

Effect log(std::string text) { return Effect(Effect::log{std::move(text)}); }
// The pointer from `as` is dereferenced unchecked, which holds while `log` is the only case of
// `Effect`.
std::string text(const Effect& e) { return e.as<Effect::log>()->text; }

// Member order matters: `saga` is initialised from `actions` and `effects`, so both must be
// declared above it. The recorder subscribes in the constructor, before a test can send anything,
// so the first effect is recorded too.
struct Running {
    Actions actions;
    PassthroughSubject<Effect, Oops> effects;
    FlowSaga saga{actions.erased(), effects};
    std::shared_ptr<fixture::Recorder<Effect, Oops>> sent = record<Effect, Oops>();
    Running() { effects.subscribe(sent); }
    // Lists the effects in the order sent. Completions are not part of it and are checked
    // separately through `sent`.
    std::vector<std::string> sentTexts() const {
        std::vector<std::string> out;
        for (const auto& e : sent->values()) out.push_back(text(e));
        return out;
    }
};
}  // namespace

TEST(Saga, AWaitEmitsTheFirstMatchingPayloadAndFinishes) {
    // `take` and `takeAny` must behave alike for a single case, so both run through the same
    // script.
    for (bool any : {false, true}) {
        Running r;
        auto out = record<int, Oops>();
        (any ? r.saga.takeAny(start) : r.saga.take(start)).subscribe(out);
        // `confirm` does not match and leaves the wait open, `start{1}` matches and ends it, and
        // `start{2}` finds nobody listening. The result is therefore {1} and not {1, 2}.
        r.actions.send(FlowAction::confirm{"x"});
        r.actions.send(FlowAction::start{1});
        r.actions.send(FlowAction::start{2});
        EXPECT_EQ(out->values(), (std::vector{1})) << (any ? "takeAny" : "take");
        EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::finished()}));
        EXPECT_EQ(r.actions.subscriberCount(), 0u) << "the source subscription is cancelled";
    }
}

TEST(Saga, AWaitEndsWithItsSourceWhenNothingMatches) {
    // The wait must hand on its source's completion unchanged, so a failure has to keep its code 5
    // and not turn into a plain finish.
    for (const auto& end : {Completion<Oops>::finished(), Completion<Oops>::failure({5})}) {
        Running r;
        auto out = record<int, Oops>();
        r.saga.take(start).subscribe(out);
        r.actions.send(FlowAction::abort{1});
        r.actions.send(end);
        EXPECT_TRUE(out->values().empty());
        EXPECT_EQ(out->completions(), (std::vector{end}));
    }
}

TEST(Saga, TakeEitherTellsWhichCaseMatched) {
    Running r;
    std::vector<fundix::Either<int, std::string>> got;
    // A wait is over after one match, so each action needs its own. If the first were still open
    // when `confirm` is sent, `got` would hold three entries instead of two.
    auto first = r.saga.takeEither(start, confirm).sink([&](auto e) { got.push_back(e); });
    r.actions.send(FlowAction::start{3});
    auto second = r.saga.takeEither(start, confirm).sink([&](auto e) { got.push_back(e); });
    r.actions.send(FlowAction::confirm{"ann"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(*got[0].ifFirst(), 3);
    EXPECT_EQ(*got[1].ifSecond(), "ann");
}

TEST(Saga, PutSendsTheEffectBeforePassingTheTriggerValueOn) {
    Running r;
    std::vector<std::string> order;
    // Both callbacks append to the same vector, because two separate recorders could not show
    // which of the two outputs came first.
    r.sent->onValue = [&](const Effect& e) { order.push_back("effect " + text(e)); };
    PassthroughSubject<int, Oops> trigger;
    auto token = put(trigger.erased(), r.saga, [](int n) { return log(std::to_string(n)); }).sink([&](int n) {
        order.push_back("value " + std::to_string(n));
    });
    trigger.send(7);
    EXPECT_EQ(order, (std::vector<std::string>{"effect 7", "value 7"}));
}

TEST(Saga, SucceedAndFailSendTheOptionalEffectThenEndTheSubject) {
    // Each case ends the saga in one way and names the effects and the completion that must be
    // recorded.
    struct Case {
        const char* name;
        std::function<void(const FlowSaga&)> end;
        std::vector<std::string> effects;
        Completion<Oops> completion;
    };
    const Case cases[] = {
        {"succeed", [](const FlowSaga& s) { s.succeed(); }, {}, Completion<Oops>::finished()},
        {"succeed with an effect", [](const FlowSaga& s) { s.succeed(log("done")); }, {"done"}, Completion<Oops>::finished()},
        {"fail", [](const FlowSaga& s) { s.fail(Oops{2}); }, {}, Completion<Oops>::failure({2})},
        {"fail with an effect", [](const FlowSaga& s) { s.fail(Oops{2}, log("bad")); }, {"bad"}, Completion<Oops>::failure({2})},
    };
    for (const auto& c : cases) {
        Running r;
        c.end(r.saga);
        // Sent in every case, after the end. For "fail with an effect" the list must stay {"bad"}:
        // the optional effect goes out before the completion, this one comes too late.
        r.saga.put(log("late"));
        EXPECT_EQ(r.sentTexts(), c.effects) << c.name << ": effects after the end are dropped";
        EXPECT_EQ(r.sent->completions(), (std::vector{c.completion})) << c.name;
    }
}

TEST(Saga, CompleteTurnsTheTriggersValuesAndEndIntoTheSagasEffectsAndEnd) {
    {
        Running r;
        PassthroughSubject<int, Oops> trigger;
        auto token = complete(trigger.erased(), r.saga);
        // With no function to turn it into an effect, the value 1 leaves no trace in the saga.
        trigger.send(1);
        trigger.send(Completion<Oops>::finished());
        EXPECT_TRUE(r.sent->values().empty()) << "without functions only the completion is forwarded";
        EXPECT_EQ(r.sent->completions(), (std::vector{Completion<Oops>::finished()}));
    }
    {
        Running r;
        PassthroughSubject<int, Oops> trigger;
        auto token = complete(
            trigger.erased(), r.saga, [](const int& n) { return log("got " + std::to_string(n)); },
            [](const Oops& e) { return log("failed " + std::to_string(e.code)); });
        // The value becomes "got 1". The failure first becomes the effect "failed 9" and only then
        // ends the saga; in the other order the effect would be dropped, as effects after the end
        // are.
        trigger.send(1);
        trigger.send(Completion<Oops>::failure({9}));
        EXPECT_EQ(r.sentTexts(), (std::vector<std::string>{"got 1", "failed 9"}));
        EXPECT_EQ(r.sent->completions(), (std::vector{Completion<Oops>::failure({9})}));
    }
    {
        Running r;
        PassthroughSubject<int, Oops> trigger;
        auto token = complete(trigger.erased(), r.saga);
        // Releasing the token cancels the subscription, which is not a completion, so the
        // trigger's later finish no longer reaches the saga.
        token.reset();
        trigger.send(Completion<Oops>::finished());
        EXPECT_TRUE(r.sent->completions().empty()) << "a released subscription does not end the saga";
    }
}

TEST(Saga, ATriggerValueReplacesTheWaitOfTheOneBefore) {
    Running r;
    PassthroughSubject<int, Oops> trigger;
    std::vector<std::string> confirmed;
    // Each trigger value starts a new wait for `confirm` and drops the one before. If both waits
    // stayed open, "bo" would be recorded twice.
    auto token = take(trigger.erased(), r.saga, confirm).sink([&](std::string who) { confirmed.push_back(who); });
    trigger.send(1);
    trigger.send(2);
    r.actions.send(FlowAction::confirm{"bo"});
    EXPECT_EQ(confirmed, (std::vector<std::string>{"bo"})) << "only the second wait was still listening";
    EXPECT_EQ(r.actions.subscriberCount(), 0u);

    std::vector<std::string> configured;
    // The extra function receives the wait together with the trigger value that started it, and
    // returns the publisher to listen to. Here 3 and "cy" give "cy3". The first `token` is still
    // alive, so the same sends also reach `confirmed`, which is not checked again.
    auto withConfigure = take(trigger.erased(), r.saga, confirm, [](AnyPublisher<std::string, Oops> wait, int n) {
                             return wait.map([n](std::string who) { return who + std::to_string(n); });
                         }).sink([&](std::string s) { configured.push_back(s); });
    trigger.send(3);
    r.actions.send(FlowAction::confirm{"cy"});
    EXPECT_EQ(configured, (std::vector<std::string>{"cy3"}));
}

TEST(Saga, CallEmitsTheOperationsResultOrFails) {
    PassthroughSubject<int, Oops> trigger;
    using Result = SagaResult<std::string, Oops>;
    auto out = record<std::string, Oops>();
    // `n` lives in the mutable lambda, so the operation must be kept and called again for each
    // trigger value: the first call succeeds, the second fails. Both report through `done` before
    // they return, which `call` requires.
    call<std::string>(trigger.erased(), [n = 0](std::function<void(Result)> done) mutable {
        if (++n == 1) return done(Result::success("ok"));
        done(Result::failure({4}));
    }).subscribe(out);
    trigger.send(1);
    EXPECT_EQ(out->values(), (std::vector<std::string>{"ok"}));
    EXPECT_TRUE(out->completions().empty()) << "the inner sequence finished, the trigger did not";
    // A failing operation ends the whole sequence with its error, although the trigger itself is
    // still open.
    trigger.send(2);
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::failure({4})}));
}

// An operation that keeps its callback and calls it after returning has reported nothing: the call
// is reported, emits nothing, and the late result is dropped. The callback once wrote into the frame
// of the call that had returned (the address checker's "stack-use-after-return").
TEST(Saga, AResultReportedAfterTheOperationReturnedIsDropped) {
    testsupport::AssertCapture capture;
    PassthroughSubject<int, Oops> trigger;
    using Result = SagaResult<std::string, Oops>;
    std::function<void(Result)> kept;
    auto out = record<std::string, Oops>();
    call<std::string>(trigger.erased(), [&kept](std::function<void(Result)> done) { kept = std::move(done); }).subscribe(out);
    trigger.send(1);
    // Fatal, because calling an empty `std::function` below would throw.
    ASSERT_TRUE(kept);
    kept(Result::success("late"));
    // The second late result comes from another thread, joined at once so that a wrong delivery
    // would be recorded before the checks. The single message checked last shows that late results
    // add no further reports.
    std::thread([&kept] { kept(Result::failure({5})); }).join();
    EXPECT_TRUE(out->values().empty());
    EXPECT_TRUE(out->completions().empty());
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"The operation returned without reporting its result"});
}

TEST(Saga, CatchCancelCallsBackWhenTheSubscriberCancels) {
    PassthroughSubject<int, Oops> source;
    int cancelled = 0;
    auto token = catchCancel(source.erased(), [&] { ++cancelled; }).sink([](int) {});
    // A value passing through must not count as a cancellation; only the reset below may raise the
    // counter.
    source.send(1);
    EXPECT_EQ(cancelled, 0);
    token.reset();
    EXPECT_EQ(cancelled, 1);
}

}  // namespace saga_tests
