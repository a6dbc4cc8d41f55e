#include "tesselmodel/Identifier.h"

#include <uuid/uuid.h>

#include <cctype>

namespace tessel {

std::string newIdentifierText() {
    uuid_t id;
    uuid_generate_random(id);
    char text[37];
    uuid_unparse_upper(id, text);
    return std::string(text, 36);
}

}  // namespace tessel
