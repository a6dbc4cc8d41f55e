// Hosting-provider tokens copied into the keychain for git, on the real Secret Service.
#include <gtest/gtest.h>

#include <fundix/KeychainRead.h>
#include <tesselmodel/APIResponseError.h>

#include "SignInSupport.h"

namespace provider_token_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;
using fundix::KeychainTypeAttr;
using tessel::VCSProvider;

TEST(ProviderTokenTable, CodesAndLifetimes) {
    struct Case {
        VCSProvider provider;
        const char* code;
        bool neverExpires;
        const char* tokenKey;
    };
    const Case cases[] = {
        {VCSProvider::tessel, "TESS", true, "accessToken"},         {VCSProvider::bitbucket, "__BB", false, "accessToken"},
        {VCSProvider::bbserver, "_BBS", false, "personalToken"},    {VCSProvider::github, "__GH", true, "accessToken"},
        {VCSProvider::githubenterprise, "GHEN", true, "accessToken"}, {VCSProvider::azure, "AZUR", false, "accessToken"},
        {VCSProvider::gitlab, "__GL", true, "accessToken"},         {VCSProvider::gitlabonprem, "GLOP", true, "accessToken"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(keychainType(c.provider), KeychainTypeAttr::fromCode(c.code));
        EXPECT_EQ(tokenNeverExpires(c.provider), c.neverExpires);
        EXPECT_EQ(providerTokenKey(c.provider), c.tokenKey);
    }
}

class ProviderTokens : public KeychainTest {
protected:
    std::shared_ptr<API> signedIn(TokenService& service, const std::string& user) {
        auto api = client(service);
        service.accept("valid");
        api->write(Token("valid", std::nullopt), TokenType::token(), user);
        api->setCurrentUserId(user);
        usersToClean.push_back(user);
        return api;
    }
    std::vector<fundix::KeychainPair> items(const std::string& user) {
        try {
            return fundix::KeychainRead(fundix::KeychainInternetPasswordQuery{.account = user, .server = host});
        } catch (...) {
            return {};
        }
    }
};

TEST_F(ProviderTokens, TheAccountsIdentityIsStoredForTheHost) {
    struct Case {
        const char* name;
        VCSProvider provider;
        Json identities;
        std::optional<std::string> stored;  // none: refreshTokenFailed, nothing written
    };
    const Case cases[] = {
        {"GitHub", VCSProvider::github, {{"github", {{"accessToken", "gh"}, {"expiredAt", "2001-01-01T00:00:00Z"}}}}, "gh"},
        {"Bitbucket Server", VCSProvider::bbserver, {{"bbserver", {{"accessToken", "no"}, {"personalToken", "pt"}}}}, "pt"},
        {"Azure DevOps", VCSProvider::azure, {{"vsts", {{"accessToken", "az"}}}}, "az"},
        {"provider missing", VCSProvider::gitlab, {{"github", {{"accessToken", "gh"}}}}, std::nullopt},
        {"token not text", VCSProvider::github, {{"github", {{"accessToken", 5}}}}, std::nullopt},
        {"no identities", VCSProvider::github, Json(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService::Script script;
        script.userId = "acct-" + host;
        script.identities = c.identities;
        TokenService service(script);
        auto api = signedIn(service, "current-" + host);
        auto op = runToEnd(api->obtainToken(c.provider, host));
        auto seen = service.requests("/api/v2/user");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/api/v2/user?select=id+identities");
        EXPECT_EQ(seen[0].header("Authorization"), "Bearer valid");
        auto stored = items(script.userId);
        if (c.stored) {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            ASSERT_EQ(stored.size(), 1u);
            EXPECT_EQ(stored[0].type, keychainType(c.provider));
            auto token = api->read(TokenType::providerToken(host, keychainType(c.provider)), script.userId);
            EXPECT_EQ(token, Token(*c.stored, std::nullopt));
        } else {
            ASSERT_TRUE(op->error());
            EXPECT_TRUE(tessel::matches(*op->error(), tessel::APIResponseError::refreshTokenFailed()));
            EXPECT_TRUE(stored.empty());
        }
        EXPECT_TRUE(items("current-" + host).empty());
        try {
            fundix::KeychainDelete(fundix::KeychainInternetPasswordQuery{.server = host}, {.allAccounts = true});
        } catch (...) {
        }
    }
}

TEST_F(ProviderTokens, ARenewalIsAPutWithoutBodyStoredForTheCurrentUser) {
    struct Case {
        VCSProvider provider;
        Json answer;
        const char* path;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {VCSProvider::gitlab, {{"accessToken", "gl-new"}}, "/api/v2/user/tokens/gitlab", "gl-new"},
        {VCSProvider::azure, {{"accessToken", "az-new"}}, "/api/v2/user/tokens/vsts", "az-new"},
        {VCSProvider::bbserver, {{"accessToken", "wrong-key"}}, "/api/v2/user/tokens/bbserver", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        TokenService::Script script;
        script.renewalAnswer = c.answer;
        TokenService service(script);
        const std::string user = "current-" + host;
        auto api = signedIn(service, user);
        apitest::LogCapture log;
        auto op = runToEnd(api->refreshToken(c.provider, host));
        auto seen = service.requests(c.path);
        ASSERT_EQ(seen.size(), 1u) << (op->error() ? op->error()->description() : "");
        EXPECT_EQ(seen[0].method, "PUT");
        EXPECT_TRUE(seen[0].body.empty());
        if (c.stored) {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(api->read(TokenType::providerToken(host, keychainType(c.provider)), user), Token(*c.stored, std::nullopt));
            EXPECT_EQ(log->all().find(*c.stored), std::string::npos);
        } else {
            EXPECT_TRUE(tessel::matches(*op->error(), tessel::APIResponseError::refreshTokenFailed()));
            EXPECT_TRUE(items(user).empty());
        }
        try {
            fundix::KeychainDelete(fundix::KeychainInternetPasswordQuery{.server = host}, {.allAccounts = true});
        } catch (...) {
        }
    }
}

}  // namespace provider_token_tests
