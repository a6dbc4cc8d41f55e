/*
 * Defines the action support of DialogViewEffect and carries its case names to and from JSON as
 * strings, reporting an unknown name as corrupted data.
 */
#include "marbrel/DialogViewEffect.h"

#include <store/ActionCoding.h>

namespace marbrel {

STORE_ACTION_DEFINE(DialogViewEffect)

void encodeJson(fundix::Encoder& e, DialogViewEffect::Name name) { e.writeString(store::caseName<DialogViewEffect>(name)); }

DialogViewEffect::Name decodeJson(const fundix::Decoder& d, fundix::Tag<DialogViewEffect::Name>) {
    auto text = d.decode<std::string>();
    auto name = store::nameFromString<DialogViewEffect>(text);
    // Has to throw, as the next line dereferences name.
    if (!name) d.throwDataCorrupted("Cannot initialize DialogViewEffect.Name from an invalid String value");
    return *name;
}

}  // namespace marbrel
