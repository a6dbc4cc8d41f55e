/*
 * Supplies the store action definitions for MergeItemEffect and MergeItemReducerAction.
 */
#include "tesselcore/Merge/MergeItemReducerAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(MergeItemEffect)
STORE_ACTION_DEFINE(MergeItemReducerAction)

}  // namespace tesselcore
