// Comments of a discussion, and the teams and team projects the user reaches on a hosting provider.
#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperationPtr;
using fundix::Unit;
using tessel::VCSProvider;

namespace {

std::string commentsPath(const std::string& discussionId) {
    return "/api/v2/discussions/" + pathSegment(discussionId) + "/comments";
}

std::string teamRole(VCSProvider provider) {
    switch (provider) {
        case VCSProvider::tessel: return "maintainer";
        case VCSProvider::bitbucket: return "collaborator";
        case VCSProvider::bbserver:
        case VCSProvider::github:
        case VCSProvider::githubenterprise:
        case VCSProvider::azure: return "contributor";
        case VCSProvider::gitlab:
        case VCSProvider::gitlabonprem: return "maintainer";
    }
    return "maintainer";
}

}  // namespace

ResultOperationPtr<Unit> API::create(const JSONObject& message, const std::string& discussionId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = commentsPath(discussionId), .method = APIMethod::post, .parameters = std::nullopt,
        .payload = message}));
}

ResultOperationPtr<Unit> API::updateMessage(const std::string& id, const JSONObject& message,
                                            const std::string& discussionId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = commentsPath(discussionId) + "/" + pathSegment(id), .method = APIMethod::put,
        .parameters = std::nullopt, .payload = message}));
}

ResultOperationPtr<Unit> API::deleteMessage(const std::string& id, const std::string& discussionId) {
    return runRequest(
        std::make_shared<SimpleRequest>(RequestArguments{
            .endpoint = commentsPath(discussionId) + "/" + pathSegment(id), .method = APIMethod::delete_,
            .parameters = std::nullopt, .payload = std::nullopt}));
}

ResultOperationPtr<PageResponse> API::messages(const std::string& discussionId, const std::optional<Json>& offset,
                                               std::optional<int> limit) {
    Json parameters = {{"sort", "-createdAt"}};
    if (limit) parameters["limit"] = *limit;
    auto request = std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = commentsPath(discussionId), .method = APIMethod::get, .parameters = parameters,
        .payload = std::nullopt});
    if (offset && offset->is_object()) request->setOffset(*offset);
    // Comments stay out of the operation log.
    return runRequest(request, std::nullopt, std::nullopt, false);
}

ResultOperationPtr<JSONArray> API::teams(VCSProvider provider) {
    Json parameters = {{"provider", std::string(tessel::rawValue(provider))}, {"role", teamRole(provider)}};
    return loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = "/api/v2/teams", .method = APIMethod::get, .parameters = parameters, .payload = std::nullopt}));
}

ResultOperationPtr<JSONArray> API::providerProjects(const std::string& teamUserName, VCSProvider provider) {
    Json parameters = {{"provider", std::string(tessel::rawValue(provider))}};
    return loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = "/api/v2/teams/" + pathSegment(teamUserName) + "/projects", .method = APIMethod::get,
        .parameters = parameters, .payload = std::nullopt}));
}

}  // namespace tesselapi
