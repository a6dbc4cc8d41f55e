/*
 * Exercises a dictionary store built from a publisher of element lists, where a key function names
 * the entry and a second function supplies the child store behind it. Library holds the publisher,
 * the shelves behind the children and the dictionary itself. Sending on the publisher changes
 * which keys exist, while writing to a shelf changes the value under a key that stays. Tests watch
 * both routes through synchronous observers and recorders, and the last two run on worker threads
 * with a time limit, so that a deadlock becomes a failure instead of a hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <store/MappedDictRootStore.h>
#include <store/Subject.h>

#include "AssertCapture.h"
#include "Recorder.h"
#include "ShelfFixture.h"

namespace mapped_dict_root_store_tests {

using namespace store;
using namespace fixture;
using namespace std::chrono_literals;

namespace {

struct Item {
    // Equality covers both members, so {a, 1} and {a, 2} share a key yet count as different
    // elements. That difference decides whether an entry keeps its child store or gets a new one.
    std::string id;
    int version = 0;
    friend bool operator==(const Item&, const Item&) = default;
};
using Items = std::vector<Item>;
using Books = std::map<std::string, Book>;
using Entry = std::optional<Book>;
using EntryChange = std::pair<std::optional<Entry>, std::optional<Entry>>;  // old, new as delivered

KeyPath<Books, Entry> entry(const std::string& key) { return KeyPath<Books, Entry>::entry(key); }

// Every element gets its own shelf; its featured book is the entry's value ("a1" for {a, 1}).
struct Library {
    PassthroughSubject<Items> keys;
    std::map<std::pair<std::string, int>, std::shared_ptr<ScriptedShelf>> shelves;
    // Counts the child stores asked for, which shows whether an emission reused a child or made
    // another.
    int generated = 0;
    // Declared last because its initializer uses keys, and its second function reaches shelves and
    // generated through this. A Library therefore has to stay where it was built.
    Store<Books> dict = mappedDict(keys, [](const Item& i) { return i.id; }, [this](const Item& i) {
        ++generated;
        return shelf(i.id, i.version).store()[&Shelf::featured];
    });

    // Makes the shelf on first request and keeps it from then on, even when its key has left the
    // dictionary. A test can thus still write to a dropped child, and a returning element finds
    // its earlier value.
    ScriptedShelf& shelf(const std::string& id, int version) {
        auto& s = shelves[{id, version}];
        if (!s) s = std::make_shared<ScriptedShelf>(Shelf{{}, {}, Book{id + std::to_string(version), version}, 0});
        return *s;
    }
    // Replaces the child's value (a write at the child store's own path).
    void setPages(const std::string& id, int version, int pages) {
        shelf(id, version).run([&](ShelfView v) {
            auto featured = v[&Shelf::featured].value();
            featured.pages = pages;
            v[&Shelf::featured] <<= featured;
        });
    }
};

Book book(const std::string& title, int pages) { return Book{title, pages}; }

}  // namespace

TEST(MappedDictRootStore, BeforeTheFirstEmissionTheDictionaryIsEmpty) {
    Library lib;
    EXPECT_TRUE(lib.dict.value().empty());
    EXPECT_EQ(lib.dict[entry("a")].value(), std::nullopt);
    EXPECT_EQ(lib.dict.rootStore()->stateType(), typeId<Books>());
    EXPECT_FALSE(lib.dict.rootStore()->canHandle(typeId<ShelfAction>(), StorePath()));
}

// Both {a, 1} and {a, 2} map to key "a", and the later one supplies the value, so three elements
// give two entries.
TEST(MappedDictRootStore, EntriesAreTheChildStoresValuesAndTheLastElementOfAKeyWins) {
    Library lib;
    lib.keys.send({{"a", 1}, {"b", 1}, {"a", 2}});
    EXPECT_EQ(lib.dict.value(), (Books{{"a", book("a2", 2)}, {"b", book("b1", 1)}}));
    EXPECT_EQ(lib.dict[entry("b")][&Book::title].value(), "b1");
    lib.setPages("b", 1, 40);
    EXPECT_EQ(lib.dict[entry("b")][&Book::pages].value(), 40);
}

TEST(MappedDictRootStore, AnObserverBelowAKeyFollowsItsChildStoreAsKeysComeAndGo) {
    Library lib;
    std::vector<EntryChange> seen;
    // Observation starts before the key exists, so the first change has an absent entry as its old
    // value.
    auto token = lib.dict.observe(entry("a"), StoreObservingOptions::oldValue | StoreObservingOptions::newValue,
                                  StoreObservingDispatchMethod::sync(),
                                  [&](Observing&, const StoreChange<Books, Entry>& c) { seen.emplace_back(c.oldValue, c.newValue); });
    struct Step {
        const char* name;
        std::function<void()> act;
        std::vector<EntryChange> heard;
    };
    // The steps share one Library and build on each other, so their order matters. For instance,
    // the last one expects 7 pages because an earlier step wrote them to shelf {a, 2}, which
    // outlived its key.
    const Step steps[] = {
        {"the key comes", [&] { lib.keys.send({{"a", 1}}); }, {{Entry(), book("a1", 1)}}},
        {"a change inside the child", [&] { lib.setPages("a", 1, 5); }, {{book("a1", 1), book("a1", 5)}}},
        {"an equal element again", [&] { lib.keys.send({{"a", 1}}); }, {}},
        {"a new element for the key", [&] { lib.keys.send({{"a", 2}}); }, {{book("a1", 5), book("a2", 2)}}},
        {"a change in the dropped child", [&] { lib.setPages("a", 1, 6); }, {}},
        {"a change in the new child", [&] { lib.setPages("a", 2, 7); }, {{book("a2", 2), book("a2", 7)}}},
        {"the key goes", [&] { lib.keys.send(Items{}); }, {{book("a2", 7), Entry()}}},
        {"the key comes back", [&] { lib.keys.send({{"a", 2}}); }, {{Entry(), book("a2", 7)}}},
    };
    for (const auto& step : steps) {
        // Cleared before each step, so that an empty expectation proves the step was silent.
        seen.clear();
        step.act();
        EXPECT_EQ(seen, step.heard) << step.name;
    }
    EXPECT_EQ(lib.generated, 3) << "a1, a2, and a2 again after its key went";
}

TEST(MappedDictRootStore, WholeDictionaryObserversHearEveryEmissionAndNothingElse) {
    Library lib;
    lib.keys.send({{"a", 1}});
    std::vector<std::optional<Books>> seen;
    auto token = lib.dict.observe(KeyPath<Books, Books>::identity(), StoreObservingOptions::initial | StoreObservingOptions::newValue,
                                  StoreObservingDispatchMethod::sync(),
                                  [&](Observing&, const StoreChange<Books, Books>& c) { seen.push_back(c.newValue); });
    auto keys = record<Books>();
    lib.dict.subscribe(keys);
    ASSERT_EQ(seen.size(), 1u) << "the initial value, at once";
    EXPECT_EQ(seen[0], (Books{{"a", book("a1", 1)}}));

    // An equal list is still an emission: observers of the whole dictionary hear it although no
    // entry changed.
    lib.keys.send({{"a", 1}});
    lib.setPages("a", 1, 9);
    lib.keys.send({{"a", 1}, {"b", 1}});
    ASSERT_EQ(seen.size(), 3u) << "both emissions, not the change inside a child";
    // The 9 pages written inside the child were not announced here, but the next emission carries
    // them because the entry reads the child's current value.
    EXPECT_EQ(seen[2], (Books{{"a", book("a1", 9)}, {"b", book("b1", 1)}}));
    EXPECT_EQ(keys->values().size(), 3u) << "a publisher of the whole dictionary follows the emissions too";
}

TEST(MappedDictRootStore, OnlyEntryKeyPathsAddressParts) {
    testsupport::AssertCapture capture;
    Library lib;
    lib.keys.send({{"a", 1}});
    // The outer optional tells whether the read gave a result, the inner one whether the key is
    // there. The expected answer is a present result holding an absent entry.
    auto read = lib.dict.rootStore()->template readValue<Entry>(StorePath({markers::anyElement()}), {}, false);
    EXPECT_EQ(read, std::optional<Entry>(Entry())) << "read as an absent key";
    auto deep = record<Books>();
    lib.dict.deepPublisher().subscribe(deep);
    lib.keys.send({{"a", 2}});
    EXPECT_EQ(deep->values().size(), 1u) << "the deep publisher's path is skipped: only the first request's value";
    // One failure comes from the direct read, the other from the deep publisher.
    ASSERT_EQ(capture.failures().size(), 2u);
    for (const auto& f : capture.failures()) EXPECT_EQ(f.message, "Mapped Dictionary only supports \\.subscript[Key] KeyPaths for now");
}

// Emissions enter from the publisher's side and dispatches from the child's side, so the two
// threads meet in the dictionary store from opposite directions.
TEST(MappedDictRootStore, KeyUpdatesAndChildDispatchesOnTwoThreadsDoNotWaitForEachOther) {
    Library lib;
    lib.keys.send({{"a", 1}});
    auto& child = lib.shelf("a", 1);
    auto options = StoreObservingOptions::oldValue | StoreObservingOptions::newValue;
    // Atomic because both threads run the callbacks.
    std::atomic<int> heard{0};
    auto whole = lib.dict.observe(KeyPath<Books, Books>::identity(), options, StoreObservingDispatchMethod::sync(),
                                  [&](Observing&, const auto&) { ++heard; });
    auto below = lib.dict.observe(entry("a"), options, StoreObservingDispatchMethod::sync(), [&](Observing&, const auto&) { ++heard; });

    std::promise<void> finished;
    auto done = finished.get_future();
    // The extra thread does the joining, which leaves the test thread free to give up after the
    // time limit. The promise is moved in, hence the mutable lambda.
    std::thread worker([&, finished = std::move(finished)]() mutable {
        std::thread updates([&] {
            // Even rounds add "b" and odd rounds drop it, while {a, 1} stays equal throughout, so
            // the child written by the other thread remains the one behind "a".
            for (int i = 0; i < 300; ++i) lib.keys.send(i % 2 ? Items{{"a", 1}} : Items{{"a", 1}, {"b", 1}});
        });
        std::thread dispatches([&] {
            for (int i = 0; i < 300; ++i) child.run([&](ShelfView v) { v[&Shelf::featured] <<= Book{"a1", i}; });
        });
        updates.join();
        dispatches.join();
        finished.set_value();
    });
    if (done.wait_for(60s) != std::future_status::ready) {
        // Destroying a joinable std::thread ends the process, so it is detached before FAIL
        // returns.
        worker.detach();
        FAIL() << "the two threads are stuck waiting for each other";
    }
    worker.join();
    // 300 emissions reach the whole observer and 300 child writes reach the one below "a", giving
    // 600 as the lower bound.
    EXPECT_GE(heard.load(), 600);
}

TEST(MappedDictRootStore, AnObserverMayMakeTheKeysPublisherEmitAgain) {
    Library lib;
    std::vector<std::size_t> sizes;
    auto token = lib.dict.observe(KeyPath<Books, Books>::identity(), StoreObservingOptions::newValue, StoreObservingDispatchMethod::sync(),
                                  [&](Observing&, const StoreChange<Books, Books>& c) {
                                      sizes.push_back(c.newValue->size());
                                      // The size is recorded before this check, so only the first
                                      // call sends again. The nested call finds two sizes and
                                      // stops, which ends the recursion.
                                      if (sizes.size() == 1) lib.keys.send({{"a", 1}, {"b", 1}});
                                  });
    std::promise<void> finished;
    auto done = finished.get_future();
    std::thread worker([&, finished = std::move(finished)]() mutable {
        lib.keys.send({{"a", 1}});
        finished.set_value();
    });
    if (done.wait_for(60s) != std::future_status::ready) {
        worker.detach();
        FAIL() << "the second emission waited for the first";
    }
    worker.join();
    // Read after the join, so the worker has finished writing. The first list has one key and the
    // nested one has two.
    EXPECT_EQ(sizes, (std::vector<std::size_t>{1, 2}));
}

}  // namespace mapped_dict_root_store_tests
