// Password, refresh and one-time-token sign-in against a scripted service, on the real Secret Service.
#include <gtest/gtest.h>

#include <fundix/DispatchQueue.h>
#include <tesselmodel/APIResponseError.h>

#include "SignInSupport.h"

namespace sign_in_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;

using SignIn = KeychainTest;

std::set<std::string> keysOf(const std::string& body) {
    std::set<std::string> keys;
    const Json parsed = Json::parse(body);
    for (const auto& [key, value] : parsed.items()) keys.insert(key);
    return keys;
}

TEST_F(SignIn, EachSourceSendsItsOwnFieldsWithTheClientsIdentity) {
    struct Case {
        const char* name;
        AuthSource source;
        std::string path;
        std::set<std::string> keys;
        Json fixed;  // values of some keys
    };
    const Case cases[] = {
        {"password", AuthSource::password("ada@example.com", "pa ss"), "/api/oauth/token",
         {"username", "password", "grantType", "name", "clientId", "clientSecret"},
         {{"username", "ada@example.com"}, {"password", "pa ss"}, {"grantType", "password"},
          {"name", "Kelvane Tessel application client"}}},
        {"refresh", AuthSource::refreshToken("refresh-0"), "/api/oauth/token",
         {"refresh_token", "grantType", "name", "clientId", "clientSecret"},
         {{"refresh_token", "refresh-0"}, {"grantType", "refresh_token"}}},
        {"provider", AuthSource::providerToken("one-time"), "/api/v2/client/auth/one-time", {"clientId", "clientSecret"}, Json::object()},
        {"single sign-on", AuthSource::ssoToken("one-time"), "/api/v2/saml/auth/one-time", {"clientId", "clientSecret"}, Json::object()},
        // A one-time token is one path segment, whatever it holds.
        {"token with a slash", AuthSource::providerToken("a/../b?c"), "/api/v2/client/auth/a%2F..%2Fb%3Fc",
         {"clientId", "clientSecret"}, Json::object()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService service;
        service.setRefreshToken("refresh-0");
        auto api = client(service);
        auto op = runToEnd(api->authenticate(c.source));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        auto seen = service.server().requests();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].method, "POST");
        EXPECT_EQ(seen[0].target, c.path);
        EXPECT_FALSE(seen[0].hasHeader("Authorization"));
        EXPECT_EQ(keysOf(seen[0].body), c.keys);
        Json body = Json::parse(seen[0].body);
        EXPECT_EQ(body["clientId"], "kelvane-tessel-app");
        EXPECT_EQ(body["clientSecret"], "client-secret-xyz");
        for (const auto& [key, value] : c.fixed.items()) EXPECT_EQ(body[key], value) << key;
        // The account is loaded with the new token and the sign-in's field selection.
        EXPECT_EQ(seen[1].header("Authorization"), "Bearer access-1");
        EXPECT_EQ(seen[1].target,
                  "/api/v2/user?select=id%20name%20avatar%20email%20profiles%20notifications%20attributes.isHaveOwnProjects%20identities");
        EXPECT_EQ(op->valuePtr()->value("id", ""), "42");
    }
}

TEST_F(SignIn, TheAnswerDecidesWhatIsStored) {
    struct Case {
        const char* name;
        Json tokenAnswer;
        Json accountId;
        std::optional<std::string> failure;
        std::optional<Token> access;   // stored for "42" afterwards
        std::optional<Token> refresh;  // likewise
        std::size_t accountRequests;
    };
    const auto expires = fundix::dateFromISO8601("2030-01-01T00:00:00Z");
    const Case cases[] = {
        {"both tokens", {{"accessToken", "a1"}, {"expiredAt", "2030-01-01T00:00:00Z"}, {"refreshToken", "r1"}}, Json(),
         std::nullopt, Token("a1", expires), Token("r1", std::nullopt), 1},
        {"no expiration: never expires", {{"accessToken", "a1"}, {"refreshToken", "r1"}}, Json(), std::nullopt,
         Token("a1", std::nullopt), Token("r1", std::nullopt), 1},
        {"no refresh token: the stored one goes", {{"accessToken", "a1"}}, Json(), std::nullopt, Token("a1", std::nullopt),
         std::nullopt, 1},
        {"no access token", {{"refreshToken", "r1"}}, Json(), "Could not parse token", Token("old", std::nullopt),
         Token("old-refresh", std::nullopt), 0},
        {"numeric id", {{"accessToken", "a1"}, {"refreshToken", "r1"}}, Json(42), "Could not parse user",
         Token("old", std::nullopt), Token("old-refresh", std::nullopt), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService::Script script;
        script.tokenAnswer = c.tokenAnswer;
        script.accountId = c.accountId;
        TokenService service(script);
        service.accept("a1");
        auto api = client(service);
        api->write(Token("old", std::nullopt), TokenType::token(), "42");
        api->write(Token("old-refresh", std::nullopt), TokenType::refreshToken(), "42");
        auto op = runToEnd(api->authenticate(AuthSource::password("ada", "secret")));
        if (c.failure) {
            ASSERT_TRUE(op->error());
            const auto* error = op->error()->as<fundix::RunError>();
            ASSERT_TRUE(error) << op->error()->description();
            EXPECT_EQ(error->text(), *c.failure);
        } else {
            EXPECT_TRUE(op->succeeded()) << op->error()->description();
        }
        EXPECT_EQ(service.count("/api/v2/user"), c.accountRequests);
        EXPECT_EQ(api->read(TokenType::token(), "42"), c.access);
        EXPECT_EQ(api->read(TokenType::refreshToken(), "42"), c.refresh);
    }
}

TEST_F(SignIn, TokensAreStoredUnderTheAnswersUserNotTheCurrentOne) {
    TokenService::Script script;
    script.userId = "77";
    TokenService service(script);
    auto api = client(service);
    api->setCurrentUserId("42");
    ASSERT_TRUE(runToEnd(api->authenticate(AuthSource::password("bob", "pw")))->succeeded());
    EXPECT_EQ(api->read(TokenType::token(), "77")->token(), "access-1");
    EXPECT_FALSE(api->read(TokenType::token(), "42"));
    EXPECT_EQ(api->currentUserId(), "42");
}

// A refused token request is not sent again (the runner repeats other refused requests once), and
// neither the password nor the client secret reaches a log line or the error.
TEST_F(SignIn, ARefusedSignInIsSentOnceAndLogsNoSecret) {
    TokenService::Script script;
    nettest::LoopbackServer refusing([](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content(R"({"status": 401, "message": "Unauthorized"})", "application/json");
    });
    apitest::LogCapture log;
    auto api = apitest::makeAPI(refusing.url("/"), [](APISettings& s) { s.clientSecret = "client-secret-xyz"; });
    for (const auto& source : {AuthSource::password("ada", "hunter2-password"), AuthSource::ssoToken("one-time-sso")}) {
        auto op = runToEnd(api->authenticate(source));
        ASSERT_TRUE(op->error());
        EXPECT_TRUE(tessel::matches(*op->error(), tessel::APIResponseError::unauthorized()));
        for (const char* secret : {"hunter2-password", "client-secret-xyz", "one-time-sso"}) {
            EXPECT_EQ(log->all().find(secret), std::string::npos) << secret;
            EXPECT_EQ(op->error()->description().find(secret), std::string::npos) << secret;
        }
    }
    EXPECT_EQ(refusing.requestCount(), 2u);
}

TEST_F(SignIn, OnlyASuccessfulPasswordSignInRecordsTheLastLogin) {
    TokenService service;
    service.setRefreshToken("refresh-0");
    auto api = client(service);
    api->setLastLogin(LastLogin::sso("example.com"));

    // A refresh leaves the record alone.
    ASSERT_TRUE(runToEnd(api->authenticate(AuthSource::refreshToken("refresh-0")))->succeeded());
    fundix::MainExecutor::runUntilIdle();
    EXPECT_EQ(coded(api->lastLogin()), coded(LastLogin::sso("example.com")));

    // So does a failed password sign-in.
    nettest::LoopbackServer refusing([](const httplib::Request&, httplib::Response& res) {
        res.status = 400;
        res.set_content(R"({"status": 400, "message": "bad credentials"})", "application/json");
    });
    auto refused = apitest::makeAPI(refusing.url("/"));
    EXPECT_FALSE(runToEnd(refused->authenticate("ada", "wrong"))->succeeded());
    fundix::MainExecutor::runUntilIdle();
    EXPECT_EQ(coded(api->lastLogin()), coded(LastLogin::sso("example.com")));

    ASSERT_TRUE(runToEnd(api->authenticate("ada", "right"))->succeeded());
    EXPECT_TRUE(fundix::MainExecutor::runUntil([&] { return coded(api->lastLogin()) == coded(LastLogin::email()); }, std::chrono::seconds(30)));
}

}  // namespace sign_in_tests
