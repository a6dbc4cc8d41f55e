/*
 * Checks the locks, and the cells guarded by them, under real contention: threads repeat a short
 * block, and a lost update or half-finished write shows in the totals at the end. The contention
 * tests go through one helper that joins its threads before it returns, so the checks after it can
 * read plain variables without a lock. Other tests cover results passed out of a scope, release
 * after an exception, shared reading, and the stop when a writer locks twice.
 */
#include <fundix/Atomic.h>
#include <fundix/Locking.h>
#include <fundix/RWLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace lock_tests {

using namespace fundix;

namespace {

// Has to stay even, because tests split the threads into halves by even and odd index and expect
// kThreads / 2 writers.
constexpr int kThreads = 8;
// A multiple of 100, so that the count of one push per 100 rounds comes out exact.
constexpr int kRounds = 5000;

// Runs body on count threads, passing each its index from 0. All threads share the one body by
// reference, which is sound because they are joined before the call ends. An exception leaving
// body would end the process.
template <class F>
void onThreads(int count, F&& body) {
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
    for (auto& t : threads) t.join();
}

}  // namespace

TEST(OSLock, ScopesExcludeEachOtherAndReturnTheResult) {
    OSLock lock;
    long total = 0;
    onThreads(kThreads, [&](int) {
        // A plain read and write on a long: without exclusion, updates would be lost and the total
        // would fall short of 8 * 5000 = 40000.
        for (int i = 0; i < kRounds; ++i) lock.withCriticalScope([&] { total = total + 1; });
    });
    EXPECT_EQ(total, long{kThreads} * kRounds);
    EXPECT_EQ(lock.withCriticalScope([] { return std::string("r"); }), "r");

    lock.lock();
    // Not recursive: even the thread that holds the lock is refused.
    EXPECT_FALSE(lock.tryLock());
    lock.unlock();
    EXPECT_THROW(lock.withCriticalScope([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_TRUE(lock.tryLock()) << "a failing block releases the lock";
    lock.unlock();

    Locking& erased = lock;
    EXPECT_EQ(erased.withCriticalScope([] { return 3; }), 3);
}

TEST(RWLock, WritersExcludeReadersAndEachOther) {
    RWLock lock;
    long a = 0, b = 0;  // a writer keeps them equal; a reader must never see them differ
    std::atomic<int> torn{0};
    onThreads(kThreads, [&](int t) {
        // Even threads write and odd ones read, so 4 writers of 5000 rounds leave both numbers at
        // 20000.
        for (int i = 0; i < kRounds; ++i) {
            if (t % 2 == 0)
                lock.withCriticalWriteScope([&] {
                    ++a;
                    ++b;
                });
            else if (lock.withCriticalReadScope([&] { return a != b; }))
                ++torn;
        }
    });
    EXPECT_EQ(a, long{kThreads / 2} * kRounds);
    EXPECT_EQ(a, b);
    EXPECT_EQ(torn, 0);
}

TEST(RWLock, ReadersShareTheLock) {
    RWLock lock;
    lock.rdlock();
    std::atomic<bool> otherReadIn{false};
    std::thread reader([&] { lock.withCriticalReadScope([&] { otherReadIn = true; }); });
    reader.join();  // would hang if reads excluded each other
    EXPECT_TRUE(otherReadIn);
    // The lock is held twice by this thread for a moment; the scope gives back only its own hold,
    // and the unlock below returns the outer one.
    lock.withCriticalReadScope([] {});  // a nested read on the same thread
    lock.unlock();
}

TEST(RWLock, ScopesReleaseWhenTheBlockThrows) {
    RWLock lock;
    EXPECT_THROW(lock.withCriticalWriteScope([]() -> int { throw std::runtime_error("w"); }), std::runtime_error);
    EXPECT_THROW(lock.withCriticalReadScope([] { throw std::logic_error("r"); }), std::logic_error);
    // Both released: a write from another thread goes through.
    std::thread writer([&] { lock.withCriticalWriteScope([] {}); });
    // Would hang here if either failed scope had kept its lock.
    writer.join();
    EXPECT_EQ(lock.withCriticalWriteScope([] { return 5; }), 5);
}

TEST(RWLock, WriteLockTakenAgainByItsHolderStopsTheProcess) {
    // The block runs in a child process, which must die with "RWLock" in its error output. A lock
    // that merely blocked its own holder would hang instead.
    EXPECT_DEATH(
        {
            RWLock lock;
            lock.wrlock();
            lock.wrlock();
        },
        "RWLock");
}

TEST(Atomic, ContendedUpdatesLoseNothing) {
    Atomic<long> counter(0);
    Atomic<std::vector<int>> list;
    onThreads(kThreads, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            counter.mutating([](long& v) { ++v; });
            if (i % 100 == 0) list.mutating([&](std::vector<int>& v) { v.push_back(t); });
        }
    });
    EXPECT_EQ(counter.value(), long{kThreads} * kRounds);
    // Rounds 0, 100, up to 4900 push once each: 50 per thread, 400 in all.
    EXPECT_EQ(list.value().size(), std::size_t(kThreads * kRounds / 100));
}

TEST(Atomic, ExchangeSetAndMutatingResult) {
    Atomic<std::string> cell("a");
    EXPECT_EQ(cell.exchange("b"), "a");
    EXPECT_EQ(cell.value(), "b");
    cell.setValue("c");
    // The result of the block is passed out: "c" grows to "cd", so the size is 2.
    EXPECT_EQ(cell.mutating([](std::string& s) {
        s += "d";
        return s.size();
    }),
              2u);
    EXPECT_EQ(cell.reading([](const std::string& s) { return s; }), "cd");
    EXPECT_THROW(cell.mutating([](std::string&) { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_EQ(cell.value(), "cd") << "the lock was released after the failure";

    // exchange hands out every value exactly once under contention.
    Atomic<int> token(0);
    std::atomic<long> sum{0};
    onThreads(kThreads, [&](int t) {
        // The threads put in the numbers 1 to 8000, each once: thread 0 gives 1 to 1000, thread 7
        // gives 7001 to 8000. Each exchange adds the value it took out, and the starting 0 adds
        // nothing.
        for (int i = 1; i <= 1000; ++i) sum += token.exchange(t * 1000 + i);
    });
    // The last value put in was never taken out, so it is added here. A number lost or handed out
    // twice would move the sum away from 32004000.
    sum += token.value();
    long expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 1; i <= 1000; ++i) expected += t * 1000 + i;
    EXPECT_EQ(sum, expected);
}

TEST(Atomic, ValueInitializedWithRunsTheBlockOnce) {
    Atomic<std::optional<std::string>> lazy;
    std::atomic<int> runs{0};
    // Sized beforehand, so each thread writes an element of its own and no lock is needed.
    std::vector<std::string> seen(kThreads);
    onThreads(kThreads, [&](int t) {
        seen[t] = lazy.value([&] {
            ++runs;
            return std::string("made");
        });
    });
    EXPECT_EQ(runs, 1);
    for (auto& s : seen) EXPECT_EQ(s, "made");

    Atomic<std::optional<int>> failing;
    EXPECT_THROW(failing.value([]() -> int { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(failing.value(), std::nullopt) << "a failed initialiser stores nothing";
    // The cell is still empty after the failure, so the next initialiser runs and its value is
    // stored.
    EXPECT_EQ(failing.value([] { return 4; }), 4);

    // The same promise for the cell with a read-write lock, where readers may see it empty at the
    // same time and still only one may run the block.
    RWAtomic<std::optional<int>> rwLazy;
    std::atomic<int> rwRuns{0};
    onThreads(kThreads, [&](int) {
        rwLazy.value([&] {
            ++rwRuns;
            return 1;
        });
    });
    EXPECT_EQ(rwRuns, 1);
}

TEST(RWAtomic, ContendedWritesWithConcurrentReads) {
    RWAtomic<std::pair<long, long>> cell;
    std::atomic<int> torn{0};
    onThreads(kThreads, [&](int t) {
        for (int i = 0; i < kRounds; ++i) {
            if (t % 2 == 0)
                cell.mutating([](auto& p) {
                    ++p.first;
                    ++p.second;
                });
            else {
                // Both halves come from one copy; two separate calls could have a write between
                // them and report a tear that never happened.
                auto p = cell.value();
                if (p.first != p.second) ++torn;
            }
        }
    });
    EXPECT_EQ(cell.value().first, long{kThreads / 2} * kRounds);
    EXPECT_EQ(torn, 0);
    // exchange returns the pair it replaced, so the second half still shows the 20000 writes.
    EXPECT_EQ(cell.exchange({0, 0}).second, long{kThreads / 2} * kRounds);
}

}  // namespace lock_tests
