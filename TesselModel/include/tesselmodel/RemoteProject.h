/*
 * Holds plain value types for a listed project and its main branch, each with JSON coding
 * functions, memberwise equality and a `std::hash` specialization. The project embeds the branch
 * as an optional, so comparing two projects also compares their branches. Hashing a project goes
 * through `hashValue`, which has to agree with that equality.
 */
#pragma once
// A project as the web service or a hosting provider lists it.

#include <cstddef>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/URL.h>

#include "tesselmodel/Identifier.h"
#include "tesselmodel/ProjectOwner.h"
#include "tesselmodel/ProviderProject.h"
#include "tesselmodel/TesselUser.h"
#include "tesselmodel/VCSProvider.h"

namespace tessel {

// Compared and hashed by its name alone.
struct RemoteProjectBranch {
    std::string name;
    friend bool operator==(const RemoteProjectBranch&, const RemoteProjectBranch&) = default;
};

void encodeJson(fundix::Encoder& e, const RemoteProjectBranch& branch);
RemoteProjectBranch decodeJson(const fundix::Decoder& d, fundix::Tag<RemoteProjectBranch>);

// Compared and hashed over all its fields.
struct _RemoteProject {
    RemoteProjectId id;
    std::string name;
    std::optional<TesselUser> user;
    std::optional<ProjectOwner> owner;
    // Absent and empty text are unequal, so projects that differ only in this way compare as
    // different.
    std::optional<std::string> description;
    fundix::URL url;
    std::optional<fundix::URL> relativeUrl;
    std::optional<fundix::URL> htmlUrl;
    std::optional<fundix::URL> httpUrl;
    std::optional<RemoteProjectBranch> mainBranch;
    std::string fullName;
    std::optional<fundix::Date> createdAt;
    std::optional<fundix::Date> updatedAt;
    // Without the initializer, a default-initialized project would hold an indeterminate flag
    // here.
    bool isPrivate = false;
    VCSProvider provider = VCSProvider::tessel;
    std::optional<std::string> extId;
    std::optional<Privilege> privilege;
    std::optional<ProviderProject> project;

    friend bool operator==(const _RemoteProject&, const _RemoteProject&) = default;
};

// Equal projects must give equal results, so nothing that the defaulted equality ignores may enter
// the hash.
std::size_t hashValue(const _RemoteProject& project);

void encodeJson(fundix::Encoder& e, const _RemoteProject& project);
_RemoteProject decodeJson(const fundix::Decoder& d, fundix::Tag<_RemoteProject>);

}  // namespace tessel

template <>
struct std::hash<tessel::RemoteProjectBranch> {
    std::size_t operator()(const tessel::RemoteProjectBranch& branch) const { return std::hash<std::string>{}(branch.name); }
};

// Must be declared before the first use that would instantiate this hash, such as an unordered set
// of projects.
template <>
struct std::hash<tessel::_RemoteProject> {
    std::size_t operator()(const tessel::_RemoteProject& p) const { return tessel::hashValue(p); }
};
