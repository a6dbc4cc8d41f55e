#pragma once
// Who holds a project on its hosting service, and what the listing grants.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/Coding.h>
#include <fundix/Error.h>

#include "tesselmodel/RawValue.h"
#include "tesselmodel/Username.h"

namespace tessel {

enum class UserType { user, team, workspace, project, group };

std::string_view rawValue(UserType type);
template <>
std::optional<UserType> fromRawValue<UserType>(std::string_view text);
void encodeJson(fundix::Encoder& e, UserType type);
UserType decodeJson(const fundix::Decoder& d, fundix::Tag<UserType>);

struct ProjectOwner {
    Username username;
    UserType type = UserType::user;
    std::string name;

    static const ProjectOwner& empty();
    friend bool operator==(const ProjectOwner&, const ProjectOwner&) = default;
};

// Over `username`, `type` and `name`, in that order.
std::size_t hashValue(const ProjectOwner& owner);

void encodeJson(fundix::Encoder& e, const ProjectOwner& owner);
ProjectOwner decodeJson(const fundix::Decoder& d, fundix::Tag<ProjectOwner>);

enum class Privilege { read, write, admin, owner, maintainer, developer, reporter, guest };

std::string_view rawValue(Privilege privilege);
template <>
std::optional<Privilege> fromRawValue<Privilege>(std::string_view text);
// Whether that level may share the project: admin, owner and maintainer.
bool allowsSharing(Privilege privilege);
void encodeJson(fundix::Encoder& e, Privilege privilege);
Privilege decodeJson(const fundix::Decoder& d, fundix::Tag<Privilege>);

// A failed listing of projects, wrapping the error that stopped it.
class ProjectListingError final : public fundix::ErrorImpl<ProjectListingError> {
public:
    explicit ProjectListingError(fundix::Error underlying) : underlying_(std::move(underlying)) {}
    const fundix::Error& underlyingError() const { return underlying_; }
    std::string description() const override { return underlying_.description(); }
    friend bool operator==(const ProjectListingError&, const ProjectListingError&) = default;

private:
    fundix::Error underlying_;
};

}  // namespace tessel

template <>
struct std::hash<tessel::ProjectOwner> {
    std::size_t operator()(const tessel::ProjectOwner& owner) const { return tessel::hashValue(owner); }
};
