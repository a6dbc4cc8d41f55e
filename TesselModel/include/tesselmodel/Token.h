#pragma once
// A bearer token of the web service with the instant it stops being valid, and an access token with
// its optional refresh token. A token made without an expiration never expires (distant future).

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include <fundix/CaseTexts.h>
#include <fundix/Coding.h>
#include <fundix/Date.h>

namespace tessel {

class Token {
public:
    // The JSON keys.
    enum class CodingKeys { token, expirationDate };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("token", "expirationDate"); }

    // An absent expiration becomes `Date::distantFuture`. The text is kept as given, empty included.
    Token(std::string token, std::optional<fundix::Date> expirationDate);

    // The token under `tokenKey` (a string, else none) with its expiration from the ISO 8601 text
    // under `dateKey`; a missing, non-text or unreadable date gives the distant future.
    static std::optional<Token> make(const fundix::Json& dictionary, std::string_view tokenKey,
                                     std::optional<std::string_view> dateKey);

    const std::string& token() const { return token_; }
    fundix::Date expirationDate() const { return expirationDate_; }

    friend bool operator==(const Token&, const Token&) = default;

private:
    std::string token_;
    fundix::Date expirationDate_;
};

// "Token(<redacted>, expires 2024-05-06T07:08:09Z)": the text never shows, in logs or test output.
std::string description(const Token& token);
std::ostream& operator<<(std::ostream& out, const Token& token);

// {"token":…,"expirationDate":…}, the date in the coder's date form, always written. Reading requires
// a string "token"; an absent, null or unreadable "expirationDate" reads as the distant future.
void encodeJson(fundix::Encoder& e, const Token& token);
Token decodeJson(const fundix::Decoder& d, fundix::Tag<Token>);

struct TokenPair {
    Token accessToken;
    std::optional<Token> refreshToken;

    TokenPair(Token accessToken, std::optional<Token> refreshToken)
        : accessToken(std::move(accessToken)), refreshToken(std::move(refreshToken)) {}
};

}  // namespace tessel
