#include "tesselmodel/RemoteProject.h"

#include "CodingSupport.h"

#include <functional>

namespace tessel {

void encodeJson(fundix::Encoder& e, const RemoteProjectBranch& branch) { e.encode("name", branch.name); }
RemoteProjectBranch decodeJson(const fundix::Decoder& d, fundix::Tag<RemoteProjectBranch>) {
    return {d.decode<std::string>("name")};
}

namespace {

void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
template <class T, class H>
void combineOptional(std::size_t& seed, const std::optional<T>& v, H hash) {
    combine(seed, v.has_value());
    if (v) combine(seed, hash(*v));
}

}  // namespace

std::size_t hashValue(const _RemoteProject& p) {
    std::hash<std::string> hs;
    std::hash<fundix::URL> hu;
    std::hash<fundix::Date> hd;
    std::size_t seed = 0;
    combine(seed, std::hash<RemoteProjectId>{}(p.id));
    combine(seed, hs(p.name));
    combineOptional(seed, p.user, [](const TesselUser& u) { return hashValue(u); });
    combineOptional(seed, p.owner, [&](const ProjectOwner& o) {
        std::size_t s = 0;
        combine(s, std::hash<Username>{}(o.username));
        combine(s, static_cast<std::size_t>(o.type));
        combine(s, hs(o.name));
        return s;
    });
    combineOptional(seed, p.description, hs);
    combine(seed, hu(p.url));
    combineOptional(seed, p.relativeUrl, hu);
    combineOptional(seed, p.htmlUrl, hu);
    combineOptional(seed, p.httpUrl, hu);
    combineOptional(seed, p.mainBranch, [&](const RemoteProjectBranch& b) { return hs(b.name); });
    combine(seed, hs(p.fullName));
    combineOptional(seed, p.createdAt, hd);
    combineOptional(seed, p.updatedAt, hd);
    combine(seed, p.isPrivate);
    combine(seed, static_cast<std::size_t>(p.provider));
    combineOptional(seed, p.extId, hs);
    combineOptional(seed, p.privilege, [](Privilege v) { return static_cast<std::size_t>(v); });
    combineOptional(seed, p.project, std::hash<ProviderProject>{});
    return seed;
}

void encodeJson(fundix::Encoder& e, const _RemoteProject& p) {
    detail::beginObject(e, 18);
    e.encode("id", p.id);
    e.encode("name", p.name);
    e.encodeIfPresent("user", p.user);
    e.encodeIfPresent("owner", p.owner);
    e.encodeIfPresent("description", p.description);
    e.encode("url", p.url);
    e.encodeIfPresent("relativeUrl", p.relativeUrl);
    e.encodeIfPresent("htmlUrl", p.htmlUrl);
    e.encodeIfPresent("httpUrl", p.httpUrl);
    e.encodeIfPresent("mainBranch", p.mainBranch);
    e.encode("fullName", p.fullName);
    e.encodeIfPresent("createdAt", p.createdAt);
    e.encodeIfPresent("updatedAt", p.updatedAt);
    e.encode("isPrivate", p.isPrivate);
    e.encode("provider", p.provider);
    e.encodeIfPresent("extId", p.extId);
    e.encodeIfPresent("privilege", p.privilege);
    e.encodeIfPresent("project", p.project);
}

_RemoteProject decodeJson(const fundix::Decoder& d, fundix::Tag<_RemoteProject>) {
    auto id = d.decode<RemoteProjectId>("id");
    auto name = d.decode<std::string>("name");
    auto user = d.decodeIfPresent<TesselUser>("user");
    auto owner = d.decodeIfPresent<ProjectOwner>("owner");
    auto description = d.decodeIfPresent<std::string>("description");
    auto url = d.decode<fundix::URL>("url");
    auto relativeUrl = d.decodeIfPresent<fundix::URL>("relativeUrl");
    auto htmlUrl = d.decodeIfPresent<fundix::URL>("htmlUrl");
    auto httpUrl = d.decodeIfPresent<fundix::URL>("httpUrl");
    auto mainBranch = d.decodeIfPresent<RemoteProjectBranch>("mainBranch");
    auto fullName = d.decode<std::string>("fullName");
    auto createdAt = d.decodeIfPresent<fundix::Date>("createdAt");
    auto updatedAt = d.decodeIfPresent<fundix::Date>("updatedAt");
    auto isPrivate = d.decode<bool>("isPrivate");
    auto provider = d.decode<VCSProvider>("provider");
    auto extId = d.decodeIfPresent<std::string>("extId");
    auto privilege = d.decodeIfPresent<Privilege>("privilege");
    auto project = d.decodeIfPresent<ProviderProject>("project");
    return _RemoteProject{std::move(id),      std::move(name),       std::move(user),      std::move(owner),
                          std::move(description), std::move(url),    std::move(relativeUrl), std::move(htmlUrl),
                          std::move(httpUrl), std::move(mainBranch), std::move(fullName),  createdAt,
                          updatedAt,          isPrivate,             provider,             std::move(extId),
                          privilege,          std::move(project)};
}

}  // namespace tessel
