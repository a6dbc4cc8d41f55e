#pragma once
// The error of a failed document diff, and the path-or-pointer that names a missing file.

#include <optional>
#include <string>
#include <variant>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>
#include <fundix/FilePath.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/PlatformError.h>

#include "tesselmodel/FileInfo.h"
#include "tesselmodel/PendingRecords.h"

namespace tessel {

// A file named by its path or by a local file pointer. JSON: the payload's own form, nothing telling
// the two apart; reading tries the pointer first.
struct PathOrPtr {
    std::variant<fundix::FilePath, fundix::LocalFilePtr> value;

    static PathOrPtr path(fundix::FilePath p) { return {std::move(p)}; }
    static PathOrPtr ptr(fundix::LocalFilePtr p) { return {std::move(p)}; }

    // Paths compare as exact texts, pointers by `matches`; a path never equals a pointer.
    friend bool operator==(const PathOrPtr& a, const PathOrPtr& b);
};

void encodeJson(fundix::Encoder& e, const PathOrPtr& value);
PathOrPtr decodeJson(const fundix::Decoder& d, fundix::Tag<PathOrPtr>);

class DiffError final : public fundix::ErrorImpl<DiffError>, public fundix::ReportRepresentableError {
public:
    // The discriminator, one per case; also coded on its own as the bare text.
    enum class Name { versionMismatch, fileDoesNotExist, fileModified, broken, duplicatedLayers, other };
    friend constexpr auto caseTexts(Name) {
        return fundix::texts("versionMismatch", "fileDoesNotExist", "fileModified", "broken", "duplicatedLayers", "other");
    }
    enum class CodingKeys { name, error, arg, arg2 };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "error", "arg", "arg2"); }

    static DiffError versionMismatch(std::optional<FileInfo> format, std::optional<FileInfo> expected);
    static DiffError fileDoesNotExist(PathOrPtr file);
    static DiffError fileModified(fundix::FilePath path);
    static DiffError broken();
    static DiffError duplicatedLayers();
    static DiffError other(fundix::Error error);

    Name name() const;
    // The payloads; each is present only for its case.
    const std::optional<FileInfo>* format() const;
    const std::optional<FileInfo>* expected() const;
    const PathOrPtr* missingFile() const;
    const fundix::FilePath* modifiedPath() const;
    const fundix::Error* carried() const;

    std::string description() const override;
    std::optional<fundix::Json> json() const override;
    // `other`: the list of the carried error; none for every other case.
    std::optional<fundix::ReportableErrors> reportableErrors() const override;
    // Within a case as the payloads compare; `other` compares the platform error objects of the carried
    // errors.
    friend bool operator==(const DiffError& a, const DiffError& b);

private:
    struct VersionMismatch {
        std::optional<FileInfo> format;
        std::optional<FileInfo> expected;
    };
    struct Missing {
        PathOrPtr file;
    };
    struct Modified {
        fundix::FilePath path;
    };
    struct Broken {};
    struct Duplicated {};
    struct Other {
        fundix::Error error;
    };
    using Storage = std::variant<VersionMismatch, Missing, Modified, Broken, Duplicated, Other>;
    explicit DiffError(Storage storage) : storage_(std::move(storage)) {}
    Storage storage_;
};

// The bare text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, DiffError::Name name);
DiffError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<DiffError::Name>);

// {"name", then "arg"/"arg2" or "error" by case}. A `fileDoesNotExist` whose "arg" is not a pointer
// reads back as `other` with the platform error "File does not exist" (domain "DiffError", code -1);
// `other` reads back carrying the platform error object that was written.
void encodeJson(fundix::Encoder& e, const DiffError& error);
DiffError decodeJson(const fundix::Decoder& d, fundix::Tag<DiffError>);

// A platform error object read where a diff error was expected becomes `other`.
DiffError errorFromPlatformError(const fundix::PlatformError& error, fundix::Tag<DiffError>);

}  // namespace tessel
