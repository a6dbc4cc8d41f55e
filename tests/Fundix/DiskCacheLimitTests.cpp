// The disk cache's size limit: least recently used items out after a store, never an item in use.

#include <fundix/CostCache.h>
#include <fundix/DiskCacheContext.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/TempFolder.h"

namespace disk_cache_limit_tests {

namespace fs = std::filesystem;

fundix::URL fileOf(const testsupport::TempFolder& folder, const std::string& name, std::size_t bytes) {
    return fundix::URL::fileURL(folder.write("source/" + name, std::string(bytes, 'x')).string());
}

}  // namespace disk_cache_limit_tests

TEST(FolderDiskCacheLimit, TrimsLeastRecentlyUsedItemsButNeverHeldOnes) {
    using namespace disk_cache_limit_tests;
    testsupport::TempFolder tmp;
    fundix::FolderDiskCache cache(tmp / "cache", 300);
    cache.keep(fileOf(tmp, "a", 100), "a");
    cache.keep(fileOf(tmp, "b", 100), "b");
    cache.keep(fileOf(tmp, "c", 100), "c");
    EXPECT_EQ(cache.keptSize(), 300u);

    ASSERT_TRUE(cache.keptURL("a"));  // a use: "b" is now the oldest
    auto held = cache.hold("b");
    cache.keep(fileOf(tmp, "d", 100), "d");
    EXPECT_TRUE(cache.keptURL("b")) << "held while read";
    EXPECT_FALSE(cache.keptURL("c"));
    EXPECT_TRUE(cache.keptURL("a"));
    EXPECT_LE(cache.keptSize(), 300u);

    held.reset();
    cache.keep(fileOf(tmp, "e", 100), "e");
    EXPECT_FALSE(cache.keptURL("d")) << "the least recently used once nothing is held";
    EXPECT_TRUE(cache.keptURL("b"));
    EXPECT_LE(cache.keptSize(), 300u);

    // An item larger than the limit is kept until the next store; the one just stored is never removed.
    cache.keep(fileOf(tmp, "big", 500), "big");
    EXPECT_TRUE(cache.keptURL("big"));
    cache.keep(fileOf(tmp, "f", 100), "f");
    EXPECT_FALSE(cache.keptURL("big"));
}

TEST(FolderDiskCacheLimit, ItemsFromAnEarlierRunCountAndGoOldestFirst) {
    using namespace disk_cache_limit_tests;
    testsupport::TempFolder tmp;
    {
        fundix::FolderDiskCache earlier(tmp / "cache");
        earlier.keep(fileOf(tmp, "old", 200), "old");
        earlier.write("folder-item", [&](const fundix::URL& at) {
            fs::create_directories(at.path());
            std::ofstream(fs::path(at.path()) / "inside") << std::string(200, 'y');
        });
    }
    fs::last_write_time(tmp / "cache" / "old", fs::file_time_type::clock::now() - std::chrono::hours(1));
    fundix::FolderDiskCache cache(tmp / "cache", 450);
    EXPECT_EQ(cache.keptSize(), 400u);
    cache.keep(fileOf(tmp, "new", 100), "new");
    EXPECT_FALSE(cache.keptURL("old"));
    EXPECT_TRUE(cache.keptURL("folder-item"));
    EXPECT_EQ(cache.keptSize(), 300u);
}

// Without a limit a store reads no other entry (the first store of a run read every entry ever kept);
// a limit set later counts what earlier runs and this one kept, and trims as usual.
TEST(FolderDiskCacheLimit, ACacheWithoutLimitIsNotWalkedUntilOneIsSet) {
    using namespace disk_cache_limit_tests;
    testsupport::TempFolder tmp;
    {
        fundix::FolderDiskCache earlier(tmp / "cache");
        earlier.keep(fileOf(tmp, "old", 200), "old");
    }
    fs::last_write_time(tmp / "cache" / "old", fs::file_time_type::clock::now() - std::chrono::hours(1));
    fundix::FolderDiskCache cache(tmp / "cache");
    cache.keep(fileOf(tmp, "a", 100), "a");
    cache.keep(fileOf(tmp, "b", 100), "b");
    EXPECT_FALSE(cache.indexed());
    ASSERT_TRUE(cache.keptURL("old"));

    cache.setSizeLimit(350);
    EXPECT_TRUE(cache.indexed());
    EXPECT_FALSE(cache.keptURL("old")) << "the oldest goes first";
    EXPECT_EQ(cache.keptSize(), 200u);
    cache.keep(fileOf(tmp, "c", 100), "c");
    EXPECT_EQ(cache.keptSize(), 300u);
    cache.keep(fileOf(tmp, "d", 100), "d");
    EXPECT_LE(cache.keptSize(), 350u);
    EXPECT_TRUE(cache.keptURL("d"));
}

TEST(CostCache, TotalCostNeverPassesTheLimit) {
    fundix::CostCache<int> cache(100);
    EXPECT_TRUE(cache.set("a", 1, 60));
    EXPECT_TRUE(cache.set("b", 2, 30));
    EXPECT_EQ(cache.get("a"), 1);  // "b" is the least recently used now
    EXPECT_TRUE(cache.set("c", 3, 30));
    EXPECT_FALSE(cache.get("b"));
    EXPECT_EQ(cache.totalCost(), 90);
    EXPECT_FALSE(cache.set("huge", 4, 101)) << "too costly to keep at all";
    EXPECT_EQ(cache.get("a"), 1);
    EXPECT_TRUE(cache.set("a", 5, 10));  // a replacement frees its old cost
    EXPECT_EQ(cache.totalCost(), 40);
    EXPECT_EQ(cache.count(), 2u);
    EXPECT_FALSE(cache.set("a", 6, 101));
    EXPECT_FALSE(cache.get("a")) << "no stale value under a key whose new value was refused";
    EXPECT_EQ(cache.totalCost(), 30);
}
