#include "tesselmodel/TesselUser.h"

#include "CodingSupport.h"

#include <functional>

namespace tessel {

TesselUserType TesselUserType::workspace(std::optional<TesselUser> owner) {
    return TesselUserType(true, owner ? std::make_shared<const TesselUser>(std::move(*owner)) : nullptr);
}

std::optional<TesselUserType> TesselUserType::fromRawValue(std::string_view text) {
    if (text == "user") return user();
    if (text == "workspace") return workspace(std::nullopt);
    return std::nullopt;
}

namespace {
void combine(std::size_t& seed, std::size_t h) { seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
}  // namespace

std::size_t hashValue(const TesselUser& user) {
    std::hash<std::string_view> hs;
    std::size_t seed = 0;
    combine(seed, std::hash<UserId>{}(user.id));
    combine(seed, hs(user.name));
    combine(seed, hs(user.type.rawValue()));
    combine(seed, hs(user.email));
    combine(seed, user.avatar.has_value());
    if (user.avatar) combine(seed, std::hash<fundix::URL>{}(*user.avatar));
    combine(seed, user.workspaceName.has_value());
    if (user.workspaceName) combine(seed, hs(*user.workspaceName));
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
    if (const TesselUser* owner = user.type.owner()) e.encode("user", *owner);
}

TesselUser decodeJson(const fundix::Decoder& d, fundix::Tag<TesselUser>) {
    TesselUser u;
    u.id = d.decode<UserId>("id");
    u.name = d.decode<std::string>("name");
    u.email = d.decode<std::string>("email");
    u.avatar = d.decodeIfPresent<fundix::URL>("avatar");
    u.workspaceName = d.decodeIfPresent<std::string>("workspaceName");
    if (auto raw = d.decodeIfPresent<std::string>("type")) {
        auto type = TesselUserType::fromRawValue(*raw);
        if (!type) d.nested("type").throwDataCorrupted("Cannot initialize TesselUser.Type from invalid String value " + *raw);
        if (type->isWorkspace()) {
            // A malformed owner leaves the workspace without one; the record still reads.
            std::optional<TesselUser> owner;
            if (!d.isNull("user") && d.contains("user")) owner = d.attempt<TesselUser>("user");
            type = TesselUserType::workspace(std::move(owner));
        }
        u.type = std::move(*type);
    }
    return u;
}

}  // namespace tessel
