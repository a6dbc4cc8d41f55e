#pragma once
// The scan of one branch folder against the branch's file records. Created from a snapshot of the
// records and the URLs a folder watch reported (none: the whole folder), it reads the disk through the
// file-manager service and gives what the records must learn; it writes nothing.
//
// Paths are keyed exactly (letter case counts): on Linux "Home.sketch" and "home.sketch" are two
// documents, and both keep their record.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fundix/FileBookmark.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/Identifier.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Folders/UpdateLocalFilesResult.h"

namespace tesselcore {

class UpdateLocalFilesOperation final : public fundix::ResultOperation<UpdateLocalFilesResult> {
public:
    // A record whose local reference is a pointer, read in place: a snapshot of a large project
    // shares its records instead of copying each pointer.
    struct Tracked {
        const tessel::FileId* id = nullptr;
        const fundix::LocalFilePtr* pointer = nullptr;
        bool locallyAdded = false;  // not yet in the repository
        const fundix::FilePath& path() const { return pointer->path; }
    };

    // The branch's records as the scan needs them.
    struct FilesState {
        // Records whose local reference is a pointer, in the order of their paths and each path once
        // (`inPathOrder`). They point into `records`, which the snapshot keeps alive.
        std::vector<Tracked> local;
        std::shared_ptr<const void> records;
        // Records whose document is recorded as gone, with the bookmark that last found it.
        std::vector<std::pair<tessel::FileId, fundix::FileBookmark>> removed;
        // Records whose document is recorded as gone, with a bookmark or without, by the path it was
        // last at: a document that stands there again and that no record takes is theirs.
        std::map<fundix::FilePath, tessel::FileId> gone;
        // Records with no local reference but a repository origin, by the origin's path.
        std::map<fundix::FilePath, tessel::FileId> remote;

        // The pointer record at a path; null when none.
        const Tracked* tracked(const fundix::FilePath& path) const;
    };

    // Puts records into the order of their paths; records of one path keep their order.
    static void inPathOrder(std::vector<Tracked>& records);

    // Up to this many changed URLs are looked at one by one; more make a listing of the whole folder.
    static constexpr std::size_t maxChangedURLs = 50;

    static std::shared_ptr<UpdateLocalFilesOperation> make(fundix::URL root, tessel::BranchId branchId,
                                                           FilesState currentState, FileManagerServicePtr fileManager,
                                                           std::set<fundix::URL> urls);
    // The same over a snapshot that others share (a scan effect that may be copied before it runs).
    static std::shared_ptr<UpdateLocalFilesOperation> make(fundix::URL root, tessel::BranchId branchId,
                                                           std::shared_ptr<const FilesState> currentState,
                                                           FileManagerServicePtr fileManager, std::set<fundix::URL> urls);

    UpdateLocalFilesOperation(fundix::URL root, tessel::BranchId branchId, FilesState currentState,
                              FileManagerServicePtr fileManager, std::set<fundix::URL> urls);
    UpdateLocalFilesOperation(fundix::URL root, tessel::BranchId branchId, std::shared_ptr<const FilesState> currentState,
                              FileManagerServicePtr fileManager, std::set<fundix::URL> urls);

    const fundix::URL root;
    const tessel::BranchId branchId;
    const FileManagerServicePtr fileManager;
    const std::shared_ptr<const FilesState> sharedState;  // never null
    const FilesState& currentState;
    // The candidate paths, in path order and each once; set by the preparation before the body runs.
    std::shared_ptr<const std::vector<fundix::FilePath>> paths;
    // Which records of `trackedRecords()` still describe their document, as the file-manager service
    // answers it; a scan of the whole folder asks beside its listing, else the body asks.
    std::optional<std::vector<bool>> unchangedRecords;
    const std::set<fundix::URL> urls;

    // The path of a URL inside the project folder; none outside it (or for the folder itself, or a
    // path with "..").
    std::optional<fundix::FilePath> candidatePath(const fundix::URL& url) const;

    // The candidates of a scan of the whole folder: the tracked paths and the listed ones (in any
    // order, with repeats; empty ones left out), in path order and each once. Of two spellings of one
    // path, the tracked one, else the first listed, is kept.
    static std::vector<fundix::FilePath> wholeFolderCandidates(const std::vector<Tracked>& tracked,
                                                               const std::vector<fundix::FilePath>& listed);

    // Cancels the preparation too: a listing of a scan that was replaced stops at its next entry.
    void cancel() override;

protected:
    UpdateLocalFilesResult executeSync() override;

private:
    // The pointer records of the candidate paths, in path order: what is asked of the service before
    // each document is examined (in a rescan nearly every document is unchanged).
    std::vector<const fundix::LocalFilePtr*> trackedRecords(const std::vector<fundix::FilePath>* candidates) const;
    void attachPreparation();
    void keepPreparation(const fundix::OperationPtr& operation);

    // The records `unchangedRecords` answers for, when the preparation asked.
    std::vector<const fundix::LocalFilePtr*> askedRecords_;
    std::mutex preparationMutex_;
    std::vector<std::weak_ptr<fundix::ResultOperationBase>> preparation_;
};

}  // namespace tesselcore
