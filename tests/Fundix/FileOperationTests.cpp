/*
 * Tests moving, zipping, unzipping, copying and removing files, and the contexts that hand out
 * working folders, cached items, loggers and watchdogs. Each test builds a small tree in its own
 * temporary folder, runs one action and then checks the source, the destination and what else is
 * left in the folder, since a leftover staging folder or half-written file counts as a failure.
 * Operations go through a helper that runs them and waits for their result, and expected file
 * errors through one that returns the error's kind. Tests that need a second file system, the
 * immutable flag or a mount skip themselves where these are not to be had.
 */
#include <fundix/ArchiverContext.h>
#include <fundix/ContainedPath.h>
#include <fundix/FileCopy.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/FileError.h>
#include <fundix/LoggerContext.h>
#include <fundix/MoveOperation.h>
#include <fundix/PlatformError.h>
#include <fundix/WatchdogContext.h>
#include <fundix/ZipOperation.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "TempFolder.h"

namespace file_operation_tests {

using namespace fundix;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempFolder;

namespace {

URL fileURL(const fs::path& p) { return URL::fileURL(p.string()); }
URL folderURL(const fs::path& p) { return URL::fileURL(p.string(), true); }

ModificationDate modifiedOf(const fs::path& p) { return ModificationDate::of(fileURL(p)); }

// Exceptions of other types pass through and fail the test on their own. When nothing is thrown
// the failure is recorded here, and the returned kind is just a filler, so the test fails even if
// a caller expected that kind.
FileError::Kind fileErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no FileError";
    return FileError::Kind::notAFileURL;
}

// The result is read after the wait, since it is there once the operation has finished. The wait
// is bounded so that an operation that never ends fails the test instead of hanging it.
template <class Op>
OperationResult<URL> runToEnd(const std::shared_ptr<Op>& op) {
    op->run();
    EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
    return *op->result();
}

// --- moving ------------------------------------------------------------------------------------

TEST(MoveItemTest, MovesIntoNewFoldersKeepingTheFile) {
    TempFolder tmp;
    auto src = tmp.write("a.sketch", "content");
    // Taken before the move, because afterwards there is no source left to read it from.
    ModificationDate before = modifiedOf(src);
    URL placed = moveItem(fileURL(src), fileURL(tmp / "x/y/b.sketch"), ReplacementPolicy::never());
    EXPECT_EQ(placed, fileURL(tmp / "x/y/b.sketch"));
    EXPECT_FALSE(fs::exists(src));
    EXPECT_EQ(readFile(tmp / "x/y/b.sketch"), "content");
    EXPECT_EQ(modifiedOf(tmp / "x/y/b.sketch"), before);
    // The policy allows everything and the destination is free, so the missing source is the one
    // possible reason for the error.
    EXPECT_EQ(fileErrorOf([&] { moveItem(fileURL(src), fileURL(tmp / "c"), ReplacementPolicy::always()); }),
              FileError::Kind::fileNotFound);
}

TEST(MoveItemTest, ReplacesOnlyWhatThePolicyAllows) {
    struct Case {
        const char* name;
        // A function rather than a finished policy, because the size and time to compare with
        // belong to a file that is created anew for each case.
        std::function<ReplacementPolicy(const fs::path& existing)> policy;
        bool replaced;
    };
    const Case cases[] = {
        {"never", [](const fs::path&) { return ReplacementPolicy::never(); }, false},
        {"default", [](const fs::path&) { return ReplacementPolicy(); }, false},
        {"always", [](const fs::path&) { return ReplacementPolicy::always(); }, true},
        {"unchanged file",
         [](const fs::path& p) { return ReplacementPolicy::ifUnchanged(static_cast<std::int64_t>(fs::file_size(p)), modifiedOf(p)); },
         true},
        {"changed size",
         [](const fs::path& p) { return ReplacementPolicy::ifUnchanged(static_cast<std::int64_t>(fs::file_size(p)) + 1, modifiedOf(p)); },
         false},
        {"changed time",
         [](const fs::path& p) {
             // Same size but a time five seconds earlier, so a check that compared sizes alone
             // would wrongly replace the file.
             auto m = modifiedOf(p);
             return ReplacementPolicy::ifUnchanged(static_cast<std::int64_t>(fs::file_size(p)), ModificationDate(m.seconds - 5, m.nanoseconds));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        // The new file has 3 bytes and the old one 4, so a policy that measured the source instead
        // of the destination would be caught by the "unchanged file" case.
        auto src = tmp.write("new.sketch", "new");
        auto dest = tmp.write("old.sketch", "old!");
        // Built before the move, so it records the destination as it was seen then. For "old!" the
        // changed-size case records 5 bytes against the actual 4.
        ReplacementPolicy policy = c.policy(dest);
        if (c.replaced) {
            moveItem(fileURL(src), fileURL(dest), policy);
            EXPECT_EQ(readFile(dest), "new");
            EXPECT_FALSE(fs::exists(src));
        } else {
            EXPECT_EQ(fileErrorOf([&] { moveItem(fileURL(src), fileURL(dest), policy); }), FileError::Kind::fileExists);
            EXPECT_EQ(readFile(dest), "old!");
            EXPECT_EQ(readFile(src), "new");
        }
        // A replacement leaves the destination alone in the folder, a refusal leaves both files. A
        // forgotten temporary or backup file would raise the count.
        EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), c.replaced ? 1 : 2)
            << "nothing left behind";
    }
}

TEST(MoveItemTest, FoldersReplaceFoldersWhole) {
    TempFolder tmp;
    tmp.write("new/doc/document.json", "new");
    tmp.write("old/doc/stale.json", "old");
    // Starts out as not a directory, so the check after the move also proves that the policy was
    // asked and was given the existing folder.
    ExistingItem seen{URL::fileURL("/"), 0, {}, false};
    moveItem(folderURL(tmp / "new/doc"), folderURL(tmp / "old/doc"),
             ReplacementPolicy::when([&](const ExistingItem& item) {
                 seen = item;
                 return true;
             }));
    EXPECT_TRUE(seen.isDirectory);
    EXPECT_EQ(readFile(tmp / "old/doc/document.json"), "new");
    // The old folder's file must be gone: the new folder takes the old one's place and is not
    // merged into it.
    EXPECT_FALSE(fs::exists(tmp / "old/doc/stale.json"));
    EXPECT_FALSE(fs::exists(tmp / "new/doc"));
    // Moving an item onto itself changes nothing.
    EXPECT_NO_THROW(moveItem(folderURL(tmp / "old/doc"), folderURL(tmp / "old/doc"), ReplacementPolicy::never()));
    // The policy was "never" and the destination existed, yet moving an item onto itself neither
    // throws nor removes it.
    EXPECT_TRUE(fs::exists(tmp / "old/doc/document.json"));
}

// A rename cannot cross file systems, so here the move has to copy and then remove the source. The
// test needs /dev/shm to be on another device than the temporary folder and skips otherwise.
TEST(MoveItemTest, CopiesAcrossDevicesAndKeepsTimes) {
    TempFolder tmp;
    fs::path shm = "/dev/shm";
    struct stat a {}, b {};
    if (::stat(shm.c_str(), &a) != 0 || ::stat(tmp.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "no second file system to move across";
    std::string tmpl = (shm / "fundix-move-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The folder lies outside the test's temporary folder, so it needs its own cleanup, which also
    // runs when a fatal assertion leaves the test early.
    struct Remove {
        fs::path p;
        ~Remove() { fs::remove_all(p); }
    } remove{tmpl};
    fs::path other(tmpl);
    fs::create_directories(other / "doc/pages");
    std::ofstream(other / "doc/pages/p.json") << "page";
    std::ofstream(other / "single.json") << "one";
    ModificationDate pageTime = modifiedOf(other / "doc/pages/p.json");

    // The staging folder lies beside the destination on the same file system, so what is built
    // there can be renamed into place.
    auto staging = std::make_shared<TemporaryDirectoryContext>(tmp / "staging");
    moveItem(folderURL(other / "doc"), folderURL(tmp / "doc"), ReplacementPolicy::never(),
             [&] { return staging->directory(folderURL(tmp / "doc")); });
    EXPECT_EQ(readFile(tmp / "doc/pages/p.json"), "page");
    EXPECT_EQ(modifiedOf(tmp / "doc/pages/p.json"), pageTime);
    EXPECT_FALSE(fs::exists(other / "doc"));

    tmp.write("single.json", "existing");
    // The refusal must come with the source untouched, also when the move would be a copy.
    EXPECT_EQ(fileErrorOf([&] { moveItem(fileURL(other / "single.json"), fileURL(tmp / "single.json"), ReplacementPolicy::never()); }),
              FileError::Kind::fileExists);
    EXPECT_EQ(readFile(other / "single.json"), "one");
    moveItem(fileURL(other / "single.json"), fileURL(tmp / "single.json"), ReplacementPolicy::always());
    EXPECT_EQ(readFile(tmp / "single.json"), "one");
    EXPECT_FALSE(fs::exists(other / "single.json"));
    EXPECT_TRUE(fs::is_empty(tmp / "staging")) << "the working folders it was given are removed";
    // Comparing the complete set of names catches stray items under whatever name they were left.
    EXPECT_EQ(std::set<std::string>({"doc", "single.json", "staging"}),
              [&] {
                  std::set<std::string> names;
                  for (const auto& e : fs::directory_iterator(tmp.path())) names.insert(e.path().filename().string());
                  return names;
              }());
}

// A folder on another file system than the temporary one, removed at the end; empty when none.
struct OtherDeviceFolder {
    fs::path path;
    // The path stays empty when /dev/shm is missing, lies on the same device or refuses a new
    // folder. Users have to check for that and skip.
    OtherDeviceFolder() {
        struct stat a {}, b {};
        if (::stat("/dev/shm", &a) != 0 || ::stat(fs::temp_directory_path().c_str(), &b) != 0 || a.st_dev == b.st_dev) return;
        std::string tmpl = "/dev/shm/fundix-move-XXXXXX";
        if (::mkdtemp(tmpl.data())) path = tmpl;
    }
    ~OtherDeviceFolder() {
        if (!path.empty()) fs::remove_all(path);
    }
};

// Makes the entries of `folder` unremovable, also for root (the immutable flag); false when this
// file system or process cannot.
bool setImmutable(const fs::path& folder, bool on) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // The flags are read first and written back with one bit changed, so the folder's other flags
    // survive.
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    // Skipped when reading the flags failed, since writing then would wipe flags that were never
    // read.
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
}

TEST(MoveItemTest, AcrossDevicesASourceThatCannotBeRemovedFailsTheMoveAndRemovesTheCopy) {
    TempFolder tmp;
    OtherDeviceFolder other;
    if (other.path.empty()) GTEST_SKIP() << "no second file system to move across";
    // The tree has to be complete before the flag is set, because an immutable folder takes no new
    // entries.
    fs::create_directories(other.path / "locked/doc/pages");
    std::ofstream(other.path / "locked/doc/pages/p.json") << "page";
    std::ofstream(other.path / "locked/single.json") << "one";
    // The flag guards the entries of "locked" itself, not those deeper down: "doc" cannot be
    // removed, but the files inside it still could be.
    if (!setImmutable(other.path / "locked", true)) GTEST_SKIP() << "cannot make a folder unremovable here";
    // Declared after the folder's owner and therefore destroyed before it. The flag must be
    // cleared first, or the owner could not remove the tree.
    struct Unlock {
        fs::path p;
        ~Unlock() { setImmutable(p, false); }
    } unlock{other.path / "locked"};

    auto staging = std::make_shared<TemporaryDirectoryContext>(tmp / "staging");
    for (const char* name : {"doc", "single.json"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(moveItem(fileURL(other.path / "locked" / name), fileURL(tmp / "moved" / name), ReplacementPolicy::never(),
                              [&] { return staging->directory(folderURL(tmp / "moved")); }),
                     PlatformError);
        EXPECT_FALSE(fs::exists(tmp / "moved" / name)) << "the copy is removed";
    }
    // The page could have been deleted although its "doc" folder could not, so this shows that a
    // failed move leaves the source whole and not half emptied.
    EXPECT_EQ(readFile(other.path / "locked/doc/pages/p.json"), "page");
    EXPECT_EQ(readFile(other.path / "locked/single.json"), "one");
    EXPECT_TRUE(fs::is_empty(tmp / "moved"));
    // Either is fine: the staging folder was never made, or it was made and emptied again.
    EXPECT_TRUE(!fs::exists(tmp / "staging") || fs::is_empty(tmp / "staging"));

    // A replaced destination survives a move that fails this way.
    tmp.write("moved/single.json", "existing");
    // The policy allows the replacement, so the move gets as far as failing to remove the source.
    // The old content must then be at the destination, not the copy.
    EXPECT_THROW(moveItem(fileURL(other.path / "locked/single.json"), fileURL(tmp / "moved/single.json"), ReplacementPolicy::always()),
                 PlatformError);
    EXPECT_EQ(readFile(tmp / "moved/single.json"), "existing");
}

// --- operations ----------------------------------------------------------------------------------

TEST(FileOperationsTest, RunOnTheQueueAndReportTheirOutcome) {
    TempFolder tmp;
    tmp.write("doc/document.json", "{}");
    // Must not reach the archive under the sketch filter; its absence is checked after unpacking.
    tmp.write("doc/.DS_Store", "junk");
    auto zip = std::make_shared<ZipOperation>(folderURL(tmp / "doc"), fileURL(tmp / "doc.sketch"),
                                              ArchiveFilter::sketchArchiveFiles(), ZipCompression::standard);
    auto zipped = runToEnd(zip);
    ASSERT_TRUE(zipped.isSuccess());
    EXPECT_EQ(*zipped.value(), fileURL(tmp / "doc.sketch"));
    EXPECT_DOUBLE_EQ(zip->progress()->fraction(), 1.0);

    auto unzip = std::make_shared<UnzipOperation>(fileURL(tmp / "doc.sketch"), folderURL(tmp / "out"));
    auto unzipped = runToEnd(unzip);
    ASSERT_TRUE(unzipped.isSuccess());
    EXPECT_EQ(readFile(tmp / "out/document.json"), "{}");
    EXPECT_FALSE(fs::exists(tmp / "out/.DS_Store"));

    // Aims at the file the unpacking has just made, so "never" has something to refuse. The error
    // comes back in the result instead of being thrown.
    auto move = std::make_shared<MoveOperation>(fileURL(tmp / "doc.sketch"), fileURL(tmp / "out/document.json"),
                                                ReplacementPolicy::never());
    auto refused = runToEnd(move);
    ASSERT_FALSE(refused.isSuccess());
    ASSERT_TRUE(refused.error()->is<FileError>());
    EXPECT_EQ(refused.error()->as<FileError>()->kind(), FileError::Kind::fileExists);

    // A replica runs the same move again, now allowed.
    auto again = move->replicate();
    // Set on the replica before it runs; the first operation has already finished with its
    // refusal.
    again->replacementPolicy = ReplacementPolicy::always();
    EXPECT_TRUE(runToEnd(again).isSuccess());
    EXPECT_FALSE(fs::exists(tmp / "doc.sketch"));
}

// Cancelled before it is run: the run must still finish, with the cancellation as its error,
// instead of leaving the waiter to time out, and must not leave an archive behind.
TEST(FileOperationsTest, ACancelledArchiveRunFailsWithTheCancellation) {
    TempFolder tmp;
    tmp.write("doc/document.json", "{}");
    auto zip = std::make_shared<ZipOperation>(folderURL(tmp / "doc"), fileURL(tmp / "doc.sketch"));
    zip->cancel();
    auto result = runToEnd(zip);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(isCancellation(*result.error()));
    EXPECT_FALSE(fs::exists(tmp / "doc.sketch"));
}

// --- contexts ------------------------------------------------------------------------------------

TEST(DirectoryContextTest, GivesAFreshFolderEachTime) {
    TempFolder tmp;
    TemporaryDirectoryContext context(tmp / "work");
    URL a = context.directory();
    URL b = context.directory();
    URL forFile = context.directory(fileURL(tmp / "Poster.sketch"));
    EXPECT_NE(a, b);
    for (const URL& u : {a, b, forFile}) {
        EXPECT_TRUE(fs::is_directory(u.path()));
        EXPECT_TRUE(fs::is_empty(u.path()));
        // A relative path exists when the folder lies under the root, so this ties each folder to
        // the context's own root.
        EXPECT_TRUE(u.relativePath(folderURL(tmp / "work")).has_value());
    }
    // The file's name comes first for readability; what follows the dash keeps two folders for the
    // same file apart.
    EXPECT_TRUE(forFile.lastPathComponent().starts_with("Poster.sketch-"));
    context.removeAll();
    EXPECT_FALSE(fs::exists(tmp / "work"));
}

// A released folder leaves the root at once and is removed beside it; a link is removed, not what it
// points at; a folder the root does not hold directly stays. The end's clear leaves nothing aside.
TEST(DirectoryContextTest, AReleasedFolderLeavesTheRootAtOnceAndIsRemovedBesideIt) {
    TempFolder tmp;
    TemporaryDirectoryContext context(tmp / "work");
    const URL done = context.directory(fileURL(tmp / "Poster.sketch"));
    tmp.write("work/" + done.lastPathComponent() + "/inner/document.json", "{}");
    // Asked for with the same file as the folder before, to have a second folder that is still in
    // use while the first is released.
    const URL again = context.directory(fileURL(tmp / "Poster.sketch"));
    tmp.write("outside/kept.json", "kept");
    fs::create_directory_symlink(tmp / "outside", tmp / "work" / "link");
    // Lies inside a working folder, one level too deep to be released by itself.
    const URL nested = folderURL(tmp / "work" / again.lastPathComponent() / "inner");
    fs::create_directories(nested.path());

    context.release(done);
    context.release(folderURL(tmp / "work" / "link"));
    context.release(nested);
    context.release(folderURL(tmp / "outside"));
    EXPECT_FALSE(fs::exists(done.path())) << "gone from the root when the release returns";
    // symlink_status looks at the link itself; a plain exists would follow it to the outside
    // folder, which is still there.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(tmp / "work" / "link")));
    EXPECT_TRUE(fs::is_directory(nested.path())) << "not one of the root's own folders";
    EXPECT_EQ(readFile(tmp / "outside" / "kept.json"), "kept");
    // The checks above hold as soon as release returns, but the deletion may still be going on, so
    // the emptiness of the folder beside the root is checked after this wait.
    ASSERT_TRUE(waitUntilReleasedFoldersRemoved(std::chrono::seconds(30)));
    EXPECT_TRUE(fs::is_empty(context.releasedFolder()));
    EXPECT_EQ(readFile(tmp / "outside" / "kept.json"), "kept") << "a link's target is never followed";

    context.release(again);
    // Called right after a release with no wait between, so clearing has to deal with a folder
    // whose removal may not be done yet. It also takes away the folder beside the root.
    context.clear();
    EXPECT_TRUE(fs::is_empty(tmp / "work"));
    EXPECT_FALSE(fs::exists(context.releasedFolder()));
}

TEST(DirectoryContextTest, RemoveTreeRemovesAnItemWithoutFollowingLinks) {
    TempFolder tmp;
    tmp.write("outside/kept.json", "kept");
    tmp.write("tree/a/b/c.json", "{}");
    tmp.write("tree/top.json", "{}");
    fs::create_directory_symlink(tmp / "outside", tmp / "tree" / "a" / "folder-link");
    fs::create_symlink(tmp / "outside" / "kept.json", tmp / "tree" / "file-link");
    tmp.write("single.json", "{}");
    fs::create_directory_symlink(tmp / "outside", tmp / "top-link");
    struct Case {
        fs::path path;
        bool gone;
        std::errc error;
    };
    // An item that is already missing counts as removed, without an error. Paths ending in "." or
    // ".." and the root are refused as invalid arguments: "outside/.." would otherwise name the
    // whole test folder.
    const std::vector<Case> cases{
        {tmp / "tree", true, std::errc{}},
        {tmp / "single.json", true, std::errc{}},
        {tmp / "top-link", true, std::errc{}},
        {tmp / "missing" / "deeper", true, std::errc{}},
        {tmp / "outside" / ".", false, std::errc::invalid_argument},
        {tmp / "outside" / "..", false, std::errc::invalid_argument},
        {fs::path("/"), false, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        // Preset to an error so that a successful removal has to clear it; one that left the code
        // alone would fail the next check.
        std::error_code ec = std::make_error_code(std::errc::io_error);
        removeTree(c.path, ec);
        EXPECT_EQ(ec.value(), static_cast<int>(c.error)) << c.path << ": " << ec.message();
        // Looks at the item without following links, so a link that is still there counts as
        // present whatever it points at.
        EXPECT_EQ(!fs::exists(fs::symlink_status(c.path)), c.gone) << c.path;
    }
    EXPECT_EQ(readFile(tmp / "outside" / "kept.json"), "kept") << "a link's target is never followed";
}

TEST(DiskCacheContextTest, KeepsLooksUpAndWritesNamedItems) {
    TempFolder tmp;
    FolderDiskCache cache(tmp / "cache");
    EXPECT_EQ(cache.keptURL("1:42:1700000000.000000000"), std::nullopt);

    auto file = tmp.write("diff.json", "first");
    // Keeping makes a copy: the cached item gets a place of its own and the source stays.
    URL kept = cache.keep(fileURL(file), "1:42:1700000000.000000000");
    EXPECT_EQ(cache.keptURL("1:42:1700000000.000000000"), kept);
    EXPECT_EQ(readFile(kept.path()), "first");
    EXPECT_TRUE(fs::exists(file)) << "the given file stays readable where it is";

    // Rewrites the same source file, so keeping it again under the same name must replace the
    // earlier content.
    tmp.write("diff.json", "second");
    EXPECT_EQ(readFile(cache.keep(fileURL(file), "1:42:1700000000.000000000").path()), "second");

    tmp.write("migrated/document.json", "{}");
    URL folder = cache.keep(folderURL(tmp / "migrated"), "migrated");
    EXPECT_EQ(readFile(fs::path(folder.path()) / "document.json"), "{}");

    // The writer is given a location and has to create the item there itself.
    URL written = cache.write("info", [](const URL& location) { std::ofstream(location.path()) << "info"; });
    EXPECT_EQ(readFile(written.path()), "info");
    // The writer's own exception reaches the caller, and the half-written file must not turn up as
    // a kept item.
    EXPECT_THROW(cache.write("broken",
                             [](const URL& location) {
                                 std::ofstream(location.path()) << "half";
                                 throw RunError::message("writer failed");
                             }),
                 RunError);
    EXPECT_EQ(cache.keptURL("broken"), std::nullopt);
    EXPECT_EQ(fileErrorOf([&] { cache.keep(fileURL(tmp / "missing"), "x"); }), FileError::Kind::fileNotFound);
    // The same failure as in the line before, reported as an empty result instead of an exception.
    EXPECT_EQ(cache.tryKeep(fileURL(tmp / "missing"), "x"), std::nullopt);

    // Only kept items remain in the cache's folder.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "cache")) names.insert(e.path().filename().string());
    // The name with colons goes through fileName because its form on disk may differ from the
    // name. Neither "broken" nor "x" may show up, nor a staging folder.
    EXPECT_EQ(names, (std::set<std::string>{FolderDiskCache::fileName("1:42:1700000000.000000000"), "migrated", "info"}));
}

// An item given away goes in itself: the folder moves in (the same inode), nothing is left where it
// was, and what was kept under the name before is replaced. Keeping a kept item under its own name
// leaves it as it is.
TEST(DiskCacheContextTest, AnItemGivenAwayIsMovedInAndAKeptItemStaysItself) {
    TempFolder tmp;
    FolderDiskCache cache(tmp / "cache");
    tmp.write("old/document.json", "old");
    cache.keep(folderURL(tmp / "old"), "doc");
    tmp.write("restored/doc.sketch/document.json", "new");
    tmp.write("restored/doc.sketch/pages/p.json", "page");
    // A rename within one file system keeps the inode number, while a copy gets a new one, so
    // comparing the numbers before and after tells a move from a copy.
    struct stat before {};
    ASSERT_EQ(::stat((tmp / "restored/doc.sketch").c_str(), &before), 0);
    URL kept = cache.take(folderURL(tmp / "restored/doc.sketch"), "doc");
    EXPECT_EQ(cache.keptURL("doc"), kept);
    EXPECT_FALSE(fs::exists(tmp / "restored/doc.sketch"));
    struct stat after {};
    ASSERT_EQ(::stat(kept.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "moved, not copied";
    EXPECT_EQ(readFile(fs::path(kept.path()) / "document.json"), "new");
    EXPECT_EQ(readFile(fs::path(kept.path()) / "pages/p.json"), "page");

    // Source and destination are the same item here. An implementation that cleared the old item
    // first would destroy what it was asked to keep.
    EXPECT_EQ(cache.keep(kept, "doc"), kept);
    EXPECT_EQ(cache.take(kept, "doc"), kept);
    EXPECT_EQ(readFile(fs::path(kept.path()) / "document.json"), "new");

    // A file goes in the same way, over what was kept under its name.
    cache.keep(fileURL(tmp.write("first.json", "first")), "diff.json");
    const auto given = tmp.write("out/diff.json", "second");
    ASSERT_EQ(::stat(given.c_str(), &before), 0);
    const URL file = cache.take(fileURL(given), "diff.json");
    ASSERT_EQ(::stat(file.path().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "moved, not copied";
    EXPECT_EQ(readFile(file.path()), "second");
    EXPECT_FALSE(fs::exists(given));

    EXPECT_EQ(fileErrorOf([&] { cache.take(fileURL(tmp / "missing"), "x"); }), FileError::Kind::fileNotFound);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "cache")) names.insert(e.path().filename().string());
    // The failed take of the missing file adds no entry either.
    EXPECT_EQ(names, (std::set<std::string>{"doc", FolderDiskCache::fileName("diff.json")})) << "no staging folder is left";
}

// A kept document is later read as the document: a link in or at it would read another place.
TEST(DiskCacheContextTest, ItemsThatAreOrHoldLinksAreNotKept) {
    TempFolder tmp;
    FolderDiskCache cache(tmp / "cache");
    tmp.write("outside/secret.txt", "secret");
    tmp.write("doc.sketch/a.json", "a");
    // Two ways for a link to get in: here the item itself is a link to a folder, further down a
    // real folder holds a link to a file.
    fs::create_directory_symlink(tmp / "outside", tmp / "linked.sketch");
    EXPECT_THROW(cache.keep(folderURL(tmp / "linked.sketch"), "linked"), PathEscapesFolderError);
    fs::create_symlink(tmp / "outside/secret.txt", tmp / "doc.sketch/inner");
    EXPECT_THROW(cache.keep(folderURL(tmp / "doc.sketch"), "doc"), PathEscapesFolderError);
    // Taking moves the item, so the links have to be found before anything is moved; the next
    // check shows the document still in its old place.
    EXPECT_THROW(cache.take(folderURL(tmp / "doc.sketch"), "doc"), PathEscapesFolderError);
    EXPECT_TRUE(fs::exists(tmp / "doc.sketch/a.json")) << "a refused item stays where it was";
    EXPECT_EQ(cache.keptURL("linked"), std::nullopt);
    EXPECT_EQ(cache.keptURL("doc"), std::nullopt);
}

TEST(DiskCacheContextTest, NamesBecomeSafeDistinctFileNames) {
    struct Case {
        const char* name;
        const char* file;
    };
    // Slashes are encoded wherever they stand, a dot just at the start: "../up" becomes
    // "%2E.%2Fup", with the second dot kept. The result is one path component that is neither
    // hidden nor leads upwards.
    const Case cases[] = {
        {"plain-name_1.json", "plain-name_1.json"},
        {"a/b", "a%2Fb"},
        {"../up", "%2E.%2Fup"},
        {".hidden", "%2Ehidden"},
        {"", "%00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FolderDiskCache::fileName(c.name), c.file) << c.name;
    // The names have 300 and 301 characters and differ in the last one alone, far beyond the 200
    // that are allowed. Simply cutting them off would give both the same file name, so the
    // shortened form must still depend on the whole name.
    std::string longA(300, 'a'), longB = longA + "b";
    EXPECT_LE(FolderDiskCache::fileName(longA).size(), 200u);
    EXPECT_NE(FolderDiskCache::fileName(longA), FolderDiskCache::fileName(longB));
}

// The unpacked folder is named after the archive without its extension, "Poster" for
// "Poster.sketch", and its content can be read through the URL in the result.
TEST(ArchiverContextTest, UnpacksADocumentIntoAWorkingFolder) {
    TempFolder tmp;
    tmp.write("doc/document.json", "{}");
    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "Poster.sketch"), ArchiveFilter::all(), ZipCompression::fast);
    ZipArchiver archiver(std::make_shared<TemporaryDirectoryContext>(tmp / "work"));
    auto result = runToEnd(archiver.unpack(fileURL(tmp / "Poster.sketch")));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(result.value()->lastPathComponent(), "Poster");
    EXPECT_EQ(readFile(fs::path(result.value()->path()) / "document.json"), "{}");
}

// Without an argument both contexts hand out null. The logger context returns the very logger it
// was given, while the watchdog context makes a new observer for each call, so two operations do
// not share one.
TEST(LoggerAndWatchdogContextTest, HandOutWhatTheyWereGiven) {
    EXPECT_EQ(FixedLoggerContext().logger(), nullptr);
    auto logger = defaultLogger();
    EXPECT_EQ(FixedLoggerContext(logger).logger(), logger);
    EXPECT_EQ(FactoryWatchdogContext().watchdog(), nullptr);
    auto watchdogs = FactoryWatchdogContext::timeout(30);
    auto first = watchdogs->watchdog();
    ASSERT_NE(std::dynamic_pointer_cast<TimeoutObserver>(first), nullptr);
    EXPECT_NE(first, watchdogs->watchdog());
}

}  // namespace

// --- copies ---------------------------------------------------------------------------------------

// A copy keeps the bytes and the permission bits and never replaces an item. On a disk that fills,
// a copy and an unpacking fail with the system's "no space" (a short write is no "Input/output
// error", and no fault of the archive), naming where they wrote, and leave no partial file.
TEST(FileCopyTest, CopiesBytesAndModeAndTellsAFullDiskAsSuch) {
    TempFolder tmp;
    // 300 KiB, well above the 64 KiB file system mounted below, so neither the copy nor the
    // unpacking can fit.
    const std::string bytes(300 * 1024, 'b');
    const auto from = tmp.write("from.bin", bytes);
    // Mode 0640 differs from the 0644 that a newly created file gets under the common 022 umask,
    // so a copy that ignored the source's mode would show.
    fs::permissions(from, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    copyFile(from, tmp / "to.bin");
    EXPECT_EQ(readFile(tmp / "to.bin"), bytes);
    EXPECT_EQ(fs::status(tmp / "to.bin").permissions(), fs::status(from).permissions());
    try {
        copyFile(from, tmp / "to.bin");
        ADD_FAILURE() << "copied over an existing file";
    } catch (const PlatformError& e) {
        // An existing destination is reported as the system's own error code, not as a file error
        // like the one a refused move gives.
        EXPECT_EQ(e.code(), EEXIST);
    }

    const auto small = tmp / "small";
    fs::create_directories(small);
    // Mounting needs privileges that test runs often lack. The skip comes after the checks on
    // bytes, mode and existing files, so those run everywhere.
    if (::mount("fundix-test", small.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "needs to mount a small tmpfs (a disk that fills up)";
    // Destroyed before the temporary folder, so the mount is gone when that folder is removed.
    // MNT_DETACH detaches it even if something in it is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{small};
    try {
        copyFile(from, small / "copy.bin");
        ADD_FAILURE() << "copied onto a full disk";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), ENOSPC) << e.description();
        EXPECT_NE(e.description().find((small / "copy.bin").string()), std::string::npos) << e.description();
    }
    EXPECT_FALSE(fs::exists(small / "copy.bin"));

    tmp.write("doc/document.json", "{}");
    tmp.write("doc/images/big.bin", bytes);
    // Stored without compression: 300 KiB of a single letter would shrink to almost nothing. The
    // archive itself is written outside the small file system, so the lack of space is met while
    // unpacking.
    zipItem(folderURL(tmp / "doc"), fileURL(tmp / "doc.sketch"), ArchiveFilter::all(), ZipCompression::none);
    try {
        unzipItem(fileURL(tmp / "doc.sketch"), folderURL(small / "unpacked"), ArchiveFilter::all());
        ADD_FAILURE() << "unpacked onto a full disk";
    } catch (const PlatformError& e) {
        EXPECT_EQ(e.code(), ENOSPC) << e.description();
    }
    // The target folder may remain, but no file in it, not even the small document.json that would
    // have fitted.
    EXPECT_TRUE(!fs::exists(small / "unpacked") || fs::is_empty(small / "unpacked"));
}

}  // namespace file_operation_tests
