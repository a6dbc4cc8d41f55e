// Dispatch costs of the state store: writing one field with 1 observer against 10,000 observers on
// unrelated paths (the notification cost must not grow with unrelated observers; target ratio
// <= 1.5); one entry of a 10,000-entry map changed by a write at the map, with 1 observer against
// one observer per entry (target ratio <= 1.5); and the throughput of a trivial reducer on a state of 10,000 boxed file records
// (copy-on-write keeps a dispatch from copying the state).

#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include <fundix/Box.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>

namespace store_dispatch_bench {

struct Record {
    std::string name;
    std::string path;
    int revision = 0;
};

struct BenchState {
    static constexpr std::string_view typeName = "BenchState";
    int counter = 0;
    std::map<int, int> others;
    std::map<std::string, fundix::Box<Record>> files;
};

struct BenchAction {
    struct tick {};
    struct bumpEntry {
        int key;
        bool keyed;  // a write that names its key, else a modification of the whole map
    };
    STORE_ACTION(BenchAction, BenchState, tick, bumpEntry);
};
STORE_ACTION_DEFINE(BenchAction)

void reduce(const BenchAction& action, store::DispatchingMutatingStore<BenchState, BenchAction> state) {
    if (auto* bump = action.as<BenchAction::bumpEntry>()) {
        // One write at the map that changes one entry.
        auto others = state[&BenchState::others];
        if (bump->keyed)
            others.modifyValues({bump->key}, [](int, std::optional<int>& e) { ++*e; });
        else
            others.modify([&](std::map<int, int>& m) { ++m[bump->key]; });
        return;
    }
    state[&BenchState::counter].modify([](int& c) { ++c; });
}

using Entry = store::KeyPath<std::map<int, int>, std::optional<int>>;

struct Setup {
    store::Store<BenchState> app;
    std::vector<store::ObservingToken> tokens;
    int told = 0;

    explicit Setup(int unrelated, BenchState state = {}) : app(store::Store<BenchState>::make<BenchAction>(std::move(state), reduce)) {
        using namespace store;
        tokens.push_back(app.observe(KeyPath(&BenchState::counter), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                     [this](Observing&, const auto&) { ++told; }));
        auto others = app[&BenchState::others];
        for (int i = 0; i < unrelated; ++i)
            tokens.push_back(others.observe(Entry::entry(i), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                            [](Observing&, const auto&) {}));
    }
    void dispatch() { app.dispatch(BenchAction(BenchAction::tick{})); }
};

void BM_DispatchWithObservers(benchmark::State& state) {
    Setup setup(static_cast<int>(state.range(0)));
    for (auto _ : state) setup.dispatch();
    state.counters["notified"] = setup.told;
}
BENCHMARK(BM_DispatchWithObservers)->Arg(0)->Arg(9999)->Unit(benchmark::kMicrosecond);

// Both sizes timed in one run, in alternating slices so that machine noise falls on both alike;
// "ratio" is the 10,000-observer cost over the 1-observer cost.
void BM_DispatchObserverRatio(benchmark::State& state) {
    Setup one(0), many(9999);
    auto time = [](Setup& s, int n) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) s.dispatch();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    time(one, 1000);
    time(many, 1000);
    double a = 0, b = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 50; ++slice) {
            a += time(one, 100);
            b += time(many, 100);
        }
    }
    state.counters["ratio"] = b / a;
}
BENCHMARK(BM_DispatchObserverRatio)->Iterations(5)->Unit(benchmark::kMillisecond);

// A map of 10,000 entries and observers on the first `observed` of them; every dispatch changes
// entry 0 through a write at the map, keyed or of the whole map. Only entry 0's observer is told,
// whatever the count.
struct PerEntrySetup {
    bool keyed;
    store::Store<BenchState> app;
    std::vector<store::ObservingToken> tokens;
    int told = 0;

    PerEntrySetup(int observed, bool keyed) : keyed(keyed), app(store::Store<BenchState>::make<BenchAction>(withEntries(10000), reduce)) {
        using namespace store;
        auto others = app[&BenchState::others];
        for (int i = 0; i < observed; ++i)
            tokens.push_back(others.observe(Entry::entry(i), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                            [this](Observing&, const auto&) { ++told; }));
    }
    static BenchState withEntries(int n) {
        BenchState s;
        for (int i = 0; i < n; ++i) s.others.emplace(i, 0);
        return s;
    }
    void dispatch() { app.dispatch(BenchAction(BenchAction::bumpEntry{0, keyed})); }
};

// Arguments: observers, keyed (1) or whole-map (0) write.
void BM_DispatchPerEntryObservers(benchmark::State& state) {
    PerEntrySetup setup(static_cast<int>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) setup.dispatch();
    state.counters["notified"] = setup.told;
}
BENCHMARK(BM_DispatchPerEntryObservers)->Args({1, 1})->Args({10000, 1})->Args({1, 0})->Args({10000, 0})->Unit(benchmark::kMicrosecond);

// The least a whole-map write among 10,000 observed entries can cost beyond the 1-observer dispatch:
// a closure that modifies the map may change any entry, so each observed value has to be looked at
// once after it. By hand: one pass over the map in key order against a kept copy of the values, no
// store, no observers.
struct FloorSetup {
    std::map<int, int> map = PerEntrySetup::withEntries(10000).others;
    std::vector<int> copies = std::vector<int>(map.size(), 0);
    long changed = 0;

    void dispatch() {
        ++map[0];
        std::size_t i = 0;
        for (const auto& [key, value] : map) {
            if (copies[i] != value) {
                copies[i] = value;
                ++changed;
            }
            ++i;
        }
    }
};

// One observer against 10,000 per-entry observers, timed in alternating slices as above. Both sides
// must have told exactly one observer per dispatch. Argument: keyed (1) or whole-map (0) write; the
// target (<= 1.5) holds for the keyed write, the whole-map write compares every observed entry.
// For the whole-map write, "floor" is the 1-observer dispatch plus that pass by hand over its
// 1-observer cost (the best ratio any store could reach), and "overFloor" the 10,000-observer cost
// over the dispatch plus the pass.
void BM_DispatchPerEntryRatio(benchmark::State& state) {
    bool keyed = state.range(0) != 0;
    PerEntrySetup one(1, keyed), many(10000, keyed);
    FloorSetup pass;
    auto time = [](auto& s, int n) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < n; ++i) s.dispatch();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    int dispatches = 0;
    time(one, 100);
    time(many, 100);
    time(pass, 100);
    dispatches += 100;
    double a = 0, b = 0, c = 0;
    for (auto _ : state) {
        for (int slice = 0; slice < 20; ++slice) {
            a += time(one, 20);
            b += time(many, 20);
            if (!keyed) c += time(pass, 20);
            dispatches += 20;
        }
    }
    if (one.told != dispatches || many.told != dispatches) state.SkipWithError("the two sides told different observers");
    if (!keyed && pass.changed != dispatches) state.SkipWithError("the pass by hand found other changes");
    state.counters["ratio"] = b / a;
    if (!keyed) {
        state.counters["floor"] = (a + c) / a;
        state.counters["overFloor"] = b / (a + c);
    }
}
BENCHMARK(BM_DispatchPerEntryRatio)->Arg(1)->Arg(0)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_DispatchOnLargeBoxedState(benchmark::State& state) {
    BenchState initial;
    for (int i = 0; i < 10000; ++i)
        initial.files.emplace("file-" + std::to_string(i), fundix::Box<Record>(Record{"name " + std::to_string(i), "/p/" + std::to_string(i), i}));
    auto app = store::Store<BenchState>::make<BenchAction>(std::move(initial), reduce);
    for (auto _ : state) app.dispatch(BenchAction(BenchAction::tick{}));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchOnLargeBoxedState)->Unit(benchmark::kMicrosecond);

}  // namespace store_dispatch_bench
