#include "tesselapi/API.h"

#include <sys/utsname.h>

#include <algorithm>

#include <fundix/DispatchQueue.h>
#include <fundix/MainBundle.h>

#include "tesselapi/ValidateTokenCondition.h"

namespace tesselapi {

using fundix::Error;
using fundix::URL;

#ifndef TESSEL_CLIENT_SECRET
#define TESSEL_CLIENT_SECRET ""
#endif

std::string API::builtInClientSecret() { return TESSEL_CLIENT_SECRET; }

std::string API::linuxDescription(std::string_view release) {
    int numbers[3] = {0, 0, 0};
    std::size_t i = 0;
    for (int k = 0; k < 3; ++k) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        int value = 0;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            value = value * 10 + (release[i] - '0');
            if (value > 999999) value = 999999;
            ++i;
        }
        numbers[k] = value;
        if (i >= release.size() || release[i] != '.') break;
        ++i;
    }
    return "Linux " + std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

std::string API::operatingSystemDescription() {
    struct utsname name {};
    if (::uname(&name) != 0) return linuxDescription("");
    return linuxDescription(name.release);
}

std::string API::defaultUserAgent() {
    return "KelvaneTessel/" + fundix::MainBundle::versionNumber() + " (" + operatingSystemDescription() + "); " +
           fundix::MainBundle::buildNumber();
}

API::API(APISettings settings)
    : clientSecret_(settings.clientSecret ? *settings.clientSecret : builtInClientSecret()),
      clientId_(std::move(settings.clientId)),
      userAgent_(settings.userAgent ? *settings.userAgent : defaultUserAgent()),
      context_(std::move(settings.context)),
      keychainTrustedApps_(std::move(settings.keychainTrustedApps)),
      allowInvalidSSL_(settings.allowInvalidSSL),
      userDefaultsFolder_(std::move(settings.userDefaultsFolder)),
      userUnauthorized_(std::move(settings.userUnauthorized)),
      identitySource_(std::move(settings.identitySource)),
      identityChooser_(std::move(settings.identityChooser)),
      tokenCondition_(std::move(settings.tokenCondition)),
      currentDate_(std::move(settings.currentDate)),
      sessionConfiguration_(std::move(settings.session)),
      urlOpener_(settings.urlOpener ? std::move(settings.urlOpener) : std::make_shared<DesktopURLOpener>()),
      clock_(settings.clock ? std::move(settings.clock) : fundix::Clock::system()),
      ssoPollInterval_(settings.ssoPollInterval),
      signInDeeplink_(std::move(settings.signInDeeplink)) {
    sessionConfiguration_.allowInvalidSSL = allowInvalidSSL_;
    if (!tokenCondition_) {
        tokenCondition_ = [](API& api, bool forceRefresh) -> fundix::ConditionPtr {
            return std::make_shared<ValidateTokenCondition>(api.shared_from_this(), api.userUnauthorized(), forceRefresh);
        };
    }
}

fundix::Date API::currentDate() const { return currentDate_ ? currentDate_() : fundix::Date::now(); }

std::optional<fundix::UserDefaults> API::userDefaults() const {
    return userDefaultsFolder_ ? fundix::UserDefaults::standard(*userDefaultsFolder_) : fundix::UserDefaults::standard();
}

std::shared_ptr<API> API::make(APISettings settings) {
    std::shared_ptr<API> api(new API(std::move(settings)));
    api->session_ = URLSession::make(api->sessionConfiguration_, std::weak_ptr<SessionDelegate>(api));
    return api;
}

// Releases the session like every other property: a request still running keeps it (and its thread)
// until that request ends.
API::~API() = default;

std::optional<std::string> API::currentUserId() const {
    std::shared_lock lock(userMutex_);
    return currentUserId_;
}

void API::setCurrentUserId(std::optional<std::string> userId) {
    std::unique_lock lock(userMutex_);
    currentUserId_ = std::move(userId);
}

std::map<std::string, API::DeeplinkHandler> API::deeplinkHandlers() const {
    std::lock_guard lock(deeplinkMutex_);
    return deeplinkHandlers_;
}

void API::setDeeplinkHandler(const std::string& name, DeeplinkHandler handler) {
    std::lock_guard lock(deeplinkMutex_);
    deeplinkHandlers_.insert_or_assign(name, std::move(handler));
}

void API::removeDeeplinkHandler(const std::string& name) {
    std::lock_guard lock(deeplinkMutex_);
    deeplinkHandlers_.erase(name);
}

void API::handleDeeplink(const URL& url) {
    std::weak_ptr<API> weak = weak_from_this();
    fundix::DispatchQueue::main()->async([weak, url] {
        auto api = weak.lock();
        if (!api) return;
        for (const auto& [name, handler] : api->deeplinkHandlers())
            if (handler) handler(url);
    });
}

void API::handle(const AuthChallenge& challenge, const ChallengeCompletion& completion) {
    const ProtectionSpace& space = challenge.protectionSpace;
    if (space.authenticationMethod == ProtectionSpace::Method::serverTrust && allowInvalidSSL_) {
        if (space.hasServerTrust) return completion(ChallengeDisposition::useCredential, URLCredential{std::nullopt, true});
        return completion(ChallengeDisposition::performDefaultHandling, std::nullopt);
    }
    if (space.authenticationMethod != ProtectionSpace::Method::clientCertificate)
        return completion(ChallengeDisposition::performDefaultHandling, std::nullopt);

    if (auto remembered = ClientCredentialStorage::defaultCredential(space))
        return completion(ChallengeDisposition::useCredential, URLCredential{*remembered, false});
    std::vector<ClientIdentity> identities;
    if (identitySource_) {
        try {
            identities = identitySource_(space.distinguishedNames);
        } catch (...) {
            identities.clear();  // a failed search counts as none
        }
    }
    if (identities.empty()) return completion(ChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
    IdentityChoice choice{space.host + " requires a client certificate.",
                          "Select a certificate to authenticate yourself, and then click Continue.", "Continue", "Cancel",
                          std::move(identities)};
    IdentityChooser chooser = identityChooser_ ? identityChooser_ : headlessIdentityChooser();
    std::optional<ClientIdentity> chosen = fundix::DispatchQueue::main()->nowOrSync([&] { return chooser(choice); });
    if (!chosen) return completion(ChallengeDisposition::cancelAuthenticationChallenge, std::nullopt);
    ClientCredentialStorage::setDefaultCredential(space, *chosen);
    completion(ChallengeDisposition::useCredential, URLCredential{*chosen, false});
}

fundix::ResultOperationPtr<JSONArray> API::loadAllPages(std::shared_ptr<PageRequest> request,
                                                        std::optional<JSONObject> offset, JSONArray collected) {
    std::vector<JSONObject> asked;
    if (offset) asked.push_back(*offset);
    return loadPages(std::move(request), std::move(offset), std::move(collected), std::move(asked));
}

fundix::ResultOperationPtr<JSONArray> API::loadPages(std::shared_ptr<PageRequest> request, std::optional<JSONObject> offset,
                                                     JSONArray collected, std::vector<JSONObject> asked) {
    request->setOffset(offset);
    auto page = runRequest(request, std::nullopt, std::nullopt, false);
    std::weak_ptr<API> weak = weak_from_this();
    auto next = page->chain(
        [weak, request, collected = std::move(collected), asked = std::move(asked)](
            const PageResponse& response) mutable -> fundix::ResultOperationPtr<JSONArray> {
            JSONArray joined = std::move(collected);
            joined.insert(joined.end(), response.values.begin(), response.values.end());
            if (!response.nextOffset) return fundix::ResultOperation<JSONArray>::value(std::move(joined));
            // A service that hands out an offset of this walk again (the one just asked for, or an
            // earlier one: p1 -> p2 -> p1) would be walked forever.
            if (std::find(asked.begin(), asked.end(), *response.nextOffset) != asked.end())
                return fundix::ResultOperation<JSONArray>::fail(APIRequestError::repeatedPageOffset());
            auto api = weak.lock();
            if (!api) return fundix::ResultOperation<JSONArray>::fail(fundix::RunError::cancelled());
            asked.push_back(*response.nextOffset);
            return api->loadPages(request, response.nextOffset, std::move(joined), std::move(asked));
        });
    next->setLogsResult(false);
    return next;
}

}  // namespace tesselapi
