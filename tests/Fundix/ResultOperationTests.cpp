/*
 * Exercises the life of a single operation: start, result, handlers, cancellation, progress and
 * release. The tests build operations from blocks or from a small subclass that counts its hooks,
 * run them on a queue or on their own, and wait with a time limit before they look at results.
 * Races between cancelling and completing are repeated many times, since one pass may miss the bad
 * ordering. Gates and promises hold bodies at a known point where a test depends on the order of
 * events.
 */
#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/OperationBodies.h>
#include <fundix/OperationProgress.h>
#include <fundix/ResultOperation.h>

#include "OperationTestSupport.h"

namespace result_operation_tests {

using namespace fundix;
using namespace optest;

namespace {

// Counts its hooks so that "exactly once" can be checked.
class HookedOperation final : public ResultOperation<int> {
public:
    // Atomic because a queued body and its hooks can run on another thread than the test that
    // reads the counts.
    std::atomic<int> executed{0}, willFinishCalls{0}, didFinishCalls{0};
    int value = 5;
    void willFinish(const OperationResult<int>&) override { ++willFinishCalls; }
    void didFinish(const OperationResult<int>&) override { ++didFinishCalls; }

protected:
    int executeSync() override {
        ++executed;
        return value;
    }
};

}  // namespace

TEST(ResultOperation, IsNotStartedUntilQueuedAndEndsOnceWithItsValue) {
    auto op = std::make_shared<HookedOperation>();
    std::atomic<int> completions{0}, successes{0}, failures{0};
    op->addCompletionBlock([&](const OperationResult<int>& r) {
        EXPECT_EQ(*r.value(), 5);
        ++completions;
    });
    // Adds the value instead of counting calls, so the 5 expected below proves both the value and
    // a single call; a second call would give 10.
    op->success([&](const int& v) { successes += v; })->fail([&](const Error&) { ++failures; });
    EXPECT_FALSE(op->isStarted());
    EXPECT_FALSE(op->result());
    EXPECT_THROW(op->getResult(), RunError);
    // Gives a body that was started by mistake the time to run and be noticed.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(op->executed, 0);

    op->on(ResultOperationQueue::make("q"));
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), 5);
    EXPECT_TRUE(op->succeeded());
    EXPECT_EQ(op->executed, 1);
    EXPECT_EQ(op->willFinishCalls, 1);
    EXPECT_EQ(op->didFinishCalls, 1);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(successes, 5);
    EXPECT_EQ(failures, 0);

    // Handlers added after the end run at once; a second resolve or reject changes nothing.
    op->resolve(9);
    op->reject(RunError::timedOut());
    op->cancel();
    // A plain int is enough, because the handler runs on this thread before alwaysWith returns. It
    // becomes 1 when there is no error, so it also shows that the late reject and cancel left the
    // success in place.
    int late = 0;
    op->alwaysWith([&](const std::optional<Error>& e) { late = e ? -1 : 1; });
    EXPECT_EQ(late, 1);
    EXPECT_EQ(op->getResult(), 5);
    EXPECT_EQ(op->didFinishCalls, 1);
}

TEST(ResultOperation, AThrownFailureFailsItAndHandlersSeeTheError) {
    auto op = block<int>("failing", []() -> int { throw RunError::corruptedOutput(); });
    std::optional<Error> seen;
    op->fail([&](const Error& e) { seen = e; });
    // What the body throws becomes the operation's failure: run() itself does not throw, handlers
    // and error() get the error, and getResult() throws it again.
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_THROW(op->getResult(), RunError);
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, Error(RunError::corruptedOutput()));
    EXPECT_EQ(*op->error(), Error(RunError::corruptedOutput()));
}

TEST(ResultOperation, BornFinishedOperations) {
    EXPECT_EQ(ResultOperation<std::string>::value("x")->getResult(), "x");
    EXPECT_TRUE(success()->succeeded());
    auto failed = ResultOperation<int>::fail(RunError::message("no"));
    EXPECT_TRUE(failed->isFinished());
    EXPECT_EQ(*failed->error(), Error(RunError::message("no")));
    // Queueing a finished operation leaves it as it is.
    failed->enqueue();
    EXPECT_EQ(*failed->error(), Error(RunError::message("no")));
}

TEST(ResultOperation, DescriptionAndAddress) {
    auto op = block<int>("load", [] { return 1; });
    EXPECT_EQ(op->dd(), "load@" + op->address());
    // The first operation is still alive while the second exists, so their addresses have to
    // differ even though the names are equal.
    EXPECT_NE(op->address(), block<int>("load", [] { return 1; })->address());
    EXPECT_TRUE(op->logsResult());
    EXPECT_FALSE(op->withoutLogsResult()->logsResult());
}

TEST(ResultOperation, CancelBeforeStartFailsWithoutRunning) {
    std::atomic<int> ran{0};
    auto op = block<int>("never", [&] { return ++ran; });
    op->cancel();
    EXPECT_TRUE(op->isCancelled());
    EXPECT_TRUE(isCancellation(*op->error()));
    // Running a cancelled operation must neither start its body nor replace the cancellation error
    // it already ended with.
    op->run();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran, 0);
}

TEST(ResultOperation, CancelRacingCompletionEndsExactlyOnce) {
    auto queue = ResultOperationQueue::make("race");
    for (int i = 0; i < 2000; ++i) {
        std::atomic<int> ends{0};
        // The body returns at once and a separate thread resolves the operation later, so the
        // resolve can land before, during or after the cancel below.
        auto op = AsyncBlockResultOperation<int>::make("racer", [](const auto& self) {
            std::thread([self] { self->resolve(1); }).detach();
        });
        op->always([&] { ++ends; });
        op->on(queue);
        // Yielding in every other round lets the resolving thread get ahead more often, so that
        // both winners of the race are likely to occur.
        if (i % 2) std::this_thread::yield();
        op->cancel();
        ASSERT_TRUE(finishes(op));
        ASSERT_TRUE(queue->waitUntilAllFinished(20s));
        auto result = op->result();
        ASSERT_TRUE(result);
        // Either side may win, but a failure can only be the cancellation.
        if (!result->isSuccess()) {
            EXPECT_TRUE(isCancellation(*result->error()));
        }
        EXPECT_EQ(ends.load(), 1);
    }
}

TEST(ResultOperation, SuccessOnMainAndAlwaysOnMainRunOnTheMainThread) {
    auto op = block<int>("bg", [] { return 3; });
    std::atomic<int> onMain{0};
    op->successOnMain([&](const int& v) {
        EXPECT_TRUE(MainExecutor::isMainThread());
        onMain += v;
    });
    op->alwaysOnMainWith([&](const std::optional<Error>& e) {
        EXPECT_TRUE(MainExecutor::isMainThread());
        EXPECT_FALSE(e);
        onMain += 10;
    });
    op->run();
    // The handlers need the main thread, so this thread has to run the main executor; merely
    // blocking until the operation ends would leave them waiting. The sum 13 is 3 from the success
    // handler plus 10 from the other, so both have run.
    EXPECT_TRUE(MainExecutor::runUntil([&] { return onMain.load() == 13; }, 20s));
}

TEST(ResultOperation, ProgressOfAChainCountsEachStepWithHalfTheWeight) {
    std::shared_ptr<AsyncBlockResultOperation<int>> first;
    Gate firstStarted;
    // The body only reports that it started. The test resolves the operation by hand, which keeps
    // the first step half done for as long as the check needs.
    first = AsyncBlockResultOperation<int>::make("first", [&](const auto&) { firstStarted.open(); });
    Gate release;
    auto chain = first->then([&](const int& v) {
        return block<int>("second", [&release, v] {
            release.wait();
            return v + 1;
        });
    });
    std::vector<double> seen;
    std::mutex m;
    // Progress can be reported from the threads that run the steps, hence the lock around the
    // list.
    chain->progress()->observe([&](double f) {
        std::lock_guard lock(m);
        seen.push_back(f);
    });
    chain->run();
    ASSERT_TRUE(firstStarted.wait());
    first->progress()->setFraction(0.5);
    // The first of two steps weighs one half, so 0.5 of it makes 0.5 * 0.5 = 0.25 of the chain.
    EXPECT_DOUBLE_EQ(chain->progress()->fraction(), 0.25);
    first->resolve(1);
    release.open();
    ASSERT_TRUE(finishes(chain));
    EXPECT_EQ(chain->getResult(), 2);
    EXPECT_DOUBLE_EQ(chain->progress()->fraction(), 1.0);
    std::lock_guard lock(m);
    EXPECT_EQ(seen.front(), 0.25);
    EXPECT_EQ(seen.back(), 1.0);
}

// The kept sum of a progress with many children is the plain weighted sum after any mix of changes:
// children going forward, back to zero, finishing and starting again, an ended child's address taken
// by a new one, and the parent's own share.
TEST(OperationProgress, ManyChildrenAddUpAsTheirWeightedSum) {
    auto parent = std::make_shared<OperationProgress>();
    std::vector<std::shared_ptr<OperationProgress>> children;
    std::vector<double> weights, fractions;
    // Fourteen children weigh 0.01 and twenty-six weigh 0.03, 0.92 together, which leaves 0.08 as
    // the parent's own share.
    for (int i = 0; i < 40; ++i) {
        children.push_back(std::make_shared<OperationProgress>());
        weights.push_back(i % 3 == 0 ? 0.01 : 0.03);
        fractions.push_back(0);
        parent->addChild(children.back(), weights.back());
    }
    // Recomputes the fraction from scratch: the weighted children plus the parent's own 0.2 on
    // whatever weight the children leave free. With all children at zero that is 0.08 * 0.2 =
    // 0.016.
    auto expected = [&] {
        double sum = 0, total = 0;
        for (std::size_t i = 0; i < weights.size(); ++i) sum += weights[i] * fractions[i], total += weights[i];
        return std::clamp(sum + std::max(0.0, 1.0 - total) * 0.2, 0.0, 1.0);
    };
    parent->setFraction(0.2);
    const double steps[] = {0.5, 1.0, 0.25, 0.0, 1.0, 0.75, 1.0};
    // The start and stride change with the round, so different subsets move each time, and the
    // shifted index into the steps makes children go back as well as forward. In round 1, for
    // example, child 1 gets steps[2], which is 0.25.
    for (int round = 0; round < 7; ++round)
        for (std::size_t i = round % 2; i < children.size(); i += 1 + round % 3) {
            const double f = steps[(i + round) % 7];
            children[i]->setFraction(f);
            fractions[i] = f;
            EXPECT_NEAR(parent->fraction(), expected(), 1e-12) << "round " << round << ", child " << i;
        }
    // A child that ended keeps its share; one added in its place counts beside it.
    children[5].reset();
    // The expected sum keeps the old entry and gains a new one. The old child 5 ended at steps[11
    // % 7] = 1.0 and still gives 0.03, while its successor at 0.5 adds 0.05 * 0.5 = 0.025.
    children[5] = std::make_shared<OperationProgress>();
    parent->addChild(children[5], 0.05);
    weights.push_back(0.05);
    fractions.push_back(0);
    children[5]->setFraction(0.5);
    fractions.back() = 0.5;
    EXPECT_NEAR(parent->fraction(), expected(), 1e-12);
    for (std::size_t i = 0; i < children.size(); ++i) children[i]->setFraction(1.0);
    parent->setFraction(1.0);
    // Compared exactly, unlike the checks above: rounding gathered in the kept sum must not leave
    // a finished parent just short of 1.
    EXPECT_EQ(parent->fraction(), 1.0);
}

TEST(DelayedCancellation, CancelBeforeBindAppliesWhenBound) {
    auto cancellation = ResultOperationBase::delayedCancellation();
    cancellation->cancel();
    std::atomic<int> ran{0};
    // Binding to a cancellation that was already cancelled ends the operation on the spot, so the
    // error is there before run() is called.
    auto op = block<int>("late", [&] { return ++ran; })->cancelled(cancellation);
    EXPECT_TRUE(isCancellation(*op->error()));
    op->run();
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ran, 0);
}

TEST(DelayedCancellation, CancelsBoundWorkAndIsHarmlessAfterTheEnd) {
    auto cancellation = ResultOperationBase::delayedCancellation();
    // A body that never resolves, so nothing but the cancellation can end this operation.
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [](const auto&) {});
    auto done = ResultOperation<int>::value(1);
    stuck->cancelled(cancellation)->run();
    done->cancelled(cancellation);
    cancellation->cancel();
    ASSERT_TRUE(finishes(stuck));
    EXPECT_TRUE(isCancellation(*stuck->error()));
    EXPECT_EQ(done->getResult(), 1);
}

TEST(DelayedCancellation, BindRacingCancelAlwaysCancels) {
    for (int i = 0; i < 500; ++i) {
        auto cancellation = ResultOperationBase::delayedCancellation();
        auto op = AsyncBlockResultOperation<int>::make("stuck", [](const auto&) {});
        std::thread canceller([&] { cancellation->cancel(); });
        op->cancelled(cancellation);
        // After the join both the bind and the cancel are complete, so whichever came first, the
        // operation must already be finished; there is no wait before the checks.
        canceller.join();
        EXPECT_TRUE(op->isFinished());
        EXPECT_TRUE(isCancellation(*op->error()));
    }
}

TEST(ResultOperation, TheEndOfAProgramCanWaitForTheBodyOfACancelledOperation) {
    // One promise tells the test that the body is running, the other holds the body there until
    // the test lets it go.
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> returned{false};
    auto op = block<int>("slow body", [&] {
        started.set_value();
        released.wait();
        // A body that waits for the others does not wait for itself.
        EXPECT_TRUE(waitUntilOperationBodiesReturned(10s));
        returned = true;
        return 1;
    });
    op->on(ResultOperationQueue::make("q"));
    started.get_future().wait();
    op->cancel();
    // Cancelling finishes the operation although its body is still blocked. Finished therefore
    // does not mean that the body has returned, which is what the separate wait is for.
    ASSERT_TRUE(finishes(op));
    EXPECT_FALSE(waitUntilOperationBodiesReturned(20ms));
    EXPECT_FALSE(returned);
    release.set_value();
    // The body uses this test's locals by reference, so they must not go out of scope before it
    // has returned.
    EXPECT_TRUE(waitUntilOperationBodiesReturned(10s));
    EXPECT_TRUE(returned);
}

TEST(ResultOperation, AnUnstartedOperationWithHandlersIsFreedWhenDropped) {
    std::weak_ptr<ResultOperationBase> weak;
    {
        auto op = block<int>("dropped", [] { return 1; });
        op->success([](const int&) {})->fail([](const Error&) {})->alwaysWith([](const std::optional<Error>&) {});
        // The chained operation refers to its source as well. If it or a handler formed a cycle of
        // strong references with the source, the weak pointer would not expire once both locals
        // are gone.
        auto chained = op->then([](const int& v) { return ResultOperation<int>::value(v); });
        weak = op;
    }
    EXPECT_TRUE(weak.expired());
}

}  // namespace result_operation_tests
