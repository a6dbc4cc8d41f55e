/*
 * Generates the store library's coding support for FileStateEffect through one macro.
 */
#include "tesselcore/FileState/FileStateEffect.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(FileStateEffect)

}  // namespace tesselcore
