// The projects the service shows the user: the list, one project, its repository's address and
// collaborators, creating one, and the checks that the user may open it and push to it.
#include <fundix/Text.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::Unit;
using fundix::URL;

namespace {

std::string projectPath(const std::string& projectId) { return "/api/v2/projects/" + pathSegment(projectId); }
std::string repositoryPath(const std::string& projectId) { return "/api/v2/repositories/" + pathSegment(projectId); }

bool isListOfObjects(const Json& json) {
    if (!json.is_array()) return false;
    for (const Json& element : json)
        if (!element.is_object()) return false;
    return true;
}

// {"payload":{"projectInfo":{"id":"<id>"}}}, written by the JSON writer so that any id stays one string.
std::string pushRefusalData(const std::string& projectId) {
    Json data = {{"payload", {{"projectInfo", {{"id", projectId}}}}}};
    return data.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

const JSONObject& API::projectQuery() {
    static const JSONObject query = {
        {"select", "id name updatedAt createdAt provider url relativeUrl notifications"},
        {"populate", "user:id,name,email user.user:id,name,email,workspaceName mainBranch:commit,displayName,id,name"}};
    return query;
}

ResultOperationPtr<JSONArray> API::loadProjects() {
    return loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = "/api/v2/projects", .method = APIMethod::get, .parameters = projectQuery(),
        .payload = std::nullopt}));
}

ResultOperationPtr<JSONObject> API::loadProject(const std::string& projectId) {
    return runRequest(std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = projectPath(projectId), .method = APIMethod::get, .parameters = projectQuery(),
        .payload = std::nullopt}));
}

ResultOperationPtr<URL> API::repoURL(const std::string& projectId) {
    return runRequest(std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = repositoryPath(projectId), .parameters = std::nullopt, .payload = std::nullopt}))
        ->thenConvert([](const JSONObject& answer) -> URL {
            // The address becomes a git remote: git would also run "ext::" or read "file:" remotes.
            auto address = answer.find("httpUrl");
            if (address != answer.end() && address->is_string()) {
                auto url = URL::parse(address->get<std::string>());
                if (url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty()) return *url;
            }
            throw RunError::message("Could not load repository URL");
        });
}

ResultOperationPtr<JSONArray> API::collaboratorsFor(const std::string& projectId) {
    return loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = repositoryPath(projectId) + "/collaborators", .parameters = std::nullopt, .payload = std::nullopt}));
}

ResultOperationPtr<std::string> API::create(const JSONObject& project, const std::string& workspaceId,
                                            const std::optional<std::string>& team,
                                            const std::optional<std::string>& providerProjectId) {
    Json body = project.is_object() ? project : Json::object();
    if (team)
        body["team"] = *team;
    else
        body.erase("team");
    if (providerProjectId)
        body["project"] = *providerProjectId;
    else
        body.erase("project");
    body["customer"] = workspaceId;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/repositories", .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body)});
    return runRequest(request)->thenConvert([](const JSONObject& answer) -> std::string {
        auto id = answer.find("id");
        if (id == answer.end() || !id->is_string()) throw RunError::message("Could not find created project");
        return id->get<std::string>();
    });
}

ResultOperationPtr<Unit> API::checkAccess(bool pushAccess, const std::string& projectId, const std::string& workspaceId) {
    std::weak_ptr<API> weak = weak_from_this();
    auto repository = runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = repositoryPath(projectId), .parameters = std::nullopt, .payload = std::nullopt}));
    auto project = repository->then([weak, projectId]() -> ResultOperationPtr<Unit> {
        auto api = weak.lock();
        if (!api) return ResultOperation<Unit>::fail(RunError::cancelled());
        return api->runRequest(std::make_shared<SimpleRequest>(RequestArguments{
            .endpoint = projectPath(projectId), .method = APIMethod::get, .parameters = Json{{"select", "id"}},
            .payload = std::nullopt}));
    });
    return project->then([weak, pushAccess, projectId, workspaceId]() -> ResultOperationPtr<Unit> {
        if (!pushAccess) return fundix::success();
        auto api = weak.lock();
        if (!api) return ResultOperation<Unit>::fail(RunError::cancelled());
        return api->checkPushPermission(workspaceId, projectId);
    });
}

ResultOperationPtr<Unit> API::checkPushPermission(const std::string& workspaceId, const std::string& projectId) {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/user/permissions/access/" + pathSegment(workspaceId), .method = APIMethod::get,
        .parameters = Json{{"resource", "resource.project"}, {"action", "project.push"}}, .payload = std::nullopt});
    return runRequest(request)->thenConvert([projectId](const JSONObject& answer) -> Unit {
        // An answer without a list of actions (left out, or of another form) passes: the check only spares
        // the user a push that git's own push would refuse anyway when the user may not push.
        auto actions = answer.find("actions");
        if (actions == answer.end() || !isListOfObjects(*actions)) return {};
        for (const Json& entry : *actions) {
            auto action = entry.find("action");
            auto hasAccess = entry.find("hasAccess");
            if (action != entry.end() && *action == "project.push" && hasAccess != entry.end() && hasAccess->is_boolean() &&
                hasAccess->get<bool>())
                return {};
        }
        throw tessel::APIResponseError(403, "no.pushaccess", "You don't have permission for this action", std::nullopt,
                                       std::nullopt, pushRefusalData(projectId));
    });
}

}  // namespace tesselapi
