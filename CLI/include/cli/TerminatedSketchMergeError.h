#pragma once
// The failure of a run with a report folder that was stopped on request; it lives beside the plain
// failure it wraps.

#include <tesselmodel/SketchMergeError.h>

namespace cli {

using tessel::TerminatedSketchMergeError;

}  // namespace cli
