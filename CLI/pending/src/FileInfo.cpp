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
    return FileInfo{d.decode<BundleId>("app"), d.decode<std::int64_t>("version"),
                    d.decodeIfPresent<std::int64_t>("compatibilityVersion"), d.decode<std::string>("appVersion"),
                    d.decodeIfPresent<std::int64_t>("build")};
}

}  // namespace tessel
