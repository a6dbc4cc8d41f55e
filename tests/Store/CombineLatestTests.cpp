/*
 * Sends values and completions by hand into combineLatest and compares what the subscriber at the
 * other end received. The tests subscribe first and then send one item at a time, because the
 * order of the sends decides which tuples come out. Passthrough subjects serve as plain upstreams.
 * The fixture's Firehose stands in where an upstream must go on sending without demand or after a
 * cancellation, and LatePublisher where a test needs the subscriber itself or a subscription that
 * arrives late.
 */
#include <gtest/gtest.h>

#include <store/AbstractCombineLatest.h>
#include <store/Subject.h>

#include "Recorder.h"

namespace combine_latest_tests {

using namespace store;
using fixture::Oops;
using fixture::record;

namespace {
using Subject = PassthroughSubject<int, Oops>;
using Pair = std::tuple<int, int>;
}  // namespace

TEST(CombineLatest, OneTupleOfTheLatestValuesPerUpstreamValueOnceAllHaveOne) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    combineLatest(a, b).subscribe(out);
    // No tuple yet, since b has sent nothing. The 10 completes the first one, and the 2 then pairs
    // with the same buffered 10.
    a.send(1);
    b.send(10);
    a.send(2);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}, {2, 10}}));
}

TEST(CombineLatest, ValuesThatFindNoDemandOnlyRefreshTheBuffers) {
    fixture::Firehose<int, Oops> a, b;
    auto out = record<Pair, Oops>(Demand::max(1));
    combineLatest(a, b).subscribe(out);
    a.send(1);
    b.send(10);
    a.send(2);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}}));
    out->request(Demand::max(1));
    EXPECT_EQ(out->values().size(), 1u) << "a request alone delivers nothing";
    // The request left a demand of one, which this value spends. The tuple is {2, 20} and not {1,
    // 20} because a's buffer took the 2 while there was no demand.
    b.send(20);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}, {2, 20}}));
}

TEST(CombineLatest, DemandReturnedWithAValueIsCountedButNeverRequestedUpstream) {
    Subject a, b;
    // Starts with a demand of one and returns one more with a value. The values 1 and 10 use up
    // what each upstream was asked for, and the returned one stays in the combiner, so the
    // subjects have no demand for 2 and 20.
    auto out = record<Pair, Oops>(Demand::max(1), Demand::max(1));
    combineLatest(a, b).subscribe(out);
    a.send(1);
    b.send(10);
    a.send(2);
    b.send(20);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}}));
}

TEST(CombineLatest, FinishesOnlyWhenEveryUpstreamHasFinished) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    combineLatest(a, b).subscribe(out);
    a.send(Completion<Oops>::finished());
    b.send(10);
    EXPECT_TRUE(out->values().empty());
    EXPECT_TRUE(out->completions().empty()) << "an upstream finishing without a value does not end the output";
    b.send(Completion<Oops>::finished());
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::finished()}));
}

TEST(CombineLatest, AFinishedUpstreamKeepsItsLastValueInTheTuples) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    combineLatest(a, b).subscribe(out);
    a.send(1);
    a.send(Completion<Oops>::finished());
    b.send(10);
    b.send(11);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}, {1, 11}}));
}

TEST(CombineLatest, TheFirstFailureCancelsTheOthersAndIsDeliveredOnce) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    combineLatest(a, b).subscribe(out);
    b.send(Completion<Oops>::failure({7}));
    EXPECT_EQ(a.subscriberCount(), 0u);
    a.send(Completion<Oops>::failure({8}));
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::failure({7})}));
}

TEST(CombineLatest, CancellingCancelsEveryUpstreamAndDropsLaterValues) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    combineLatest(a, b).subscribe(out);
    a.send(1);
    out->cancel();
    EXPECT_EQ(a.subscriberCount() + b.subscriberCount(), 0u);
    b.send(10);
    EXPECT_TRUE(out->values().empty());
}

// A cancellation stops values, not completions: one that an upstream still sends is delivered (a finish
// once every upstream has finished, a failure at once). The cancellation once let go of the
// subscriber, and such a completion was lost.
TEST(CombineLatest, ACompletionThatArrivesAfterACancellationIsDelivered) {
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "failure" : "finish");
        fixture::Firehose<int, Oops> a, b;
        auto out = record<Pair, Oops>();
        combineLatest(a, b).subscribe(out);
        a.send(1);
        b.send(10);
        out->cancel();
        a.send(2);
        if (failing) {
            b.send(Completion<Oops>::failure({7}));
        } else {
            // One finish is not enough even now: b is still open, so the completion waits for it.
            a.send(Completion<Oops>::finished());
            EXPECT_TRUE(out->completions().empty());
            b.send(Completion<Oops>::finished());
        }
        EXPECT_EQ(out->values(), (std::vector{Pair{1, 10}}));
        EXPECT_EQ(out->completions(), (std::vector{failing ? Completion<Oops>::failure({7}) : Completion<Oops>::finished()}));
    }
}

// The subscriber is held only weakly after a cancellation: one that keeps its subscription (as the
// recorder does) and the combination would otherwise keep each other alive for good.
TEST(CombineLatest, ACancelledCombinationFreesASubscriberThatKeepsItsSubscription) {
    Subject a, b;
    std::weak_ptr<fixture::Recorder<Pair, Oops>> weak;
    {
        auto out = record<Pair, Oops>();
        weak = out;
        combineLatest(a, b).subscribe(out);
        a.send(1);
        b.send(10);
        out->cancel();
        // Proves that the recorder still holds its subscription after the cancellation; otherwise
        // the expiry below could not show that the combination's hold on it is weak.
        ASSERT_TRUE(out->subscription());
    }
    EXPECT_TRUE(weak.expired());
}

TEST(CombineLatest, AValuePushedByTheDownstreamDuringADeliveryWaitsForTheNextUpstreamValue) {
    Subject a, b;
    auto out = record<Pair, Oops>();
    bool pushed = false;
    out->onValue = [&](const Pair&) {
        if (std::exchange(pushed, true)) return;
        b.send(99);  // re-enters the combiner on this thread
    };
    combineLatest(a, b).subscribe(out);
    a.send(1);
    b.send(10);
    // The 99 has replaced the 10 in b's buffer, but no tuple {1, 99} was sent for it. It comes out
    // with the next value of a.
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}}));
    a.send(2);
    EXPECT_EQ(out->values(), (std::vector<Pair>{{1, 10}, {2, 99}}));
}

TEST(CombineLatest, TransformFormsCombineThreeAndFourUpstreamsInFieldOrder) {
    Subject a, b, c, d;
    std::vector<int> three, four;
    // The digit weights make the order visible: 1 * 100 + 2 * 10 + 3 = 123, and swapped arguments
    // would give another number. d is no part of this combination, so its value adds nothing here.
    auto t3 = combineLatest(a, b, c, [](int x, int y, int z) { return x * 100 + y * 10 + z; }).sink([&](int v) { three.push_back(v); });
    auto t4 = combineLatest(a, b, c, d, [](int w, int x, int y, int z) { return w * 1000 + x * 100 + y * 10 + z; })
                  .sink([&](int v) { four.push_back(v); });
    a.send(1);
    b.send(2);
    c.send(3);
    d.send(4);
    EXPECT_EQ(three, (std::vector{123}));
    EXPECT_EQ(four, (std::vector{1234}));
}

namespace {
// Hands its subscription over only when told to, and records the demand it is asked for.
struct LatePublisher {
    using Output = int;
    using Failure = Oops;
    struct Counting final : Subscription {
        Demand asked;
        void request(Demand d) override { asked += d; }
        void cancel() override {}
    };
    // Behind a shared pointer because subscribe is const and because a copy of the publisher then
    // fills the same slot that the test reads.
    std::shared_ptr<SubscriberPtr<int, Oops>> subscriber = std::make_shared<SubscriberPtr<int, Oops>>();
    std::shared_ptr<Counting> subscription = std::make_shared<Counting>();
    void subscribe(const SubscriberPtr<int, Oops>& s) const { *subscriber = s; }
    // Needs an earlier subscribe, which fills the slot dereferenced here.
    void handOver() const { (*subscriber)->receiveSubscription(subscription); }
};
}  // namespace

TEST(CombineLatest, AnUpstreamSubscribedAfterARequestGetsOnlyLaterDemand) {
    Subject a;
    LatePublisher b;
    auto out = record<Pair, Oops>(Demand::max(2));
    combineLatest(a, b).subscribe(out);
    // The recorder asked for two on subscribing, before b had a subscription to pass that to. The
    // combiner does not make up for it, so b is asked for 3 by the next request, not for 5.
    b.handOver();
    EXPECT_EQ(b.subscription->asked, Demand::none());
    out->request(Demand::max(3));
    EXPECT_EQ(b.subscription->asked, Demand::max(3));
}

TEST(CombineLatest, ThePublisherItsSubscriptionAndEverySideDescribeThemselvesAsCombineLatest) {
    Subject a;
    LatePublisher b;
    auto out = record<Pair, Oops>();
    auto combined = combineLatest(a, b);
    combined.subscribe(out);
    b.handOver();
    // What b was given as its subscriber is the combiner's side for that upstream, while the
    // recorder's subscription is the combiner itself.
    auto* side = dynamic_cast<detail::CombineLatestSide<int, Oops>*>(b.subscriber->get());
    auto* combiner = dynamic_cast<AbstractCombineLatest*>(out->subscription().get());
    ASSERT_NE(side, nullptr);
    ASSERT_NE(combiner, nullptr);
    EXPECT_EQ(combined.description(), "CombineLatest");
    EXPECT_EQ(combiner->description(), "CombineLatest");
    EXPECT_EQ(side->description(), "CombineLatest");
    out->cancel();
}

}  // namespace combine_latest_tests
