#include "tesselcore/MergeBranchItemReducer.h"

namespace tesselcore {

std::optional<SourceDiffRevisions> sourceDiffRevisions(const tessel::MergeModification& modification) {
    using K = tessel::MergeModification::Kind;
    switch (modification.kind()) {
        case K::modifiedOnSource:
        case K::sourceModifiedTargetRemoved:
            return SourceDiffRevisions{*modification.base(), *modification.local()};
        case K::bothModified:
            return SourceDiffRevisions{*modification.base(), *modification.source()};
        default:
            return std::nullopt;
    }
}

tessel::ConflictMap conflictingEntries(const tessel::ConflictMap& checkmarks) {
    tessel::ConflictMap kept;
    for (const auto& [id, state] : checkmarks)
        if (rawValue(state) == "conflict") kept.emplace_hint(kept.end(), id, state);
    return kept;
}

}  // namespace tesselcore
