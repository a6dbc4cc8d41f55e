/*
 * Runs scans of real temporary folders through UpdateLocalFilesOperation and compares what they
 * report as short strings. A Project holds the folder, the records and a forwarding service. A
 * test writes files, registers records for them, changes the disk and then calls run, which copies
 * the records, builds the operation and waits for its result. The order matters: a record's
 * pointer is made from the file on the disk, so it has to be tracked before the change under test.
 * Hooks in the service let a test delete a file or cancel the scan while it works. The last tests
 * cover the candidate list, an operation built without its preparation, and the result's JSON
 * form.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fundix/Coding.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselcore/Folders/UpdateLocalFilesOperation.h>
#include <tesselmodel/File.h>

#include "../../support/TempFolder.h"
#include "ScanSummary.h"

namespace update_local_files_tests {

using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using fundix::FileBookmark;
using fundix::FilePath;
using fundix::LocalFilePtr;
using fundix::URL;
using tessel::FileId;
namespace fs = std::filesystem;
using testsupport::TempFolder;
using FilesState = UpdateLocalFilesOperation::FilesState;

URL fileURL(const fs::path& p) { return URL::fileURL(p.string()); }
// The flag marks the URL as a folder without asking the disk, so a folder that was just renamed or
// deleted can still be reported as one.
URL folderURL(const fs::path& p) { return URL::fileURL(p.string(), true); }

// The real service, with hooks that count root listings and may act when a size is asked.
class ObservedService final : public FileManagerService {
public:
    explicit ObservedService(std::shared_ptr<FileManagerService> inner) : inner_(std::move(inner)) {}
    // Counts the calls that come through this wrapper, not what the inner service does on its own
    // behalf.
    std::atomic<int> listings{0};
    // Stays set from one scan to the next until a test clears it; an empty function is skipped.
    std::function<void()> onFileSize;
    std::function<void()> onListing;  // runs when a listing is asked for
    // Shares each listing with the scan that asked for it, so a test can still see after the scan
    // whether it was cancelled.
    std::vector<fundix::OperationPtr> handedOut;  // every listing, in order

    // Only listings and size queries are observed. Every other call goes straight to the inner
    // service, so a scan meets the real disk.
    URLOperation moveItem(const URL& a, const URL& b, MoveProgressHandler p) override { return inner_->moveItem(a, b, p); }
    URLOperation placeItem(const URL& a, const URL& b) override { return inner_->placeItem(a, b); }
    URLOperation applyDocument(const URL& a, const URL& b, const fundix::ArchiveFilter& f,
                               const fundix::ReplacementPolicy& r) override {
        return inner_->applyDocument(a, b, f, r);
    }
    fundix::ResultOperationPtr<std::vector<URL>> listFiles(const URL& in, bool r, bool h) override {
        return handOut(inner_->listFiles(in, r, h));
    }
    fundix::ResultOperationPtr<std::vector<FilePath>> listDocumentPaths(const URL& in) override {
        return handOut(inner_->listDocumentPaths(in));
    }
    std::shared_ptr<fundix::Observing> monitorDirectory(const FileBookmark& at, bool r, ChangeHandler c,
                                                        ProblemHandler p) override {
        return inner_->monitorDirectory(at, r, std::move(c), std::move(p));
    }
    URLOperation resolvedURL(const FileBookmark& of) override { return inner_->resolvedURL(of); }
    URLOperation localURL(const LocalFilePtr& of) override { return inner_->localURL(of); }
    fundix::ResultOperationPtr<fundix::Unit> removeItem(const URL& at) override { return inner_->removeItem(at); }
    fundix::ResultOperationPtr<fundix::Unit> openFile(const URL& at) override { return inner_->openFile(at); }
    fundix::ResultOperationPtr<fundix::Unit> revealFile(const URL& at) override { return inner_->revealFile(at); }
    URL temporaryDirectory(const std::optional<URL>& u) override { return inner_->temporaryDirectory(u); }
    FileItemKind itemExists(const URL& at) override { return inner_->itemExists(at); }
    std::int64_t fileSize(const URL& of) override {
        // The hook runs before the size is read, so a file it deletes is already missing for the
        // query that follows.
        if (onFileSize) onFileSize();
        return inner_->fileSize(of);
    }
    fundix::ModificationDate modificationDate(const URL& of) override { return inner_->modificationDate(of); }
    bool fileIsPresent(const URL& at) override { return inner_->fileIsPresent(at); }

private:
    // Serves both kinds of listing, whose results differ in type; the stored pointer keeps only
    // the common operation part. The listing is counted and stored before the hook runs, so a hook
    // that cancels the scan does so when the listing is on record but not yet returned to the
    // scan.
    template <class Listing>
    Listing handOut(Listing listing) {
        ++listings;
        handedOut.push_back(listing);
        if (onListing) onListing();
        return listing;
    }
    std::shared_ptr<FileManagerService> inner_;
};

// A project folder, its records and a scan of it.
struct Project {
    // A folder apart from the scanned one, so the service's cache does not turn up as documents.
    // Tests also use it as a place outside the project to move things to.
    TempFolder cache{"scan-cache"};
    TempFolder folder{"scan"};
    std::shared_ptr<ObservedService> service;
    // The pointer records, by path and by id, and those of them not yet in the repository.
    std::map<FilePath, FileId> local;
    // Joined with the path map by snapshot: a pointer reaches a scan only while its own path still
    // maps to its id.
    std::map<FileId, LocalFilePtr> localPointers;
    std::set<FileId> locallyAdded;
    // Filled by remote, recordedRemoved and gone; snapshot starts from a copy of it and adds the
    // pointer records.
    FilesState state;  // the other records
    std::map<std::string, std::string> nameOf;  // file id → name used in expectations

    Project() {
        LinuxFileManagerService::Options o;
        o.cacheFolder = cache.path();
        service = std::make_shared<ObservedService>(std::make_shared<LinuxFileManagerService>(o));
    }
    URL root() const { return folderURL(folder.path()); }
    fs::path operator/(std::string_view rel) const { return folder / rel; }
    void write(std::string_view rel, std::string_view content = "x") { folder.write(rel, content); }

    // Reads the file as it is now, so the file must exist already and the change under test must
    // come afterwards. The stored pointer then holds the old size, time and bookmark that the scan
    // compares with the disk. The returned copy lets a test compare them again later.
    LocalFilePtr track(const std::string& name, const std::string& rel, bool locallyAdded = false) {
        auto ptr = LocalFilePtr::make(fileURL(folder / rel), root(), {});
        FileId id(name);
        local.insert_or_assign(ptr.path, id);
        localPointers.insert_or_assign(id, ptr);
        // The parameter hides the member of the same name, hence the explicit access.
        if (locallyAdded) this->locallyAdded.insert(id);
        return ptr;
    }
    // A record with a path but no pointer. An unknown document found at that path takes this id
    // instead of becoming a new record: with X at x.sketch, writing x.sketch gives "X=x.sketch".
    void remote(const std::string& name, const std::string& rel) { state.remote.insert_or_assign(FilePath(rel), FileId(name)); }
    // Gives the scan a bookmark but no path, so the record can be recognised only by the file
    // itself, wherever that turns up.
    void recordedRemoved(const std::string& name, const FileBookmark& bookmark) {
        state.removed.emplace_back(FileId(name), bookmark);
    }
    // A record whose document is recorded as gone from `rel`, with the bookmark that last found it or
    // without, as the folder-event reducer hands it to a scan.
    void gone(const std::string& name, const std::string& rel, std::optional<FileBookmark> bookmark) {
        if (bookmark) state.removed.emplace_back(FileId(name), *bookmark);
        // The path is noted with or without a bookmark. When the bookmark finds the document
        // elsewhere, that place wins and a file at this path counts as new; otherwise the file at
        // this path is the record's.
        state.gone.insert_or_assign(FilePath(rel), FileId(name));
    }
    // What the next scan knows of the records a scan found gone (all of them committed).
    void recordGone(const UpdateLocalFilesResult& result) {
        // Folds back only the removals. Added and modified entries of the result are left out, so
        // this suits a scan that did nothing but lose documents.
        for (const auto& [id, bookmark] : result.removed) {
            auto pointer = localPointers.find(id);
            // A removed id without a pointer has no path to remember, so it is passed over.
            if (pointer == localPointers.end()) continue;
            // Copied, because erasing the pointer below ends the life of the path it holds.
            const FilePath path = pointer->second.path;
            local.erase(path);
            localPointers.erase(pointer);
            gone(id.rawValue, path.text(), bookmark);
        }
    }

    // What a scan is given: the pointer records read in place from a copy the snapshot keeps.
    FilesState snapshot() const {
        FilesState out = state;
        // The entries added below hold addresses into this map. Map nodes stay where they are, and
        // the scan's state shares ownership, so the addresses hold for as long as the state does.
        // Later calls of track or recordGone do not reach a scan that has its snapshot.
        auto kept = std::make_shared<const std::map<FileId, LocalFilePtr>>(localPointers);
        // Walking the map by path hands over the tracked records in path order, one for each path.
        // A pointer whose path was since taken by another id is left out.
        for (const auto& [path, id] : local)
            if (auto found = kept->find(id); found != kept->end() && found->second.path == path)
                out.local.push_back({&found->first, &found->second, locallyAdded.count(id) > 0});
        // Moves only the ownership; the map itself stays in place, so the addresses taken in the
        // loop remain valid.
        out.records = std::move(kept);
        return out;
    }
    // An empty set asks for the whole folder. make also sets up the preparation that supplies the
    // paths to examine; an operation built by its constructor alone ends with an error, as
    // RunWithoutPreparationFailsForItsPaths shows.
    std::shared_ptr<UpdateLocalFilesOperation> scan(std::set<URL> urls = {}) {
        return UpdateLocalFilesOperation::make(root(), tessel::BranchId("B"), snapshot(), service, std::move(urls));
    }
    // The records are copied at this call, and the result is not written back to them: a second
    // run compares the disk with the same stored pointers unless the test calls recordGone in
    // between.
    UpdateLocalFilesResult run(std::set<URL> urls = {}) {
        auto op = scan(std::move(urls));
        op->run();
        EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
        // Throws when the scan failed, so a failed scan cannot pass for one that found no changes.
        return op->getResult();
    }
};

using scan_summary::summary;

using Set = std::set<std::string>;

TEST(UpdateLocalFiles, CommonCasesOnARealFolder) {
    // Each case gets a project of its own. The URLs returned by the second step are the only
    // changes the scan is told of, and several cases differ in nothing but that set.
    struct Case {
        const char* name;
        std::function<void(Project&)> before;          // files and records
        std::function<std::set<URL>(Project&)> after;  // what happens on the disk; the changed URLs
        Set expected;
    };
    // Leaves the disk alone and reports no URL, which makes the scan one of the whole folder.
    auto full = [](Project&) { return std::set<URL>{}; };
    const Case cases[] = {
        {"nothing changed", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); }, full, {}},
        {"edited in place", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             // Appending keeps the same file and so its bookmark; the size grows from 1 to 5
             // bytes, and the record no longer matches the disk.
             std::ofstream(p / "a.sketch", std::ios::app) << "more";
             return std::set<URL>{fileURL(p / "a.sketch")};
         },
         {"A=a.sketch"}},
        {"saved as a new file under the same name",
         [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             p.write("a.sketch.tmp", "saved");
             // The rename deletes the old file, so A's bookmark finds nothing and the path
             // decides: the new file at a.sketch is A's document.
             fs::rename(p / "a.sketch.tmp", p / "a.sketch");
             return std::set<URL>{fileURL(p / "a.sketch")};
         },
         {"A=a.sketch"}},
        {"renamed, both paths changed", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::rename(p / "a.sketch", p / "b.sketch");
             // With both paths reported, A is examined and its bookmark leads to b.sketch, so the
             // file there is not taken for a new one.
             return std::set<URL>{fileURL(p / "b.sketch"), fileURL(p / "a.sketch")};
         },
         {"A=b.sketch"}},
        {"moved into another folder, both paths changed",
         [](Project& p) {
             p.write("a.sketch");
             p.write("other/b.sketch");
             p.track("A", "a.sketch");
             p.track("B", "other/b.sketch");
         },
         [](Project& p) {
             fs::create_directory(p / "sub");
             fs::rename(p / "a.sketch", p / "sub/a.sketch");
             return std::set<URL>{fileURL(p / "a.sketch"), fileURL(p / "sub/a.sketch")};
         },
         {"A=sub/a.sketch"}},
        {"its folder renamed, both folder paths changed",
         [](Project& p) {
             p.write("old/deep/a.sketch");
             p.track("A", "old/deep/a.sketch");
         },
         [](Project& p) {
             fs::rename(p / "old", p / "new");
             // The record lies two levels below the reported folder: a report of a folder covers
             // the records under it, even when the folder itself no longer exists.
             return std::set<URL>{folderURL(p / "old"), folderURL(p / "new")};
         },
         {"A=new/deep/a.sketch"}},
        {"moved where no report names it: followed there, its history kept",
         [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::create_directory(p / "sub");
             fs::rename(p / "a.sketch", p / "sub/a.sketch");
             // Only the old path is reported. A is examined because of it, and its bookmark finds
             // the file in sub although nothing names that folder.
             return std::set<URL>{fileURL(p / "a.sketch")};
         },
         {"A=sub/a.sketch"}},
        {"a new file at its path while the old one left unreported: the new file is the document",
         [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             // The old file lives on and the bookmark could still find it, but its new name is not
             // reported and another file holds A's path, so the path wins.
             fs::rename(p / "a.sketch", p / "a.sketch.backup");
             p.write("a.sketch", "saved");
             return std::set<URL>{fileURL(p / "a.sketch")};
         },
         {"A=a.sketch"}},
        {"saved as a new file renamed over it: the new file is the document",
         [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             p.write("a.sketch.tmp", "saved");
             fs::rename(p / "a.sketch.tmp", p / "a.sketch");
             // The temporary name is reported as well but no longer exists; it has no record, so
             // nothing comes of it.
             return std::set<URL>{fileURL(p / "a.sketch"), fileURL(p / "a.sketch.tmp")};
         },
         {"A=a.sketch"}},
        {"saved as a new file while the old one moved into a reported folder",
         [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::create_directory(p / "kept");
             fs::rename(p / "a.sketch", p / "kept/a.sketch");
             p.write("a.sketch", "saved");
             // Reporting the folder makes the moved file a candidate too. A then follows its
             // bookmark into kept, and the file written at the old path becomes a new record.
             // Without that report A would stay at a.sketch, as in the backup case above.
             return std::set<URL>{fileURL(p / "a.sketch"), folderURL(p / "kept")};
         },
         {"A=kept/a.sketch", "+a.sketch"}},
        {"moved into a folder, full rescan", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::create_directory(p / "sub");
             fs::rename(p / "a.sketch", p / "sub/a.sketch");
             return std::set<URL>{};
         },
         {"A=sub/a.sketch"}},
        {"renamed, only the new path changed", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::rename(p / "a.sketch", p / "b.sketch");
             // A's path is not reported, so A is not examined: the file at b.sketch looks unknown,
             // and A's loss goes unmentioned. With both paths reported the same rename gives
             // "A=b.sketch".
             return std::set<URL>{fileURL(p / "b.sketch")};
         },
         {"+b.sketch"}},
        {"deleted", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             fs::remove(p / "a.sketch");
             // The expected "-A" has no "!", which means the removal keeps the bookmark that last
             // found the document; a later scan can recognise it by that.
             return std::set<URL>{fileURL(p / "a.sketch")};
         },
         {"-A"}},
        {"moved out of the folder", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             // The file still exists and keeps its identity, but a place outside the project
             // folder counts as gone.
             fs::rename(p / "a.sketch", p.cache / "a.sketch");
             return std::set<URL>{};
         },
         {"-A"}},
        {"a folder of documents deleted",
         [](Project& p) {
             p.write("sub/a.sketch");
             p.write("sub/deep/b.sketch");
             p.write("c.sketch");
             p.track("A", "sub/a.sketch");
             p.track("B", "sub/deep/b.sketch");
             p.track("C", "c.sketch");
         },
         [](Project& p) {
             fs::remove_all(p / "sub");
             // A and B are examined because they lie under the reported folder; C lies beside it
             // and is still on the disk.
             return std::set<URL>{folderURL(p / "sub")};
         },
         {"-A", "-B"}},
        {"a changed folder is listed",
         [](Project&) {},
         [](Project& p) {
             p.write("sub/n.sketch");
             // Written but not reported, so it must be absent from the result: listing sub does
             // not widen the scan to the rest of the folder.
             p.write("other.sketch");
             return std::set<URL>{folderURL(p / "sub")};
         },
         {"+sub/n.sketch"}},
        {"a document recorded as removed comes back",
         [](Project& p) {
             p.write("away/r.sketch");
             p.recordedRemoved("R", FileBookmark::make(fileURL(p / "away/r.sketch"), {}));
         },
         [](Project& p) {
             // The bookmark was made before this move and a rename keeps the file, so R is found
             // under a path it never had.
             fs::rename(p / "away/r.sketch", p / "r.sketch");
             return std::set<URL>{fileURL(p / "r.sketch")};
         },
         {"R=r.sketch"}},
        {"an unknown document at the path of a repository-only file", [](Project& p) { p.remote("X", "x.sketch"); },
         [](Project& p) {
             p.write("x.sketch");
             return std::set<URL>{fileURL(p / "x.sketch")};
         },
         {"X=x.sketch"}},
        {"a new document", [](Project&) {},
         [](Project& p) {
             p.write("n.sketch");
             return std::set<URL>{};
         },
         {"+n.sketch"}},
        {"atomic-save leftovers", [](Project& p) { p.write("a.sketch"); p.track("A", "a.sketch"); },
         [](Project& p) {
             // For the moment the document exists only under a temporary name. A is neither
             // removed nor moved to that name, and the name ending in "~" makes no record either.
             fs::rename(p / "a.sketch", p / "a.sketch.sb-1a2b3c4d-XyZ");
             p.write("b.sketch~");
             return std::set<URL>{fileURL(p / "a.sketch"), fileURL(p / "a.sketch.sb-1a2b3c4d-XyZ"),
                                  fileURL(p / "b.sketch~")};
         },
         {}},
        {"names differing in letter case are two documents",
         [](Project& p) { p.write("Home.sketch"); p.track("H", "Home.sketch"); },
         [](Project& p) {
             // On a file system that ignores letter case this would overwrite Home.sketch instead
             // of making a second file.
             p.write("home.sketch");
             return std::set<URL>{};
         },
         {"+home.sketch"}},
        {"a locally added record at a repository file's path gives the repository record the document",
         [](Project& p) {
             p.write("x.sketch");
             // L is not in the repository yet while X is, at the same path. The document goes to
             // X, and L is dropped without a bookmark since its file now belongs to another
             // record.
             p.track("L", "x.sketch", true);
             p.remote("X", "x.sketch");
         },
         full, {"-L!", "X=x.sketch"}},
        // One path to the records, two names to the disk: the pointer names the file the disk holds.
        {"a document added here at a repository file's path in another Unicode form gives the repository record the document",
         [](Project& p) {
             // Here the accent is a separate character after a plain "e" (bytes cc 81), while the
             // repository path below uses the single character (c3 a9). The two are equal as paths
             // but not as file names.
             p.write("Cafe\xcc\x81.sketch");
             p.track("L", "Cafe\xcc\x81.sketch", true);
             p.remote("X", "Caf\xc3\xa9.sketch");
         },
         full, {"-L!", "X=Cafe\xcc\x81.sketch"}},
        {"an unknown document at a repository-only file's path in another Unicode form", [](Project& p) { p.remote("X", "Caf\xc3\xa9.sketch"); },
         [](Project& p) {
             // The expected pointer has the spelling on the disk, not the repository's: Linux
             // compares file names byte by byte, so the other spelling would not open this file.
             p.write("Cafe\xcc\x81.sketch");
             return std::set<URL>{};
         },
         {"X=Cafe\xcc\x81.sketch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        c.before(p);
        // The disk is changed before the scan is built, while the records still describe the state
        // before the change.
        auto urls = c.after(p);
        EXPECT_EQ(summary(p.run(urls)), c.expected);
    }
}

// A document missing when a scan looks (deleted, or written by removing the old file first, as some
// editors save) is recorded as gone; written anew at its path it is a new file, which the record's
// bookmark no longer finds. It is still that record's, never a second record of the path.
TEST(UpdateLocalFiles, ADocumentWrittenAnewWhereItsRecordLostItKeepsThatRecord) {
    struct Case {
        const char* name;
        bool whileScanning;  // removed as the first scan looks at it
        bool wholeFolder;    // the second scan is of the whole folder
    };
    for (const auto& c : {Case{"removed, then written anew", false, false}, Case{"removed while a scan looks at it", true, false},
                          Case{"removed, then written anew; the whole folder scanned", false, true}}) {
        SCOPED_TRACE(c.name);
        Project p;
        p.write("a.sketch", "first");
        p.track("A", "a.sketch");
        const std::set<URL> reported{fileURL(p / "a.sketch")};
        if (c.whileScanning)
            p.service->onFileSize = [&] { fs::remove(p / "a.sketch"); };
        else
            fs::remove(p / "a.sketch");
        // placeholder
        const auto first = p.run(reported);
        // Cleared before the second scan, which would otherwise delete the file written anew as
        // soon as its size is asked for.
        p.service->onFileSize = nullptr;
        ASSERT_EQ(summary(first), Set{"-A"});
        // Turns A from a tracked pointer into a record known as gone from a.sketch. Without this
        // step the second scan would merely see a tracked file replaced.
        p.recordGone(first);
        p.write("a.sketch", "written anew");
        // The result must be "A=a.sketch" and not "+a.sketch": the old bookmark fails, so the path
        // at which A was lost ties the new file to it.
        EXPECT_EQ(summary(p.run(c.wholeFolder ? std::set<URL>{} : reported)), Set{"A=a.sketch"});
    }

    struct Placed {
        const char* name;
        std::function<std::set<URL>(Project&)> arrange;
        Set expected;
    };
    const Placed placed[] = {
        {"recorded as gone without a bookmark",
         [](Project& p) {
             // G has no bookmark, so its path is the only thing that can connect the file to it.
             p.gone("G", "g.sketch", std::nullopt);
             p.write("g.sketch");
             return std::set<URL>{fileURL(p / "g.sketch")};
         },
         {"G=g.sketch"}},
        {"another record's document moved onto the path stays that record's",
         [](Project& p) {
             p.gone("G", "g.sketch", std::nullopt);
             p.write("b.sketch");
             p.track("B", "b.sketch");
             // The file at g.sketch is now B's by its bookmark and G's by its path. The bookmark
             // goes first, and G stays gone.
             fs::rename(p / "b.sketch", p / "g.sketch");
             return std::set<URL>{fileURL(p / "b.sketch"), fileURL(p / "g.sketch")};
         },
         {"B=g.sketch"}},
        {"the document found by its bookmark elsewhere: the file at its path is a new one",
         [](Project& p) {
             p.write("away/r.sketch");
             // The record was lost at r.sketch, but its bookmark belongs to the file in away. Both
             // places are reported, so the scan can tell R's document from the new file at the old
             // path.
             p.gone("R", "r.sketch", FileBookmark::make(fileURL(p / "away/r.sketch"), {}));
             p.write("r.sketch", "new");
             return std::set<URL>{fileURL(p / "r.sketch"), folderURL(p / "away")};
         },
         {"R=away/r.sketch", "+r.sketch"}},
    };
    for (const auto& c : placed) {
        SCOPED_TRACE(c.name);
        Project p;
        auto urls = c.arrange(p);
        EXPECT_EQ(summary(p.run(urls)), c.expected);
    }
}

// A document rewritten as a new file, whose old inode number an item of another kind took outside the
// folder (a socket), keeps its record: that item is not the document, which is still at its path.
TEST(UpdateLocalFiles, ARewrittenDocumentIsNotTakenForASocketUnderItsOldNumber) {
    Project p;
    p.write("a.sketch", "first");
    p.track("A", "a.sketch");
    // Only the inode number is swapped below. The bookmark needs a further mark of identity for
    // the mismatch to be noticeable, so the test is skipped where the file system gives none.
    if (!p.localPointers.at(FileId("A")).bookmark.documentId) GTEST_SKIP() << "no inode generations on this file system";
    p.write("a.sketch.new", "saved");
    // A's path now holds another file than the one its bookmark was made for.
    fs::rename(p / "a.sketch.new", p / "a.sketch");
    const auto socketPath = p.cache / "socket";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, to leave room for the terminating zero that strcpy writes into the fixed-size
    // array.
    ASSERT_LT(socketPath.native().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // bind creates the socket's entry on the disk, and closing the descriptor does not remove it,
    // so lstat still finds it below.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    struct stat st{};
    ASSERT_EQ(::lstat(socketPath.c_str(), &st), 0);
    // As if the socket had been given the document's freed number.
    p.localPointers.at(FileId("A")).bookmark.fileID = static_cast<std::int64_t>(st.st_ino);
    // Had the socket been taken for the document, A would seem to have left the folder and be
    // reported as removed.
    EXPECT_EQ(summary(p.run()), Set{"A=a.sketch"});
}

TEST(UpdateLocalFiles, PointersCarryWhatIsOnTheDisk) {
    Project p;
    p.write("a.sketch", "1");
    // Keeps the pointer as it was before any change, for the bookmark comparisons below.
    auto stored = p.track("A", "a.sketch");
    std::ofstream(p / "a.sketch", std::ios::app) << "23";
    auto edited = p.run({fileURL(p / "a.sketch")});
    ASSERT_EQ(edited.modified.count(FileId("A")), 1u);
    const auto& ptr = edited.modified.at(FileId("A"));
    // One byte written at first and two appended.
    EXPECT_EQ(ptr.size, 3);
    EXPECT_EQ(ptr.modified, fundix::ModificationDate::of(fileURL(p / "a.sketch")));
    EXPECT_EQ(ptr.bookmark, stored.bookmark) << "the same file keeps its bookmark";

    // Written under another name while the old file still exists, so the two cannot share an inode
    // number and the comparison below is reliable.
    p.write("a.sketch.new", "fresh");
    fs::rename(p / "a.sketch.new", p / "a.sketch");
    // The records still hold the first pointer, since the previous result was not stored; this
    // scan too compares with the state before both changes.
    auto replaced = p.run({fileURL(p / "a.sketch")});
    EXPECT_NE(replaced.modified.at(FileId("A")).bookmark.fileID, stored.bookmark.fileID) << "a new file, a new bookmark";
}

// A document that kept its record's size and time is still examined when anything else of its record
// changed: another file in its place, or the same file reached at another path. What the record
// learns is checked.
TEST(UpdateLocalFiles, SameSizeAndTimeDoNotHideAnotherFile) {
    struct Case {
        const char* name;
        std::function<void(Project&)> change;
        std::optional<std::string> path;  // the record's new path; none: the record is unchanged
    };
    // Copies the time of the first path to the second, so that neither size nor time tells the two
    // files apart.
    auto sameTimeAs = [](const fs::path& from, const fs::path& to) { fs::last_write_time(to, fs::last_write_time(from)); };
    const Case cases[] = {
        {"unchanged", [](Project&) {}, std::nullopt},
        {"replaced by a copy with the same size and time",
         [&](Project& p) {
             p.write("a.sketch.new", "x");
             sameTimeAs(p / "a.sketch", p / "a.sketch.new");
             // A rename keeps the modification time set just before, so a.sketch shows the same
             // size and time as its record but is another file.
             fs::rename(p / "a.sketch.new", p / "a.sketch");
         },
         "a.sketch"},
        {"moved into a folder, a copy with the same size and time left at its path",
         [&](Project& p) {
             fs::create_directory(p / "sub");
             fs::rename(p / "a.sketch", p / "sub/a.sketch");
             p.write("a.sketch", "x");
             // A's path looks unchanged by size and time, yet A's own document is in sub. Only the
             // identity of the file shows it.
             sameTimeAs(p / "sub/a.sketch", p / "a.sketch");
         },
         "sub/a.sketch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        p.write("a.sketch", "x");
        const auto stored = p.track("A", "a.sketch");
        c.change(p);
        const auto result = p.run();
        EXPECT_FALSE(result.removed.count(FileId("A")));
        auto it = result.modified.find(FileId("A"));
        // Stops the case on a mismatch, because the lines below read through the iterator.
        ASSERT_EQ(it != result.modified.end(), c.path.has_value());
        if (!c.path) continue;
        EXPECT_EQ(it->second.path.text(), *c.path);
        // In the moved case the file is the same one and its bookmark still differs from the
        // stored one, so a bookmark covers more than the file's identity.
        EXPECT_NE(it->second.bookmark, stored.bookmark) << "the record learns the file it now points to";
    }
}

TEST(UpdateLocalFiles, NothingOutsideTheFolderBecomesACandidateOrAPointer) {
    Project p;
    TempFolder outside("scan-outside");
    outside.write("secret.sketch", "S");
    p.write("inside.sketch");
    fs::create_symlink(outside / "secret.sketch", p / "link.sketch");
    // Gives a path inside the project that leads to the outside folder, through which both
    // secret.sketch and the moved t.sketch can be reached.
    fs::create_directory_symlink(outside.path(), p / "linkdir");
    // A record whose bookmark now leads out of the folder through a link it was moved behind.
    p.write("t.sketch");
    p.track("T", "t.sketch");
    // T's bookmark still finds its file, but outside the project, so T has to be reported as
    // removed rather than given a pointer there.
    fs::rename(p / "t.sketch", outside / "t.sketch");

    // Five ways out: a plain outside path, one that climbs out with "..", a link to a file, a file
    // behind a linked folder, and a record whose document left. None may give an added or modified
    // entry. inside.sketch is not reported, so it is absent as well.
    auto result = p.run({fileURL(outside / "secret.sketch"), URL::fileURL((p / "sub/../../x.sketch").string()),
                         fileURL(p / "link.sketch"), fileURL(p / "linkdir/secret.sketch"), fileURL(p / "t.sketch")});
    EXPECT_EQ(summary(result), (Set{"-T"}));
}

TEST(UpdateLocalFiles, UpToFiftyChangedURLsAreLookedAtOneByOne) {
    // The two sides of the limit: 50 reported URLs are still looked at singly, 51 turn the scan
    // into one of the whole folder.
    for (std::size_t count : {std::size_t{50}, std::size_t{51}}) {
        SCOPED_TRACE(count);
        Project p;
        std::set<URL> urls;
        for (std::size_t i = 0; i < count; ++i) {
            p.write("d" + std::to_string(i) + ".sketch");
            urls.insert(fileURL(p / ("d" + std::to_string(i) + ".sketch")));
        }
        p.write("unreported.sketch");
        auto result = p.run(urls);
        EXPECT_EQ(p.service->listings, count == 50 ? 0 : 1);
        // With 50 URLs the result is just those. With 51 the listing adds unreported.sketch, which
        // makes 52.
        EXPECT_EQ(result.added.size(), count == 50 ? 50u : 52u) << "a full listing finds the unreported document too";
    }
}

TEST(UpdateLocalFiles, TwoRecordsOnOneFileSettleByWhatChanged) {
    // B's bookmark fails and a file sits at its path: B is placed there. A's document then moves onto
    // that path unchanged: A takes the path, B loses it.
    Project p;
    p.write("c.sketch", "a");  // written first, so that it never reuses the deleted file's inode
    p.track("A", "c.sketch");
    p.write("b.sketch", "old b");
    p.track("B", "b.sketch");
    fs::remove(p / "b.sketch");
    fs::rename(p / "c.sketch", p / "b.sketch");
    // Unlike a plain deletion, which gives "-B", B is removed without a bookmark here: the file it
    // was placed on belongs to A.
    EXPECT_EQ(summary(p.run({fileURL(p / "b.sketch"), fileURL(p / "c.sketch")})), (Set{"A=b.sketch", "-B!"}));
}

TEST(UpdateLocalFiles, CancellationBetweenTwoFilesGivesNoResult) {
    Project p;
    p.write("a.sketch");
    p.write("b.sketch");
    p.track("A", "a.sketch");
    p.track("B", "b.sketch");
    // Both edited since, so that both are examined through the service.
    std::ofstream(p / "a.sketch", std::ios::app) << "more";
    std::ofstream(p / "b.sketch", std::ios::app) << "more";
    auto op = p.scan();
    // The service keeps the hook and the operation is given the service, so a strong pointer in
    // the hook would make a cycle in which each keeps the other alive.
    std::weak_ptr<UpdateLocalFilesOperation> weak = op;
    // Cancels at the first size query, so the scan is stopped while the other document is still to
    // be examined.
    p.service->onFileSize = [weak] {
        if (auto o = weak.lock()) o->cancel();
    };
    op->run();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
    ASSERT_TRUE(op->error().has_value());
    // What was found before the cancellation is not handed out as a partial result: the operation
    // ends with an error and no value.
    EXPECT_EQ(op->valuePtr(), nullptr);
}

// A cancelled scan stops its listings: the walk of a large folder for a scan that was replaced must
// not hold the queue beside the scan that replaced it.
TEST(UpdateLocalFiles, CancellingAScanCancelsItsListings) {
    for (bool wholeFolder : {true, false}) {
        SCOPED_TRACE(wholeFolder ? "the whole folder, cancelled before it runs" : "a changed folder, cancelled while it is listed");
        Project p;
        p.write("sub/a.sketch");
        p.write("sub/deeper/b.sketch");
        std::shared_ptr<UpdateLocalFilesOperation> op;
        if (wholeFolder) {
            op = p.scan();
            // Cancelled before it runs, the scan must still pass the cancellation on to its
            // listing, or the wait below would time out.
            op->cancel();
        } else {
            // Captures the variable by reference because op is assigned only on the next line.
            // This relies on the folder being listed once the scan runs, not while it is being
            // built.
            p.service->onListing = [&op] { op->cancel(); };
            op = p.scan({folderURL(p / "sub")});
        }
        op->run();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
        EXPECT_TRUE(op->isCancelled());
        // One listing in both cases: sub and the folder inside it do not need one each.
        ASSERT_EQ(p.service->handedOut.size(), 1u);
        auto listing = p.service->handedOut.front();
        // The scan may end before the preparation that asked for the listing has handed it over; a
        // listing never cancelled would never finish.
        ASSERT_TRUE(listing->waitUntilFinished(std::chrono::seconds(20)));
        EXPECT_TRUE(listing->isCancelled());
        EXPECT_FALSE(listing->succeeded()) << "a cancelled listing gives no result";
    }
}

// The candidates of a whole-folder scan are the tracked and the listed paths in path order, each
// once: what an ordered set of both gives, tracked paths put in first.
TEST(UpdateLocalFiles, WholeFolderCandidatesAreTheOrderedUnionOfTrackedAndListedPaths) {
    const std::string composed = "caf\xC3\xA9.sketch";      // "é" as one code point
    const std::string decomposed = "cafe\xCC\x81.sketch";   // "e" and a combining accent
    struct Case {
        const char* name;
        std::vector<std::string> tracked;
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"nothing", {}, {}},
        {"only tracked (all deleted)", {"b.sketch", "a/c.sketch"}, {}},
        {"only listed, unordered, with repeats and empty entries", {}, {"z.sketch", "", "a/b.sketch", "z.sketch", "A.sketch", "a.sketch"}},
        {"interleaved", {"b.sketch", "d/e.sketch", "x.sketch"}, {"x.sketch", "a.sketch", "c.sketch", "d/e.sketch", "d/a.sketch", "y.sketch"}},
        {"a tracked path listed in its other normal form", {composed, "z.sketch"}, {"a.sketch", decomposed, "z.sketch"}},
        {"one listed path in both normal forms", {"a.sketch"}, {decomposed, "b.sketch", composed}},
        {"letters beyond ASCII among plain ones", {"\xC3\xA0.sketch", "Z.sketch"}, {"\xC3\xA1.sketch", "z.sketch", "a.sketch", composed}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the tracked paths in order and keeps each once, the same form in which
        // Project::snapshot hands them over.
        std::map<FilePath, LocalFilePtr> pointers;
        for (const auto& p : c.tracked) pointers.emplace(FilePath(p), LocalFilePtr{FilePath(p), 0, {}, {}});
        // Shared by all entries, as the candidates depend on the paths alone. The entries hold its
        // address and those of the pointers, which stay in place until the turn of the loop ends.
        const FileId id("F");
        std::vector<UpdateLocalFilesOperation::Tracked> tracked;
        for (const auto& [path, pointer] : pointers) tracked.push_back({&id, &pointer, false});
        std::vector<FilePath> listed;
        for (const auto& p : c.listed) listed.emplace_back(p);
        // Inserting an equal path leaves the first spelling in the set, so a tracked spelling wins
        // over a listed one, and among listed ones the earlier wins. In the case with both normal
        // forms listed, a.sketch and three listed entries give three candidates, the accented one
        // in its decomposed form.
        std::set<FilePath> expected;
        for (const auto& [path, pointer] : pointers) expected.insert(path);
        for (const auto& p : listed)
            if (!p.isEmpty()) expected.insert(p);
        const auto got = UpdateLocalFilesOperation::wholeFolderCandidates(tracked, listed);
        // Stops here on a difference, since the loop below advances an iterator through the
        // expected set once for each candidate.
        ASSERT_EQ(got.size(), expected.size());
        auto want = expected.begin();
        // Compared by text: of two spellings of one path, the one kept is the set's.
        for (std::size_t i = 0; i < got.size(); ++i, ++want) EXPECT_EQ(got[i].text(), want->text()) << i;
    }
}

TEST(UpdateLocalFiles, RunWithoutPreparationFailsForItsPaths) {
    Project p;
    // Calls the constructor directly instead of make, so nothing supplies the paths the operation
    // requires before it can work.
    auto op = std::make_shared<UpdateLocalFilesOperation>(p.root(), tessel::BranchId("B"), FilesState{}, p.service,
                                                          std::set<URL>{});
    op->run();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(20)));
    try {
        op->getResult();
        // Reached only if the result was handed out without an error.
        FAIL() << "ran without its paths";
    } catch (const fundix::RunError& e) {
        EXPECT_EQ(e.kind(), fundix::RunError::Kind::requirementNotSet);
    }
}

TEST(UpdateLocalFilesResult, JSONReadsBackAndRequiresEveryKey) {
    // Made-up values with no file behind them; this test checks only the written form and touches
    // no disk.
    FileBookmark mark;
    mark.fileID = 7;
    mark.volumeID = 9;
    mark.originalPath = "/p/a.sketch";
    LocalFilePtr ptr{FilePath("a.sketch"), 3, fundix::ModificationDate(1700000000, 5), mark};
    tessel::NewFile record;
    record.id = FileId("N");
    record.branchId = tessel::BranchId("B");
    record.local = fundix::LocalFileRef::pointer(ptr);
    UpdateLocalFilesResult r;
    r.added.push_back(tessel::makeFile(record));
    r.removed[FileId("G")] = mark;
    // A removal without a bookmark must stay distinct from one with a bookmark, so it is written
    // as an explicit null.
    r.removed[FileId("D")] = std::nullopt;
    r.modified[FileId("M")] = ptr;

    auto json = fundix::toJson(r);
    const auto bookmarkJson = fundix::toJson(mark);
    // A map is written as one flat array in which each id is followed by its value, in id order: D
    // comes before G although G was put in first.
    EXPECT_EQ(json["removed"], fundix::Json::array({"D", nullptr, "G", bookmarkJson}));
    EXPECT_EQ(json["modified"], fundix::Json::array({"M", fundix::toJson(ptr)}));
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    // Checks the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"added", "removed", "modified"}));

    auto back = fundix::fromJson<UpdateLocalFilesResult>(json);
    EXPECT_EQ(summary(back), summary(r));
    EXPECT_EQ(back.removed, r.removed);
    EXPECT_EQ(back.modified, r.modified);
    // The added record is compared by its local pointer, which takes in path, size, time and
    // bookmark.
    EXPECT_EQ(back.added.at(0)->local(), r.added.at(0)->local());

    for (const char* key : {"added", "removed", "modified"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each turn, so that one key is missing at a time and each is shown to be
        // required.
        auto missing = json;
        missing.erase(key);
        EXPECT_THROW(fundix::fromJson<UpdateLocalFilesResult>(missing), fundix::DecodingError);
    }
    auto odd = json;
    // An id with no value after it: an array of odd length cannot be read as pairs and must be
    // refused.
    odd["removed"] = fundix::Json::array({"D"});
    EXPECT_THROW(fundix::fromJson<UpdateLocalFilesResult>(odd), fundix::DecodingError);
}

}  // namespace update_local_files_tests
