/*
 * Checks the sign-in records: the texts of IdentityProvider, the Identities object that holds one
 * optional Identity per provider key, and the Identity itself. Records are read from JSON,
 * inspected through identity() and providedIdentities(), and mostly written back for comparison.
 * The constant minimal, an Identity with just its required members, serves as the entry wherever
 * its content does not matter.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <tesselmodel/Identities.h>

#include "ModelTestSupport.h"

namespace identities_tests {

using namespace tessel;
using Kind = fundix::DecodingError::Kind;
using modeltest::decodingFailure;
using modeltest::json;

const char* const minimal = R"({"key":"k","accessToken":"secret-access","tokenType":"bearer"})";

std::string identitiesWith(const std::string& members) { return "{" + members + "}"; }

TEST(IdentityProvider, RawValuesAndOrder) {
    struct Case {
        const char* text;
        std::optional<IdentityProvider> provider;
    };
    // The enumerator azure has the text "vsts", so its own name is not accepted as a text. Letter
    // case counts as well, which is why "GitHub" gives nothing.
    const Case cases[] = {{"vsts", IdentityProvider::azure}, {"azure", std::nullopt}, {"GitHub", std::nullopt},
                          {"api", IdentityProvider::api},    {"tessel", IdentityProvider::tessel}, {"", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(fromRawValue<IdentityProvider>(c.text), c.provider) << c.text;
    EXPECT_EQ(allIdentityProviders.front(), IdentityProvider::api);
    EXPECT_EQ(allIdentityProviders[5], IdentityProvider::azure);
    EXPECT_EQ(allIdentityProviders[6], IdentityProvider::githubenterprise);
    // Every hosting provider passes between the enumerations by its text.
    for (VCSProvider p : allVCSProviders) EXPECT_TRUE(fromRawValue<IdentityProvider>(rawValue(p))) << rawValue(p);
}

TEST(Identities, OnlyTheProvidersKeysAreRead) {
    auto empty = fundix::fromJson<Identities>(json("{}"));
    EXPECT_TRUE(empty.providedIdentities().empty());
    EXPECT_EQ(fundix::toJson(empty), json("{}"));

    // "api" is a valid provider and "azure" an enumerator's name, but neither is a key of
    // Identities. Both entries are dropped without an error and do not come back on writing.
    auto ignored = fundix::fromJson<Identities>(json(identitiesWith(std::string(R"("api":)") + minimal + R"(,"azure":)" + minimal)));
    EXPECT_TRUE(ignored.providedIdentities().empty());
    EXPECT_EQ(fundix::toJson(ignored), json("{}"));

    auto all = json("{}");
    // The keys are added in a mixed order so that the order found below cannot stem from the
    // input.
    for (const char* key : {"gitlabonprem", "vsts", "tessel", "githubenterprise", "github", "bbserver", "gitlab", "bitbucket"})
        all[key] = json(minimal);
    auto decoded = fundix::fromJson<Identities>(all);
    std::vector<IdentityProvider> order;
    for (const auto& [provider, identity] : decoded.providedIdentities()) order.push_back(provider);
    // The identities come in the order of allIdentityProviders. Its first entry, api, is skipped
    // because Identities has no place for it, which leaves the eight providers written above.
    EXPECT_EQ(order, (std::vector<IdentityProvider>(allIdentityProviders.begin() + 1, allIdentityProviders.end())));
    ASSERT_TRUE(decoded.identity(IdentityProvider::azure));
    EXPECT_FALSE(decoded.identity(IdentityProvider::api));
    EXPECT_EQ(fundix::toJson(decoded).size(), 8u);
    EXPECT_TRUE(fundix::toJson(decoded).contains("vsts"));
}

TEST(Identities, NullIsAbsentAnEmptyEntryFailsTheWhole) {
    // A null entry is the same as no entry, but an empty object is an Identity without its
    // required members, and that one failure rejects the whole record.
    EXPECT_FALSE(fundix::fromJson<Identities>(json(R"({"github":null})")).github);
    EXPECT_EQ(decodingFailure<Identities>(R"({"github":{}})"), Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<Identities>("[]"), Kind::typeMismatch);
}

TEST(Identity, RequiredAndOptionalMembers) {
    auto identity = fundix::fromJson<Identity>(json(minimal));
    EXPECT_FALSE(identity.expiredAt || identity.expiresIn || identity.refreshToken || identity.personalToken);
    // Absent optionals are left out on writing rather than written as null, otherwise this
    // comparison would fail.
    EXPECT_EQ(fundix::toJson(identity), json(minimal));

    auto full = json(R"({"key":"k","accessToken":"a","expiredAt":10,"expiresIn":3600,"refreshToken":"r",
        "refreshExpiredAt":20,"refreshExpiresIn":7200,"tokenType":"bearer","personalToken":"p"})");
    EXPECT_EQ(fundix::toJson(fundix::fromJson<Identity>(full)), full);

    struct Case {
        const char* name;
        std::string text;
        Kind kind;
        std::string subject;
    };
    // With key and tokenType both missing, the error names key, so key is read first. An empty
    // subject in a row means that the subject is not compared.
    const Case cases[] = {
        {"no tokenType", R"({"key":"k","accessToken":"a"})", Kind::keyNotFound, "tokenType"},
        {"neither key nor tokenType", R"({"accessToken":"a"})", Kind::keyNotFound, "key"},
        {"expiresIn as text", R"({"key":"k","accessToken":"a","tokenType":"t","expiresIn":"3600"})", Kind::typeMismatch, ""},
        {"accessToken null", R"({"key":"k","accessToken":null,"tokenType":"t"})", Kind::valueNotFound, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fundix::fromJson<Identity>(json(c.text));
            // Reached only if decoding did not throw; without it a record accepted by mistake
            // would pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            if (!c.subject.empty()) {
                EXPECT_EQ(e.subject(), c.subject);
            }
        }
    }
    EXPECT_FALSE(fundix::fromJson<Identity>(json(R"({"key":"k","accessToken":"a","tokenType":"t","expiresIn":null})")).expiresIn);
}

TEST(Identity, PrintsWithoutItsTokens) {
    auto identity = fundix::fromJson<Identity>(
        json(R"({"key":"k","accessToken":"secret-access","refreshToken":"secret-refresh","tokenType":"t","personalToken":"secret-personal"})"));
    std::ostringstream out;
    out << identity;
    EXPECT_EQ(out.str().find("secret"), std::string::npos) << out.str();
}

}  // namespace identities_tests
