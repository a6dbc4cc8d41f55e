/*
 * Builds a temporary project world in which ghost-file code runs against real files while a test
 * controls the failures. GhostWorld owns the folder, the file service, the queue, the reducer and
 * the state. Its helpers fill the state and the disk, and reduce() then hands out the reducer
 * bound to that same state. Removals pass through FailingRemovals, which can refuse them on
 * demand. EffectSink carries effects from worker threads to the test thread, which waits for a
 * number of them and then takes them.
 */
#pragma once
// A project folder on the disk with its records in a shared state, a real file-manager service and
// operation queue, and the ghost-file reducer on them; for the reducer scripts and the lifecycle.

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <vector>

#include <fundix/Box.h>
#include <fundix/FileError.h>
#include <fundix/PlatformError.h>
#include <fundix/ResultOperationQueue.h>
#include <tesselcore/Ghosts/GhostFile.h>
#include <tesselcore/Ghosts/GhostFileReducer.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/TesselState.h>
#include <tesselmodel/User.h>

#include "../../support/TempFolder.h"

namespace ghost_fixtures {

namespace fs = std::filesystem;
using fundix::FilePath;
using fundix::URL;
using namespace tessel;

// An upper bound, not a sleep: a wait ends as soon as its condition holds, so only a failing test
// spends the full 20 seconds.
inline constexpr auto kGhostWait = std::chrono::seconds(20);

// The SHA is the same for every path, so two origins differ only in their path.
inline RepoFilePtr origin(const std::string& path) { return {FilePath(path), fundix::SHA("1234567abc"), std::nullopt, std::nullopt}; }

// The file service of the host, with removals that can be made to fail.
class FailingRemovals final : public tesselcore::FileManagerService {
public:
    explicit FailingRemovals(std::shared_ptr<tesselcore::FileManagerService> real) : real_(std::move(real)) {}
    // Atomic, so a test can flip it while another thread is calling removeItem.
    std::atomic<bool> failRemovals{false};

    // Every override except removeItem forwards straight to the real service, so moves, listings
    // and checks act on the actual disk.
    URLOperation moveItem(const URL& at, const URL& to, MoveProgressHandler p) override { return real_->moveItem(at, to, std::move(p)); }
    URLOperation placeItem(const URL& at, const URL& to) override { return real_->placeItem(at, to); }
    URLOperation applyDocument(const URL& from, const URL& to, const fundix::ArchiveFilter& f, const fundix::ReplacementPolicy& p) override {
        return real_->applyDocument(from, to, f, p);
    }
    fundix::ResultOperationPtr<std::vector<URL>> listFiles(const URL& in, bool r, bool h) override { return real_->listFiles(in, r, h); }
    fundix::ResultOperationPtr<std::vector<fundix::FilePath>> listDocumentPaths(const URL& in) override { return real_->listDocumentPaths(in); }
    std::shared_ptr<fundix::Observing> monitorDirectory(const fundix::FileBookmark& at, bool r, ChangeHandler c, ProblemHandler p) override {
        return real_->monitorDirectory(at, r, std::move(c), std::move(p));
    }
    URLOperation resolvedURL(const fundix::FileBookmark& of) override { return real_->resolvedURL(of); }
    URLOperation localURL(const fundix::LocalFilePtr& of) override { return real_->localURL(of); }
    fundix::ResultOperationPtr<fundix::Unit> removeItem(const URL& at) override {
        // The flag is read when removeItem is called. While it is set the real service is not
        // reached, so the item stays on the disk and the caller gets an EBUSY error for its path.
        if (failRemovals) return fundix::ResultOperation<fundix::Unit>::fail(fundix::posixFileError(EBUSY, at.path()));
        return real_->removeItem(at);
    }
    fundix::ResultOperationPtr<fundix::Unit> openFile(const URL& at) override { return real_->openFile(at); }
    fundix::ResultOperationPtr<fundix::Unit> revealFile(const URL& at) override { return real_->revealFile(at); }
    URL temporaryDirectory(const std::optional<URL>& f) override { return real_->temporaryDirectory(f); }
    tesselcore::FileItemKind itemExists(const URL& at) override { return real_->itemExists(at); }
    std::int64_t fileSize(const URL& of) override { return real_->fileSize(of); }
    fundix::ModificationDate modificationDate(const URL& of) override { return real_->modificationDate(of); }
    bool fileIsPresent(const URL& at) override { return real_->fileIsPresent(at); }

private:
    std::shared_ptr<tesselcore::FileManagerService> real_;
};

// Effects dispatched by jobs from the queue's threads.
class EffectSink {
public:
    void push(tesselcore::GhostFileEffect e) {
        std::lock_guard lock(mutex_);
        effects_.push_back(std::move(e));
        changed_.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The predicate is checked before sleeping, so effects pushed earlier count too. The count
        // is what the sink holds now, not what arrives during the call: after two pushes and a
        // take(), waitFor(1) needs a new push. Returns false if the time runs out first.
        return changed_.wait_for(lock, kGhostWait, [&] { return effects_.size() >= count; });
    }
    std::vector<tesselcore::GhostFileEffect> take() {
        std::lock_guard lock(mutex_);
        // Moves the effects out and leaves an empty list in one step under the lock, so no effect
        // is lost or returned twice.
        return std::exchange(effects_, {});
    }

private:
    // Guards effects_; push, waitFor and take all hold it when they touch the list.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<tesselcore::GhostFileEffect> effects_;
};

// One signed-in user with one project "P" (its folder on the disk, on branch "B1", never fetched)
// and a second branch "B2".
struct GhostWorld {
    // Members are initialised in declaration order, and later ones use earlier ones: folder needs
    // root, and reducer needs queue and files. Keep this order.
    testsupport::TempFolder root{"ghosts"};
    fs::path folder = root.path() / "Project";
    // Held by its concrete type so that tests can reach failRemovals; the reducer gets this same
    // object.
    std::shared_ptr<FailingRemovals> files =
        std::make_shared<FailingRemovals>(std::make_shared<tesselhost::LinuxFileManagerService>());
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("ghost-tests");
    tesselcore::GhostFileReducer reducer{queue, files};
    TesselState state;

    GhostWorld() {
        // Creates both "Project" and "Designs", before the bookmark for the project folder is made
        // below.
        fs::create_directories(folder / "Designs");
        state.user = UserId("U");
        state.users[UserId("U")] = makeUser(UserId("U"), Account{}, std::nullopt, std::nullopt);
        auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                    .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "",
                                    .name = "P", .folderURL = URL::fileURL(folder.string(), true),
                                    .bookmark = fundix::FileBookmark::make(URL::fileURL(folder.string(), true), {}),
                                    .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt,
                                    .privilege = std::nullopt, .repo = std::nullopt, .provider = VCSProvider::tessel,
                                    .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                                    .owner = std::nullopt, .project = std::nullopt});
        // Set before the project is stored in the state, so the stored record already has "B1"
        // active.
        project.mutate().branch = ActiveBranch::branch(BranchId("B1"));
        state.projects[ProjectId("P")] = project;
        for (const char* b : {"B1", "B2"})
            state.branches[BranchId(b)] = makeBranch({.id = BranchId(b), .projectId = ProjectId("P"), .name = b,
                                                      .displayName = std::nullopt, .discussionId = std::nullopt,
                                                      .remoteId = std::nullopt, .head = fundix::SHA(),
                                                      .origin = std::nullopt});
    }

    // A file of the branch with a repository version at `path` and the given local side.
    void putFile(const std::string& id, const std::string& path, fundix::LocalFileRef local, const std::string& branch = "B1") {
        // Head and origin get the same path and SHA, so the file shows no repository-side change
        // or rename.
        state.files[FileId(id)] = makeFile({.id = FileId(id), .branchId = BranchId(branch), .local = std::move(local),
                                            .head = RepoFileRef(origin(path)), .origin = RepoFileRef(origin(path))});
        // The file names its branch and the branch lists the file; both sides must be set. The
        // branch should be "B1" or "B2", the ones the constructor creates.
        state.branches[BranchId(branch)].mutate().fileIds.insert(FileId(id));
    }
    // The local side of a document on the disk (the file is written).
    fundix::LocalFileRef onDisk(const std::string& path) {
        auto url = URL::fileURL((folder / path).string());
        // Written only if missing, so a document a test has already changed keeps its content. The
        // path given to root starts at the temporary root, hence the prefix: "Designs/a" becomes
        // "Project/Designs/a", the same file as folder / path.
        if (!fs::exists(folder / path)) root.write((fs::path("Project") / path).string(), "document");
        return fundix::LocalFileRef::pointer(fundix::LocalFilePtr::make(url, URL::fileURL(folder.string(), true), {}));
    }
    // Holds a path alone and writes nothing, so the document need not exist on the disk.
    static fundix::LocalFileRef remembered(const std::string& path) { return fundix::LocalFileRef::pathOnly(FilePath(path)); }
    // A fixed time keeps tests independent of the clock.
    void setFetched() { state.projects[ProjectId("P")].mutate().lastFetch = fundix::RoundedDate::fromSeconds(1000); }

    tesselcore::GhostFileReducer::Reduce reduce() {
        // The callback captures this and passes on the world's own state, so the world must stay
        // alive and in place for as long as the returned function is used.
        return reducer.get([this](const tesselcore::GhostFileReducer::View&) { return tesselcore::GhostFileReducer::Context::borrowing(state); });
    }
    // Only computes where the ghost belongs, using the library's own path rule; it neither creates
    // the file nor checks for it.
    fs::path ghost(const std::string& documentPath) const { return folder / tesselcore::ghostRelativePath(FilePath(documentPath)).text(); }
    URL ghostURL(const std::string& documentPath) const { return URL::fileURL(ghost(documentPath).string()); }
};

}  // namespace ghost_fixtures
