// Announcements of a key-value observable: on the observer's queue or at once, never after the
// observation ended, and safe while observations are made and ended on other threads.

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <fundix/DispatchQueue.h>
#include <gtest/gtest.h>
#include <tesselmodel/KeyValueObserving.h>

namespace key_value_observing_tests {

using tessel::KeyValueObservable;
using Phase = KeyValueObservable::Phase;

TEST(KeyValueObservable, EachObservationHearsOnTheQueueItAskedFor) {
    KeyValueObservable object;
    auto queue = fundix::DispatchQueue::serial("kvo-tests");
    std::vector<std::string> direct;
    std::promise<std::vector<std::string>> queued;
    std::vector<std::string> heardOnQueue;
    auto atOnce = object.observe([&](Phase phase, std::string_view key) {
        direct.push_back((phase == Phase::willChange ? "will:" : "did:") + std::string(key));
    });
    auto onQueue = object.observe(
        [&](Phase phase, std::string_view key) {
            EXPECT_TRUE(queue->isCurrent());
            heardOnQueue.push_back((phase == Phase::willChange ? "will:" : "did:") + std::string(key));
            if (phase == Phase::didChange) queued.set_value(heardOnQueue);
        },
        queue);
    object.willChangeValue("a");
    object.didChangeValue("a");
    EXPECT_EQ(direct, (std::vector<std::string>{"will:a", "did:a"}));
    auto future = queued.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::vector<std::string>{"will:a", "did:a"}));
}

TEST(KeyValueObservable, AnAnnouncementStillOnItsWayIsDroppedOnceTheObservationEnded) {
    KeyValueObservable object;
    auto queue = fundix::DispatchQueue::serial("kvo-tests");
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    queue->async([opened] { opened.wait(); });  // holds the queue while the observation ends
    std::atomic<int> heard{0};
    auto token = object.observe([&](Phase, std::string_view) { ++heard; }, queue);
    object.didChangeValue("a");
    token.reset();
    gate.set_value();
    queue->sync([] {});
    EXPECT_EQ(heard.load(), 0);
}

TEST(KeyValueObservable, ListenersMayEndObservationsWhileTheyAreTold) {
    KeyValueObservable object;
    std::shared_ptr<fundix::Observing> second;
    int firstHeard = 0, secondHeard = 0;
    auto first = object.observe([&](Phase, std::string_view) {
        ++firstHeard;
        second.reset();
    });
    second = object.observe([&](Phase, std::string_view) { ++secondHeard; });
    object.didChangeValue("a");
    object.didChangeValue("a");
    EXPECT_EQ(firstHeard, 2);
    EXPECT_EQ(secondHeard, 0);
}

// Announcements from workers while the main thread observes and lets go (the inspector announces the
// commit details it looked up while its window registers and releases observations).
TEST(KeyValueObservable, AnnouncementsAndObservationsOnSeveralThreads) {
    KeyValueObservable object;
    std::atomic<bool> stop{false};
    std::atomic<long> heard{0};
    std::vector<std::thread> announcers;
    for (int i = 0; i < 3; ++i)
        announcers.emplace_back([&] {
            while (!stop) object.didChangeValue("baseCommitInfo");
        });
    for (int i = 0; i < 2000; ++i) {
        auto token = object.observe([&](Phase, std::string_view) { ++heard; });
        if (i % 2) std::this_thread::yield();
    }
    stop = true;
    for (auto& t : announcers) t.join();
    SUCCEED() << heard.load() << " announcements heard";
}

}  // namespace key_value_observing_tests
