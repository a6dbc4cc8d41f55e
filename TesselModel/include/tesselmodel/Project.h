#pragma once
// The model's record of one local project: a folder of design documents tracked by a Git repository
// whose remote belongs to a project on the web service or a hosting provider.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Box.h>
#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/FileBookmark.h>
#include <fundix/ModificationDate.h>
#include <fundix/Required.h>
#include <fundix/URL.h>

#include "tesselmodel/ActiveBranch.h"
#include "tesselmodel/Branch.h"
#include "tesselmodel/Identifier.h"
#include "tesselmodel/ProjectOwner.h"
#include "tesselmodel/ProjectProblem.h"
#include "tesselmodel/ProviderProject.h"
#include "tesselmodel/TesselUser.h"
#include "tesselmodel/VCSProvider.h"

namespace tessel {

// The part of a project the repository manager needs.
struct GitProjectInfo {
    std::string id;
    std::string remoteId;
    std::string repo;  // the repository's name, else the project's name
    VCSProvider provider;
};

struct NewProject;

class _Project {
public:
    // The JSON keys in field order, each its field's name.
    enum class CodingKeys {
        id, remoteId, userId, provider, repo, url, bookmark, name, branches, mainBranch, branch, user, owner, createdAt,
        updatedAt, webURL, relativeWebURL, htmlURL, privilege, problems, lastFetch, fetchError, fetchFailures,
        uploadComment, isFavorited, project, anonymizedUpload
    };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::listedTexts("id", "remoteId", "userId", "provider", "repo", "url", "bookmark", "name", "branches",
                                   "mainBranch", "branch", "user", "owner", "createdAt", "updatedAt", "webURL",
                                   "relativeWebURL", "htmlURL", "privilege", "problems", "lastFetch", "fetchError",
                                   "fetchFailures", "uploadComment", "isFavorited", "project", "anonymizedUpload");
    }

    const ProjectId& id() const { return id_; }
    const RemoteProjectId& remoteId() const { return remoteId_; }
    const UserId& userId() const { return userId_; }
    VCSProvider provider() const { return provider_; }

    std::optional<std::string> repo;
    std::optional<fundix::URL> url;
    fundix::FileBookmark bookmark;
    std::string name;
    std::map<std::string, BranchId> branches;  // branch name -> id; a JSON object
    std::string mainBranch;
    ActiveBranch branch;
    std::optional<TesselUser> user;
    std::optional<ProjectOwner> owner;
    std::optional<fundix::Date> createdAt;
    std::optional<fundix::RoundedDate> updatedAt;
    std::optional<fundix::URL> webURL;
    std::optional<fundix::URL> relativeWebURL;
    std::optional<fundix::URL> htmlURL;
    std::optional<Privilege> privilege;
    std::optional<ProjectProblem> problems;
    std::optional<fundix::RoundedDate> lastFetch;
    std::optional<FetchError> fetchError;
    std::int64_t fetchFailures = 0;
    std::optional<std::string> uploadComment;
    bool isFavorited = false;
    std::optional<ProviderProject> project;
    bool anonymizedUpload = false;

    GitProjectInfo info() const;

    // Records are the same project when their ids are equal.
    friend bool operator==(const _Project& a, const _Project& b) { return a.id_ == b.id_; }

private:
    _Project(ProjectId id, RemoteProjectId remoteId, UserId userId, VCSProvider provider, fundix::FileBookmark bookmark,
             ActiveBranch branch);
    // The record of `Box<_Project>::empty()`, the only way to it: a project is made by the factory,
    // decoded, or is that shared empty record.
    static _Project empty();
    friend struct fundix::EmptyValueAccess;
    ProjectId id_;
    RemoteProjectId remoteId_;
    UserId userId_;
    VCSProvider provider_;

    friend fundix::Box<_Project> makeProject(NewProject args);
    friend _Project decodeJson(const fundix::Decoder&, fundix::Tag<_Project>);
};

// The arguments of `makeProject`. Only `id` has a default: a call that leaves out any other
// argument does not compile (an empty name, folder or provider is never taken silently). An
// optional argument is named too, as `std::nullopt` where the caller has no value.
struct NewProject {
    std::optional<ProjectId> id;  // a fresh one when absent
    fundix::Required<RemoteProjectId> remoteId;
    fundix::Required<UserId> userId;
    fundix::Required<std::vector<fundix::Box<_Branch>>> branches;
    fundix::Required<std::string> mainBranch;
    fundix::Required<std::string> name;
    fundix::Required<fundix::URL> folderURL;
    fundix::Required<fundix::FileBookmark> bookmark;
    fundix::Required<std::optional<fundix::URL>> webURL;
    fundix::Required<std::optional<fundix::URL>> relativeWebURL;
    fundix::Required<std::optional<fundix::URL>> htmlURL;
    fundix::Required<std::optional<Privilege>> privilege;
    fundix::Required<std::optional<std::string>> repo;
    fundix::Required<VCSProvider> provider;
    fundix::Required<std::optional<fundix::Date>> createdAt;
    fundix::Required<std::optional<fundix::Date>> updatedAt;  // kept to whole seconds
    fundix::Required<std::optional<TesselUser>> user;
    fundix::Required<std::optional<ProjectOwner>> owner;
    fundix::Required<std::optional<ProviderProject>> project;
};

// A new project on no branch (reason `notSet`), never fetched, without problems.
fundix::Box<_Project> makeProject(NewProject args);

void encodeJson(fundix::Encoder& e, const _Project& project);
_Project decodeJson(const fundix::Decoder& d, fundix::Tag<_Project>);

}  // namespace tessel

template <>
struct std::hash<tessel::_Project> {
    std::size_t operator()(const tessel::_Project& p) const { return std::hash<tessel::ProjectId>{}(p.id()); }
};
