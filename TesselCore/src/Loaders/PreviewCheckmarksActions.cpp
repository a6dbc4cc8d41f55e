/*
 * Expands the store's action-definition macro for the preview and checkmark loaders' actions.
 */
#include <store/ActionCoding.h>

#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/Loaders/PreviewReducer.h"

namespace tesselcore {

STORE_ACTION_DEFINE(PreviewAction)
STORE_ACTION_DEFINE(CheckmarksAction)

}  // namespace tesselcore
