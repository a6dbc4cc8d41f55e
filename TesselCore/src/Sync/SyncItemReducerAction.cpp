/*
 * Expands the store library's action macro for the row's action and effect types.
 */
#include "tesselcore/Sync/SyncItemReducerAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(SyncItemReducerAction)
STORE_ACTION_DEFINE(SyncItemEffect)

}  // namespace tesselcore
