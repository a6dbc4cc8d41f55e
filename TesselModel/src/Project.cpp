#include "tesselmodel/Project.h"

#include "CodingSupport.h"

namespace tessel {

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
    _Project p(a.id ? std::move(*a.id) : ProjectId::make(), std::move(a.remoteId), std::move(a.userId), a.provider,
               std::move(a.bookmark), ActiveBranch::none(BranchSwitchError::notSet()));
    for (const auto& b : a.branches) p.branches.insert_or_assign(b->name(), b->id());
    p.mainBranch = std::move(a.mainBranch);
    p.name = std::move(a.name);
    p.url = std::move(a.folderURL);
    p.webURL = std::move(a.webURL);
    p.relativeWebURL = std::move(a.relativeWebURL);
    p.htmlURL = std::move(a.htmlURL);
    p.privilege = a.privilege;
    p.repo = std::move(a.repo);
    p.createdAt = a.createdAt;
    if (a.updatedAt) p.updatedAt = fundix::RoundedDate(*a.updatedAt);
    p.user = std::move(a.user);
    p.owner = std::move(a.owner);
    p.project = std::move(a.project);
    return fundix::Box<_Project>(std::move(p));
}

void encodeJson(fundix::Encoder& e, const _Project& p) {
    detail::beginObject(e, 27);
    e.encode("id", p.id());
    e.encode("remoteId", p.remoteId());
    e.encode("userId", p.userId());
    e.encode("provider", p.provider());
    e.encodeIfPresent("repo", p.repo);
    e.encodeIfPresent("url", p.url);
    e.encode("bookmark", p.bookmark);
    e.encode("name", p.name);
    e.encode("branches", p.branches);
    e.encode("mainBranch", p.mainBranch);
    e.encode("branch", p.branch);
    e.encodeIfPresent("user", p.user);
    e.encodeIfPresent("owner", p.owner);
    e.encodeIfPresent("createdAt", p.createdAt);
    e.encodeIfPresent("updatedAt", p.updatedAt);
    e.encodeIfPresent("webURL", p.webURL);
    e.encodeIfPresent("relativeWebURL", p.relativeWebURL);
    e.encodeIfPresent("htmlURL", p.htmlURL);
    e.encodeIfPresent("privilege", p.privilege);
    e.encodeIfPresent("problems", p.problems);
    e.encodeIfPresent("lastFetch", p.lastFetch);
    e.encodeIfPresent("fetchError", p.fetchError);
    e.encode("fetchFailures", p.fetchFailures);
    e.encodeIfPresent("uploadComment", p.uploadComment);
    e.encode("isFavorited", p.isFavorited);
    e.encodeIfPresent("project", p.project);
    e.encode("anonymizedUpload", p.anonymizedUpload);
}

_Project decodeJson(const fundix::Decoder& d, fundix::Tag<_Project>) {
    auto id = d.decode<ProjectId>("id");
    auto remoteId = d.decode<RemoteProjectId>("remoteId");
    auto userId = d.decode<UserId>("userId");
    auto provider = d.decode<VCSProvider>("provider");
    auto repo = d.decodeIfPresent<std::string>("repo");
    auto url = d.decodeIfPresent<fundix::URL>("url");
    auto bookmark = d.decode<fundix::FileBookmark>("bookmark");
    auto name = d.decode<std::string>("name");
    auto branches = d.decodeIfPresent<std::map<std::string, BranchId>>("branches");
    auto mainBranch = d.decodeIfPresent<std::string>("mainBranch");
    auto branch = d.decode<ActiveBranch>("branch");

    _Project p(std::move(id), std::move(remoteId), std::move(userId), provider, std::move(bookmark), std::move(branch));
    p.repo = std::move(repo);
    p.url = std::move(url);
    p.name = std::move(name);
    p.branches = branches ? std::move(*branches) : std::map<std::string, BranchId>{};
    p.mainBranch = mainBranch ? std::move(*mainBranch) : "master";
    p.user = d.decodeIfPresent<TesselUser>("user");
    p.owner = d.decodeIfPresent<ProjectOwner>("owner");
    p.createdAt = d.decodeIfPresent<fundix::Date>("createdAt");
    p.updatedAt = d.decodeIfPresent<fundix::RoundedDate>("updatedAt");
    p.webURL = d.decodeIfPresent<fundix::URL>("webURL");
    p.htmlURL = d.decodeIfPresent<fundix::URL>("htmlURL");
    p.privilege = d.decodeIfPresent<Privilege>("privilege");
    p.relativeWebURL = d.decodeIfPresent<fundix::URL>("relativeWebURL");
    p.problems = d.decodeIfPresent<ProjectProblem>("problems");
    p.lastFetch = d.decodeIfPresent<fundix::RoundedDate>("lastFetch");
    p.fetchError = d.decodeIfPresent<FetchError>("fetchError");
    p.fetchFailures = d.decodeIfPresent<std::int64_t>("fetchFailures").value_or(0);
    p.uploadComment = d.decodeIfPresent<std::string>("uploadComment");
    p.isFavorited = d.decodeIfPresent<bool>("isFavorited").value_or(false);
    p.project = d.decodeIfPresent<ProviderProject>("project");
    p.anonymizedUpload = d.decodeIfPresent<bool>("anonymizedUpload").value_or(false);
    return p;
}

}  // namespace tessel
