#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <fundix/ConcurrentPerform.h>
#include <fundix/DispatchQueue.h>
#include <fundix/DispatchTimer.h>
#include <fundix/Error.h>
#include <fundix/RunLoop.h>
#include <fundix/Throttler.h>

namespace executor_tests {

using namespace fundix;
using namespace std::chrono_literals;

namespace {

// Waits for a condition set from other threads; generous, never a timing assertion.
template <class F>
bool eventually(F&& done, std::chrono::seconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

TEST(SerialQueue, RunsBlocksOneAtATimeInOrderAndKnowsItsThread) {
    auto queue = DispatchQueue::serial("RootStore<TesselAction>.dispatchQueue");
    EXPECT_EQ(queue->label(), "RootStore<TesselAction>.dispatchQueue");
    EXPECT_FALSE(queue->isCurrent());

    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 500; ++i) {
        queue->async([&, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            order.push_back(i);
            inside.fetch_sub(1);
        });
    }
    bool onQueue = queue->sync([&] { return queue->isCurrent(); });
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(overlapped);
    ASSERT_EQ(order.size(), 500u);
    for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);

    auto other = DispatchQueue::serial("other");
    EXPECT_FALSE(other->sync([&] { return queue->isCurrent(); }));
}

TEST(SerialQueue, SyncPassesValuesAndFailuresOn) {
    auto queue = DispatchQueue::serial("q");
    EXPECT_EQ(queue->sync([] { return 42; }), 42);
    EXPECT_THROW(queue->sync([]() -> int { throw RunError::corruptedOutput(); }), RunError);
    // nowOrSync from the queue itself runs at once instead of waiting on itself.
    int nested = queue->sync([&] { return queue->nowOrSync([] { return 7; }); });
    EXPECT_EQ(nested, 7);
}

// A background queue's blocks run below the process's priority, in order, and leave the threads of
// the other queues as they were.
TEST(SerialQueue, BackgroundBlocksRunAtALowerPriority) {
    auto niceOfThisThread = [] { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); };
    const int caller = niceOfThisThread();
    auto background = DispatchQueue::serial("RootStore<AppAction>.dispatchQueue", DispatchQueue::QualityOfService::background);
    EXPECT_EQ(background->qualityOfService(), DispatchQueue::QualityOfService::background);
    EXPECT_EQ(DispatchQueue::serial("plain")->qualityOfService(), DispatchQueue::QualityOfService::unspecified);

    std::vector<int> order;
    for (int i = 0; i < 4; ++i) background->async([&order, i] { order.push_back(i); });
    EXPECT_EQ(background->sync(niceOfThisThread), std::min(19, caller + 10));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(background->sync([&] { return background->isCurrent(); }));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(DispatchQueue::serial("plain")->sync(niceOfThisThread), caller);
    EXPECT_EQ(niceOfThisThread(), caller);
}

TEST(MainQueue, RunsOnlyWhenPumpedAndNowOrAsyncRunsAtOnceOnMain) {
    auto main = DispatchQueue::main();
    ASSERT_TRUE(MainExecutor::isMainThread());
    int ran = 0;
    main->async([&] { ++ran; });
    main->async([&] { main->async([&] { ++ran; }); });
    EXPECT_EQ(ran, 0);
    MainExecutor::runUntilIdle();
    EXPECT_EQ(ran, 2);

    main->nowOrAsync([&] { ++ran; });
    EXPECT_EQ(ran, 3);

    // From a worker thread the block is submitted, not run.
    DispatchQueue::serial("bg")->sync([&] { main->nowOrAsync([&] { ++ran; }); });
    EXPECT_EQ(ran, 3);
    EXPECT_TRUE(MainExecutor::runUntil([&] { return ran == 4; }, 10s));

    // A worker may wait on the main queue while the main thread pumps.
    auto fromWorker = std::async(std::launch::async, [&] { return main->sync([] { return MainExecutor::isMainThread(); }); });
    EXPECT_TRUE(MainExecutor::runUntil([&] { return fromWorker.wait_for(0s) == std::future_status::ready; }, 10s));
    EXPECT_TRUE(fromWorker.get());
}

TEST(RunLoop, BlocksWaitForAModeThatAllowsThem) {
    auto loop = std::make_shared<RunLoop>(DispatchQueue::main());
    std::vector<std::string> ran;
    loop->setMode(RunLoopMode::eventTracking);
    loop->perform([&] { ran.push_back("default only"); }, {RunLoopMode::defaultMode});
    loop->perform([&] { ran.push_back("common"); });
    MainExecutor::runUntilIdle();
    EXPECT_EQ(ran, std::vector<std::string>{"common"});
    loop->setMode(RunLoopMode::defaultMode);
    MainExecutor::runUntilIdle();
    EXPECT_EQ(ran, (std::vector<std::string>{"common", "default only"}));
    EXPECT_EQ(RunLoop::main()->queue(), DispatchQueue::main());
}

TEST(DispatchTimer, ReschedulingReplacesThePendingCallback) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = DispatchQueue::serial("timer");
    std::atomic<int> first{0}, second{0};
    DispatchTimer timer(clock);
    timer.schedule(queue, 5s, std::nullopt, [&] { ++first; });
    clock->advance(3s);
    timer.schedule(queue, 5s, std::nullopt, [&] { ++second; });
    clock->advance(3s);  // the first deadline passes: replaced, nothing runs
    queue->sync([] {});
    EXPECT_EQ(first + second, 0);
    clock->advance(2s);
    queue->sync([] {});
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(timer.isScheduled());

    // Repeating until invalidated.
    timer.schedule(queue, 1s, 1s, [&] { ++first; });
    clock->advance(3500ms);
    queue->sync([] {});
    EXPECT_EQ(first, 3);
    timer.invalidate();
    clock->advance(10s);
    queue->sync([] {});
    EXPECT_EQ(first, 3);
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(DispatchTimer, FiresOnTheSystemClock) {
    auto queue = DispatchQueue::serial("timer");
    std::atomic<bool> onQueue{false}, fired{false};
    DispatchTimer timer;
    timer.schedule(queue, 1ms, std::nullopt, [&] {
        onQueue = queue->isCurrent();
        fired = true;
    });
    ASSERT_TRUE(eventually([&] { return fired.load(); }));
    EXPECT_TRUE(onQueue);
}

TEST(Throttler, EveryCallIsFollowedByOneSharedRunWithinTheInterval) {
    auto clock = std::make_shared<ManualClock>();
    auto queue = DispatchQueue::serial("throttle");
    std::vector<int> runs;  // written on the queue, read after a sync with it
    Throttler throttler(1s, queue, /*sync=*/true, clock);

    throttler.throttle([&] { runs.push_back(1); });
    clock->advance(400ms);
    throttler.throttle([&] { runs.push_back(2); });
    throttler.throttle([&] { runs.push_back(3); });
    EXPECT_TRUE(queue->sync([&] { return runs.empty(); }));
    clock->advance(600ms);  // one interval after the first call: one run, of the latest block
    EXPECT_EQ(queue->sync([&] { return runs; }), std::vector<int>{3});

    clock->advance(5s);  // no call, no run
    throttler.throttle([&] { runs.push_back(4); });
    clock->advance(999ms);
    EXPECT_EQ(queue->sync([&] { return runs.size(); }), 1u);
    clock->advance(1ms);
    EXPECT_EQ(queue->sync([&] { return runs; }), (std::vector<int>{3, 4}));
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(Throttler, CallsFromManyThreadsAllGetARun) {
    auto queue = DispatchQueue::serial("throttle");
    std::atomic<int> calls{0};
    std::atomic<int> runs{0};
    std::atomic<int> seenAtLastRun{0};
    Throttler throttler(2ms, queue, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                calls.fetch_add(1);
                throttler.throttle([&] {
                    ++runs;
                    seenAtLastRun = calls.load();
                });
            }
        });
    }
    for (auto& t : threads) t.join();
    // The last call is followed by a run that sees every call.
    ASSERT_TRUE(eventually([&] { return seenAtLastRun.load() == 800; }));
    EXPECT_LT(runs.load(), 800);
}

// A run still due when its throttler ends still comes; a clock that never fires it (a manual one
// nobody advances) is freed with what it holds, not kept alive by the run it holds.
TEST(Throttler, ARunDueAfterTheThrottlerEndsStillComesAndItsClockIsFreedUnfired) {
    auto clock = std::make_shared<ManualClock>();
    std::weak_ptr<ManualClock> watched = clock;
    auto queue = DispatchQueue::serial("throttle");
    int runs = 0;  // written on the queue, read after a sync with it
    {
        Throttler throttler(1s, queue, /*sync=*/true, clock);
        throttler.throttle([&] { ++runs; });
    }
    clock->advance(1s);
    EXPECT_EQ(queue->sync([&] { return runs; }), 1);

    auto block = std::make_shared<int>(0);
    std::weak_ptr<int> held = block;
    {
        Throttler throttler(1s, queue, /*sync=*/false, clock);
        throttler.throttle([block = std::move(block)] {});
    }
    EXPECT_EQ(clock->pendingCount(), 1u);
    clock.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(held.expired());
}

TEST(SerialQueue, AThrowingBlockIsLoggedAndTheQueueGoesOn) {
    auto queue = DispatchQueue::serial("throwing");
    queue->async([] { throw RunError::message("boom"); });
    EXPECT_EQ(queue->sync([] { return 1; }), 1);
}

// A serial queue's block does not wait in line behind the shared pool's work: with every thread of
// the pool taken and more work queued behind them, it still runs (the store's notifications travel
// on serial queues while a download's thousands of steps fill the pool).
TEST(SerialQueue, RunsWhileTheSharedPoolIsFullAndWorkWaitsBehindIt) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    const int blocks = 200;  // far more than the pool's threads
    for (int i = 0; i < blocks; ++i)
        DispatchQueue::concurrent()->async([released, &ran] {
            released.wait();
            ++ran;
        });
    auto queue = DispatchQueue::serial("beside a full pool");
    std::atomic<bool> serialRan{false};
    queue->async([&] { serialRan = true; });
    EXPECT_TRUE(eventually([&] { return serialRan.load(); }, 5s));
    EXPECT_EQ(ran.load(), 0) << "the pool's work was still held";
    release.set_value();
    EXPECT_TRUE(eventually([&] { return ran.load() == blocks; }));
}

// Every step runs once, with or without helpers, and on a pool whose every thread is busy (here:
// blocked until the call is over) the calling thread does all the work instead of waiting.
TEST(ConcurrentPerform, RunsEveryStepOnceAndNeverWaitsForABusyPool) {
    struct Case {
        const char* name;
        std::size_t count, chunk, helpers;
    };
    const Case cases[] = {{"nothing", 0, 4, 3}, {"fewer steps than a chunk", 3, 8, 3}, {"many chunks", 1000, 7, 3}, {"no helper", 100, 10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::atomic<int>> runs(c.count);
        concurrentPerform(c.count, c.chunk, c.helpers, [&](std::size_t i) { ++runs[i]; });
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    }

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> blocked{0};
    const int poolThreads = 64;  // more than the pool has
    for (int i = 0; i < poolThreads; ++i)
        DispatchQueue::concurrent()->async([released, &blocked] {
            ++blocked;
            released.wait();
        });
    std::atomic<std::size_t> steps{0};
    std::thread caller([&] { concurrentPerform(500, 10, 8, [&](std::size_t) { ++steps; }); });
    caller.join();
    EXPECT_EQ(steps.load(), 500u);
    release.set_value();
    EXPECT_TRUE(eventually([&] { return blocked.load() == poolThreads; }));
}

}  // namespace executor_tests
