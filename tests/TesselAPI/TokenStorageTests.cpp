// Token items on the real Secret Service, in the form the credential helper reads.
#include <gtest/gtest.h>

#include <fundix/KeychainRead.h>
#include <fundix/UserDefaults.h>

#include "SignInSupport.h"

namespace token_storage_tests {

using namespace signin_support;
using namespace tesselapi;
using fundix::KeychainTypeAttr;

class TokenStorage : public KeychainTest {
protected:
    std::shared_ptr<API> api = apitest::makeAPI("http://127.0.0.1:9/");

    // Any failed read counts as zero, so looking for an item that is gone gives 0 instead of
    // ending the test with an exception.
    std::size_t count(const fundix::KeychainQuery& query) const {
        try {
            return fundix::KeychainRead(query).size();
        } catch (...) {
            return 0;
        }
    }
    // Goes past the API's own encoding, so a test can plant data that the API would not write
    // itself.
    void writeRaw(const fundix::KeychainQuery& query, const std::string& data) { fundix::KeychainWrite(query, data); }
};

// The three kinds differ in where they lie: the access token under the application id as service,
// the refresh token under that id plus ".refresh", and the provider token as an internet password
// found by protocol, server and type. The user id is the account in all three.
TEST_F(TokenStorage, ItemsHaveTheFormTheCredentialHelperReads) {
    api->write(Token("t", std::nullopt), TokenType::token(), "42");
    api->write(Token("r", std::nullopt), TokenType::refreshToken(), "42");
    api->write(Token("g", std::nullopt), TokenType::providerToken(host, KeychainTypeAttr::github), "42");

    auto access = fundix::KeychainRead(fundix::KeychainGenericPasswordQuery{.service = appId});
    ASSERT_EQ(access.size(), 1u);
    EXPECT_EQ(access[0].account, "42");
    EXPECT_EQ(Json::parse(access[0].data)["token"], "t");
    EXPECT_FALSE(access[0].type);
    EXPECT_EQ(count(fundix::KeychainGenericPasswordQuery{.account = "42", .service = appId + ".refresh"}), 1u);
    auto provider = fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{
        .protocol = fundix::KeychainProtocolType::https, .server = host, .type = KeychainTypeAttr::github});
    ASSERT_EQ(provider.size(), 1u);
    EXPECT_EQ(provider[0].account, "42");
    EXPECT_EQ(Json::parse(provider[0].data)["token"], "g");
}

TEST_F(TokenStorage, ReadsGiveNoTokenForMissingOrForeignData) {
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    // The raw writes in this test hit one and the same item, since service and account match what
    // the API uses for user 42; each replaces the data of the one before.
    writeRaw(fundix::KeychainGenericPasswordQuery{.account = "42", .service = appId}, "not json");
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    writeRaw(fundix::KeychainGenericPasswordQuery{.account = "42", .service = appId}, R"({"token": 5})");
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    writeRaw(fundix::KeychainGenericPasswordQuery{.account = "42", .service = appId}, R"({"token": "t"})");
    EXPECT_EQ(api->read(TokenType::token(), "42"), Token("t", std::nullopt));
    // A missing date stays none in the token but reads as distantFuture, so comparing it with the
    // present does not make the token expired.
    EXPECT_EQ(api->read(TokenType::token(), "42")->expirationDate(), fundix::Date::distantFuture);
}

TEST_F(TokenStorage, AServiceTokenReplacesEveryOtherUsersProviderTokensStayOnePerHostAndCode) {
    api->write(Token("a", std::nullopt), TokenType::token(), "A");
    api->write(Token("b", std::nullopt), TokenType::token(), "B");
    EXPECT_FALSE(api->read(TokenType::token(), "A"));
    EXPECT_EQ(api->read(TokenType::token(), "B")->token(), "b");
    // The query names no account, so the count covers all users: A's item is really gone and not
    // merely unread.
    EXPECT_EQ(count(fundix::KeychainGenericPasswordQuery{.service = appId}), 1u);

    // Provider tokens are one per user, host and provider code: a write replaces that item only, and
    // two providers on one host keep a token each.
    const auto github = TokenType::providerToken(host, KeychainTypeAttr::github);
    // Same host as github but a different code, so only the type attribute can tell the two items
    // apart.
    const auto gitlabHere = TokenType::providerToken(host, KeychainTypeAttr::gitlabonprem);
    const auto otherHost = TokenType::providerToken(host + ".other", KeychainTypeAttr::gitlab);
    api->write(Token("oh", std::nullopt), otherHost, "A");
    api->write(Token("gh-b", std::nullopt), github, "B");
    api->write(Token("gl", std::nullopt), gitlabHere, "A");
    api->write(Token("gh1", std::nullopt), github, "A");
    api->write(Token("gh2", std::nullopt), github, "A");
    EXPECT_EQ(api->read(github, "A")->token(), "gh2");
    EXPECT_EQ(api->read(gitlabHere, "A")->token(), "gl");
    EXPECT_EQ(api->read(otherHost, "A")->token(), "oh");
    EXPECT_EQ(api->read(github, "B")->token(), "gh-b");
    // gh2 took the place of gh1, gh-b belongs to B and oh lies on another server, which leaves gh2
    // and gl.
    EXPECT_EQ(count(fundix::KeychainInternetPasswordQuery{.account = "A", .server = host}), 2u);

    // Removing what is not there returns normally; removing one provider's token leaves the others.
    api->write(std::nullopt, TokenType::providerToken(host + ".none", KeychainTypeAttr::azure), "A");
    api->write(std::nullopt, github, "A");
    EXPECT_FALSE(api->read(github, "A"));
    EXPECT_EQ(api->read(gitlabHere, "A")->token(), "gl");
    EXPECT_EQ(api->read(otherHost, "A")->token(), "oh");
}

TEST_F(TokenStorage, WithoutAnApplicationIdentifierNothingIsReadAndStoringFails) {
    api->write(Token("t", std::nullopt), TokenType::token(), "42");
    // Without the bundle identity there is no service name to look under: reading gives none,
    // storing throws, and removing returns without touching the item. "t" is therefore still there
    // once the identity is back.
    fundix::MainBundle::set(std::nullopt);
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    EXPECT_THROW(api->write(Token("t2", std::nullopt), TokenType::token(), "42"), fundix::GenericError);
    api->write(std::nullopt, TokenType::token(), "42");
    fundix::MainBundle::set(fundix::BundleIdentity{appId, "1", "1"});
    EXPECT_EQ(api->read(TokenType::token(), "42")->token(), "t");
}

TEST_F(TokenStorage, MigrationMovesTheOldItemsOnce) {
    // Old items carry the user in the account name and set no service; for user 42 the access
    // item's account is appId + ".token.api<42>".
    auto old = [&](const char* infix, const std::string& user) {
        return fundix::KeychainGenericPasswordQuery{.account = appId + infix + user + ">"};
    };
    writeRaw(old(".token.api<", "42"), R"({"token": "old-access"})");
    writeRaw(old(".token.refresh.api<", "42"), R"({"token": "old-refresh"})");
    writeRaw(old(".token.api<", "77"), R"({"token": "other-user"})");

    api->migrate("42");
    EXPECT_EQ(api->read(TokenType::token(), "42")->token(), "old-access");
    EXPECT_EQ(api->read(TokenType::refreshToken(), "42")->token(), "old-refresh");
    EXPECT_EQ(count(old(".token.api<", "42")), 0u);
    EXPECT_EQ(count(old(".token.refresh.api<", "42")), 0u);
    EXPECT_EQ(defaults().value("keys migrated"), Json(true));

    // Once per application, whatever the user.
    api->migrate("77");
    EXPECT_FALSE(api->read(TokenType::token(), "77"));
    EXPECT_EQ(count(old(".token.api<", "77")), 1u);
    // The item of 77 was left unmigrated on purpose, so the test deletes it here. The checks are
    // done by now, and a failed delete changes nothing.
    try {
        fundix::KeychainDelete(old(".token.api<", "77"));
    } catch (...) {
    }
}

// The flag means that the migration ran, not that it found something, so old items that turn up
// later are left alone.
TEST_F(TokenStorage, MigrationWithNothingToMoveStillRecordsThatItRan) {
    api->migrate("42");
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    EXPECT_EQ(defaults().value("keys migrated"), Json(true));
}

TEST_F(TokenStorage, LogoutRemovesTheCurrentUsersTokensOnly) {
    // User ids of this test alone: logout reaches the user's provider tokens on every host.
    const std::string user = "user-" + host, other = "other-" + host;
    usersToClean = {user, other};
    api->write(Token("t", std::nullopt), TokenType::token(), user);
    api->write(Token("r", std::nullopt), TokenType::refreshToken(), user);
    int n = 0;
    // n++ gives each provider code a host of its own, "0." + host, "1." + host and so on, so no
    // two writes hit the same item and the count below equals the number of codes.
    for (auto code : KeychainTypeAttr::allCases)
        api->write(Token("p", std::nullopt), TokenType::providerToken(std::to_string(n++) + "." + host, fundix::typeAttr(code)), user);
    const auto othersToken = TokenType::providerToken(host, KeychainTypeAttr::github);
    api->write(Token("p-other", std::nullopt), othersToken, other);
    api->setLastLogin(LastLogin::email());

    api->logout();  // nobody signed in: nothing happens
    // Searching by account alone finds the tokens on all those hosts.
    EXPECT_EQ(count(fundix::KeychainInternetPasswordQuery{.account = user}), 8u);
    EXPECT_TRUE(api->read(TokenType::token(), user));

    api->setCurrentUserId(user);
    api->logout();
    EXPECT_FALSE(api->currentUserId());
    EXPECT_FALSE(api->read(TokenType::token(), user));
    EXPECT_FALSE(api->read(TokenType::refreshToken(), user));
    EXPECT_EQ(count(fundix::KeychainInternetPasswordQuery{.account = user}), 0u);
    EXPECT_EQ(api->read(othersToken, other)->token(), "p-other");
    // The last login record was set before the logout and has to survive it, unlike the tokens and
    // the current user id.
    EXPECT_EQ(coded(api->lastLogin()), coded(LastLogin::email()));
}

}  // namespace token_storage_tests
