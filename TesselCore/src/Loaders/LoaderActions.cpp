/*
 * Expands the store's action-definition macro once for each loader action type.
 */
#include "tesselcore/Loaders/LoaderActions.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(DiffAction)
STORE_ACTION_DEFINE(ThreeWayDiffAction)
STORE_ACTION_DEFINE(FastDiffAction)
STORE_ACTION_DEFINE(FileInfoAction)

}  // namespace tesselcore
