#pragma once
// A person or a workspace as the web service lists it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/URL.h>

#include "tesselmodel/Identifier.h"
#include "tesselmodel/RawValue.h"

namespace tessel {

struct TesselUser;

// A person, or a workspace with its optional owner. Types compare and hash by their raw value alone,
// so the owner takes no part.
class TesselUserType {
public:
    static TesselUserType user() { return TesselUserType(false, nullptr); }
    static TesselUserType workspace(std::optional<TesselUser> owner);

    bool isWorkspace() const { return workspace_; }
    // The workspace's owner, held in a shared immutable record.
    const TesselUser* owner() const { return owner_.get(); }
    std::string_view rawValue() const { return workspace_ ? "workspace" : "user"; }
    // "user" or "workspace" (without owner); none for any other text.
    static std::optional<TesselUserType> fromRawValue(std::string_view text);

    friend bool operator==(const TesselUserType& a, const TesselUserType& b) { return a.workspace_ == b.workspace_; }

private:
    TesselUserType(bool workspace, std::shared_ptr<const TesselUser> owner) : workspace_(workspace), owner_(std::move(owner)) {}
    bool workspace_;
    std::shared_ptr<const TesselUser> owner_;
};

struct TesselUser {
    UserId id;
    std::string name;
    TesselUserType type = TesselUserType::user();
    std::string email;
    std::optional<fundix::URL> avatar;
    std::optional<std::string> workspaceName;

    friend bool operator==(const TesselUser&, const TesselUser&) = default;
};

std::size_t hashValue(const TesselUser& user);

void encodeJson(fundix::Encoder& e, const TesselUser& user);
TesselUser decodeJson(const fundix::Decoder& d, fundix::Tag<TesselUser>);

// The role the signed-in user holds in a workspace; made only by decoding.
class WorkspaceAccess {
public:
    // `unknown` stands for a role the service sent that none of the others names.
    enum class Role { owner, admin, designer, commentator, viewer, unknown };

    const TesselUser& user() const { return user_; }
    Role role() const { return role_; }

    friend bool operator==(const WorkspaceAccess&, const WorkspaceAccess&) = default;
    friend WorkspaceAccess decodeJson(const fundix::Decoder& d, fundix::Tag<WorkspaceAccess>);

private:
    WorkspaceAccess(TesselUser user, Role role) : user_(std::move(user)), role_(role) {}
    TesselUser user_;
    Role role_;
};

// "access-owner", "access-admin", "access-user" (designer), "access-writer" (commentator),
// "access-reader" (viewer), "io.kelvane.tessel-unknown-user-role-in-workspace".
std::string_view rawValue(WorkspaceAccess::Role role);
template <>
std::optional<WorkspaceAccess::Role> fromRawValue<WorkspaceAccess::Role>(std::string_view text);
void encodeJson(fundix::Encoder& e, WorkspaceAccess::Role role);
WorkspaceAccess::Role decodeJson(const fundix::Decoder& d, fundix::Tag<WorkspaceAccess::Role>);

// A role the service sent that names none of the known ones is reported through the assertion hook
// and read as `unknown`; the record still decodes.
void encodeJson(fundix::Encoder& e, const WorkspaceAccess& access);
WorkspaceAccess decodeJson(const fundix::Decoder& d, fundix::Tag<WorkspaceAccess>);

}  // namespace tessel

template <>
struct std::hash<tessel::TesselUserType> {
    std::size_t operator()(const tessel::TesselUserType& type) const { return std::hash<std::string_view>{}(type.rawValue()); }
};
template <>
struct std::hash<tessel::WorkspaceAccess::Role> {
    std::size_t operator()(tessel::WorkspaceAccess::Role role) const {
        return std::hash<std::string_view>{}(tessel::rawValue(role));
    }
};

template <>
struct std::hash<tessel::TesselUser> {
    std::size_t operator()(const tessel::TesselUser& user) const { return tessel::hashValue(user); }
};
