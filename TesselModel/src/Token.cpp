/*
 * Builds a token with an expiry date from a JSON dictionary or a decoder, and keeps its text out
 * of printed descriptions.
 */
#include "tesselmodel/Token.h"

#include <ostream>

#include "CodingSupport.h"

namespace tessel {

Token::Token(std::string token, std::optional<fundix::Date> expirationDate)
    : token_(std::move(token)), expirationDate_(expirationDate.value_or(fundix::Date::distantFuture)) {}

// Only a missing or non-text token makes this fail. If no date key is given, or its value is
// absent or not text, the token is still made and doesn't expire.
std::optional<Token> Token::make(const fundix::Json& dictionary, std::string_view tokenKey,
                                 std::optional<std::string_view> dateKey) {
    if (!dictionary.is_object()) return std::nullopt;
    auto found = dictionary.find(tokenKey);
    if (found == dictionary.end() || !found->is_string()) return std::nullopt;
    std::optional<fundix::Date> expiration;
    if (dateKey) {
        auto date = dictionary.find(*dateKey);
        if (date != dictionary.end() && date->is_string())
            expiration = fundix::dateFromISO8601(date->get_ref<const std::string&>());
    }
    return Token(found->get<std::string>(), expiration);
}

void encodeJson(fundix::Encoder& e, const Token& token) {
    using fundix::stringValue;
    detail::beginObject(e, 2);
    e.encode(stringValue(Token::CodingKeys::token), token.token());
    e.encode(stringValue(Token::CodingKeys::expirationDate), token.expirationDate());
}

Token decodeJson(const fundix::Decoder& d, fundix::Tag<Token>) {
    using fundix::stringValue;
    auto text = d.decode<std::string>(stringValue(Token::CodingKeys::token));
    // The date is attempted rather than required, so an unreadable one also ends as distantFuture.
    return Token(std::move(text), d.attempt<fundix::Date>(stringValue(Token::CodingKeys::expirationDate)));
}

std::string description(const Token& token) {
    std::string expires = token.expirationDate() == fundix::Date::distantFuture ? "never" : fundix::iso8601(token.expirationDate());
    return "Token(<redacted>, expires " + expires + ")";
}

std::ostream& operator<<(std::ostream& out, const Token& token) { return out << description(token); }

}  // namespace tessel
