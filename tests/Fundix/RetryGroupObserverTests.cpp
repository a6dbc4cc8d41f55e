/*
 * Tests what is built around operations: retrying, groups of children and timeout observers. A
 * scripted operation fails a set number of times and then succeeds, and its copies share one
 * script, so a test can count attempts across all replicas. Operations that never resolve stand in
 * for stuck work, with gates telling the test when their bodies have begun. Timeouts are tested
 * once in real time and otherwise on a clock moved by hand.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/GroupOperation.h>
#include <fundix/OperationObserver.h>

#include "OperationTestSupport.h"

namespace retry_group_observer_tests {

using namespace fundix;
using namespace optest;

namespace {

// Fails with the scripted errors, one per attempt, then succeeds with the attempt's number.
struct Script {
    std::vector<Error> failures;
    // Counts over every operation that shares the script, not per operation.
    std::atomic<int> attempts{0};
};

class ScriptedOperation final : public ReplicatableOperation<ScriptedOperation, int> {
public:
    explicit ScriptedOperation(std::shared_ptr<Script> script) : script_(std::move(script)) { descr = "scripted"; }
    // Replicas are made by copying. The copy holds the same script pointer, so a replica carries
    // on with the count and takes the next scripted failure instead of starting over.
    ScriptedOperation(const ScriptedOperation&) = default;
    int marker = 0;  // set by retry hooks on the attempt they prepare

protected:
    int executeSync() override {
        // Attempts count from 1 and the list from 0. With two scripted failures, attempts 1 and 2
        // raise failures[0] and failures[1], and attempt 3 returns 3.
        int n = ++script_->attempts;
        if (n <= static_cast<int>(script_->failures.size())) script_->failures[n - 1].raise();
        return n;
    }

private:
    std::shared_ptr<Script> script_;
};

std::shared_ptr<Script> failing(std::vector<Error> failures) {
    auto s = std::make_shared<Script>();
    s->failures = std::move(failures);
    return s;
}

}  // namespace

// A handler's count is the further attempts it allows: `times(3)` runs at most four times.
TEST(Retries, CountsFurtherAttempts) {
    const Error corrupted = RunError::corruptedOutput();
    struct Case {
        const char* name;
        std::vector<Error> failures;
        int times;
        int wantAttempts;
        bool wantSuccess;
    };
    // With three further attempts, three failures are used up and the fourth attempt succeeds,
    // while five failures still stop after attempt 4. An error that the handler does not name ends
    // the operation at once, however many attempts are left.
    const std::vector<Case> cases = {
        {"succeeds at once", {}, 3, 1, true},
        {"succeeds on the last of three further attempts", {corrupted, corrupted, corrupted}, 3, 4, true},
        {"gives up after three further attempts", {corrupted, corrupted, corrupted, corrupted, corrupted}, 3, 4, false},
        {"another error is not retried", {RunError::timedOut()}, 5, 1, false},
        {"no further attempt", {corrupted}, 0, 1, false},
    };
    for (const auto& c : cases) {
        auto script = failing(c.failures);
        auto op = std::make_shared<ScriptedOperation>(script)->retry({RetryHandler<int>::on(corrupted, c.times)});
        op->run();
        ASSERT_TRUE(finishes(op)) << c.name;
        EXPECT_EQ(script->attempts.load(), c.wantAttempts) << c.name;
        EXPECT_EQ(op->succeeded(), c.wantSuccess) << c.name;
        if (c.wantSuccess) {
            // The scripted operation returns its attempt number, so the result shows that it came
            // from the last attempt.
            EXPECT_EQ(op->getResult(), c.wantAttempts) << c.name;
        }
    }
}

TEST(Retries, HooksRunBeforeEachRepeatOnTheNewAttempt) {
    auto script = failing({RunError::timedOut(), RunError::corruptedOutput(), RunError::timedOut()});
    std::vector<std::string> calls;
    std::mutex m;
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        calls.push_back(std::move(s));
    };
    auto first = std::make_shared<ScriptedOperation>(script);
    // The first handler that accepts the error takes it, so a timeout does not also reach the one
    // for any error. Each handler numbers its own repeats from 1, while the common callback runs
    // after it and gets the number of the coming attempt. The failures timeout, corrupted, timeout
    // thus give timedOut#1 with 2, any#1 with 3 and timedOut#2 with 4.
    auto op = first->retry(
        {RetryHandler<int>::on(RunError::timedOut(), 3,
                               [&](ResultOperation<int>& next, const Error&, int attempt) {
                                   EXPECT_FALSE(next.isStarted());
                                   note("timedOut#" + std::to_string(attempt));
                               }),
         RetryHandler<int>::times(2, [&](ResultOperation<int>&, const Error&, int attempt) {
             note("any#" + std::to_string(attempt));
         })},
        [&](ResultOperation<int>& next, const Error&, int attempt) {
            // Hooks get the replica that is about to run, not the operation that has just failed,
            // so they can still change it before it starts.
            EXPECT_NE(&next, first.get());
            note("callback " + std::to_string(attempt));
        });
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), 4);
    EXPECT_EQ(op->attempts(), 4);
    EXPECT_EQ(calls, (std::vector<std::string>{"timedOut#1", "callback 2", "any#1", "callback 3", "timedOut#2",
                                               "callback 4"}));
}

TEST(Retries, CancellingTheWrapperStopsTheAttempts) {
    Gate started;
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [&](const auto&) { started.open(); });
    // The operation being retried is itself the first attempt, so cancelling the wrapper has to
    // reach it. Its cancellation must not count as a failure to repeat, although this handler
    // accepts errors of every kind.
    auto op = stuck->retry({RetryHandler<int>::times(5)});
    op->run();
    ASSERT_TRUE(started.wait());
    op->cancel();
    ASSERT_TRUE(finishes(stuck));
    EXPECT_TRUE(isCancellation(*stuck->error()));
    EXPECT_EQ(op->attempts(), 1);
}

TEST(Retries, ReplicaIsAFreshCopyOfTheSameType) {
    auto script = failing({});
    auto original = std::make_shared<ScriptedOperation>(script);
    // Fields of the subclass are copied into a replica, but its state is not: a replica of a
    // finished operation is not started and has no result yet.
    original->marker = 7;
    original->run();
    ASSERT_TRUE(finishes(original));
    auto replica = original->replicate();
    EXPECT_FALSE(replica->isStarted());
    EXPECT_EQ(replica->marker, 7);
    EXPECT_EQ(replica->descr, "scripted");
    replica->run();
    ASSERT_TRUE(finishes(replica));
    // The original used attempt 1 of the shared script, so the replica's run is attempt 2.
    EXPECT_EQ(replica->getResult(), 2);
}

namespace {
// Drops timeouts of its children, keeps other failures.
class TolerantGroup final : public GroupVoidOperation {
public:
    using GroupVoidOperation::GroupVoidOperation;

protected:
    // An error that is not passed on to the base is not collected, and a group with no collected
    // errors succeeds.
    void aggregateError(const Error& error, const OperationPtr& operation) override {
        if (error == Error(RunError::timedOut())) return;
        GroupVoidOperation::aggregateError(error, operation);
    }
};
}  // namespace

TEST(Groups, FinishWhenAllChildrenEndedWithTheirErrorsCollected) {
    std::atomic<int> ran{0};
    auto ok = [&] { return block<int>("ok", [&] { return ++ran; }); };
    auto bad = [](Error e) { return block<int>("bad", [e]() -> int { e.raise(); }); };

    auto allGood = GroupVoidOperation::make({ok(), ok(), ok()});
    auto oneBad = GroupVoidOperation::make({ok(), bad(RunError::corruptedOutput()), ok()});
    auto twoBad = GroupVoidOperation::make({bad(RunError::corruptedOutput()), ok(), bad(RunError::message("x"))});
    auto tolerant = std::make_shared<TolerantGroup>(std::vector<OperationPtr>{ok(), bad(RunError::timedOut())});
    for (auto& g : std::vector<std::shared_ptr<GroupVoidOperation>>{allGood, oneBad, twoBad, tolerant}) g->run();
    for (auto& g : std::vector<std::shared_ptr<GroupVoidOperation>>{allGood, oneBad, twoBad, tolerant}) {
        ASSERT_TRUE(finishes(g));
    }
    EXPECT_TRUE(allGood->succeeded());
    // A single failure comes out of the group unchanged; two or more are wrapped in a combined
    // error.
    EXPECT_EQ(*oneBad->error(), Error(RunError::corruptedOutput()));
    ASSERT_TRUE(twoBad->error()->is<CombinedError>());
    EXPECT_EQ(twoBad->error()->summarized().size(), 2u);
    EXPECT_EQ(twoBad->aggregatedErrors().size(), 2u);
    EXPECT_TRUE(tolerant->succeeded());
    // A failing child does not stop its siblings: 3 + 2 + 1 + 1 good children ran in the four
    // groups.
    EXPECT_EQ(ran.load(), 7);
}

TEST(Groups, RespectTheirLimitAndTakeChildrenAddedWhileRunning) {
    Concurrency c;
    std::vector<OperationPtr> children;
    for (int i = 0; i < 30; ++i) {
        children.push_back(block<int>("child", [&] {
            c.enter();
            briefly();
            c.leave();
            return 0;
        }));
    }
    auto group = GroupVoidOperation::make(children, nullptr, "group", 2);
    std::atomic<bool> lateRan{false};
    // Adds work while the group still has other children to run. The group must wait for the late
    // child too before it finishes.
    children.front()->onFinished([&] {
        group->add(block<int>("late", [&] {
            lateRan = true;
            return 0;
        }));
    });
    group->run();
    ASSERT_TRUE(finishes(group));
    EXPECT_TRUE(group->succeeded());
    // An upper bound and not an equality, because the scheduler may never let two children
    // overlap.
    EXPECT_LE(c.peak.load(), 2);
    EXPECT_TRUE(lateRan);
    // Once finished, a group refuses new children by throwing, since nothing would run them any
    // more.
    EXPECT_THROW(group->add(block<int>("too late", [] { return 0; })), RunError);
}

TEST(Groups, CancelCancelsTheChildren) {
    Gate started;
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [&](const auto&) { started.open(); });
    auto group = GroupVoidOperation::make({stuck});
    group->run();
    ASSERT_TRUE(started.wait());
    group->cancel();
    ASSERT_TRUE(finishes(stuck));
    EXPECT_TRUE(isCancellation(*stuck->error()));
    // The group ends as cancelled itself, and does not merely collect the child's cancellation as
    // an ordinary error.
    EXPECT_TRUE(isCancellation(*group->error()));
}

TEST(TimeoutObserver, FailsAStuckOperation) {
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [](const auto&) {});
    // Nothing resolves this operation, so the observer has to end it, and without a block of its
    // own it does so with the timeout error.
    stuck->addObserver(TimeoutObserver::make(0.01));
    stuck->run();
    ASSERT_TRUE(finishes(stuck));
    EXPECT_EQ(*stuck->error(), Error(RunError::timedOut()));
}

TEST(TimeoutObserver, FiresOnlyWhileTheOperationRuns) {
    // Time on this clock moves only when the test advances it, so the limits are checked without
    // real waiting.
    auto clock = std::make_shared<ManualClock>();
    std::atomic<int> fired{0};
    // Takes the place of the default timeout failure, which is why the stuck operation below ends
    // as cancelled. The name hides the helper block() in this scope, hence the qualified calls to
    // optest::block.
    auto block = [&](TimeoutObserver&, ResultOperationBase& op) {
        ++fired;
        op.cancel();
    };
    auto quick = optest::block<int>("quick", [] { return 1; });
    quick->addObserver(std::make_shared<TimeoutObserver>(5s, block, clock));
    quick->run();
    ASSERT_TRUE(finishes(quick));
    // Goes well past the limit of 5 s, but the operation has ended, so its observer must stay
    // silent.
    clock->advance(10s);
    EXPECT_EQ(fired.load(), 0);
    EXPECT_EQ(quick->getResult(), 1);

    Gate started;
    auto stuck = AsyncBlockResultOperation<int>::make("stuck", [&](const auto&) { started.open(); });
    stuck->addObserver(std::make_shared<TimeoutObserver>(5s, block, clock));
    stuck->run();
    // The clock may only move once the operation runs; time that passed before the start would not
    // count towards the limit.
    ASSERT_TRUE(started.wait());
    clock->advance(4s);
    EXPECT_EQ(fired.load(), 0);
    // 4 s + 1 s reaches the limit of 5 s exactly, which is enough to fire. The block has run by
    // the time advance() returns, so the count is checked without a wait.
    clock->advance(1s);
    EXPECT_EQ(fired.load(), 1);
    EXPECT_TRUE(isCancellation(*stuck->error()));
}

TEST(Retries, AChainIsRetriedFromItsReplicatedSource) {
    auto script = failing({RunError::corruptedOutput()});
    // Repeating the chain has to run both its source and the conversion again: attempt 1 fails,
    // attempt 2 returns 2, and the conversion makes 200 of it.
    auto chain = std::make_shared<ScriptedOperation>(script)->thenConvert([](const int& v) { return v * 100; });
    auto op = retry<int>(chain, {RetryHandler<int>::on(RunError::corruptedOutput(), 1)});
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), 200);
    EXPECT_EQ(script->attempts.load(), 2);

    // Without a replicatable source there is nothing to repeat: the failure stands.
    auto wrapped = retry<int>(ResultOperation<int>::fail(RunError::corruptedOutput())->seize([](const Error& e) -> ResultOperationPtr<int> { e.raise(); }),
                              {RetryHandler<int>::times(3)});
    // The handler would allow three further attempts, yet the count stays at 1 because the chain
    // starts from an operation that cannot be replicated.
    wrapped->run();
    ASSERT_TRUE(finishes(wrapped));
    EXPECT_EQ(*wrapped->error(), Error(RunError::corruptedOutput()));
    EXPECT_EQ(wrapped->attempts(), 1);
}

}  // namespace retry_group_observer_tests
