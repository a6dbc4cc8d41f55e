#include "tesselmodel/Project.h"

#include "CodingSupport.h"

namespace tessel {
namespace {
using ProjectKey = _Project::CodingKeys;
using fundix::stringValue;
}  // namespace

_Project::_Project(ProjectId id, RemoteProjectId remoteId, UserId userId, VCSProvider provider,
                   fundix::FileBookmark bookmark, ActiveBranch branch)
    : bookmark(std::move(bookmark)),
      branch(std::move(branch)),
      id_(std::move(id)),
      remoteId_(std::move(remoteId)),
      userId_(std::move(userId)),
      provider_(provider) {}

_Project _Project::empty() {
    _Project p(ProjectId::empty(), RemoteProjectId::empty(), UserId::empty(), VCSProvider::tessel,
               fundix::FileBookmark{0, fundix::FileBookmark::defaultVolumeID, std::nullopt, std::nullopt},
               ActiveBranch::branch(BranchId::empty()));
    p.url = fundix::URL::make("");
    p.owner = ProjectOwner::empty();
    p.problems = ProjectProblem::missing();
    return p;
}

GitProjectInfo _Project::info() const { return {id_.rawValue, remoteId_.rawValue, repo ? *repo : name, provider_}; }

fundix::Box<_Project> makeProject(NewProject a) {
    _Project p(a.id ? std::move(*a.id) : ProjectId::make(), std::move(*a.remoteId), std::move(*a.userId), *a.provider,
               std::move(*a.bookmark), ActiveBranch::none(BranchSwitchError::notSet()));
    for (const auto& b : *a.branches) p.branches.insert_or_assign(b->name(), b->id());
    p.mainBranch = std::move(*a.mainBranch);
    p.name = std::move(*a.name);
    p.url = std::move(*a.folderURL);
    p.webURL = std::move(*a.webURL);
    p.relativeWebURL = std::move(*a.relativeWebURL);
    p.htmlURL = std::move(*a.htmlURL);
    p.privilege = *a.privilege;
    p.repo = std::move(*a.repo);
    p.createdAt = *a.createdAt;
    if (*a.updatedAt) p.updatedAt = fundix::RoundedDate(**a.updatedAt);
    p.user = std::move(*a.user);
    p.owner = std::move(*a.owner);
    p.project = std::move(*a.project);
    return fundix::Box<_Project>(std::move(p));
}

void encodeJson(fundix::Encoder& e, const _Project& p) {
    detail::beginObject(e, 27);
    e.encode(stringValue(ProjectKey::id), p.id());
    e.encode(stringValue(ProjectKey::remoteId), p.remoteId());
    e.encode(stringValue(ProjectKey::userId), p.userId());
    e.encode(stringValue(ProjectKey::provider), p.provider());
    e.encodeIfPresent(stringValue(ProjectKey::repo), p.repo);
    e.encodeIfPresent(stringValue(ProjectKey::url), p.url);
    e.encode(stringValue(ProjectKey::bookmark), p.bookmark);
    e.encode(stringValue(ProjectKey::name), p.name);
    e.encode(stringValue(ProjectKey::branches), p.branches);
    e.encode(stringValue(ProjectKey::mainBranch), p.mainBranch);
    e.encode(stringValue(ProjectKey::branch), p.branch);
    e.encodeIfPresent(stringValue(ProjectKey::user), p.user);
    e.encodeIfPresent(stringValue(ProjectKey::owner), p.owner);
    e.encodeIfPresent(stringValue(ProjectKey::createdAt), p.createdAt);
    e.encodeIfPresent(stringValue(ProjectKey::updatedAt), p.updatedAt);
    e.encodeIfPresent(stringValue(ProjectKey::webURL), p.webURL);
    e.encodeIfPresent(stringValue(ProjectKey::relativeWebURL), p.relativeWebURL);
    e.encodeIfPresent(stringValue(ProjectKey::htmlURL), p.htmlURL);
    e.encodeIfPresent(stringValue(ProjectKey::privilege), p.privilege);
    e.encodeIfPresent(stringValue(ProjectKey::problems), p.problems);
    e.encodeIfPresent(stringValue(ProjectKey::lastFetch), p.lastFetch);
    e.encodeIfPresent(stringValue(ProjectKey::fetchError), p.fetchError);
    e.encode(stringValue(ProjectKey::fetchFailures), p.fetchFailures);
    e.encodeIfPresent(stringValue(ProjectKey::uploadComment), p.uploadComment);
    e.encode(stringValue(ProjectKey::isFavorited), p.isFavorited);
    e.encodeIfPresent(stringValue(ProjectKey::project), p.project);
    e.encode(stringValue(ProjectKey::anonymizedUpload), p.anonymizedUpload);
}

_Project decodeJson(const fundix::Decoder& d, fundix::Tag<_Project>) {
    auto id = d.decode<ProjectId>(stringValue(ProjectKey::id));
    auto remoteId = d.decode<RemoteProjectId>(stringValue(ProjectKey::remoteId));
    auto userId = d.decode<UserId>(stringValue(ProjectKey::userId));
    auto provider = d.decode<VCSProvider>(stringValue(ProjectKey::provider));
    auto repo = d.decodeIfPresent<std::string>(stringValue(ProjectKey::repo));
    auto url = d.decodeIfPresent<fundix::URL>(stringValue(ProjectKey::url));
    auto bookmark = d.decode<fundix::FileBookmark>(stringValue(ProjectKey::bookmark));
    auto name = d.decode<std::string>(stringValue(ProjectKey::name));
    auto branches = d.decodeIfPresent<std::map<std::string, BranchId>>(stringValue(ProjectKey::branches));
    auto mainBranch = d.decodeIfPresent<std::string>(stringValue(ProjectKey::mainBranch));
    auto branch = d.decode<ActiveBranch>(stringValue(ProjectKey::branch));

    _Project p(std::move(id), std::move(remoteId), std::move(userId), provider, std::move(bookmark), std::move(branch));
    p.repo = std::move(repo);
    p.url = std::move(url);
    p.name = std::move(name);
    p.branches = branches ? std::move(*branches) : std::map<std::string, BranchId>{};
    p.mainBranch = mainBranch ? std::move(*mainBranch) : "master";
    p.user = d.decodeIfPresent<TesselUser>(stringValue(ProjectKey::user));
    p.owner = d.decodeIfPresent<ProjectOwner>(stringValue(ProjectKey::owner));
    p.createdAt = d.decodeIfPresent<fundix::Date>(stringValue(ProjectKey::createdAt));
    p.updatedAt = d.decodeIfPresent<fundix::RoundedDate>(stringValue(ProjectKey::updatedAt));
    p.webURL = d.decodeIfPresent<fundix::URL>(stringValue(ProjectKey::webURL));
    p.htmlURL = d.decodeIfPresent<fundix::URL>(stringValue(ProjectKey::htmlURL));
    p.privilege = d.decodeIfPresent<Privilege>(stringValue(ProjectKey::privilege));
    p.relativeWebURL = d.decodeIfPresent<fundix::URL>(stringValue(ProjectKey::relativeWebURL));
    p.problems = d.decodeIfPresent<ProjectProblem>(stringValue(ProjectKey::problems));
    p.lastFetch = d.decodeIfPresent<fundix::RoundedDate>(stringValue(ProjectKey::lastFetch));
    p.fetchError = d.decodeIfPresent<FetchError>(stringValue(ProjectKey::fetchError));
    p.fetchFailures = d.decodeIfPresent<std::int64_t>(stringValue(ProjectKey::fetchFailures)).value_or(0);
    p.uploadComment = d.decodeIfPresent<std::string>(stringValue(ProjectKey::uploadComment));
    p.isFavorited = d.decodeIfPresent<bool>(stringValue(ProjectKey::isFavorited)).value_or(false);
    p.project = d.decodeIfPresent<ProviderProject>(stringValue(ProjectKey::project));
    p.anonymizedUpload = d.decodeIfPresent<bool>(stringValue(ProjectKey::anonymizedUpload)).value_or(false);
    return p;
}

}  // namespace tessel
