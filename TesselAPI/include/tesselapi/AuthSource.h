#pragma once
// Where a sign-in's token request goes and what it sends: a password, a one-time token confirmed in
// the browser (through a hosting provider or single sign-on), or the stored refresh token. Every
// payload holds a secret; nothing here prints one.

#include <string>

#include <fundix/Coding.h>

namespace tesselapi {

class AuthSource {
public:
    enum class Kind { password, providerToken, ssoToken, refreshToken };

    static AuthSource password(std::string username, std::string password) {
        return AuthSource(Kind::password, std::move(username), std::move(password));
    }
    static AuthSource providerToken(std::string token) { return AuthSource(Kind::providerToken, {}, std::move(token)); }
    static AuthSource ssoToken(std::string token) { return AuthSource(Kind::ssoToken, {}, std::move(token)); }
    static AuthSource refreshToken(std::string token) { return AuthSource(Kind::refreshToken, {}, std::move(token)); }

    Kind kind() const { return kind_; }
    // The path of the token request. A one-time token is one path segment, percent-encoded.
    std::string endpoint() const;
    // The source's own body fields (the client's identifier and secret are added by the sign-in).
    fundix::Json payload() const;
    // The path segment that carries a one-time token, as sent; empty for the other sources.
    std::string secretPathSegment() const;

private:
    AuthSource(Kind kind, std::string username, std::string secret)
        : kind_(kind), username_(std::move(username)), secret_(std::move(secret)) {}
    Kind kind_;
    std::string username_;
    std::string secret_;  // the password or the token
};

}  // namespace tesselapi
