#pragma once
// Failures that carry material for an error report, found inside the errors that wrap them. The one
// reportable error is the document tool's failed run (`SketchMergeError`: message, report folder, file
// names); sync, diff, file-state, checkmark and combined errors can list the ones they carry.

#include <optional>
#include <vector>

#include <fundix/Error.h>
#include <tesselmodel/SketchMergeError.h>

namespace tesselcore {

// The reportable errors inside `error`, in order; none when it carries none (never an empty list).
// Each wrapper answers from its one wrapped error, through any number of levels; a combined error
// lists only its direct members that are themselves reportable. Errors of other types (repository,
// download and preview errors among them when wrapped in `other`) carry none.
std::optional<std::vector<tessel::SketchMergeError>> reportableErrors(const fundix::Error& error);

}  // namespace tesselcore
