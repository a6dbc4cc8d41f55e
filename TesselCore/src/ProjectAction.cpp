#include "tesselcore/ProjectAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

std::string ProjectError::description() const {
    if (kind_ == Kind::currentBranchRemovedRemotely) return "The current branch was removed remotely.";
    return underlying_ ? underlying_->description() : "";
}

ProjectRoutingBox::ProjectRoutingBox(ProjectRoutingAction request)
    : value_(std::make_shared<const ProjectRoutingAction>(std::move(request))) {}

void encodeJson(fundix::Encoder& e, const ProjectRoutingBox& box) { e.encode(box.get()); }
ProjectRoutingBox decodeJson(const fundix::Decoder& d, fundix::Tag<ProjectRoutingBox>) {
    return ProjectRoutingBox(d.decode<ProjectRoutingAction>());
}
bool operator==(const ProjectRoutingBox& a, const ProjectRoutingBox& b) { return &a.get() == &b.get() || a.get() == b.get(); }

STORE_ACTION_DEFINE(ProjectAction)
STORE_ACTION_DEFINE(ProjectRoutingAction)

}  // namespace tesselcore
