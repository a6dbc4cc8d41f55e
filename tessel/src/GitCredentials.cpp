/*
 * Makes sure a token for the repository's host is in the keychain before git starts a network
 * attempt, and takes credentials out of addresses. The condition checks for a stop first, then for
 * a host that needs a token, then the keychain, and asks the web service last. On a first attempt
 * a missing token is logged and git starts anyway; after a refusal it ends the attempt with an
 * error that says why. A caller that replaces an address by its bare form must read the password
 * out of it first.
 */
#include "GitCredentials.h"

#include <cctype>

#include <fundix/Log.h>
#include <fundix/ResultOperation.h>
#include <ravelin/GitNetworkOperation.h>
#include <tesselapi/API.h>
#include <tesselapi/ProviderTokens.h>
#include <tesselmodel/APIResponseError.h>

#include "tesselhost/Wording.h"

namespace tesselhost {

using fundix::OperationConditionResult;

// Works on the text and cuts from behind "://" through the '@', so "user:tok@host/x" becomes
// "host/x" with the scheme kept in front and the rest as it was written.
fundix::URL withoutCredentials(const fundix::URL& url) {
    if (!url.user()) return url;
    const auto& text = url.absoluteString();
    const auto scheme = text.find("://");
    const auto at = scheme == std::string::npos ? std::string::npos : text.find('@', scheme + 3);
    if (at == std::string::npos) return url;
    auto bare = fundix::URL::parse(text.substr(0, scheme + 3) + text.substr(at + 1));
    return bare ? *bare : url;
}

// The password is what follows the first colon of the user part, with its escapes decoded:
// "ann:a%2Fb" gives "a/b". Without a colon there is none, while "ann:" gives an empty text.
std::optional<std::string> addressPassword(const fundix::URL& url) {
    if (!url.user()) return std::nullopt;
    const auto& userInfo = *url.user();
    const auto colon = userInfo.find(':');
    if (colon == std::string::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = colon + 1; i < userInfo.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it, so "50%" stays as it is and
        // `std::stoi` is not given a text it would throw on. The casts are needed because
        // `isxdigit` is undefined for a negative char.
        if (userInfo[i] == '%' && i + 2 < userInfo.size() && std::isxdigit(static_cast<unsigned char>(userInfo[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(userInfo[i + 2]))) {
            out += static_cast<char>(std::stoi(userInfo.substr(i + 1, 2), nullptr, 16));
            // Skips the two digits; the loop's own step then passes the '%'.
            i += 2;
        } else {
            out += userInfo[i];
        }
    }
    return out;
}

GitHostTokenError::GitHostTokenError(Kind kind, std::string host, std::string provider, std::optional<fundix::Error> cause)
    : kind_(kind), host_(std::move(host)), provider_(std::move(provider)), cause_(std::move(cause)) {}

std::string GitHostTokenError::description() const {
    if (kind_ == Kind::noIdentity)
        return "the web service gives no token for the Git host " + host_ + ": your account there has no linked \"" + provider_ +
               "\" identity";
    return "the Git host " + host_ + " refused your token, and the web service could not renew it (" +
           (cause_ ? inWords(*cause_) : std::string("no answer")) + ")";
}

namespace {

// Decides whether one network attempt may start. With `retry_` unset only a stop request fails it;
// with `retry_` set, a token that can be neither renewed nor copied again fails it too.
class GitHostTokenCondition final : public fundix::OperationCondition {
public:
    GitHostTokenCondition(GitHostTokens tokens, tessel::GitProjectInfo project, bool retry)
        : tokens_(std::move(tokens)), project_(std::move(project)), retry_(retry) {}

    std::string name() const override { return "GitHostToken"; }

    void evaluate(fundix::ResultOperationBase&, std::function<void(OperationConditionResult)> completion) override {
        // Asked before anything else, so a program that is stopping ends with a cancellation and
        // touches neither the keychain nor the web service.
        if (tokens_.stopped && tokens_.stopped()) return completion(OperationConditionResult::failed(fundix::RunError::cancelled()));
        auto api = tokens_.api.lock();
        auto url = tokens_.remote ? tokens_.remote(project_) : std::nullopt;
        if (!api || !url || (url->scheme() != "https" && url->scheme() != "http"))
            return completion(OperationConditionResult::satisfied());
        const auto user = api->currentUserId();
        if (!user) return completion(OperationConditionResult::satisfied());  // git asks the helper, which has nothing
        const auto host = ravelin::GitNetworkOperation::hostOf(*url);
        const auto provider = project_.provider;
        if (!retry_) {
            try {
                // A token that is present is enough for a first attempt, even if it has gone
                // stale: git finds that out, and the attempt after the refusal skips this check.
                if (api->read(tesselapi::TokenType::providerToken(host, tesselapi::keychainType(provider)), *user))
                    return completion(OperationConditionResult::satisfied());
            } catch (...) {
                fundix::log(fundix::Error::current(), "Reading the token for " + host);
                return completion(OperationConditionResult::satisfied());
            }
        }
        // After a refusal the service renews the token; where it cannot, the token it holds is copied
        // again, which puts back what git's helper erased on the refusal.
        std::weak_ptr<tesselapi::API> weak = api;
        // The handler holds the API weakly, so a pending renewal does not keep it alive; if the
        // API has gone, the renewal's own error is passed on.
        auto operation = !retry_ ? api->obtainToken(provider, host)
                                 : api->refreshToken(provider, host)->seize([weak, provider, host](const fundix::Error& error) {
                                       auto api = weak.lock();
                                       if (!api) return fundix::ResultOperation<fundix::Unit>::fail(error);
                                       return api->obtainToken(provider, host);
                                   });
        const bool retry = retry_;
        const std::string providerName(tessel::rawValue(provider));
        // The handler captures copies and not `this`, because the web service may answer after the
        // condition has gone.
        operation->alwaysWith([completion, retry, host, providerName](const std::optional<fundix::Error>& error) {
            if (!error) return completion(OperationConditionResult::satisfied());
            if (!retry) {
                fundix::log(*error, "No token for the Git host " + host + " yet");
                return completion(OperationConditionResult::satisfied());
            }
            const auto* answer = error->as<tessel::APIResponseError>();
            // After a failed renewal this is the error of `obtainToken`, the last thing tried.
            // Only the refresh failure is reported as a missing identity, whose message needs no
            // cause; any other error is kept as the cause.
            const bool missing = answer && *answer == tessel::APIResponseError::refreshTokenFailed();
            completion(OperationConditionResult::failed(GitHostTokenError(
                missing ? GitHostTokenError::Kind::noIdentity : GitHostTokenError::Kind::notRenewed, host, providerName,
                missing ? std::nullopt : std::optional<fundix::Error>(*error))));
        });
        // Started last, once the handler that calls `completion` is attached.
        operation->run();
    }

private:
    GitHostTokens tokens_;
    tessel::GitProjectInfo project_;
    bool retry_;
};

}  // namespace

fundix::ConditionPtr gitHostTokenCondition(const GitHostTokens& tokens, const tessel::GitProjectInfo& project, bool retry) {
    return std::make_shared<GitHostTokenCondition>(tokens, project, retry);
}

}  // namespace tesselhost
