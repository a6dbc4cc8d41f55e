// Costs of the value containers and locks the state store leans on.

#include <benchmark/benchmark.h>

#include <fundix/Atomic.h>
#include <fundix/Box.h>
#include <fundix/Cache.h>
#include <fundix/RWLock.h>
#include <fundix/Tree.h>

#include <chrono>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace values_bench {

struct Table {
    std::map<std::string, std::string> rows;
    friend bool operator==(const Table&, const Table&) = default;
};

Table bigTable() {
    Table t;
    for (int i = 0; i < 10000; ++i) t.rows.emplace("key" + std::to_string(i), "value");
    return t;
}

void BM_BoxCopyAndRead(benchmark::State& state) {
    fundix::Box<Table> box(bigTable());
    for (auto _ : state) {
        fundix::Box<Table> copy = box;
        benchmark::DoNotOptimize(copy->rows.size());
    }
}
BENCHMARK(BM_BoxCopyAndRead)->Threads(1)->Threads(4);

void BM_BoxUnsharedWrite(benchmark::State& state) {
    fundix::Box<Table> box(bigTable());
    for (auto _ : state) box.mutate().rows["key1"] = "x";
}
BENCHMARK(BM_BoxUnsharedWrite);

void BM_BoxSharedWrite(benchmark::State& state) {
    fundix::Box<Table> box(bigTable());
    for (auto _ : state) {
        fundix::Box<Table> copy = box;
        copy.mutate().rows["key1"] = "x";
    }
}
BENCHMARK(BM_BoxSharedWrite);

void BM_AtomicMutating(benchmark::State& state) {
    static fundix::Atomic<long> counter(0);
    for (auto _ : state) counter.mutating([](long& v) { ++v; });
}
BENCHMARK(BM_AtomicMutating)->Threads(1)->Threads(4);

void BM_RWLockReadScope(benchmark::State& state) {
    static fundix::RWLock lock;
    static long value = 1;
    for (auto _ : state) benchmark::DoNotOptimize(lock.withCriticalReadScope([] { return value; }));
}
BENCHMARK(BM_RWLockReadScope)->Threads(1)->Threads(4);

void BM_TreeEnumerate(benchmark::State& state) {
    fundix::Tree<int, int> tree;
    for (int a = 0; a < 10; ++a)
        for (int b = 0; b < 10; ++b)
            for (int c = 0; c < 10; ++c) tree.makeNode(std::vector<int>{a, b, c}).value = c;
    for (auto _ : state) {
        long sum = 0;
        tree.enumerate({}, [&](const std::vector<int>&, const fundix::Tree<int, int>& n) { sum += n.value; });
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_TreeEnumerate);

// Filling an ageing cache with 10,000 entries, at a clock that rises as callers' does, against the
// same inserts into the list and hashed index the cache keeps, with no ageing ("ratio", target <= 3:
// the cache also locks and checks its bounds at each write, but looks at the aged entries only; a
// write that looked at every entry kept made this about 100). Alternating turns; both sides end with
// the same number of entries.
void BM_CacheFillAgainstItsContainers(benchmark::State& state) {
    constexpr int n = 10000;
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("key" + std::to_string(i));
    auto seconds = [](auto start) { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    double cacheTime = 0, plainTime = 0;
    std::size_t cacheKept = 0, plainKept = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        {
            fundix::Cache<std::string, int> cache;
            for (int i = 0; i < n; ++i) cache.set(i, keys[i], 1000.0 + i * 0.001, 0, 3600);
            cacheKept += cache.count();
        }
        cacheTime += seconds(start);
        start = std::chrono::steady_clock::now();
        {
            struct Entry {
                std::string key;
                int value;
                double time;
            };
            std::list<Entry> order;
            std::unordered_map<std::string, std::list<Entry>::iterator> index;
            for (int i = 0; i < n; ++i) {
                auto it = index.find(keys[i]);
                if (it != index.end()) continue;
                order.push_back(Entry{keys[i], i, 1000.0 + i * 0.001});
                index.emplace(keys[i], std::prev(order.end()));
            }
            plainKept += index.size();
        }
        plainTime += seconds(start);
    }
    if (cacheKept != plainKept) state.SkipWithError("the two sides kept different numbers of entries");
    state.counters["ratio"] = cacheTime / plainTime;
}
BENCHMARK(BM_CacheFillAgainstItsContainers)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace values_bench
