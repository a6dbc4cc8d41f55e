/*
 * Writes an ExtendedCommit as an object with the keys commit and changeSet, and reads it back in
 * that order, requiring both.
 */
#include "tesselmodel/ExtendedCommit.h"

#include "CodingSupport.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const ExtendedCommit& c) {
    detail::beginObject(e, 2);
    e.encode("commit", c.commit);
    e.encode("changeSet", c.changeSet);
}

ExtendedCommit decodeJson(const fundix::Decoder& d, fundix::Tag<ExtendedCommit>) {
    auto commit = d.decode<Commit>("commit");
    return {std::move(commit), d.decode<CommitChangeSet>("changeSet")};
}

}  // namespace tessel
