/*
 * Places the store library's coding definitions for `AppAction` in this source file.
 */
#include "marbrel/AppAction.h"

#include <store/ActionCoding.h>

namespace marbrel {

STORE_ACTION_DEFINE(AppAction)

}  // namespace marbrel
