// The one redaction rule: known secrets wherever they appear, and the values of secret-bearing keys in
// JSON text, whole or cut short.
#include <fundix/Redaction.h>

#include <gtest/gtest.h>

#include <algorithm>

namespace redaction_tests {

using namespace fundix;

TEST(Redaction, SecretBearingKeys) {
    // The match ignores case and separators, and a secret word also counts inside a longer name or
    // in the plural.
    for (const char* key : {"token", "accessToken", "refresh_token", "REFRESH-TOKEN", "clientSecret", "client_secret",
                            "password", "personalToken", "Authorization", "tokens"})
        EXPECT_TRUE(isSecretKey(key)) << key;
    for (const char* key : {"id", "username", "expiredAt", "message", "status", "key", ""}) EXPECT_FALSE(isSecretKey(key)) << key;
}

TEST(Redaction, ValuesOfSecretKeysInJSONText) {
    // A redacted value becomes a quoted string even where it was a number or a literal, so whole
    // JSON stays parseable. Inside a container under a secret key the strings go too, names
    // included: {"a":"t2"} loses both. Text cut inside a secret is redacted up to its end and gets
    // no closing quote.
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"flat answer", R"({"accessToken":"a1","expiredAt":"2030","refreshToken":"r1"})",
         R"({"accessToken":"<redacted>","expiredAt":"2030","refreshToken":"<redacted>"})"},
        {"nested, with blanks", R"({"data": {"identities": {"github": {"accessToken" : "gh"}}, "id": "42"}})",
         R"({"data": {"identities": {"github": {"accessToken" : "<redacted>"}}, "id": "42"}})"},
        {"escaped quote inside the secret", R"({"password":"a\"b","x":1})", R"({"password":"<redacted>","x":1})"},
        {"number, literal and null values", R"({"token":123,"secret":true,"password":null})",
         R"({"token":"<redacted>","secret":"<redacted>","password":"<redacted>"})"},
        {"container value: everything inside", R"({"tokens":["t1",{"a":"t2"}],"after":"kept"})",
         R"({"tokens":["<redacted>",{"<redacted>":"<redacted>"}],"after":"kept"})"},
        {"cut inside the secret", R"({"data":{"refreshToken":"cut-in-the-mid)", R"({"data":{"refreshToken":"<redacted>)"},
        {"cut after the key", R"({"token": )", R"({"token": )"},
        {"a secret word as a value is no key", R"({"kind":"token","name":"password"})", R"({"kind":"token","name":"password"})"},
        {"not JSON", "<html>token: abc</html>", "<html>token: abc</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(redactSecretValues(c.text), c.expected);
    }
}

TEST(Redaction, KnownSecretsWhereverTheyAppear) {
    // One secret is the start of the other. The longer one has to win where both match, or
    // "abcdef" would come out as "<redacted>def" and give away its tail.
    EXPECT_EQ(redactSecrets("Bearer abc and abcdef", {"abc", "abcdef", ""}), "Bearer <redacted> and <redacted>");
    // As JSON text escapes it.
    EXPECT_EQ(redactSecrets(R"({"echo":"a\"b\/c"})", {"a\"b/c"}), R"({"echo":"<redacted>"})");
    EXPECT_EQ(redactSecrets("nothing here", {"abc"}), "nothing here");

    // Keeps messages in memory, so the test can see exactly what the redacting logger hands on.
    struct Lines final : LoggerProtocol {
        LogLevel level() const override { return LogLevel::info; }
        void write(LogLevel, std::string_view message) override { lines.emplace_back(message); }
        std::vector<std::string> lines;
    };
    auto inner = std::make_shared<Lines>();
    RedactingLogger logger(inner, {"hunter2"});
    // The wrapper reports the level of the logger it wraps, so redaction does not change what gets
    // logged.
    EXPECT_EQ(logger.level(), LogLevel::info);
    logger.write(LogLevel::info, "proxy password hunter2");
    EXPECT_EQ(inner->lines, std::vector<std::string>{"proxy password <redacted>"});
}

TEST(Redaction, SecretValuesOfARequestBody) {
    // Secrets sit at the top level, in a nested object, in an object inside an array, and as plain
    // strings in an array under a secret key. The username must not be collected.
    Json body = {{"username", "ada"},
                 {"password", "pw"},
                 {"nested", {{"refresh_token", "rt"}, {"list", Json::array({Json{{"clientSecret", "cs"}}})}}},
                 {"tokens", Json::array({"t1", "t2"})}};
    auto found = secretValues(body);
    // Sorting keeps the check independent of the order in which the values are found.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"cs", "pw", "rt", "t1", "t2"}));
}

}  // namespace redaction_tests
