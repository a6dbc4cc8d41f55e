/*
 * Supplies the store coding for the dialog effect through the macro.
 */
#include "marbrel/DialogViewEffect.h"

#include <store/ActionCoding.h>

namespace marbrel {

STORE_ACTION_DEFINE(DialogViewEffect)

}  // namespace marbrel
