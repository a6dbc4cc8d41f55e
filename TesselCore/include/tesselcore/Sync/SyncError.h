#pragma once
// The one error of the sync and branch-merge screens: the typed errors of the layers below in cases
// of their own, any other error unchanged in `other`, and the errors the sync logic raises itself.
// It has no texts of its own; the host turns it into dialogs.

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>

namespace tesselcore {

class SyncError final : public fundix::ErrorImpl<SyncError>, public fundix::ReportRepresentableError {
public:
    // The raw values are the case names; "hasUncommitedChanges" is spelt so in stored data.
    enum class Name {
        fileInfoError,
        diffError,
        repoError,
        mergeError,
        getFileError,
        previewError,
        noCommitMessage,
        conflict,
        noDiff,
        noItems,
        unsupportedAction,
        noVisualChangeset,
        aborted,
        invalidState,
        hasUncommitedChanges,
        hasStashedChanges,
        currentBranchRemovedRemotely,
        branchRemovedRemotely,
        fileExistsAtDestination,
        other,
        offline,
    };
    friend constexpr auto caseTexts(Name) {
        return fundix::texts("fileInfoError", "diffError", "repoError", "mergeError", "getFileError", "previewError",
                             "noCommitMessage", "conflict", "noDiff", "noItems", "unsupportedAction", "noVisualChangeset",
                             "aborted", "invalidState", "hasUncommitedChanges", "hasStashedChanges",
                             "currentBranchRemovedRemotely", "branchRemovedRemotely", "fileExistsAtDestination", "other",
                             "offline");
    }
    enum class CodingKeys { name, error, arg, arg2 };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "error", "arg", "arg2"); }

    // Wraps any error by its dynamic type: a sync error stays itself; a file-information, diff,
    // repository, merge-tool, file-download or preview error gets its own case; anything else is
    // `other`.
    explicit SyncError(const fundix::Error& error);

    static SyncError noCommitMessage() { return SyncError(Name::noCommitMessage); }
    static SyncError conflict(std::vector<std::string> paths) { return SyncError(Name::conflict, std::move(paths)); }
    static SyncError noDiff(std::string text) { return SyncError(Name::noDiff, std::move(text)); }
    static SyncError noItems() { return SyncError(Name::noItems); }
    static SyncError unsupportedAction() { return SyncError(Name::unsupportedAction); }
    static SyncError noVisualChangeset() { return SyncError(Name::noVisualChangeset); }
    static SyncError aborted() { return SyncError(Name::aborted); }
    static SyncError invalidState() { return SyncError(Name::invalidState); }
    static SyncError hasUncommitedChanges(std::string branch) { return SyncError(Name::hasUncommitedChanges, std::move(branch)); }
    static SyncError hasStashedChanges(std::string branch) { return SyncError(Name::hasStashedChanges, std::move(branch)); }
    static SyncError currentBranchRemovedRemotely() { return SyncError(Name::currentBranchRemovedRemotely); }
    static SyncError branchRemovedRemotely() { return SyncError(Name::branchRemovedRemotely); }
    static SyncError fileExistsAtDestination(std::optional<fundix::FilePath> renameFrom, fundix::FilePath to) {
        return SyncError(Name::fileExistsAtDestination, Paths{std::move(renameFrom), std::move(to)});
    }
    // Wraps the error in `other` whatever its type (reading one back, for instance).
    static SyncError other(fundix::Error error) { return SyncError(Name::other, std::move(error)); }
    static SyncError offline() { return SyncError(Name::offline); }

    Name name() const { return name_; }
    // The wrapped error of the six wrapping cases and of `other`; null otherwise.
    const fundix::Error* wrapped() const { return std::get_if<fundix::Error>(&payload_); }
    // The paths of `conflict`; null otherwise.
    const std::vector<std::string>* conflictPaths() const { return std::get_if<std::vector<std::string>>(&payload_); }
    // The text of `noDiff`, or the branch of `hasUncommitedChanges` and `hasStashedChanges`.
    const std::string* text() const { return std::get_if<std::string>(&payload_); }
    // `fileExistsAtDestination`: the source of the rename, if any, and the destination.
    const std::optional<fundix::FilePath>* renameFrom() const;
    const fundix::FilePath* destination() const;

    std::string description() const override;
    std::string domain() const override { return "TesselCore.SyncError"; }
    std::int64_t code() const override { return static_cast<std::int64_t>(name_); }
    std::optional<fundix::Json> json() const override;
    // `mergeError`: the tool's failure itself; `diffError`, `other`, `repoError` and `getFileError`:
    // the list of the wrapped error; `previewError`: the list of the error the preview error wraps;
    // none for every other case.
    std::optional<fundix::ReportableErrors> reportableErrors() const override;

    // Same case and, per case: wrapped errors by their own equality (`other` by their platform error
    // objects), texts and lists in order, paths by their text.
    friend bool operator==(const SyncError& a, const SyncError& b);

private:
    struct Paths {
        std::optional<fundix::FilePath> renameFrom;
        fundix::FilePath to;
    };
    using Payload = std::variant<std::monostate, fundix::Error, std::vector<std::string>, std::string, Paths>;
    explicit SyncError(Name name, Payload payload = std::monostate{}) : name_(name), payload_(std::move(payload)) {}
    friend SyncError decodeJson(const fundix::Decoder& d, fundix::Tag<SyncError>);

    Name name_;
    Payload payload_;
};

// The bare text; another text is corrupted data.
void encodeJson(fundix::Encoder& e, SyncError::Name name);
SyncError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<SyncError::Name>);

// {"name"} plus "error" (wrapping cases and `other`), "arg" and "arg2" as the case has them;
// `fileExistsAtDestination` always writes "arg", null without a rename. `other` writes the wrapped
// error in its own form when it has one, else as the platform error object, and reads back the
// registered error type of that form, else the platform error object.
void encodeJson(fundix::Encoder& e, const SyncError& error);
SyncError decodeJson(const fundix::Decoder& d, fundix::Tag<SyncError>);

// The error of the empty project sync model: "Something went wrong. Please contact " and the support
// address, a setting.
class EmptyModelError final : public fundix::ErrorImpl<EmptyModelError> {
public:
    std::string description() const override { return errorDescription(); }
    std::string errorDescription() const;

    static std::string supportAddress();
    static void setSupportAddress(std::string address);

    friend bool operator==(const EmptyModelError&, const EmptyModelError&) { return true; }
};

}  // namespace tesselcore
