// The token validation condition on the real Secret Service against a service that rotates tokens.
#include <gtest/gtest.h>

#include <fundix/DispatchQueue.h>
#include <tesselapi/ValidateTokenCondition.h>
#include <tesselmodel/APIResponseError.h>

#include "SignInSupport.h"

namespace token_condition_tests {

using namespace signin_support;
using namespace tesselapi;
using apitest::runToEnd;

class TokenCondition : public KeychainTest {
protected:
    // The stored pair of user 42: an access token (known to the service) and a refresh token.
    static void store(API& api, TokenService& service, const std::string& access, std::optional<fundix::Date> expires,
               std::optional<std::string> refresh = "refresh-0") {
        // With the token known to the service, a refresh seen by a test comes from the expiration
        // date or a later revoke(), not from a token the service was not told about.
        service.accept(access);
        api.write(Token(access, expires), TokenType::token(), "42");
        // Passing nullopt writes nothing and leaves a refresh token that is already stored in
        // place; a test that needs none has to remove the item itself.
        if (refresh) {
            service.setRefreshToken(*refresh);
            api.write(Token(*refresh, std::nullopt), TokenType::refreshToken(), "42");
        }
    }
    static fundix::ResultOperationPtr<JSONObject> resource(API& api) {
        return api.runRequest(std::make_shared<DictionaryRequest>(apitest::bare("/resource")));
    }
    // Gives the token the service reports in the "seen" field of its answer. A failed operation,
    // or an answer without that field, yields an empty string, so the comparison fails instead of
    // following a null pointer.
    static std::string seenToken(const fundix::ResultOperationPtr<JSONObject>& op) {
        return op->valuePtr() ? op->valuePtr()->value("seen", "") : "";
    }
};

// setCurrentUserId is not called here, so the condition has no user whose token it could look up.
// The failure has to come before a request is sent and before the sign-in callback runs.
TEST_F(TokenCondition, WithoutASignedInUserNothingIsSentAndTheHostIsNotAsked) {
    TokenService service;
    HostSignIn host;
    auto api = client(service, host.callback());
    auto op = runToEnd(resource(*api));
    ASSERT_TRUE(op->error());
    const auto* error = op->error()->as<fundix::RunError>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->text(), "Not authorized");
    EXPECT_EQ(service.server().requestCount(), 0u);
    EXPECT_EQ(*host.calls, 0);
}

// The limit is exclusive: a token that expires one second after testNow is still sent, while one
// that expires exactly at testNow is already renewed. A token without a date counts as valid.
TEST_F(TokenCondition, TheStoredTokenIsUsedUntilItsExpirationInstant) {
    struct Case {
        const char* name;
        std::optional<fundix::Date> expires;
        bool refreshes;
    };
    const Case cases[] = {
        {"one second ahead", testNow.addingTimeInterval(1), false},
        {"without expiration", std::nullopt, false},
        {"expiring now", testNow, true},
        {"expired", testNow.addingTimeInterval(-60), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService service;
        auto api = client(service);
        api->setCurrentUserId("42");
        store(*api, service, "stored", c.expires);
        auto op = runToEnd(resource(*api));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(service.count("/api/oauth/token"), c.refreshes ? 1u : 0u);
        EXPECT_EQ(seenToken(op), c.refreshes ? "access-1" : "stored");
        // Rotation replaces both halves of the pair. If only the access token were saved, the next
        // refresh would present refresh-0, which the service has already replaced.
        if (c.refreshes) {
            EXPECT_EQ(api->read(TokenType::token(), "42")->token(), "access-1");
            EXPECT_EQ(api->read(TokenType::refreshToken(), "42")->token(), "refresh-1");
        }
    }
}

// The stored token has no expiration, so the client sends it and only the 401 shows that it was
// revoked. For "/resource" that makes one send, one refresh and a second send that succeeds. For
// "/refused" the second 401 ends the request, so a service that refuses every token does not cause
// an endless loop.
TEST_F(TokenCondition, ARefusedValidTokenIsRefreshedOnceAndTheRequestSentTwice) {
    struct Case {
        const char* path;  // "/refused" answers 401 to every token
        bool succeeds;
    };
    for (const Case& c : {Case{"/resource", true}, Case{"/refused", false}}) {
        SCOPED_TRACE(c.path);
        TokenService service;
        auto api = client(service);
        api->setCurrentUserId("42");
        store(*api, service, "stored", std::nullopt);
        service.revoke("stored");
        auto op = runToEnd(api->runRequest(std::make_shared<DictionaryRequest>(apitest::bare(c.path))));
        EXPECT_EQ(op->succeeded(), c.succeeds);
        EXPECT_EQ(service.count("/api/oauth/token"), 1u);
        EXPECT_EQ(service.count(c.path), 2u);
        if (!c.succeeds) {
            EXPECT_TRUE(tessel::matches(*op->error(), tessel::APIResponseError::unauthorized()));
        }
    }
}

// A 401 or 403 to the refresh, or having no refresh token, leads to the sign-in callback. The
// answers 400 and 500 end the request with that same status instead.
TEST_F(TokenCondition, ARefusedRefreshAsksTheHostOtherFailuresDoNot) {
    struct Case {
        const char* name;
        std::optional<int> refreshStatus;  // none: no refresh token stored at all
        int hostCalls;
        std::size_t tokenRequests;
        std::optional<int> failureStatus;  // none: the request succeeds with the host's new token
    };
    const Case cases[] = {
        {"403", 403, 1, 1, std::nullopt},
        {"401", 401, 1, 1, std::nullopt},
        {"no refresh token", std::nullopt, 1, 0, std::nullopt},
        {"400", 400, 0, 1, 400},
        {"500", 500, 0, 1, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TokenService::Script script;
        script.refreshStatus = c.refreshStatus;
        TokenService service(script);
        HostSignIn host;
        host.newToken = "signed-in-again";
        service.accept("signed-in-again");
        auto api = client(service, host.callback());
        host.api = api;
        api->setCurrentUserId("42");
        const bool hasRefreshToken = c.refreshStatus.has_value();
        // testNow already counts as expired, so the renewal comes before the request itself; that
        // is why the failing rows expect no "/resource" request.
        store(*api, service, "old", testNow, hasRefreshToken ? std::optional<std::string>("refresh-0") : std::nullopt);
        // The rows share user 42, and earlier rows stored refresh-0 for it. Without this removal a
        // leftover item could be used here, and the count of token requests would be 1 instead of
        // 0.
        if (!hasRefreshToken) api->write(std::nullopt, TokenType::refreshToken(), "42");

        auto op = runToEnd(resource(*api));
        EXPECT_EQ(*host.calls, c.hostCalls);
        EXPECT_EQ(service.count("/api/oauth/token"), c.tokenRequests);
        if (c.failureStatus) {
            ASSERT_TRUE(op->error());
            const auto* answer = op->error()->as<tessel::APIResponseError>();
            ASSERT_TRUE(answer) << op->error()->description();
            EXPECT_EQ(answer->status(), *c.failureStatus);
            EXPECT_EQ(service.count("/resource"), 0u);
        } else {
            ASSERT_TRUE(op->succeeded()) << op->error()->description();
            EXPECT_EQ(seenToken(op), "signed-in-again");
        }
    }
}

TEST_F(TokenCondition, TheHostsRefusalFailsTheRequest) {
    TokenService service;
    HostSignIn host;
    host.error = fundix::GenericError("the user closed the window");
    auto api = client(service, host.callback());
    api->setCurrentUserId("42");
    // Only the access token is written, so there is no refresh to try: the expired token leads
    // straight to the host, and the service sees no request.
    api->write(Token("old", testNow), TokenType::token(), "42");
    auto op = runToEnd(resource(*api));
    EXPECT_EQ(*host.calls, 1);
    ASSERT_TRUE(op->error());
    EXPECT_EQ(op->error()->description(), "the user closed the window");
    EXPECT_EQ(service.server().requestCount(), 0u);
}

// Requests that find the same expired token wait for one renewal and then use what it stored: the
// service rotates refresh tokens, so a second refresh with the token read earlier would be refused
// and the user asked to sign in again.
TEST_F(TokenCondition, RequestsSharingAnExpiredTokenMakeOneRefresh) {
    TokenService service;
    HostSignIn host;
    auto api = client(service, host.callback());
    api->setCurrentUserId("42");
    store(*api, service, "expired", testNow.addingTimeInterval(-1));
    std::vector<fundix::ResultOperationPtr<JSONObject>> ops;
    for (int i = 0; i < 4; ++i) ops.push_back(resource(*api));
    // All four are started before any is waited for. Run to the end one by one, the first would
    // store access-1 and the others would simply find a valid token.
    for (auto& op : ops) op->run();
    for (auto& op : ops) {
        ASSERT_TRUE(apitest::finishes(op));
        ASSERT_TRUE(op->succeeded()) << op->error()->description();
        EXPECT_EQ(seenToken(op), "access-1");
    }
    EXPECT_EQ(service.count("/api/oauth/token"), 1u);
    EXPECT_EQ(*host.calls, 0);
}

// Both renewals are built before either runs, as when two requests found the expired token at once.
TEST_F(TokenCondition, ARenewalThatWaitedUsesTheTokenStoredBeforeIt) {
    TokenService service;
    HostSignIn host;
    auto api = client(service, host.callback());
    store(*api, service, "expired", testNow.addingTimeInterval(-1));
    auto expired = api->read(TokenType::token(), "42");
    auto first = ValidateTokenCondition::tokenRefreshOperation(api, host.callback(), "42", expired);
    auto second = ValidateTokenCondition::tokenRefreshOperation(api, host.callback(), "42", expired);
    first->run();
    // This operation was built with the old token and still holds it, so it has to notice that the
    // store now has access-1. One token request instead of two shows that it did.
    second->run();
    ASSERT_TRUE(apitest::finishes(first) && apitest::finishes(second));
    EXPECT_TRUE(first->succeeded() && second->succeeded());
    EXPECT_EQ(service.count("/api/oauth/token"), 1u);
    EXPECT_EQ(*host.calls, 0);
    EXPECT_EQ(api->read(TokenType::token(), "42")->token(), "access-1");
}

TEST_F(TokenCondition, ReplicasKeepTheirClientAndForcedRefresh) {
    TokenService service;
    auto api = client(service);
    ValidateTokenCondition condition(api, {}, true);
    // The cast also checks that the replica is of the same type, not just some other condition.
    auto replica = std::dynamic_pointer_cast<ValidateTokenCondition>(condition.replicate());
    ASSERT_TRUE(replica);
    EXPECT_TRUE(replica->forceRefresh());
    EXPECT_EQ(replica->api(), api);
    EXPECT_EQ(replica->debugDescription(), "<ValidateTokenCondition>");
}

}  // namespace token_condition_tests
