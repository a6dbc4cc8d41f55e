/*
 * Keeps the user's tokens in the keychain. `TokenType` turns a kind of token, a user id and the
 * application's identifier into the query that names an item, and reading, writing and removing
 * all go through that query, so they agree on the place. Reading keeps "no token" apart from
 * "keychain cannot be asked", and `migrate` depends on that difference when it moves items from
 * their older names. Removal ignores failures throughout, so signing out runs to its end.
 */
#include <fundix/KeychainDelete.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainRead.h>
#include <fundix/KeychainWrite.h>
#include <fundix/Log.h>
#include <fundix/MainBundle.h>
#include <fundix/UserDefaults.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::KeychainGenericPasswordQuery;
using fundix::KeychainInternetPasswordQuery;
using tessel::Token;

fundix::KeychainQuery TokenType::query(const std::string& userId, const std::string& applicationId) const {
    switch (kind_) {
        case Kind::token: return KeychainGenericPasswordQuery{.account = userId, .service = applicationId};
        // The suffix keeps the two tokens of one user apart: with the identifier "app" they are
        // stored under "app" and "app.refresh", with the same account.
        case Kind::refreshToken: return KeychainGenericPasswordQuery{.account = userId, .service = applicationId + ".refresh"};
        case Kind::providerToken:
            return KeychainInternetPasswordQuery{
                .account = userId, .protocol = fundix::KeychainProtocolType::https, .server = host_, .type = attr_};
    }
    return KeychainGenericPasswordQuery{};
}

KeychainGenericPasswordQuery legacyTokenQuery(const TokenType& type, const std::string& userId,
                                              const std::string& applicationId) {
    const char* infix = type.kind() == TokenType::Kind::refreshToken ? ".token.refresh.api<" : ".token.api<";
    // Older items hold everything in the account name and have no service. Identifier "app" and
    // user "42" give "app.token.api<42>", or "app.token.refresh.api<42>" for the refresh token.
    return {.account = applicationId + infix + userId + ">"};
}

namespace {

constexpr const char* keysMigratedKey = "keys migrated";

// The first item's data as a token; none when nothing is stored or the data is no token. A keychain
// that cannot be asked throws `KeychainUnavailableError`: the tokens may well be there.
std::optional<Token> readStoredToken(const fundix::KeychainQuery& query) {
    std::vector<fundix::KeychainPair> items;
    try {
        items = fundix::KeychainRead(query);
    } catch (...) {
        auto error = fundix::Error::current();
        // Only these two errors mean that there is no usable token. Treating others the same way
        // would make a locked keychain look like a signed-out user.
        if (fundix::isKeychainItemNotFound(error)) return std::nullopt;
        if (const auto* operation = error.as<fundix::KeychainOperationError>();
            operation && operation->kind() == fundix::KeychainOperationError::Kind::dataNotConvertibleToString)
            return std::nullopt;
        throw KeychainUnavailableError(std::move(error));
    }
    if (items.empty()) return std::nullopt;
    try {
        return fundix::decodeFromString<Token>(items.front().data);
    } catch (...) {
        // Stored text that is not a token counts as nothing stored, so the user can sign in again
        // and overwrite it.
        return std::nullopt;
    }
}

void removeIgnoringFailures(const fundix::KeychainQuery& query, bool allAccounts) {
    try {
        fundix::KeychainDelete(query, {.allAccounts = allAccounts});
    } catch (...) {
        // Nothing to remove, or refused: the caller carries on either way.
    }
}

}  // namespace

std::string KeychainUnavailableError::description() const {
    // The cause goes inside parentheses followed by a full stop, so its own closing dots and
    // spaces are cut: "Locked. " becomes "(Locked).".
    auto cause = cause_.description();
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
    return "The keychain (the Secret Service of your session) cannot be read (" + cause +
           "). You are still signed in; the keychain is asked again at the next request";
}

std::optional<Token> API::read(const TokenType& type, const std::string& userId) const {
    auto applicationId = fundix::MainBundle::identifier();
    // Without an identifier no item can be named, so there is nothing to find. `write` refuses to
    // store in that case.
    if (!applicationId) return std::nullopt;
    return readStoredToken(type.query(userId, *applicationId));
}

void API::write(const std::optional<Token>& token, const TokenType& type, const std::string& userId) {
    auto applicationId = fundix::MainBundle::identifier();
    // No token means remove the stored one. This path does not report keychain failures, while
    // storing a token below does.
    if (!token) {
        if (applicationId) removeIgnoringFailures(type.query(userId, *applicationId), type.allAccounts());
        return;
    }
    if (!applicationId)
        throw fundix::GenericError("Cannot store a token: the application has no identifier to name its keychain items");
    fundix::KeychainWriteOptions options;
    options.allAccounts = type.allAccounts();
    options.accessLevel = fundix::KeychainAccessLevel::accessibleWhenUnlocked;
    for (const auto& app : keychainTrustedApps_) options.trustedApps.emplace_back(app.path());
    // A failure here is thrown to the caller. `migrate` relies on it to keep the old item.
    fundix::KeychainWrite(type.query(userId, *applicationId), fundix::encodeToString(*token), options);
}

void API::migrate(const std::string& userId) {
    auto applicationId = fundix::MainBundle::identifier();
    auto defaults = userDefaults();
    if (!applicationId || !defaults) return;
    auto migrated = defaults->value(keysMigratedKey);
    // Only a stored Boolean true counts as done; a value of another kind lets the move run again.
    if (migrated && migrated->is_boolean() && migrated->get<bool>()) return;
    for (const TokenType& type : {TokenType::token(), TokenType::refreshToken()}) {
        auto legacy = legacyTokenQuery(type, userId, *applicationId);
        std::optional<Token> token;
        try {
            token = readStoredToken(legacy);
        } catch (const KeychainUnavailableError&) {
            return;  // not marked as done: the next start moves them
        }
        // Nothing was stored under the old name, or it was no token; either way the other type
        // still gets its turn.
        if (!token) continue;
        try {
            write(token, type, userId);
        } catch (...) {
            // The old item stays, so the token is not lost.
            continue;
        }
        // The old item goes only after the new one is written, so the token is in at least one
        // place at each step.
        removeIgnoringFailures(legacy, false);
    }
    try {
        defaults->set(keysMigratedKey, true);
    } catch (...) {
        fundix::log(fundix::LogLevel::error, "Cannot record that the keychain items were migrated");
    }
}

void API::logout() {
    // The user's id names the items to remove; with nobody signed in there is nothing to do.
    auto userId = currentUserId();
    if (!userId) return;
    write(std::nullopt, TokenType::token(), *userId);
    write(std::nullopt, TokenType::refreshToken(), *userId);
    // Provider tokens are stored by host and type, and the hosts are not known here. The query
    // therefore leaves the server out and is repeated for each type code.
    for (auto code : fundix::KeychainTypeAttr::allCases) {
        removeIgnoringFailures(KeychainInternetPasswordQuery{.account = *userId,
                                                             .protocol = fundix::KeychainProtocolType::https,
                                                             .type = fundix::typeAttr(code)},
                               false);
    }
    // Reached even when the keychain refused a removal, so the user is signed out in any case.
    setCurrentUserId(std::nullopt);
}

}  // namespace tesselapi
