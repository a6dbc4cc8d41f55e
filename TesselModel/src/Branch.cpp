#include "tesselmodel/Branch.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using BranchKey = _Branch::CodingKeys;
using fundix::stringValue;
}  // namespace

_Branch::_Branch(BranchId id, ProjectId projectId, std::string name, std::optional<std::string> displayName,
                 std::optional<std::string> discussionId, std::optional<std::string> remoteId,
                 std::optional<bool> isRemoved, std::set<FileId> fileIds, fundix::SHA head, std::optional<Commit> origin,
                 std::optional<fundix::SHA> uploadedMerge, std::optional<fundix::URL> stashDir)
    : displayName(std::move(displayName)),
      discussionId(std::move(discussionId)),
      remoteId(std::move(remoteId)),
      isRemoved(isRemoved),
      fileIds(std::move(fileIds)),
      head(std::move(head)),
      origin(std::move(origin)),
      uploadedMerge(std::move(uploadedMerge)),
      stashDir(std::move(stashDir)),
      id_(std::move(id)),
      projectId_(std::move(projectId)),
      name_(std::move(name)) {}

_Branch _Branch::empty() {
    return _Branch(BranchId::empty(), ProjectId::empty(), "", std::nullopt, std::nullopt, std::nullopt, false, {},
                   fundix::SHA::empty, std::nullopt, std::nullopt, std::nullopt);
}

fundix::Box<_Branch> makeBranch(NewBranch a) {
    return fundix::Box<_Branch>(_Branch(a.id ? std::move(*a.id) : BranchId::make(), std::move(*a.projectId),
                                        std::move(*a.name), std::move(*a.displayName), std::move(*a.discussionId),
                                        std::move(*a.remoteId), a.isRemoved, std::move(a.fileIds), std::move(*a.head),
                                        std::move(*a.origin), std::nullopt, std::nullopt));
}

void encodeJson(fundix::Encoder& e, const _Branch& b) {
    detail::beginObject(e, 12);
    e.encode(stringValue(BranchKey::id), b.id());
    e.encode(stringValue(BranchKey::projectId), b.projectId());
    e.encode(stringValue(BranchKey::name), b.name());
    e.encodeIfPresent(stringValue(BranchKey::displayName), b.displayName);
    e.encodeIfPresent(stringValue(BranchKey::discussionId), b.discussionId);
    e.encodeIfPresent(stringValue(BranchKey::remoteId), b.remoteId);
    e.encodeIfPresent(stringValue(BranchKey::isRemoved), b.isRemoved);
    e.encode(stringValue(BranchKey::fileIds), b.fileIds);
    e.encode(stringValue(BranchKey::head), b.head);
    e.encodeIfPresent(stringValue(BranchKey::origin), b.origin);
    e.encodeIfPresent(stringValue(BranchKey::uploadedMerge), b.uploadedMerge);
    e.encodeIfPresent(stringValue(BranchKey::stashDir), b.stashDir);
}

_Branch decodeJson(const fundix::Decoder& d, fundix::Tag<_Branch>) {
    auto id = d.decode<BranchId>(stringValue(BranchKey::id));
    auto projectId = d.decode<ProjectId>(stringValue(BranchKey::projectId));
    auto name = d.decode<std::string>(stringValue(BranchKey::name));
    auto displayName = d.decodeIfPresent<std::string>(stringValue(BranchKey::displayName));
    auto discussionId = d.decodeIfPresent<std::string>(stringValue(BranchKey::discussionId));
    auto remoteId = d.decodeIfPresent<std::string>(stringValue(BranchKey::remoteId));
    auto isRemoved = d.decodeIfPresent<bool>(stringValue(BranchKey::isRemoved));
    auto fileIds = d.decode<std::set<FileId>>(stringValue(BranchKey::fileIds));
    auto head = d.decode<fundix::SHA>(stringValue(BranchKey::head));
    auto origin = d.decodeIfPresent<Commit>(stringValue(BranchKey::origin));
    auto merge = d.decodeIfPresent<fundix::SHA>(stringValue(BranchKey::uploadedMerge));
    auto stashDir = d.decodeIfPresent<fundix::URL>(stringValue(BranchKey::stashDir));
    return _Branch(std::move(id), std::move(projectId), std::move(name), std::move(displayName),
                   std::move(discussionId), std::move(remoteId), isRemoved, std::move(fileIds), std::move(head),
                   std::move(origin), std::move(merge), std::move(stashDir));
}

}  // namespace tessel
