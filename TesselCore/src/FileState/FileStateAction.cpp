/*
 * Generates the store library's coding support for FileStateAction through one macro.
 */
#include "tesselcore/FileState/FileStateAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(FileStateAction)

}  // namespace tesselcore
