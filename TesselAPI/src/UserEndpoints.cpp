#include <fundix/Text.h>
#include <fundix/URLReference.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::URL;

const std::string& API::accountScope() {
    static const std::string scope = "id name avatar email profiles notifications attributes.isHaveOwnProjects identities";
    return scope;
}

ResultOperationPtr<JSONArray> API::workspaces() {
    return runRequest(std::make_shared<ArrayRequest>(RequestArguments{
        .endpoint = "/api/v2/user/customers", .method = APIMethod::get,
        .parameters = Json{{"withRole", true}, {"addOwner", true}}, .payload = std::nullopt}));
}

ResultOperationPtr<JSONObject> API::account(std::optional<tessel::Token> customToken, std::string scope) {
    const bool userRequired = !customToken;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/user", .method = APIMethod::get, .parameters = Json{{"select", std::move(scope)}},
        .payload = std::nullopt, .userRequired = userRequired});
    // The account holds the providers' tokens under "identities": never logged.
    return runRequest(request, std::move(customToken), std::nullopt, false)->withoutLogsResult();
}

ResultOperationPtr<std::string> API::auths() {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/auths", .method = APIMethod::post, .parameters = std::nullopt, .payload = std::nullopt});
    auto token = runRequest(request, std::nullopt, std::nullopt, false)->thenConvert([](const JSONObject& answer) {
        auto found = answer.find("token");
        if (found == answer.end() || !found->is_string()) throw RunError::message("Token not found");
        return found->get<std::string>();
    });
    token->setLogsResult(false);
    return token;
}

namespace {

// The base URL's scheme, user, host and port with the web sign-in path of `token` and the target
// under "url"; the target itself when no such link can be made.
URL webSignInLink(const URL& base, const std::string& target, const std::string& token) {
    auto resolved = fundix::resolveReference(target, base);
    if (!resolved) {
        if (auto absolute = URL::parse(target)) return *absolute;
        return base;
    }
    std::string authority;
    if (base.user()) authority += *base.user() + "@";
    authority += base.host().find(':') != std::string::npos ? "[" + base.host() + "]" : base.host();
    if (base.port()) authority += ":" + std::to_string(*base.port());
    auto link = URL::parse(base.scheme() + "://" + authority + "/auth/web/" + pathSegment(token));
    if (!link) return *resolved;
    return fundix::replacingQuery(*link, {fundix::QueryItem{"url", resolved->absoluteString()}});
}

}  // namespace

ResultOperationPtr<URL> API::navigate(const std::string& target) {
    std::weak_ptr<API> weak = weak_from_this();
    auto link = auths()->thenConvert([weak, target](const std::string& token) -> URL {
        auto api = weak.lock();
        if (!api) throw RunError::cancelled();
        return webSignInLink(api->context()->baseURL(), target, token);
    });
    link->setLogsResult(false);
    return link;
}

}  // namespace tesselapi
