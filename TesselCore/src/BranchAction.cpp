/*
 * Codes branch action payloads as JSON: commit items as an array, an uploaded file as keyed
 * fields.
 */
#include "tesselcore/BranchAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

void encodeJson(fundix::Encoder& e, const UploadedCommitItems& items) {
    // Made before the loop, so an empty list still gives an array.
    e.makeArray();
    for (const auto& item : items) e.appendElement().encode(item);
}

STORE_ACTION_DEFINE(BranchAction)

void encodeJson(fundix::Encoder& e, const BranchAction::UploadedFile& file) {
    e.encode("path", file.path);
    // Without a size the key is left out, which the decoder accepts.
    e.encodeIfPresent("size", file.size);
    e.encodeIfPresent("modified", file.modified);
}

BranchAction::UploadedFile decodeJson(const fundix::Decoder& d, fundix::Tag<BranchAction::UploadedFile>) {
    return {d.decode<fundix::FilePath>("path"), d.decodeIfPresent<std::int64_t>("size"),
            d.decodeIfPresent<fundix::ModificationDate>("modified")};
}

}  // namespace tesselcore
