#pragma once
// The entity record of one branch of a project, held in a box in the shared state.

#include <optional>
#include <set>
#include <string>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Required.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>

#include "tesselmodel/Commit.h"
#include "tesselmodel/Identifier.h"

namespace tessel {

struct NewBranch;

class _Branch {
public:
    // The JSON keys in field order; `uploadedMerge` is coded under "merge".
    enum class CodingKeys {
        id, projectId, name, displayName, discussionId, remoteId, isRemoved, fileIds, head, origin, uploadedMerge, stashDir
    };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("id", "projectId", "name", "displayName", "discussionId", "remoteId", "isRemoved",
                                   "fileIds", "head", "origin", "merge", "stashDir");
    }
    const BranchId& id() const { return id_; }
    const ProjectId& projectId() const { return projectId_; }
    const std::string& name() const { return name_; }

    std::optional<std::string> displayName;
    std::optional<std::string> discussionId;
    std::optional<std::string> remoteId;
    std::optional<bool> isRemoved;
    std::set<FileId> fileIds;
    fundix::SHA head;
    std::optional<Commit> origin;
    std::optional<fundix::SHA> uploadedMerge;  // "merge" in JSON
    std::optional<fundix::URL> stashDir;

    // Records are the same branch when their ids are equal.
    friend bool operator==(const _Branch& a, const _Branch& b) { return a.id_ == b.id_; }

private:
    // A branch record is made by `makeBranch`, decoded, or is `Box<_Branch>::empty()`.
    _Branch(BranchId id, ProjectId projectId, std::string name, std::optional<std::string> displayName,
            std::optional<std::string> discussionId, std::optional<std::string> remoteId, std::optional<bool> isRemoved,
            std::set<FileId> fileIds, fundix::SHA head, std::optional<Commit> origin, std::optional<fundix::SHA> uploadedMerge,
            std::optional<fundix::URL> stashDir);
    // The record of `Box<_Branch>::empty()`, which the box reaches through `fundix::EmptyValueAccess`.
    static _Branch empty();
    friend struct fundix::EmptyValueAccess;
    friend fundix::Box<_Branch> makeBranch(NewBranch args);
    friend _Branch decodeJson(const fundix::Decoder&, fundix::Tag<_Branch>);

    BranchId id_;
    ProjectId projectId_;
    std::string name_;
};

// The arguments of `makeBranch`. Only the id, `isRemoved` and `fileIds` have a default: a call that
// leaves out any other argument does not compile. An optional argument is named too, as
// `std::nullopt` where the caller has no value.
struct NewBranch {
    std::optional<BranchId> id;  // a fresh one when absent
    fundix::Required<ProjectId> projectId;
    fundix::Required<std::string> name;
    fundix::Required<std::optional<std::string>> displayName;
    fundix::Required<std::optional<std::string>> discussionId;
    fundix::Required<std::optional<std::string>> remoteId;
    bool isRemoved = false;
    std::set<FileId> fileIds;
    fundix::Required<fundix::SHA> head;
    fundix::Required<std::optional<Commit>> origin;
};

// A new boxed branch record; `isRemoved` is stored present.
fundix::Box<_Branch> makeBranch(NewBranch args);

void encodeJson(fundix::Encoder& e, const _Branch& branch);
_Branch decodeJson(const fundix::Decoder& d, fundix::Tag<_Branch>);

}  // namespace tessel

template <>
struct std::hash<tessel::_Branch> {
    std::size_t operator()(const tessel::_Branch& b) const { return std::hash<tessel::BranchId>{}(b.id()); }
};
