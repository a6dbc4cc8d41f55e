#pragma once
// The format information of one design document, and the reasons it cannot be obtained.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/Error.h>

#include "tesselmodel/PendingRecords.h"

namespace tessel {

struct FileInfo {
    BundleId app{std::string()};
    std::int64_t version = 0;
    std::optional<std::int64_t> compatibilityVersion;
    std::string appVersion;
    std::optional<std::int64_t> build;

    // The compatibility version when the document states one, else the format version.
    std::int64_t comparableVersion() const { return compatibilityVersion.value_or(version); }

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
    // Ordered by the format version alone: coarser than equality.
    friend bool operator<(const FileInfo& a, const FileInfo& b) { return a.version < b.version; }
    friend bool operator>(const FileInfo& a, const FileInfo& b) { return b < a; }
    friend bool operator<=(const FileInfo& a, const FileInfo& b) { return !(a > b); }
    friend bool operator>=(const FileInfo& a, const FileInfo& b) { return !(a < b); }
};

// {"app","version","compatibilityVersion"?,"appVersion","build"?}; the two optional members are left
// out when absent and read as absent when missing or null.
void encodeJson(fundix::Encoder& e, const FileInfo& info);
FileInfo decodeJson(const fundix::Decoder& d, fundix::Tag<FileInfo>);

class FileInfoError final : public fundix::ErrorImpl<FileInfoError>, public fundix::ReportRepresentableError {
public:
    enum Kind { oldSketchFormat, versionMismatch, duplicatedLayers, broken, fileContentNotReadable, other };

    FileInfoError(Kind kind) : kind_(kind) {}  // NOLINT: the cases read as values
    static std::optional<FileInfoError> fromRawValue(std::string_view text);

    Kind kind() const { return kind_; }
    std::string_view rawValue() const;

    // No text of its own: the platform's generic one, naming the domain and the case's number.
    std::string description() const override;
    std::int64_t code() const override { return kind_; }
    std::optional<fundix::Json> json() const override;
    // A format check carries no report material: none in every case.
    std::optional<fundix::ReportableErrors> reportableErrors() const override { return std::nullopt; }
    friend bool operator==(const FileInfoError&, const FileInfoError&) = default;

private:
    Kind kind_;
};

// The bare raw text; any other text is corrupted data.
void encodeJson(fundix::Encoder& e, const FileInfoError& error);
FileInfoError decodeJson(const fundix::Decoder& d, fundix::Tag<FileInfoError>);

}  // namespace tessel

template <>
struct std::hash<tessel::FileInfoError> {
    std::size_t operator()(const tessel::FileInfoError& e) const { return std::hash<std::string_view>{}(e.rawValue()); }
};
