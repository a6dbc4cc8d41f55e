#pragma once
// A user's handle at the web service or at a hosting provider; never compared with a `UserId`.

#include "tesselmodel/Identifier.h"

namespace tessel {

struct UsernameKind {
    static constexpr bool generated = false, describable = true, hasEmpty = false;
};
using Username = Identifier<UsernameKind>;

}  // namespace tessel
