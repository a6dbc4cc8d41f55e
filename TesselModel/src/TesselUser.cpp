/*
 * Turns users, their types and their workspace roles into JSON and back, and hashes users. A user
 * of type workspace may carry an owner, itself a complete user, so encoding and decoding call
 * themselves for the "user" key. Role texts go through one table in both directions. Reading is
 * strict about an unknown user type but lenient about a broken owner or role, so that the
 * surrounding record still loads.
 */
#include "tesselmodel/TesselUser.h"

#include "CodingSupport.h"
#include "HashSupport.h"

#include <array>
#include <functional>
#include <utility>

#include <fundix/Assert.h>

namespace tessel {

// A user holds a type and a type may hold a user, so the owner sits behind a pointer to break the
// cycle. Copies of the type share one immutable owner; nullptr stands for none.
TesselUserType TesselUserType::workspace(std::optional<TesselUser> owner) {
    return TesselUserType(true, owner ? std::make_shared<const TesselUser>(std::move(*owner)) : nullptr);
}

// The text alone can't name an owner, so a workspace starts without one here and decodeJson adds
// it afterwards.
std::optional<TesselUserType> TesselUserType::fromRawValue(std::string_view text) {
    if (text == "user") return user();
    if (text == "workspace") return workspace(std::nullopt);
    return std::nullopt;
}

std::size_t hashValue(const TesselUser& user) {
    std::hash<std::string_view> hs;
    std::size_t seed = 0;
    detail::hashCombine(seed, std::hash<UserId>{}(user.id));
    detail::hashCombine(seed, hs(user.name));
    // Only the type's text enters the hash, so two workspaces that differ just in their owner get
    // the same value, as a hash may allow.
    detail::hashCombine(seed, hs(user.type.rawValue()));
    detail::hashCombine(seed, hs(user.email));
    detail::hashCombineOptional(seed, user.avatar, std::hash<fundix::URL>{});
    detail::hashCombineOptional(seed, user.workspaceName, hs);
    return seed;
}

void encodeJson(fundix::Encoder& e, const TesselUser& user) {
    detail::beginObject(e, 7);
    e.encode("id", user.id);
    e.encode("name", user.name);
    e.encode("email", user.email);
    e.encodeIfPresent("avatar", user.avatar);
    e.encodeIfPresent("workspaceName", user.workspaceName);
    e.encode("type", user.type.rawValue());
    // Writes the owner as a full user, which can nest an owner of its own.
    if (const TesselUser* owner = user.type.owner()) e.encode("user", *owner);
}

TesselUser decodeJson(const fundix::Decoder& d, fundix::Tag<TesselUser>) {
    TesselUser u;
    u.id = d.decode<UserId>("id");
    u.name = d.decode<std::string>("name");
    u.email = d.decode<std::string>("email");
    u.avatar = d.decodeIfPresent<fundix::URL>("avatar");
    u.workspaceName = d.decodeIfPresent<std::string>("workspaceName");
    // A record without "type" keeps the type a new TesselUser starts with; one with an unknown
    // text is rejected.
    if (auto raw = d.decodeIfPresent<std::string>("type")) {
        auto type = TesselUserType::fromRawValue(*raw);
        if (!type) d.nested("type").throwDataCorrupted("Cannot initialize TesselUser.Type from an invalid String value");
        if (type->isWorkspace()) {
            // A malformed owner leaves the workspace without one; the record still reads.
            std::optional<TesselUser> owner;
            // A missing or null owner is skipped up front, so the attempt runs only on a value
            // that is really there.
            if (!d.isNull("user") && d.contains("user")) owner = d.attempt<TesselUser>("user");
            type = TesselUserType::workspace(std::move(owner));
        }
        u.type = std::move(*type);
    }
    return u;
}

namespace {
// The texts don't follow the role names: designer is "access-user", commentator is "access-writer"
// and viewer is "access-reader". Both lookups below scan this table, so a new role needs just one
// row here.
constexpr std::array<std::pair<WorkspaceAccess::Role, std::string_view>, 6> workspaceRoleTexts{{
    {WorkspaceAccess::Role::owner, "access-owner"},
    {WorkspaceAccess::Role::admin, "access-admin"},
    {WorkspaceAccess::Role::designer, "access-user"},
    {WorkspaceAccess::Role::commentator, "access-writer"},
    {WorkspaceAccess::Role::viewer, "access-reader"},
    {WorkspaceAccess::Role::unknown, "io.kelvane.tessel-unknown-user-role-in-workspace"},
}};
}  // namespace

std::string_view rawValue(WorkspaceAccess::Role role) {
    for (const auto& [r, text] : workspaceRoleTexts)
        if (r == role) return text;
    // Reached only for a role without a row; the caller then gets an empty text.
    return {};
}

template <>
std::optional<WorkspaceAccess::Role> fromRawValue<WorkspaceAccess::Role>(std::string_view text) {
    for (const auto& [r, raw] : workspaceRoleTexts)
        if (raw == text) return r;
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, WorkspaceAccess::Role role) { e.encode(rawValue(role)); }

WorkspaceAccess::Role decodeJson(const fundix::Decoder& d, fundix::Tag<WorkspaceAccess::Role>) {
    auto text = d.decode<std::string>();
    auto role = fromRawValue<WorkspaceAccess::Role>(text);
    if (!role) d.throwDataCorrupted("Cannot initialize WorkspaceAccess.Role from an invalid String value");
    return *role;
}

void encodeJson(fundix::Encoder& e, const WorkspaceAccess& access) {
    detail::beginObject(e, 2);
    e.encode("user", access.user());
    // A role of unknown is written as its own text from the table. Reading that back matches the
    // row again, so it doesn't trigger the assertion in the decoder.
    e.encode("role", access.role());
}

WorkspaceAccess decodeJson(const fundix::Decoder& d, fundix::Tag<WorkspaceAccess>) {
    TesselUser user = d.decode<TesselUser>("user");
    if (auto role = d.attempt<WorkspaceAccess::Role>("role")) return WorkspaceAccess(std::move(user), *role);
    // A role this version does not know must not cost the whole list of workspaces.
    const fundix::Json* found = d.json().is_object() && d.json().contains("role") ? &d.json()["role"] : nullptr;
    // Words the value for the assertion message: the text "guest" reads Optional("guest"), with
    // dump() adding quotes and escapes, while a missing or non-text role reads nil.
    auto description = [&]() -> std::string {
        if (!found || !found->is_string()) return "nil";
        return "Optional(" + fundix::Json(found->get<std::string>()).dump() + ")";
    };
    FUNDIX_ASSERT(false, "Unexpected user role: " + description());
    // Where the assertion lets execution go on, the user is kept and only the role is replaced.
    return WorkspaceAccess(std::move(user), WorkspaceAccess::Role::unknown);
}

}  // namespace tessel
