/*
 * Converts the sync inspect mode into InspectMode and carries InspectMode to and from JSON,
 * download and upload as plain strings and merge as an object.
 */
#include "marbrel/InspectMode.h"

#include <fundix/Overload.h>

namespace marbrel {

InspectMode::InspectMode(tesselcore::SyncInspectMode mode) {
    // A mode other than download becomes upload; merge is never made here.
    if (mode == tesselcore::SyncInspectMode::download)
        value = download{};
    else
        value = upload{};
}

void encodeJson(fundix::Encoder& e, const InspectMode& mode) {
    std::visit(fundix::Overload{
                   [&](const InspectMode::merge& m) {
                       // A merge of source "a" and target "b" gives {"source": "a", "target":
                       // "b"}, the two keys decodeJson reads back.
                       e.makeObject();
                       e.encode("source", m.source);
                       e.encode("target", m.target);
                   },
                   [&](const InspectMode::download&) { e.writeString("download"); },
                   [&](const InspectMode::upload&) { e.writeString("upload"); },
               },
               mode.value);
}

InspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<InspectMode>) {
    // The string form first; when it does not fit, the object form decides, with its own error.
    if (d.json().is_string()) {
        const auto& text = d.json().get_ref<const std::string&>();
        if (text == "download") return InspectMode::download{};
        if (text == "upload") return InspectMode::upload{};
    }
    // Reached also by a string such as "merge", which neither comparison above accepts.
    d.requireObject();
    return InspectMode::merge{d.decode<std::string>("source"), d.decode<std::string>("target")};
}

}  // namespace marbrel
