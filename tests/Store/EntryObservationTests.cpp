// Observers of single map entries: which writes at or above the map tell them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>

#include <store/ActionCoding.h>

#include "Fixture.h"

using namespace fixture;
using namespace store;

namespace entry_observation_tests {

using Scores = std::map<std::string, int>;
using ScoreEntry = KeyPath<Scores, std::optional<int>>;
using View = DispatchingMutatingStore<AppState, AppAction>;
constexpr auto newOld = StoreObservingOptions::newValue | StoreObservingOptions::oldValue;

struct Told {
    int times = 0;
    std::optional<int> oldValue;
    std::optional<int> newValue;
    friend bool operator==(const Told&, const Told&) = default;
};

// Observers on the entries "a", "b" and "c" (absent at first) of the scores {a: 1, b: 2}, and one on
// the whole map; the reducer runs the script of the case.
struct Scripted {
    std::function<void(View)> script;
    std::shared_ptr<RootStore<AppAction>> root;
    std::map<std::string, Told> told;
    int mapTold = 0;
    std::vector<ObservingToken> tokens;

    Scripted() {
        AppState initial;
        initial.scores = {{"a", 1}, {"b", 2}};
        root = RootStore<AppAction>::make(initial, [this](const AppAction&, View v) { script(v); });
        auto scores = Store<AppState>(root, StorePath())[&AppState::scores];
        for (std::string key : {"a", "b", "c"})
            tokens.push_back(scores.observe(ScoreEntry::entry(key), newOld, StoreObservingDispatchMethod::sync(),
                                            [this, key](Observing&, const StoreChange<Scores, std::optional<int>>& change) {
                                                auto& t = told[key];
                                                ++t.times;
                                                t.oldValue = change.oldValue.value_or(std::nullopt);
                                                t.newValue = change.newValue.value_or(std::nullopt);
                                            }));
        tokens.push_back(Store<AppState>(root, StorePath())
                             .observe(KeyPath(&AppState::scores), StoreObservingOptions{}, StoreObservingDispatchMethod::sync(),
                                      [this](Observing&, const auto&) { ++mapTold; }));
    }
    void run(std::function<void(View)> s) {
        script = std::move(s);
        root->dispatchAction(AppAction::bump{});
    }
};

TEST(EntryObservation, OnlyTheEntriesAWriteChangedAreTold) {
    struct Case {
        const char* name;
        std::function<void(View)> write;
        std::map<std::string, Told> told;
        int mapTold;
    };
    const Case cases[] = {
        {"a keyed write of one entry", [](View v) { v[&AppState::scores].setValues({{"a", 5}}); }, {{"a", {1, 1, 5}}}, 1},
        {"a keyed write that adds and removes",
         [](View v) { v[&AppState::scores].setValues({{"b", std::nullopt}, {"c", 3}}); },
         {{"b", {1, 2, std::nullopt}}, {"c", {1, std::nullopt, 3}}},
         1},
        {"a keyed write of an equal value still counts", [](View v) { v[&AppState::scores].setValues({{"a", 1}}); }, {{"a", {1, 1, 1}}}, 1},
        {"a keyed modification",
         [](View v) { v[&AppState::scores].modifyValues({"b"}, [](const std::string&, std::optional<int>& e) { *e += 10; }); },
         {{"b", {1, 2, 12}}},
         1},
        {"the map modified in place", [](View v) { v[&AppState::scores].modify([](Scores& m) { m["b"] = 7; }); }, {{"b", {1, 2, 7}}}, 1},
        {"the map replaced by an equal one", [](View v) { v[&AppState::scores] <<= Scores{{"a", 1}, {"b", 2}}; }, {}, 1},
        {"the map emptied", [](View v) { v[&AppState::scores] <<= Scores{}; },
         {{"a", {1, 1, std::nullopt}}, {"b", {1, 2, std::nullopt}}},
         1},
        {"the whole state replaced",
         [](View v) {
             AppState s;
             s.scores = {{"a", 1}, {"b", 2}, {"c", 4}};
             v.set(s);
         },
         {{"c", {1, std::nullopt, 4}}},
         1},
        {"an entry changed by a keyed write, then the map rewritten as it is",
         [](View v) {
             v[&AppState::scores].setValues({{"a", 9}});
             v[&AppState::scores].modify([](Scores& m) { m["a"] = 9; });
         },
         {{"a", {1, 1, 9}}},
         1},
        {"an entry changed and changed back by whole-map writes",
         [](View v) {
             v[&AppState::scores].modify([](Scores& m) { m["a"] = 9; });
             v[&AppState::scores].modify([](Scores& m) { m["a"] = 1; });
         },
         {{"a", {1, 1, 1}}},
         1},
        {"a sibling of the map", [](View v) { v[&AppState::total] <<= 3; }, {}, 0},
    };
    for (const auto& c : cases) {
        Scripted s;
        s.run(c.write);
        EXPECT_EQ(s.told, c.told) << c.name;
        EXPECT_EQ(s.mapTold, c.mapTold) << c.name;
    }
}

// A write at the map starts from the entries' values the previous write left when it compared the
// same map; any write between (keyed, at an entry, above the map, or elsewhere) makes it copy them
// anew. Each case runs its writes in separate dispatches; the last one's observers are checked.
TEST(EntryObservation, WholeMapWritesAfterOtherWritesCompareWithTheCurrentValues) {
    auto wholeMap = [](int a) { return [a](View v) { v[&AppState::scores].modify([a](Scores& m) { m["a"] = a; }); }; };
    struct Case {
        const char* name;
        std::vector<std::function<void(View)>> writes;
        std::map<std::string, Told> told;  // by the last write
    };
    const Case cases[] = {
        {"two whole-map writes", {wholeMap(5), wholeMap(6)}, {{"a", {1, 5, 6}}}},
        {"a keyed write between", {wholeMap(5), [](View v) { v[&AppState::scores].setValues({{"a", 9}}); }, wholeMap(5)}, {{"a", {1, 9, 5}}}},
        {"an entry write between", {wholeMap(5), [](View v) { v[&AppState::scores].set(9, "a"); }, wholeMap(5)}, {{"a", {1, 9, 5}}}},
        {"the state replaced between",
         {wholeMap(5),
          [](View v) {
              AppState s;
              s.scores = {{"a", 9}};
              v.set(s);
          },
          wholeMap(5)},
         {{"a", {1, 9, 5}}}},
        {"a write elsewhere between", {wholeMap(5), [](View v) { v[&AppState::total] <<= 2; }, wholeMap(5)}, {}},
        {"an equal write between", {wholeMap(5), [](View v) { v[&AppState::total].setIfNeeded(0); }, wholeMap(7)}, {{"a", {1, 5, 7}}}},
    };
    for (const auto& c : cases) {
        Scripted s;
        for (const auto& write : c.writes) {
            s.told.clear();
            s.run(write);
        }
        EXPECT_EQ(s.told, c.told) << c.name;
    }
}

// Entries whose value has no equality cannot be compared: a write at their map tells all of them.
struct Opaque {
    int n = 0;
};
struct OpaqueState {
    static constexpr std::string_view typeName = "OpaqueState";
    std::map<int, Opaque> items;
};
struct OpaqueAction {
    struct touch {
        int key;
    };
    STORE_ACTION(OpaqueAction, OpaqueState, touch);
};
void encodeJson(fundix::Encoder& e, const Opaque& o) { e.encode(o.n); }
Opaque decodeJson(const fundix::Decoder& d, fundix::Tag<Opaque>) { return Opaque{d.decode<int>()}; }
STORE_ACTION_DEFINE(OpaqueAction)

TEST(EntryObservation, EntriesWithoutEqualityAreToldOfEveryWriteAtTheirMap) {
    OpaqueState initial;
    initial.items = {{1, {}}, {2, {}}};
    auto root = RootStore<OpaqueAction>::make(initial, [](const OpaqueAction& a, DispatchingMutatingStore<OpaqueState, OpaqueAction> v) {
        int key = a.as<OpaqueAction::touch>()->key;
        if (key < 0)
            v[&OpaqueState::items].modify([](std::map<int, Opaque>& m) { m[1].n++; });
        else
            v[&OpaqueState::items].modifyValues({key}, [](const int&, std::optional<Opaque>& e) { e->n++; });
    });
    auto items = Store<OpaqueState>(root, StorePath())[&OpaqueState::items];
    std::map<int, int> told;
    std::vector<ObservingToken> tokens;
    for (int key : {1, 2})
        tokens.push_back(items.observe(KeyPath<std::map<int, Opaque>, std::optional<Opaque>>::entry(key), StoreObservingOptions::newValue,
                                       StoreObservingDispatchMethod::sync(), [&told, key](Observing&, const auto&) { ++told[key]; }));
    root->dispatchAction(OpaqueAction::touch{-1});
    EXPECT_EQ(told, (std::map<int, int>{{1, 1}, {2, 1}}));
    root->dispatchAction(OpaqueAction::touch{2});
    EXPECT_EQ(told, (std::map<int, int>{{1, 1}, {2, 2}}));
}

// Whole-map writes against an oracle. A map of the even keys 0..2n-2 has observers on some keys,
// odd (absent) ones and keys outside the map's range among them; each dispatch is one write of the
// whole map that changes, removes, adds, rewrites equal values or replaces the map by an equal copy,
// chosen at random. The observers told must be exactly those whose entry differs from before the
// write (an equal value is no change), with the old and new values. The maps are ordered by `<`,
// ordered by `>` and hashed; a few observed entries are each looked up, many of them are found by
// one walk of an ordered map. Half the observers register only after a few writes, with old values.
struct MapsState {
    static constexpr std::string_view typeName = "MapsState";
    std::map<int, int> ascending;
    std::map<int, int, std::greater<>> descending;
    std::unordered_map<int, int> hashed;
};
struct MapsAction {
    struct write {};
    STORE_ACTION(MapsAction, MapsState, write);
};
STORE_ACTION_DEFINE(MapsAction)

template <class M>
void checkWholeMapWrites(M MapsState::*member, int size, std::vector<int> observed, const char* name) {
    using Entry = KeyPath<M, std::optional<int>>;
    std::function<void(M&)> write;
    auto root = RootStore<MapsAction>::make(MapsState{}, [&](const MapsAction&, DispatchingMutatingStore<MapsState, MapsAction> v) {
        v[member].modify([&](M& m) { write(m); });
    });
    M oracle;
    for (int k = 0; k < 2 * size; k += 2) oracle[k] = k;
    write = [&](M& m) { m = oracle; };
    root->dispatchAction(MapsAction::write{});

    std::map<int, Told> told;
    std::vector<ObservingToken> tokens;
    auto observe = [&](std::size_t from, std::size_t to, StoreObservingOptions options) {
        auto map = Store<MapsState>(root, StorePath())[member];
        for (std::size_t i = from; i < to; ++i) {
            int key = observed[i];
            tokens.push_back(map.observe(Entry::entry(key), options, StoreObservingDispatchMethod::sync(),
                                         [&told, key](Observing&, const StoreChange<M, std::optional<int>>& change) {
                                             auto& t = told[key];
                                             ++t.times;
                                             t.oldValue = change.oldValue.value_or(std::nullopt);
                                             t.newValue = change.newValue.value_or(std::nullopt);
                                         }));
        }
    };
    std::size_t half = observed.size() / 2;
    observe(0, half, StoreObservingOptions::newValue);

    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 40; ++round) {
        if (round == 5) observe(half, observed.size(), newOld);
        M before = oracle;
        std::vector<std::function<void(M&)>> steps;
        int kind = pick(6);
        for (int n = 0; n < 1 + pick(4); ++n) {
            int key = pick(3) ? observed[static_cast<std::size_t>(pick(static_cast<int>(observed.size())))] : pick(2 * size + 2) - 1;
            int value = pick(3);
            if (kind == 0) steps.push_back([key](M& m) { m.erase(key); });
            else if (kind == 1) steps.push_back([key](M& m) { m[key] = m.count(key) ? m[key] : 0; });
            else if (kind == 2) steps.push_back([key](M& m) { m = M(m); });
            else steps.push_back([key, value](M& m) { m[key] = value; });
        }
        write = [&](M& m) {
            for (auto& step : steps) step(m);
        };
        write(oracle);
        told.clear();
        root->dispatchAction(MapsAction::write{});
        std::map<int, Told> expected;
        for (std::size_t i = 0; i < (round < 5 ? half : observed.size()); ++i) {
            int key = observed[i];
            auto find = [key](const M& m) { auto it = m.find(key); return it == m.end() ? std::optional<int>() : std::optional<int>(it->second); };
            if (find(before) == find(oracle)) continue;
            bool withOld = i >= half;
            expected[key] = {1, withOld ? find(before) : std::nullopt, find(oracle)};
        }
        ASSERT_EQ(told, expected) << name << ", round " << round;
    }
}

TEST(EntryObservation, WholeMapWritesTellExactlyTheEntriesThatDiffer) {
    const std::vector<int> few{-1, 0, 5, 7, 38, 39, 40, 41, 399};  // looked up one by one in a map of 200
    std::vector<int> many;                                         // the map walked
    for (int k = -3; k < 45; ++k) many.push_back(k);
    checkWholeMapWrites(&MapsState::ascending, 200, few, "ascending, few");
    checkWholeMapWrites(&MapsState::ascending, 20, many, "ascending, many");
    checkWholeMapWrites(&MapsState::descending, 200, few, "descending, few");
    checkWholeMapWrites(&MapsState::descending, 20, many, "descending, many");
    checkWholeMapWrites(&MapsState::hashed, 20, many, "hashed");
}

}  // namespace entry_observation_tests
