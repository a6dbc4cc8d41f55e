#include "tesselmodel/OAuthConfig.h"

#include <array>
#include <string_view>
#include <utility>

#include "CodingSupport.h"

namespace tessel {
namespace {

using Field = std::optional<OAuthConfigItem> OAuthConfig::*;
constexpr std::array<std::pair<std::string_view, Field>, 8> fields{{
    {"local", &OAuthConfig::local},
    {"github", &OAuthConfig::github},
    {"bitbucket", &OAuthConfig::bitbucket},
    {"bbserver", &OAuthConfig::bbserver},
    {"vsts", &OAuthConfig::azure},
    {"githubenterprise", &OAuthConfig::githubenterprise},
    {"gitlab", &OAuthConfig::gitlab},
    {"gitlabonprem", &OAuthConfig::gitlabonprem},
}};

}  // namespace

void encodeJson(fundix::Encoder& e, const OAuthConfigItem& item) {
    detail::beginObject(e, 2);
    e.encode("isEnabled", item.isEnabled);
    e.encode("provider", item.provider);
}

OAuthConfigItem decodeJson(const fundix::Decoder& d, fundix::Tag<OAuthConfigItem>) {
    OAuthConfigItem item;
    item.isEnabled = d.decode<bool>("isEnabled");
    item.provider = d.decode<std::string>("provider");
    return item;
}

void encodeJson(fundix::Encoder& e, const OAuthConfig& config) {
    detail::beginObject(e, fields.size());
    for (const auto& [key, field] : fields) e.encodeIfPresent(key, config.*field);
}

OAuthConfig decodeJson(const fundix::Decoder& d, fundix::Tag<OAuthConfig>) {
    d.requireObject();
    OAuthConfig config;
    for (const auto& [key, field] : fields) config.*field = d.decodeIfPresent<OAuthConfigItem>(key);
    return config;
}

}  // namespace tessel
