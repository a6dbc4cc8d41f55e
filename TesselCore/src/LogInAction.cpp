/*
 * Expands the store's action-definition macro for the sign-in action and effect.
 */
#include "tesselcore/LogInAction.h"

#include <store/ActionCoding.h>

namespace tesselcore {

STORE_ACTION_DEFINE(LogInAction)
STORE_ACTION_DEFINE(LogInEffect)

}  // namespace tesselcore
