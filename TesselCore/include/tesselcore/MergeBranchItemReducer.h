#pragma once
// What the per-row reducer of the merge screen and its handlers share: the context they see the rest
// of the merge through, and two small functions several handlers use.

#include <optional>

#include <tesselmodel/CheckmarkState.h>
#include <tesselmodel/MergeModification.h>
#include <tesselmodel/PendingRecords.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Model/MergeBranchModel.h"

namespace tesselcore {

class MergeBranchItemReducer {
public:
    // Made once per action and handed to every handler the action reaches. It refers to the shared
    // record in place and shares the model's box, so making one copies no table.
    struct Context {
        Context(const tessel::TesselState& tesselState, MergeBranchModel merge) : tesselState(tesselState), merge(std::move(merge)) {}

        const tessel::TesselState& tesselState;  // valid for the one action
        const MergeBranchModel merge;
    };
};

// The two revisions whose diff shows what the source branch changed in a file.
struct SourceDiffRevisions {
    tessel::RepoFilePtr base;   // the side the change is measured from
    tessel::RepoFilePtr local;  // the side that carries the source branch's change

    friend bool operator==(const SourceDiffRevisions&, const SourceDiffRevisions&) = default;
};

// `modifiedOnSource` and `sourceModifiedTargetRemoved`: their base and local; `bothModified`: its base
// and source revision; every other case: none.
std::optional<SourceDiffRevisions> sourceDiffRevisions(const tessel::MergeModification& modification);

// The entries still in conflict.
tessel::ConflictMap conflictingEntries(const tessel::ConflictMap& checkmarks);

}  // namespace tesselcore
