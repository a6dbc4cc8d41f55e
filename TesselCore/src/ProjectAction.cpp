/*
 * Turns a project error into text: a fixed sentence for a branch removed remotely, else the
 * underlying error's description or nothing.
 */
#include "tesselcore/ProjectAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

std::string ProjectError::description() const {
    if (kind_ == Kind::currentBranchRemovedRemotely) return "The current branch was removed remotely.";
    return underlying_ ? underlying_->description() : "";
}

STORE_ACTION_DEFINE(ProjectAction)
STORE_ACTION_DEFINE(ProjectRoutingAction)

}  // namespace tesselcore
