/*
 * Checks when a store's publishers send and when they stay silent. A subscriber with demand gets
 * the current value at once, and further values follow the writes that concern its path. Writes go
 * through `ScriptedShelf`, either as a script run in one dispatch or as `setTotal`, and have been
 * published when the dispatch returns. The tables count recorded values before and after each
 * write, so a case checks only what its own write added.
 */
#include <gtest/gtest.h>

#include <thread>

#include <store/Store.h>

#include "Recorder.h"
#include "ShelfFixture.h"

namespace store_publisher_tests {

using namespace store;
using namespace fixture;

namespace {
using Keys = std::vector<std::string>;
}

TEST(StorePublisher, EveryPositiveRequestSendsTheCurrentValueAtOnce) {
    ScriptedShelf shelf(Shelf{{}, {}, {}, 4});
    auto total = shelf.store()[&Shelf::total];

    auto eager = record<int>();
    total.subscribe(eager);
    EXPECT_EQ(eager->values(), (std::vector{4})) << "sent before the attachment returns";

    // Subscribes without demand, so nothing is sent at first, nor by a request for none. Each
    // request for one then sends the current 4 again although it has not changed, which gives {4,
    // 4}.
    auto lazy = record<int>(Demand::none());
    total.subscribe(lazy);
    lazy->request(Demand::none());
    EXPECT_TRUE(lazy->values().empty());
    lazy->request(Demand::max(1));
    lazy->request(Demand::max(1));
    EXPECT_EQ(lazy->values(), (std::vector{4, 4}));
    // Both requests are used up by now, yet the 5 still arrives.
    shelf.root->dispatchAction(ShelfAction::setTotal{5});
    EXPECT_EQ(lazy->values(), (std::vector{4, 4, 5})) << "notifications send whether or not demand is outstanding";
}

TEST(StorePublisher, DeepPublishersAlsoHearOfChangesBelowThePath) {
    ScriptedShelf shelf;
    auto featured = shelf.store()[&Shelf::featured];
    auto plain = record<Book>();
    auto deep = record<Book>();
    featured.subscribe(plain);
    featured.deepPublisher().subscribe(deep);
    struct Case {
        const char* name;
        std::function<void(ShelfView)> write;
        std::size_t plain, deep;  // values added by the write
    };
    // The plain publisher hears writes to its own path and above it. The deep one also hears those
    // below, so only the first case tells them apart; a sibling reaches neither.
    const Case cases[] = {
        {"a field below", [](ShelfView v) { v[&Shelf::featured][&Book::pages] <<= 3; }, 0, 1},
        {"the value itself", [](ShelfView v) { v[&Shelf::featured] <<= Book{"x", 1}; }, 1, 1},
        {"the whole state", [](ShelfView v) { v.set(Shelf{}); }, 1, 1},
        {"a sibling", [](ShelfView v) { v[&Shelf::total] <<= 9; }, 0, 0},
    };
    for (const auto& c : cases) {
        auto plainBefore = plain->values().size(), deepBefore = deep->values().size();
        shelf.run(c.write);
        EXPECT_EQ(plain->values().size() - plainBefore, c.plain) << c.name;
        EXPECT_EQ(deep->values().size() - deepBefore, c.deep) << c.name;
    }
    // The last write that touched `featured` replaced the whole state, so the newest value is an
    // empty book and not the earlier "x".
    EXPECT_EQ(deep->values().back(), Book{}) << "the value is read again after the change";
}

TEST(StorePublisher, NothingArrivesAfterCancellation) {
    ScriptedShelf shelf;
    auto out = record<int>();
    shelf.store()[&Shelf::total].deepPublisher().subscribe(out);
    // The 0 was sent on subscribing. After this neither a write nor a fresh request may add to it.
    out->cancel();
    shelf.root->dispatchAction(ShelfAction::setTotal{5});
    out->request(Demand::max(1));
    EXPECT_EQ(out->values(), (std::vector{0}));
}

TEST(StorePublisher, ReleasingTheSinkTakesTheObserverOff) {
    ScriptedShelf shelf;
    std::vector<int> seen;
    auto token = shelf.store()[&Shelf::total].publisher().sink([&](int v) { seen.push_back(v); });
    shelf.root->dispatchAction(ShelfAction::setTotal{1});
    // Subscribing gave 0 and the first write 1. The 2 written after the release must not be seen.
    token.reset();
    shelf.root->dispatchAction(ShelfAction::setTotal{2});
    EXPECT_EQ(seen, (std::vector{0, 1}));
}

TEST(StorePublisher, KeysFollowTheKeySetAndEntryWritesButNotChangesInsideEntries) {
    ScriptedShelf shelf;
    auto keys = record<Keys>();
    shelf.store()[&Shelf::books].keys().subscribe(keys);
    EXPECT_EQ(keys->values(), (std::vector<Keys>{{}})) << "an absent map has no keys";

    using Books = std::map<std::string, Book>;
    auto entry = [](const std::string& k) { return KeyPath<Books, std::optional<Book>>::entry(k); };
    struct Case {
        const char* name;
        std::function<void(ShelfView)> write;
        // An empty list is not the same as none: when the map goes, an empty key list is
        // published, while a change inside an entry publishes nothing.
        std::optional<Keys> published;  // none: nothing published
    };
    // The cases build on each other and must keep this order: the keys go from {a} to {a, b}, then
    // {b}, then nothing. The entry cases unwrap the map, so they need the first case to have
    // created it.
    const Case cases[] = {
        {"the map appears", [](ShelfView v) { v[&Shelf::books] <<= Books{{"a", {}}}; }, Keys{"a"}},
        {"an entry is added", [&](ShelfView v) { v[&Shelf::books].unwrapped()->operator[](entry("b")) <<= Book{"b", 2}; }, Keys{"a", "b"}},
        {"an entry is replaced", [&](ShelfView v) { v[&Shelf::books].unwrapped()->operator[](entry("a")) <<= Book{"a", 5}; },
         Keys{"a", "b"}},
        {"a field inside an entry",
         [&](ShelfView v) { v[&Shelf::books].unwrapped()->operator[](entry("a")).unwrapped()->operator[](&Book::pages) <<= 6; },
         std::nullopt},
        {"an entry is removed", [&](ShelfView v) { v[&Shelf::books].unwrapped()->operator[](entry("a")) <<= std::nullopt; }, Keys{"b"}},
        {"the map goes", [](ShelfView v) { v[&Shelf::books] <<= std::nullopt; }, Keys{}},
    };
    for (const auto& c : cases) {
        auto before = keys->values().size();
        shelf.run(c.write);
        auto values = keys->values();
        if (!c.published) {
            EXPECT_EQ(values.size(), before) << c.name;
        } else {
            // One write must publish exactly once, even when it replaces an entry and leaves the
            // key set as it was.
            ASSERT_EQ(values.size(), before + 1) << c.name;
            EXPECT_EQ(values.back(), *c.published) << c.name;
        }
    }
}

TEST(StorePublisher, AnyCancellableIsAnObservationToken) {
    ScriptedShelf shelf;
    int told = 0;
    ObservingToken token = shelf.store()[&Shelf::total].publisher().sink([&](int) { ++told; });
    // Invalidating through the token type cancels the sink, so the count stays at the one value
    // sent on subscribing.
    token->invalidate();
    shelf.root->dispatchAction(ShelfAction::setTotal{1});
    EXPECT_EQ(told, 1);
}

TEST(StorePublisher, CancellingWhileAnotherThreadIsNotifyingIsSafe) {
    ScriptedShelf shelf;
    auto keys = record<std::vector<std::string>>();
    shelf.store()[&Shelf::counts].keys().subscribe(keys);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // The key cycles through "0", "1" and "2", so each write changes the key set. Running
        // scripts here and on the main thread works because the current script is held per thread.
        for (int i = 0; !stop; ++i) shelf.run([i](ShelfView v) { v[&Shelf::counts] <<= std::map<std::string, int>{{std::to_string(i % 3), i}}; });
    });
    while (keys->values().size() < 20) std::this_thread::yield();
    // By now 20 values have arrived and the writer is still running, so the cancellation falls
    // among live notifications.
    keys->cancel();
    stop = true;
    writer.join();
    // Counted only after the writer has been joined, so a delivery already under way at the
    // cancellation cannot upset the comparison. The write that follows must then add nothing.
    auto seen = keys->values().size();
    shelf.run([](ShelfView v) { v[&Shelf::counts] <<= std::map<std::string, int>{{"late", 1}}; });
    EXPECT_EQ(keys->values().size(), seen);
}

}  // namespace store_publisher_tests
