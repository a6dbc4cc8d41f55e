#include "tesselmodel/Identifier.h"

#include <fundix/UUID.h>

namespace tessel {

std::string newIdentifierText() { return fundix::makeUUIDString(); }

}  // namespace tessel
