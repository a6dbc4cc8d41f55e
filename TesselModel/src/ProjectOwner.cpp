#include "tesselmodel/ProjectOwner.h"

#include "CodingSupport.h"
#include "HashSupport.h"

#include <functional>

namespace tessel {
namespace {

constexpr auto userTypes = detail::makeEnumTable<UserType>(
    "UserType", std::pair{UserType::user, std::string_view("user")}, std::pair{UserType::team, std::string_view("team")},
    std::pair{UserType::workspace, std::string_view("workspace")},
    std::pair{UserType::project, std::string_view("project")}, std::pair{UserType::group, std::string_view("group")});

constexpr auto privileges = detail::makeEnumTable<Privilege>(
    "Privilege", std::pair{Privilege::read, std::string_view("read")}, std::pair{Privilege::write, std::string_view("write")},
    std::pair{Privilege::admin, std::string_view("admin")}, std::pair{Privilege::owner, std::string_view("owner")},
    std::pair{Privilege::maintainer, std::string_view("maintainer")},
    std::pair{Privilege::developer, std::string_view("developer")},
    std::pair{Privilege::reporter, std::string_view("reporter")}, std::pair{Privilege::guest, std::string_view("guest")});

}  // namespace

std::string_view rawValue(UserType type) { return userTypes.raw(type); }
template <>
std::optional<UserType> fromRawValue<UserType>(std::string_view text) {
    return userTypes.find(text);
}
void encodeJson(fundix::Encoder& e, UserType type) { e.encode(rawValue(type)); }
UserType decodeJson(const fundix::Decoder& d, fundix::Tag<UserType>) { return userTypes.decode(d); }

const ProjectOwner& ProjectOwner::empty() {
    static const ProjectOwner owner{Username(), UserType::user, ""};
    return owner;
}

std::size_t hashValue(const ProjectOwner& owner) {
    std::size_t seed = 0;
    detail::hashCombine(seed, std::hash<Username>{}(owner.username));
    detail::hashCombine(seed, std::hash<UserType>{}(owner.type));
    detail::hashCombine(seed, std::hash<std::string>{}(owner.name));
    return seed;
}

void encodeJson(fundix::Encoder& e, const ProjectOwner& owner) {
    detail::beginObject(e, 3);
    e.encode("username", owner.username);
    e.encode("type", owner.type);
    e.encode("name", owner.name);
}

ProjectOwner decodeJson(const fundix::Decoder& d, fundix::Tag<ProjectOwner>) {
    ProjectOwner o;
    o.username = d.decode<Username>("username");
    o.type = d.decode<UserType>("type");
    o.name = d.decode<std::string>("name");
    return o;
}

std::string_view rawValue(Privilege privilege) { return privileges.raw(privilege); }
template <>
std::optional<Privilege> fromRawValue<Privilege>(std::string_view text) {
    return privileges.find(text);
}
bool allowsSharing(Privilege p) { return p == Privilege::admin || p == Privilege::owner || p == Privilege::maintainer; }
void encodeJson(fundix::Encoder& e, Privilege privilege) { e.encode(rawValue(privilege)); }
Privilege decodeJson(const fundix::Decoder& d, fundix::Tag<Privilege>) { return privileges.decode(d); }

}  // namespace tessel
