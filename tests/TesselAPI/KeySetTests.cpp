/*
 * Holds the coding keys of LastLogin and SSODomainResult to fixed texts, then encodes sample
 * values and checks that the JSON objects carry the same keys. The second test takes its expected
 * keys from the key sets themselves through caseTextsOf, so it relies on the first test's table
 * for the literal names.
 */
#include <gtest/gtest.h>

#include <tesselapi/API.h>

#include "KeySetRows.h"

// The client's key sets: their texts in order, their construction from a text, and the keys the
// coders write.
namespace key_set_tests {

using namespace tesselapi;
// The records by the names the client gives them.
using LastLogin = API::LastLogin;
using SSODomainResult = API::SSODomainResult;
using fundix::Json;
using testsupport::caseTextsOf;
using testsupport::keySetRow;

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    // Keys keep the order in which the Json yields them, and callers compare that order too.
    // SSODomainResult expects ssoURL before sloURL, which an alphabetical order would turn round.
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(TesselAPIKeySets, TextsInOrderAndOnlyTheExactTextMakesAKey) {
    const testsupport::KeySetRow rows[] = {
        keySetRow<LastLogin::CodingKeys>("LastLogin.CodingKeys", {"email", "provider", "sso"}),
        keySetRow<LastLogin::ProviderCodingKeys>("LastLogin.ProviderCodingKeys", {"provider"}),
        keySetRow<LastLogin::SsoCodingKeys>("LastLogin.SsoCodingKeys", {"url"}),
        keySetRow<LastLogin::EmailCodingKeys>("LastLogin.EmailCodingKeys", {}),
        keySetRow<SSODomainResult::CodingKeys>("SSODomainResult.CodingKeys", {"baseURLOverride", "ssoURL", "sloURL", "canCreateProjects"}),
    };
    for (const auto& row : rows) testsupport::checkKeySet(row);
    EXPECT_EQ(fundix::caseOfText<LastLogin::EmailCodingKeys>("email"), std::nullopt) << "the e-mail case has no inner key";
}

TEST(TesselAPIKeySets, TheCodersWriteExactlyTheKeysOfTheirSets) {
    using Key = LastLogin::CodingKeys;
    struct Case {
        const char* name;
        LastLogin login;
        Key outer;
        std::vector<std::string> inner;
    };
    // The email row has no inner keys, so its encoding must still hold an object under "email",
    // only an empty one.
    const Case cases[] = {
        {"email", LastLogin::email(), Key::email, caseTextsOf<LastLogin::EmailCodingKeys>()},
        {"provider", LastLogin::provider(tessel::VCSProvider::github), Key::provider, caseTextsOf<LastLogin::ProviderCodingKeys>()},
        {"sso", LastLogin::sso("example.com"), Key::sso, caseTextsOf<LastLogin::SsoCodingKeys>()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json encoded = fundix::toJson(c.login);
        const std::string outer(fundix::stringValue(c.outer));
        EXPECT_EQ(keysOf(encoded), std::vector<std::string>{outer});
        // Has to stop the test on failure: encoded is const, and indexing a const Json with a
        // missing key is undefined.
        ASSERT_TRUE(encoded.contains(outer) && encoded[outer].is_object());
        EXPECT_EQ(keysOf(encoded[outer]), c.inner);
    }

    // Every field has a value, so no key can be missing merely because its value was absent.
    const SSODomainResult full(fundix::URL::parse("https://example.com/"), *fundix::URL::parse("https://idp.example.com/sso"),
                               fundix::URL::parse("https://idp.example.com/slo"), true);
    EXPECT_EQ(keysOf(fundix::toJson(full)), caseTextsOf<SSODomainResult::CodingKeys>());
}

}  // namespace key_set_tests
