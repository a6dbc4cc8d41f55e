/*
 * Emits the store's action definitions for ProjectsAction in this one translation unit.
 */
#include "tesselcore/ProjectsAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(ProjectsAction)

}  // namespace tesselcore
