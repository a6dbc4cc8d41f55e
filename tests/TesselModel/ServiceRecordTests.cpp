// The web service's failure record, its tokens and its sign-in configuration.

#include <gtest/gtest.h>

#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/OAuthConfig.h>
#include <tesselmodel/Token.h>

#include "ModelTestSupport.h"

namespace service_record_tests {

using namespace tessel;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

// MARK: APIResponseError

TEST(APIResponseErrorTest, DecodesTheServiceAnswerAndMatchesWellKnownFailuresWhateverTheMessage) {
    auto plain = fundix::fromJson<APIResponseError>(json(R"({"status":401,"message":"Unauthorized"})"));
    EXPECT_EQ(plain.message(), "Unauthorized");
    // One check for all four optional parts: if any of them were set, the disjunction would be
    // true and this would fail.
    EXPECT_FALSE(plain.serviceCode() || plain.error() || plain.descr() || plain.data());
    EXPECT_EQ(plain, APIResponseError::unauthorized());

    // The description is read from "error_description"; the "descr" key is there to show that a
    // key named like the accessor is ignored.
    auto full = fundix::fromJson<APIResponseError>(json(
        R"({"status":404,"code":"error.ref.notfound","message":"nope","error_description":"d","data":"raw","descr":"ignored"})"));
    EXPECT_EQ(full.descr(), "d");
    EXPECT_EQ(full.data(), "raw");
    EXPECT_FALSE(full.error());
    auto other = fundix::fromJson<APIResponseError>(json(R"({"status":404,"message":"m","error":"x"})"));
    EXPECT_EQ(other.error(), APIError::other("x"));
    // Both sides have status 404 and no service code, and messages are not compared, so it is the
    // error "x" that keeps them apart.
    EXPECT_FALSE(matches(other, APIResponseError(404, std::nullopt, "", std::nullopt, std::nullopt)));
    EXPECT_TRUE(matches(full, APIResponseError::refNotFound()));
    // An error of another type does not match, even when its text is the same number as the
    // status.
    EXPECT_FALSE(matches(fundix::GenericError("404"), APIResponseError::refNotFound()));

    // Status and service code decide here: the message, the description "d" and the data "x" do
    // not disturb the equality, while the code alone separates this failure from a plain 401.
    auto refresh = APIResponseError(401, "error.account.refresh_token.failed", "other text", std::nullopt, "d", "x");
    EXPECT_EQ(refresh, APIResponseError::refreshTokenFailed());
    EXPECT_NE(refresh, APIResponseError::unauthorized());
    // These pairs have different names but equal values, so code that receives such an error
    // cannot tell which of the two was meant.
    EXPECT_EQ(APIResponseError::invalidPassword(), APIResponseError::invalidRefreshToken());
    EXPECT_EQ(APIResponseError::duplicateKey(), APIResponseError::duplicateKeyTitle());
    // An absent service code and an empty one are different values.
    EXPECT_NE(APIResponseError(1, std::nullopt, "", std::nullopt, std::nullopt),
              APIResponseError(1, std::string(), "", std::nullopt, std::nullopt));
    // The text form and the named case must be equal, because a decoded answer brings just the
    // text; the next check follows that path from JSON.
    EXPECT_EQ(APIError::other("invalid_grant"), APIError::invalidGrant());
    EXPECT_TRUE(fundix::fromJson<APIResponseError>(json(R"({"status":403,"message":"m","error":"invalid_grant"})"))
                    .error()
                    ->isInvalidGrant());
}

TEST(APIResponseErrorTest, JoinsListMessagesAndRejectsMalformedAnswers) {
    struct Case {
        const char* name;
        const char* json;
        std::optional<std::string> message;  // none: decoding fails
    };
    // A message may be a text or an object of lists. With lists, the texts are joined by "; " in
    // order, so "one" from a and "two", "three" from b give "one; two; three". A null group or an
    // empty object gives an empty message rather than a failure, but a missing message, a bare
    // array or a status written as text is an error.
    const Case cases[] = {
        {"groups joined in order", R"({"status":422,"message":{"a":["one"],"b":["two","three"]}})", "one; two; three"},
        {"null group", R"({"status":422,"message":{"a":null}})", ""},
        {"empty object", R"({"status":422,"message":{}})", ""},
        {"message absent", R"({"status":422})", std::nullopt},
        {"message null", R"({"status":422,"message":null})", std::nullopt},
        {"message number", R"({"status":422,"message":3})", std::nullopt},
        {"message array", R"({"status":422,"message":["a"]})", std::nullopt},
        {"group holds a string", R"({"status":422,"message":{"a":"x"}})", std::nullopt},
        {"status absent", R"({"message":"m"})", std::nullopt},
        {"status null", R"({"status":null,"message":"m"})", std::nullopt},
        {"status digits as text", R"({"status":"401","message":"m"})", std::nullopt},
        {"error number", R"({"status":401,"message":"m","error":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.message) {
            EXPECT_EQ(fundix::fromJson<APIResponseError>(json(c.json)).message(), *c.message);
        } else {
            // It is enough that decoding fails; the kind of failure is left open for these rows.
            EXPECT_TRUE(modeltest::decodingFailure<APIResponseError>(c.json).has_value());
        }
    }
}

// MARK: Token

TEST(TokenTest, MakesTokensFromAnswerDictionaries) {
    // One dictionary holds a usable token and date beside entries of the wrong type, so each call
    // below picks its case by key alone.
    auto answer = json(R"({"accessToken":"abc","expiredAt":"2030-01-02T03:04:05Z","n":5,"nul":null,"bad":"tomorrow",
                           "secs":1700000000,"empty":""})");
    auto withDate = Token::make(answer, "accessToken", "expiredAt");
    ASSERT_TRUE(withDate);
    EXPECT_EQ(withDate->token(), "abc");
    EXPECT_EQ(withDate->expirationDate(), *fundix::dateFromISO8601("2030-01-02T03:04:05Z"));

    // A missing key, a number and a null all give no token. An empty string, further down, is a
    // string and does give one.
    EXPECT_FALSE(Token::make(answer, "missing", "expiredAt"));
    EXPECT_FALSE(Token::make(answer, "n", "expiredAt"));
    EXPECT_FALSE(Token::make(answer, "nul", std::nullopt));
    EXPECT_EQ(Token::make(answer, "empty", std::nullopt)->token(), "");
    // A date that cannot be used does not cost the token; the expiry falls back to the distant
    // future. The number under "secs" is not taken as a time either, since the date must be text.
    for (const char* dateKey : {"secs", "bad", "missing"})
        EXPECT_EQ(Token::make(answer, "accessToken", std::string_view(dateKey))->expirationDate(),
                  fundix::Date::distantFuture)
            << dateKey;
    EXPECT_EQ(Token::make(answer, "accessToken", std::nullopt)->expirationDate(), fundix::Date::distantFuture);
}

TEST(TokenTest, CodingKeepsTheInstantAndToleratesBadDates) {
    auto onlyText = fundix::fromJson<Token>(json(R"({"token":"t"})"));
    EXPECT_EQ(onlyText.expirationDate(), fundix::Date::distantFuture);
    auto written = fundix::toJson(onlyText);
    // The fallback date is written out like any other, and it must survive the round trip for the
    // tokens to be equal.
    EXPECT_TRUE(written.contains("expirationDate"));
    EXPECT_EQ(fundix::fromJson<Token>(written), onlyText);

    // The fraction of a second has to survive coding. The token that differs by one thousandth
    // shows that equality would notice a lost digit.
    Token dated("t", fundix::Date(12345.678));
    EXPECT_EQ(fundix::fromJson<Token>(fundix::toJson(dated)), dated);
    EXPECT_NE(dated, Token("t", fundix::Date(12345.679)));

    for (const char* text : {R"({"token":"t","expirationDate":null})", R"({"token":"t","expirationDate":"x"})"})
        EXPECT_EQ(fundix::fromJson<Token>(json(text)).expirationDate(), fundix::Date::distantFuture) << text;
    // The tolerance covers the date and not the token: a missing token, one that is a number, or a
    // bare string in place of the object fails.
    for (const char* text : {R"({"expirationDate":1})", R"({"token":5})", R"("t")"})
        EXPECT_TRUE(modeltest::decodingFailure<Token>(text)) << text;

    // A pair may lack its refresh token, and both members can be replaced later without building a
    // new pair.
    TokenPair pair(Token("a", std::nullopt), std::nullopt);
    EXPECT_FALSE(pair.refreshToken);
    pair.refreshToken = Token("r", std::nullopt);
    pair.accessToken = Token("b", std::nullopt);
    EXPECT_EQ(pair.refreshToken->token(), "r");
    EXPECT_EQ(pair.accessToken.token(), "b");
}

// MARK: OAuthConfig

TEST(OAuthConfigTest, CodesAzureUnderVstsAndLeavesAbsentEntriesOut) {
    auto empty = fundix::fromJson<OAuthConfig>(json("{}"));
    EXPECT_EQ(empty, OAuthConfig{});
    EXPECT_EQ(fundix::toJson(empty), json("{}"));

    // The azure member is filled from "vsts", so its provider is "az"; the "azure" key with "no"
    // is ignored. A null entry counts as absent.
    auto config = fundix::fromJson<OAuthConfig>(json(
        R"({"vsts":{"isEnabled":true,"provider":"az"},"azure":{"isEnabled":true,"provider":"no"},"github":null,
            "local":{"isEnabled":false,"provider":"Local"}})"));
    ASSERT_TRUE(config.azure);
    EXPECT_EQ(config.azure->provider, "az");
    EXPECT_FALSE(config.github);
    // Writing uses "vsts" again and leaves github out altogether instead of writing a null.
    EXPECT_EQ(fundix::toJson(config),
              json(R"({"local":{"isEnabled":false,"provider":"Local"},"vsts":{"isEnabled":true,"provider":"az"}})"));

    OAuthConfig onlyGitlab;
    onlyGitlab.gitlab = OAuthConfigItem{true, "gitlab"};
    EXPECT_EQ(fundix::toJson(onlyGitlab), json(R"({"gitlab":{"isEnabled":true,"provider":"gitlab"}})"));

    // Provider names are compared with regard to case.
    OAuthConfig caseDiffers = onlyGitlab;
    caseDiffers.gitlab->provider = "GitLab";
    EXPECT_NE(caseDiffers, onlyGitlab);
    OAuthConfig disabled = onlyGitlab;
    // An entry that is present but disabled is not the same as no entry.
    disabled.bbserver = OAuthConfigItem{false, ""};
    EXPECT_NE(disabled, onlyGitlab);
}

TEST(OAuthConfigTest, OneMalformedEntryFailsTheWholeRecord) {
    // In turn these lack the provider, lack the flag, give the flag as text, and are no object at
    // all.
    const char* entries[] = {R"({"isEnabled":true})", R"({"provider":"p"})", R"({"isEnabled":"true","provider":"p"})",
                             R"("p")"};
    for (const char* entry : entries) {
        // The "local" entry is well formed, so a failure can come just from the "gitlab" entry
        // spliced in after it.
        std::string text = std::string(R"({"local":{"isEnabled":true,"provider":"l"},"gitlab":)") + entry + "}";
        EXPECT_TRUE(modeltest::decodingFailure<OAuthConfig>(text)) << entry;
    }
    EXPECT_EQ(modeltest::decodingFailure<OAuthConfig>("[]"), Kind::typeMismatch);
}

}  // namespace service_record_tests
