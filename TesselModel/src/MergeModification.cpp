#include "tesselmodel/MergeModification.h"

namespace tessel {

using ChangeSetKey = MergeModificationChangeSet::CodingKeys;
using fundix::stringValue;

void encodeJson(fundix::Encoder& e, const MergeModificationChangeSet& c) {
    fundix::Encoder source = e.nested(stringValue(ChangeSetKey::source));
    fundix::encodeFlatMap(source, c.source());
    fundix::Encoder originalSource = e.nested(stringValue(ChangeSetKey::originalSourceFiles));
    fundix::encodeFlatMap(originalSource, c.originalSourceFiles());
    e.encode(stringValue(ChangeSetKey::sourceParent), c.sourceParent());
    fundix::Encoder target = e.nested(stringValue(ChangeSetKey::target));
    fundix::encodeFlatMap(target, c.target());
    fundix::Encoder originalTarget = e.nested(stringValue(ChangeSetKey::originalTargetFiles));
    fundix::encodeFlatMap(originalTarget, c.originalTargetFiles());
    e.encode(stringValue(ChangeSetKey::targetParent), c.targetParent());
}

MergeModificationChangeSet decodeJson(const fundix::Decoder& d, fundix::Tag<MergeModificationChangeSet>) {
    using Changes = MergeModificationChangeSet::Changes;
    using Paths = MergeModificationChangeSet::Paths;
    auto source = fundix::decodeFlatMap<Changes>(d.nested(stringValue(ChangeSetKey::source)));
    auto originalSource = fundix::decodeFlatMap<Paths>(d.nested(stringValue(ChangeSetKey::originalSourceFiles)));
    auto sourceParent = d.decode<fundix::SHA>(stringValue(ChangeSetKey::sourceParent));
    auto target = fundix::decodeFlatMap<Changes>(d.nested(stringValue(ChangeSetKey::target)));
    auto originalTarget = fundix::decodeFlatMap<Paths>(d.nested(stringValue(ChangeSetKey::originalTargetFiles)));
    auto targetParent = d.decode<fundix::SHA>(stringValue(ChangeSetKey::targetParent));
    return MergeModificationChangeSet(std::move(source), std::move(originalSource), std::move(sourceParent),
                                      std::move(target), std::move(originalTarget), std::move(targetParent));
}

MergeModification MergeModification::addedOnSource(RepoFilePtr ptr) { return {Kind::addedOnSource, {std::move(ptr)}}; }
MergeModification MergeModification::modifiedOnSource(RepoFilePtr base, RepoFilePtr local) {
    return {Kind::modifiedOnSource, {std::move(base), std::move(local)}};
}
MergeModification MergeModification::sourceModifiedTargetRemoved(RepoFilePtr base, RepoFilePtr local) {
    return {Kind::sourceModifiedTargetRemoved, {std::move(base), std::move(local)}};
}
MergeModification MergeModification::sourceRemovedTargetModified(RepoFilePtr base, RepoFilePtr local) {
    return {Kind::sourceRemovedTargetModified, {std::move(base), std::move(local)}};
}
MergeModification MergeModification::bothModified(RepoFilePtr base, RepoFilePtr source, RepoFilePtr target) {
    return {Kind::bothModified, {std::move(base), std::move(source), std::move(target)}};
}
MergeModification MergeModification::renamedOnSourceModifiedOnTarget(RepoFilePtr base, RepoFilePtr local) {
    return {Kind::renamedOnSourceModifiedOnTarget, {std::move(base), std::move(local)}};
}
MergeModification MergeModification::removedOnSource() { return {Kind::removedOnSource, {}}; }
MergeModification MergeModification::rename() { return {Kind::rename, {}}; }

const RepoFilePtr* MergeModification::base() const {
    switch (kind_) {
        case Kind::addedOnSource:
        case Kind::removedOnSource:
        case Kind::rename:
            return nullptr;
        default:
            return &pointers_[0];
    }
}

const RepoFilePtr* MergeModification::local() const {
    switch (kind_) {
        case Kind::modifiedOnSource:
        case Kind::sourceModifiedTargetRemoved:
        case Kind::sourceRemovedTargetModified:
        case Kind::renamedOnSourceModifiedOnTarget:
            return &pointers_[1];
        default:
            return nullptr;
    }
}

std::optional<MergeRename> MergeRename::make(std::optional<Rename> source, std::optional<Rename> target) {
    if (source && target) return both(std::move(*source), std::move(*target));
    if (source) return sourceOnly(std::move(*source));
    if (target) return targetOnly(std::move(*target));
    return std::nullopt;
}

}  // namespace tessel
