#include "tesselmodel/FileInfo.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const FileInfo& info) {
    e.encode("app", info.app);
    e.encode("version", info.version);
    e.encodeIfPresent("compatibilityVersion", info.compatibilityVersion);
    e.encode("appVersion", info.appVersion);
    e.encodeIfPresent("build", info.build);
}

FileInfo decodeJson(const fundix::Decoder& d, fundix::Tag<FileInfo>) {
    FileInfo info;
    info.app = d.decode<BundleId>("app");
    info.version = d.decode<std::int64_t>("version");
    info.compatibilityVersion = d.decodeIfPresent<std::int64_t>("compatibilityVersion");
    info.appVersion = d.decode<std::string>("appVersion");
    info.build = d.decodeIfPresent<std::int64_t>("build");
    return info;
}

namespace {
constexpr std::string_view errorNames[] = {"oldSketchFormat", "versionMismatch", "duplicatedLayers",
                                           "broken",          "fileContentNotReadable", "other"};
}

std::optional<FileInfoError> FileInfoError::fromRawValue(std::string_view text) {
    for (int i = 0; i < 6; ++i)
        if (errorNames[i] == text) return FileInfoError(static_cast<Kind>(i));
    return std::nullopt;
}

std::string_view FileInfoError::rawValue() const { return errorNames[static_cast<int>(kind_)]; }

std::string FileInfoError::description() const {
    return "The operation couldn\u2019t be completed. (" + domain() + " error " + std::to_string(code()) + ".)";
}

std::optional<fundix::Json> FileInfoError::json() const { return fundix::toJson(*this); }

void encodeJson(fundix::Encoder& e, const FileInfoError& error) { e.encode(error.rawValue()); }

FileInfoError decodeJson(const fundix::Decoder& d, fundix::Tag<FileInfoError>) {
    auto text = d.decode<std::string>();
    if (auto error = FileInfoError::fromRawValue(text)) return *error;
    d.throwDataCorrupted("Cannot initialize FileInfoError from an invalid String value");
}

}  // namespace tessel
