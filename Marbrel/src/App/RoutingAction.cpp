/*
 * Defines the action support of RoutingAction through the store library's macro.
 */
#include "marbrel/RoutingAction.h"

#include <store/ActionCoding.h>

#include "marbrel/AppState.h"

namespace marbrel {

STORE_ACTION_DEFINE(RoutingAction)

}  // namespace marbrel
