/*
 * Expands the store's action-definition macro for the merge screen's three action types.
 */
#include "tesselcore/Merge/MergeBranchAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(MergeViewAction)
STORE_ACTION_DEFINE(MergeBranchAction)
STORE_ACTION_DEFINE(MergeRoutingAction)

}  // namespace tesselcore
