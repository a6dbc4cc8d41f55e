#pragma once
// A person or a workspace as the web service lists it.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/URL.h>

#include "tesselmodel/Identifier.h"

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

}  // namespace tessel

template <>
struct std::hash<tessel::TesselUser> {
    std::size_t operator()(const tessel::TesselUser& user) const { return tessel::hashValue(user); }
};
