// Overhead of result operations against the same work posted as plain closures to the same executor.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

#include <benchmark/benchmark.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <fundix/DispatchQueue.h>

namespace operations_bench {

using namespace fundix;

constexpr int kCount = 10000;

class Latch {
public:
    explicit Latch(int count) : left_(count) {}
    void countDown() {
        if (left_.fetch_sub(1) == 1) {
            std::lock_guard lock(mutex_);
            cv_.notify_all();
        }
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return left_.load() == 0; });
    }

private:
    std::atomic<int> left_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

std::atomic<long> sink{0};
void work(int v) { sink.fetch_add(v, std::memory_order_relaxed); }

void independentClosures(benchmark::State& state) {
    auto executor = DispatchQueue::concurrent();
    for (auto _ : state) {
        Latch done(kCount);
        for (int i = 0; i < kCount; ++i) {
            executor->async([&done, i] {
                work(i);
                done.countDown();
            });
        }
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void independentOperations(benchmark::State& state) {
    auto queue = ResultOperationQueue::make("bench", -1, DispatchQueue::concurrent());
    for (auto _ : state) {
        for (int i = 0; i < kCount; ++i) {
            queue->add(BlockResultOperation<int>::make("op", [i] {
                work(i);
                return i;
            }));
        }
        queue->waitUntilAllFinished(std::chrono::minutes(5));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Each closure posts the next one: the same sequencing a chain has.
void chainedClosures(benchmark::State& state) {
    auto executor = DispatchQueue::concurrent();
    for (auto _ : state) {
        Latch done(1);
        std::function<void(int)> step = [&](int i) {
            work(i);
            if (i + 1 == kCount) return done.countDown();
            executor->async([&step, i] { step(i + 1); });
        };
        executor->async([&] { step(0); });
        done.wait();
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

void chainedOperations(benchmark::State& state) {
    auto queue = ResultOperationQueue::make("bench", -1, DispatchQueue::concurrent());
    for (auto _ : state) {
        ResultOperationPtr<int> chain = BlockResultOperation<int>::make("op", [] {
            work(0);
            return 0;
        });
        for (int i = 1; i < kCount; ++i) {
            chain = chain->then([](const int& v) {
                return BlockResultOperation<int>::make("op", [v] {
                    work(v + 1);
                    return v + 1;
                });
            });
        }
        chain->on(queue);
        chain->waitUntilFinished(std::chrono::minutes(5));
    }
    state.SetItemsProcessed(state.iterations() * kCount);
}

// Operations waiting for one of five places under one limit, each with a key of its own, as the runs
// of the document diff tool for many documents do: the cost per operation stays as the line grows
// (every grant and release looked at every waiting operation, hashing each of its keys).
void limitedOperations(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto queue = ResultOperationQueue::make("bench", -1, DispatchQueue::concurrent());
    const UniqueIdentifier places("bench-places");
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            auto op = BlockResultOperation<int>::make("op", [i] {
                work(i);
                return i;
            });
            op->addCondition(Condition::maxConcurrent(5, places));
            op->addCondition(Condition::singleton(UniqueIdentifier("bench-key-" + std::to_string(i))));
            queue->add(op);
        }
        queue->waitUntilAllFinished(std::chrono::minutes(5));
    }
    state.SetItemsProcessed(state.iterations() * count);
}

BENCHMARK(independentClosures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(independentOperations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chainedClosures)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(chainedOperations)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(limitedOperations)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace operations_bench
