// Costs of the value containers and locks the state store leans on.

#include <benchmark/benchmark.h>

#include <fundix/Atomic.h>
#include <fundix/Box.h>
#include <fundix/RWLock.h>
#include <fundix/Tree.h>

#include <map>
#include <string>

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

}  // namespace values_bench
