// The diff cache: key texts, memory and disk levels, the memory bound and failed disk stores.

#include <gtest/gtest.h>

#include <cli/SketchDiffMapper.h>
#include <fixtures/DocumentFile.h>
#include <marbrel/DiffManager/CacheKeyText.h>
#include <marbrel/DiffManager/DiffCache.h>
#include <marbrel/DiffManager/DiffManagerError.h>

#include "../support/AssertCapture.h"
#include "MarbrelTestSupport.h"

namespace diff_cache_tests {

using marbrel::DiffCache;
using marbrel::DiffManagerError;
using namespace marbreltest;

// Builds a revision of a repository file from a bare commit text and a path. No repository stands
// behind it: the cache tests need revisions only as parts of a key, so a short text such as
// "aaaaaaa1" will do.
tessel::ResolvedFileRevision remote(const std::string& sha, const std::string& path) {
    return tessel::ResolvedFileRevision::remote(tessel::RepoFilePtr{fundix::FilePath(path), fundix::SHA(sha)});
}

// Of these values only the version reaches a key text: the two-way keys below end in ".150.diff",
// while the application version and the build leave no trace there.
const tessel::FileInfo format150{tessel::BundleId::sketch(), 150, 150, "95.0", 9001};

// The document diff tool's three output files for two versions of a fixture document.
struct ToolOutput {
    // ToolOutput is filled by position, so the order counts. The cache keeps data under the nice
    // disk key, raw under the plain disk key and summary under the summary key.
    fs::path data, raw, summary;
};

// Writes the same sample document as both sides, since the cache tests need real output files and
// not a particular difference. It returns only after the tool has ended, so the three files can be
// read at once.
ToolOutput runDiffTool(const fs::path& folder) {
    fs::create_directories(folder);
    auto base = folder / "Base.sketch";
    auto local = folder / "Local.sketch";
    fixtures::writeDocument(fixtures::sampleDocument(), base);
    fixtures::writeDocument(fixtures::sampleDocument(), local);
    ToolOutput out{folder / "data.json", folder / "raw.json", folder / "summary.json"};
    // The single quotes keep a document or output path with spaces in it as one argument of the
    // shell.
    std::string command = fixtures::fakeDifftool().string() + " diff '" + base.string() + "' '" + local.string() +
                          "' -o '" + out.raw.string() + "' -on '" + out.data.string() + "' -sf '" +
                          out.summary.string() + "'";
    // The status is also non-zero when the shell can't start the tool. Throwing here stops the
    // Fixture before mapped() and file_size() reach for files that were not written.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("diff tool failed");
    return out;
}

// Gives a diff that refers to the three files by URL, so it is usable only while they stay in
// place. The empty optionals and infos leave out details of the two revisions, which the cache
// tests don't compare.
tessel::DocumentDiff mapped(const ToolOutput& files) {
    auto url = [](const fs::path& p) { return fundix::URL::fileURL(p.string()); };
    return cli::SketchDiffMapper().map(url(files.data), url(files.raw), url(files.summary), std::nullopt, std::nullopt,
                                       std::nullopt, std::nullopt, tessel::_DocumentDiff::Info::none(),
                                       tessel::_DocumentDiff::Info::none(), tessel::_DocumentDiff::Info::none());
}

// Wraps a value as an operation, the form in which the cache's load methods take their keys and
// infos.
template <class T>
fundix::ResultOperationPtr<T> ready(T value) {
    return fundix::ResultOperation<T>::value(std::move(value));
}

// The members build on each other in the order of declaration: the folder, the context in it, the
// tool's files, the diff of those files and their cost. Moving one up would use a member before it
// is set. The folder comes first and so is destroyed last.
struct Fixture {
    testsupport::TempFolder folder{"diffcache"};
    std::shared_ptr<TestContext> context = std::make_shared<TestContext>(folder.path());
    ToolOutput files = runDiffTool(folder / "tool");
    tessel::DocumentDiff diff = mapped(files);
    // The cost a stored diff is expected to have: the bytes of the processed and the raw file,
    // without the summary. Files of 300 and 700 bytes cost 1000. It is measured here because a
    // store may move the files away.
    std::int64_t cost = static_cast<std::int64_t>(fs::file_size(files.data) + fs::file_size(files.raw));
    DiffCache::TwoWayDiffCacheKey key{remote("aaaaaaa1", "A.sketch"), remote("bbbbbbb2", "A.sketch"), format150,
                                      "remote-1"};

    // Each call gives a cache with an empty memory level on the same context. Two calls therefore
    // act like two runs of a program that share one disk level. The limit is in bytes, like the
    // cost.
    std::shared_ptr<DiffCache> cache(std::int64_t limit = DiffCache::defaultTotalCostLimit) {
        return std::make_shared<DiffCache>(context, context, limit);
    }
    // Loads the fixture's key from the disk level of the given cache. A success also fills that
    // cache's memory level, which the read-back test relies on.
    fundix::OperationResult<tessel::DocumentDiff> diskLoad(DiffCache& c) {
        marbrel::DiffCacheKeyPtr k = std::make_shared<DiffCache::TwoWayDiffCacheKey>(key);
        return run(c.diskCachedDiff(ready(k), ready(tessel::_DocumentDiff::Info::none()),
                                    ready(tessel::_DocumentDiff::Info::none())));
    }
};

// A null pointer gives false, so a result without an error does not pass for a miss, and neither
// does another kind of error.
bool isNotCached(const fundix::Error* e) { return e && *e == fundix::Error(DiffManagerError::notCached()); }

}  // namespace diff_cache_tests

// The texts are pinned exactly because they also name files on disk: with another pattern, files
// kept under the old names would no longer be found.
TEST(DiffCacheKeys, TextsFollowTheirPattern) {
    using namespace diff_cache_tests;
    auto a = remote("aaaaaaa1", "A.sketch");
    auto b = remote("bbbbbbb2", "A.sketch");
    // The revisions' own texts are asked for and not spelled out, so the test fixes only how the
    // parts are joined.
    const std::string ka = a.cacheKey().rawValue, kb = b.cacheKey().rawValue;

    DiffCache::TwoWayDiffCacheKey twoWay(a, b, format150, "remote-1");
    EXPECT_EQ(twoWay.memoryCacheKey(), "remote-1:" + ka + "-" + kb + ".150.diff");
    EXPECT_EQ(twoWay.diskKey(), twoWay.memoryCacheKey());
    EXPECT_EQ(twoWay.niceDiskKey(), twoWay.diskKey() + ".nice");
    EXPECT_EQ(twoWay.niceMemoryCacheKey(), twoWay.memoryCacheKey() + ".nice");
    EXPECT_EQ(twoWay.summaryDiskKey(), twoWay.diskKey() + ".summary");
    // Without a format the version is written as 0, so the key keeps its shape.
    EXPECT_EQ(DiffCache::TwoWayDiffCacheKey(a, b, std::nullopt, "remote-1").memoryCacheKey(),
              "remote-1:" + ka + "-" + kb + ".0.diff");

    // A three-way key lists its three revisions in argument order and has no version part.
    EXPECT_EQ(DiffCache::threeWayKey(a, b, a, "remote-1")->memoryCacheKey(),
              "remote-1:" + ka + "-" + kb + "-" + ka + ".diff");
    // The last argument leads the text: "p-7" comes before "design", and the two commits follow.
    EXPECT_EQ(DiffCache::webKey(fundix::SHA("0123abcd"), fundix::SHA("4567ef01"), "design", "p-7")->diskKey(),
              "p-7:design:0123abcd-4567ef01.diff");
}

TEST(DiffCacheKeys, OutsideIdentifiersCannotCollideOrLeaveTheCacheFolder) {
    using namespace diff_cache_tests;
    // The colon separates the parts of a key and the percent sign starts an escape, so both are
    // replaced. Escaping the percent sign keeps the literal input "%3A", which becomes "%253A",
    // apart from an escaped colon.
    EXPECT_EQ(marbrel::escapeKeyComponent("a:b%c"), "a%3Ab%25c");
    // "a:b" + "c" and "a" + "b:c" once gave one name.
    EXPECT_NE(DiffCache::webKey(fundix::SHA("1"), fundix::SHA("2"), "c", "a:b")->diskKey(),
              DiffCache::webKey(fundix::SHA("1"), fundix::SHA("2"), "b:c", "a")->diskKey());

    testsupport::TempFolder folder{"diffcache"};
    fundix::FolderDiskCache disk(folder / "cache");
    auto source = folder.write("item", "x");
    std::set<std::string> names;
    // The inputs are a climbing path, a separator, an empty text, a text longer than the 255 bytes
    // common file systems allow in a name, an absolute path and a text that already looks escaped.
    const std::string hostile[] = {"../../x", "a:b", "", std::string(400, 'q'), "/etc/passwd", "%3A"};
    for (const auto& id : hostile) {
        SCOPED_TRACE(id.substr(0, 20));
        auto key = DiffCache::webKey(fundix::SHA("1"), fundix::SHA("2"), id, id);
        // The insertion reports false when an earlier input gave the same key, so this line is the
        // collision check.
        EXPECT_TRUE(names.insert(key->niceDiskKey()).second);
        auto kept = disk.keep(fundix::URL::fileURL(source.string()), key->niceDiskKey());
        // The kept file must lie directly in the cache folder. A slash left in the name would put
        // it in a subfolder or outside.
        EXPECT_EQ(fs::path(kept.path()).parent_path(), folder / "cache");
        EXPECT_EQ(disk.keptURL(key->niceDiskKey()), kept);
    }
    EXPECT_FALSE(fs::exists(folder / "x"));
}

TEST(DiffCache, AStoredDiffIsReadBackFromDiskByAFreshCache) {
    using namespace diff_cache_tests;
    Fixture f;
    auto first = f.cache();
    EXPECT_EQ(first->totalCost(), 0);
    first->store(f.diff, f.key);
    EXPECT_EQ(first->totalCost(), f.cost);
    ASSERT_TRUE(first->cachedDiff(f.key));
    // The summary is kept on disk as well, although it adds nothing to the cost.
    EXPECT_TRUE(f.context->keptURL(f.key.summaryDiskKey()));

    auto second = f.cache();
    marbrel::DiffCacheKeyPtr k = std::make_shared<DiffCache::TwoWayDiffCacheKey>(f.key);
    // The lookup in memory must miss first. Otherwise the load below would not prove that the diff
    // came from disk.
    EXPECT_TRUE(isNotCached(run(second->cachedDiffOperation(ready(k))).error()));
    auto loaded = f.diskLoad(*second);
    ASSERT_TRUE(loaded.isSuccess()) << loaded.error()->description();
    // The loaded diff points at the kept files, not at the tool's output folder.
    EXPECT_EQ((*loaded.value())->localDiffUrl, *f.context->keptURL(f.key.niceDiskKey()));
    EXPECT_EQ((*loaded.value())->localRawDiffUrl, *f.context->keptURL(f.key.diskKey()));
    // Loading from disk also put the diff into memory at the same cost, so the lookup that missed
    // above now succeeds.
    EXPECT_EQ(second->totalCost(), f.cost);
    EXPECT_TRUE(run(second->cachedDiffOperation(ready(k))).isSuccess());
}

TEST(DiffCache, MissesOnDiskAndInMemory) {
    using namespace diff_cache_tests;
    Fixture f;
    auto cache = f.cache();
    // Two of the three files on disk are a miss.
    f.context->keep(fundix::URL::fileURL(f.files.data.string()), f.key.niceDiskKey());
    // Only the summary is absent now, and that alone must fail the load.
    f.context->keep(fundix::URL::fileURL(f.files.raw.string()), f.key.diskKey());
    EXPECT_TRUE(isNotCached(f.diskLoad(*cache).error()));

    // A memory entry whose processed file is gone is a miss; a later store replaces it. The files
    // move into the disk cache, and the entry reads them there.
    auto copy = f.folder / "copy";
    // The store below moves the files it is given. Working on a copy leaves f.diff its own files
    // for the second store.
    fs::copy(f.folder / "tool", copy);
    auto own = mapped({copy / "data.json", copy / "raw.json", copy / "summary.json"});
    auto keptOwn = cache->store(own, f.key);
    EXPECT_FALSE(fs::exists(copy / "data.json"));
    EXPECT_EQ(keptOwn->localDiffUrl, *f.context->keptURL(f.key.niceDiskKey()));
    // The entry is still in memory after this, so the miss shows that a lookup checks whether the
    // processed file exists.
    fs::remove(keptOwn->localDiffUrl.path());
    EXPECT_FALSE(cache->cachedDiff(f.key));
    auto kept = cache->store(f.diff, f.key);
    EXPECT_TRUE(cache->cachedDiff(f.key));
    // The second store used the same key, so it replaced the stale entry and did not add one.
    EXPECT_EQ(cache->count(), 1u);

    // A three-way diff lives in memory only.
    auto threeWay = DiffCache::threeWayKey(f.key.base, f.key.edited, f.key.base, "remote-1");
    // Counted before the store, so that a single file added for the three-way diff would show.
    auto before = filesUnder(f.folder / "cache").size();
    cache->store(kept, *threeWay);
    EXPECT_TRUE(cache->cachedDiff(*threeWay));
    EXPECT_EQ(filesUnder(f.folder / "cache").size(), before);
}

TEST(DiffCache, AFailedKeepOfTheFirstFileStoresNoneAndIsLoggedOnce) {
    using namespace diff_cache_tests;
    Fixture f;
    auto failing = std::make_shared<FailingDiskCache>();
    f.context->disk = failing;
    auto cache = f.cache();
    // Must be in place before the store, because the failed keep raises an assertion that is to be
    // counted here.
    testsupport::AssertCapture asserts;
    cache->store(f.diff, f.key);
    // One attempt means that the raw file and the summary were not tried once the first keep had
    // failed.
    EXPECT_EQ(failing->keeps, 1);
    EXPECT_EQ(f.context->log->count("Diff disk cache failed"), 1);
    EXPECT_EQ(asserts.failures().size(), 1u);
    EXPECT_TRUE(cache->cachedDiff(f.key)) << "the memory entry stays";
}

TEST(DiffCache, WebDiffsKeepOneFileAndReadBackWithTheCallersSummary) {
    using namespace diff_cache_tests;
    Fixture f;
    auto key = DiffCache::webKey(fundix::SHA("0123abcd"), fundix::SHA("4567ef01"), "design", "p-7");
    f.cache()->storeWebDiff(f.diff, *key);
    EXPECT_TRUE(f.context->keptURL(key->niceDiskKey()));
    // A web diff has just its processed file on disk, under the nice key, and nothing under the
    // plain key.
    EXPECT_FALSE(f.context->keptURL(key->diskKey()));

    auto fresh = f.cache();
    // No summary is kept for a web diff, so the caller brings it. With nullopt, as in the last
    // check, the load fails.
    auto loaded = run(fresh->diskCachedWebDiff(ready(key), tessel::SummaryInfo{}));
    ASSERT_TRUE(loaded.isSuccess()) << loaded.error()->description();
    // The raw URL of the loaded diff is the one kept file, and the cost below counts that file
    // once.
    EXPECT_EQ((*loaded.value())->localRawDiffUrl, *f.context->keptURL(key->niceDiskKey()));
    EXPECT_EQ(fresh->totalCost(), static_cast<std::int64_t>(fs::file_size(f.files.data)));
    EXPECT_FALSE(run(f.cache()->diskCachedWebDiff(ready(key), std::nullopt)).isSuccess());
}

TEST(DiffCache, TheMemoryLevelStaysWithinItsLimitLeastRecentlyUsedOut) {
    using namespace diff_cache_tests;
    Fixture f;
    // Room for exactly three entries of equal cost, which makes each eviction below predictable.
    auto cache = f.cache(3 * f.cost);
    auto keyOf = [&](int i) {
        return DiffCache::TwoWayDiffCacheKey(f.key.base, f.key.edited, f.key.fileInfo, "remote-" + std::to_string(i));
    };
    // With failing keeps the files stay where the tool wrote them, so the same diff can be stored
    // ten times under different keys.
    f.context->disk = std::make_shared<FailingDiskCache>();  // memory only here
    testsupport::AssertCapture quiet;
    for (int i = 0; i < 10; ++i) {
        cache->store(f.diff, keyOf(i));
        EXPECT_LE(cache->totalCost(), 3 * f.cost);
        // After entry 3 is stored, entry 0 is out and 1, 2, 3 remain. Reading 1 makes the order of
        // use 2, 3, 1, so storing entry 4 pushes out 2 and not 1.
        if (i == 3) {
            ASSERT_TRUE(cache->cachedDiff(keyOf(1)));  // a use keeps entry 1 ahead of 2 and 3
        }
        if (i == 4) {
            EXPECT_TRUE(cache->cachedDiff(keyOf(1)));
            EXPECT_FALSE(cache->cachedDiff(keyOf(2)));
        }
    }
    // Entries 7, 8 and 9 are left: the one early use of entry 1 does not save it from the later
    // stores.
    EXPECT_EQ(cache->count(), 3u);
    EXPECT_TRUE(cache->cachedDiff(keyOf(9)));
    EXPECT_FALSE(cache->cachedDiff(keyOf(0)));
}

// A disk level smaller than one diff trims no file that a diff in memory reads: the files of a stored
// diff stay while the diff (or a copy of it) lives, also when the memory level keeps nothing, and go
// at the next store once it is gone.
TEST(DiffCache, AStoredDiffKeepsItsFilesOnDiskWhileItLives) {
    using namespace diff_cache_tests;
    Fixture f;
    // One byte on disk and one in memory: any diff is over both limits, so only a living diff can
    // hold its files.
    f.context->folderCache->setSizeLimit(1);
    auto cache = f.cache(1);
    // Each store gets its own copy of the files, which the store moves, and its own key, so that
    // no store replaces the files of another.
    auto store = [&](int i) {
        const auto copy = f.folder / ("copy-" + std::to_string(i));
        fs::copy(f.folder / "tool", copy);
        const DiffCache::TwoWayDiffCacheKey key(f.key.base, f.key.edited, f.key.fileInfo, "remote-" + std::to_string(i));
        return cache->store(mapped({copy / "data.json", copy / "raw.json", copy / "summary.json"}), key);
    };
    // Held in an optional so that the test can choose the moment at which the diff is let go.
    std::optional<tessel::DocumentDiff> first = store(0);
    // Plain paths, which name the files without keeping the diff alive.
    const std::vector<fs::path> files{(*first)->localDiffUrl.path(), (*first)->localRawDiffUrl.path(), (*first)->localSummaryUrl.path()};
    // The returned diff is dropped at once. This store is here to make the disk level trim while
    // the first diff lives.
    store(1);
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file;
    auto copy = std::make_optional(*first);
    first.reset();
    store(2);
    for (const auto& file : files) EXPECT_TRUE(fs::exists(file)) << file << " trimmed while a copy of its diff lives";
    copy.reset();
    // Letting the last copy go removes nothing by itself. The trimming happens in this store.
    store(3);
    for (const auto& file : files) EXPECT_FALSE(fs::exists(file)) << file;
}
