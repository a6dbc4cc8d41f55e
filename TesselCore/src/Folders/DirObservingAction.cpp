/*
 * Expands the store library's action definition macro for DirObservingAction.
 */
#include "tesselcore/Folders/DirObservingAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(DirObservingAction)

}  // namespace tesselcore
