#pragma once
// The web service's public configuration: its sign-in routes, the hosting providers it can keep
// projects on, and one setting of the product. Azure DevOps is the field `azure`, coded under "vsts".

#include <optional>
#include <string>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>

#include "tesselmodel/OAuthConfig.h"
#include "tesselmodel/VCSProvider.h"

namespace tessel {

// The service's settings for one hosting provider; `name` and `value` are carried as sent.
struct ProviderConfigItem {
    bool isEnabled = false;
    std::string name;
    std::string value;

    friend bool operator==(const ProviderConfigItem&, const ProviderConfigItem&) = default;
};

// All three keys always written; all three required when read.
void encodeJson(fundix::Encoder& e, const ProviderConfigItem& item);
ProviderConfigItem decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderConfigItem>);

struct ProviderConfig {
    // The coding keys, in field order; Azure DevOps is coded under "vsts".
    enum class CodingKeys { tessel, bitbucket, bbserver, github, azure, githubenterprise, gitlab, gitlabonprem };
    friend constexpr auto caseTexts(CodingKeys) {
        return fundix::texts("tessel", "bitbucket", "bbserver", "github", "vsts", "githubenterprise", "gitlab",
                             "gitlabonprem");
    }

    std::optional<ProviderConfigItem> tessel;
    std::optional<ProviderConfigItem> bitbucket;
    std::optional<ProviderConfigItem> bbserver;
    std::optional<ProviderConfigItem> github;
    std::optional<ProviderConfigItem> azure;
    std::optional<ProviderConfigItem> githubenterprise;
    std::optional<ProviderConfigItem> gitlab;
    std::optional<ProviderConfigItem> gitlabonprem;

    // The entry of the provider, looked up by case (none where the service sent none).
    std::optional<ProviderConfigItem> configFor(VCSProvider provider) const;

    friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

// Only present entries are written; a null entry reads as absent; a malformed entry fails the record.
void encodeJson(fundix::Encoder& e, const ProviderConfig& config);
ProviderConfig decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderConfig>);

struct ConfigResponse {
    struct TesselConfig {
        std::optional<bool> macless;
    };

    OAuthConfig oauth;
    ProviderConfig providers;
    std::optional<TesselConfig> tessel;
};

void encodeJson(fundix::Encoder& e, const ConfigResponse::TesselConfig& config);
ConfigResponse::TesselConfig decodeJson(const fundix::Decoder& d, fundix::Tag<ConfigResponse::TesselConfig>);
// "oauth" and "providers" required, "tessel" optional (null reads as absent).
void encodeJson(fundix::Encoder& e, const ConfigResponse& config);
ConfigResponse decodeJson(const fundix::Decoder& d, fundix::Tag<ConfigResponse>);

}  // namespace tessel
