// Observers of single map entries: which writes at or above the map tell them.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>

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

}  // namespace entry_observation_tests
