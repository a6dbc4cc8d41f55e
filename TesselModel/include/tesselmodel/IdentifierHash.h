#pragma once
// The hash for tables keyed by identifiers that come from outside (the server's and peers' ids). The
// standard hash is the same in every process, so such ids can be picked to fall into one bucket and
// turn every look-up into a walk; this one is keyed per process.

#include <cstddef>

#include <fundix/Text.h>

#include "tesselmodel/Identifier.h"

namespace tessel {

struct KeyedIdentifierHash {
    template <class Kind>
    std::size_t operator()(const Identifier<Kind>& id) const {
        return fundix::keyedHash(id.rawValue);
    }
};

}  // namespace tessel
