#include "tesselcore/SyncActions.h"

#include <store/ActionCoding.h>

namespace tesselcore {

std::string_view rawValue(SyncInspectMode mode) { return mode == SyncInspectMode::download ? "download" : "upload"; }

std::optional<SyncInspectMode> syncInspectMode(std::string_view rawValue) {
    if (rawValue == "download") return SyncInspectMode::download;
    if (rawValue == "upload") return SyncInspectMode::upload;
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, SyncInspectMode mode) { e.encode(std::string(rawValue(mode))); }

SyncInspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<SyncInspectMode>) {
    auto text = d.decode<std::string>();
    auto mode = syncInspectMode(text);
    if (!mode) d.throwDataCorrupted("Cannot initialize SyncInspectMode from an invalid String value");
    return *mode;
}

STORE_ACTION_DEFINE(SyncViewAction)
STORE_ACTION_DEFINE(ProjectSyncAction)
STORE_ACTION_DEFINE(SyncRoutingAction)
STORE_ACTION_DEFINE(SyncAction)

}  // namespace tesselcore
