/*
 * Runs LinuxFileManagerService against real temporary folders and checks what lands on disk, what
 * an operation returns or throws, and what a watch reports. Service wraps one service with a
 * scratch cache and a recording opener; runOp and fileErrorOf start an operation, wait for it and
 * turn its end into a value or an error kind. KeptGenerations and Watched build on Service, the
 * first counting generation reads, the second collecting reports in a Recorder that the watcher's
 * thread fills and the test reads under a lock. Options ending in ForTesting let a test step in at
 * a chosen moment, such as between a check and the act that follows it. Operations do nothing
 * until run, and a watch lasts as long as its token is held, so the order of those steps matters
 * in the tests.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <numeric>
#include <thread>
#include <mutex>
#include <set>

#include <fundix/Archive.h>
#include <fundix/DispatchQueue.h>
#include <fundix/FileError.h>
#include <tesselhost/LinuxFileManagerService.h>

#include "../support/TempFolder.h"

namespace linux_file_manager_service_tests {

using namespace tesselcore;
using namespace tesselhost;
using fundix::URL;
namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempFolder;

// An upper bound and not a delay: each wait that uses it ends as soon as its condition holds, so a
// passing run spends little of it and a failing one reports instead of hanging.
constexpr auto kWait = std::chrono::seconds(20);

URL fileURL(const fs::path& p) { return URL::fileURL(p.string()); }
// The second argument marks the URL as a folder, which is the form the tests use for bases of
// relativePath and for folders to list; comparing it with a URL made by fileURL would compare two
// different forms of one path.
URL folderURL(const fs::path& p) { return URL::fileURL(p.string(), true); }

// Starts the operation and blocks until it ended. An error of the operation comes out of getResult
// as an exception, which fileErrorOf relies on; a timeout is thrown as a runtime_error, so it
// cannot be taken for an error of the file system.
template <class T>
T runOp(const fundix::ResultOperationPtr<T>& op) {
    op->run();
    if (!op->waitUntilFinished(kWait)) throw std::runtime_error("operation did not finish");
    return op->getResult();
}

// Gives the kind of FileError the operation failed with. Other exceptions, a timeout among them,
// give nullopt, and so does a success, which also records a test failure; a comparison with an
// expected kind therefore fails in each of these cases.
template <class T>
std::optional<fundix::FileError::Kind> fileErrorOf(const fundix::ResultOperationPtr<T>& op) {
    try {
        runOp(op);
    } catch (const fundix::FileError& e) {
        return e.kind();
    } catch (...) {
        return std::nullopt;
    }
    ADD_FAILURE() << "the operation succeeded";
    return std::nullopt;
}

// The assertion returns from this helper and not from the calling test, which goes on after a
// failed command. The work is done by another process, so the service sees changes it had no part
// in.
void sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Single quotes keep spaces and shell signs in the path literal; the path itself must hold no
// single quote, which would end the quoting.
std::string shq(const fs::path& p) { return "'" + p.string() + "'"; }

// To be called while the item still exists: is_directory answers false for a missing path, and the
// URL would then be marked as a file's.
fundix::FileBookmark bookmarkOf(const fs::path& p) {
    return fundix::FileBookmark::make(URL::fileURL(p.string(), fs::is_directory(p)), {});
}

// A minimal document: a zip archive with the given entries.
void writeDocument(const fs::path& at, const std::map<std::string, std::string>& entries) {
    // zipItem takes a folder, so the entries are laid out as files first. An entry name may hold a
    // slash, as "__MACOSX/x" does, and then lies in a subfolder of the archive.
    TempFolder staging("doc");
    for (auto& [name, content] : entries) staging.write(name, content);
    fundix::zipItem(folderURL(staging.path()), fileURL(at), fundix::ArchiveFilter::all(),
                    fundix::ZipCompression::standard);
}

// Unpacks the document and gives its files by relative path. Folders, which the snapshot marks
// with the content "<folder>", are dropped, so a document holding one file compares equal to a map
// with one entry, such as document.json to new.
std::map<std::string, std::string> documentEntries(const fs::path& at) {
    TempFolder out("unzip");
    fundix::unzipItem(fileURL(at), folderURL(out / "x"), fundix::ArchiveFilter::all());
    auto snap = testsupport::snapshot(out / "x");
    std::erase_if(snap, [](auto& kv) { return kv.second == "<folder>"; });
    return snap;
}

// The opener's functions capture this, so an object must stay where it was built. The service is
// declared last and so released first, while the cache folder, the list and its mutex are still
// there for it.
struct Service {
    TempFolder cache{"fms-cache"};
    std::vector<std::pair<std::string, URL>> opened;
    std::mutex openedMutex;
    std::shared_ptr<LinuxFileManagerService> service;

    explicit Service(LinuxFileManagerService::Options options = {}) {
        // A test that needs a cache folder of its own, to share it between services or to look
        // inside, sets it in the options; otherwise the wrapper's scratch folder is used. The
        // opener is replaced in either case, so no program is started on the machine.
        if (options.cacheFolder.empty()) options.cacheFolder = cache.path();
        options.opener.open = [this](const URL& u) {
            std::lock_guard lock(openedMutex);
            opened.emplace_back("open", u);
        };
        options.opener.reveal = [this](const URL& u) {
            std::lock_guard lock(openedMutex);
            opened.emplace_back("reveal", u);
        };
        service = std::make_shared<LinuxFileManagerService>(std::move(options));
    }
    // With this, s->name reaches the service itself while s.name reaches the wrapper's members,
    // such as cache and opened.
    LinuxFileManagerService* operator->() { return service.get(); }
};

// ---------------------------------------------------------------------------------------------
// Moves, placements, document writes, resolving

TEST(LinuxFileManagerService, MovesIntoAJustCreatedFolderAndNeverReplaces) {
    TempFolder tmp("fms");
    Service s;
    tmp.write("a.sketch", "A");
    tmp.write("taken/b.sketch", "B");
    URL dest = fileURL(tmp / "new/sub/a.sketch");
    // The parents new and new/sub are made right before the move, so the service meets a folder
    // that did not exist when it started.
    dest.parent().createIfNeeded();

    auto op = s->moveItem(fileURL(tmp / "a.sketch"), dest);
    EXPECT_TRUE(fs::exists(tmp / "a.sketch")) << "an operation does nothing until it is started";
    EXPECT_EQ(runOp(op), dest);
    EXPECT_EQ(readFile(tmp / "new/sub/a.sketch"), "A");

    // Onto a taken place: fails, both items untouched.
    EXPECT_EQ(fileErrorOf(s->moveItem(dest, fileURL(tmp / "taken/b.sketch"))), fundix::FileError::Kind::fileExists);
    // Placing keeps the same rule as moving: a taken destination is an error of kind fileExists,
    // and the two reads below show that neither the source nor the item in the way lost its
    // content.
    EXPECT_EQ(fileErrorOf(s->placeItem(dest, fileURL(tmp / "taken/b.sketch"))), fundix::FileError::Kind::fileExists);
    EXPECT_EQ(readFile(tmp / "new/sub/a.sketch"), "A");
    EXPECT_EQ(readFile(tmp / "taken/b.sketch"), "B");
}

TEST(LinuxFileManagerService, PlacesAFileWrittenIntoAScratchFolderBesideTheDocument) {
    TempFolder tmp("fms");
    Service s;
    fs::create_directories(tmp / "project/f");
    URL dest = fileURL(tmp / "project/f/doc.sketch");
    // Two requests for the same destination must give two folders. Otherwise two documents being
    // prepared at once under the same name would overwrite each other before they are placed.
    URL scratch = s->temporaryDirectory(dest);
    URL other = s->temporaryDirectory(dest);
    EXPECT_NE(scratch, other);
    ASSERT_TRUE(fs::is_directory(scratch.path()));
    std::ofstream(scratch.appendingPathComponent("doc.sketch").path()) << "rev";

    EXPECT_EQ(runOp(s->placeItem(scratch.appendingPathComponent("doc.sketch"), dest)), dest);
    EXPECT_EQ(readFile(tmp / "project/f/doc.sketch"), "rev");
    // Scratch folders never show up as items of the project.
    for (const URL& u : s->listFilesNow(folderURL(tmp / "project"), true, false))
        EXPECT_EQ(u.absoluteString().find("scratch"), std::string::npos) << u.absoluteString();

    // Without a destination there is no disk to match, and the folder comes from the cache;
    // relativePath has a value when the URL lies below the given base.
    URL own = s->temporaryDirectory(std::nullopt);
    EXPECT_TRUE(own.relativePath(folderURL(s.cache.path())).has_value()) << own.absoluteString();
}

// A disk other than the cache's gets its scratch folder at the top of that disk, the user's own and
// closed to others, out of the project folder; one that goes away is made again.
TEST(LinuxFileManagerService, AnotherDisksScratchFolderIsOutOfTheProjectAndMadeAgainWhenGone) {
    // The test needs two file systems, told apart by st_dev. Where /dev/shm is missing, not
    // writable or on the same device as the temporary folder, the cache's disk would serve the
    // document too and nothing could be shown, so the test is skipped.
    struct stat shm{}, tmp{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(fs::temp_directory_path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second writable file system at /dev/shm";
    std::string templ = "/dev/shm/fms-project-XXXXXX";
    // mkdtemp writes the name it chose over the X characters in place, so templ holds the real
    // path from here on.
    ASSERT_TRUE(::mkdtemp(templ.data()));
    // Removes the folder on every way out, a failed ASSERT included, which returns from the test
    // early. The error_code form of remove_all does not throw for a file system error, so the
    // destructor can run while an exception is passing.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ec;
            fs::remove_all(path, ec);
        }
    } project{templ};
    fs::create_directories(project.path / "f");
    const URL dest = fileURL(project.path / "f/doc.sketch");
    {
        Service s;
        URL scratch = s->temporaryDirectory(dest);
        struct stat st{};
        ASSERT_EQ(::stat(scratch.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_dev, shm.st_dev) << "on the document's disk, so placing is a rename";
        EXPECT_FALSE(scratch.relativePath(folderURL(project.path)).has_value()) << scratch.absoluteString();
        // The scratch folder lies two levels below the root the service made on that disk: the
        // root, then the folder of this session, then the single request's folder.
        const fs::path root = fs::path(scratch.path()).parent_path().parent_path();
        // lstat looks at the root itself; a symbolic link in its place would be described as the
        // link and not as the folder it points to.
        ASSERT_EQ(::lstat(root.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The mask keeps the permission bits of group and others: mode 0700 gives 0, while 0755
        // would give 055 and fail.
        EXPECT_EQ(st.st_mode & 077, 0u) << "closed to other users";

        // The session folder is removed behind the service's back: the next request makes it again.
        fs::remove_all(fs::path(scratch.path()).parent_path());
        URL again = s->temporaryDirectory(dest);
        ASSERT_TRUE(fs::is_directory(again.path()));
        std::ofstream(again.appendingPathComponent("doc.sketch").path()) << "rev";
        EXPECT_EQ(runOp(s->placeItem(again.appendingPathComponent("doc.sketch"), dest)), dest);
        EXPECT_EQ(readFile(project.path / "f/doc.sketch"), "rev");
        // The two entries are the folder f and f/doc.sketch; a scratch folder or a leftover inside
        // the project would make it three.
        EXPECT_EQ(testsupport::snapshot(project.path).size(), 2u) << "the project holds its folder and document only";
    }
}

TEST(LinuxFileManagerService, EmptiesScratchLeftoversOfEndedRunsOnlyWhenItStarts) {
    TempFolder cache("fms-cache");
    LinuxFileManagerService::Options options;
    options.cacheFolder = cache.path();
    // An ended run: its lock file is not held, or gone.
    cache.write("scratch/session-old/tmp-1/x", "x");
    cache.write("scratch/session-old.lock", "");
    cache.write("scratch/session-nolock/tmp-1/y", "y");

    // The constructor does the emptying, so both old sessions must be gone as soon as it returns,
    // the one with an unheld lock file and the one with no lock file at all.
    auto running = std::make_unique<LinuxFileManagerService>(options);
    URL live = running->temporaryDirectory(std::nullopt);
    std::ofstream(live.appendingPathComponent("keep").path()) << "k";
    EXPECT_FALSE(fs::exists(cache / "scratch/session-old"));
    EXPECT_FALSE(fs::exists(cache / "scratch/session-nolock"));

    // A second service on the same cache goes through the same emptying at its start. The first
    // one's session looks like the old ones by its place and differs in that its service is still
    // running.
    LinuxFileManagerService second(options);
    EXPECT_TRUE(fs::exists(live.appendingPathComponent("keep").path())) << "a running service keeps its folders";
    // Ending the service takes its own scratch folder along, so an orderly end leaves nothing for
    // the next start to empty.
    running.reset();
    EXPECT_FALSE(fs::exists(live.path()));
}

// Two services of one process on one cache folder: the second is made while the first, the last
// session of the folder of scratch sessions, ends and takes that folder with it. Both work: the
// first's folders go with it, the second has a folder of its own that a third service's start keeps.
TEST(LinuxFileManagerService, AServiceMadeWhileAnotherOnTheSameCacheEndsHasItsScratchFolder) {
    TempFolder cache("fms-cache");
    LinuxFileManagerService::Options plain;
    plain.cacheFolder = cache.path();
    auto first = std::make_unique<LinuxFileManagerService>(plain);
    const URL firstFolder = first->temporaryDirectory(std::nullopt);
    std::ofstream(firstFolder.appendingPathComponent("x").path()) << "x";

    LinuxFileManagerService::Options options = plain;
    int rounds = 0;
    // Called with the root folder of the sessions just before the new service makes its session
    // there. Round one ends the first service, whose removal of the root makes that step fail; the
    // service then makes the root again and calls the hook a second time, where first is already
    // null and nothing is disturbed. Hence the count of two.
    options.beforeScratchSessionForTesting = [&](const fs::path& root) {
        ++rounds;
        if (!first) return;
        first.reset();  // the folder of sessions is empty now, and goes
        EXPECT_FALSE(fs::exists(root));
    };
    std::unique_ptr<LinuxFileManagerService> second;
    // The failure caused by the vanished root must be handled inside the constructor. An assertion
    // is used because second would stay null after a throw, and the lines below use it.
    ASSERT_NO_THROW(second = std::make_unique<LinuxFileManagerService>(options));
    EXPECT_EQ(rounds, 2) << "the folder was made again once";
    EXPECT_FALSE(fs::exists(firstFolder.path()));

    const URL folder = second->temporaryDirectory(std::nullopt);
    ASSERT_TRUE(fs::is_directory(folder.path()));
    EXPECT_TRUE(folder.relativePath(folderURL(cache / "scratch")).has_value()) << folder.absoluteString();
    std::ofstream(folder.appendingPathComponent("keep").path()) << "k";
    {
        // The third service takes the plain options, without the hook, so rounds stays untouched
        // and its start is an ordinary one that empties leftovers beside a live session.
        LinuxFileManagerService third(plain);
        EXPECT_TRUE(fs::is_directory(third.temporaryDirectory(std::nullopt).path()));
    }
    EXPECT_EQ(readFile(fs::path(folder.path()) / "keep"), "k") << "a running service keeps its folders";
    EXPECT_TRUE(fs::is_directory(second->temporaryDirectory(std::nullopt).path()));
}

TEST(LinuxFileManagerService, AppliesADocumentOnlyOverTheUnchangedLocalDocument) {
    struct Case {
        const char* name;
        // Runs after the record of the document is taken and before the document is applied, in
        // place of a user who changes the file while a download is under way.
        std::function<void(const fs::path& local)> meanwhile;
        bool accepted;
    };
    const Case cases[] = {
        {"unchanged", [](const fs::path&) {}, true},
        {"edited", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }, false},
        {"deleted", [](const fs::path& p) { fs::remove(p); }, false},
        {"replaced by a folder",
         [](const fs::path& p) {
             fs::remove(p);
             fs::create_directory(p);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp("fms");
        Service s;
        fs::path local = tmp / "doc.sketch";
        writeDocument(local, {{"document.json", "old"}});
        // The extra __MACOSX entry shows that the archive filter is used on the way in: the
        // applied document is expected to hold document.json alone.
        writeDocument(tmp / "merged.sketch", {{"document.json", "new"}, {"__MACOSX/x", "junk"}});
        // Size and modification time as they were before the change; the replacement policy
        // compares the document with these two values when it is written.
        auto ptr = fundix::LocalFilePtr::make(fileURL(local), folderURL(tmp.path()), {});
        c.meanwhile(local);
        // Taken after the change, so a refused write is measured against what the user left there,
        // be it the longer file, nothing at all or the new folder.
        auto before = testsupport::snapshot(local);

        auto op = s->applyDocument(fileURL(tmp / "merged.sketch"), fileURL(local),
                                   fundix::ArchiveFilter::sketchArchiveFiles(),
                                   fundix::ReplacementPolicy::ifUnchanged(ptr.size, ptr.modified));
        if (c.accepted) {
            EXPECT_EQ(runOp(op), fileURL(local));
            EXPECT_EQ(documentEntries(local), (std::map<std::string, std::string>{{"document.json", "new"}}));
        } else {
            // The type of the error is checked and its kind left open, as the three refused cases
            // are different situations: a changed file, a missing one and a folder in its place.
            EXPECT_THROW(runOp(op), fundix::FileError);
            EXPECT_EQ(testsupport::snapshot(local), before) << "a refused write leaves the document as it was";
        }
    }
}

// The item is checked and acted on through its folder held open: the folder replaced by a link to
// another between the check and the act leads neither a removal nor an applied document there; a
// document changed meanwhile is still refused; nothing is left beside it.
TEST(LinuxFileManagerService, ActsOnTheItemItCheckedWhateverChangesOnTheWay) {
    struct Case {
        const char* name;
        bool apply;
        bool swapFolder;  // else the document is edited meanwhile
    };
    const Case cases[] = {
        {"removal, folder swapped for a link", false, true},
        {"applied document, folder swapped for a link", true, true},
        {"applied document, edited meanwhile", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder tmp("fms");
        const fs::path project = tmp / "project", moved = tmp / "moved", victim = tmp / "victim";
        fs::create_directories(project);
        fs::create_directories(victim);
        writeDocument(project / "doc.sketch", {{"document.json", "old"}});
        writeDocument(tmp / "merged.sketch", {{"document.json", "new"}});
        // The removal would take the other folder's document; the applied document would add one.
        if (!c.apply) writeDocument(victim / "doc.sketch", {{"document.json", "victim"}});
        // Recorded before the service acts, so in the edited case the policy carries the old size,
        // and the four bytes appended in the hook make the document differ from it.
        auto ptr = fundix::LocalFilePtr::make(fileURL(project / "doc.sketch"), folderURL(project), {});
        // The hook runs between the check of the item and the act on it. After the swap, the path
        // project/doc.sketch leads through the link into victim, while the folder the service
        // checked is now called moved; acting by path would hit the wrong folder, acting through
        // the open folder hits the right one.
        Service s(LinuxFileManagerService::Options{.beforeActForTesting = [&](const URL&) {
            if (c.swapFolder) {
                fs::rename(project, moved);
                fs::create_directory_symlink(victim, project);
            } else {
                std::ofstream(project / "doc.sketch", std::ios::app) << "more";
            }
        }});
        // Where the checked document is to be found afterwards: it moved along with its folder in
        // the swap and stayed in place when it was merely edited.
        const fs::path checked = (c.swapFolder ? moved : project) / "doc.sketch";
        if (!c.apply) {
            runOp(s->removeItem(fileURL(project / "doc.sketch")));
            EXPECT_FALSE(fs::exists(checked));
            // Going by the path again would have removed this document, which has the same name in
            // the folder the link points to.
            EXPECT_EQ(documentEntries(victim / "doc.sketch"), (std::map<std::string, std::string>{{"document.json", "victim"}}));
            continue;
        }
        auto op = s->applyDocument(fileURL(tmp / "merged.sketch"), fileURL(project / "doc.sketch"), fundix::ArchiveFilter::all(),
                                   fundix::ReplacementPolicy::ifUnchanged(ptr.size, ptr.modified));
        if (c.swapFolder) {
            // The operation answers with the URL it was asked for, although the folder holding the
            // written document goes by another name by then.
            EXPECT_EQ(runOp(op), fileURL(project / "doc.sketch"));
            EXPECT_EQ(documentEntries(checked), (std::map<std::string, std::string>{{"document.json", "new"}}));
            EXPECT_TRUE(fs::is_empty(victim));
        } else {
            EXPECT_EQ(fileErrorOf(op), fundix::FileError::Kind::fileExists);
            // The last four bytes are the text appended in the hook, which shows that the user's
            // edit outlived the refused write.
            EXPECT_EQ(readFile(checked).substr(readFile(checked).size() - 4), "more");
        }
        // Looks for temporary files of the write in the folder that was really acted on; they must
        // be gone after a success as well as after a refusal.
        for (const auto& entry : fs::directory_iterator(c.swapFolder ? moved : project))
            EXPECT_EQ(entry.path().filename(), "doc.sketch") << "left beside the document";
    }
}

// A download applies all its documents at once. However slow their writes (here: held until the end),
// they leave the shared threads to the rest of the program's work, and each is then applied.
TEST(LinuxFileManagerService, ManyAppliesAtOnceLeaveTheSharedThreadsFree) {
    TempFolder tmp("fms");
    const fs::path project = tmp / "project";
    fs::create_directories(project);
    writeDocument(tmp / "merged.sketch", {{"document.json", "new"}});
    // The promise, the future and the counter are declared before the service, so they outlive it
    // and the hooks that may still be waiting on them.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> held{0};
    // Each apply stops here, after its check and before its write, until release is set. That
    // stands for a slow disk without depending on one.
    Service s(LinuxFileManagerService::Options{.beforeActForTesting = [&](const URL&) {
        ++held;
        released.wait();
    }});
    const int documents = 100;  // far more than the shared pool's threads
    std::vector<fundix::ResultOperationPtr<URL>> applies;
    for (int i = 0; i < documents; ++i) {
        const fs::path local = project / ("doc" + std::to_string(i) + ".sketch");
        writeDocument(local, {{"document.json", "old"}});
        auto ptr = fundix::LocalFilePtr::make(fileURL(local), folderURL(project), {});
        applies.push_back(s->applyDocument(fileURL(tmp / "merged.sketch"), fileURL(local), fundix::ArchiveFilter::all(),
                                           fundix::ReplacementPolicy::ifUnchanged(ptr.size, ptr.modified)));
        applies.back()->run();
    }
    // Waits until at least one apply is inside the hook. Without this the probe below could run
    // before any apply had started and pass without showing anything.
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (held.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Owned by the queued block as well: if the wait below times out, the block may run later and
    // must still find the promise alive.
    auto ran = std::make_shared<std::promise<void>>();
    auto other = ran->get_future();
    fundix::DispatchQueue::concurrent()->async([ran] { ran->set_value(); });
    // A check that lets the test go on after a failure, because release has to be set in any case;
    // the held applies would otherwise never finish.
    EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready) << held.load() << " applies hold the shared threads";
    release.set_value();
    for (int i = 0; i < documents; ++i) {
        ASSERT_TRUE(applies[i]->waitUntilFinished(kWait)) << i;
        EXPECT_EQ(applies[i]->getResult(), fileURL(project / ("doc" + std::to_string(i) + ".sketch")));
    }
    EXPECT_EQ(documentEntries(project / "doc99.sketch"), (std::map<std::string, std::string>{{"document.json", "new"}}));
}

TEST(LinuxFileManagerService, ResolvesMovedItemsAndFailsForDeletedOnes) {
    TempFolder tmp("fms");
    Service s;
    tmp.write("p/doc.sketch", "D");
    auto ptr = fundix::LocalFilePtr::make(fileURL(tmp / "p/doc.sketch"), folderURL(tmp / "p"), {});
    auto folderMark = bookmarkOf(tmp / "p");
    // Two renames in a row, of the file and then of its folder, neither made by the service. The
    // recorded path p/doc.sketch no longer exists in any part, so finding q/renamed.sketch must
    // rest on the bookmark.
    sh("mv " + shq(tmp / "p/doc.sketch") + " " + shq(tmp / "p/renamed.sketch"));
    sh("mv " + shq(tmp / "p") + " " + shq(tmp / "q"));

    EXPECT_EQ(runOp(s->localURL(ptr)).path(), (tmp / "q/renamed.sketch").string());
    EXPECT_EQ(runOp(s->resolvedURL(folderMark)).path(), (tmp / "q").string());

    fs::remove(tmp / "q/renamed.sketch");
    // A deleted document is an error of its own kind and does not fall back to the path once
    // recorded.
    EXPECT_EQ(fileErrorOf(s->localURL(ptr)), fundix::FileError::Kind::bookmarkNotResolved);
}

TEST(LinuxFileManagerService, RemovesFilesButNeverAFolderTree) {
    TempFolder tmp("fms");
    Service s;
    tmp.write("doc.sketch", "D");
    // The folder bears a document's name, so the refusal must come from what the item is and not
    // from its extension.
    tmp.write("folder.sketch/inner", "I");

    runOp(s->removeItem(fileURL(tmp / "doc.sketch")));
    EXPECT_FALSE(fs::exists(tmp / "doc.sketch"));
    EXPECT_ANY_THROW(runOp(s->removeItem(fileURL(tmp / "folder.sketch"))));
    EXPECT_EQ(readFile(tmp / "folder.sketch/inner"), "I");
    // The second removal of the same file reports that it is missing; removing is not quietly
    // repeated as a success.
    EXPECT_EQ(fileErrorOf(s->removeItem(fileURL(tmp / "doc.sketch"))), fundix::FileError::Kind::fileNotFound);
}

TEST(LinuxFileManagerService, AnswersQuestionsAboutItems) {
    TempFolder tmp("fms");
    Service s;
    tmp.write("doc.sketch", "12345");
    tmp.write("a_b.ghostsketch", "id");
    fs::create_directory(tmp / "folder");
    fs::create_directory_symlink(tmp / "folder", tmp / "link");
    fs::create_symlink(tmp / "doc.sketch", tmp / "linked.sketch");

    // The two questions differ. itemExists tells the kind without following links, so a link to a
    // folder counts as a file; fileIsPresent holds just for the real document among these, and
    // neither the ghost file nor the link to a document counts as present.
    struct Case {
        const char* name;
        FileItemKind kind;
        bool present;
    };
    const Case cases[] = {
        {"doc.sketch", FileItemKind::file, true},     {"a_b.ghostsketch", FileItemKind::file, false},
        {"folder", FileItemKind::folder, false},      {"link", FileItemKind::file, false},
        {"linked.sketch", FileItemKind::file, false}, {"missing.sketch", FileItemKind::none, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(s->itemExists(fileURL(tmp / c.name)), c.kind);
        EXPECT_EQ(s->fileIsPresent(fileURL(tmp / c.name)), c.present);
    }
    EXPECT_EQ(s->fileSize(fileURL(tmp / "doc.sketch")), 5);
    EXPECT_EQ(s->modificationDate(fileURL(tmp / "doc.sketch")), fundix::ModificationDate::of(fileURL(tmp / "doc.sketch")));
    // A missing item is an error for both questions and not a size of zero or an empty date, which
    // a caller could mistake for an answer.
    EXPECT_THROW(s->fileSize(fileURL(tmp / "missing.sketch")), fundix::FileError);
    EXPECT_THROW(s->modificationDate(fileURL(tmp / "missing.sketch")), fundix::FileError);
}

TEST(LinuxFileManagerService, OpensAndRevealsThroughTheHostsOpener) {
    TempFolder tmp("fms");
    Service s;
    URL doc = fileURL(tmp / "doc.sketch");
    auto open = s->openFile(doc);
    EXPECT_TRUE(s.opened.empty()) << "nothing happens before the operation runs";
    // revealFile is run after openFile has finished, so the order of the two entries compared
    // below is fixed.
    runOp(open);
    runOp(s->revealFile(doc));
    std::vector<std::pair<std::string, URL>> expected{{"open", doc}, {"reveal", doc}};
    EXPECT_EQ(s.opened, expected);
}

// ---------------------------------------------------------------------------------------------
// Listing

TEST(LinuxFileManagerService, ListsOnlyDocumentsAndFoldersNeverHiddenGhostOrLinkedItems) {
    TempFolder tmp("fms");
    TempFolder outside("fms-outside");
    outside.write("secret.sketch", "S");
    Service s;
    // A mix of two ordinary levels and of names to be left out: other extensions, a temporary save
    // name, ghost files, and hidden files and folders with documents inside. Home.sketch and
    // home.sketch are two documents, which needs a file system that tells upper and lower case
    // apart.
    for (const char* f : {"a.sketch", "sub/b.sketch", "sub/deep/c.sketch", "notes.txt", "a.sketch.sb-1234-abcd",
                          "a_old.ghostsketch", ".hidden.sketch", ".git/objects/x.sketch", ".cache/d.sketch",
                          "sub/.trash/e.sketch", "Home.sketch", "home.sketch"})
        tmp.write(f, "x");
    // One link to a folder outside and one to a document outside. Following either would bring
    // secret.sketch or its link into the listing.
    fs::create_directory_symlink(outside.path(), tmp / "sub/out");
    fs::create_symlink(outside / "secret.sketch", tmp / "link.sketch");
    fs::create_directory(tmp / "empty");

    auto listed = runOp(s->listFiles(folderURL(tmp.path()), true, false));
    std::set<std::string> got;
    // A trailing slash is added for URLs marked as folders, so the comparison also proves that
    // marking: sub appears as "sub/" and the empty folder as "empty/".
    for (const URL& u : listed) got.insert(*u.relativePath(folderURL(tmp.path())) + (u.hasDirectoryPath() ? "/" : ""));
    EXPECT_EQ(got, (std::set<std::string>{"a.sketch", "Home.sketch", "home.sketch", "sub/", "sub/b.sketch",
                                          "sub/deep/", "sub/deep/c.sketch", "empty/"}));

    // With the second argument false the listing stays at one level: sub gives b.sketch and the
    // folder deep, but not deep/c.sketch.
    auto oneLevel = s->listFilesNow(folderURL(tmp / "sub"), false, false);
    std::set<std::string> top;
    for (const URL& u : oneLevel) top.insert(u.lastPathComponent());
    EXPECT_EQ(top, (std::set<std::string>{"b.sketch", "deep"}));

    // The scan's listing: the same documents as relative paths, without the folders.
    std::set<std::string> documents;
    for (const auto& p : runOp(s->listDocumentPaths(folderURL(tmp.path())))) documents.insert(p.text());
    EXPECT_EQ(documents, (std::set<std::string>{"a.sketch", "Home.sketch", "home.sketch", "sub/b.sketch", "sub/deep/c.sketch"}));

    // A missing folder must be an error. An empty list would read as a folder whose documents were
    // all deleted.
    EXPECT_EQ(fileErrorOf(s->listFiles(folderURL(tmp / "missing"), true, false)), fundix::FileError::Kind::fileNotFound);
    EXPECT_EQ(fileErrorOf(s->listDocumentPaths(folderURL(tmp / "missing"))), fundix::FileError::Kind::fileNotFound);
}

// The answer at once for many records agrees with the one-by-one answer (size, time and a bookmark
// made anew) in every case, over more records than one thread takes.
TEST(LinuxFileManagerService, UnchangedDocumentsAgreeWithTheOneByOneAnswer) {
    TempFolder tmp("fms");
    Service s;
    const URL base = folderURL(tmp.path());
    auto record = [&](const std::string& rel) { return fundix::LocalFilePtr::make(fileURL(tmp / rel), base, {}); };
    auto sameTimeAs = [](const fs::path& from, const fs::path& to) { fs::last_write_time(to, fs::last_write_time(from)); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;  // of the document at the path
        bool unchanged;
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, true},
        {"appended to", [](const fs::path& f) { std::ofstream(f, std::ios::app) << "more"; }, false},
        {"only touched", [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5)); }, false},
        {"replaced by a copy with the same size and time",
         [&](const fs::path& f) {
             // The copy is made while the original still exists, so it has another inode; with one
             // byte of content and the time copied over, size and time agree and the bookmark
             // alone can tell the two apart.
             fs::path copy = f.string() + ".new";
             std::ofstream(copy) << "x";
             sameTimeAs(f, copy);
             fs::rename(copy, f);
         },
         false},
        {"removed", [](const fs::path& f) { fs::remove(f); }, false},
        {"a folder now", [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
         },
         false},
    };
    std::vector<fundix::LocalFilePtr> records;
    std::vector<bool> expected;
    // Six cases of 150 records give 900, and the four added further down make 904.
    constexpr int perCase = 150;
    for (std::size_t c = 0; c < std::size(cases); ++c)
        for (int i = 0; i < perCase; ++i) {
            // Spreads each case over seven folders: case 2 with i = 9 gives f2/c2-9.sketch. Each
            // folder then holds documents of all cases, changed and unchanged side by side.
            const std::string rel = "f" + std::to_string(i % 7) + "/c" + std::to_string(c) + "-" + std::to_string(i) + ".sketch";
            tmp.write(rel, "x");
            records.push_back(record(rel));
            expected.push_back(cases[c].unchanged);
        }
    // The changes come after all records are taken. Records lie in blocks of perCase, so record
    // 320 belongs to case 320 / 150 = 2.
    for (std::size_t r = 0; r < records.size(); ++r) cases[r / perCase].change(tmp / records[r].path.text());
    // A record of another place than its document's: the bookmark names another path.
    tmp.write("moved.sketch", "x");
    records.push_back(record("moved.sketch"));
    // The record's path is rewritten and the file renamed to match, so the recorded path leads to
    // the same inode with the same size and time. The answer must still be no, since the bookmark
    // was made for moved.sketch.
    records.back().path = fundix::FilePath("elsewhere.sketch");
    fs::rename(tmp / "moved.sketch", tmp / "elsewhere.sketch");
    expected.push_back(false);

    // Records of a folder that is gone, among records of folders that are there.
    for (int i = 0; i < 3; ++i) {
        const std::string rel = "f3-gone/d" + std::to_string(i) + ".sketch";
        tmp.write(rel, "x");
        records.push_back(record(rel));
        expected.push_back(false);
    }
    fs::remove_all(tmp / "f3-gone");

    // Asked in path order, as a scan asks: the documents of one folder follow one another.
    std::vector<std::size_t> order(records.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return records[a].path < records[b].path; });
    // Pointers into records, taken when the vector has stopped growing; an earlier push_back could
    // have moved the elements and left the pointers dangling.
    std::vector<const fundix::LocalFilePtr*> pointers;
    for (std::size_t r : order) pointers.push_back(&records[r]);
    const std::vector<bool> atOnce = s->unchangedDocuments(base, pointers);
    // The qualified name calls the base class's version and passes by the override, which gives
    // the slower answer on the same service to compare with.
    const std::vector<bool> oneByOne = s->FileManagerService::unchangedDocuments(base, pointers);
    ASSERT_EQ(atOnce.size(), records.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Answers come in the order of the question, so answer k belongs to record order[k] and is
        // compared with that record's expectation.
        const std::size_t r = order[k];
        SCOPED_TRACE(r < std::size(cases) * perCase ? cases[r / perCase].name : "another place, or a folder gone");
        EXPECT_EQ(atOnce[k], expected[r]) << records[r].path.text();
        EXPECT_EQ(oneByOne[k], expected[r]) << records[r].path.text();
    }
}

// Kept generations. The service keeps an inode's generation only once its status change is old
// enough; these tests shorten that age to nothing and instead wait, before each change, until the
// clock the file system stamps changes with has moved past every kept entry (what the age
// guarantees), so that a change is never stamped with a kept entry's time.
struct KeptGenerations {
    // The folder, the mutex and the counters stand before the service, because the hook given to
    // it uses them and they must outlive it.
    TempFolder tmp{"fms-kept"};
    std::mutex mutex;
    std::map<std::string, int> reads;  // generations read, by relative path
    Service s{[this] {
        LinuxFileManagerService::Options o;
        o.generationKeptAfter = std::chrono::nanoseconds(0);
        // Called when the service really reads a generation instead of using a kept one. A
        // question may be spread over many threads, hence the lock around the count.
        o.onGenerationReadForTesting = [this](const std::string& relative) {
            std::lock_guard lock(mutex);
            ++reads[relative];
        };
        return o;
    }()};
    URL base = folderURL(tmp.path());
    std::vector<fundix::LocalFilePtr> records;

    // The reference points into the records vector and holds until the next add, which may move
    // the elements.
    const fundix::LocalFilePtr& add(const std::string& relative) {
        tmp.write(relative, "document " + relative);
        records.push_back(fundix::LocalFilePtr::make(fileURL(tmp / relative), base, {}));
        return records.back();
    }
    // Asks about `count` records from `first` (all by default), in path order.
    std::vector<bool> ask(std::size_t first = 0, std::size_t count = SIZE_MAX) {
        std::vector<const fundix::LocalFilePtr*> pointers;
        // Compares i - first with count instead of i with first + count, which would wrap around
        // with the default SIZE_MAX. ask(250, 10) takes the records 250 to 259.
        for (std::size_t i = first; i < records.size() && i - first < count; ++i) pointers.push_back(&records[i]);
        std::sort(pointers.begin(), pointers.end(), [](auto* a, auto* b) { return a->path < b->path; });
        {
            // Counts start anew with each question, so readsOf and allReads speak of the latest
            // one. The lock is given back before the service is asked, as the hook takes the same
            // mutex and would otherwise block.
            std::lock_guard lock(mutex);
            reads.clear();
        }
        return s->unchangedDocuments(base, pointers);
    }
    int readsOf(const std::string& relative) {
        std::lock_guard lock(mutex);
        return reads.count(relative) ? reads[relative] : 0;
    }
    int allReads() {
        std::lock_guard lock(mutex);
        int n = 0;
        for (auto& [path, count] : reads) n += count;
        return n;
    }
    // Until a status change made now is stamped later than every file below the folder was.
    void waitForTheClockToMovePastTheFiles() {
        std::int64_t latest = 0;
        for (auto& entry : fs::recursive_directory_iterator(tmp.path())) {
            struct stat st{};
            ::lstat(entry.path().c_str(), &st);
            // Status change times in nanoseconds as one number, so that two files changed within
            // the same second are still put in order.
            latest = std::max(latest, std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec);
        }
        const fs::path probe = cache.path() / "probe";
        // The kernel stamps files from a clock that moves in steps, so two changes close together
        // can carry the same time. A new probe is written until its stamp is strictly later than
        // the latest found, and a change made after that cannot share a stamp with a kept entry.
        for (;;) {
            std::ofstream(probe) << "x";
            struct stat st{};
            ::lstat(probe.c_str(), &st);
            fs::remove(probe);
            if (std::int64_t(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec > latest) return;
            std::this_thread::yield();
        }
    }
    // A folder apart from the documents, so the probe file is neither found by the walk above nor
    // added to the folder under test.
    TempFolder cache{"fms-kept-probe"};
};

// Sets the generation of the file at `p` anew, where the file system lets its owner do so.
bool setGeneration(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned int generation = 0;
    // File systems without generations, or without a way to set them, fail one of the two calls;
    // the function then answers false and the caller leaves the case out.
    bool done = ::ioctl(fd, FS_IOC_GETVERSION, &generation) == 0;
    generation += 1;
    done = done && ::ioctl(fd, FS_IOC_SETVERSION, &generation) == 0;
    ::close(fd);
    return done;
}

TEST(LinuxFileManagerService, KeptGenerationsNeverVouchForAReplacedDocument) {
    KeptGenerations k;
    struct Case {
        // Each case has two expectations: whether the document still counts as unchanged, and
        // whether the service had to read its generation again to know. A changed status alone
        // forces a new read that finds the same generation, so the answer stays yes.
        const char* name;
        // Changes the document; false where the file system cannot make this change (it stays as it is).
        std::function<bool(KeptGenerations&, const fs::path&)> change;
        bool unchanged;
        bool readAgain;
    };
    // The same size and modification time throughout: only the inode tells the documents apart.
    auto recreate = [](const fs::path& f, bool sameInodeNumber) {
        // Time and content are kept and put back, so neither size nor modification time can give
        // the replacement away.
        const auto time = fs::last_write_time(f);
        const std::string content = readFile(f);
        struct stat before{};
        ::lstat(f.c_str(), &before);
        bool applied = true;
        if (!sameInodeNumber) {
            // Written beside it first: another inode for certain.
            std::ofstream(f.string() + ".new", std::ios::binary) << content;
            // The old file still holds its inode while the new one is written, so the numbers must
            // differ. The service can then answer no from the number alone, and the case expects
            // no read.
            fs::rename(f.string() + ".new", f);
        } else {
            fs::remove(f);
            // ext4 hands a freed inode number out again soon; try for it, keeping the misses meanwhile
            // (so the number is not handed to them once more).
            const fs::path misses = f.string() + ".misses";
            fs::create_directory(misses);
            applied = false;
            // Tries up to 64 times to get the freed number back. Each miss is moved aside and not
            // deleted, since deleting it would free its number for the next try.
            for (int attempt = 0; attempt < 64 && !applied; ++attempt) {
                std::ofstream(f, std::ios::binary) << content;
                struct stat after{};
                ::lstat(f.c_str(), &after);
                applied = after.st_ino == before.st_ino;
                if (!applied) fs::rename(f, misses / std::to_string(attempt));
            }
            fs::remove_all(misses);
            // When the number did not come back, the document is still written anew so that the
            // folder stays whole, but false is returned and the case is not judged.
            if (!applied) std::ofstream(f, std::ios::binary) << content;
        }
        fs::last_write_time(f, time);
        return applied;
    };
    const Case cases[] = {
        {"untouched", [](KeptGenerations&, const fs::path&) { return true; }, true, false},
        {"its status changed", [](KeptGenerations&, const fs::path& f) {
             fs::permissions(f, fs::perms::owner_exec, fs::perm_options::add);
             return true;
         },
         true, true},
        {"replaced by a new file", [&](KeptGenerations&, const fs::path& f) { return recreate(f, false); }, false, false},
        {"deleted and written anew under its inode number", [&](KeptGenerations&, const fs::path& f) { return recreate(f, true); },
         false, true},
        {"given a new generation", [](KeptGenerations&, const fs::path& f) { return setGeneration(f); }, false, true},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) k.add("d/c" + std::to_string(c) + ".sketch");
    // The first question finds nothing kept and reads one generation per document; with the age
    // set to zero each is kept at once, as the next two checks show.
    auto first = k.ask();
    EXPECT_EQ(std::count(first.begin(), first.end(), true), std::ssize(cases));
    EXPECT_EQ(k.allReads(), std::ssize(cases));
    EXPECT_EQ(k.s->keptGenerations(k.base), std::size(cases));
    // Asked again, unchanged: every generation is kept.
    auto again = k.ask();
    EXPECT_EQ(std::count(again.begin(), again.end(), true), std::ssize(cases));
    EXPECT_EQ(k.allReads(), 0);

    // Has to come before the changes: a change stamped with the same time as a kept entry would
    // look like no change.
    k.waitForTheClockToMovePastTheFiles();
    std::vector<bool> applied;
    // Each change falls on the document made for its case, record c for case c, and is done once
    // the generations are kept.
    for (std::size_t c = 0; c < std::size(cases); ++c) applied.push_back(cases[c].change(k, k.tmp / k.records[c].path.text()));
    const auto now = k.ask();
    // A service that kept nothing yet reads every generation (from the file's handle where the file
    // system exports one) and gives the same answers.
    std::vector<const fundix::LocalFilePtr*> pointers;
    for (const auto& record : k.records) pointers.push_back(&record);
    // A service with an empty memory and the default age. The temporary lives until the call has
    // returned, and its reads are not counted, as the hook belongs to the other service.
    const auto cold = Service()->unchangedDocuments(k.base, pointers);
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        SCOPED_TRACE(cases[c].name);
        if (!applied[c]) {
            std::cout << "[ note ] the file system here cannot make this change: " << cases[c].name << "\n";
            continue;
        }
        EXPECT_EQ(now[c], cases[c].unchanged);
        EXPECT_EQ(cold[c], cases[c].unchanged);
        // One read where the status change time moved under the same inode number, none where the
        // kept entry still fits or the number itself differs.
        EXPECT_EQ(k.readsOf(k.records[c].path.text()), cases[c].readAgain ? 1 : 0);
    }
}

TEST(LinuxFileManagerService, KeepsGenerationsOnlyOfSettledInodesAndOfDocumentsStillAsked) {
    // A generation read right after the inode's status changed is not kept (the default age).
    {
        TempFolder tmp("fms-recent");
        Service s;
        const URL base = folderURL(tmp.path());
        tmp.write("new.sketch", "x");
        auto record = fundix::LocalFilePtr::make(fileURL(tmp / "new.sketch"), base, {});
        // The answer is right although the generation is too young to be kept; the age decides
        // what is remembered and not what is answered.
        EXPECT_EQ(s->unchangedDocuments(base, {&record}), std::vector<bool>{true});
        EXPECT_EQ(s->keptGenerations(base), 0u);
    }
    KeptGenerations k;
    for (int i = 0; i < 300; ++i) k.add("f" + std::to_string(i % 3) + "/d" + std::to_string(i) + ".sketch");
    // Two questions at once over one folder, on many threads each.
    auto other = std::async(std::launch::async, [&] { return k.ask(); });
    // Both questions reset the shared read counts, so no number of reads is checked here, just the
    // answers and the 300 entries kept afterwards.
    auto mine = k.ask();
    EXPECT_EQ(std::count(mine.begin(), mine.end(), true), 300);
    auto theirs = other.get();
    EXPECT_EQ(std::count(theirs.begin(), theirs.end(), true), 300);
    EXPECT_EQ(k.s->keptGenerations(k.base), 300u);
    // A question about many documents keeps only theirs (the others left the folder's records)...
    k.ask(0, 200);
    EXPECT_EQ(k.s->keptGenerations(k.base), 200u);
    // ...one about a few adds what it read and keeps the rest.
    k.ask(250, 10);
    // Records 250 to 259 were dropped by the question about the first 200, so all ten are read
    // again; added to the 200 kept they give 210.
    EXPECT_EQ(k.allReads(), 10);
    EXPECT_EQ(k.s->keptGenerations(k.base), 210u);
    // Another folder keeps its own.
    TempFolder elsewhere("fms-kept-other");
    elsewhere.write("a.sketch", "x");
    const URL otherBase = folderURL(elsewhere.path());
    auto record = fundix::LocalFilePtr::make(fileURL(elsewhere / "a.sketch"), otherBase, {});
    // Kept generations are held by base folder: this question about one document elsewhere leaves
    // the 210 of the first folder as they were.
    EXPECT_EQ(k.s->unchangedDocuments(otherBase, {&record}), std::vector<bool>{true});
    EXPECT_EQ(k.s->keptGenerations(otherBase), 1u);
    EXPECT_EQ(k.s->keptGenerations(k.base), 210u);
}

// ---------------------------------------------------------------------------------------------
// Watching

// What a watch reported, with bounded waits.
struct Recorder {
    // Guards the lists below, which the service's thread fills. Tests take it to read them
    // directly; inside waitFor it is already held.
    std::mutex mutex;
    std::condition_variable cv;
    // One inner list per report. An empty list stands for the whole folder, as when single paths
    // could not be told.
    std::vector<std::vector<URL>> changes;
    // The new place of a folder that was moved, or nullopt for one that is gone.
    std::vector<std::optional<URL>> problems;
    std::vector<URL> ghosts;

    FileManagerService::ChangeHandler onChange() {
        return [this](const std::vector<URL>& urls) {
            std::lock_guard lock(mutex);
            changes.push_back(urls);
            cv.notify_all();
        };
    }
    FileManagerService::ProblemHandler onProblem() {
        return [this](const std::optional<URL>& url) {
            std::lock_guard lock(mutex);
            problems.push_back(url);
            cv.notify_all();
        };
    }
    // Takes no lock, because it is called from conditions that waitFor runs with the mutex held,
    // and locking a std::mutex twice on one thread is not allowed.
    std::set<std::string> reportedPaths() {
        std::set<std::string> out;
        for (auto& list : changes)
            for (auto& u : list) out.insert(u.path());
        return out;
    }
    // The condition is checked with the lock held, first at once and then after each notification,
    // so a report that came before the wait is not missed. Gives false if the condition still
    // fails after kWait.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, done);
    }
    // Asks that the wanted paths are among the reported ones; further paths, such as a parent
    // folder, do no harm. Tests that must exclude a path compare the whole set themselves.
    bool waitForPaths(const std::set<std::string>& wanted) {
        return waitFor([&] {
            auto got = reportedPaths();
            return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
        });
    }
    void clear() {
        std::lock_guard lock(mutex);
        changes.clear();
    }
};

// The token is declared last and therefore released first, which ends the watch before the
// recorder its handlers write to goes away.
struct Watched {
    TempFolder root{"fms-watch"};
    fs::path project;
    Service service;
    Recorder rec;
    std::shared_ptr<fundix::Observing> token;

    explicit Watched(LinuxFileManagerService::Options options = {}) : service(prepare(std::move(options))) {
        // The folder has to exist before the bookmark of it is made, and the watch needs the
        // bookmark, hence the order of these three steps.
        project = root / "project";
        fs::create_directories(project / "sub");
        token = service->monitorDirectory(bookmarkOf(project), true, rec.onChange(), rec.onProblem());
    }
    LinuxFileManagerService::Options prepare(LinuxFileManagerService::Options o) {
        o.onGhostFilesChanged = [this](const std::vector<URL>& urls) {
            std::lock_guard lock(rec.mutex);
            rec.ghosts.insert(rec.ghosts.end(), urls.begin(), urls.end());
            rec.cv.notify_all();
        };
        return o;
    }
    // The absolute path as reports give it, so p("sub/a.sketch") can be compared with the entries
    // of reportedPaths.
    std::string p(std::string_view rel) const { return (project / rel).string(); }
};

TEST(LinuxFileManagerService, ReportsShellChangesInsideTheWatchedFolder) {
    struct Case {
        const char* name;
        std::function<void(Watched&)> setup;
        std::function<void(Watched&)> act;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"cp of a new document", [](Watched&) {},
         [](Watched& w) {
             w.root.write("a.sketch", "A");
             sh("cp " + shq(w.root / "a.sketch") + " " + shq(w.project / "sub/a.sketch"));
         },
         {"sub/a.sketch"}},
        {"mv inside the folder", [](Watched& w) { w.root.write("project/a.sketch", "A"); },
         [](Watched& w) { sh("mv " + shq(w.project / "a.sketch") + " " + shq(w.project / "sub/b.sketch")); },
         {"a.sketch", "sub/b.sketch"}},
        {"rm", [](Watched& w) { w.root.write("project/sub/a.sketch", "A"); },
         [](Watched& w) { sh("rm " + shq(w.project / "sub/a.sketch")); }, {"sub/a.sketch"}},
        {"edit in place", [](Watched& w) { w.root.write("project/a.sketch", "A"); },
         [](Watched& w) { std::ofstream(w.project / "a.sketch", std::ios::app) << "B"; }, {"a.sketch"}},
        {"mkdir, then a document in it", [](Watched&) {},
         [](Watched& w) {
             sh("mkdir -p " + shq(w.project / "new"));
             // Waiting for the folder's own report splits the act in two: the document is written
             // when the new folder is already known, and its report has to come from a watch added
             // on the way.
             w.rec.waitForPaths({w.p("new")});
             w.root.write("project/new/n.sketch", "N");
         },
         {"new", "new/n.sketch"}},
        {"folder rename, then a change inside it", [](Watched& w) { w.root.write("project/sub/deep/a.sketch", "A"); },
         [](Watched& w) {
             sh("mv " + shq(w.project / "sub") + " " + shq(w.project / "moved"));
             // The folder is renamed and reported first; the removal after it must then be told
             // under the new name moved and not under sub.
             w.rec.waitForPaths({w.p("moved")});
             sh("rm " + shq(w.project / "moved/deep/a.sketch"));
         },
         {"sub", "moved", "moved/deep/a.sketch"}},
        {"folder deleted", [](Watched& w) { w.root.write("project/sub/deep/a.sketch", "A"); },
         [](Watched& w) { sh("rm -r " + shq(w.project / "sub")); }, {"sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set up before watching, so only the act is reported.
        auto w = std::make_unique<Watched>();
        c.setup(*w);
        // The fixture was already watching during the setup. That watch ends before the list is
        // cleared, as a late report of it could otherwise arrive after the clearing and count for
        // the act.
        w->token.reset();
        w->rec.clear();
        w->token = w->service->monitorDirectory(bookmarkOf(w->project), true, w->rec.onChange(), w->rec.onProblem());
        c.act(*w);
        std::set<std::string> wanted;
        for (auto& r : c.reported) wanted.insert(w->p(r));
        EXPECT_TRUE(w->rec.waitForPaths(wanted)) << "reported so far: " << ::testing::PrintToString(w->rec.reportedPaths());
    }
}

TEST(LinuxFileManagerService, IgnoresRepositoryHiddenAndNonDocumentItemsButTellsOfGhostFiles) {
    Watched w;
    w.root.write("project/.git/objects/ab/x.sketch", "g");
    w.root.write("project/.git/index", "i");
    w.root.write("project/.hidden.sketch", "h");
    w.root.write("project/sub/notes.txt", "t");
    w.root.write("project/sub/a.sketch.sb-1a2b-c3", "s");
    w.root.write("project/sub/a_b.ghostsketch", "id");
    fs::create_symlink(w.root / "nowhere", w.project / "link.sketch");
    // Gives the wait something to end on: it is the one item here that is to be reported as a
    // change, and it is written after the others.
    w.root.write("project/sentinel.sketch", "S");

    ASSERT_TRUE(w.rec.waitForPaths({w.p("sentinel.sketch")}));
    // Ghost files are told through a callback of their own, so the sentinel's report does not show
    // that theirs has arrived and it needs a separate wait.
    ASSERT_TRUE(w.rec.waitFor([&] { return !w.rec.ghosts.empty(); }));
    std::lock_guard lock(w.rec.mutex);
    EXPECT_EQ(w.rec.reportedPaths(), (std::set<std::string>{w.p("sentinel.sketch")}));
    EXPECT_EQ(w.rec.ghosts, (std::vector<URL>{fileURL(w.project / "sub/a_b.ghostsketch")}));
}

TEST(LinuxFileManagerService, ReportsTheWholeFolderWhenTheKernelQueueOverflows) {
    Watched w;
    // Stands when the limit's file cannot be opened; the stream then leaves the variable as it is.
    long limit = 16384;
    std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
    // With the reader stopped, events pile up in the kernel. Otherwise the reader could empty the
    // queue as fast as the loop fills it.
    w.service->pauseReaderForTesting(true);
    // Each new file queues at least its creation: more files than the queue holds.
    for (long i = 0; i <= limit; ++i) {
        std::ofstream(w.project / "sub" / ("f" + std::to_string(i) + ".sketch"));
    }
    w.service->pauseReaderForTesting(false);
    EXPECT_TRUE(w.rec.waitFor([&] {
        // The names of lost events cannot be known, so the service has to report the whole folder,
        // which shows as an empty list.
        for (auto& c : w.rec.changes)
            if (c.empty()) return true;
        return false;
    }));
}

TEST(LinuxFileManagerService, ReportsTheFolderMovedWithItsParentOrDeleted) {
    struct Case {
        const char* name;
        std::function<void(Watched&)> act;
        std::function<std::optional<URL>(Watched&)> expected;
    };
    const Case cases[] = {
        {"folder renamed",
         [](Watched& w) { sh("mv " + shq(w.project) + " " + shq(w.root / "renamed")); },
         [](Watched& w) { return std::optional<URL>(folderURL(w.root / "renamed")); }},
        {"parent moved",
         [](Watched& w) {
             // Here the watched folder keeps its own name and just the path above it changes,
             // which the service still has to notice and answer with the new full path.
             fs::create_directory(w.root / "other");
             sh("mv " + shq(w.root.path()) + " " + shq(fs::path(w.root.path().string() + "-moved")));
         },
         [](Watched& w) { return std::optional<URL>(folderURL(w.root.path().string() + "-moved/project")); }},
        {"folder deleted", [](Watched& w) { sh("rm -rf " + shq(w.project)); },
         [](Watched&) { return std::optional<URL>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched w;
        w.root.write("project/sub/a.sketch", "A");
        c.act(w);
        EXPECT_TRUE(w.rec.waitFor([&] { return !w.rec.problems.empty(); }));
        {
            std::lock_guard lock(w.rec.mutex);
            // Comparing the whole list also asks that the problem was told once and not repeated.
            EXPECT_EQ(w.rec.problems, (std::vector<std::optional<URL>>{c.expected(w)}));
        }
        std::error_code ec;
        // In the two cases that made no such folder the rename fails, and the error code takes
        // that up without a throw.
        fs::rename(w.root.path().string() + "-moved", w.root.path(), ec);  // let the fixture clean up
    }
}

TEST(LinuxFileManagerService, RefusesToWatchWhatCannotBeWatched) {
    TempFolder tmp("fms");
    Service s;
    tmp.write("file.sketch", "F");
    fs::create_directory(tmp / "gone");
    // The bookmark is made while the folder exists and is used after its removal, so it can no
    // longer be resolved.
    auto gone = bookmarkOf(tmp / "gone");
    fs::remove(tmp / "gone");
    Recorder rec;
    // The refusal comes as an exception from the call itself; no token is returned and no problem
    // handler is needed to learn of it.
    EXPECT_ANY_THROW(s->monitorDirectory(gone, true, rec.onChange(), rec.onProblem()));
    EXPECT_ANY_THROW(s->monitorDirectory(bookmarkOf(tmp / "file.sketch"), true, rec.onChange(), rec.onProblem()));
}

TEST(LinuxFileManagerService, ARefusedSubFolderWatchMakesEveryReportTheWholeFolder) {
    LinuxFileManagerService::Options options;
    // Stands in for the system call and fails for one folder the way the kernel does when the
    // user's limit of watches is reached: -1, with ENOSPC in errno. The other folders get real
    // watches.
    options.addWatch = [](int fd, const char* path, std::uint32_t mask) {
        if (std::string_view(path).ends_with("/refused")) {
            errno = ENOSPC;
            return -1;
        }
        return ::inotify_add_watch(fd, path, mask);
    };
    TempFolder root("fms-watch");
    fs::create_directories(root / "project/refused");
    fs::create_directories(root / "project/fine");
    Service s(options);
    Recorder rec;
    auto token = s->monitorDirectory(bookmarkOf(root / "project"), true, rec.onChange(), rec.onProblem());
    // Used inside waitFor, so it counts with the recorder's mutex already held.
    auto wholeFolderReports = [&] {
        return std::count_if(rec.changes.begin(), rec.changes.end(), [](auto& c) { return c.empty(); });
    };
    // The first report comes without any change on disk: with part of the folder unwatched,
    // something may have been missed from the start.
    EXPECT_TRUE(rec.waitFor([&] { return wholeFolderReports() >= 1; }));
    root.write("project/fine/a.sketch", "A");
    EXPECT_TRUE(rec.waitFor([&] { return wholeFolderReports() >= 2; })) << "changes elsewhere report the whole folder";
    std::lock_guard lock(rec.mutex);
    // The change in fine, a folder that is watched properly, was also told as the whole folder and
    // not by its path.
    EXPECT_TRUE(rec.reportedPaths().empty());
}

TEST(LinuxFileManagerService, NoHandlerRunsOnceTheTokenIsReleased) {
    Watched w;
    std::atomic<bool> released{false};
    std::atomic<int> lateCalls{0};
    std::atomic<int> calls{0};
    auto slowHandler = [&](const std::vector<URL>&) {
        ++calls;
        // Asked at the start and again after the sleep: the first finds a handler that began too
        // late, the second one that was still running when the release returned. Both stay at zero
        // if releasing the token waits for a running handler.
        if (released) ++lateCalls;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // widen the race, not a pass condition
        if (released) ++lateCalls;
    };
    // Replaces the fixture's watch, so its recorder gets nothing more and the slow handler is the
    // one under test.
    w.token = w.service->monitorDirectory(bookmarkOf(w.project), true, slowHandler, {});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) std::ofstream(w.project / ("w" + std::to_string(i % 50) + ".sketch")) << i;
    });
    auto until = std::chrono::steady_clock::now() + kWait;
    while (calls < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    // The test must go on after a failure here, since leaving it with the writer thread not joined
    // would end the whole program.
    EXPECT_GE(calls, 3);
    // Released while the writer is still making changes, so events are waiting and a handler is
    // likely to be running. The flag is set after the release has returned; calls before that are
    // allowed.
    w.token.reset();
    released = true;
    // Later events must not reach the handler; the service's own release of events goes on.
    for (int i = 0; i < 200; ++i) std::ofstream(w.project / "after.sketch") << i;
    stop = true;
    writer.join();
    // A second watch of the same folder still works, so the released one shared nothing it needed.
    Recorder rec;
    auto again = w.service->monitorDirectory(bookmarkOf(w.project), true, rec.onChange(), rec.onProblem());
    w.root.write("project/later.sketch", "L");
    EXPECT_TRUE(rec.waitForPaths({w.p("later.sketch")}));
    // Checked last, after a later change has made its way through the service, which gives a stray
    // call time to show itself.
    EXPECT_EQ(lateCalls, 0);
}

TEST(LinuxFileManagerService, AHandlerMayReleaseItsOwnWatch) {
    Watched w;
    std::promise<void> done;
    // Shared with the reader thread under a lock: the file written after the assignment orders the
    // two only through the kernel, which the thread checker cannot see.
    std::mutex mutex;
    std::shared_ptr<fundix::Observing> token;
    std::atomic<int> calls{0};
    auto watch = w.service->monitorDirectory(bookmarkOf(w.project), true, [&](const std::vector<URL>&) {
        if (calls++ == 0) {
            std::shared_ptr<fundix::Observing> own;
            {
                std::lock_guard lock(mutex);
                own = std::move(token);
            }
            // The release happens on the thread that is running this very handler, so it must not
            // wait for the handler to end, which would never happen. It is done outside the lock,
            // so the test thread is not held up meanwhile.
            own.reset();
            done.set_value();
        }
    }, {});
    {
        std::lock_guard lock(mutex);
        token = std::move(watch);
    }
    w.root.write("project/a.sketch", "A");
    EXPECT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
    w.root.write("project/b.sketch", "B");
    // The shared reader thread still serves the other watch after the release.
    EXPECT_TRUE(w.rec.waitForPaths({w.p("b.sketch")}));
    // The report of b.sketch to the other watch shows that the change was processed, so the
    // released handler would have had its chance to be called a second time.
    EXPECT_EQ(calls, 1);
}

}  // namespace linux_file_manager_service_tests

namespace linux_file_manager_service_tests {

// The watcher that owns the service may end inside one of its reports (a folder-watching store that
// lets go of its last reference while a report is delivered): the reader thread must neither run on
// the freed service nor deliver anything after it ended, whatever else is queued in the batch.
TEST(LinuxFileManagerService, TheServiceMayEndInsideItsOwnHandler) {
    // What is queued at the moment of the end depends on timing, so the same course is repeated
    // with a new service and new folders each round.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        TempFolder root{"fms-end-in-handler"};
        fs::create_directories(root / "a");
        fs::create_directories(root / "b");
        LinuxFileManagerService::Options options;
        options.cacheFolder = root / "cache";
        // The inner pointer is the one reference to the service held outside it. The handler moves
        // it out, so releasing its local copy ends the service there and leaves the holder empty
        // for the test thread.
        auto holder = std::make_shared<std::shared_ptr<LinuxFileManagerService>>(std::make_shared<LinuxFileManagerService>(options));
        std::mutex mutex;
        std::condition_variable cv;
        bool ended = false;
        bool gone = false;  // the service has ended, on the reader thread
        std::atomic<int> lateCalls{0};
        std::shared_ptr<fundix::Observing> first, second;
        auto handler = [&](const std::vector<URL>&) {
            std::unique_lock lock(mutex);
            // Anything delivered after the first report, for either watch, counts as late,
            // including a report from the same batch that was already being handed out.
            if (ended) {
                ++lateCalls;
                return;
            }
            ended = true;
            // Taken under the lock the test thread set them under; released outside it.
            auto tokens = std::pair{std::move(first), std::move(second)};
            auto service = std::move(*holder);
            lock.unlock();
            // The last outside references go here, on the reader thread: tokens, then the service.
            tokens = {};
            service.reset();
            // Told under the lock: once the test thread sees `gone` it ends the round and destroys
            // the condition variable, which a notification after the unlock could still be using.
            lock.lock();
            gone = true;
            cv.notify_all();
        };
        {
            // Held until both tokens are stored: a report from the first folder that came early
            // would otherwise find the second token not yet set and leave it alive.
            std::lock_guard lock(mutex);
            first = (*holder)->monitorDirectory(bookmarkOf(root / "a"), true, handler, {});
            second = (*holder)->monitorDirectory(bookmarkOf(root / "b"), true, handler, {});
        }
        // Both folders change in one burst, so one batch carries reports for both watches.
        for (int i = 0; i < 20; ++i) {
            std::ofstream(root / "a" / ("x" + std::to_string(i) + ".sketch")) << i;
            std::ofstream(root / "b" / ("y" + std::to_string(i) + ".sketch")) << i;
        }
        std::unique_lock lock(mutex);
        // The end is waited for before the late changes are made, so these meet a service that no
        // longer exists.
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return gone; }));
        lock.unlock();
        // Whatever was still queued never arrives.
        for (int i = 0; i < 5; ++i) std::ofstream(root / "a" / "after.sketch") << i;
        EXPECT_EQ(lateCalls, 0);
    }
}

}  // namespace linux_file_manager_service_tests
