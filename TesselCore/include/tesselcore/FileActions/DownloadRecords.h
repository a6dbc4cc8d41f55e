#pragma once
// The records of the file actions running for single documents: one download state per file (its
// progress, whether a user asked for it, how to cancel it), the error such an action fails with, and
// the progress value shown to the user.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <store/Publisher.h>
#include <store/Store.h>
#include <store/StoreKVC.h>
#include <tesselmodel/Identifier.h>

namespace tesselcore {

struct GetFileModel {
    enum class ProgressKind { waiting, removing, getting, renaming, merging };
    friend constexpr auto caseTexts(ProgressKind) { return fundix::texts("waiting", "removing", "getting", "renaming", "merging"); }

    // A step's progress; its kind is fixed when made (a progress is replaced as a whole).
    struct Progress {
        Progress(ProgressKind kind, std::optional<double> fraction = std::nullopt) : fraction(fraction), kind_(kind) {}  // NOLINT

        ProgressKind kind() const { return kind_; }
        std::optional<double> fraction;  // the completed fraction last reported

        friend bool operator==(const Progress&, const Progress&) = default;

    private:
        ProgressKind kind_;
    };

    struct DownloadState {
        Progress progress;
        bool isUserInitiated = false;
        std::function<void()> cancel;
    };

    std::map<tessel::FileId, DownloadState> running;

    enum class CodingKeys { running };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("running"); }

    static GetFileModel empty() { return {}; }
    // The same files are running (states have no equality of their own).
    friend bool operator==(const GetFileModel& a, const GetFileModel& b);
};

// The bare text; another text is corrupted data.
void encodeJson(fundix::Encoder& e, GetFileModel::ProgressKind kind);
GetFileModel::ProgressKind decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileModel::ProgressKind>);

// {"kind", "fraction"?}; "kind" is required.
void encodeJson(fundix::Encoder& e, const GetFileModel::Progress& progress);
GetFileModel::Progress decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileModel::Progress>);

// Without the thread's "EncodingFullState" flag: {}. With it: {"running": [file ids]}. Decoding reads
// nothing and never fails: actions in flight never survive a decoding.
void encodeJson(fundix::Encoder& e, const GetFileModel& model);
GetFileModel decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileModel>);

class GetFileError final : public fundix::ErrorImpl<GetFileError> {
public:
    // The discriminator of the coding; three texts differ from the case names.
    enum class Name { cancelled, fileExists, nameConflict, other };
    friend constexpr auto caseTexts(Name) { return fundix::texts("cancel", "exists", "conflict", "other"); }
    enum class CodingKeys { name, path, error };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "path", "error"); }

    static GetFileError fileExists(fundix::FilePath path) { return GetFileError(Name::fileExists, std::move(path)); }
    static GetFileError nameConflict(fundix::FilePath path) { return GetFileError(Name::nameConflict, std::move(path)); }
    static GetFileError other(fundix::Error error) { return GetFileError(Name::other, std::move(error)); }
    static GetFileError cancelled() { return GetFileError(Name::cancelled, std::monostate{}); }

    Name name() const { return name_; }
    const fundix::FilePath* path() const { return std::get_if<fundix::FilePath>(&payload_); }
    const fundix::Error* carried() const { return std::get_if<fundix::Error>(&payload_); }

    std::string description() const override;
    std::string domain() const override { return "TesselCore.GetFileError"; }
    // The case's place among fileExists, nameConflict, other, cancelled.
    std::int64_t code() const override;
    std::optional<fundix::Json> json() const override;

    // By case; paths as text; `other` by the printed descriptions of the carried errors.
    friend bool operator==(const GetFileError& a, const GetFileError& b);

private:
    using Payload = std::variant<std::monostate, fundix::FilePath, fundix::Error>;
    GetFileError(Name name, Payload payload) : name_(name), payload_(std::move(payload)) {}
    Name name_;
    Payload payload_;
};

// {"name"} plus "path" for fileExists and nameConflict, "error" for other: the carried error in its own
// form, else as the platform error object. Reading "error" gives the registered error type of its form,
// else the platform error object.
void encodeJson(fundix::Encoder& e, const GetFileError& error);
GetFileError decodeJson(const fundix::Decoder& d, fundix::Tag<GetFileError>);

struct ProgressModel {
    double fractionCompleted = 0;  // negative: indeterminate
    std::optional<std::string> description;

    ProgressModel() = default;
    ProgressModel(double completed, std::optional<std::string> description = std::nullopt)  // NOLINT
        : fractionCompleted(completed), description(std::move(description)) {}

    // A NaN fraction is not indeterminate.
    bool isIndeterminate() const { return fractionCompleted < 0; }

    static constexpr std::string_view typeName = "ProgressModel";
    // Key-value keys, matched exactly: "isIndeterminate" (derived), "fractionCompleted" and its
    // alias "completed", "description".
    static std::optional<store::KVCKeyPath> kvcKeyPath(std::string_view key);
    // "isIndeterminate" changes with the fraction; no other key depends on another.
    static std::vector<store::AnyKeyPath> kvcKeyPathsAffecting(const store::AnyKeyPath& keyPath);

    friend bool operator==(const ProgressModel&, const ProgressModel&) = default;

    enum class CodingKeys { fractionCompleted, description };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("fractionCompleted", "description"); }
};

// {"fractionCompleted", "description"?}; "fractionCompleted" is required.
void encodeJson(fundix::Encoder& e, const ProgressModel& progress);
ProgressModel decodeJson(const fundix::Decoder& d, fundix::Tag<ProgressModel>);

// The progress to show of several at once, in key order: those with a description before those
// without, each group by descending fraction, ties in the given order (a strict weak ordering, so
// the answer is well defined). None when no value is present.
std::optional<ProgressModel> leadingProgress(const std::vector<std::optional<ProgressModel>>& values);

using ProgressMap = std::map<std::string, ProgressModel>;

// The leading progress of the map's entries (`leadingProgress`, in key order), published on
// subscription and again whenever an entry or the key set changes; none while the map is absent or
// empty. Only the latest key set is followed: an entry that is gone publishes nothing more, and the
// subscriptions of an older key set end when the set changes.
store::AnyPublisher<std::optional<ProgressModel>, store::Never> fetchProgress(const store::Store<std::optional<ProgressMap>>& store);

}  // namespace tesselcore
