/*
 * Stores ConflictState and FileDiffState as plain JSON booleans by casting both ways, so each enum
 * can keep just two values, 0 for false and 1 for true.
 */
#include "tesselmodel/ConflictState.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, ConflictState state) { e.encode(static_cast<bool>(state)); }
ConflictState decodeJson(const fundix::Decoder& d, fundix::Tag<ConflictState>) {
    return static_cast<ConflictState>(d.decode<bool>());
}
void encodeJson(fundix::Encoder& e, FileDiffState state) { e.encode(static_cast<bool>(state)); }
FileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<FileDiffState>) {
    return static_cast<FileDiffState>(d.decode<bool>());
}

}  // namespace tessel
