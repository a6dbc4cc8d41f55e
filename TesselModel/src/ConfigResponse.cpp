/*
 * Reads and writes the server configuration: OAuth settings, per-provider entries and an optional
 * tessel section. One table ties each provider's JSON key to its field and its VCSProvider value,
 * and lookup, encoding and decoding all loop over it, so the three cannot disagree about which
 * providers exist.
 */
#include "tesselmodel/ConfigResponse.h"

#include <array>
#include <utility>

#include "CodingSupport.h"

namespace tessel {
namespace {

// The entries in field order: each one's key, field and provider.
struct ProviderField {
    ProviderConfig::CodingKeys key;
    // A pointer to member, so one table serves every ProviderConfig; it is applied to an object as
    // config.*f.field.
    std::optional<ProviderConfigItem> ProviderConfig::*field;
    VCSProvider provider;

    std::string_view text() const { return fundix::stringValue(key); }
};

using K = ProviderConfig::CodingKeys;
// The size must match the number of rows. With fewer rows than 8, the rest would be filled with
// null member pointers, which the loops would then follow.
constexpr std::array<ProviderField, 8> providerFields{{
    {K::tessel, &ProviderConfig::tessel, VCSProvider::tessel},
    {K::bitbucket, &ProviderConfig::bitbucket, VCSProvider::bitbucket},
    {K::bbserver, &ProviderConfig::bbserver, VCSProvider::bbserver},
    {K::github, &ProviderConfig::github, VCSProvider::github},
    {K::azure, &ProviderConfig::azure, VCSProvider::azure},
    {K::githubenterprise, &ProviderConfig::githubenterprise, VCSProvider::githubenterprise},
    {K::gitlab, &ProviderConfig::gitlab, VCSProvider::gitlab},
    {K::gitlabonprem, &ProviderConfig::gitlabonprem, VCSProvider::gitlabonprem},
}};

}  // namespace

void encodeJson(fundix::Encoder& e, const ProviderConfigItem& item) {
    detail::beginObject(e, 3);
    e.encode("isEnabled", item.isEnabled);
    e.encode("name", item.name);
    e.encode("value", item.value);
}

ProviderConfigItem decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderConfigItem>) {
    ProviderConfigItem item;
    item.isEnabled = d.decode<bool>("isEnabled");
    item.name = d.decode<std::string>("name");
    item.value = d.decode<std::string>("value");
    return item;
}

std::optional<ProviderConfigItem> ProviderConfig::configFor(VCSProvider provider) const {
    for (const auto& f : providerFields)
        if (f.provider == provider) return this->*f.field;
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const ProviderConfig& config) {
    // The table size is an upper bound, as absent entries are skipped.
    detail::beginObject(e, providerFields.size());
    for (const auto& f : providerFields) e.encodeIfPresent(f.text(), config.*f.field);
}

ProviderConfig decodeJson(const fundix::Decoder& d, fundix::Tag<ProviderConfig>) {
    // All entries are optional, so the shape is checked here and not left to a required key.
    d.requireObject();
    ProviderConfig config;
    for (const auto& f : providerFields) config.*f.field = d.decodeIfPresent<ProviderConfigItem>(f.text());
    return config;
}

void encodeJson(fundix::Encoder& e, const ConfigResponse::TesselConfig& config) {
    detail::beginObject(e, 1);
    e.encodeIfPresent("macless", config.macless);
}

ConfigResponse::TesselConfig decodeJson(const fundix::Decoder& d, fundix::Tag<ConfigResponse::TesselConfig>) {
    d.requireObject();
    return {d.decodeIfPresent<bool>("macless")};
}

void encodeJson(fundix::Encoder& e, const ConfigResponse& config) {
    detail::beginObject(e, 3);
    e.encode("oauth", config.oauth);
    e.encode("providers", config.providers);
    e.encodeIfPresent("tessel", config.tessel);
}

ConfigResponse decodeJson(const fundix::Decoder& d, fundix::Tag<ConfigResponse>) {
    d.requireObject();
    ConfigResponse config;
    config.oauth = d.decode<OAuthConfig>("oauth");
    config.providers = d.decode<ProviderConfig>("providers");
    // Unlike oauth and providers, this section may be missing.
    config.tessel = d.decodeIfPresent<ConfigResponse::TesselConfig>("tessel");
    return config;
}

}  // namespace tessel
