// Commits on the service: a branch's draft commit with its changes and summary, completing it, and
// reading or changing one commit.
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::Unit;

namespace {

std::string branchCommitsPath(const std::string& projectId, const std::string& branchId) {
    return "/api/v2/projects/" + pathSegment(projectId) + "/branches/" + pathSegment(branchId) + "/commits";
}

const Json& commitQuery() {
    static const Json query = {{"transform", "true"}, {"populate", "author"}, {"issues", "true"}, {"diff", "false"}};
    return query;
}

}  // namespace

ResultOperationPtr<std::string> API::createDraft(const tessel::Commit& commit, const std::vector<tessel::CommitItem>& trailers,
                                                 const JSONArray& summary, const std::optional<std::string>& sourceBranchId,
                                                 const std::string& branchId, const std::string& projectId) {
    Json changes = Json::array();
    for (const tessel::CommitItem& item : trailers) changes.push_back(fundix::toJson(item));
    Json body = {{"commit", fundix::toJson(commit)}, {"changes", std::move(changes)}, {"summary", Json(summary)}};
    if (sourceBranchId) body["sourceBranchId"] = *sourceBranchId;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = branchCommitsPath(projectId, branchId), .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body)});
    return runRequest(request)->thenConvert([](const JSONObject& answer) -> std::string {
        auto id = answer.find("id");
        if (id == answer.end() || !id->is_string()) throw RunError::message("Cannot parse draft");
        return id->get<std::string>();
    });
}

ResultOperationPtr<Unit> API::complete(const std::string& draftId, const std::string& branchId,
                                       const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = branchCommitsPath(projectId, branchId) + "/" + pathSegment(draftId), .method = APIMethod::put,
        .parameters = std::nullopt, .payload = std::nullopt}));
}

ResultOperationPtr<JSONObject> API::loadCommit(const std::string& hash, const std::string& projectId) {
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = "/api/v2/repositories/" + pathSegment(projectId) + "/commits/" + pathSegment(hash),
        .method = APIMethod::get, .parameters = commitQuery(), .payload = std::nullopt});
    return runRequest(request, std::nullopt, std::nullopt, false)->withoutLogsResult();
}

ResultOperationPtr<Unit> API::editCommit(const JSONObject& commit, const std::string& commitId,
                                         const std::string& projectId) {
    auto request = std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = "/api/v2/projects/" + pathSegment(projectId) + "/commits/" + pathSegment(commitId),
        .method = APIMethod::put, .parameters = commitQuery(), .payload = commit});
    return runRequest(request, std::nullopt, std::nullopt, false)->withoutLogsResult();
}

}  // namespace tesselapi
