#pragma once
// The sign-in routes the web service announces: "local" and one entry per hosting provider. Azure
// DevOps is the field `azure`, coded under "vsts".

#include <optional>
#include <string>

#include <fundix/Coding.h>

namespace tessel {

struct OAuthConfigItem {
    bool isEnabled = false;
    std::string provider;  // kept as sent, not interpreted

    friend bool operator==(const OAuthConfigItem&, const OAuthConfigItem&) = default;
};

// Both keys always written; both required when read.
void encodeJson(fundix::Encoder& e, const OAuthConfigItem& item);
OAuthConfigItem decodeJson(const fundix::Decoder& d, fundix::Tag<OAuthConfigItem>);

// Fields in their coding order, which is this record's own (not the provider list's).
struct OAuthConfig {
    std::optional<OAuthConfigItem> local;
    std::optional<OAuthConfigItem> github;
    std::optional<OAuthConfigItem> bitbucket;
    std::optional<OAuthConfigItem> bbserver;
    std::optional<OAuthConfigItem> azure;
    std::optional<OAuthConfigItem> githubenterprise;
    std::optional<OAuthConfigItem> gitlab;
    std::optional<OAuthConfigItem> gitlabonprem;

    friend bool operator==(const OAuthConfig&, const OAuthConfig&) = default;
};

// Absent entries are left out (never null); a null entry reads as absent; a malformed entry fails
// the whole record.
void encodeJson(fundix::Encoder& e, const OAuthConfig& config);
OAuthConfig decodeJson(const fundix::Decoder& d, fundix::Tag<OAuthConfig>);

}  // namespace tessel
