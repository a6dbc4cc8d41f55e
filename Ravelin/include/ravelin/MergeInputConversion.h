#pragma once
// Turns the change set of a branch merge into the per-file merge inputs, and, for a merge into the
// main branch, the commit items that replay the target's own changes.

#include <string>

#include <tesselmodel/MergeInput.h>
#include <tesselmodel/MergeModification.h>

namespace ravelin {

// Pure and total: inconsistent combinations are reported through the assertion hook and the file is
// then entered or left out as fits the combination.
tessel::MergeInput mergeInput(const tessel::MergeModificationChangeSet& changeSet, const std::string& source,
                              const std::string& master, const std::string& target);

}  // namespace ravelin
