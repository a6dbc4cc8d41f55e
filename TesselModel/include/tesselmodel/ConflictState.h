#pragma once
// The two-valued outcomes of comparing revisions, coded as bare JSON booleans.

#include <fundix/Coding.h>

namespace tessel {

enum class ConflictState : bool { noConflict = false, conflict = true };
inline bool hasConflict(ConflictState s) { return static_cast<bool>(s); }

enum class FileDiffState : bool { same = false, modified = true };

void encodeJson(fundix::Encoder& e, ConflictState state);
ConflictState decodeJson(const fundix::Decoder& d, fundix::Tag<ConflictState>);
void encodeJson(fundix::Encoder& e, FileDiffState state);
FileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<FileDiffState>);

}  // namespace tessel
