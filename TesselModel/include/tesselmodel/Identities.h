#pragma once
// The signed-in user's credentials at each hosting provider, as the service's account answer carries
// them under "identities": one token record per provider, keyed by the provider's raw value.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fundix/Coding.h>
#include <fundix/Date.h>

#include "tesselmodel/RawValue.h"
#include "tesselmodel/VCSProvider.h"

namespace tessel {

// The providers as identities name them: `api` (no hosting provider) first, and `azure` ("vsts")
// before `githubenterprise`. Convert to and from `VCSProvider` by raw value, never by position.
enum class IdentityProvider { api, tessel, bitbucket, bbserver, github, azure, githubenterprise, gitlab, gitlabonprem };

inline constexpr std::array<IdentityProvider, 9> allIdentityProviders{
    IdentityProvider::api,    IdentityProvider::tessel, IdentityProvider::bitbucket,
    IdentityProvider::bbserver, IdentityProvider::github, IdentityProvider::azure,
    IdentityProvider::githubenterprise, IdentityProvider::gitlab, IdentityProvider::gitlabonprem};

std::string_view rawValue(IdentityProvider provider);
template <>
std::optional<IdentityProvider> fromRawValue<IdentityProvider>(std::string_view text);
inline std::string_view description(IdentityProvider provider) { return rawValue(provider); }

// One provider's tokens, passed through as decoded. Prints without its tokens.
struct Identity {
    std::string key;
    std::string accessToken;
    std::optional<fundix::Date> expiredAt;
    std::optional<std::int64_t> expiresIn;
    std::optional<std::string> refreshToken;
    std::optional<fundix::Date> refreshExpiredAt;
    std::optional<std::int64_t> refreshExpiresIn;
    std::string tokenType;
    std::optional<std::string> personalToken;
};

std::ostream& operator<<(std::ostream& out, const Identity& identity);
void encodeJson(fundix::Encoder& e, const Identity& identity);
Identity decodeJson(const fundix::Decoder& d, fundix::Tag<Identity>);

struct Identities {
    std::optional<Identity> tessel;
    std::optional<Identity> bitbucket;
    std::optional<Identity> bbserver;
    std::optional<Identity> github;
    std::optional<Identity> azure;
    std::optional<Identity> githubenterprise;
    std::optional<Identity> gitlab;
    std::optional<Identity> gitlabonprem;

    // None for `api` and for an absent field.
    const std::optional<Identity>& identity(IdentityProvider provider) const;
    // The present identities in the order of `allIdentityProviders`.
    std::vector<std::pair<IdentityProvider, Identity>> providedIdentities() const;
};

// Only the providers' keys are read ("vsts" for `azure`; "api", "azure" and others are ignored); the
// first entry that fails to decode fails the whole record. Absent identities are not written.
void encodeJson(fundix::Encoder& e, const Identities& identities);
Identities decodeJson(const fundix::Decoder& d, fundix::Tag<Identities>);

}  // namespace tessel
