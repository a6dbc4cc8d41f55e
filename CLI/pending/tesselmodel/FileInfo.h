#pragma once
// The format information of a design document or of what a sketchtool copy writes.

#include <cstdint>
#include <optional>
#include <string>

#include <fundix/Coding.h>

#include "tesselmodel/BundleId.h"

namespace tessel {

struct FileInfo {
    BundleId app;
    std::int64_t version = 0;
    std::optional<std::int64_t> compatibilityVersion;
    std::string appVersion;
    std::optional<std::int64_t> build;

    // The version that decides which tool can read the document.
    std::int64_t comparableVersion() const { return compatibilityVersion.value_or(version); }

    friend bool operator==(const FileInfo&, const FileInfo&) = default;
};

void encodeJson(fundix::Encoder& e, const FileInfo& info);
FileInfo decodeJson(const fundix::Decoder& d, fundix::Tag<FileInfo>);

}  // namespace tessel
