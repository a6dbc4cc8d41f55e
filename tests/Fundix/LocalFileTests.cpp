/*
 * Runs the library against real files: bookmarks that find a file again after a move, inode
 * generations that tell a reused inode number apart, pointers holding size and time, their JSON
 * forms, and user extended attributes. A typical test builds a TempFolder, records an item,
 * changes the disk through std::filesystem or system calls, and compares what the library then
 * answers. Small helpers turn paths into file URLs and thrown FileErrors into kinds that can be
 * compared. Errors handed to the bookmark handler gather in one vector shared by the tests. Where
 * a test cannot do without generations or user attributes, it skips.
 */
#include <fundix/BookmarkSearch.h>
#include <fundix/ExtendedAttributes.h>
#include <fundix/FileBookmark.h>
#include <fundix/FileError.h>
#include <fundix/InodeGeneration.h>
#include <fundix/LocalFilePtr.h>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "TempFolder.h"

namespace local_file_tests {

using namespace fundix;
namespace fs = std::filesystem;
using testsupport::TempFolder;

namespace {

URL urlOf(const fs::path& p, bool isDirectory = false) { return URL::fileURL(p.string(), isDirectory); }

// Lives as long as the process and keeps what earlier tests reported, so a test that asserts on it
// must clear it first.
std::vector<Error> collected;
const FileBookmark::ErrorHandler collect = [](const Error& e) { collected.push_back(e); };

// The URL is made without the directory flag, so this is for files; a folder's bookmark is made by
// calling make directly with the flag set.
FileBookmark bookmarkOf(const fs::path& p) { return FileBookmark::make(urlOf(p), collect); }

// The ASSERT ends only this helper, not the calling test: after a failure the caller goes on with
// the old times, though the test is already marked as failed.
void setModified(const fs::path& p, std::int64_t seconds, long nanoseconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // value here.
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Only FileError is turned into a kind. An exception of another type passes through and fails the
// test, so it cannot be mistaken for the expected refusal.
FileError::Kind fileErrorKind(const std::function<void()>& f) {
    try {
        f();
    } catch (const FileError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no FileError thrown";
    // Just something to return: the failure above is already recorded, so the test fails even if
    // the caller happened to expect this kind.
    return FileError::Kind::fileExists;
}

// --- Bookmarks -------------------------------------------------------------------------------

TEST(FileBookmarkTest, RecordsTheItemAndResolvesInPlace) {
    TempFolder tmp;
    auto file = tmp.write("doc.sketch", "x");
    collected.clear();
    FileBookmark b = bookmarkOf(file);
    // stat gives the reference values: the bookmark's two numbers must be the inode and device the
    // system itself reports.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(b.fileID, static_cast<std::int64_t>(st.st_ino));
    EXPECT_EQ(b.volumeID, static_cast<std::int64_t>(st.st_dev));
    EXPECT_EQ(b.originalPath, file.string());
    EXPECT_TRUE(collected.empty());
    EXPECT_EQ(bookmarkOf(file), b);  // made again from the same file: equal field by field

    auto resolved = b.resolve();
    EXPECT_EQ(resolved.url, urlOf(file));
    EXPECT_FALSE(resolved.isStale);

    FileBookmark folder = FileBookmark::make(urlOf(tmp.path(), true), collect);
    EXPECT_EQ(folder.resolve().url, urlOf(tmp.path(), true));
}

TEST(FileBookmarkTest, FindsTheItemAfterItMoved) {
    struct Case {
        const char* name;
        const char* from;
        const char* to;
        // When this is set, "to" must name the place the file reaches through its folder: renaming
        // p/old to p/new puts p/old/a.sketch at p/new/a.sketch.
        const char* renameFolderFrom = nullptr;  // a folder renamed instead of the file moved
        const char* renameFolderTo = nullptr;
    };
    const Case cases[] = {
        {"renamed in its folder", "p/a.sketch", "p/b.sketch"},
        {"moved to a sibling folder", "p/one/a.sketch", "p/two/a.sketch"},
        {"moved into a sub-folder", "p/a.sketch", "p/sub/deeper/a.sketch"},
        {"moved up", "p/one/two/a.sketch", "p/a.sketch"},
        {"its folder renamed", "p/old/a.sketch", "p/new/a.sketch", "p/old", "p/new"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto from = tmp.write(c.from, "content");
        // Made before the bookmark, so the sibling target already exists when the item is
        // recorded; in the other cases it is an extra empty folder under p.
        fs::create_directories((tmp / "p/two"));
        FileBookmark b = bookmarkOf(from);
        if (c.renameFolderFrom) {
            fs::rename(tmp / c.renameFolderFrom, tmp / c.renameFolderTo);
        } else {
            // rename does not create folders, so the target's parent has to exist first. Nothing
            // happens when it is already there.
            fs::create_directories((tmp / c.to).parent_path());
            fs::rename(from, tmp / c.to);
        }
        auto resolved = b.resolve();
        EXPECT_EQ(resolved.url, urlOf(tmp / c.to));
        // Found, but not where it was recorded: that is what isStale reports, and why the in-place
        // test expects it to be false.
        EXPECT_TRUE(resolved.isStale);
    }
}

TEST(FileBookmarkTest, FailsWhenTheItemIsGone) {
    TempFolder tmp;
    auto file = tmp.write("p/a.sketch", "x");
    // Leaves the search a neighbour in the recorded folder, which must not be returned in place of
    // the deleted file.
    tmp.write("p/other.sketch", "y");
    FileBookmark b = bookmarkOf(file);
    fs::remove(file);
    // Caught by hand instead of through fileErrorKind, because the URL in the error is checked
    // too: it must name the recorded place.
    try {
        b.resolve();
        FAIL() << "resolved a deleted file";
    } catch (const FileError& e) {
        EXPECT_EQ(e.kind(), FileError::Kind::bookmarkNotResolved);
        EXPECT_EQ(e.url(), urlOf(file));
    }
    // Another file written at the same place, perhaps under the freed inode number, is not the item.
    tmp.write("p/a.sketch", "new");
    EXPECT_EQ(fileErrorKind([&] { b.resolve(); }), FileError::Kind::bookmarkNotResolved);
    // The project's placeholder bookmark has no path at all.
    EXPECT_EQ(fileErrorKind([] { FileBookmark{}.resolve(); }), FileError::Kind::bookmarkNotResolved);
}

// A deleted document's inode number taken by an item of another kind (a pipe, a socket, a link), at
// its place or beside it, is not the document: only files and folders carry the generation that
// tells a reused number apart, and the search once took such an item, outside a project folder, for
// a document that was only rewritten.
TEST(FileBookmarkTest, AnItemOfAnotherKindUnderTheFreedNumberIsNotTheDocument) {
    struct Case {
        const char* name;
        const char* place;  // relative to the test folder; the document was at "p/a.sketch"
        std::function<void(const fs::path&)> make;
    };
    const Case cases[] = {
        {"a pipe at its place", "p/a.sketch", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a pipe beside it", "q/pipe", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
        {"a link beside it", "q/link", [](const fs::path& at) { fs::create_symlink("/nowhere", at); }},
        {"a socket beside it", "q/socket",
         [](const fs::path& at) {
             // Binding a Unix socket to a path creates the item on disk, and closing the
             // descriptor leaves it there for the search to meet.
             int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Strictly less, so the terminating null that strcpy adds still fits. On Linux
             // sun_path has 108 bytes, so the path may have at most 107.
             ASSERT_LT(at.native().size(), sizeof address.sun_path);
             std::strcpy(address.sun_path, at.c_str());
             EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp;
        auto file = tmp.write("p/a.sketch", "x");
        fs::create_directories(tmp / "q");
        FileBookmark b = bookmarkOf(file);
        // documentId holds the generation. Without one a reused number could not be told apart and
        // the expectation below would have no ground. The skip leaves the whole test, not just
        // this case.
        if (!b.documentId) GTEST_SKIP() << "no inode generations on this file system";
        fs::remove(file);
        c.make(tmp / c.place);
        // As if the item had been given the document's freed number.
        struct stat st {};
        // lstat, because the link's own number is wanted; stat would follow it to /nowhere and
        // fail.
        ASSERT_EQ(::lstat((tmp / c.place).c_str(), &st), 0);
        // The kernel's choice of inode numbers cannot be forced, so reuse is staged by changing
        // the bookmark instead. Its documentId stays that of the deleted file, so number and
        // device match the new item while the generation has nothing to match.
        b.fileID = static_cast<std::int64_t>(st.st_ino);
        EXPECT_EQ(fileErrorKind([&] { b.resolve(); }), FileError::Kind::bookmarkNotResolved);
    }
}

// The generation a file system hands out in a file's handle is the one the item itself gives, for the
// very inode named, never through a link; anything else gives none (and the caller asks the item).
TEST(InodeGenerationTest, TheHandleGivesTheItemsOwnGenerationOrNone) {
    TempFolder tmp;
    const fs::path file = tmp.write("a.sketch", "x");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(file, tmp / "link.sketch");
    struct stat fileStat {};
    ASSERT_EQ(::lstat(file.c_str(), &fileStat), 0);
    // The answer read from the item itself is the yardstick. The test goes on only if the handle
    // answers for this file as well, since otherwise the cases expecting an answer could not pass.
    const InodeGeneration itself = readInodeGeneration(AT_FDCWD, file.c_str(), fileStat.st_mode);
    if (!itself.value || !inodeGenerationFromHandle(AT_FDCWD, file.c_str(), fileStat.st_ino))
        GTEST_SKIP() << "no generations in handles on this file system";
    struct Case {
        const char* name;
        fs::path at;
        ino_t inode;  // 0: the item's own
        bool answers;
    };
    const Case cases[] = {
        {"a file", file, 0, true},
        {"a folder", tmp / "folder", 0, true},
        {"a link, asked with its target's inode", tmp / "link.sketch", fileStat.st_ino, false},
        {"another inode than the one named", file, fileStat.st_ino + 1, false},
        {"nothing there", tmp / "gone.sketch", fileStat.st_ino, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The result of lstat is ignored because one case names nothing. That case brings its own
        // inode number and expects no answer, so st is not used for it.
        struct stat st {};
        ::lstat(c.at.c_str(), &st);
        // The inode passed in must be the one the name leads to. The link case passes its target's
        // number, but the name leads to the link's own inode, so no answer may come back; the file
        // case with the number plus one fails for the same reason.
        const auto fromHandle = inodeGenerationFromHandle(AT_FDCWD, c.at.c_str(), c.inode ? c.inode : st.st_ino);
        ASSERT_EQ(fromHandle.has_value(), c.answers);
        if (c.answers) {
            EXPECT_EQ(fromHandle, readInodeGeneration(AT_FDCWD, c.at.c_str(), st.st_mode).value);
        }
    }
    // A generation set anew shows in the handle at once.
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Kept as unsigned int, so the highest value wraps to 0 instead of overflowing, and the
    // comparison below expects the number widened without a sign.
    unsigned int generation = static_cast<unsigned int>(*itself.value) + 1;
    const bool set = ::ioctl(fd, FS_IOC_SETVERSION, &generation) == 0;
    ::close(fd);
    // A file system or missing rights may refuse to set a generation; that is no failure of the
    // code under test, so the check is just left out.
    if (set) {
        EXPECT_EQ(inodeGenerationFromHandle(AT_FDCWD, file.c_str(), fileStat.st_ino), std::int64_t(generation));
    }
}

// Bookmarks read an item's generation from its handle where they can: the same value as the item
// itself gives, for files and folders only, and the item is asked where the handle does not answer.
TEST(InodeGenerationTest, AnItemsGenerationIsTheSameWhicheverWayItIsRead) {
    TempFolder tmp;
    const fs::path file = tmp.write("a.sketch", "x");
    fs::create_directory(tmp / "folder");
    fs::create_symlink(file, tmp / "link.sketch");
    ASSERT_EQ(::mkfifo((tmp / "pipe").c_str(), 0600), 0);
    struct Case {
        const char* name;
        fs::path at;
        bool hasOne;  // where the file system keeps generations
    };
    const Case cases[] = {
        {"a file", file, true},
        {"a folder", tmp / "folder", true},
        {"a link (its own status)", tmp / "link.sketch", false},
        {"a pipe", tmp / "pipe", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat st {};
        ASSERT_EQ(::lstat(c.at.c_str(), &st), 0);
        const InodeGeneration read = inodeGenerationOf(AT_FDCWD, c.at.c_str(), st);
        // Having no generation is not an error: for a link or a pipe the value is empty while
        // error stays 0.
        EXPECT_EQ(read.error, 0);
        if (!c.hasOne) {
            EXPECT_FALSE(read.value);
            continue;
        }
        // Compared with the item's own answer, not tested for presence: on a file system without
        // generations both are empty and the case still holds.
        EXPECT_EQ(read.value, readInodeGeneration(AT_FDCWD, c.at.c_str(), st.st_mode).value);
        // Ties the bookmark to the same source: its documentId must be this generation, whichever
        // way it was read.
        EXPECT_EQ(FileBookmark::make(urlOf(c.at, fs::is_directory(c.at)), {}).documentId, read.value);
    }
    // An item gone since its status was read has none, and says why.
    struct stat gone {};
    // Taken while the file exists and used after its removal, to stage an item that vanishes
    // between the status call and the generation read.
    ASSERT_EQ(::lstat(file.c_str(), &gone), 0);
    fs::remove(file);
    const InodeGeneration read = inodeGenerationOf(AT_FDCWD, file.c_str(), gone);
    EXPECT_FALSE(read.value);
    EXPECT_EQ(read.error, ENOENT);
}

// Limits decide how far resolve looks before giving up; the same bookmark fails with narrow limits
// and succeeds with the default ones.
TEST(FileBookmarkTest, SearchStaysWithinItsBounds) {
    TempFolder tmp;
    auto file = tmp.write("p/a.sketch", "x");
    FileBookmark b = bookmarkOf(file);
    fs::create_directories(tmp / "p/1/2/3");
    // The file ends three folders below the recorded folder p, beyond a depth of 2. With
    // parentLevels at 0 the search may not climb above p either.
    fs::rename(file, tmp / "p/1/2/3/a.sketch");
    FileBookmark::SearchLimits shallow;
    shallow.depth = 2;
    shallow.parentLevels = 0;
    EXPECT_EQ(fileErrorKind([&] { b.resolve(shallow); }), FileError::Kind::bookmarkNotResolved);
    EXPECT_EQ(b.resolve().url, urlOf(tmp / "p/1/2/3/a.sketch"));
}

// One search resolves the bookmarks of a whole scan: items found in folders an earlier bookmark's
// walk went past, the item still in place, and the one that is gone, as each bookmark alone would.
TEST(BookmarkSearchTest, OneSearchAnswersManyBookmarksAsEachAlone) {
    TempFolder tmp;
    std::vector<FileBookmark> marks;
    // marks[i] belongs to doc i, and the rest of the test relies on that index. All five are made
    // before anything moves, so each records its place directly in p.
    for (int i = 0; i < 5; ++i) marks.push_back(bookmarkOf(tmp.write("p/doc" + std::to_string(i) + ".sketch", "x")));
    fs::create_directories(tmp / "p/sub/deeper");
    fs::create_directories(tmp / "q");
    fs::rename(tmp / "p/doc0.sketch", tmp / "p/sub/deeper/doc0.sketch");
    fs::rename(tmp / "p/doc1.sketch", tmp / "p/renamed.sketch");
    fs::rename(tmp / "p/doc2.sketch", tmp / "q/doc2.sketch");
    fs::remove(tmp / "p/doc3.sketch");
    // Written after doc3 was removed, so it may receive that inode number; marks[3] must still
    // fail to resolve below.
    tmp.write("p/written-after.sketch", "may take the freed inode number");

    // One search object serves all the bookmarks here, so what it learned from an earlier walk is
    // in play for the later ones.
    BookmarkSearch search;
    // The item above the recorded folder first: its walk passes every other place.
    const std::pair<int, const char*> expected[] = {
        {2, "q/doc2.sketch"}, {0, "p/sub/deeper/doc0.sketch"}, {1, "p/renamed.sketch"}, {4, "p/doc4.sketch"}};
    for (const auto& [i, at] : expected) {
        SCOPED_TRACE(at);
        auto resolved = search.resolve(marks[i]);
        EXPECT_EQ(resolved.url, urlOf(tmp / at));
        // Only doc4 was left in place, so only index 4 may come back as not stale.
        EXPECT_EQ(resolved.isStale, i != 4);
        // The shared search must agree with a lone resolve, which starts with nothing remembered.
        EXPECT_EQ(resolved.url, marks[i].resolve().url);
    }
    EXPECT_EQ(fileErrorKind([&] { search.resolve(marks[3]); }), FileError::Kind::bookmarkNotResolved);
    EXPECT_EQ(fileErrorKind([&] { search.resolve(FileBookmark{}); }), FileError::Kind::bookmarkNotResolved);

    // The limits hold for the shared walk too.
    FileBookmark::SearchLimits shallow;
    shallow.depth = 1;
    shallow.parentLevels = 0;
    // With a depth of 1 and no climbing, only items directly in p are within reach: renamed.sketch
    // is found, p/sub/deeper/doc0.sketch lies two folders further down, and q/doc2.sketch is
    // beside p, which would need one step up.
    BookmarkSearch near(shallow);
    EXPECT_EQ(near.resolve(marks[1]).url, urlOf(tmp / "p/renamed.sketch"));
    EXPECT_EQ(fileErrorKind([&] { near.resolve(marks[0]); }), FileError::Kind::bookmarkNotResolved);
    EXPECT_EQ(fileErrorKind([&] { near.resolve(marks[2]); }), FileError::Kind::bookmarkNotResolved);
}

// Both refusals are thrown even though an error handler is passed, and the kind tells a missing
// file from a URL that is not a file URL.
TEST(FileBookmarkTest, MakingRefusesWhatIsNotThere) {
    TempFolder tmp;
    EXPECT_EQ(fileErrorKind([&] { bookmarkOf(tmp / "missing.sketch"); }), FileError::Kind::fileNotFound);
    EXPECT_EQ(fileErrorKind([] { FileBookmark::make(*URL::parse("https://example.com/a"), collect); }),
              FileError::Kind::notAFileURL);
}

TEST(FileBookmarkTest, FindsNamesWrittenInAnotherNormalForm) {
    TempFolder tmp;
    const std::string nfd = "Cafe\xCC\x81.sketch";  // "e" + combining acute
    const std::string nfc = "Caf\xC3\xA9.sketch";   // precomposed "é"
    auto onDisk = tmp.write(nfd, "x");
    // Most Linux file systems compare names byte by byte, so the two spellings are two names. The
    // assertion stops the test where names are normalized by the system, since the lookups below
    // would then prove nothing about the library.
    ASSERT_FALSE(fs::exists(tmp / nfc));

    FileBookmark b = bookmarkOf(tmp / nfc);
    // The bookmark records the spelling found on disk, not the one it was asked for.
    EXPECT_EQ(b.originalPath, onDisk.string());
    auto resolved = b.resolve();
    // A difference in normal form alone does not count as a move.
    EXPECT_FALSE(resolved.isStale);
    EXPECT_EQ(resolved.url.filePath(), FilePath((tmp / nfc).string()));  // equal as paths
    // The file holds one byte, so a size of 1 shows that the pointer, too, reached it through the
    // other spelling.
    EXPECT_EQ(LocalURLPtr(urlOf(tmp / nfc)).size, 1);
}

TEST(FileBookmarkTest, JsonLeavesOutAbsentPartsAndRoundTrips) {
    FileBookmark placeholder;
    // Compared as text, which fixes the order of the keys as well as the absence of the optional
    // ones; they are left out, not written as null.
    EXPECT_EQ(encodeToString(placeholder), R"({"fileID":0,"volumeID":6571367})");
    FileBookmark full{12, -3, "/home/u/p", 77};
    EXPECT_EQ(encodeToString(full), R"({"fileID":12,"volumeID":-3,"originalPath":"/home/u/p","documentId":77})");
    EXPECT_EQ(decodeFromString<FileBookmark>(encodeToString(full)), full);
    EXPECT_EQ(decodeFromString<FileBookmark>(encodeToString(placeholder)), placeholder);
    // volumeID has to be present in the text; unlike originalPath and documentId it is not
    // optional.
    EXPECT_THROW(decodeFromString<FileBookmark>(R"({"fileID":1})"), DecodingError);
    // Equality covers every field.
    FileBookmark other = full;
    other.documentId.reset();
    EXPECT_NE(other, full);
}

// --- Pointers ----------------------------------------------------------------------------------

TEST(LocalFilePtrTest, IsMadeFromAFileInsideItsFolder) {
    TempFolder tmp;
    auto file = tmp.write("pages/doc.sketch", "12345");
    // A time with a fraction down to the last nanosecond, so a pointer that rounded it would fail
    // the comparison below.
    setModified(file, 1702496400, 123456789);
    auto ptr = LocalFilePtr::make(urlOf(file), urlOf(tmp.path(), true), collect);
    EXPECT_EQ(ptr.path, FilePath("pages/doc.sketch"));
    EXPECT_EQ(ptr.size, 5);
    EXPECT_EQ(ptr.modified, ModificationDate(1702496400, 123456789));
    // The bookmark inside the pointer is the one that would be made from the file directly.
    EXPECT_EQ(ptr.bookmark, bookmarkOf(file));

    // A second temporary folder, so the file exists but does not lie below the base, and no path
    // relative to that base can name it.
    TempFolder elsewhere;
    auto outside = elsewhere.write("x.sketch", "x");
    EXPECT_THROW(LocalFilePtr::make(urlOf(outside), urlOf(tmp.path(), true), collect), PathEscapesFolderError);
    EXPECT_EQ(fileErrorKind([&] { LocalFilePtr::make(urlOf(tmp / "gone.sketch"), urlOf(tmp.path(), true), collect); }),
              FileError::Kind::fileNotFound);
}

// matches asks whether two pointers show the same state of the same file; equality also covers
// where the file was. The steps below change one aspect at a time, each time against the same
// first pointer.
TEST(LocalFilePtrTest, MatchesTheSameStateOfTheSameFile) {
    TempFolder tmp;
    URL base = urlOf(tmp.path(), true);
    auto file = tmp.write("a.sketch", "aaaa");
    // Fixed by hand, so that later steps control exactly how the times differ instead of depending
    // on the clock.
    setModified(file, 1000, 0);
    auto before = LocalFilePtr::make(urlOf(file), base, collect);

    EXPECT_TRUE(before.matches(LocalFilePtr::make(urlOf(file), base, collect)));

    // Renamed: the same content under another path still matches.
    fs::rename(file, tmp / "b.sketch");
    auto renamed = LocalFilePtr::make(urlOf(tmp / "b.sketch"), base, collect);
    EXPECT_TRUE(before.matches(renamed));
    // The path changed from a.sketch to b.sketch, so the pointers are not equal although they
    // match.
    EXPECT_NE(before, renamed);

    // Content changed in place with the same size: the modification time tells.
    tmp.write("b.sketch", "bbbb");
    // Size stays at 4 and the time moves from 1000 s by a single nanosecond, which is already
    // enough for no match.
    setModified(tmp / "b.sketch", 1000, 1);
    EXPECT_FALSE(before.matches(LocalFilePtr::make(urlOf(tmp / "b.sketch"), base, collect)));

    // A copy with the same size and time is another file.
    tmp.write("c.sketch", "aaaa");
    // Size 4 and time 1000 s are again those of the first pointer. b.sketch still exists, so the
    // copy must have an inode of its own, and only that identity can tell the two apart.
    setModified(tmp / "c.sketch", 1000, 0);
    auto copy = LocalFilePtr::make(urlOf(tmp / "c.sketch"), base, collect);
    EXPECT_FALSE(before.matches(copy));
}

TEST(LocalURLPtrTest, ReadsTheFileOrFails) {
    TempFolder tmp;
    auto file = tmp.write("a.bin", "abc");
    setModified(file, 50, 5);
    LocalURLPtr ptr(urlOf(file));
    // With a URL alone the constructor reads size and time from the disk; with three arguments it
    // takes them as given, which makes the expected value here.
    EXPECT_EQ(ptr, LocalURLPtr(urlOf(file), 3, ModificationDate(50, 5)));
    EXPECT_EQ(decodeFromString<LocalURLPtr>(encodeToString(ptr)), ptr);
    EXPECT_NO_THROW(LocalURLPtr(urlOf(tmp.path(), true)));  // folders are pointed at too
    EXPECT_EQ(fileErrorKind([&] { LocalURLPtr(urlOf(tmp / "none")); }), FileError::Kind::fileNotFound);
    EXPECT_EQ(fileErrorKind([] { LocalURLPtr(*URL::parse("https://example.com/a")); }), FileError::Kind::notAFileURL);
}

// --- References and JSON forms ------------------------------------------------------------------

LocalFilePtr samplePtr() { return LocalFilePtr{FilePath("a/b.sketch"), 42, ModificationDate(1700000000, 5), FileBookmark{7, 8, "/p/a/b.sketch", 3}}; }

// A reference holds a full pointer, a path with an optional bookmark, or nothing. The accessors
// give an empty optional for what a form does not hold, so asking the wrong form is no error.
TEST(LocalFileRefTest, ThreeFormsWithTheirAccessors) {
    LocalFileRef ptr = LocalFileRef::pointer(samplePtr());
    LocalFileRef path = LocalFileRef::pathOnly(FilePath("c.sketch"), FileBookmark{1, 2, std::nullopt, std::nullopt});
    LocalFileRef none;

    EXPECT_EQ(ptr.kind(), LocalFileRef::Kind::ptr);
    EXPECT_EQ(ptr.ptr(), samplePtr());
    EXPECT_EQ(ptr.path(), FilePath("a/b.sketch"));
    EXPECT_EQ(path.kind(), LocalFileRef::Kind::path);
    EXPECT_EQ(path.ptr(), std::nullopt);
    EXPECT_EQ(path.path(), FilePath("c.sketch"));
    EXPECT_EQ(path.bookmark()->fileID, 1);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none, LocalFileRef::empty);
    EXPECT_EQ(none.path(), std::nullopt);
    EXPECT_NE(ptr, path);
}

TEST(LocalFileRefTest, EachFormRoundTrips) {
    const LocalFileRef refs[] = {
        LocalFileRef::pointer(samplePtr()),
        LocalFileRef::pathOnly(FilePath("c.sketch")),
        LocalFileRef::pathOnly(FilePath("c.sketch"), FileBookmark{1, 2, "/x", std::nullopt}),
        LocalFileRef::none(),
    };
    for (const auto& ref : refs) EXPECT_EQ(decodeFromString<LocalFileRef>(encodeToString(ref)), ref) << encodeToString(ref);
    // The empty form is a bare JSON null, not an object without keys.
    EXPECT_EQ(encodeToString(LocalFileRef::none()), "null");
    EXPECT_EQ(encodeToString(LocalFileRef::pathOnly(FilePath("c.sketch"))), R"({"localPath":"c.sketch"})");
    EXPECT_EQ(decodeFromString<LocalFilePtr>(encodeToString(samplePtr())), samplePtr());
}

// Both kinds may turn up where the other is expected, so decoding has to refuse instead of reading
// half of the object. One loop checks that repository text is rejected by the local types, the
// other that local output lacks "revision".
TEST(LocalFileFormsTest, NeverReadAsARepositoryPointerNorTheOtherWay) {
    // A repository file pointer's form: "path" and "revision" required, the rest optional.
    const char* repoPointers[] = {
        R"({"path":"a/b.sketch","revision":"0123456789abcdef0123456789abcdef01234567"})",
        R"({"path":"a/b.sketch","revision":"abc","timestamp":12.5,"lastCommiter":{"name":"n"}})",
        R"("a/b.sketch")",  // a bare path
    };
    for (const char* text : repoPointers) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeFromString<LocalFilePtr>(text), DecodingError);
        EXPECT_THROW(decodeFromString<LocalFileRef>(text), DecodingError);
        EXPECT_THROW(decodeFromString<LocalURLPtr>(text), DecodingError);
    }
    // No local form carries the key a repository pointer cannot do without.
    const Json localForms[] = {
        toJson(samplePtr()),
        toJson(LocalFileRef::pointer(samplePtr())),
        toJson(LocalFileRef::pathOnly(FilePath("c.sketch"), FileBookmark{})),
        toJson(LocalURLPtr(URL::fileURL("/p/a"), 1, ModificationDate(1, 0))),
    };
    for (const auto& j : localForms) {
        ASSERT_TRUE(j.is_object());
        EXPECT_FALSE(j.contains("revision")) << j.dump();
        // Each local form must also carry at least one key of its own, so it is recognized by what
        // it has and not just by what is missing.
        EXPECT_TRUE(j.contains("ptr") || j.contains("localPath") || j.contains("size")) << j.dump();
    }
}

// --- Extended attributes ------------------------------------------------------------

TEST(ExtendedAttributesTest, KeepsUserAttributesUnderTheirPlainNames) {
    TempFolder tmp;
    URL file = urlOf(tmp.write("f", "x"));
    try {
        // The length is given because the value has a null byte inside: the text is 6 bytes long,
        // and without the length it would end after "on". This first call also finds out whether
        // the file system takes user attributes; errors other than ENOTSUP are thrown on.
        setExtendedAttribute(file, "com.example.flag", std::string("on\0off", 6));
    } catch (const PlatformError& e) {
        if (e.code() == ENOTSUP) GTEST_SKIP() << "no user extended attributes on this file system";
        throw;
    }
    // An empty value is kept as an attribute and must show in the listing, unlike one that is
    // absent.
    setExtendedAttribute(file, "com.example.other", "");
    EXPECT_EQ(extendedAttributes(file),
              (ExtendedAttributes{{"com.example.flag", std::string("on\0off", 6)}, {"com.example.other", ""}}));

    removeExtendedAttribute(file, "com.example.other");
    // Removing a name that was never set is quietly accepted.
    removeExtendedAttribute(file, "com.example.never-set");
    // Replaces the whole set instead of adding to it: com.example.flag was still there and must be
    // gone afterwards.
    setExtendedAttributes(file, {{"com.example.new", "1"}});
    EXPECT_EQ(extendedAttributes(file), (ExtendedAttributes{{"com.example.new", "1"}}));
    EXPECT_THROW(extendedAttributes(urlOf(tmp / "missing")), PlatformError);
}

}  // namespace

}  // namespace local_file_tests
