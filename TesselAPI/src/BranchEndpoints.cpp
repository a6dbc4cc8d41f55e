// A project's branches on the service: editing, creating, recovering and deleting them, listing
// them, a branch's history page by page, and every document of a branch's tree.
#include <fundix/GroupOperation.h>
#include <fundix/Log.h>
#include <fundix/Text.h>

#include "tesselapi/API.h"

namespace tesselapi {

using fundix::Json;
using fundix::ResultOperation;
using fundix::ResultOperationPtr;
using fundix::RunError;
using fundix::Unit;

namespace {

// Both path builders pass their ids through pathSegment. Editing, deleting and recovering go
// through branchPath, so a change to this prefix moves every branch endpoint, but not the commit
// and source listings, which build their own paths.
std::string branchesPath(const std::string& projectId) { return "/api/v2/projects/" + pathSegment(projectId) + "/branches"; }
std::string branchPath(const std::string& projectId, const std::string& branchId) {
    return branchesPath(projectId) + "/" + pathSegment(branchId);
}

// One element that is not an object rejects the whole array, while an empty array passes.
// sortListing relies on this to treat each entry as an object.
bool listsOnlyObjects(const Json& json) {
    if (!json.is_array()) return false;
    for (const Json& element : json)
        if (!element.is_object()) return false;
    return true;
}

// Why a listed path cannot be walked or returned: it would name the folder itself, an outer folder or
// a place outside the tree. None for a path inside the folder.
std::optional<std::string> unsafeListingPath(const std::string& path) {
    try {
        // The components themselves are dropped: only whether the call throws matters. An
        // exception of another type is not caught and reaches the caller.
        fundix::containedPathComponents(path);
        return std::nullopt;
    } catch (const fundix::PathEscapesFolderError& e) {
        return e.reason();
    }
}

void logSkippedEntry(const std::optional<std::string>& folder, const std::string& path, const std::string& reason) {
    // Dumping the text as JSON escapes line breaks and quotes, so a listed path stays on one log
    // line. The replace handler matters for invalid UTF-8, on which dump would otherwise throw and
    // end the walk over a log message.
    auto quoted = [](const std::string& text) { return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace); };
    fundix::log(fundix::LogLevel::inconsistency, "Skipped the listed path " + quoted(path) + " in folder " +
                                                     quoted(folder.value_or("")) + ": " + reason);
}

// The folder's documents (with their paths from the root) and its sub-folders (as listed), in
// listing order.
struct FolderListing {
    JSONArray documents;
    std::vector<std::string> folders;
};

// Splits the pages' entries for filesFor. Malformed values and entries are passed over silently,
// and only a path that fails unsafeListingPath is logged.
FolderListing sortListing(const JSONArray& listing, const std::optional<std::string>& directory) {
    FolderListing sorted;
    const std::string folder = directory.value_or("");
    for (const Json& value : listing) {
        auto entries = value.find("directories");
        if (entries == value.end() || !listsOnlyObjects(*entries)) continue;
        for (const Json& entry : *entries) {
            auto path = entry.find("path");
            if (path == entry.end() || !path->is_string()) continue;
            const std::string text = path->get<std::string>();
            // Checked before the entry is sorted, so the rule covers documents, whose paths are
            // returned, as well as folders, whose paths go into further requests.
            if (auto reason = unsafeListingPath(text)) {
                logSkippedEntry(directory, text, *reason);
                continue;
            }
            // Whatever lacks the sketch extension counts as a folder and is listed in its turn. An
            // entry with the extension counts as a document only if it has a "commit"; otherwise
            // it is dropped.
            if (fundix::pathExtension(text) != fundix::sketchExt) {
                sorted.folders.push_back(text);
            } else if (entry.contains("commit")) {
                // The listing is const, so the entry is copied before its path is rewritten from
                // folder-relative to root-relative.
                Json document = entry;
                document["path"] = fundix::appendingPathComponent(folder, text);
                sorted.documents.push_back(std::move(document));
            }
        }
    }
    return sorted;
}

}  // namespace

ResultOperationPtr<Unit> API::editBranch(const JSONObject& branch, const std::string& branchId,
                                         const std::string& projectId) {
    // The given object is sent as it is, with no check of its fields, and the answer's content is
    // not passed on.
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = branchPath(projectId, branchId), .method = APIMethod::put, .parameters = std::nullopt,
        .payload = branch}));
}

ResultOperationPtr<std::string> API::create(const JSONObject& branch, const std::string& parentBranchRemoteId,
                                            const std::string& projectId) {
    // Setting a key on a JSON array, string or number would throw, so anything but an object is
    // replaced by an empty one.
    Json body = branch.is_object() ? branch : Json::object();
    // Overwrites a "parent" the caller may have put into the branch, so the argument wins.
    body["parent"] = parentBranchRemoteId;
    auto request = std::make_shared<DictionaryRequest>(RequestArguments{
        .endpoint = branchesPath(projectId), .method = APIMethod::post, .parameters = std::nullopt,
        .payload = std::move(body)});
    // The caller gets only the new id. An answer without a string "id" fails the operation, even
    // though the service has already accepted the request by then.
    return runRequest(request)->thenConvert([](const JSONObject& answer) -> std::string {
        auto id = answer.find("id");
        if (id == answer.end() || !id->is_string()) throw RunError::message("Could not find created branch");
        return id->get<std::string>();
    });
}

ResultOperationPtr<Unit> API::recover(const std::string& branchId, const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = branchPath(projectId, branchId) + "/recovery", .method = APIMethod::put,
        .parameters = std::nullopt, .payload = std::nullopt}));
}

ResultOperationPtr<Unit> API::deleteBranch(const std::string& branchId, const std::string& projectId) {
    return runRequest(std::make_shared<SimpleRequest>(RequestArguments{
        .endpoint = branchPath(projectId, branchId), .method = APIMethod::delete_, .parameters = std::nullopt,
        .payload = std::nullopt}));
}

ResultOperationPtr<JSONArray> API::branches(const std::string& projectId) {
    // Unlike commitsFor, which returns a single page, this joins all pages into one array.
    return loadAllPages(std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = branchesPath(projectId), .method = APIMethod::get,
        .parameters = Json{{"commit", true}, {"parent", true}}, .payload = std::nullopt}))
        ->withoutLogsResult();
}

ResultOperationPtr<PageResponse> API::commitsFor(const std::string& repoBranch, const std::optional<std::string>& pathFilter,
                                                 const std::string& projectId, const std::optional<Json>& offset,
                                                 std::optional<int> limit) {
    // A braced list of pairs whose first item is a string becomes a JSON object, so further
    // parameters can be added by key below.
    Json parameters = {{"refName", repoBranch}};
    if (pathFilter) parameters["path"] = *pathFilter;
    parameters["firstParent"] = true;
    parameters["mergeDiffDesigns"] = true;
    parameters["issues"] = true;
    if (limit) parameters["pagelen"] = *limit;
    parameters["diff"] = false;
    parameters["populate"] = "author";
    parameters["include"] = "all";
    // The same number goes out under two names: a limit of 20 sends both "pagelen" and "limit" as
    // 20, and no limit sends neither.
    if (limit) parameters["limit"] = *limit;
    auto request = std::make_shared<PageRequest>(PageRequestArguments{
        .endpoint = "/api/v2/repositories/" + pathSegment(projectId) + "/commits", .method = APIMethod::get,
        .parameters = std::move(parameters), .payload = std::nullopt});
    // An offset that is not a JSON object is ignored, and the request then goes out as if none had
    // been given.
    if (offset && offset->is_object()) request->setOffset(*offset);
    return runRequest(request, std::nullopt, std::nullopt, false)->withoutLogsResult();
}

// Lists one folder per call and calls itself for each sub-folder, so the result is the whole tree
// below the directory, or below the root if there is none. A directory of exactly maxFolderDepth
// components is still listed; one more is refused, and that failure fails the entire walk.
ResultOperationPtr<JSONArray> API::filesFor(const std::string& repoBranch, const std::optional<std::string>& directory,
                                            const std::string& projectId) {
    // A service that lists a folder inside every folder would otherwise be walked without end.
    if (directory && fundix::pathComponents(*directory).size() > maxFolderDepth)
        return ResultOperation<JSONArray>::fail(RunError::message(
            "The folder tree of branch \"" + repoBranch + "\" is deeper than " + std::to_string(maxFolderDepth) + " levels"));
    std::string piece = pathSegment(repoBranch);
    // The whole directory path goes through pathSegment in one call, not component by component,
    // and is then joined to the encoded branch name.
    if (directory) piece = fundix::appendingPathComponent(piece, pathSegment(*directory));
    auto listing = loadAllPages(
        std::make_shared<PageRequest>(PageRequestArguments{
            .endpoint = "/api/v2/repositories/" + pathSegment(projectId) + "/src/" + piece,
            .parameters = std::nullopt, .payload = std::nullopt}));
    // Held weakly so that a long walk does not keep the API alive. If the API goes away between
    // two levels, the walk ends as cancelled.
    std::weak_ptr<API> weak = weak_from_this();
    auto walk = listing->chain([weak, repoBranch, directory, projectId](const JSONArray& values) -> ResultOperationPtr<JSONArray> {
        FolderListing sorted = sortListing(values, directory);
        // The recursion ends here: a folder without sub-folders needs neither the API nor a group.
        if (sorted.folders.empty()) return ResultOperation<JSONArray>::value(std::move(sorted.documents));
        auto api = weak.lock();
        if (!api) return ResultOperation<JSONArray>::fail(RunError::cancelled());
        // Both lists hold the same operations: children go to the group to be run, walks keep the
        // typed results for reading afterwards.
        std::vector<ResultOperationPtr<JSONArray>> walks;
        std::vector<fundix::OperationPtr> children;
        for (const std::string& folder : sorted.folders) {
            // Listed folders are relative to this directory, so they are joined to it first. That
            // also makes each level one component deeper, which is what the depth check counts.
            walks.push_back(api->filesFor(repoBranch, fundix::appendingPathComponent(directory.value_or(""), folder), projectId));
            children.push_back(walks.back());
        }
        auto group = fundix::GroupVoidOperation::make(std::move(children), nullptr, "group", -1);
        // The group's own error is a summary; the walk fails with the first failed folder in listing order.
        auto ended = group->seize([](const fundix::Error& error) -> ResultOperationPtr<Unit> {
            // A cancellation gets no replacement. Any other failure is turned into success, so
            // that the step below still runs and meets the failed walk itself.
            if (fundix::isCancellation(error)) return nullptr;
            return fundix::success();
        });
        // Capturing the walks keeps them alive until their results have been read.
        return ended->thenConvert([documents = std::move(sorted.documents), walks = std::move(walks)]() {
            JSONArray all = documents;
            for (const auto& walk : walks) {
                // This folder's own documents come first, then each sub-folder's in listing order.
                // If the root lists x, folder A and y, and A lists z, the result is x, y, z.
                JSONArray found = walk->getResult();
                all.insert(all.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
            }
            return all;
        });
    });
    walk->setLogsResult(false);
    return walk;
}

}  // namespace tesselapi
