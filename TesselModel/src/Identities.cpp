#include "tesselmodel/Identities.h"

#include <ostream>

#include "CodingSupport.h"

namespace tessel {

namespace {

constexpr std::array<std::pair<IdentityProvider, std::string_view>, 9> identityProviderTexts{{
    {IdentityProvider::api, "api"},
    {IdentityProvider::tessel, "tessel"},
    {IdentityProvider::bitbucket, "bitbucket"},
    {IdentityProvider::bbserver, "bbserver"},
    {IdentityProvider::github, "github"},
    {IdentityProvider::azure, "vsts"},
    {IdentityProvider::githubenterprise, "githubenterprise"},
    {IdentityProvider::gitlab, "gitlab"},
    {IdentityProvider::gitlabonprem, "gitlabonprem"},
}};

// The fields of `Identities` with their providers, in coding order.
using IdentityField = std::optional<Identity> Identities::*;
constexpr std::array<std::pair<IdentityProvider, IdentityField>, 8> identityFields{{
    {IdentityProvider::tessel, &Identities::tessel},
    {IdentityProvider::bitbucket, &Identities::bitbucket},
    {IdentityProvider::bbserver, &Identities::bbserver},
    {IdentityProvider::github, &Identities::github},
    {IdentityProvider::azure, &Identities::azure},
    {IdentityProvider::githubenterprise, &Identities::githubenterprise},
    {IdentityProvider::gitlab, &Identities::gitlab},
    {IdentityProvider::gitlabonprem, &Identities::gitlabonprem},
}};

}  // namespace

std::string_view rawValue(IdentityProvider provider) {
    for (const auto& [p, text] : identityProviderTexts)
        if (p == provider) return text;
    return {};
}

template <>
std::optional<IdentityProvider> fromRawValue<IdentityProvider>(std::string_view text) {
    for (const auto& [p, raw] : identityProviderTexts)
        if (raw == text) return p;
    return std::nullopt;
}

std::ostream& operator<<(std::ostream& out, const Identity& identity) {
    return out << "Identity(key: " << identity.key << ", tokenType: " << identity.tokenType << ", tokens: <redacted>)";
}

void encodeJson(fundix::Encoder& e, const Identity& identity) {
    detail::beginObject(e, 9);
    e.encode("key", identity.key);
    e.encode("accessToken", identity.accessToken);
    e.encodeIfPresent("expiredAt", identity.expiredAt);
    e.encodeIfPresent("expiresIn", identity.expiresIn);
    e.encodeIfPresent("refreshToken", identity.refreshToken);
    e.encodeIfPresent("refreshExpiredAt", identity.refreshExpiredAt);
    e.encodeIfPresent("refreshExpiresIn", identity.refreshExpiresIn);
    e.encode("tokenType", identity.tokenType);
    e.encodeIfPresent("personalToken", identity.personalToken);
}

Identity decodeJson(const fundix::Decoder& d, fundix::Tag<Identity>) {
    Identity identity;
    identity.key = d.decode<std::string>("key");
    identity.accessToken = d.decode<std::string>("accessToken");
    identity.expiredAt = d.decodeIfPresent<fundix::Date>("expiredAt");
    identity.expiresIn = d.decodeIfPresent<std::int64_t>("expiresIn");
    identity.refreshToken = d.decodeIfPresent<std::string>("refreshToken");
    identity.refreshExpiredAt = d.decodeIfPresent<fundix::Date>("refreshExpiredAt");
    identity.refreshExpiresIn = d.decodeIfPresent<std::int64_t>("refreshExpiresIn");
    identity.tokenType = d.decode<std::string>("tokenType");
    identity.personalToken = d.decodeIfPresent<std::string>("personalToken");
    return identity;
}

const std::optional<Identity>& Identities::identity(IdentityProvider provider) const {
    static const std::optional<Identity> none;
    for (const auto& [p, field] : identityFields)
        if (p == provider) return this->*field;
    return none;
}

std::vector<std::pair<IdentityProvider, Identity>> Identities::providedIdentities() const {
    std::vector<std::pair<IdentityProvider, Identity>> out;
    for (IdentityProvider provider : allIdentityProviders)
        if (const auto& found = identity(provider)) out.emplace_back(provider, *found);
    return out;
}

void encodeJson(fundix::Encoder& e, const Identities& identities) {
    detail::beginObject(e, 8);
    for (const auto& [provider, field] : identityFields) e.encodeIfPresent(rawValue(provider), identities.*field);
}

Identities decodeJson(const fundix::Decoder& d, fundix::Tag<Identities>) {
    d.requireObject();
    Identities identities;
    for (const auto& [provider, field] : identityFields) identities.*field = d.decodeIfPresent<Identity>(rawValue(provider));
    return identities;
}

}  // namespace tessel
