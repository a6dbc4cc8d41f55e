#pragma once
// What a list of commits did to a branch's files, worked out from the commits' change sets alone
// (nothing here reads a repository or the disk). The forward walk replays the commits oldest first on
// a map from path to file id; the backward walk undoes them newest first to find the map before them.
// Paths in change sets come from commit trailers: they are kept as data, and whoever writes files
// from the result checks containment.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/ResultOperation.h>
#include <fundix/SHA.h>
#include <tesselmodel/ExtendedCommit.h>
#include <tesselmodel/File.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/ModificationRef.h>

namespace tesselcore {

using FileMap = std::map<fundix::FilePath, tessel::FileId>;
using FileMapGetter = std::function<FileMap()>;

struct FindModifiedFilesResult {
    // Files that existed before the oldest commit and were changed or removed.
    std::map<tessel::FileId, tessel::ModificationRef> updated;
    // Files new in these commits, each a ready record whose origin is the newest revision seen.
    std::map<tessel::FileId, fundix::Box<tessel::_File>> added;
    // For files of `added` that a merge brought in: the file in the merge's second parent.
    std::map<tessel::FileId, tessel::RepoFilePtr> addedWithPull;
    // Files whose content changed in some commit.
    std::set<tessel::FileId> modified;
    // The walked commits, oldest first.
    std::vector<fundix::SHA> revisions;
    // The path map after the newest commit.
    FileMap currentFiles;

    FindModifiedFilesResult() = default;
    // `addedWithPull` starts empty.
    FindModifiedFilesResult(std::map<tessel::FileId, tessel::ModificationRef> updated,
                            std::map<tessel::FileId, fundix::Box<tessel::_File>> added,
                            std::set<tessel::FileId> modified, std::vector<fundix::SHA> revisions, FileMap currentFiles);
};

// An object with the six keys in field order, all required on reading; maps as flat arrays
// alternating key and value.
void encodeJson(fundix::Encoder& e, const FindModifiedFilesResult& result);
FindModifiedFilesResult decodeJson(const fundix::Decoder& d, fundix::Tag<FindModifiedFilesResult>);

// Replays `commits` (newest first, walked from the last) on `currentFiles`, which holds the map after
// the newest commit on return. Paths a commit adds take their id from `idPool` when it has one.
// Throws the cancellation value when `operation` was cancelled, checked before each commit.
FindModifiedFilesResult findModifiedFiles(const std::vector<tessel::ExtendedCommit>& commits, FileMap& currentFiles,
                                          const tessel::BranchId& branchId, const FileMap* idPool,
                                          const fundix::ResultOperationBase* operation);

// Undoes `commits` (newest first) on `files`, the map after the newest commit, which holds the map
// before the oldest one on return. Ids of paths that the undone adds free go into `pool`; paths that
// the undone removes bring back take their id from it. Cancellation as above.
void unwindModifiedFiles(const std::vector<tessel::ExtendedCommit>& commits, FileMap& files, FileMap& pool,
                         const fundix::ResultOperationBase* operation);

// The forward walk from a map the getter gives (the branch's files before the oldest commit).
class FindModifiedFilesOperation final : public fundix::ResultOperation<FindModifiedFilesResult> {
public:
    tessel::BranchId branchId;
    FileMapGetter knownFilesGetter;  // empty: not set
    std::optional<std::vector<tessel::ExtendedCommit>> commits;

protected:
    FindModifiedFilesResult executeSync() override;
};

struct ReversedModifiedFiles {
    FileMap originalFiles;  // before the oldest commit
    FileMap currentFiles;   // as the known-files getter gave it
    FindModifiedFilesResult modifications;
    FileMap deletedIds;  // the id pool as the backward walk left it
};

// Finds the map before the commits from the map after them, then walks forwards from it.
class ReversedModifiedFilesOperation final : public fundix::ResultOperation<ReversedModifiedFiles> {
public:
    ReversedModifiedFilesOperation(std::optional<std::vector<tessel::ExtendedCommit>> commits, tessel::BranchId branchId,
                                   FileMapGetter knownFilesGetter, FileMapGetter deletedIdsGetter = {});

    tessel::BranchId branchId;
    // Only files whose record has an origin belong in the known map.
    FileMapGetter knownFilesGetter;
    // Ids known for paths that do not exist after the newest commit.
    FileMapGetter deletedIdsGetter;
    std::optional<std::vector<tessel::ExtendedCommit>> commits;

protected:
    ReversedModifiedFiles executeSync() override;
};

}  // namespace tesselcore
