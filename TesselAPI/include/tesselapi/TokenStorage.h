#pragma once
// What the client keeps in the keychain for the signed-in user: the service's access and refresh
// tokens (generic passwords under the application's identifier, the refresh token's service with
// ".refresh" appended, the user id as account) and one token per hosting provider and host (HTTPS
// internet passwords marked with the provider's type code). The credential helper reads these items,
// so their form is fixed.

#include <optional>
#include <string>

#include <fundix/Error.h>
#include <fundix/KeychainQuery.h>
#include <fundix/KeychainTypeAttr.h>

namespace tesselapi {

class TokenType {
public:
    enum class Kind { token, refreshToken, providerToken };

    static TokenType token() { return TokenType(Kind::token, {}, fundix::KeychainTypeAttr::tessel); }
    static TokenType refreshToken() { return TokenType(Kind::refreshToken, {}, fundix::KeychainTypeAttr::tessel); }
    static TokenType providerToken(std::string host, fundix::KeychainTypeAttr attr) {
        return TokenType(Kind::providerToken, std::move(host), attr);
    }

    Kind kind() const { return kind_; }
    // The provider token's host and type code (meaningless for the service's tokens).
    const std::string& host() const { return host_; }
    fundix::KeychainTypeAttr attr() const { return attr_; }

    // Writes and removals of the service's tokens cover every account of their service, so the
    // keychain holds only the last signed-in user's tokens.
    bool allAccounts() const { return kind_ != Kind::providerToken; }
    // The item of this type for a user; `applicationId` names the service's token items.
    fundix::KeychainQuery query(const std::string& userId, const std::string& applicationId) const;

    friend bool operator==(const TokenType&, const TokenType&) = default;

private:
    TokenType(Kind kind, std::string host, fundix::KeychainTypeAttr attr) : kind_(kind), host_(std::move(host)), attr_(attr) {}
    Kind kind_;
    std::string host_;
    fundix::KeychainTypeAttr attr_;
};

// The keychain could not be asked for the stored tokens (the session's Secret Service is gone, or its
// keyring is locked): not a refusal of the sign-in, which stays as it is until the keychain answers.
class KeychainUnavailableError final : public fundix::ErrorImpl<KeychainUnavailableError> {
public:
    explicit KeychainUnavailableError(fundix::Error cause) : cause_(std::move(cause)) {}
    const fundix::Error& cause() const { return cause_; }
    // "The keychain (the Secret Service of your session) cannot be read (<cause>). You are still signed
    // in; the keychain is asked again at the next request"
    std::string description() const override;
    std::string domain() const override { return "TesselAPI.KeychainUnavailableError"; }
    friend bool operator==(const KeychainUnavailableError& a, const KeychainUnavailableError& b) { return a.cause_ == b.cause_; }

private:
    fundix::Error cause_;
};

// The items of an older naming scheme, found by account alone ("<application id>.token.api<42>" and
// "<application id>.token.refresh.api<42>"); moved once.
fundix::KeychainGenericPasswordQuery legacyTokenQuery(const TokenType& type, const std::string& userId,
                                                      const std::string& applicationId);

}  // namespace tesselapi
