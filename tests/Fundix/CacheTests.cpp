#include <fundix/Cache.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace cache_tests {

using namespace fundix;

using StrCache = Cache<std::string, int>;

namespace {
std::vector<std::string> keysOf(const StrCache& c) {
    std::vector<std::string> keys;
    c.forEach([&](const std::string& k, int, double) { keys.push_back(k); });
    return keys;
}
}  // namespace

TEST(Cache, DefaultIsEmptyAndUnlimited) {
    StrCache c;
    EXPECT_TRUE(c.isEmpty());
    for (int i = 0; i < 1000; ++i) c.set(i, std::to_string(i), 0.0);
    c.set(-1, "late", 1e9);
    EXPECT_EQ(c.count(), 1001u) << "no count bound and no ageing";
    EXPECT_EQ(c.get("0", 2e9), 0);
}

TEST(Cache, LimitEvictsTheLeastRecentlyUsed) {
    StrCache c;
    c.set(1, "a", 1, 3, 0);
    c.set(2, "b", 2, 3, 0);
    c.set(3, "c", 3, 3, 0);
    EXPECT_EQ(c.get("a", 4), 1);          // touched: "b" is now the oldest
    EXPECT_EQ(c.getNoMod("b"), 2);        // not touched: stays the oldest
    c.set(4, "d", 5, 3, 0);
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"c", "a", "d"}));
    EXPECT_EQ(c.getNoMod("b"), std::nullopt);

    c.set(30, "c", 6);  // rewriting a key counts as a use and keeps the bound
    c.set(5, "e", 7);
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"d", "c", "e"}));
    EXPECT_EQ(c.getNoMod("c"), 30);
}

TEST(Cache, IntervalAgesEntries) {
    StrCache c;
    c.set(1, "old", 100, 0, 10);
    c.set(2, "kept", 105, 0, 10);
    EXPECT_EQ(c.getNoMod("old"), 1) << "getNoMod does not age";
    EXPECT_EQ(c.get("kept", 114), 2);     // touch renews "kept"
    EXPECT_EQ(c.get("old", 111), std::nullopt);
    EXPECT_EQ(c.getNoMod("old"), std::nullopt) << "an aged entry met by get is dropped";

    c.set(3, "new", 123, 0, 10);          // "kept" (touched at 114) is still young enough
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"kept", "new"}));
    c.set(4, "newer", 125, 0, 10);        // now it has aged out
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"new", "newer"}));
}

// Writes look only at the front entries while times rise; a clock that went back leaves an old
// entry behind a younger one, and a write must still find it.
TEST(Cache, AgedEntriesGoAlsoAfterTheClockWentBack) {
    StrCache c;
    c.set(1, "a", 100, 0, 10);
    c.set(2, "b", 95, 0, 10);   // the clock went back: "b" is older than "a" before it
    c.set(3, "c", 101, 0, 10);  // neither has aged out yet
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"a", "b", "c"}));
    c.set(4, "d", 106, 0, 10);  // "b" has, behind the young "a"
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"a", "c", "d"}));
    c.set(5, "e", 111, 0, 10);  // times rise again: "a" goes from the front
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"c", "d", "e"}));

    // The same from a stored cache whose times are out of order.
    StrCache unordered;
    unordered.set(1, "x", 100, 0, 10);
    unordered.set(2, "y", 80, 0, 10);
    auto back = fundix::fromJson<StrCache>(fundix::toJson(unordered));
    back.set(3, "z", 95, 0, 10);
    EXPECT_EQ(keysOf(back), (std::vector<std::string>{"x", "z"}));
}

TEST(Cache, RemoveValueReturnsTheEntry) {
    StrCache c;
    c.set(7, "k", 0);
    EXPECT_EQ(c.removeValue("k"), 7);
    EXPECT_EQ(c.removeValue("k"), std::nullopt);
    EXPECT_FALSE(c.contains("k"));
}

TEST(Cache, CopiesAreIndependentAndCompareByContent) {
    StrCache a;
    a.set(1, "x", 0);
    a.set(2, "y", 1);
    StrCache b = a;
    EXPECT_EQ(a, b);
    b.get("x", 5);  // touching changes neither content nor equality
    EXPECT_EQ(a, b);
    b.set(3, "x", 6);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.getNoMod("x"), 1);

    // A copy holds the same entries until one side changes them; every change stays on its own side.
    StrCache c = a;
    c.get("x", 7);
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(keysOf(a), (std::vector<std::string>{"x", "y"})) << "a touch of the copy leaves the original's order";
    StrCache d = a;
    a.set(4, "z", 8);
    d.removeValue("y");
    EXPECT_EQ(keysOf(a), (std::vector<std::string>{"x", "y", "z"}));
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"x"}));
    EXPECT_EQ(keysOf(c), (std::vector<std::string>{"y", "x"}));
    StrCache e = a;
    e.removeAll();
    EXPECT_TRUE(e.isEmpty());
    EXPECT_EQ(a.count(), 3u);
    e = a;
    a = StrCache();
    EXPECT_EQ(keysOf(e), (std::vector<std::string>{"x", "y", "z"})) << "the entries outlive the cache they came from";
}

// Copies taken, changed and dropped on several threads while the original is written: each copy is the
// original as it was at one moment and changes alone.
TEST(Cache, CopiesTakenWhileTheOriginalIsWrittenStayWhole) {
    StrCache original;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 4000; ++i) original.set(i, std::to_string(i % 64), i, 0, 0);
        done = true;
    });
    std::vector<std::thread> copiers;
    std::atomic<int> broken{0};
    for (int t = 0; t < 4; ++t)
        copiers.emplace_back([&, t] {
            while (!done) {
                StrCache copy = original;
                const auto before = keysOf(copy);
                copy.set(-1, "copy " + std::to_string(t), 1e6);
                copy.get(before.empty() ? "none" : before.front(), 2e6);
                if (copy.count() != before.size() + 1 || copy.getNoMod("copy " + std::to_string(t)) != -1) ++broken;
            }
        });
    writer.join();
    for (auto& c : copiers) c.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(original.count(), 64u);
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(original.contains("copy " + std::to_string(t)));
}

TEST(Cache, JsonReadsBackEntriesOrderAndBounds) {
    StrCache c;
    c.set(1, "a", 10, 5, 60);
    c.set(2, "b", 11, 5, 60);
    c.get("a", 12);
    Json j = toJson(c);
    EXPECT_EQ(j["entries"][0]["key"], "b");
    StrCache back = fromJson<StrCache>(j);
    EXPECT_EQ(back, c);
    EXPECT_EQ(keysOf(back), keysOf(c));
    EXPECT_EQ(back.limit(), 5u);
    EXPECT_EQ(back.interval(), 60);
    EXPECT_EQ(toJson(back), j);

    EXPECT_EQ(fromJson<StrCache>(toJson(StrCache())), StrCache());
    EXPECT_THROW(fromJson<StrCache>(Json::parse(R"({"limit":0,"interval":0,"entries":[{"key":"a"}]})")), DecodingError);
}

TEST(Cache, ConcurrentWritersAndTouchingReaders) {
    StrCache c;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                std::string key = std::to_string(t) + ":" + std::to_string(i % 50);
                if (t % 2 == 0)
                    c.set(i, key, i, 100, 0);
                else
                    c.get(std::to_string(t - 1) + ":" + std::to_string(i % 50), i);
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(c.count(), 100u);
    EXPECT_EQ(keysOf(c).size(), 100u);
}

TEST(Cache, ReferenceDateNowCountsFrom2001) {
    // 2020-01-01T00:00:00Z is 599616000 seconds after the reference date.
    EXPECT_GT(referenceDateNow(), 599616000.0);
}

}  // namespace cache_tests
