/*
 * Plain value type that joins two records, with free functions to write and read the pair as one.
 */
#pragma once
// A commit together with its change set.

#include <fundix/Coding.h>

#include "tesselmodel/Commit.h"
#include "tesselmodel/CommitChangeSet.h"

namespace tessel {

struct ExtendedCommit {
    Commit commit;
    CommitChangeSet changeSet;

    // Memberwise: the same commit with a different change set compares unequal.
    friend bool operator==(const ExtendedCommit&, const ExtendedCommit&) = default;
};

void encodeJson(fundix::Encoder& e, const ExtendedCommit& commit);
ExtendedCommit decodeJson(const fundix::Decoder& d, fundix::Tag<ExtendedCommit>);

}  // namespace tessel
