/*
 * Drives zip over a list of publishers, merge and flatMapLatest by hand through passthrough
 * subjects and reads the outcome from a recorder. The zip tested here does not pair values off: it
 * keeps the latest value of each publisher and, once all have one, delivers a list for every new
 * value. Where demand matters, the recorder is given an initial demand and a demand to return with
 * each value, so the tests can see which publisher may send again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <store/Subject.h>
#include <store/ZipMany.h>

#include "AssertCapture.h"
#include "Recorder.h"

namespace zip_many_tests {

using namespace store;
using fixture::Oops;
using fixture::record;

namespace {
using Subject = PassthroughSubject<int, Oops>;
using List = std::vector<int>;
}  // namespace

TEST(ZipMany, DeliversTheLatestValueOfEveryPublisherOnceAllHaveOne) {
    Subject a, b;
    auto out = record<List, Oops>();
    zip(std::vector{a, b}).subscribe(out);
    a.send(1);
    a.send(2);  // replaces 1 before anything was delivered
    b.send(10);
    a.send(3);
    // The 10 is used twice: a list is built again from whatever is latest each time a publisher
    // sends.
    EXPECT_EQ(out->values(), (std::vector<List>{{2, 10}, {3, 10}}));
}

TEST(ZipMany, WithoutPublishersEveryPositiveRequestDeliversAnEmptyList) {
    testsupport::AssertCapture capture;
    auto out = record<List, Oops>(Demand::max(1));
    zip(std::vector<Subject>{}).subscribe(out);
    // A request for none delivers nothing, so the two lists come from the initial demand of 1 and
    // the later request for 1.
    out->request(Demand::none());
    out->request(Demand::max(1));
    EXPECT_EQ(out->values(), (std::vector<List>{{}, {}}));
    EXPECT_TRUE(out->completions().empty());
    EXPECT_TRUE(capture.failures().empty());

    // This recorder answers each list with demand for one more, and an empty zip has no publisher
    // to pass that demand to.
    auto greedy = record<List, Oops>(Demand::max(1), Demand::max(1));
    zip(std::vector<Subject>{}).subscribe(greedy);
    ASSERT_EQ(capture.failures().size(), 1u) << "a downstream that asks for more of the empty zip is reported";
    EXPECT_EQ(capture.failures()[0].file, "Publishers.ZipMany");
}

TEST(ZipMany, TheFirstCompletionEndsTheOutputAndCancelsTheOthers) {
    struct Case {
        const char* name;
        Completion<Oops> first;
    };
    for (const auto& c : {Case{"finish", Completion<Oops>::finished()}, Case{"failure", Completion<Oops>::failure({3})}}) {
        Subject a, b, d;
        auto out = record<List, Oops>();
        zip(std::vector{a, b, d}).subscribe(out);
        b.send(5);
        a.send(c.first);
        EXPECT_EQ(b.subscriberCount() + d.subscriberCount(), 0u) << c.name;
        // Arrives after the output has ended, so failure 9 must neither replace nor follow the
        // first completion.
        d.send(Completion<Oops>::failure({9}));
        b.send(6);
        EXPECT_EQ(out->completions(), (std::vector{c.first})) << c.name;
        EXPECT_TRUE(out->values().empty()) << c.name;
    }
}

TEST(ZipMany, APublisherThatCompletesWhileBeingSubscribedLeavesNothingRunning) {
    Subject done, later;
    done.send(Completion<Oops>::finished());  // completes as soon as a subscriber attaches
    auto out = record<List, Oops>();
    // done stands first in the list, so it completes while zip is still subscribing and before
    // later has had its turn.
    zip(std::vector{done, later}).subscribe(out);
    EXPECT_EQ(out->subscriptions(), 1) << "the subscription arrives before the completion";
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::finished()}));
    EXPECT_EQ(later.subscriberCount(), 0u) << "the publisher subscribed after the completion was cancelled";
}

TEST(ZipMany, PublishersOnDifferentThreadsNeverEnterTheDownstreamTogether) {
    Subject a, b;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto out = record<List, Oops>();
    out->onValue = [&](const List&) {
        // A count other than 0 on entry means another thread is still in the callback; the yield
        // below widens the window in which that could be caught.
        if (inside.fetch_add(1) != 0) overlapped = true;
        std::this_thread::yield();
        inside.fetch_sub(1);
    };
    zip(std::vector{a, b}).subscribe(out);
    // Both get a value before the threads start, which delivers one list; each of the 4000 sends
    // after that delivers one more, hence 4001.
    a.send(0);
    b.send(0);
    std::thread ta([&] {
        for (int i = 0; i < 2000; ++i) a.send(i);
    });
    std::thread tb([&] {
        for (int i = 0; i < 2000; ++i) b.send(i);
    });
    ta.join();
    tb.join();
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(out->values().size(), 4001u);
}

TEST(Merge, DeliversBothInArrivalOrderAndFinishesAfterBoth) {
    Subject a, b;
    auto out = record<int, Oops>();
    merge(a, b).subscribe(out);
    a.send(1);
    b.send(2);
    a.send(3);
    a.send(Completion<Oops>::finished());
    EXPECT_TRUE(out->completions().empty());
    b.send(4);
    b.send(Completion<Oops>::finished());
    EXPECT_EQ(out->values(), (std::vector{1, 2, 3, 4}));
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::finished()}));
}

namespace {
struct Labelled {  // an equatable publisher
    using Output = int;
    using Failure = Never;
    int id;
    void subscribe(const SubscriberPtr<int, Never>&) const {}
    friend bool operator==(const Labelled&, const Labelled&) = default;
};
}  // namespace

TEST(Merge, EqualityComparesBothFields) {
    EXPECT_TRUE(merge(Labelled{1}, Labelled{2}) == merge(Labelled{1}, Labelled{2}));
    EXPECT_FALSE(merge(Labelled{1}, Labelled{2}) == merge(Labelled{1}, Labelled{3}));
}

TEST(FlatMapLatest, OnlyTheLatestInnerPublisherReachesTheSubscriber) {
    PassthroughSubject<int, Oops> outer;
    Subject first, second;
    auto out = record<int, Oops>();
    outer.erased().flatMapLatest([&](int which) { return which == 1 ? first : second; }).subscribe(out);
    outer.send(1);
    first.send(10);
    outer.send(2);
    // first was replaced by second when the outer subject sent 2, so 11 goes nowhere.
    first.send(11);
    second.send(20);
    EXPECT_EQ(out->values(), (std::vector{10, 20}));
    EXPECT_EQ(first.subscriberCount(), 0u) << "the replaced inner subscription is cancelled";

    outer.send(Completion<Oops>::finished());
    EXPECT_TRUE(out->completions().empty()) << "the current inner publisher is still running";
    second.send(Completion<Oops>::failure({4}));
    EXPECT_EQ(out->completions(), (std::vector{Completion<Oops>::failure({4})}));
}

TEST(ZipMany, DemandReturnedWithAListGoesOnlyToThePublisherWhoseValueMadeIt) {
    Subject a, b;
    auto out = record<List, Oops>(Demand::max(1), Demand::max(1));
    zip(std::vector{a, b}).subscribe(out);
    a.send(1);
    b.send(10);  // delivers; b is asked for one more (and answers one more itself)
    a.send(2);   // a was given no new demand: the subject drops it
    // Each list made by a value from b hands its demand back to b, so b can keep sending against
    // the 1 that a left behind.
    b.send(11);
    b.send(12);
    EXPECT_EQ(out->values(), (std::vector<List>{{1, 10}, {1, 11}, {1, 12}}));
}

}  // namespace zip_many_tests
