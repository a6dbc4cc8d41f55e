#pragma once
// One line of history during a merge change-set walk. The handler stands on one commit and holds, for
// every path as that commit has it, the promise of that file's identity (only for files someone asked
// about). Handling a commit rewrites the map so it describes the commit's first parent; files a merge
// brought in are followed into its second parent by a handler placed there. The handlers of the two
// main lines also fold each file's changes, newest first, into one net change.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <variant>

#include <fundix/FilePath.h>
#include <fundix/ResultOperationBase.h>
#include <fundix/SHA.h>
#include <tesselmodel/CommitChangeSet.h>
#include <tesselmodel/FilePointers.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/ModificationRef.h>

#include "ravelin/FileIdPromise.h"

namespace ravelin {

class ChangeHandler;
using ChangeHandlerPtr = std::shared_ptr<ChangeHandler>;
using PromiseMap = std::map<fundix::FilePath, FileIdPromisePtr>;
using HandlerMap = std::map<fundix::SHA, ChangeHandlerPtr>;
// Makes an unresolved promise for a path at a revision; the flag asks for a resolved one.
using NewFileId = std::function<FileIdPromisePtr(const fundix::FilePath&, const fundix::SHA&, bool)>;

class ChangeHandler : public std::enable_shared_from_this<ChangeHandler> {
public:
    // A copy of a handler's map at one moment; the promises are shared, so identities found later
    // show through.
    struct FilesPromise {
        PromiseMap files;
        // Identity to path; an unresolved promise is reported and left out.
        std::map<tessel::FileId, fundix::FilePath> fileIds() const;
    };

    // One file's folded change on a line, and the commit it belongs to.
    struct Modification {
        struct Remove {
            fundix::FilePath path;
            friend bool operator==(const Remove&, const Remove&) = default;
        };
        struct Add {
            tessel::RepoFilePtr ptr;
            friend bool operator==(const Add&, const Add&) = default;
        };
        struct Update {
            tessel::RepoFilePtr ptr;
            friend bool operator==(const Update&, const Update&) = default;
        };
        fundix::SHA revision;
        std::variant<Remove, Add, Update> kind;
        friend bool operator==(const Modification&, const Modification&) = default;
    };

    // With a branch id the handler tracks modifications (the two main lines); without, it only
    // follows identities.
    ChangeHandler(PromiseMap files, std::optional<tessel::BranchId> targetBranchId, NewFileId newFileId);
    // The target's known files, each a promise resolved from the start.
    static ChangeHandlerPtr withTargetFiles(const std::map<fundix::FilePath, tessel::FileId>& targetFiles,
                                            std::optional<tessel::BranchId> targetBranchId, NewFileId newFileId);

    // Handles the commit `sha` whose change set is `changes`; `mergeParent` is its second parent.
    // May place new handlers into `handlers`.
    void handle(const fundix::SHA& sha, const std::optional<fundix::SHA>& mergeParent,
                const tessel::CommitChangeSet& changes, const fundix::ResultOperationBase* logger, HandlerMap& handlers);
    // Takes `slot` (the first parent's place), joining the handler already there.
    void moveInto(ChangeHandlerPtr& slot);
    void markComplete();

    FilesPromise filesPromise() const { return FilesPromise{files_}; }
    const PromiseMap& files() const { return files_; }
    bool tracksModifications() const { return tracker_.has_value(); }
    const std::map<FileIdPromisePtr, Modification, FileIdPromiseLess>& modifications() const;

    // The net change of each file by identity; where two records share an identity, the one the walk
    // met first (lowest in `order`) wins. Throws `RepoError::unresolvedFileId` for a promise without
    // identity.
    std::map<tessel::FileId, tessel::MergeModificationRef> modificationRefs(
        const std::map<fundix::SHA, std::int64_t>& order) const;

private:
    struct Tracker {
        std::map<FileIdPromisePtr, Modification, FileIdPromiseLess> modifications;
        std::set<FileIdPromisePtr, FileIdPromiseLess> modified;
        bool isComplete = false;
        tessel::BranchId targetBranchId;
    };

    void handleAdded(const tessel::AddedFile& file, const fundix::SHA& revision,
                     const std::optional<fundix::SHA>& mergeParent, HandlerMap& handlers);
    void handleModified(const fundix::FilePath& path, const fundix::SHA& revision);
    void handleDeleted(const fundix::FilePath& path, const fundix::SHA& revision);
    std::optional<tessel::Rename> handleRename(const tessel::Rename& rename, const fundix::SHA& revision);
    void link(const FileIdPromisePtr& promise, const fundix::FilePath& path);

    void trackAdd(const FileIdPromisePtr& promise, const fundix::FilePath& path, const fundix::SHA& revision);
    void trackModify(const FileIdPromisePtr& promise, const fundix::FilePath& path, const fundix::SHA& revision);
    void trackRename(const FileIdPromisePtr& promise, const fundix::FilePath& to, const fundix::SHA& revision);
    void trackDelete(const FileIdPromisePtr& promise, const fundix::FilePath& path, const fundix::SHA& revision);

    PromiseMap files_;
    NewFileId newFileId_;
    PromiseMap addedIds_;
    std::optional<Tracker> tracker_;
};

}  // namespace ravelin
