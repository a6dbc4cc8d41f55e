/*
 * Stores the auto-get state as an empty JSON object, so none of its content survives coding.
 */
#include "tesselcore/AutoGetActions.h"

#include <store/ActionCoding.h>

namespace tesselcore {

void encodeJson(fundix::Encoder& e, const AutoGetState&) { e.makeObject(); }
AutoGetState decodeJson(const fundix::Decoder& d, fundix::Tag<AutoGetState>) {
    // Keys inside are not read.
    d.requireObject();
    return {};
}

STORE_ACTION_DEFINE(AutoGetReducerAction)
STORE_ACTION_DEFINE(AutoGetEffect)

}  // namespace tesselcore
