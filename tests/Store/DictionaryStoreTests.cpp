#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Fixture.h"

namespace dictionary_store_tests {

using namespace fixture;
using namespace store;

namespace catalog {
struct Item {
    static constexpr std::string_view typeName = "Item";
    int size = 0;
    std::string title;
    std::string note;
    friend bool operator==(const Item&, const Item&) = default;
};
using Items = std::map<std::string, Item>;

struct Catalog {
    static constexpr std::string_view typeName = "Catalog";
    Items items;
    std::optional<Items> archive;
};

struct CatalogAction {
    struct edit {
        std::function<void(DispatchingMutatingStore<Catalog, CatalogAction>)> change;
    };
    STORE_ACTION(CatalogAction, Catalog, edit);
};
}  // namespace catalog
}  // namespace dictionary_store_tests

#include <store/ActionCoding.h>

namespace dictionary_store_tests {
namespace catalog {
STORE_ACTION_DEFINE(CatalogAction)
}  // namespace catalog

namespace {
using namespace catalog;

struct Fixture {
    Store<Catalog> catalog = Store<Catalog>::make<CatalogAction>(
        Catalog{}, [](const CatalogAction& a, DispatchingMutatingStore<Catalog, CatalogAction> s) { a.as<CatalogAction::edit>()->change(s); });
    void edit(std::function<void(DispatchingMutatingStore<Catalog, CatalogAction>)> change) {
        catalog.dispatch(CatalogAction(CatalogAction::edit{std::move(change)}));
    }
    std::vector<DictChange<std::string, Item, int, Items>> changes;
    ObservingToken observeSizes(StoreObservingOptions options = StoreObservingOptions::newValue | StoreObservingOptions::oldValue,
                                StoreObservingDispatchMethod on = StoreObservingDispatchMethod::sync()) {
        return catalog[&Catalog::items].anyValue().observe(KeyPath(&Item::size), options, on,
                                                           [this](Observing&, const auto& change) { changes.push_back(change); });
    }
};

std::set<std::string> keys(const std::map<std::string, Store<std::optional<Item>>>& added) {
    std::set<std::string> out;
    for (const auto& [k, _] : added) out.insert(k);
    return out;
}
}  // namespace

TEST(DictionaryStore, ExistingEntriesArriveAsAddedAtRegistration) {
    Fixture f;
    f.edit([](auto s) { s[&Catalog::items].set(Item{1, "a", ""}, "a"); });
    auto token = f.observeSizes();
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(keys(f.changes[0].added), std::set<std::string>{"a"});
    EXPECT_EQ(f.changes[0].added.at("a").value(), (Item{1, "a", ""}));
}

TEST(DictionaryStore, AddedRemovedAndModifiedEntries) {
    Fixture f;
    auto token = f.observeSizes();
    EXPECT_TRUE(f.changes.empty());  // empty dictionary, no `initial`

    f.edit([](auto s) { s[&Catalog::items].set(Item{1, "a", ""}, "a"); });
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(keys(f.changes[0].added), std::set<std::string>{"a"});

    // The observed key path of an entry: only that key, with both payloads.
    f.changes.clear();
    using Entry = KeyPath<Items, std::optional<Item>>;
    f.edit([](auto s) { s[&Catalog::items][Entry::entry("a")][KeyPath<std::optional<Item>, Item>::forceUnwrap()][&Item::size] <<= 5; });
    ASSERT_EQ(f.changes.size(), 1u);
    ASSERT_EQ(f.changes[0].modified.count("a"), 1u);
    EXPECT_EQ(f.changes[0].modified.at("a").oldValue, 1);
    EXPECT_EQ(f.changes[0].modified.at("a").newValue, 5);

    // Another key path of the entry: nothing.
    f.changes.clear();
    f.edit([](auto s) { s[&Catalog::items][Entry::entry("a")][KeyPath<std::optional<Item>, Item>::forceUnwrap()][&Item::title] <<= "t"; });
    EXPECT_TRUE(f.changes.empty());

    // Removing reports the key as removed and not as modified; adding it back makes a fresh observer.
    f.edit([](auto s) { s[&Catalog::items].removeValue("a"); });
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0].removed, std::set<std::string>{"a"});
    EXPECT_TRUE(f.changes[0].modified.empty());
    f.changes.clear();
    f.edit([](auto s) { s[&Catalog::items].set(Item{2, "", ""}, "a"); });
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(keys(f.changes[0].added), std::set<std::string>{"a"});
}

// Key-set changes of several keys at once, on a map and on an optional map: each change names exactly
// the keys that came and went, whatever their places among the others.
TEST(DictionaryStore, EachKeySetChangeNamesTheKeysThatCameAndWent) {
    struct Step {
        const char* name;
        std::set<std::string> set, remove;
        std::set<std::string> added, removed;
    };
    const Step steps[] = {
        {"first keys", {"m", "c", "x"}, {}, {"c", "m", "x"}, {}},
        {"before, between and after the others", {"a", "d", "z"}, {}, {"a", "d", "z"}, {}},
        {"first, middle and last go", {}, {"a", "m", "z"}, {}, {"a", "m", "z"}},
        {"some come while others go", {"b", "y"}, {"c", "x"}, {"b", "y"}, {"c", "x"}},
        {"a key set again is no change", {"b"}, {}, {}, {}},
        {"all go", {}, {"b", "d", "y"}, {}, {"b", "d", "y"}},
        {"and come back", {"b"}, {}, {"b"}, {}},
    };
    for (const bool optionalMap : {false, true}) {
        SCOPED_TRACE(optionalMap ? "optional map" : "map");
        Fixture f;
        if (optionalMap) f.edit([](auto s) { s[&Catalog::archive] <<= Items{}; });
        auto dictionary = optionalMap ? f.catalog[&Catalog::archive].anyValue() : f.catalog[&Catalog::items].anyValue();
        auto token = dictionary.observe(KeyPath(&Item::size), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                        [&](Observing&, const auto& change) { f.changes.push_back(change); });
        Items archive;  // the optional map is written whole, the map one entry at a time
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            f.changes.clear();
            for (const auto& k : step.set) archive[k] = Item{1, k, ""};
            for (const auto& k : step.remove) archive.erase(k);
            f.edit([&](auto s) {
                if (optionalMap) return void(s[&Catalog::archive] <<= archive);
                for (const auto& k : step.set) s[&Catalog::items].set(Item{1, k, ""}, k);
                for (const auto& k : step.remove) s[&Catalog::items].removeValue(k);
            });
            std::set<std::string> added, removed;
            for (const auto& change : f.changes) {
                for (const auto& k : keys(change.added)) added.insert(k);
                removed.insert(change.removed.begin(), change.removed.end());
            }
            EXPECT_EQ(added, step.added);
            EXPECT_EQ(removed, step.removed);
        }
    }
}

// A store reached through an identity key path (as a reducer's view pulled back along one) is the
// same place: an observer registered through it hears of writes made without it, and the reverse.
TEST(DictionaryStore, AnIdentityStepInTheObservedOrWrittenPathChangesNothing) {
    using Self = KeyPath<Catalog, Catalog>;
    using Entry = KeyPath<Items, std::optional<Item>>;
    struct Case {
        const char* name;
        bool observeThroughIdentity, writeThroughIdentity;
    };
    for (const auto& c : {Case{"observed through it", true, false}, Case{"written through it", false, true}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.edit([](auto s) { s[&Catalog::items].set(Item{1, "a", ""}, "a"); });
        auto observed = c.observeThroughIdentity ? f.catalog[Self::identity()] : f.catalog;
        auto token = observed[&Catalog::items].anyValue().observe(
            KeyPath(&Item::size), StoreObservingOptions::newValue | StoreObservingOptions::oldValue, StoreObservingDispatchMethod::sync(),
            [&](Observing&, const auto& change) { f.changes.push_back(change); });
        f.changes.clear();  // the entry there at registration, as added
        auto written = [&](auto s) { return c.writeThroughIdentity ? s[Self::identity()] : s; };

        f.edit([&](auto s) { written(s)[&Catalog::items][Entry::entry("a")][KeyPath<std::optional<Item>, Item>::forceUnwrap()][&Item::size] <<= 5; });
        ASSERT_EQ(f.changes.size(), 1u);
        EXPECT_EQ(f.changes[0].modified.at("a").newValue, 5);
        f.changes.clear();
        f.edit([&](auto s) { written(s)[&Catalog::items].removeValue("a"); });
        f.edit([&](auto s) { written(s)[&Catalog::items].set(Item{2, "", ""}, "a"); });
        ASSERT_EQ(f.changes.size(), 2u);
        EXPECT_EQ(f.changes[0].removed, std::set<std::string>{"a"});
        EXPECT_EQ(keys(f.changes[1].added), std::set<std::string>{"a"});
    }
}

// Writes that name entries (one entry, or several keys of the map) reach the key-set bookkeeping
// only when an entry appears or goes; every such case must still be reported.
TEST(DictionaryStore, WritesNamingEntriesReportKeyChangesExactly) {
    using Edit = std::function<void(DispatchingMutatingStore<Catalog, CatalogAction>)>;
    struct Case {
        const char* name;
        Edit edit;
        std::set<std::string> added, removed, modified;
    };
    auto modify = [](std::vector<std::string> keys, std::function<void(const std::string&, std::optional<Item>&)> f) {
        return [keys, f](auto s) { s[&Catalog::items].modifyValues(keys, f); };
    };
    const Case cases[] = {
        {"an entry added", [](auto s) { s[&Catalog::items].set(Item{3, "", ""}, "c"); }, {"c"}, {}, {}},
        {"an entry replaced", [](auto s) { s[&Catalog::items].set(Item{7, "", ""}, "a"); }, {}, {}, {"a"}},
        {"an entry removed", [](auto s) { s[&Catalog::items].removeValue("b"); }, {}, {"b"}, {}},
        {"an absent entry removed", [](auto s) { s[&Catalog::items].removeValue("zz"); }, {}, {}, {}},
        {"keys modified and one added", modify({"a", "d"}, [](const std::string& k, std::optional<Item>& e) {
             if (k == "a") e->size = 8; else e = Item{4, "", ""};
         }), {"d"}, {}, {"a"}},
        {"keys modified only", modify({"a"}, [](const std::string&, std::optional<Item>& e) { e->size = 9; }), {}, {}, {"a"}},
        {"a key removed among named keys", modify({"a", "b"}, [](const std::string& k, std::optional<Item>& e) {
             if (k == "b") e.reset();
         }), {}, {"b"}, {"a"}},  // a named key counts as written, changed or not
        {"added and removed in one dispatch", [](auto s) {
             s[&Catalog::items].set(Item{5, "", ""}, "x");
             s[&Catalog::items].removeValue("x");
         }, {}, {}, {}},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.edit([](auto s) { s[&Catalog::items] <<= Items{{"a", Item{1, "", ""}}, {"b", Item{2, "", ""}}}; });
        auto token = f.observeSizes();
        f.changes.clear();
        f.edit(c.edit);
        std::set<std::string> added, removed, modified;
        for (const auto& change : f.changes) {
            for (const auto& [k, _] : change.added) added.insert(k);
            removed.insert(change.removed.begin(), change.removed.end());
            for (const auto& [k, _] : change.modified) modified.insert(k);
        }
        EXPECT_EQ(added, c.added) << c.name;
        EXPECT_EQ(removed, c.removed) << c.name;
        EXPECT_EQ(modified, c.modified) << c.name;
    }
}

TEST(DictionaryStore, AssigningTheWholeDictionary) {
    Fixture f;
    f.edit([](auto s) { s[&Catalog::items] <<= Items{{"a", Item{1, "", ""}}, {"b", Item{2, "", ""}}}; });
    auto token = f.observeSizes();
    f.changes.clear();
    f.edit([](auto s) { s[&Catalog::items] <<= Items{{"b", Item{2, "", ""}}, {"c", Item{3, "", ""}}}; });
    // One change for the key set; the surviving entry is equal, so it is not reported.
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(keys(f.changes[0].added), std::set<std::string>{"c"});
    EXPECT_EQ(f.changes[0].removed, std::set<std::string>{"a"});
    EXPECT_TRUE(f.changes[0].modified.empty());

    // A surviving entry that differs is reported on its own.
    f.changes.clear();
    f.edit([](auto s) { s[&Catalog::items] <<= Items{{"b", Item{5, "", ""}}, {"c", Item{3, "", ""}}}; });
    ASSERT_EQ(f.changes.size(), 1u);
    EXPECT_EQ(f.changes[0].modified.count("b"), 1u);
    EXPECT_EQ(f.changes[0].modified.at("b").newValue, 5);
}

TEST(DictionaryStore, EmptyOrAbsentDictionariesAndDroppedDeliveries) {
    Fixture f;
    std::vector<std::size_t> sizes;
    auto token = f.catalog[&Catalog::archive].anyValue().observe(
        KeyPath(&Item::size), StoreObservingOptions::initial, StoreObservingDispatchMethod::sync(),
        [&](Observing&, const auto& change) { sizes.push_back(change.added.size() + change.removed.size() + change.modified.size()); });
    EXPECT_EQ(sizes, std::vector<std::size_t>{0});  // an absent dictionary reads as empty

    int calls = 0;
    f.edit([](auto s) { s[&Catalog::items].set(Item{}, "x"); });
    auto none = f.catalog[&Catalog::items].anyValue().observe(KeyPath(&Item::size), StoreObservingOptions{}, StoreObservingDispatchMethod::none(),
                                                              [&](Observing&, const auto&) { ++calls; });
    // The registration's own delivery is made whatever the method; later ones are dropped.
    EXPECT_EQ(calls, 1);
    f.edit([](auto s) { s[&Catalog::items].set(Item{}, "y"); });
    EXPECT_EQ(calls, 1);
}

TEST(DictionaryStore, TwoKeyPathsGivePairs) {
    Fixture f;
    f.edit([](auto s) { s[&Catalog::items].set(Item{1, "a", "n"}, "a"); });
    std::optional<std::tuple<int, std::string>> seen;
    auto token = f.catalog[&Catalog::items].anyValue().observe(
        KeyPath(&Item::size), KeyPath(&Item::title), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
        [&](Observing&, const auto& change) {
            if (change.modified.count("a")) seen = change.modified.at("a").newValue;
        });
    using Entry = KeyPath<Items, std::optional<Item>>;
    f.edit([](auto s) { s[&Catalog::items][Entry::entry("a")] <<= Item{4, "b", "n"}; });
    EXPECT_EQ(seen, (std::tuple<int, std::string>{4, "b"}));
}

// Deliveries of one observation run on several threads at once; the key diff and the entry
// bookkeeping share one lock, so once the key set is delivered again every key has its observer.
TEST(DictionaryStore, ConcurrentDeliveriesEndWithEveryEntryObserved) {
    Fixture f;
    std::mutex mutex;
    std::set<std::string> modified;
    // Delivered at once on each dispatching thread: four writers notify concurrently.
    auto token = f.catalog[&Catalog::items].anyValue().observe(KeyPath(&Item::size), StoreObservingOptions::newValue,
                                                               StoreObservingDispatchMethod::sync(), [&](Observing&, const auto& change) {
                                                                   std::lock_guard lock(mutex);
                                                                   for (const auto& [k, _] : change.modified) modified.insert(k);
                                                               });
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) f.edit([&](auto s) { s[&Catalog::items].set(Item{i, "", ""}, std::to_string(t * 100 + i)); });
        });
    for (auto& w : writers) w.join();
    // Deliveries may have run out of order; the whole dictionary written again settles the key set.
    f.edit([](auto s) { s[&Catalog::items].modify([](Items&) {}); });
    modified.clear();
    f.edit([](auto s) {
        s[&Catalog::items].modify([](Items& items) {
            for (auto& [_, item] : items) item.size += 1000;
        });
    });
    EXPECT_EQ(modified.size(), 100u);
}

// Ending a dictionary observation while another thread adds and removes entries (a sign-out while
// projects come and go): the entry observers the ending releases take the store's lock, and a write
// reads the observation's options under that lock. The two used to wait for each other for good.
TEST(DictionaryStore, EndingAnObservationWhileEntriesComeAndGoNeverHangs) {
    Fixture f;
    f.edit([](auto s) {
        for (int i = 0; i < 20; ++i) s[&Catalog::items].set(Item{i, "", ""}, std::to_string(i));
    });
    std::atomic<bool> stop{false};
    auto writer = std::async(std::launch::async, [&] {
        for (int i = 0; !stop; ++i) {
            const std::string key = std::to_string(100 + i % 50);
            f.edit([&](auto s) { s[&Catalog::items].set(Item{i, "", ""}, key); });
            f.edit([&](auto s) { s[&Catalog::items].removeValue(key); });
        }
    });
    auto observer = std::async(std::launch::async, [&] {
        for (int i = 0; i < 300; ++i) {
            auto token = f.catalog[&Catalog::items].anyValue().observe(
                KeyPath(&Item::size), StoreObservingOptions::newValue | StoreObservingOptions::oldValue | StoreObservingOptions::initial,
                StoreObservingDispatchMethod::sync(), [](Observing&, const auto&) {});
            token->invalidate();
        }
    });
    const bool ended = observer.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    stop = true;
    if (!ended) {
        ADD_FAILURE() << "ending the observation and writing entries wait for each other";
        std::abort();  // both threads stay blocked: nothing else can end the test
    }
    writer.wait();
}

}  // namespace dictionary_store_tests
