// The account, workspaces, web token and web sign-in link, and the last login record.
#include <gtest/gtest.h>

#include <fundix/UserDefaults.h>

#include "SignInSupport.h"

namespace user_endpoint_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;

// A client whose stored token for "42" the service accepts.
class UserEndpoints : public KeychainTest {
protected:
    // The token has no expiration and the service accepts it, so nothing has to be renewed and a
    // test can look at its own requests alone.
    std::shared_ptr<API> signedIn(TokenService& service) {
        auto api = client(service);
        service.accept("valid");
        api->write(Token("valid", std::nullopt), TokenType::token(), "42");
        api->setCurrentUserId("42");
        return api;
    }
};

TEST_F(UserEndpoints, TheAccountGoesWithTheGivenTokenOrTheStoredOne) {
    TokenService service;
    service.accept("custom");
    auto api = client(service);
    // Nobody signed in: a custom token is enough, its absence fails before anything is sent.
    auto withToken = runToEnd(api->account(Token("custom", std::nullopt), "id+identities"));
    ASSERT_TRUE(withToken->succeeded()) << withToken->error()->description();
    EXPECT_EQ(withToken->valuePtr()->value("id", ""), "42");
    EXPECT_FALSE(withToken->logsResult());
    auto withoutToken = runToEnd(api->account(std::nullopt, "id"));
    EXPECT_EQ(withoutToken->error()->description(), fundix::Error(fundix::RunError::message("Not authorized")).description());

    api->write(Token("custom", std::nullopt), TokenType::token(), "42");
    api->setCurrentUserId("42");
    ASSERT_TRUE(runToEnd(api->account(std::nullopt, "id name"))->succeeded());
    // Three calls were made but two reached the service: the one without a token failed earlier,
    // so seen[1] belongs to the stored token.
    auto seen = service.requests("/api/v2/user");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/v2/user?select=id+identities");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer custom");
    // The plus sign above passes through unchanged while a space becomes %20, so the two stay
    // distinguishable in the query.
    EXPECT_EQ(seen[1].target, "/api/v2/user?select=id%20name");
    EXPECT_EQ(seen[1].header("Authorization"), "Bearer custom");
}

TEST_F(UserEndpoints, WorkspacesAskForRolesAndOwners) {
    TokenService service;
    auto api = signedIn(service);
    auto op = runToEnd(api->workspaces());
    ASSERT_TRUE(op->succeeded()) << op->error()->description();
    EXPECT_EQ(*op->valuePtr(), (JSONArray{Json{{"id", "w1"}}}));
    auto seen = service.requests("/api/v2/user/customers");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, "/api/v2/user/customers?withRole=true&addOwner=true");
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer valid");
}

// Text is taken as it is, even when empty, and may sit directly in the answer or under "data". A
// number, null or a missing field gives "Token not found".
TEST_F(UserEndpoints, TheWebTokenMustBeText) {
    struct Case {
        const char* name;
        Json answer;
        std::optional<std::string> token;  // none: "Token not found"
    };
    const Case cases[] = {
        {"text", {{"token", "web-1"}}, "web-1"},
        {"empty text", {{"token", ""}}, ""},
        {"wrapped in data", {{"data", {{"token", "web-2"}}}}, "web-2"},
        {"number", {{"token", 5}}, std::nullopt},
        {"null", {{"token", nullptr}}, std::nullopt},
        {"missing", Json::object(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService::Script script;
        script.authsAnswer = c.answer;
        TokenService service(script);
        auto api = signedIn(service);
        auto op = runToEnd(api->auths());
        // The optional is tested, not the text: the row with "" has a value and belongs to the
        // succeeding ones.
        if (c.token) {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(*op->valuePtr(), *c.token);
        } else {
            ASSERT_TRUE(op->error());
            const auto* error = op->error()->as<fundix::RunError>();
            ASSERT_TRUE(error) << op->error()->description();
            EXPECT_EQ(error->text(), "Token not found");
        }
        // This holds for the failing rows too: an answer without a usable token is not asked for
        // again.
        auto seen = service.requests("/api/v2/auths");
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, "POST");
    }
}

TEST_F(UserEndpoints, TheWebSignInLinkCarriesTheTargetResolvedAgainstTheBase) {
    struct Case {
        const char* name;
        std::string target;
        std::string webToken;
        std::string expectedPathAndQuery;
    };
    // With the base path /app/, "projects/7?tab=files" resolves to /app/projects/7?tab=files,
    // while the leading slash of "/projects/7" drops /app. In the row with another host, & becomes
    // %26; left as it is, b=2 would be read as a second parameter of the link. Web tokens are
    // escaped to stay one path segment: a slash would split them, and ".." would be taken as a
    // step up.
    const Case cases[] = {
        {"relative path", "projects/7?tab=files", "web-1", "/auth/web/web-1?url=BASE/app/projects/7?tab=files"},
        {"absolute path", "/projects/7", "web-1", "/auth/web/web-1?url=BASE/projects/7"},
        {"another host", "https://example.com/x?a=1&b=2", "web-1",
         "/auth/web/web-1?url=https://example.com/x?a=1%26b=2"},
        {"token needing escapes", "/p", "a/b?c", "/auth/web/a%2Fb%3Fc?url=BASE/p"},
        {"token of dots", "/p", "..", "/auth/web/%2E%2E?url=BASE/p"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService::Script script;
        script.authsAnswer = {{"token", c.webToken}};
        TokenService service(script);
        // The base has a path and a query of its own; neither is kept in the link.
        auto api = apitest::makeAPI(service.server().url("/app/?lang=en"), [](APISettings& s) {
            s.tokenCondition = nullptr;
            s.currentDate = [] { return testNow; };
        });
        service.accept("valid");
        api->write(Token("valid", std::nullopt), TokenType::token(), "42");
        api->setCurrentUserId("42");
        auto op = runToEnd(api->navigate(c.target));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        std::string expected = c.expectedPathAndQuery;
        // The server's origin is known only once it runs, so the table writes BASE and the first
        // one found is replaced; no row holds more than one.
        if (auto at = expected.find("BASE"); at != std::string::npos) expected.replace(at, 4, service.server().origin());
        EXPECT_EQ(op->valuePtr()->absoluteString(), service.server().origin() + expected);
    }
}

// navigate() needs the web token first, and asking for that needs a signed-in user. With nobody
// signed in, the whole call fails with that step's error and no request goes out.
TEST_F(UserEndpoints, NoLinkWithoutAWebToken) {
    TokenService service;
    auto api = client(service);
    auto op = runToEnd(api->navigate("/p"));
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->description(), fundix::Error(fundix::RunError::message("Not authorized")).description());
    EXPECT_EQ(service.server().requestCount(), 0u);
}

using LastLoginRecord = KeychainTest;

TEST_F(LastLoginRecord, StoredFormsReadBack) {
    struct Case {
        const char* name;
        std::optional<LastLogin> value;
        Json stored;
    };
    // The stored form is an object with a single key naming the kind. Azure is written as "vsts",
    // and the single sign-on text keeps its capitals.
    const Case cases[] = {
        {"email", LastLogin::email(), {{"email", Json::object()}}},
        {"provider", LastLogin::provider(tessel::VCSProvider::azure), {{"provider", {{"provider", "vsts"}}}}},
        {"single sign-on", LastLogin::sso("Example.COM"), {{"sso", {{"url", "Example.COM"}}}}},
    };
    auto api = apitest::makeAPI("http://127.0.0.1:9/");
    EXPECT_FALSE(api->lastLogin());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        api->setLastLogin(c.value);
        // The raw value is checked as well as the value read back: a change made to both encoder
        // and decoder would still agree with itself, but not with records already stored.
        EXPECT_EQ(defaults().value("tessel.lastlogin"), c.stored);
        EXPECT_EQ(coded(api->lastLogin()), coded(c.value));
    }
    // Setting none removes the key rather than storing an empty record.
    api->setLastLogin(std::nullopt);
    EXPECT_FALSE(defaults().value("tessel.lastlogin"));
    EXPECT_FALSE(api->lastLogin());
}

// Only known keys are counted: email with "other" makes one and decodes, email with sso makes two
// and does not. The value is checked too, so "email" has to hold an object and "provider" a known
// spelling.
TEST_F(LastLoginRecord, ExactlyOneKnownKeyDecodes) {
    struct Case {
        const char* name;
        Json stored;
        std::optional<LastLogin> read;
    };
    const Case cases[] = {
        {"email and sso", {{"email", Json::object()}, {"sso", {{"url", "x"}}}}, std::nullopt},
        {"email and an unknown key", {{"email", Json::object()}, {"other", 1}}, LastLogin::email()},
        {"no known key", {{"other", 1}}, std::nullopt},
        {"unknown provider", {{"provider", {{"provider", "GitHub"}}}}, std::nullopt},
        {"email not an object", {{"email", true}}, std::nullopt},
        {"not an object", "email", std::nullopt},
    };
    auto api = apitest::makeAPI("http://127.0.0.1:9/");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Writes the record past setLastLogin, which takes a LastLogin and so cannot be given
        // these malformed forms.
        defaults().set("tessel.lastlogin", c.stored);
        EXPECT_EQ(coded(api->lastLogin()), coded(c.read));
    }
    try {
        // Through the API a bad record merely reads as no last login; decoding directly lets the
        // test see which error lies behind it.
        fundix::fromJson<LastLogin>(Json{{"email", Json::object()}, {"provider", {{"provider", "github"}}}});
        ADD_FAILURE() << "two keys decoded";
    } catch (const fundix::DecodingError& e) {
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::typeMismatch);
        EXPECT_EQ(e.debugDescription(), "Invalid number of keys found, expected one.");
    }
}

}  // namespace user_endpoint_tests
