/*
 * Signs a user in and remembers which way was used last. An `AuthSource` supplies the address and
 * body for its kind of credential; `authenticate` adds the client's identity, sends the request,
 * asks for the account with the new access token, and only then stores the tokens under that
 * account's id. The last login is a separate value in the user defaults, written as JSON with one
 * key for each way of signing in. Trouble with that value never fails a sign-in.
 */
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <fundix/UserDefaults.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using tessel::Token;

namespace {
// Sent as "name" with both the password and the refresh token grants.
constexpr const char* signInClientName = "Kelvane Tessel application client";
}  // namespace

std::string AuthSource::secretPathSegment() const {
    // One segment whatever the token holds: a token of dots would otherwise be resolved away.
    if (kind_ == Kind::providerToken || kind_ == Kind::ssoToken) return pathSegment(secret_);
    // Passwords and refresh tokens travel in the body, so they have no segment; `authenticate`
    // takes the empty text as nothing to mark.
    return {};
}

std::string AuthSource::endpoint() const {
    switch (kind_) {
        case Kind::password:
        case Kind::refreshToken: return "/api/oauth/token";
        // For provider and SSO tokens the secret is part of the path, which is why `payload`
        // returns an empty object for them.
        case Kind::providerToken: return "/api/v2/client/auth/" + secretPathSegment();
        case Kind::ssoToken: return "/api/v2/saml/auth/" + secretPathSegment();
    }
    return {};
}

Json AuthSource::payload() const {
    switch (kind_) {
        case Kind::password:
            return Json{{"username", username_}, {"password", secret_}, {"grantType", "password"}, {"name", signInClientName}};
        case Kind::refreshToken:
            return Json{{"refresh_token", secret_}, {"grantType", "refresh_token"}, {"name", signInClientName}};
        case Kind::providerToken:
        case Kind::ssoToken: return Json::object();
    }
    return Json::object();
}

ResultOperationPtr<JSONObject> API::authenticate(const AuthSource& source) {
    Json body = source.payload();
    // Added for all kinds, so even a source with an empty payload sends a body with a secret in
    // it.
    body["clientId"] = clientId_;
    body["clientSecret"] = clientSecret_;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = source.endpoint(), .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body), .userRequired = false});
    request->markBodySecret();
    // The very text that `endpoint` put in the path is marked, already escaped; marking the raw
    // token could miss it.
    if (auto segment = source.secretPathSegment(); !segment.empty()) request->markSecretPathSegment(segment);

    // The strong reference keeps the API alive until the tokens are stored, even if the caller
    // lets go of it meanwhile.
    std::shared_ptr<API> self = shared_from_this();
    auto tokens = runRequest(request, std::nullopt, std::nullopt, false, /*repeatsUnauthorized=*/false);
    auto signedIn = tokens->chain([self](const JSONObject& answer) -> ResultOperationPtr<JSONObject> {
        auto accessToken = Token::make(answer, "accessToken", "expiredAt");
        if (!accessToken) return ResultOperation<JSONObject>::fail(RunError::message("Could not parse token"));
        auto refreshToken = Token::make(answer, "refreshToken", "refreshExpiredAt");
        // The account is asked for with the token just received, as nothing is stored yet and the
        // user's id is still unknown.
        auto account = self->account(accessToken, accountScope());
        auto stored = account->thenConvert([self, accessToken, refreshToken](const JSONObject& user) -> JSONObject {
            auto id = user.find("id");
            // Without an id there is no name to store the tokens under, so the sign-in fails
            // before anything is written.
            if (id == user.end() || !id->is_string()) throw RunError::message("Could not parse user");
            const std::string userId = id->get<std::string>();
            self->write(accessToken, TokenType::token(), userId);
            // The answer may lack a refresh token. `write` then removes the one stored earlier, so
            // an old refresh token does not stay beside a new access token.
            self->write(refreshToken, TokenType::refreshToken(), userId);
            return user;
        });
        stored->setLogsResult(false);
        return stored;
    });
    signedIn->setLogsResult(false);
    return signedIn;
}

ResultOperationPtr<JSONObject> API::authenticate(const std::string& username, const std::string& password) {
    std::weak_ptr<API> weak = weak_from_this();
    // Recorded only after a successful sign-in. The weak reference lets the API go away in the
    // meantime; the login is then simply not recorded.
    return authenticate(AuthSource::password(username, password))->successOnMain([weak](const JSONObject&) {
        if (auto api = weak.lock()) api->setLastLogin(LastLogin::email());
    });
}

std::optional<LastLogin> API::lastLogin() const {
    auto defaults = userDefaults();
    if (!defaults) return std::nullopt;
    auto stored = defaults->value(lastLoginDefaultsKey);
    if (!stored) return std::nullopt;
    // A value that no longer decodes counts as no last login.
    try {
        return fundix::fromJson<LastLogin>(*stored);
    } catch (...) {
        return std::nullopt;
    }
}

void API::setLastLogin(const std::optional<LastLogin>& login) {
    auto defaults = userDefaults();
    if (!defaults) return;
    try {
        if (login)
            defaults->set(lastLoginDefaultsKey, fundix::toJson(*login));
        else
            defaults->remove(lastLoginDefaultsKey);
    } catch (...) {
        fundix::log(fundix::Error::current(), "Cannot store the last login");
    }
}

namespace last_login {
using Key = LastLogin::CodingKeys;
using ProviderKey = LastLogin::ProviderCodingKeys;
using SsoKey = LastLogin::SsoCodingKeys;
using fundix::stringValue;
}  // namespace last_login

void encodeJson(fundix::Encoder& e, const LastLogin& login) {
    using namespace last_login;
    switch (login.kind()) {
        // Email has nothing to keep, but its key must still be there, because `decodeJson` tells
        // the kinds apart by their key. An empty object serves as the value.
        case LastLogin::Kind::email: e.nested(stringValue(Key::email)).makeObject(); break;
        case LastLogin::Kind::provider:
            e.nested(stringValue(Key::provider)).encode(stringValue(ProviderKey::provider), tessel::rawValue(login.provider()));
            break;
        case LastLogin::Kind::sso: e.nested(stringValue(Key::sso)).encode(stringValue(SsoKey::url), login.url()); break;
    }
}

LastLogin decodeJson(const fundix::Decoder& d, fundix::Tag<LastLogin>) {
    using namespace last_login;
    d.requireObject();
    int found = 0;
    // Exactly one known key must be present. An empty object gives 0 and one with both email and
    // provider gives 2, and both throw; unknown keys are not counted.
    for (auto key : fundix::caseTextTable<Key>.texts) found += d.contains(key) ? 1 : 0;
    if (found != 1)
        throw fundix::DecodingError(fundix::DecodingError::Kind::typeMismatch, d.codingPath(),
                                    "Invalid number of keys found, expected one.", "LastLogin");
    if (d.contains(stringValue(Key::email))) {
        d.nested(stringValue(Key::email)).requireObject();
        return LastLogin::email();
    }
    if (d.contains(stringValue(Key::provider)))
        return LastLogin::provider(d.nested(stringValue(Key::provider)).decode<tessel::VCSProvider>(stringValue(ProviderKey::provider)));
    // One key was found and it is neither email nor provider, so it is read as SSO.
    return LastLogin::sso(d.nested(stringValue(Key::sso)).decode<std::string>(stringValue(SsoKey::url)));
}

}  // namespace tesselapi
