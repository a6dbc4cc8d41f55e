/*
 * Wraps a routing action in a shared, immutable box that encodes, decodes and compares as the
 * action inside it, and defines the three merge actions for the store; two boxes over the same
 * object skip the deep comparison.
 */
#include "tesselcore/MergeBranchAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

MergeRoutingBox::MergeRoutingBox(MergeRoutingAction request) : value_(std::make_shared<const MergeRoutingAction>(std::move(request))) {}

void encodeJson(fundix::Encoder& e, const MergeRoutingBox& box) { e.encode(box.get()); }
MergeRoutingBox decodeJson(const fundix::Decoder& d, fundix::Tag<MergeRoutingBox>) { return MergeRoutingBox(d.decode<MergeRoutingAction>()); }
bool operator==(const MergeRoutingBox& a, const MergeRoutingBox& b) { return &a.get() == &b.get() || a.get() == b.get(); }

STORE_ACTION_DEFINE(MergeViewAction)
STORE_ACTION_DEFINE(MergeBranchAction)
STORE_ACTION_DEFINE(MergeRoutingAction)

}  // namespace tesselcore
