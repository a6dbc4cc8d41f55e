#pragma once
// What a branch merge has to do with each document: the raw change set of the two branches, the
// merge situation of one file and the renames of one file.

#include <map>
#include <optional>
#include <variant>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/FilePath.h>
#include <fundix/SHA.h>

#include "tesselmodel/PendingRecords.h"

namespace tessel {

// What the source and the target branch each changed since their parent revisions, with the paths
// those files had there.
class MergeModificationChangeSet {
public:
    using Changes = std::map<FileId, MergeModificationRef>;
    using Paths = std::map<FileId, fundix::FilePath>;

    MergeModificationChangeSet(Changes source, Paths originalSourceFiles, fundix::SHA sourceParent, Changes target,
                               Paths originalTargetFiles, fundix::SHA targetParent)
        : source_(std::move(source)), originalSourceFiles_(std::move(originalSourceFiles)),
          sourceParent_(std::move(sourceParent)), target_(std::move(target)),
          originalTargetFiles_(std::move(originalTargetFiles)), targetParent_(std::move(targetParent)) {}

    const Changes& source() const { return source_; }
    const Paths& originalSourceFiles() const { return originalSourceFiles_; }
    const fundix::SHA& sourceParent() const { return sourceParent_; }
    const Changes& target() const { return target_; }
    const Paths& originalTargetFiles() const { return originalTargetFiles_; }
    const fundix::SHA& targetParent() const { return targetParent_; }

    enum class CodingKeys { source, originalSourceFiles, sourceParent, target, originalTargetFiles, targetParent };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("source", "originalSourceFiles", "sourceParent", "target", "originalTargetFiles", "targetParent");
    }

private:
    Changes source_;
    Paths originalSourceFiles_;
    fundix::SHA sourceParent_;
    Changes target_;
    Paths originalTargetFiles_;
    fundix::SHA targetParent_;
};

// The six fields in order, every key required; the maps as flat arrays alternating file id and value.
void encodeJson(fundix::Encoder& e, const MergeModificationChangeSet& changeSet);
MergeModificationChangeSet decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationChangeSet>);

// The merge situation of one file. Where a case has `base` and `local`, `base` is the version the
// merge compares with or replaces and `local` the changed version it brings in.
class MergeModification {
public:
    enum class Kind {
        addedOnSource,
        modifiedOnSource,
        sourceModifiedTargetRemoved,
        sourceRemovedTargetModified,
        bothModified,
        renamedOnSourceModifiedOnTarget,
        removedOnSource,
        rename,
    };

    static MergeModification addedOnSource(RepoFilePtr ptr);
    static MergeModification modifiedOnSource(RepoFilePtr base, RepoFilePtr local);
    static MergeModification sourceModifiedTargetRemoved(RepoFilePtr base, RepoFilePtr local);
    static MergeModification sourceRemovedTargetModified(RepoFilePtr base, RepoFilePtr local);
    static MergeModification bothModified(RepoFilePtr base, RepoFilePtr source, RepoFilePtr target);
    static MergeModification renamedOnSourceModifiedOnTarget(RepoFilePtr base, RepoFilePtr local);
    static MergeModification removedOnSource();
    static MergeModification rename();

    Kind kind() const { return kind_; }
    // The payload of `addedOnSource`.
    const RepoFilePtr* ptr() const { return kind_ == Kind::addedOnSource ? &pointers_[0] : nullptr; }
    // `base` of every case that has one.
    const RepoFilePtr* base() const;
    // `local` of the four two-pointer cases.
    const RepoFilePtr* local() const;
    // `source` and `target` of `bothModified`.
    const RepoFilePtr* source() const { return kind_ == Kind::bothModified ? &pointers_[1] : nullptr; }
    const RepoFilePtr* target() const { return kind_ == Kind::bothModified ? &pointers_[2] : nullptr; }

    // Same case and pointers equal position by position (path and revision).
    friend bool operator==(const MergeModification&, const MergeModification&) = default;

private:
    MergeModification(Kind kind, std::vector<RepoFilePtr> pointers) : kind_(kind), pointers_(std::move(pointers)) {}
    Kind kind_;
    std::vector<RepoFilePtr> pointers_;
};

// The renames of one file on the source side, the target side or both.
class MergeRename {
public:
    enum class Kind { source, target, both };

    // `both` with both renames, `source` or `target` with one, none without any.
    static std::optional<MergeRename> make(std::optional<Rename> source, std::optional<Rename> target);
    static MergeRename sourceOnly(Rename rename) { return MergeRename(Kind::source, std::move(rename), std::nullopt); }
    static MergeRename targetOnly(Rename rename) { return MergeRename(Kind::target, std::nullopt, std::move(rename)); }
    static MergeRename both(Rename source, Rename target) {
        return MergeRename(Kind::both, std::move(source), std::move(target));
    }

    Kind kind() const { return kind_; }
    const std::optional<Rename>& source() const { return source_; }
    const std::optional<Rename>& target() const { return target_; }

    friend bool operator==(const MergeRename&, const MergeRename&) = default;

private:
    MergeRename(Kind kind, std::optional<Rename> source, std::optional<Rename> target)
        : kind_(kind), source_(std::move(source)), target_(std::move(target)) {}
    Kind kind_;
    std::optional<Rename> source_;
    std::optional<Rename> target_;
};

}  // namespace tessel
