/*
 * Runs operations that carry conditions, such as locks named by an identifier, delays and
 * dependencies, and checks from inside their bodies who ran beside whom. The contention tests push
 * many operations through a fresh queue and then read counters. The ordering tests hold a lock
 * with a gate, queue others behind it, sleep briefly to show that nothing moved, then open the
 * gate and compare what ran. Conditions with the same identifier compete even when they are of
 * different kinds, so tests draw fresh identifiers to stay out of each other's way. The dependency
 * tests check how one operation's result becomes another's input.
 */
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <fundix/Dependency.h>

#include "OperationTestSupport.h"

namespace condition_tests {

using namespace fundix;
using namespace optest;

namespace {

// Runs `count` operations made by `make` on a fresh queue and waits for all of them.
template <class Make>
void runAll(int count, Make make) {
    auto queue = ResultOperationQueue::make("contention");
    std::vector<ResultOperationPtr<int>> ops;
    // All operations are built before the first is queued, so they arrive close together and
    // really compete.
    for (int i = 0; i < count; ++i) ops.push_back(make(i));
    for (auto& op : ops) op->on(queue);
    // A failed ASSERT leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(queue->waitUntilAllFinished(30s));
    for (auto& op : ops) ASSERT_TRUE(op->succeeded()) << op->dd();
}

// The body brackets a short pause with enter and leave, so the peak of c tells how many bodies
// sharing it overlapped. The counter is captured by reference and must outlive the operation.
ResultOperationPtr<int> tracked(Concurrency& c, ConditionPtr condition) {
    return block<int>("tracked", [&c] {
               c.enter();
               briefly();
               c.leave();
               return 0;
           })
        ->adding(std::move(condition));
}

}  // namespace

TEST(Conditions, MutexNeverRunsTwoWithTheSameName) {
    Concurrency a, b;
    auto idA = UniqueIdentifier::unique(), idB = UniqueIdentifier::unique();
    // Odd numbers use the first identifier and even ones the second. Each has its own counter
    // because one body of each may rightly overlap, which a shared counter would show as 2.
    runAll(80, [&](int i) { return i % 2 ? tracked(a, Condition::mutex(idA)) : tracked(b, Condition::mutex(idB)); });
    EXPECT_EQ(a.peak.load(), 1);
    EXPECT_EQ(b.peak.load(), 1);
}

TEST(Conditions, MaxConcurrentNeverExceedsItsLimit) {
    Concurrency c;
    auto id = UniqueIdentifier::unique();
    // Each operation gets a condition object of its own; the shared identifier is what makes them
    // count against the same 3 places.
    runAll(80, [&](int) { return tracked(c, Condition::maxConcurrent(3, id)); });
    EXPECT_LE(c.peak.load(), 3);
    EXPECT_GE(c.peak.load(), 1);
}

TEST(Conditions, SingletonSerialisesByKeyAndReportsWaiters) {
    std::map<int, Concurrency> perKey;
    std::atomic<int> waited{0};
    // The unique prefix keeps the short keys "0", "1" and "2" from meeting equal keys used
    // elsewhere in the process.
    auto prefix = UniqueIdentifier::unique().rawValue;
    // The three entries are created up front. The bodies keep references to them, and a map does
    // not move its entries.
    for (int k = 0; k < 3; ++k) perKey[k];
    runAll(60, [&](int i) {
        return tracked(perKey[i % 3],
                       Condition::singleton(UniqueIdentifier(prefix + std::to_string(i % 3)),
                                            [&](ResultOperationBase&) { ++waited; }));
    });
    for (auto& [k, c] : perKey) EXPECT_EQ(c.peak.load(), 1) << k;
    EXPECT_GT(waited.load(), 0);
}

TEST(Conditions, WaitingOperationsHoldNoThread) {
    // Far more waiters than worker threads: the one holding the mutex needs a free thread to be
    // released, which only exists if the waiters are parked.
    auto id = UniqueIdentifier::unique();
    auto queue = ResultOperationQueue::make("parked");
    Gate release;
    // The result reports whether the gate was opened: a wait that gave up would make it 0 and fail
    // the last check.
    auto holder = block<int>("holder", [&] { return release.wait() ? 1 : 0; })->adding(Condition::mutex(id));
    holder->on(queue);
    std::vector<ResultOperationPtr<int>> waiters;
    for (int i = 0; i < 200; ++i) waiters.push_back(block<int>("waiter", [] { return 2; })->adding(Condition::mutex(id))->on(queue));
    // The opener is queued last and has no condition, so all it needs is a free thread. If the 200
    // waiters each sat on one, it would not get to run and the holder would stay stuck.
    auto opener = block<int>("opener", [&] {
        release.open();
        return 3;
    });
    opener->on(queue);
    ASSERT_TRUE(queue->waitUntilAllFinished(30s));
    EXPECT_EQ(holder->getResult(), 1);
}

TEST(Conditions, ExclusiveBlockersExcludeEachOtherAndTheLimitedOnes) {
    // Readers take one of 3 places; writers block the identifier and must never overlap anything.
    auto id = UniqueIdentifier::unique();
    std::atomic<int> readers{0}, writers{0};
    std::atomic<bool> writerOverlap{false}, readerPastLimit{false};
    runAll(90, [&](int i) -> ResultOperationPtr<int> {
        // Of the 90 operations, every sixth is a writer: 15 writers among 75 readers.
        if (i % 6 == 0) {
            return block<int>("writer", [&] {
                       // The old value returned by fetch_add is non-zero if another writer is
                       // already inside. The readers are checked again after the pause to catch
                       // one that came in meanwhile.
                       if (writers.fetch_add(1) != 0 || readers.load() != 0) writerOverlap = true;
                       briefly();
                       if (readers.load() != 0) writerOverlap = true;
                       writers.fetch_sub(1);
                       return 0;
                   })
                ->adding(Condition::blocking(id));
        }
        return block<int>("reader", [&] {
                   // The old value is the number of readers already inside: 2 makes this the
                   // third, which is allowed, while 3 makes it a fourth and is flagged.
                   if (readers.fetch_add(1) >= 3 || writers.load() != 0) readerPastLimit = true;
                   briefly();
                   readers.fetch_sub(1);
                   return 0;
               })
            ->adding(Condition::maxConcurrent(3, id));
    });
    EXPECT_FALSE(writerOverlap);
    EXPECT_FALSE(readerPastLimit);
}

TEST(Conditions, LockedByWaitsWhileABlockerRunsOrWaits) {
    auto id = UniqueIdentifier::unique();
    auto queue = ResultOperationQueue::make("yield");
    Gate blockerStarted, releaseBlocker;
    std::atomic<bool> lowRanDuringBlocker{false};
    std::atomic<bool> blockerRunning{false};
    auto blocker = block<int>("blocker", [&] {
                       // The flag is raised before the gate opens and lowered as the body's last
                       // act, so a low operation that sees it raised certainly ran beside the
                       // blocker.
                       blockerRunning = true;
                       blockerStarted.open();
                       releaseBlocker.wait();
                       blockerRunning = false;
                       return 0;
                   })
                       ->adding(Condition::blocking(id, /*exclusive=*/false));
    blocker->on(queue);
    ASSERT_TRUE(blockerStarted.wait());
    // Shared blockers run beside each other; low-priority work waits for all of them.
    auto second = block<int>("second blocker", [] { return 1; })->adding(Condition::blocking(id, false))->on(queue);
    std::vector<ResultOperationPtr<int>> low;
    for (int i = 0; i < 5; ++i) {
        low.push_back(block<int>("low", [&] {
                          if (blockerRunning) lowRanDuringBlocker = true;
                          return 2;
                      })
                          ->adding(Condition::lockedBy(id))
                          ->on(queue));
    }
    // The second blocker finishes while the first is still held at its gate, which shows that
    // shared blockers do not exclude each other.
    ASSERT_TRUE(finishes(second));
    // The pause gives a wrongly admitted low operation time to finish. One blocker has ended by
    // now, but the other still runs, so all five must still be waiting.
    std::this_thread::sleep_for(20ms);
    for (auto& l : low) EXPECT_FALSE(l->isFinished());
    releaseBlocker.open();
    ASSERT_TRUE(queue->waitUntilAllFinished(30s));
    EXPECT_FALSE(lowRanDuringBlocker);
}

TEST(Conditions, DelaySucceedsAndBlockExclusivity) {
    // The clock is read before the operation exists, so the measured time cannot be shorter than
    // the delay itself. The delay is given in seconds: 0.05 is the 50ms checked below.
    auto started = std::chrono::steady_clock::now();
    auto delayed = block<int>("delayed", [] { return 1; })->adding(Condition::delay(0.05));
    delayed->run();
    ASSERT_TRUE(finishes(delayed));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 50ms);

    // The test never runs this operation itself. Running the dependent one has to start it, which
    // the isFinished check further down confirms.
    auto failingFetch = block<int>("fetch", []() -> int { throw RunError::message("offline"); });
    std::atomic<bool> ran{false};
    auto dependent = block<int>("dependent", [&] {
                         ran = true;
                         return 1;
                     })
                         ->adding(Condition::succeeds(failingFetch));
    dependent->run();
    ASSERT_TRUE(finishes(dependent));
    // The dependent operation ends with its dependency's own error, and its body is skipped.
    EXPECT_EQ(*dependent->error(), Error(RunError::message("offline")));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(failingFetch->isFinished());

    // The picked condition is the one in force.
    Concurrency c;
    auto id = UniqueIdentifier::unique();
    runAll(30, [&](int) {
        // The callback picks the conditions when given the operation. If its choice were ignored,
        // nothing would keep the 30 bodies apart and the peak could rise above 1.
        return tracked(c, std::make_shared<BlockExclusivityCondition>(
                              [id](ResultOperationBase&) { return std::vector<ConditionPtr>{Condition::mutex(id)}; }));
    });
    EXPECT_EQ(c.peak.load(), 1);
}

TEST(Conditions, CancelWhileWaitingForALockReleasesNothingItDidNotHold) {
    auto id = UniqueIdentifier::unique();
    Gate release;
    auto holder = block<int>("holder", [&] { return release.wait() ? 1 : 0; })->adding(Condition::mutex(id));
    holder->run();
    auto waiting = block<int>("waiting", [] { return 2; })->adding(Condition::mutex(id));
    waiting->run();
    // This operation waits for the mutex but never got it. If ending it gave a lock back, the next
    // one would slip in beside the holder.
    waiting->cancel();
    auto next = block<int>("next", [] { return 3; })->adding(Condition::mutex(id));
    next->run();
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(next->isFinished());  // the holder still has the mutex
    release.open();
    ASSERT_TRUE(finishes(next));
    EXPECT_EQ(next->getResult(), 3);
    EXPECT_TRUE(isCancellation(*waiting->error()));
}

namespace {
// An operation with two inputs that are empty until a dependency or the test fills them. The body
// demands both, and an empty one ends the run with a requirementNotSet error that names the field.
class NeedsInput final : public ResultOperation<std::string> {
public:
    std::optional<int> count;
    std::optional<std::string> label;

protected:
    std::string executeSync() override {
        // With label "n7" and count 3 this gives "n7:3".
        return FUNDIX_REQUIRED(label) + ":" + std::to_string(FUNDIX_REQUIRED(count));
    }
};
}  // namespace

TEST(Dependencies, WriteTheDependencyResultIntoTheDependent) {
    auto op = std::make_shared<NeedsInput>();
    // The member pointer says where the dependency's result is written. The test runs only the
    // dependent operation, and the input must be in place before its body reads it.
    injectDependency(op, block<int>("count", [] { return 3; }), &NeedsInput::count);
    // The transform turns the result into the field's own type before it is stored: 7 becomes
    // "n7".
    transformDependency(op, block<int>("label", [] { return 7; }), &NeedsInput::label,
                        [](const int& v) { return std::optional<std::string>("n" + std::to_string(v)); });
    op->run();
    ASSERT_TRUE(finishes(op));
    EXPECT_EQ(op->getResult(), "n7:3");
}

TEST(Dependencies, FailuresAndMissingInputs) {
    auto failed = std::make_shared<NeedsInput>();
    // The dependency fails, so its timeout becomes the outcome, rather than a complaint about the
    // missing count.
    injectDependency(failed, ResultOperation<int>::fail(RunError::timedOut()), &NeedsInput::count);
    auto missing = std::make_shared<NeedsInput>();
    // Setting count leaves label as the only empty input, so the error can name just that one.
    missing->count = 1;
    auto throwingTransform = std::make_shared<NeedsInput>();
    // The dependency succeeds here and the transform throws, and that error must become the
    // outcome of the dependent operation.
    transformDependency(throwingTransform, ResultOperation<int>::value(1), &NeedsInput::label,
                        [](const int&) -> std::optional<std::string> { throw RunError::corruptedOutput(); });
    for (auto& op : {failed, missing, throwingTransform}) op->run();
    ASSERT_TRUE(finishes(failed) && finishes(missing) && finishes(throwingTransform));
    EXPECT_EQ(*failed->error(), Error(RunError::timedOut()));
    // The cast gives null when the error is of another type, hence the assertion before it is
    // used.
    auto* notSet = missing->error()->as<RunError>();
    ASSERT_NE(notSet, nullptr);
    EXPECT_EQ(notSet->kind(), RunError::Kind::requirementNotSet);
    EXPECT_EQ(notSet->text(), "label");
    EXPECT_EQ(*throwingTransform->error(), Error(RunError::corruptedOutput()));
}

TEST(Conditions, ACancelledHolderKeepsItsLockUntilItsBodyReturns) {
    auto id = UniqueIdentifier::unique();
    Gate inBody, leaveBody;
    std::atomic<bool> bodyDone{false}, overlapped{false};
    auto first = block<int>("first", [&] {
                     inBody.open();
                     leaveBody.wait();
                     // Set after the gate and before the return, so the second body can tell
                     // whether this one was still at work when it started.
                     bodyDone = true;
                     return 1;
                 })
                     ->adding(Condition::mutex(id));
    first->run();
    ASSERT_TRUE(inBody.wait());
    // Cancelling finishes the operation at once, though its body is still blocked at the gate. The
    // lock must follow the body and not the outcome, or the second body would run beside the
    // first.
    first->cancel();
    EXPECT_TRUE(isCancellation(*first->error()));
    auto second = block<int>("second", [&] {
                      if (!bodyDone) overlapped = true;
                      return 2;
                  })
                      ->adding(Condition::mutex(id));
    second->run();
    std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(second->isFinished());
    leaveBody.open();
    ASSERT_TRUE(finishes(second));
    EXPECT_FALSE(overlapped);
    EXPECT_TRUE(isCancellation(*first->error()));  // the late value does not replace the cancellation
}

// An operation whose body returns its value (or throws) has done its work: the next one may take its
// lock or its place in the queue while the handlers of the first still run. A handler may take long
// (a store's dispatch); holding the lock through it let fewer bodies run at once than the limit said.
TEST(Conditions, ABodyThatReturnedLetsTheNextOneGoWhileItsHandlersRun) {
    struct Case {
        const char* name;
        bool byQueue;  // a queue of one place, else a lock of `condition`
        std::function<ConditionPtr(const UniqueIdentifier&)> condition;
        bool throws;
    };
    const std::vector<Case> cases{
        {"a limit of one", false, [](const UniqueIdentifier& id) { return Condition::maxConcurrent(1, id); }, false},
        {"a mutex", false, [](const UniqueIdentifier& id) { return Condition::mutex(id); }, false},
        {"a body that throws", false, [](const UniqueIdentifier& id) { return Condition::maxConcurrent(1, id); }, true},
        {"a queue of one place", true, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto id = UniqueIdentifier::unique();
        // Only the queue case is held to one place by its queue. In the others two bodies must fit
        // at once, so that the lock alone decides.
        auto queue = ResultOperationQueue::make("handlers", c.byQueue ? 1 : -1);
        auto made = [&](const char* name, std::function<int()> body) {
            auto op = block<int>(name, std::move(body));
            // The queue case has an empty function here, and calling it would throw, so the
            // condition is made only for the lock cases.
            if (!c.byQueue) op->adding(c.condition(id));
            return op;
        };
        Gate inHandler, leaveHandler;
        auto first = made("first", [throws = c.throws]() -> int {
            if (throws) throw RunError::message("no value");
            return 1;
        });
        // The handler is attached before the operation is queued, so it is sure to be there when
        // the body ends. Once inHandler opens, the body has returned and the handler is holding
        // the operation back.
        first->always([&] {
            inHandler.open();
            leaveHandler.wait();
        });
        first->on(queue);
        ASSERT_TRUE(inHandler.wait());
        auto second = made("second", [] { return 2; });
        second->on(queue);
        // The first handler is still blocked here, so the second can finish only if the lock or
        // place was already given back. This is an EXPECT so that a failure still reaches the line
        // that opens the gate.
        EXPECT_TRUE(second->waitUntilFinished(5s)) << "the second waited for the first's handlers";
        leaveHandler.open();
        ASSERT_TRUE(queue->waitUntilAllFinished(20s));
        EXPECT_EQ(first->succeeded(), !c.throws);
        EXPECT_EQ(second->getResult(), 2);
    }
}

namespace {

// A run whose body hands its work to a thread of its own and returns, as a tool run does. That
// thread gives the run's place back when the test lets it, then finishes the run when let.
class HandedRun : public ResultOperation<int> {
public:
    HandedRun(bool startsWhereGranted, UniqueIdentifier place) : startsHere_(startsWhereGranted), place_(std::move(place)) {
        descr = "handed run";
    }
    // The worker may be waiting at either gate, so both are opened before the join, which would
    // otherwise hang. The join itself is needed because destroying a thread that is still joinable
    // ends the process.
    ~HandedRun() override {
        giveBack.open();
        finish.open();
        if (worker_.joinable()) worker_.join();
    }
    bool startsWhereGranted() const override { return startsHere_; }
    // Runs built with the same identifier share a single place, so one can start only when another
    // gives it back.
    std::vector<ConditionPtr> conditions() const override { return {Condition::maxConcurrent(1, place_)}; }
    // Checks the flag every 10ms up to 2000 times, about 20 seconds, then returns it as it stands,
    // so a run that never starts fails the test instead of hanging it.
    bool waitUntilStarted() {
        for (int i = 0; i < 2000 && !started.load(); ++i) std::this_thread::sleep_for(10ms);
        return started.load();
    }

    std::atomic<bool> started{false};
    // These ids are not atomic. Both are written before started is set, so they may be read only
    // after started has been seen as true.
    std::thread::id startedOn, workedOn;
    Gate giveBack, finish;

protected:
    // Returns as soon as the thread is launched, while the run stays unfinished until resolve. In
    // between, releaseLocks gives the place back, and that gap is what the test looks at.
    void execute() override {
        startedOn = std::this_thread::get_id();
        worker_ = std::thread([this] {
            workedOn = std::this_thread::get_id();
            started = true;
            giveBack.wait();
            releaseLocks();
            finish.wait();
            resolve(1);
        });
    }

private:
    bool startsHere_;
    UniqueIdentifier place_;
    std::thread worker_;
};

}  // namespace

// A place given back before its run ends goes to the next run at once, and a run that only hands its
// work on starts on the very thread that gave the place back; any other starts on its queue's threads.
TEST(Conditions, APlaceGivenBackEarlyIsFilledAtOnceOnTheThreadThatGaveItBack) {
    const auto place = UniqueIdentifier::unique();
    auto queue = ResultOperationQueue::make("places");
    // The flag says whether a run may start on the thread that grants its place: yes for the
    // second and third, no for the first and fourth.
    auto first = std::make_shared<HandedRun>(false, place);
    auto second = std::make_shared<HandedRun>(true, place);
    auto third = std::make_shared<HandedRun>(true, place);
    auto fourth = std::make_shared<HandedRun>(false, place);
    first->on(queue);
    ASSERT_TRUE(first->waitUntilStarted());
    // They are queued in the order in which the place is expected to pass from one to the next.
    for (const auto& run : {second, third, fourth}) run->on(queue);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(second->started.load()) << "one place";

    first->giveBack.open();
    ASSERT_TRUE(second->waitUntilStarted());
    EXPECT_FALSE(first->isFinished()) << "the place came back before the run's end";
    // The first run's worker is the thread that gave the place back, so equal ids show that the
    // second run was started right there and not handed to the queue.
    EXPECT_EQ(second->startedOn, first->workedOn);
    EXPECT_FALSE(third->started.load());

    second->giveBack.open();
    ASSERT_TRUE(third->waitUntilStarted());
    EXPECT_EQ(third->startedOn, second->workedOn);
    third->giveBack.open();
    ASSERT_TRUE(fourth->waitUntilStarted());
    EXPECT_NE(fourth->startedOn, third->workedOn) << "a run that does its work in its body waits for a thread of its queue";

    // The first three have given their place back already and wait only to finish; the fourth
    // still needs both gates.
    for (const auto& run : {first, second, third, fourth}) {
        run->giveBack.open();
        run->finish.open();
    }
    ASSERT_TRUE(queue->waitUntilAllFinished(30s));
    for (const auto& run : {first, second, third, fourth}) EXPECT_TRUE(run->succeeded());
}

// An operation whose guarded work was done for it elsewhere runs without its lock: one waiting for
// the lock starts at once, and the one waiting behind it still waits for the holder; one not started
// yet asks for none; one that holds its lock keeps it (waiving fails) until it finishes.
TEST(Conditions, AWaivedOperationRunsWithoutItsLockAndOneHoldingItKeepsIt) {
    const auto id = UniqueIdentifier::unique();
    auto queue = ResultOperationQueue::make("waived");
    Gate holderIn, holderGoes;
    // Counts holders inside the body: 1 while the holder is at its gate, 0 once it has left.
    std::atomic<int> inside{0};
    auto holder = block<int>("holder", [&] {
                      ++inside;
                      holderIn.open();
                      holderGoes.wait();
                      --inside;
                      return 1;
                  })->adding(Condition::mutex(id));
    // Builds an operation on the same mutex that records the holder count it found on entry: 1
    // means it ran beside the holder, 0 means after it. The atomics are captured by reference and
    // belong to the test.
    auto locked = [&](const char* name, std::atomic<bool>& ran, std::atomic<int>& insideThen) {
        return block<int>(name, [&] {
                   insideThen = inside.load();
                   ran = true;
                   return 2;
               })->adding(Condition::mutex(id));
    };
    std::atomic<bool> waivedRan{false}, behindRan{false}, earlyRan{false};
    // The -1 stands for a body that has not run, which neither 0 nor 1 could tell apart from a
    // real reading.
    std::atomic<int> waivedSaw{-1}, behindSaw{-1}, earlySaw{-1};
    auto waived = locked("waived", waivedRan, waivedSaw);
    auto behind = locked("behind", behindRan, behindSaw);
    auto early = locked("early", earlyRan, earlySaw);

    holder->on(queue);
    ASSERT_TRUE(holderIn.wait());
    EXPECT_FALSE(holder->waiveExclusivity()) << "it holds its lock";
    waived->on(queue);
    behind->on(queue);
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waivedRan.load());

    // The first call reaches an operation already waiting for the lock, the second one that has
    // not been queued yet. Both succeed because neither holds the lock.
    EXPECT_TRUE(waived->waiveExclusivity());
    EXPECT_TRUE(early->waiveExclusivity());
    early->on(queue);
    ASSERT_TRUE(finishes(waived));
    ASSERT_TRUE(finishes(early));
    EXPECT_EQ(waivedSaw.load(), 1) << "ran beside the holder";
    EXPECT_EQ(earlySaw.load(), 1);
    EXPECT_TRUE(waived->runsWithoutExclusivity());
    // The waived operation stood ahead of this one and has finished by now. It held no lock, so
    // its end must not let the next one in.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(behindRan.load()) << "the holder still holds the lock";

    holderGoes.open();
    ASSERT_TRUE(queue->waitUntilAllFinished(30s));
    // The holder lowers the count before its body returns and so before its lock comes free, which
    // is why a proper wait reads 0.
    EXPECT_EQ(behindSaw.load(), 0);
    EXPECT_FALSE(behind->runsWithoutExclusivity());
    for (const auto& op : {holder, waived, behind, early}) EXPECT_TRUE(op->succeeded()) << op->dd();
}

// A waiting operation is granted once every lock it waits for has come free, in its turn among those
// waiting for the same locks, whichever of its locks comes free first; and one that only a holder of
// another mode kept waiting goes as soon as that holder does, past one still waiting for a full place.
TEST(Conditions, EachWaitingOperationGoesOnceAllItsLocksComeFreeInTurn) {
    using Make = std::function<std::vector<ConditionPtr>(const UniqueIdentifier& x, const UniqueIdentifier& p)>;
    struct Case {
        const char* name;
        Make firstHolder, secondHolder, early, late;
        // An index into the holders, 0 or 1; the other one is released in the second half of the
        // test.
        int releasedFirst;  // which holder goes first
        // The exact order of the waiting bodies that have run, first after one holder has gone and
        // then after both.
        std::vector<std::string> afterFirst, atEnd;
    };
    // Each of these builds a condition list from the two identifiers of the case, so the table can
    // combine them freely and every case still gets fresh locks.
    const Make exclusiveX = [](auto& x, auto&) { return std::vector{Condition::mutex(x)}; };
    const Make placeP = [](auto&, auto& p) { return std::vector{Condition::maxConcurrent(1, p)}; };
    const Make both = [](auto& x, auto& p) { return std::vector{Condition::mutex(x), Condition::maxConcurrent(1, p)}; };
    const Make sharedP = [](auto&, auto& p) { return std::vector{Condition::blocking(p, false)}; };
    const Make yieldingP = [](auto&, auto& p) { return std::vector{Condition::lockedBy(p)}; };
    // In the first case x comes free but early still lacks p, so nobody runs; when p follows,
    // early goes first because it queued first. In the second, p comes free while early still
    // lacks x, so late takes it. In the third, the place on p stays full and only the shared
    // blocker leaves: that frees late, which yields to blockers alone, while early goes on waiting
    // for the place.
    const std::vector<Case> cases{
        {"its first lock comes free first", exclusiveX, placeP, both, placeP, 0, {}, {"early", "late"}},
        {"its second lock comes free first", exclusiveX, placeP, both, placeP, 1, {"late"}, {"late", "early"}},
        {"a yielding one behind a full place", placeP, sharedP, placeP, yieldingP, 1, {"late"}, {"late", "early"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto x = UniqueIdentifier::unique(), p = UniqueIdentifier::unique();
        auto queue = ResultOperationQueue::make("turns");
        std::mutex mutex;
        std::vector<std::string> ran;
        // Returns a copy taken under the lock, since bodies may still be adding names while the
        // test compares.
        auto ranSoFar = [&] {
            std::lock_guard lock(mutex);
            return ran;
        };
        auto with = [](ResultOperationPtr<int> op, const std::vector<ConditionPtr>& conditions) {
            for (const auto& condition : conditions) op = op->adding(condition);
            return op;
        };
        Gate in[2], goes[2];
        std::vector<ResultOperationPtr<int>> holders;
        // The holders start one at a time, and each is seen inside its body before anything else
        // is queued, so both sets of locks are taken when the waiters arrive.
        for (int i = 0; i < 2; ++i) {
            holders.push_back(with(block<int>("holder", [&, i] {
                                       in[i].open();
                                       goes[i].wait();
                                       return 0;
                                   }),
                                   (i == 0 ? c.firstHolder : c.secondHolder)(x, p)));
            holders.back()->on(queue);
            ASSERT_TRUE(in[i].wait());
        }
        std::map<std::string, ResultOperationPtr<int>> waiting;
        // The order of this list is the order of queuing, which gives early its turn ahead of
        // late.
        for (const auto& [name, make] : {std::pair{"early", c.early}, std::pair{"late", c.late}}) {
            waiting[name] = with(block<int>(name, [&, name = std::string(name)] {
                                     std::lock_guard lock(mutex);
                                     ran.push_back(name);
                                     return 1;
                                 }),
                                 make(x, p));
            waiting[name]->on(queue);
        }
        std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(ranSoFar().empty());

        goes[c.releasedFirst].open();
        ASSERT_TRUE(finishes(holders[c.releasedFirst]));
        // First waits for those that should have gone, then pauses so that one that should not
        // have gone would show up in the exact comparison.
        for (const auto& name : c.afterFirst) ASSERT_TRUE(finishes(waiting[name]));
        std::this_thread::sleep_for(20ms);
        EXPECT_EQ(ranSoFar(), c.afterFirst);

        // Picks the other holder: 1 - 0 is 1 and 1 - 1 is 0.
        goes[1 - c.releasedFirst].open();
        ASSERT_TRUE(queue->waitUntilAllFinished(30s));
        EXPECT_EQ(ranSoFar(), c.atEnd);
    }
}

}  // namespace condition_tests
