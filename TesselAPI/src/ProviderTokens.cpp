#include "tesselapi/ProviderTokens.h"

#include <tesselmodel/APIResponseError.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::KeychainTypeAttr;
using fundix::ResultOperationPtr;
using fundix::Unit;
using tessel::VCSProvider;

KeychainTypeAttr keychainType(VCSProvider provider) {
    switch (provider) {
        case VCSProvider::tessel: return KeychainTypeAttr::tessel;
        case VCSProvider::bitbucket: return KeychainTypeAttr::bitbucket;
        case VCSProvider::bbserver: return KeychainTypeAttr::bbserver;
        case VCSProvider::github: return KeychainTypeAttr::github;
        case VCSProvider::githubenterprise: return KeychainTypeAttr::githubenterprise;
        case VCSProvider::azure: return KeychainTypeAttr::azure;
        case VCSProvider::gitlab: return KeychainTypeAttr::gitlab;
        case VCSProvider::gitlabonprem: return KeychainTypeAttr::gitlabonprem;
    }
    return KeychainTypeAttr::tessel;
}

bool tokenNeverExpires(VCSProvider provider) {
    switch (provider) {
        case VCSProvider::github:
        case VCSProvider::githubenterprise:
        case VCSProvider::tessel:
        case VCSProvider::gitlab:
        case VCSProvider::gitlabonprem: return true;
        case VCSProvider::bitbucket:
        case VCSProvider::bbserver:
        case VCSProvider::azure: return false;
    }
    return false;
}

std::string_view providerTokenKey(VCSProvider provider) {
    return provider == VCSProvider::bbserver ? "personalToken" : "accessToken";
}

ResultOperationPtr<Unit> API::obtainToken(VCSProvider provider, const std::string& host) {
    std::weak_ptr<API> weak = weak_from_this();
    auto stored = account(std::nullopt, "id+identities")->thenConvert([weak, provider, host](const JSONObject& user) {
        auto identities = user.find("identities");
        auto id = user.find("id");
        if (identities == user.end() || !identities->is_object() || id == user.end() || !id->is_string())
            throw tessel::APIResponseError::refreshTokenFailed();
        auto identity = identities->find(std::string(tessel::rawValue(provider)));
        if (identity == identities->end() || !identity->is_object()) throw tessel::APIResponseError::refreshTokenFailed();
        auto token = tessel::Token::make(*identity, providerTokenKey(provider), std::nullopt);
        if (!token) throw tessel::APIResponseError::refreshTokenFailed();
        auto api = weak.lock();
        if (!api) throw fundix::RunError::cancelled();
        api->write(token, TokenType::providerToken(host, keychainType(provider)), id->get<std::string>());
        return Unit{};
    });
    stored->setLogsResult(false);
    return stored;
}

ResultOperationPtr<Unit> API::refreshToken(VCSProvider provider, const std::string& host) {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/user/tokens/" + std::string(tessel::rawValue(provider)), .method = APIMethod::put,
        .parameters = std::nullopt, .payload = std::nullopt});
    std::weak_ptr<API> weak = weak_from_this();
    // The renewal answer is the provider's token: kept out of the operation log.
    auto stored = runRequest(request, std::nullopt, std::nullopt, false)->thenConvert([weak, provider, host](const JSONObject& answer) {
        auto token = tessel::Token::make(answer, providerTokenKey(provider), std::nullopt);
        if (!token) throw tessel::APIResponseError::refreshTokenFailed();
        auto api = weak.lock();
        if (!api) throw fundix::RunError::cancelled();
        auto userId = api->currentUserId();
        if (!userId) throw tessel::APIResponseError::refreshTokenFailed();
        api->write(token, TokenType::providerToken(host, keychainType(provider)), *userId);
        return Unit{};
    });
    stored->setLogsResult(false);
    return stored;
}

}  // namespace tesselapi
