/*
 * Follows file identities backwards through commits, from newer to older. files_ maps each known
 * path to the promise of its file id at the point reached; handle applies one commit in reverse,
 * so an addition gives up its path, a deletion brings one back and a rename moves a promise from
 * the new path to the old. Where lines of history meet, link and moveInto tie the promises that
 * two handlers hold for one path. A handler built with a target branch also records changes per
 * promise in tracker_ until markComplete, and modificationRefs turns them into results once their
 * ids are resolved.
 */
#include "ravelin/ChangeHandler.h"

#include <fundix/Assert.h>
#include <fundix/UUID.h>
#include <tesselmodel/RepoError.h>

namespace ravelin {
namespace {

using fundix::FilePath;
using fundix::LogLevel;
using fundix::SHA;

tessel::RepoFilePtr ptr(const FilePath& path, const SHA& revision) { return tessel::RepoFilePtr{path, revision, {}, {}}; }

// Removes the entry as it hands the promise over, so the path is free for another file at once;
// null when the path is unknown.
FileIdPromisePtr take(PromiseMap& map, const FilePath& path) {
    auto node = map.extract(path);
    return node.empty() ? nullptr : std::move(node.mapped());
}

}  // namespace

// If two paths resolve to one id, the path visited last wins. An unresolved promise trips the
// assertion and is otherwise left out.
std::map<tessel::FileId, FilePath> ChangeHandler::FilesPromise::fileIds() const {
    std::map<tessel::FileId, FilePath> ids;
    for (const auto& [path, promise] : files) {
        FUNDIX_ASSERT(promise->isResolved(), "All file ids should be resolved at this point");
        if (promise->isResolved()) ids.insert_or_assign(*promise->fileId(), path);
    }
    return ids;
}

ChangeHandler::ChangeHandler(PromiseMap files, std::optional<tessel::BranchId> targetBranchId, NewFileId newFileId)
    : files_(std::move(files)), newFileId_(std::move(newFileId)) {
    // Without a target branch there is no tracker and the track methods return at once;
    // handleAdded makes such handlers for a merge's second parent.
    if (targetBranchId) tracker_ = Tracker{{}, {}, false, std::move(*targetBranchId)};
}

ChangeHandlerPtr ChangeHandler::withTargetFiles(const std::map<FilePath, tessel::FileId>& targetFiles,
                                                std::optional<tessel::BranchId> targetBranchId, NewFileId newFileId) {
    PromiseMap files;
    for (const auto& [path, id] : targetFiles) files[path] = FileIdPromise::make(id, FilePath::empty, SHA::empty);
    return std::make_shared<ChangeHandler>(std::move(files), std::move(targetBranchId), std::move(newFileId));
}

const std::map<FileIdPromisePtr, ChangeHandler::Modification, FileIdPromiseLess>& ChangeHandler::modifications() const {
    static const std::map<FileIdPromisePtr, Modification, FileIdPromiseLess> none;
    return tracker_ ? tracker_->modifications : none;
}

// The order matters. Additions go first and free their paths: with a.txt renamed to b.txt and a
// new a.txt added, the rename then finds a.txt vacant. Deletions follow the renames because
// handleDeleted expects the path to be vacated already, and because it looks in addedIds_ for a
// file replaced in place.
void ChangeHandler::handle(const SHA& sha, const std::optional<SHA>& mergeParent, const tessel::CommitChangeSet& changes,
                           const fundix::ResultOperationBase* logger, HandlerMap& handlers) {
    auto log = [&](const std::function<std::string()>& line) {
        if (logger) logger->log(LogLevel::verbose, line);
    };
    for (const auto& file : changes.added) {
        log([&] { return "added " + file.path.text() + (file.from ? " from " + file.from->text() : ""); });
        handleAdded(file, sha, mergeParent, handlers);
    }
    std::vector<tessel::Rename> deferred;
    for (const auto& rename : changes.renamed) {
        log([&] { return "rename " + rename.from().text() + " -> " + rename.to().text(); });
        if (auto parked = handleRename(rename, sha)) deferred.push_back(*parked);
    }
    for (const auto& path : changes.modified) {
        log([&] { return "modified " + path.text(); });
        handleModified(path, sha);
    }
    for (const auto& path : changes.deleted) {
        log([&] { return "deleted " + path.text(); });
        handleDeleted(path, sha);
    }
    // Only now is it known which additions no deletion at the same path has taken: those files
    // begin here and get a fresh id. Additions that came with a merge are not put in addedIds_, so
    // this loop leaves their ids open for the second parent's line.
    for (const auto& [path, promise] : addedIds_)
        if (!promise->isResolved()) promise->resolve(tessel::FileId::make());
    for (const auto& rename : deferred) {
        log([&] { return "rename 2nd stage " + rename.from().text() + " -> " + rename.to().text(); });
        handleRename(rename, sha);
    }
}

void ChangeHandler::handleAdded(const tessel::AddedFile& file, const SHA& revision, const std::optional<SHA>& mergeParent,
                                HandlerMap& handlers) {
    // The source path counts only for a merge; in an ordinary commit a copied file is followed at
    // its own path, as a new file.
    const FilePath& key = file.from ? *file.from : file.path;
    FileIdPromisePtr promise;
    if (auto found = files_.find(file.path); found != files_.end())
        promise = found->second;
    else
        promise = mergeParent ? newFileId_(key, *mergeParent, false) : newFileId_(file.path, revision, false);
    if (mergeParent) {
        // The file came with the merge: follow it into the second parent, where it was at `key`.
        if (auto other = handlers.find(*mergeParent); other != handlers.end())
            other->second->link(promise, key);
        else
            handlers[*mergeParent] = std::make_shared<ChangeHandler>(PromiseMap{{key, promise}}, std::nullopt, newFileId_);
    } else {
        addedIds_[file.path] = promise;
    }
    // Before this commit the path did not exist on this line, so older commits must not find it.
    files_.erase(file.path);
    trackAdd(promise, file.path, revision);
}

// The path stays in files_, since the file had the same path before the commit; a path not seen so
// far gets its promise here.
void ChangeHandler::handleModified(const FilePath& path, const SHA& revision) {
    auto& slot = files_[path];
    if (!slot) slot = newFileId_(path, revision, false);
    trackModify(slot, path, revision);
}

void ChangeHandler::handleDeleted(const FilePath& path, const SHA& revision) {
    FUNDIX_ASSERT(!files_.contains(path), "");
    // An addition handled earlier at this path left its promise in addedIds_; reusing it gives the
    // replaced and the replacing file one id.
    FileIdPromisePtr promise = take(addedIds_, path);
    if (!promise) promise = newFileId_(path, revision, false);
    files_[path] = promise;
    trackDelete(promise, path, revision);
}

// A swap of a and b, with a to b handled first: b's promise P is taken, a is still held by Q, so P
// waits under a UUID name. Then b to a moves Q to b, and the returned rename brings P from the
// UUID name to a. The second pass adds no record, since trackRename skips a promise it already
// knows.
std::optional<tessel::Rename> ChangeHandler::handleRename(const tessel::Rename& rename, const SHA& revision) {
    FileIdPromisePtr promise = take(files_, rename.to());
    if (!promise) promise = newFileId_(rename.to(), revision, false);
    std::optional<tessel::Rename> deferred;
    if (!files_.contains(rename.from())) {
        files_[rename.from()] = promise;
    } else {
        // The old path still belongs to another file of this commit (a swap): park until it is free.
        FilePath parked(fundix::makeUUIDString());
        files_[parked] = promise;
        deferred = tessel::Rename(rename.from(), parked);
    }
    trackRename(promise, rename.to(), revision);
    return deferred;
}

// A free path adopts the promise as it is. Otherwise an id resolved on one side is passed to the
// other, the one held here taking precedence, and two open promises are linked.
void ChangeHandler::link(const FileIdPromisePtr& promise, const FilePath& path) {
    auto& existing = files_[path];
    if (!existing) {
        existing = promise;
    } else if (existing->isResolved()) {
        promise->resolve(*existing->fileId());
    } else if (promise->isResolved()) {
        existing->resolve(*promise->fileId());
    } else {
        existing->link(promise);
    }
}

// Ties the promises for paths that both handlers hold, then takes the slot. The assignment comes
// last because it may release the old handler, whose files_ the loop reads. This handler must
// already be owned by a shared_ptr, as shared_from_this requires.
void ChangeHandler::moveInto(ChangeHandlerPtr& slot) {
    if (slot && slot.get() != this) {
        for (const auto& [path, p] : slot->files_) {
            auto found = files_.find(path);
            if (found == files_.end()) continue;
            const auto& q = found->second;
            if (p->isResolved())
                q->resolve(*p->fileId());
            else if (q->isResolved())
                p->resolve(*q->fileId());
            else
                q->link(p);
        }
    }
    slot = shared_from_this();
}

void ChangeHandler::markComplete() {
    if (tracker_) tracker_->isComplete = true;
}

void ChangeHandler::trackAdd(const FileIdPromisePtr& promise, const FilePath& path, const SHA& revision) {
    if (!tracker_ || tracker_->isComplete) return;
    auto found = tracker_->modifications.find(promise);
    if (found == tracker_->modifications.end()) {
        tracker_->modifications.emplace(promise, Modification{revision, Modification::Add{ptr(path, revision)}});
        return;
    }
    auto& record = found->second;
    if (std::holds_alternative<Modification::Remove>(record.kind)) {
        tracker_->modified.erase(promise);
    } else if (std::holds_alternative<Modification::Add>(record.kind)) {
        FUNDIX_ASSERT(false, "");
    } else {
        // An older add under a newer update: the file is new on this line, with the newest content.
        record.kind = Modification::Add{std::get<Modification::Update>(record.kind).ptr};
    }
}

// An existing record keeps its pointer and revision. If a newer commit only renamed the file,
// entering the promise in modified here turns the final result from a rename into a modification.
void ChangeHandler::trackModify(const FileIdPromisePtr& promise, const FilePath& path, const SHA& revision) {
    if (!tracker_ || tracker_->isComplete) return;
    auto found = tracker_->modifications.find(promise);
    if (found == tracker_->modifications.end()) {
        tracker_->modifications.emplace(promise, Modification{revision, Modification::Update{ptr(path, revision)}});
        tracker_->modified.insert(promise);
        return;
    }
    if (std::holds_alternative<Modification::Add>(found->second.kind))
        FUNDIX_ASSERT(false, "");
    else if (std::holds_alternative<Modification::Update>(found->second.kind))
        tracker_->modified.insert(promise);
}

// Leaves modified alone: an Update whose promise is absent from that set is what modificationRefs
// reports as renamed.
void ChangeHandler::trackRename(const FileIdPromisePtr& promise, const FilePath& to, const SHA& revision) {
    if (!tracker_ || tracker_->isComplete) return;
    if (!tracker_->modifications.contains(promise))
        tracker_->modifications.emplace(promise, Modification{revision, Modification::Update{ptr(to, revision)}});
}

void ChangeHandler::trackDelete(const FileIdPromisePtr& promise, const FilePath& path, const SHA& revision) {
    if (!tracker_ || tracker_->isComplete) return;
    auto found = tracker_->modifications.find(promise);
    if (found == tracker_->modifications.end()) {
        tracker_->modifications.emplace(promise, Modification{revision, Modification::Remove{path}});
        return;
    }
    // Added and deleted in one commit: the file was replaced at its path, a modification.
    if (found->second == Modification{revision, Modification::Add{ptr(path, revision)}}) {
        found->second.kind = Modification::Update{ptr(path, revision)};
        tracker_->modified.insert(promise);
    }
}

// Several promises may resolve to one id, but the result has one entry per id: the record whose
// commit ranks lower in order wins, and at equal rank the one visited last. With ranks 2 and 5,
// the record of rank 2 is kept whichever comes first. A commit missing from order ranks 0.
std::map<tessel::FileId, tessel::MergeModificationRef> ChangeHandler::modificationRefs(
    const std::map<SHA, std::int64_t>& order) const {
    std::map<tessel::FileId, tessel::MergeModificationRef> result;
    if (!tracker_) return result;
    auto rank = [&](const SHA& sha) {
        auto found = order.find(sha);
        return found == order.end() ? std::int64_t{0} : found->second;
    };
    std::map<tessel::FileId, SHA> seen;
    for (const auto& [promise, modification] : tracker_->modifications) {
        if (!promise->isResolved()) throw tessel::RepoError::unresolvedFileId(promise->filePath(), promise->revision());
        const tessel::FileId& id = *promise->fileId();
        if (auto earlier = seen.find(id); earlier != seen.end() && rank(earlier->second) < rank(modification.revision))
            continue;
        std::visit(
            [&](const auto& kind) {
                using K = std::decay_t<decltype(kind)>;
                if constexpr (std::is_same_v<K, Modification::Remove>)
                    result.insert_or_assign(id, tessel::MergeModificationRef::deleted(kind.path));
                else if constexpr (std::is_same_v<K, Modification::Add>)
                    result.insert_or_assign(id, tessel::MergeModificationRef::added(kind.ptr));
                else if (tracker_->modified.contains(promise))
                    result.insert_or_assign(id, tessel::MergeModificationRef::modified(kind.ptr));
                else
                    result.insert_or_assign(id, tessel::MergeModificationRef::renamed(kind.ptr));
            },
            modification.kind);
        seen[id] = modification.revision;
    }
    return result;
}

}  // namespace ravelin
