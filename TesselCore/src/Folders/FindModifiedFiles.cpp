#include "tesselcore/Folders/FindModifiedFiles.h"

#include <fundix/Assert.h>
#include <fundix/Error.h>

namespace tesselcore {

using fundix::FilePath;
using tessel::FileId;
using tessel::RepoFilePtr;

FindModifiedFilesResult::FindModifiedFilesResult(std::map<FileId, tessel::ModificationRef> updated,
                                                 std::map<FileId, fundix::Box<tessel::_File>> added,
                                                 std::set<FileId> modified, std::vector<fundix::SHA> revisions,
                                                 FileMap currentFiles)
    : updated(std::move(updated)),
      added(std::move(added)),
      modified(std::move(modified)),
      revisions(std::move(revisions)),
      currentFiles(std::move(currentFiles)) {}

void encodeJson(fundix::Encoder& e, const FindModifiedFilesResult& r) {
    e.makeObject();
    {
        auto nested = e.nested("updated");
        fundix::encodeFlatMap(nested, r.updated);
    }
    {
        auto nested = e.nested("added");
        fundix::encodeFlatMap(nested, r.added);
    }
    {
        auto nested = e.nested("addedWithPull");
        fundix::encodeFlatMap(nested, r.addedWithPull);
    }
    e.encode("modified", r.modified);
    e.encode("revisions", r.revisions);
    {
        auto nested = e.nested("currentFiles");
        fundix::encodeFlatMap(nested, r.currentFiles);
    }
}

FindModifiedFilesResult decodeJson(const fundix::Decoder& d, fundix::Tag<FindModifiedFilesResult>) {
    FindModifiedFilesResult r;
    r.updated = fundix::decodeFlatMap<decltype(r.updated)>(d.nested("updated"));
    r.added = fundix::decodeFlatMap<decltype(r.added)>(d.nested("added"));
    r.addedWithPull = fundix::decodeFlatMap<decltype(r.addedWithPull)>(d.nested("addedWithPull"));
    r.modified = d.decode<std::set<FileId>>("modified");
    r.revisions = d.decode<std::vector<fundix::SHA>>("revisions");
    r.currentFiles = fundix::decodeFlatMap<FileMap>(d.nested("currentFiles"));
    return r;
}

namespace {

void throwIfCancelled(const fundix::ResultOperationBase* operation) {
    if (operation && operation->isCancelled()) throw fundix::RunError::cancelled();
}

// The renames of one commit still to be taken, in the change set's order (by source, then target),
// indexed by target as well: a commit that moves a folder of many documents must not cost a scan of
// the rest of the list per rename.
class RenameWorklist {
public:
    using Entry = std::pair<FilePath, FilePath>;  // from, to

    explicit RenameWorklist(const std::set<tessel::Rename>& renames) {
        // The renames come in list order already: each goes in at the end without a search.
        for (const auto& r : renames) {
            bySource_.emplace_hint(bySource_.end(), r.from(), r.to());
            byTarget_.emplace(r.to(), r.from());
        }
    }
    bool empty() const { return bySource_.empty(); }
    Entry takeFirst() {
        Entry first = *bySource_.begin();
        erase(first.first, first.second);
        return first;
    }
    void insert(const FilePath& from, const FilePath& to) {
        bySource_.emplace(from, to);
        byTarget_.emplace(to, from);
    }
    void erase(const FilePath& from, const FilePath& to) {
        bySource_.erase({from, to});
        byTarget_.erase({to, from});
    }
    // The target of the first rename (in list order) whose source is `from`.
    std::optional<FilePath> targetOfFirstFrom(const FilePath& from) const {
        auto it = bySource_.lower_bound({from, FilePath()});
        if (it == bySource_.end() || !(it->first == from)) return std::nullopt;
        return it->second;
    }
    // The source of the first rename (in list order) whose target is `to`: among renames of one
    // target, list order is the order of their sources.
    std::optional<FilePath> sourceOfFirstTo(const FilePath& to) const {
        auto it = byTarget_.lower_bound({to, FilePath()});
        if (it == byTarget_.end() || !(it->first == to)) return std::nullopt;
        return it->second;
    }

private:
    std::set<Entry> bySource_;
    std::set<Entry> byTarget_;  // to, from
};

class ForwardWalk {
public:
    ForwardWalk(FileMap& files, const tessel::BranchId& branchId, const FileMap* idPool)
        : files_(files), branchId_(branchId), idPool_(idPool) {
        if (idPool_)
            for (const auto& [path, id] : files_) seen_.insert(id);
    }

    FindModifiedFilesResult result;

    void apply(const tessel::ExtendedCommit& extended) {
        const auto& commit = extended.commit;
        const auto& changes = extended.changeSet;
        result.revisions.push_back(commit.hash);
        auto ptrOf = [&](const FilePath& path) { return RepoFilePtr{path, commit.hash, std::nullopt, std::nullopt}; };

        for (const FilePath& path : changes.deleted) {
            auto it = files_.find(path);
            if (it == files_.end()) continue;
            removeFile(it->second);
            files_.erase(it);
        }

        for (const FilePath& path : changes.modified) {
            auto ptr = ptrOf(path);
            FileId id;
            if (auto it = files_.find(path); it != files_.end()) {
                id = it->second;
                pointAt(id, ptr);
            } else {
                id = newRecord(ptr);  // no map entry: the path stays unknown
            }
            result.modified.insert(id);
        }

        RenameWorklist worklist(changes.renamed);
        while (!worklist.empty()) {
            auto [from, to] = worklist.takeFirst();
            FileId moved;
            if (auto it = files_.find(from); it != files_.end()) {
                moved = it->second;
                pointAt(moved, ptrOf(to));
            } else {
                moved = newRecord(ptrOf(to));
            }
            auto target = files_.find(to);
            if (target == files_.end() || target->second == moved) {
                files_.erase(from);
                files_.insert_or_assign(to, moved);
                continue;
            }
            FileId other = target->second;
            auto onward = worklist.targetOfFirstFrom(to);
            if (!onward) {
                // Nothing moves the file at the target away: the rename overwrites it, so it leaves the
                // branch at this commit exactly as a removed file does (its record must not keep a path
                // that now belongs to another document).
                removeFile(other);
                files_.erase(from);
                files_.insert_or_assign(to, moved);
                continue;
            }
            worklist.erase(to, *onward);
            if (*onward == from) {
                pointAt(other, ptrOf(from));  // the two files swap paths
            } else {
                worklist.insert(from, *onward);  // the file parked at `from` goes on later
            }
            files_.insert_or_assign(from, other);
            files_.insert_or_assign(to, moved);
        }

        for (const tessel::AddedFile& file : changes.added) {
            auto ptr = ptrOf(file.path);
            if (auto it = files_.find(file.path); it != files_.end()) {
                FileId id = it->second;
                if (result.added.contains(id)) {
                    FUNDIX_ASSERT(false, "");
                    // A file new in this walk is written again: its record takes the newer revision
                    // (an update of a record the branch does not have yet would be lost).
                    pointAt(id, ptr);
                } else {
                    result.updated.insert_or_assign(id, tessel::ModificationRef::update(ptr));
                }
                result.modified.insert(id);
                continue;
            }
            FileId id;
            if (idPool_) {
                // The pool holds one id per path; a path added more than once in the history would get
                // it again while the first file still lives. An id serves one file of the walk only.
                if (auto pooled = idPool_->find(file.path); pooled != idPool_->end() && !seen_.contains(pooled->second))
                    id = pooled->second;
            }
            if (id.rawValue.empty()) id = FileId::make();
            if (idPool_) seen_.insert(id);
            addRecord(id, ptr);
            files_.insert_or_assign(file.path, id);
            if (commit.parents.size() >= 2) {
                result.addedWithPull.insert_or_assign(
                    id, RepoFilePtr{file.from.value_or(file.path), commit.parents[1], std::nullopt, std::nullopt});
            }
        }
    }

private:
    // The file's newest revision: the origin of a record new in this walk, else an update.
    void pointAt(const FileId& id, const RepoFilePtr& ptr) {
        if (auto it = result.added.find(id); it != result.added.end()) {
            it->second.mutate().setOrigin(ptr);
        } else {
            result.updated.insert_or_assign(id, tessel::ModificationRef::update(ptr));
        }
    }
    void removeFile(const FileId& id) {
        if (result.added.erase(id) != 0) {
            result.addedWithPull.erase(id);
        } else {
            result.updated.insert_or_assign(id, tessel::ModificationRef::remove());
            result.modified.erase(id);
        }
    }
    FileId newRecord(const RepoFilePtr& ptr) {
        FileId id = FileId::make();
        addRecord(id, ptr);
        return id;
    }
    void addRecord(const FileId& id, const RepoFilePtr& ptr) {
        result.added.insert_or_assign(
            id, tessel::makeFile({.id = id, .branchId = branchId_, .local = {}, .head = {}, .origin = ptr, .shouldAutoGet = false}));
    }

    FileMap& files_;
    const tessel::BranchId& branchId_;
    const FileMap* idPool_;
    std::set<FileId> seen_;  // every id that a file of the walk has held (kept only with a pool)
};

void unwindCommit(const tessel::CommitChangeSet& changes, FileMap& files, FileMap& pool) {
    for (const tessel::AddedFile& file : changes.added) {
        auto it = files.find(file.path);
        if (it == files.end()) continue;
        pool.insert_or_assign(file.path, it->second);
        files.erase(it);
    }

    RenameWorklist worklist(changes.renamed);
    while (!worklist.empty()) {
        auto [from, to] = worklist.takeFirst();
        auto target = files.find(to);
        if (target == files.end()) continue;
        FileId moved = target->second;
        auto source = files.find(from);
        if (source == files.end() || source->second == moved) {
            files.erase(target);
            files.insert_or_assign(from, moved);
            continue;
        }
        FileId other = source->second;
        auto earlier = worklist.sourceOfFirstTo(from);
        if (!earlier) {
            FUNDIX_ASSERT(false, "Only files having .origin set should be passed to the operation");
            continue;
        }
        worklist.erase(*earlier, from);
        if (!(*earlier == to)) worklist.insert(*earlier, to);  // the file parked at `to` goes back later
        files.insert_or_assign(to, other);
        files.insert_or_assign(from, moved);
    }

    for (const FilePath& path : changes.deleted) {
        if (files.contains(path)) continue;
        FileId id;
        if (auto pooled = pool.find(path); pooled != pool.end()) {
            id = pooled->second;
            pool.erase(pooled);
        } else {
            id = FileId::make();
        }
        files.emplace(path, id);
    }
}

}  // namespace

FindModifiedFilesResult findModifiedFiles(const std::vector<tessel::ExtendedCommit>& commits, FileMap& currentFiles,
                                          const tessel::BranchId& branchId, const FileMap* idPool,
                                          const fundix::ResultOperationBase* operation) {
    // Work on a copy: nothing of a cancelled walk reaches the caller's map.
    FileMap files = currentFiles;
    ForwardWalk walk(files, branchId, idPool);
    for (auto it = commits.rbegin(); it != commits.rend(); ++it) {
        throwIfCancelled(operation);
        walk.apply(*it);
    }
    walk.result.currentFiles = files;
    currentFiles = std::move(files);
    return std::move(walk.result);
}

void unwindModifiedFiles(const std::vector<tessel::ExtendedCommit>& commits, FileMap& files, FileMap& pool,
                         const fundix::ResultOperationBase* operation) {
    for (const auto& commit : commits) {
        throwIfCancelled(operation);
        unwindCommit(commit.changeSet, files, pool);
    }
}

FindModifiedFilesResult FindModifiedFilesOperation::executeSync() {
    if (!commits) throw fundix::RunError::requirementNotSet("commits", __FILE__, __LINE__);
    if (!knownFilesGetter) throw fundix::RunError::requirementNotSet("knownFilesGetter", __FILE__, __LINE__);
    FileMap files = knownFilesGetter();
    return findModifiedFiles(*commits, files, branchId, nullptr, this);
}

ReversedModifiedFilesOperation::ReversedModifiedFilesOperation(std::optional<std::vector<tessel::ExtendedCommit>> commits,
                                                               tessel::BranchId branchId, FileMapGetter knownFilesGetter,
                                                               FileMapGetter deletedIdsGetter)
    : fundix::ResultOperation<ReversedModifiedFiles>(nullptr, std::make_shared<fundix::OperationProgress>()),
      branchId(std::move(branchId)),
      knownFilesGetter(std::move(knownFilesGetter)),
      deletedIdsGetter(std::move(deletedIdsGetter)),
      commits(std::move(commits)) {}

ReversedModifiedFiles ReversedModifiedFilesOperation::executeSync() {
    if (!commits) throw fundix::RunError::requirementNotSet("commits", __FILE__, __LINE__);
    if (!knownFilesGetter) throw fundix::RunError::requirementNotSet("knownFilesGetter", __FILE__, __LINE__);
    ReversedModifiedFiles out;
    out.currentFiles = knownFilesGetter();
    FileMap pool = deletedIdsGetter ? deletedIdsGetter() : FileMap();
    FileMap files = out.currentFiles;
    unwindModifiedFiles(*commits, files, pool, this);
    out.originalFiles = files;
    out.modifications = findModifiedFiles(*commits, files, branchId, &pool, this);
    out.deletedIds = std::move(pool);
    return out;
}

}  // namespace tesselcore
