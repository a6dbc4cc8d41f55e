#pragma once
// The enumerations of one row of the sync screen (its state, section, check box, the kind of job
// running for it and the commands it can offer) and the progress shown while a job runs.
// Enumerations code as their bare raw values: texts for states, progress kinds and commands,
// integers for sections and check boxes.

#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/FilePath.h>

#include "tesselcore/DownloadRecords.h"

namespace tesselcore {

enum class SyncItemState {
    processing,
    disabledLocalDiff,
    loadingLocalDiff,
    loadingLocalDiffCancelled,
    loadingLocalDiffFailed,
    localDiffLoaded,
    disabledRemoteDiff,
    loadingRemoteDiff,
    loadingRemoteDiffCancelled,
    loadingRemoteDiffFailed,
    remoteDiffLoaded,
    loading3wayDiff,
    loading3wayDiffCancelled,
    loading3wayDiffFailed,
    generatingLocalPreviews,
    generatingLocalPreviewsFailed,
    localPreviewsLoaded,
    resolvingMine,
    resolvingTheirs,
    resolvingFailed,
    uploading,
    downloading,
    added,
    remote,
    conflict,
    conflictResolved,
    merge3way,
    removedLocally,
    removedRemotely,
    renamedLocally,
    renamedRemotely,
    fix,
    fixRemote,
    oldFileFormat,
    fileContentNotReadable,
    versionMismatch,
    broken,
    invalid,
    done,
};
inline constexpr std::size_t kSyncItemStateCount = 39;

enum class SyncItemSection { processing = 0, toResolve = 1, toDownload = 2, toUpload = 3, uploading = 4, downloading = 5, upToDate = 6 };
enum class SyncItemSelectionState { on = 0, off = 1, mixed = 2 };
enum class SyncItemProgressKind { processing, diff, syncing, preview, resolving };
// "toogle" is spelt so in stored data and by peers.
enum class SyncItemAction {
    open,
    revert,
    upload,
    reveal,
    restartMerge,
    report,
    resolve,
    resolveMine,
    resolveTheirs,
    inspect,
    rename,
    get,
    download,
    apply,
    reload,
    info,
    remove,
    migrate,
    fix,
    toogle,
};

std::string_view rawValue(SyncItemState state);
std::string_view rawValue(SyncItemProgressKind kind);
std::string_view rawValue(SyncItemAction action);
int rawValue(SyncItemSection section);
int rawValue(SyncItemSelectionState state);

// The case of an exact raw value, or none.
template <class E>
std::optional<E> syncItemRawCase(std::string_view text);
template <>
std::optional<SyncItemState> syncItemRawCase<SyncItemState>(std::string_view text);
template <>
std::optional<SyncItemProgressKind> syncItemRawCase<SyncItemProgressKind>(std::string_view text);
template <>
std::optional<SyncItemAction> syncItemRawCase<SyncItemAction>(std::string_view text);
std::optional<SyncItemSection> syncItemSection(int rawValue);
std::optional<SyncItemSelectionState> syncItemSelectionState(int rawValue);

void encodeJson(fundix::Encoder& e, SyncItemState v);
SyncItemState decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemState>);
void encodeJson(fundix::Encoder& e, SyncItemProgressKind v);
SyncItemProgressKind decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemProgressKind>);
void encodeJson(fundix::Encoder& e, SyncItemAction v);
SyncItemAction decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemAction>);
void encodeJson(fundix::Encoder& e, SyncItemSection v);
SyncItemSection decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemSection>);
void encodeJson(fundix::Encoder& e, SyncItemSelectionState v);
SyncItemSelectionState decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemSelectionState>);

struct SyncItemProgress {
    SyncItemProgress(SyncItemProgressKind kind, bool isCancellable, ProgressModel progress)
        : isCancellable(isCancellable), progress(std::move(progress)), kind_(kind) {}
    // Not cancellable.
    SyncItemProgress(SyncItemProgressKind kind, ProgressModel progress) : SyncItemProgress(kind, false, std::move(progress)) {}

    SyncItemProgressKind kind() const { return kind_; }  // fixed when made
    bool isCancellable;
    ProgressModel progress;

    friend bool operator==(const SyncItemProgress&, const SyncItemProgress&) = default;

private:
    SyncItemProgressKind kind_;
};

// {"kind", "isCancellable", "progress"}, all three required.
void encodeJson(fundix::Encoder& e, const SyncItemProgress& progress);
SyncItemProgress decodeJson(const fundix::Decoder& d, fundix::Tag<SyncItemProgress>);

// The display text of a path in a row of the sync or merge screen: each "/" shown as " / ".
std::string rowDisplayPath(const fundix::FilePath& path);

}  // namespace tesselcore
