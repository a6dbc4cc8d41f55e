// The file-information cache's two levels and the inspector's image cache.

#include <gtest/gtest.h>

#include <marbrel/DiffManager/DiffManagerError.h>
#include <marbrel/DiffManager/FileInfoCache.h>

#include "../support/AssertCapture.h"
#include "MarbrelTestSupport.h"

namespace file_info_cache_tests {

using marbrel::DiffManagerError;
using marbrel::FileInfoCache;
using marbrel::InspectorCache;
using namespace marbreltest;

// Only the SHA varies here, so two calls with one SHA give equal cache keys. The tests rely on
// that when they look an entry up through a key built anew.
tessel::ResolvedFileRevision remote(const std::string& sha) {
    return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath("A.sketch"), fundix::SHA(sha)});
}

const tessel::FileInfo format150{tessel::BundleId::sketch(), 150, 150, "95.0", 9001};

// True only for a DiffManagerError of kind notCached. A normal return or another kind gives false,
// and an exception of another type passes through and fails the calling test.
template <class F>
bool throwsNotCached(F f) {
    try {
        f();
    } catch (const DiffManagerError& e) {
        return e.kind() == DiffManagerError::Kind::notCached;
    }
    return false;
}

// Each call of cache() makes a new FileInfoCache with an empty memory level over the same context,
// so a second cache can find only what the first one left on disk. The folder is declared before
// the context because the context is built from its path.
struct Fixture {
    testsupport::TempFolder folder{"infocache"};
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(folder.path());
    FileInfoCache::FileInfoCacheKey key{remote("aaaaaaa1"), "project-1"};
    std::shared_ptr<FileInfoCache> cache() { return std::make_shared<FileInfoCache>(context, context); }
};

}  // namespace file_info_cache_tests

TEST(FileInfoCache, NamesHoldTheOwnerAndTheRevision) {
    using namespace file_info_cache_tests;
    auto rev = remote("aaaaaaa1");
    const std::string k = rev.cacheKey().rawValue;
    EXPECT_EQ((FileInfoCache::FileInfoCacheKey{rev, "p1"}.cacheKey()), "p1:" + k + ".info");
    // One revision under two projects must give two entries, so the owner has to be part of the
    // name.
    EXPECT_NE((FileInfoCache::FileInfoCacheKey{rev, "p1"}.cacheKey()), (FileInfoCache::FileInfoCacheKey{rev, "p2"}.cacheKey()));
    EXPECT_EQ((InspectorCache::InspectorCacheKey{"img", rev}.cacheKey()), "img:" + k + ".png");
    EXPECT_NE((InspectorCache::InspectorCacheKey{"img", rev}.cacheKey()),
              (InspectorCache::InspectorCacheKey{"img", remote("ccccccc3")}.cacheKey()));
}

TEST(FileInfoCache, AMemoryMissThenADiskHitThenAMemoryHit) {
    using namespace file_info_cache_tests;
    Fixture f;
    // The saving cache is a temporary that goes away with this statement, and its memory level
    // with it. Only the disk copy is left for the caches made below.
    f.cache()->save(format150, f.key);
    auto file = f.context->keptURL(f.key.cacheKey());
    ASSERT_TRUE(file);

    auto fresh = f.cache();
    // cachedInfo asks the memory level alone: it throws here although the file is on disk.
    EXPECT_TRUE(throwsNotCached([&] { fresh->cachedInfo(f.key); }));
    EXPECT_EQ(fresh->diskCachedInfo(f.key), format150);
    // The disk hit has also filled the memory level, and an entry costs as much as its file has
    // bytes.
    EXPECT_EQ(fresh->totalCost(), static_cast<std::int64_t>(fs::file_size(file->path())));
    fs::remove(file->path());  // the memory hit reads no file
    EXPECT_EQ(fresh->cachedInfo(FileInfoCache::FileInfoCacheKey{remote("aaaaaaa1"), "project-1"}), format150);
}

TEST(FileInfoCache, AnUnreadableInfoFileIsAMissAndIsWrittenAgain) {
    using namespace file_info_cache_tests;
    Fixture f;
    // JSON cut off in the middle, so that it cannot be parsed. Keeping it under the key's own name
    // makes the disk level find it.
    auto bad = f.folder.write("bad.info", "{\"app\": 12");
    f.context->keep(fundix::URL::fileURL(bad.string()), f.key.cacheKey());
    auto cache = f.cache();
    testsupport::AssertCapture asserts;
    EXPECT_TRUE(throwsNotCached([&] { cache->diskCachedInfo(f.key); }));
    // The broken file is reported once through the assertion hook, while the caller just sees a
    // miss and nothing enters the memory level.
    EXPECT_EQ(asserts.failures().size(), 1u);
    EXPECT_EQ(cache->count(), 0u);

    cache->save(format150, f.key);
    // Read through a new cache, so the value can come only from the file that replaced the broken
    // one.
    EXPECT_EQ(f.cache()->diskCachedInfo(f.key), format150);
}

TEST(FileInfoCache, AFailedDiskWriteStillAnswersFromMemory) {
    using namespace file_info_cache_tests;
    Fixture f;
    f.context->disk = std::make_shared<FailingDiskCache>();
    auto cache = f.cache();
    testsupport::AssertCapture asserts;
    cache->save(format150, f.key);
    // The failed write does not reach the caller of save: it leaves one log entry and one
    // assertion, and the memory level still holds the value.
    EXPECT_EQ(cache->cachedInfo(f.key), format150);
    EXPECT_EQ(f.context->log->count("FileInfo disk cache failed"), 1);
    EXPECT_EQ(asserts.failures().size(), 1u);
}

TEST(FileInfoCache, TheMemoryLevelIsBoundedByCost) {
    using namespace file_info_cache_tests;
    Fixture f;
    f.context->disk = std::make_shared<FailingDiskCache>();
    // Each of the 200 saves fails on disk and would raise an assertion, so they are captured here
    // to keep them from failing the test.
    testsupport::AssertCapture quiet;
    FileInfoCache cache(f.context, f.context, 1000);
    for (int i = 0; i < 200; ++i) {
        cache.save(format150, FileInfoCache::FileInfoCacheKey{remote("aaaaaaa1"), "p" + std::to_string(i)});
        // Checked after each save, so the limit may not be exceeded even between two saves.
        ASSERT_LE(cache.totalCost(), 1000);
    }
    EXPECT_GT(cache.count(), 0u);
    EXPECT_LT(cache.count(), 200u);
    // Making room drops other entries, never the one just saved: p199 is still there at the end.
    EXPECT_EQ(cache.cachedInfo(FileInfoCache::FileInfoCacheKey{remote("aaaaaaa1"), "p199"}), format150);
}

// Two local copies of one volume, size and modification time share a cache key: what is read under
// it is carried to a committed revision only from the very copy it was read from, and only to a
// revision of that copy's path; information of a committed revision carries on as it is.
TEST(FileInfoCache, OnlyWhatWasReadFromTheCopyIsCarriedToItsRevision) {
    using namespace file_info_cache_tests;
    // The copies differ in path and file ID, while size 100 and the default modification date are
    // the same for both. That makes their cache keys equal, which the assertion below confirms
    // before the cases rely on it.
    auto copy = [](const std::string& path, std::int64_t inode) {
        fundix::FileBookmark bookmark;
        bookmark.fileID = inode;
        return tessel::ResolvedFileRevision::local(fundix::LocalFilePtr{fundix::FilePath(path), 100, fundix::ModificationDate(), bookmark});
    };
    auto committed = [](const std::string& path) {
        return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath(path), fundix::SHA("bbbbbbb2")});
    };
    const tessel::FileInfo format140{tessel::BundleId::sketch(), 140, 99, "90.1", 9001};
    using Key = FileInfoCache::FileInfoCacheKey;
    const Key a{copy("A.sketch", 1), "p"}, b{copy("B.sketch", 2), "p"};
    ASSERT_EQ(a.cacheKey(), b.cacheKey());

    struct Case {
        const char* name;
        std::function<void(FileInfoCache&, Fixture&)> before;  // what was read, and where
        Key from;
        std::string to;
        // Without a value, carry must return false and leave nothing under the target key.
        std::optional<tessel::FileInfo> carried;
    };
    // In the second and third case a is saved first and b over it under the same key, so the entry
    // is now b's: carrying from a gives nothing, carrying from b gives format140.
    const Case cases[] = {
        {"read from the copy", [&](FileInfoCache& c, Fixture&) { c.save(format150, a); }, a, "A.sketch", format150},
        {"the other copy read last", [&](FileInfoCache& c, Fixture&) {
             c.save(format150, a);
             c.save(format140, b);
         }, a, "A.sketch", std::nullopt},
        {"the other copy's", [&](FileInfoCache& c, Fixture&) {
             c.save(format150, a);
             c.save(format140, b);
         }, b, "B.sketch", format140},
        {"to another path", [&](FileInfoCache& c, Fixture&) { c.save(format150, a); }, a, "B.sketch", std::nullopt},
        {"nothing read", [&](FileInfoCache&, Fixture&) {}, a, "A.sketch", std::nullopt},
        // On disk nothing tells which copy was read.
        {"read in an earlier run", [&](FileInfoCache&, Fixture& f) { f.cache()->save(format150, a); }, a, "A.sketch", std::nullopt},
        {"a committed revision", [&](FileInfoCache& c, Fixture&) { c.save(format140, Key{committed("A.sketch"), "p"}); },
         Key{committed("A.sketch"), "p"}, "C.sketch", format140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The same cache object must serve the reads and the carry, since only its memory knows
        // which copy was read.
        auto cache = f.cache();
        c.before(*cache, f);
        // No case saves under this SHA, so whatever is found there later was put there by carry.
        const Key to{tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath(c.to), fundix::SHA("ccccccc3")}), "p"};
        EXPECT_EQ(cache->carry(c.from, to), c.carried.has_value());
        if (c.carried) {
            // A new cache has to go to disk, so this also shows that carry wrote the file and did
            // not just fill the memory level.
            EXPECT_EQ(f.cache()->diskCachedInfo(to), *c.carried);
        } else {
            EXPECT_TRUE(throwsNotCached([&] { f.cache()->diskCachedInfo(to); }));
        }
    }
}

TEST(InspectorCache, KeepsImagesAndGivesBackTheOwnURLOnFailure) {
    using namespace file_info_cache_tests;
    Fixture f;
    InspectorCache cache(f.context, f.context);
    InspectorCache::InspectorCacheKey key{"layer-1", remote("aaaaaaa1")};
    EXPECT_TRUE(throwsNotCached([&] { cache.diskCachedImage(key); }));
    auto image = fundix::URL::fileURL(f.folder.write("preview.png", "png").string());
    auto kept = cache.save(image, key);
    EXPECT_NE(kept, image);
    EXPECT_EQ(cache.diskCachedImage(key), kept);

    // The swap comes after the cache was built, and the save below is still expected to meet the
    // failing disk.
    f.context->disk = std::make_shared<FailingDiskCache>();
    testsupport::AssertCapture asserts;
    // With no kept copy to point to, save answers with the caller's own URL, so the image can
    // still be shown.
    EXPECT_EQ(cache.save(image, key), image);
    EXPECT_EQ(f.context->log->count("Diff disk cache failed"), 1);
}
