/*
 * Builds chains of operations with then, chain, seize, with and their variants, and checks which
 * steps run, what result or error comes out and how far a cancellation travels. The usual route is
 * to build the chain, run its last operation, wait with finishes and only then read the outcome.
 * Gates opened from inside a body tell the test thread that a step has really begun before it
 * cancels or releases anything. The last tests move to queues and look at start order and at how
 * many bodies run at once.
 */
#include <atomic>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/ResultOperation.h>

#include "OperationTestSupport.h"

namespace combinator_tests {

using namespace fundix;
using namespace optest;

TEST(Combinators, StepsRunInOrderAndFailuresSkipTheRest) {
    std::vector<std::string> ran;
    std::mutex m;
    // Bodies may run on threads other than the test's, so appending takes the lock. The test reads
    // the vector without it, but only after finishes has returned.
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        ran.push_back(std::move(s));
    };
    // Step a gives 2, b gives 2 * 10 = 20 and the conversion gives "20". The inner block copies v
    // because its body runs after the callback that was handed the reference has returned.
    auto chain = block<int>("a", [&] { note("a"); return 2; })
                     ->then([&](const int& v) { return block<int>("b", [&, v] { note("b"); return v * 10; }); })
                     ->thenConvert([](const int& v) { return std::to_string(v); });
    EXPECT_EQ(chain->descr, "convert<std::string>");
    chain->run();
    ASSERT_TRUE(finishes(chain));
    EXPECT_EQ(chain->getResult(), "20");
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));

    ran.clear();
    // The first step throws, so nothing after it may run. The inner block and the conversion would
    // both leave a note, which makes the empty vector the proof, and the error must arrive at the
    // end unchanged.
    auto failing = block<int>("a", []() -> int { throw RunError::corruptedOutput(); })
                       ->chain([&](const int&) { return block<int>("never", [&] { note("never"); return 1; }); })
                       ->thenConvert([&](const int& v) { note("convert"); return v; });
    failing->run();
    ASSERT_TRUE(finishes(failing));
    EXPECT_EQ(*failing->error(), Error(RunError::corruptedOutput()));
    EXPECT_TRUE(ran.empty());
}

TEST(Combinators, DescriptionsNameTheValueType) {
    auto source = ResultOperation<int>::value(1);
    struct Case {
        std::string got, want;
    };
    // The bracketed type is that of the value the step yields, not of its source: an int source
    // converted to 1.5 reads "convert<double>". Nothing is run here, as the description is
    // complete once the step is built.
    const std::vector<Case> cases = {
        {source->then([](const int&) { return ResultOperation<int>::value(1); })->descr, "then<int>"},
        {source->chain([](const int&) { return success(); })->descr, "chain<Unit>"},
        {source->chainOrCancel([](const int&) { return ResultOperation<std::string>::value(""); })->descr,
         "chain<std::string>"},
        {source->thenConvert([](const int&) { return 1.5; })->descr, "convert<double>"},
        {source->seize([](const Error&) { return ResultOperation<int>::value(0); })->descr, "seize<int>"},
        {with(source, success())->descr, "with"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Combinators, SeizeRecoversFromAFailureAndPassesSuccess) {
    // The handler sees the original error, and the operation it returns supplies the outcome: 7
    // takes the place of the timeout.
    auto recovered = ResultOperation<int>::fail(RunError::timedOut())->seize([](const Error& e) {
        EXPECT_EQ(e, Error(RunError::timedOut()));
        return block<int>("fallback", [] { return 7; });
    });
    // A success must bypass the handler. ADD_FAILURE turns a call to it into a test failure even
    // if 3 still came through.
    auto passed = ResultOperation<int>::value(3)->seize([](const Error&) -> ResultOperationPtr<int> {
        ADD_FAILURE() << "seize ran on success";
        return nullptr;
    });
    // An error thrown by the handler replaces the one it was given, so the chain ends with "gave
    // up" and not with the timeout.
    auto rethrown = ResultOperation<int>::fail(RunError::timedOut())->seize([](const Error&) -> ResultOperationPtr<int> {
        throw RunError::message("gave up");
    });
    for (auto& op : {recovered, passed, rethrown}) op->run();
    ASSERT_TRUE(finishes(recovered) && finishes(passed) && finishes(rethrown));
    EXPECT_EQ(recovered->getResult(), 7);
    EXPECT_EQ(passed->getResult(), 3);
    EXPECT_EQ(*rethrown->error(), Error(RunError::message("gave up")));
}

TEST(Combinators, OrCancelWithoutAnOperationCancelsTheChain) {
    // For the OrCancel form a null operation is a valid answer meaning that there is nothing more
    // to do, and the chain ends as cancelled.
    auto op = ResultOperation<int>::value(1)->thenOrCancel([](const int&) -> ResultOperationPtr<int> { return nullptr; });
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_TRUE(isCancellation(*op->error()));

    // With plain then the same null still ends the chain with an error, but not with a
    // cancellation, so a caller can tell the two apart.
    auto plain = ResultOperation<int>::value(1)->then([](const int&) -> ResultOperationPtr<int> { return nullptr; });
    plain->run();
    ASSERT_TRUE(finishes(plain));
    EXPECT_FALSE(isCancellation(*plain->error()));
}

TEST(Combinators, CancellingAChainCancelsTheRunningStep) {
    Gate started;
    // The body opens the gate and never resolves, so in this test only the cancellation can end
    // the operation.
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [&](const auto&) { started.open(); });
    std::atomic<bool> nextRan{false};
    auto chain = stuck->then([&](const int&) {
        nextRan = true;
        return success();
    });
    chain->run();
    // Without this wait the cancel could arrive before the step has begun, and the test would
    // cover a different case.
    ASSERT_TRUE(started.wait());
    chain->cancel();
    ASSERT_TRUE(finishes(stuck));
    EXPECT_TRUE(isCancellation(*stuck->error()));
    EXPECT_TRUE(isCancellation(*chain->error()));
    EXPECT_FALSE(nextRan);
}

TEST(Combinators, DetachedCancelLeavesTheSourceRunning) {
    Gate started;
    // Nothing resolves the source until the test does so itself, so it is sure to be still running
    // when the wrapper is cancelled.
    auto source = AsyncBlockResultOperation<int>::make("source", [&](const auto&) { started.open(); });
    auto detached = source->withDetachedCancel();
    detached->run();
    ASSERT_TRUE(started.wait());
    detached->cancel();
    // The error is read with no wait in between: the wrapper has to be finished by the time cancel
    // returns.
    EXPECT_TRUE(isCancellation(*detached->error()));
    EXPECT_FALSE(source->isFinished());
    source->resolve(4);
    EXPECT_EQ(source->getResult(), 4);
}

TEST(Combinators, RemoveTypeKeepsTheOutcome) {
    auto ok = ResultOperation<int>::value(1)->removeType();
    auto failed = ResultOperation<int>::fail(RunError::timedOut())->removeType();
    ok->run();
    failed->run();
    ASSERT_TRUE(finishes(ok) && finishes(failed));
    EXPECT_TRUE(ok->succeeded());
    EXPECT_EQ(*failed->error(), Error(RunError::timedOut()));
}

TEST(Combinators, WithGivesValuesInArgumentOrderOrTheFirstFailure) {
    Gate slowGate;
    // The first argument is held back until the second has finished, so completion order is the
    // reverse of argument order and the tuple must still read 1, "two".
    auto slow = block<int>("slow", [&] {
        slowGate.wait();
        return 1;
    });
    auto fast = block<std::string>("fast", [] { return std::string("two"); });
    auto unit = success();
    auto joined = with(slow, fast, unit);
    joined->run();
    ASSERT_TRUE(finishes(fast));
    slowGate.open();
    ASSERT_TRUE(finishes(joined));
    auto [a, b, c] = joined->getResult();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, "two");
    (void)c;

    // This one never ends by itself, so the joined operation can only finish if the failure ends
    // it without waiting for all four.
    auto hanging = AsyncBlockResultOperation<int>::make("hanging", [](const auto&) {});
    auto failing = block<int>("failing", []() -> int { throw RunError::corruptedOutput(); });
    auto four = with(hanging, failing, ResultOperation<int>::value(3), ResultOperation<int>::value(4));
    four->run();
    ASSERT_TRUE(finishes(four));
    EXPECT_EQ(*four->error(), Error(RunError::corruptedOutput()));
    ASSERT_TRUE(finishes(hanging));  // the others are not left running
    EXPECT_TRUE(isCancellation(*hanging->error()));
}

TEST(Combinators, ALongChainRunsWithoutDeepNesting) {
    ResultOperationPtr<int> op = ResultOperation<int>::value(0);
    // Each step adds 1 to a start of 0, so the result counts the steps that ran. A design that
    // started each step from within the previous one's completion would nest 20000 deep.
    for (int i = 0; i < 20000; ++i) {
        op = op->then([](const int& v) { return ResultOperation<int>::value(v + 1); });
    }
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), 20000);
}

TEST(Combinators, ALongChainIsLetGoOfWithoutDeepNesting) {
    // Each step holds its source: let go of one nested call per step, these would need far more
    // stack than a thread has.
    for (bool run : {false, true}) {
        SCOPED_TRACE(run);
        ResultOperationPtr<int> op = ResultOperation<int>::value(0);
        for (int i = 0; i < 200000; ++i) op = op->then([](const int& v) { return ResultOperation<int>::value(v + 1); });
        if (run) {
            op->run();
            ASSERT_TRUE(op->waitUntilFinished(std::chrono::minutes(5)));  // the checkers' builds are slow
            EXPECT_EQ(op->getResult(), 200000);
        }
        // The test holds only the last step, so dropping it sets off the release of the whole
        // chain, once for a chain never started and once for a finished one.
        op.reset();
    }
}

TEST(Combinators, ChainsOnAQueueOfOnePlaceDoNotDeadlock) {
    // If the chain kept the single place while a step inside it needed one, neither could go on.
    // The value 1 + 1 + 1 = 3 shows that all three steps got through.
    auto queue = ResultOperationQueue::make("one", 1);
    auto op = block<int>("a", [] { return 1; })
                  ->then([](const int& v) { return block<int>("b", [v] { return v + 1; }); })
                  ->then([](const int& v) { return block<int>("c", [v] { return v + 1; }); });
    op->on(queue);
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), 3);
}

TEST(ResultOperationQueue, WaitingOperationsStartByPriorityThenInOrder) {
    auto queue = ResultOperationQueue::make("prioritised", 1);
    Gate started, release;
    // The blocker takes the only place so that all seven operations pile up. Without it the first
    // one added could start before the others had arrived, whatever its priority.
    auto blocker = queue->add(block<int>("blocker", [&] {
        started.open();
        release.wait();
        return 0;
    }));
    ASSERT_TRUE(started.wait());
    std::mutex mutex;
    std::vector<std::string> order;
    struct Waiting {
        const char* name;
        QueuePriority priority;
    };
    for (const Waiting w : {Waiting{"normal1", QueuePriority::normal}, Waiting{"high1", QueuePriority::high},
                            Waiting{"low", QueuePriority::low}, Waiting{"normal2", QueuePriority::normal},
                            Waiting{"high2", QueuePriority::high}, Waiting{"veryHigh", QueuePriority::veryHigh},
                            Waiting{"veryLow", QueuePriority::veryLow}}) {
        // The body owns a copy of the name, since w is gone when the loop moves on and the body
        // runs later.
        auto op = block<int>(w.name, [&, name = std::string(w.name)] {
            std::lock_guard lock(mutex);
            order.push_back(name);
            return 0;
        });
        // The priority is set before the operation is added, so the queue knows it from the start.
        op->setQueuePriority(w.priority);
        queue->add(op);
    }
    release.open();
    ASSERT_TRUE(queue->waitUntilAllFinished(20s));
    // Equal priorities keep the order of adding: high1 before high2, normal1 before normal2.
    EXPECT_EQ(order, (std::vector<std::string>{"veryHigh", "high1", "high2", "normal1", "normal2", "low", "veryLow"}));
}

TEST(ResultOperationQueue, NeverRunsMoreThanItsLimit) {
    auto queue = ResultOperationQueue::make("limited", 3);
    Concurrency c;
    std::vector<ResultOperationPtr<int>> ops;
    for (int i = 0; i < 60; ++i) {
        ops.push_back(queue->add(block<int>("w", [&, i] {
            c.enter();
            briefly();
            c.leave();
            return i;
        })));
    }
    ASSERT_TRUE(queue->waitUntilAllFinished(20s));
    // Only the upper bound is the queue's promise. The lower one shows that the counter was used
    // at all; a peak of exactly 3 would depend on scheduling.
    EXPECT_LE(c.peak.load(), 3);
    EXPECT_GE(c.peak.load(), 1);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(ops[i]->getResult(), i);
    EXPECT_EQ(queue->operationCount(), 0u);
}

}  // namespace combinator_tests
