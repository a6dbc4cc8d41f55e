/*
 * Defines the members of `FileAction` through the store's action macro.
 */
#include "tesselcore/FileActions/FileAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(FileAction)

}  // namespace tesselcore
