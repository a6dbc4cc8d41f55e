// The service's public configuration record and its per-provider entries.

#include <gtest/gtest.h>

#include <tesselmodel/ConfigResponse.h>

#include "ModelTestSupport.h"

namespace config_response_tests {

using namespace tessel;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

// These entries are shared as expected values below, where they fill the fourth and fifth
// positions of ProviderConfig, the github and azure members. The initializers there are
// positional, so reordering the record's members would silently move them.
const ProviderConfigItem gh{true, "GitHub", "gh"};
const ProviderConfigItem az{false, "Azure DevOps", "az"};

// The azure member is read from the key vsts; an entry under the key azure is ignored, as is the
// unknown field extra. A null entry counts as absent.
TEST(ProviderConfigTest, DecodesByItsOwnKeys) {
    auto config = fundix::fromJson<ProviderConfig>(json(R"({
        "github": {"isEnabled": true, "name": "GitHub", "value": "gh", "extra": 1},
        "vsts": {"isEnabled": false, "name": "Azure DevOps", "value": "az"},
        "azure": {"isEnabled": true, "name": "ignored", "value": "x"},
        "gitlab": null})"));
    EXPECT_EQ(config, (ProviderConfig{std::nullopt, std::nullopt, std::nullopt, gh, az, std::nullopt, std::nullopt, std::nullopt}));

    try {
        fundix::fromJson<ProviderConfig>(json(R"({"github": {"isEnabled": true, "name": "GitHub"}})"));
        // Reached only if decoding did not throw, which would otherwise pass unnoticed.
        FAIL() << "an entry without value decoded";
    } catch (const fundix::DecodingError& e) {
        EXPECT_EQ(e.kind(), Kind::keyNotFound);
        // The path names the entry that was being read, not the key missing from it, so the
        // message leads to the right provider.
        EXPECT_EQ(fundix::describe(e.codingPath()), "github");
    }
}

TEST(ProviderConfigTest, EncodesOnlyPresentEntriesAndLooksUpByCase) {
    ProviderConfig config{std::nullopt, std::nullopt, std::nullopt, gh, az, std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(fundix::toJson(config), json(R"({"github": {"isEnabled": true, "name": "GitHub", "value": "gh"},
                                               "vsts": {"isEnabled": false, "name": "Azure DevOps", "value": "az"}})"));
    EXPECT_EQ(fundix::fromJson<ProviderConfig>(fundix::toJson(config)), config);

    // Azure and GitHub Enterprise stand in opposite orders in the provider list and this record.
    EXPECT_EQ(config.configFor(VCSProvider::azure), az);
    // A provider without an entry gives an empty optional. The pair of checks would fail if the
    // lookup went by position instead of by case.
    EXPECT_EQ(config.configFor(VCSProvider::githubenterprise), std::nullopt);
    EXPECT_EQ(config.configFor(VCSProvider::github), gh);

    ProviderConfig other = config;
    other.azure->isEnabled = true;
    EXPECT_NE(other, config);
    // Removing an entry differs from disabling it, and both make the records unequal.
    other.azure.reset();
    EXPECT_NE(other, config);
}

TEST(ConfigResponseTest, NeedsSignInAndProvidersAndCarriesTheProductSetting) {
    auto config = fundix::fromJson<ConfigResponse>(json(R"({
        "oauth": {"local": {"isEnabled": true, "provider": "local"}},
        "providers": {"github": {"isEnabled": true, "name": "GitHub", "value": "gh"}},
        "tessel": {"macless": false}})"));
    EXPECT_EQ(config.oauth.local->provider, "local");
    EXPECT_EQ(config.providers.github, gh);
    ASSERT_TRUE(config.tessel);
    EXPECT_EQ(config.tessel->macless, false);
    // A setting of false is written out; the key is left out only when the setting has no value.
    EXPECT_EQ(fundix::toJson(config)["tessel"], json(R"({"macless": false})"));

    // oauth and providers must be present but may be empty objects, and they are written back as
    // such. tessel may be null, which reads as absent and is then omitted.
    auto bare = fundix::fromJson<ConfigResponse>(json(R"({"oauth": {}, "providers": {}, "tessel": null})"));
    EXPECT_FALSE(bare.tessel);
    EXPECT_EQ(fundix::toJson(bare), json(R"({"oauth": {}, "providers": {}})"));
    EXPECT_EQ(fundix::toJson(ConfigResponse::TesselConfig{}), json("{}"));

    // Each of the first two texts lacks one required part, and the third is an array where an
    // object is needed.
    for (const char* text : {R"({"oauth": {}})", R"({"providers": {}})", "[]"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(fundix::fromJson<ConfigResponse>(json(text)), fundix::DecodingError);
    }
}

}  // namespace config_response_tests
