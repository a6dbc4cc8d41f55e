#pragma once
// One row of the branch-merge screen (`_MergeItem`, held boxed in the merge model's `items`), the small
// vocabularies around it, the read-only presentation the screen binds to, and the name a
// name-conflict resolution gives a merge input.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Coding.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <store/StoreKVC.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/MergeInput.h>
#include <tesselmodel/Rename.h>
#include <tesselmodel/SelectionModel.h>

#include "tesselcore/Loaders/PreviewSection.h"
#include "tesselcore/Sync/SyncError.h"
#include "tesselcore/Sync/SyncItemProgress.h"

namespace tesselcore {

// The presentation selects states by their numbers (ranges and a set), so the order is fixed.
enum class MergeItemState {
    unknown,
    added,
    removed,
    renamed,
    nameConflict,
    loadingDiff,
    loadingDiffCancelled,
    loadingDiffFailed,
    diffLoaded,
    modifiedOnSourceRemoved,
    loadingTargetDiff,
    loadingTargetDiffCancelled,
    loadingTargetDiffFailed,
    removedOnSourceModified,
    generatingPreviews,
    generatingPreviewsFailed,
    previewsLoaded,
    loading3wayDiff,
    loading3wayDiffCancelled,
    loading3wayDiffFailed,
    resolvingMine,
    resolvingTheirs,
    resolvingFailed,
    conflict,
    conflictResolved,
    invalid,
};
inline constexpr std::size_t kMergeItemStateCount = 26;

// The commands of a row.
enum class MergeItemAction { reload, info, inspect, report, resolve, resolveMine, resolveTheirs, restartMerge };
inline constexpr std::size_t kMergeItemActionCount = 8;

enum class MergeItemSection { onSource = 0, bothModified = 1 };

// The user's choice for a file modified on one branch and removed on the other. Written as the bare
// case name ("remove", "modify") where a screen action carrying it is written.
enum class RemovedModifiedResolution { remove, modify };
void encodeJson(fundix::Encoder& e, RemovedModifiedResolution resolution);
RemovedModifiedResolution decodeJson(const fundix::Decoder& d, fundix::Tag<RemovedModifiedResolution>);

std::string_view rawValue(MergeItemState state);
std::string_view rawValue(MergeItemAction action);
int rawValue(MergeItemSection section);
// The case of exactly this raw value (case-sensitive), or none; nothing is reported.
std::optional<MergeItemState> mergeItemState(std::string_view rawValue);
std::optional<MergeItemAction> mergeItemAction(std::string_view rawValue);
std::optional<MergeItemSection> mergeItemSection(int rawValue);

// The raw string; a string naming no case is corrupted data.
void encodeJson(fundix::Encoder& e, MergeItemState state);
MergeItemState decodeJson(const fundix::Decoder& d, fundix::Tag<MergeItemState>);
void encodeJson(fundix::Encoder& e, MergeItemAction action);
MergeItemAction decodeJson(const fundix::Decoder& d, fundix::Tag<MergeItemAction>);

// The user's choice for a name conflict: a typed path text, or the name one branch gives the file.
// Written in the actions' form where a screen action carrying it is written: "takeSource",
// "takeTarget" or {"name":"takeCustom","arg":text}.
class RenameConflictResolution {
public:
    static RenameConflictResolution takeCustom(std::string text) { return RenameConflictResolution(std::move(text)); }
    static RenameConflictResolution takeSource() { return RenameConflictResolution(Side::source); }
    static RenameConflictResolution takeTarget() { return RenameConflictResolution(Side::target); }

    // The typed text of `takeCustom`; null for the other two.
    const std::string* customText() const { return std::get_if<std::string>(&value_); }
    bool isTakeSource() const { return value_ == Value(Side::source); }
    bool isTakeTarget() const { return value_ == Value(Side::target); }

    // Only for the reducer test store's exact comparisons.
    friend bool operator==(const RenameConflictResolution&, const RenameConflictResolution&) = default;

private:
    enum class Side { source, target };
    using Value = std::variant<std::string, Side>;
    explicit RenameConflictResolution(Value value) : value_(std::move(value)) {}
    Value value_;
};
void encodeJson(fundix::Encoder& e, const RenameConflictResolution& resolution);
RenameConflictResolution decodeJson(const fundix::Decoder& d, fundix::Tag<RenameConflictResolution>);

// Why a row's chosen name cannot be used. It has no text of its own (see `setMergeItemNameErrorText`).
class MergeItemNameError final : public fundix::ErrorImpl<MergeItemNameError> {
public:
    enum class Kind { conflictsWithOtherFile, invalid, invalidCharacters };

    static MergeItemNameError conflictsWithOtherFile(tessel::FileId other) { return MergeItemNameError(Kind::conflictsWithOtherFile, std::move(other)); }
    static MergeItemNameError invalid() { return MergeItemNameError(Kind::invalid, std::nullopt); }
    static MergeItemNameError invalidCharacters() { return MergeItemNameError(Kind::invalidCharacters, std::nullopt); }

    Kind kind() const { return kind_; }
    // The file whose path the name already is (`conflictsWithOtherFile`).
    const std::optional<tessel::FileId>& otherFile() const { return other_; }

    // The case name, for logs; never shown as the row's message.
    std::string description() const override;
    std::string domain() const override { return "TesselCore.MergeItemNameError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const MergeItemNameError& a, const MergeItemNameError& b) { return a.kind_ == b.kind_ && a.other_ == b.other_; }

private:
    MergeItemNameError(Kind kind, std::optional<tessel::FileId> other) : kind_(kind), other_(std::move(other)) {}
    Kind kind_;
    std::optional<tessel::FileId> other_;
};

// The host's words for a name error, if it has any; without a text function (the default) a row
// shows no message for its name error.
using MergeItemNameErrorText = std::function<std::optional<std::string>(const MergeItemNameError&)>;
void setMergeItemNameErrorText(MergeItemNameErrorText text);

// Whether a row's error carries material for an error report. By default the sync rows' answer (a
// present list of reportable errors); a host may install another, and an empty function restores it.
using MergeItemReportableTest = std::function<bool(const SyncError&)>;
void setMergeItemReportableTest(MergeItemReportableTest test);

// The error kind of the branch merge.
class MergeBranchError final : public fundix::ErrorImpl<MergeBranchError> {
public:
    enum class Kind { noMaster, invalidPtr, noFileOrigin, noTo, noDiff, noSourceRef, noFile };

    explicit MergeBranchError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }

    std::string description() const override;
    std::string domain() const override { return "TesselCore.MergeBranchError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(kind_); }
    friend bool operator==(const MergeBranchError&, const MergeBranchError&) = default;

private:
    Kind kind_;
};

// One row of the merge screen. After creation only the per-row reducer changes it; the merge-branch
// reducer creates and removes rows.
struct _MergeItem {
    static constexpr std::string_view typeName = "_MergeItem";

    _MergeItem(tessel::FileId id, fundix::FilePath filePath, MergeItemState state, MergeItemSection section, std::string sourceTitle,
               std::string targetTitle)
        : filePath(std::move(filePath)), state(state), section(section), sourceTitle(std::move(sourceTitle)),
          targetTitle(std::move(targetTitle)), id_(std::move(id)) {}

    // The file; the row's key in the merge model's `items`.
    const tessel::FileId& id() const { return id_; }

    fundix::FilePath filePath;
    MergeItemState state;
    MergeItemSection section;
    std::optional<SyncItemProgress> progress;
    std::optional<SyncError> error;
    std::optional<tessel::Rename> rename;        // the source branch's rename; its `to` is the name shown
    std::optional<tessel::Rename> nameConflict;  // the target's rename that collides with this file's name
    std::optional<MergeItemNameError> nameError;
    std::optional<RemovedModifiedResolution> removedModifiedResolution;  // none until the user chooses
    std::optional<RenameConflictResolution> nameConflictResolution;      // none until the user chooses
    std::optional<tessel::DocumentDiff> diff;
    std::optional<tessel::SelectionModel> selection;
    std::optional<std::vector<PreviewSection>> previews;
    std::string sourceTitle;
    std::string targetTitle;
    std::shared_ptr<fundix::DelayedCancellation> cancellationHandler;  // state-core only

    // Presentation, computed from the fields on every read.
    bool isDeleted() const { return state == MergeItemState::removed; }
    bool isAdded() const { return state == MergeItemState::added; }
    bool isModified() const;
    bool isBothModified() const;
    bool hasConflict() const;
    bool isModifiedAndDeleted() const;
    std::vector<MergeItemAction> actions() const;
    // The source diff failed: the row shows the error in the state a loaded diff reaches, without a
    // diff, and offers a reload.
    bool sourceDiffFailed() const;
    std::optional<MergeItemAction> defaultAction() const;
    bool checkboxHidden() const { return true; }
    bool isSelectable() const { return false; }
    std::string fileName() const;
    std::optional<std::string> renamedFrom() const;
    bool isRenamed() const;
    bool hasNameConflict() const;
    bool hasNameConflictOrConflictWithOtherFile() const;
    bool hasNameError() const { return nameError.has_value(); }
    std::optional<std::string> nameResolutionError() const;
    bool isFileFormatMigrated() const;
    std::optional<std::string> migratedFileFormatDescription() const;
    std::optional<std::string> modifiedResolutionName() const;
    std::optional<std::string> deletedResolutionName() const;
    bool isResolvedWithModified() const { return removedModifiedResolution == RemovedModifiedResolution::modify; }
    bool isResolvedWithDeleted() const { return removedModifiedResolution == RemovedModifiedResolution::remove; }
    std::optional<std::string> sourceResolutionName() const;
    std::optional<std::string> targetResolutionName() const;
    bool isResolvedWithSourceName() const { return nameConflictResolution && nameConflictResolution->isTakeSource(); }
    bool isResolvedWithTargetName() const { return nameConflictResolution && nameConflictResolution->isTakeTarget(); }
    bool isResolvedWithCustomName() const { return nameConflictResolution && nameConflictResolution->customText(); }

    // Key-value bindings of the screen (keys of the derived values and "error"); any other key is
    // reported and has no path.
    static std::optional<store::KVCKeyPath> kvcKeyPath(std::string_view key);
    // The stored fields (and the one derived key) whose writes change a derived key's value.
    static std::vector<store::AnyKeyPath> kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath);

private:
    tessel::FileId id_;
};

using MergeItem = fundix::Box<_MergeItem>;

// One line naming the row's id, state and the fields that are set, for test failures.
std::string debugDescription(const _MergeItem& item);

// The path a name-conflict resolution gives the file: the custom text as it stands, the `to` of the
// asked side's rename, or none when the input carries no rename. Throws `MergeBranchError` `noTo`
// when the rename lacks the asked side.
std::optional<fundix::FilePath> renameTo(const tessel::MergeBranchInput& input, const RenameConflictResolution& resolution);

}  // namespace tesselcore
