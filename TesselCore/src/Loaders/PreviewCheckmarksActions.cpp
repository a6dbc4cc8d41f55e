#include <store/ActionCoding.h>

#include "tesselcore/CheckmarksReducer.h"
#include "tesselcore/PreviewReducer.h"

namespace tesselcore {

STORE_ACTION_DEFINE(PreviewAction)
STORE_ACTION_DEFINE(CheckmarksAction)

}  // namespace tesselcore
