#pragma once
// Why computing the state of one file failed: its format check, its diff, or any other error.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Error.h>

#include "tesselmodel/DiffError.h"
#include "tesselmodel/FileInfo.h"

namespace tessel {

class FileStateError final : public fundix::ErrorImpl<FileStateError>, public fundix::ReportRepresentableError {
public:
    // The discriminator, one per case; also coded on its own as the bare text.
    enum class Name { fileInfoError, diffError, other };
    friend constexpr auto caseTexts(Name) { return fundix::texts("fileInfoError", "diffError", "other"); }
    enum class CodingKeys { name, error };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("name", "error"); }

    // Compared as platform error objects.
    struct Other {
        fundix::Error error;
        friend bool operator==(const Other& a, const Other& b);
    };

    static FileStateError fileInfo(FileInfoError error) { return FileStateError(error); }
    static FileStateError diff(DiffError diffError) { return FileStateError(std::move(diffError)); }
    static FileStateError other(fundix::Error error) { return FileStateError(Other{std::move(error)}); }

    Name name() const { return static_cast<Name>(value_.index()); }
    const FileInfoError* fileInfoError() const { return std::get_if<FileInfoError>(&value_); }
    const DiffError* diffError() const;
    const fundix::Error* otherError() const;

    std::string description() const override;
    // The family's defaults: the type's name as domain, the case's number as code.
    std::int64_t code() const override { return static_cast<std::int64_t>(value_.index()); }
    // `diffError`: the diff error's answer; `other`: the list of the wrapped error; none for a format check.
    std::optional<fundix::ReportableErrors> reportableErrors() const override;

    friend bool operator==(const FileStateError& a, const FileStateError& b) { return a.value_ == b.value_; }

private:
    using Value = std::variant<FileInfoError, DiffError, Other>;
    explicit FileStateError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// The bare text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, FileStateError::Name name);
FileStateError::Name decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateError::Name>);

// {"name": "fileInfoError" | "diffError" | "other", "error": …}. An `other` error is written in its
// own coding when it has one, otherwise as a platform error object, and read back through the error
// coding of the utility layer.
void encodeJson(fundix::Encoder& e, const FileStateError& error);
FileStateError decodeJson(const fundix::Decoder& d, fundix::Tag<FileStateError>);

}  // namespace tessel
