#pragma once
// The per-file inputs of a prepared branch merge, and the commit items a merge into the main branch
// pulls back.

#include <map>
#include <optional>
#include <vector>

#include <fundix/FilePath.h>

#include "tesselmodel/MergeModification.h"
#include "tesselmodel/PendingRecords.h"

namespace tessel {

// One file of a merge: where the target has it, its merge situation, the renames the other side lacks,
// and the source's version (none when the source removed it).
class MergeBranchInput {
public:
    MergeBranchInput(fundix::FilePath filePath, MergeModification modification, std::optional<MergeRename> rename,
                     RepoFileRef sourceRef)
        : filePath_(std::move(filePath)), modification_(std::move(modification)), rename_(std::move(rename)),
          sourceRef_(std::move(sourceRef)) {}

    const fundix::FilePath& filePath() const { return filePath_; }
    const MergeModification& modification() const { return modification_; }
    const std::optional<MergeRename>& rename() const { return rename_; }
    const RepoFileRef& sourceRef() const { return sourceRef_; }

    friend bool operator==(const MergeBranchInput&, const MergeBranchInput&) = default;

private:
    fundix::FilePath filePath_;
    MergeModification modification_;
    std::optional<MergeRename> rename_;
    RepoFileRef sourceRef_;
};

// One prepared merge. `pullbackItems` is present exactly when the target is the main branch (then
// possibly empty); an absent list differs from an empty one.
class MergeInput {
public:
    MergeInput(std::map<FileId, MergeBranchInput> input, std::optional<std::vector<CommitItem>> pullbackItems)
        : input_(std::move(input)), pullbackItems_(std::move(pullbackItems)) {}

    const std::map<FileId, MergeBranchInput>& input() const { return input_; }
    const std::optional<std::vector<CommitItem>>& pullbackItems() const { return pullbackItems_; }

    friend bool operator==(const MergeInput&, const MergeInput&) = default;

private:
    std::map<FileId, MergeBranchInput> input_;
    std::optional<std::vector<CommitItem>> pullbackItems_;
};

}  // namespace tessel
