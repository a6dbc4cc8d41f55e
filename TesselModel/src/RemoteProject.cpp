/*
 * Converts remote projects and their main branch to and from JSON and computes a hash over a
 * project. The three functions for _RemoteProject walk the same 18 fields in the same order, so a
 * field added to the type has to be added to each of them. The encoder and decoder also have to
 * agree on key names and on which fields are optional.
 */
#include "tesselmodel/RemoteProject.h"

#include "CodingSupport.h"
#include "HashSupport.h"

#include <functional>

namespace tessel {

void encodeJson(fundix::Encoder& e, const RemoteProjectBranch& branch) { e.encode("name", branch.name); }
RemoteProjectBranch decodeJson(const fundix::Decoder& d, fundix::Tag<RemoteProjectBranch>) {
    return {d.decode<std::string>("name")};
}

// Folds the fields one by one into a single seed. Equal projects must give equal hashes, so a
// field that equality ignores must not be added here. The result is for use within one run, since
// std::hash may give other values in the next.
std::size_t hashValue(const _RemoteProject& p) {
    std::hash<std::string> hs;
    std::hash<fundix::URL> hu;
    std::hash<fundix::Date> hd;
    std::size_t seed = 0;
    detail::hashCombine(seed, std::hash<RemoteProjectId>{}(p.id));
    detail::hashCombine(seed, hs(p.name));
    // TesselUser goes through its own hashValue() overload and Privilege through its numeric
    // value, hence the lambdas; the other optional fields pass a std::hash object.
    detail::hashCombineOptional(seed, p.user, [](const TesselUser& u) { return hashValue(u); });
    detail::hashCombineOptional(seed, p.owner, std::hash<ProjectOwner>{});
    detail::hashCombineOptional(seed, p.description, hs);
    detail::hashCombine(seed, hu(p.url));
    detail::hashCombineOptional(seed, p.relativeUrl, hu);
    detail::hashCombineOptional(seed, p.htmlUrl, hu);
    detail::hashCombineOptional(seed, p.httpUrl, hu);
    detail::hashCombineOptional(seed, p.mainBranch, std::hash<RemoteProjectBranch>{});
    detail::hashCombine(seed, hs(p.fullName));
    detail::hashCombineOptional(seed, p.createdAt, hd);
    detail::hashCombineOptional(seed, p.updatedAt, hd);
    detail::hashCombine(seed, p.isPrivate);
    detail::hashCombine(seed, static_cast<std::size_t>(p.provider));
    detail::hashCombineOptional(seed, p.extId, hs);
    detail::hashCombineOptional(seed, p.privilege, [](Privilege v) { return static_cast<std::size_t>(v); });
    detail::hashCombineOptional(seed, p.project, std::hash<ProviderProject>{});
    return seed;
}

void encodeJson(fundix::Encoder& e, const _RemoteProject& p) {
    // The count covers all possible keys, including optional ones that may be absent from a given
    // project, and has to change when a key is added or removed below.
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

// Needs id, name, url, fullName, isPrivate and provider; the other twelve fields may be missing.
// Loosening or tightening one of these decides whether previously written JSON can still be read.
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
    // The values are matched by position, not by name. Neighbours of the same type, such as
    // relativeUrl, htmlUrl and httpUrl or createdAt and updatedAt, would still compile if swapped,
    // so keep this order in step with the type's members.
    return _RemoteProject{std::move(id),      std::move(name),       std::move(user),      std::move(owner),
                          std::move(description), std::move(url),    std::move(relativeUrl), std::move(htmlUrl),
                          std::move(httpUrl), std::move(mainBranch), std::move(fullName),  createdAt,
                          updatedAt,          isPrivate,             provider,             std::move(extId),
                          privilege,          std::move(project)};
}

}  // namespace tessel
