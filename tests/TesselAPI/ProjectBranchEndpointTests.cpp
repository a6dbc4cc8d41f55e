// Projects, document downloads, commits and branches against a scripted loopback HTTPS service.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fundix/OperationCondition.h>
#include <fundix/Text.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>

#include "APITestSupport.h"
#include "ScriptedService.h"
#include "fixtures/DocumentFile.h"

namespace project_branch_endpoint_tests {

using namespace apitest;
using namespace tesselapi;
using fundix::Json;
using fundix::SHA;
using Service = ScriptedService;
namespace fs = std::filesystem;

// Gives expected lines the same form as the recorded ones, so that a different order of query
// items does not count as a difference.
std::vector<std::string> normalizedAll(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(normalized(line));
    return out;
}

template <class T>
std::shared_ptr<fundix::ResultOperation<T>> run(std::shared_ptr<fundix::ResultOperation<T>> op) {
    return runToEnd(std::move(op));
}

// Turns any outcome into text without touching an absent error. Compared with runError(...), an
// operation that wrongly succeeded shows up as "(succeeded)" in the test's output.
std::string failure(const fundix::ResultOperationBase& op) {
    if (op.succeeded()) return "(succeeded)";
    return op.error() ? op.error()->description() : "(no error)";
}
// Wraps the message the way a failed operation carries it, so tests compare complete descriptions
// and need not know what the wrapping adds.
std::string runError(const std::string& text) { return fundix::Error(fundix::RunError::message(text)).description(); }

const SHA A("1111111111111111111111111111111111111111");

// Only the remote id varies. The date and hashes are fixed, so a commit built for the call and a
// second one built for the expected body encode alike.
tessel::Commit sampleCommit(std::optional<std::string> remoteId) {
    return tessel::Commit::make(A, "Layout", {SHA("2222222222222222222222222222222222222222")},
                                tessel::Author{std::nullopt, "Ada", "ada@example.com", std::nullopt}, fundix::Date(100),
                                std::nullopt, std::nullopt, std::move(remoteId));
}

// MARK: Requests as sent

struct SentCase {
    const char* name;
    // Returns the operation without starting it; the loop enqueues it and waits. The common base
    // type lets calls with different result types share one table.
    std::function<fundix::OperationPtr(API&)> call;
    std::string line;  // method, path as sent, query in any order
    // Without a value the request must have an empty body, not an empty JSON object.
    std::optional<Json> body;
};

TEST(ProjectBranchEndpoints, EachCallSendsItsMethodPathQueryAndBody) {
    using tessel::CommitItem;
    using tessel::FileId;
    using fundix::FilePath;
    // Written with plain spaces for reading. normalized() is applied to this text and to the
    // recorded request before they are compared.
    const std::string projectQuery =
        "select=id name updatedAt createdAt provider url relativeUrl notifications"
        "&populate=user:id,name,email user.user:id,name,email,workspaceName mainBranch:commit,displayName,id,name";
    const std::string commitQuery = "transform=true&populate=author&issues=true&diff=false";
    const std::string history = "firstParent=true&mergeDiffDesigns=true&issues=true&diff=false&populate=author&include=all";
    // The "old" values show that create overrides what the caller's object holds. With team T and
    // provider project gh-9 all three are replaced; with neither given, team and project disappear
    // and only customer is set, to W1.
    const Json project = {{"name", "Shop"}, {"team", "old"}, {"project", "old"}, {"customer", "old"}};
    // Covers the two shapes of a change: a rename sends status R with the new path and oldPath, a
    // removal sends status D with its path. The file ids and the removal's flag do not appear in
    // the expected body.
    const std::vector<CommitItem> items = {CommitItem::Renamed{FileId("1"), FilePath("a.sketch"), FilePath("b.sketch")},
                                           CommitItem::Removed{FileId("2"), FilePath("c.sketch"), true}};
    // Among the history rows, a limit of 20 is sent twice, as pagelen and as limit. Only an object
    // offset affects the query: {"after": "c9"} becomes after=c9, whereas the text "page2" and the
    // number 2 add nothing and give the same request as no offset. The rows with slashes, queries
    // and dots show the encoding of identifiers: a/b is sent as a%2Fb and two dots as %2E%2E.
    const std::vector<SentCase> cases = {
        {"project", [](API& a) { return a.loadProject("P1"); }, "GET /api/v2/projects/P1?" + projectQuery, std::nullopt},
        {"repository", [](API& a) { return a.repoURL("P1"); }, "GET /api/v2/repositories/P1", std::nullopt},
        {"push permission", [](API& a) { return a.checkPushPermission("W1", "P1"); },
         "GET /api/v2/user/permissions/access/W1?resource=resource.project&action=project.push", std::nullopt},
        {"create with team and provider project", [&](API& a) { return a.create(project, "W1", "T", "gh-9"); },
         "POST /api/v2/repositories", Json{{"name", "Shop"}, {"team", "T"}, {"project", "gh-9"}, {"customer", "W1"}}},
        {"create without team or provider project removes both",
         [&](API& a) { return a.create(project, "W1", std::nullopt, std::nullopt); }, "POST /api/v2/repositories",
         Json{{"name", "Shop"}, {"customer", "W1"}}},
        {"draft without source branch or changes",
         [](API& a) { return a.createDraft(sampleCommit(std::nullopt), {}, {}, std::nullopt, "B1", "P1"); },
         "POST /api/v2/projects/P1/branches/B1/commits",
         Json{{"commit", fundix::toJson(sampleCommit(std::nullopt))}, {"changes", Json::array()}, {"summary", Json::array()}}},
        {"draft with source branch, changes and summary",
         [&](API& a) { return a.createDraft(sampleCommit("R9"), items, {Json{{"s", 1}}}, "B0", "B1", "P1"); },
         "POST /api/v2/projects/P1/branches/B1/commits",
         Json{{"commit", fundix::toJson(sampleCommit("R9"))},
              {"changes", Json::parse(R"([{"status": "R", "path": "b.sketch", "oldPath": "a.sketch"},
                                         {"status": "D", "path": "c.sketch"}])")},
              {"summary", Json::parse(R"([{"s": 1}])")},
              {"sourceBranchId", "B0"}}},
        {"complete", [](API& a) { return a.complete("D1", "B1", "P1"); }, "PUT /api/v2/projects/P1/branches/B1/commits/D1",
         std::nullopt},
        {"load commit", [](API& a) { return a.loadCommit(A.rawValue, "P1"); },
         "GET /api/v2/repositories/P1/commits/" + A.rawValue + "?" + commitQuery, std::nullopt},
        {"edit commit", [](API& a) { return a.editCommit(Json{{"message", "x"}}, "C1", "P1"); },
         "PUT /api/v2/projects/P1/commits/C1?" + commitQuery, Json{{"message", "x"}}},
        {"edit branch", [](API& a) { return a.editBranch(Json{{"name", "n"}}, "B1", "P1"); }, "PUT /api/v2/projects/P1/branches/B1",
         Json{{"name", "n"}}},
        {"create branch replaces parent", [](API& a) { return a.create(Json{{"name", "n"}, {"parent", "old"}}, "B0", "P1"); },
         "POST /api/v2/projects/P1/branches", Json{{"name", "n"}, {"parent", "B0"}}},
        {"recover", [](API& a) { return a.recover("B1", "P1"); }, "PUT /api/v2/projects/P1/branches/B1/recovery", std::nullopt},
        {"delete branch", [](API& a) { return a.deleteBranch("B1", "P1"); }, "DELETE /api/v2/projects/P1/branches/B1",
         std::nullopt},
        {"branches", [](API& a) { return a.branches("P1"); }, "GET /api/v2/projects/P1/branches?commit=true&parent=true",
         std::nullopt},
        {"history without limit or path", [](API& a) { return a.commitsFor("main", std::nullopt, "P1"); },
         "GET /api/v2/repositories/P1/commits?refName=main&" + history, std::nullopt},
        {"history with limit 20 and a path", [](API& a) { return a.commitsFor("feature/x", "Pages/A.sketch", "P1", std::nullopt, 20); },
         "GET /api/v2/repositories/P1/commits?refName=feature/x&path=Pages/A.sketch&pagelen=20&limit=20&" + history, std::nullopt},
        {"history with a text offset asks for the first page",
         [](API& a) { return a.commitsFor("main", std::nullopt, "P1", Json("page2")); },
         "GET /api/v2/repositories/P1/commits?refName=main&" + history, std::nullopt},
        {"history with a number offset asks for the first page",
         [](API& a) { return a.commitsFor("main", std::nullopt, "P1", Json(2)); },
         "GET /api/v2/repositories/P1/commits?refName=main&" + history, std::nullopt},
        {"history with an object offset", [](API& a) { return a.commitsFor("main", std::nullopt, "P1", Json{{"after", "c9"}}); },
         "GET /api/v2/repositories/P1/commits?refName=main&after=c9&" + history, std::nullopt},
        // Identifiers stay one segment each: no other endpoint is reachable through them.
        {"a project id with a slash, query and fragment", [](API& a) { return a.loadProject("P1/../x?y#z"); },
         "GET /api/v2/projects/P1%2F..%2Fx%3Fy%23z?" + projectQuery, std::nullopt},
        {"a workspace id of two dots", [](API& a) { return a.checkPushPermission("..", "P1"); },
         "GET /api/v2/user/permissions/access/%2E%2E?resource=resource.project&action=project.push", std::nullopt},
        {"a branch and draft id with slashes", [](API& a) { return a.complete("../D", "a/b", "P1"); },
         "PUT /api/v2/projects/P1/branches/a%2Fb/commits/..%2FD", std::nullopt},
        {"a commit hash with a query", [](API& a) { return a.loadCommit("h?x=1", ".."); },
         "GET /api/v2/repositories/%2E%2E/commits/h%3Fx%3D1?" + commitQuery, std::nullopt},
        {"a branch id of two dots", [](API& a) { return a.deleteBranch("..", "P1"); }, "DELETE /api/v2/projects/P1/branches/%2E%2E",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each row, so the count of one below covers this call alone and would
        // reveal an extra request.
        Service service;
        auto op = c.call(*service.api);
        op->enqueue();
        // Asks only that the operation ends. No answer is scripted, so a call that needs a certain
        // field in its answer may fail here; the request is what counts.
        ASSERT_TRUE(finishes(op));
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(normalized(requests[0].method, requests[0].target), normalized(c.line));
        if (c.body)
            EXPECT_EQ(fundix::parseJson(requests[0].body), *c.body);
        else
            EXPECT_EQ(requests[0].body, "");
        // The rows do not set a token, so T1 is the one the scripted service's client already
        // holds. The headers are checked on requests without a body as well.
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer T1");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    }
}

TEST(ProjectBranchEndpoints, DraftBodyWritesAnAbsentRemoteIdAsNull) {
    Service service;
    run(service.api->createDraft(sampleCommit(std::nullopt), {}, {}, std::nullopt, "B1", "P1"));
    ASSERT_EQ(service.server.requestCount(), 1u);
    Json body = fundix::parseJson(service.server.requests()[0].body);
    // Must be checked before the value is read. Indexing a non-const Json with a missing key
    // inserts a null, so a body without remoteId would otherwise pass the next line.
    ASSERT_TRUE(body["commit"].contains("remoteId"));
    EXPECT_TRUE(body["commit"]["remoteId"].is_null());
    // The two absent values are treated differently: the commit's remote id is written as null,
    // while the branch id is left out altogether.
    EXPECT_FALSE(body.contains("sourceBranchId"));
}

// MARK: Lists and pages

TEST(ProjectBranchEndpoints, ListsJoinEveryPageInOrder) {
    struct Case {
        const char* name;
        std::function<fundix::ResultOperationPtr<JSONArray>(API&)> call;
        std::string first;  // the first page's request
    };
    const std::vector<Case> cases = {
        {"projects", [](API& a) { return a.loadProjects(); },
         "GET /api/v2/projects?select=id name updatedAt createdAt provider url relativeUrl notifications"
         "&populate=user:id,name,email user.user:id,name,email,workspaceName mainBranch:commit,displayName,id,name"},
        {"collaborators", [](API& a) { return a.collaboratorsFor("P1"); }, "GET /api/v2/repositories/P1/collaborators"},
        {"branches", [](API& a) { return a.branches("P1"); }, "GET /api/v2/projects/P1/branches?commit=true&parent=true"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is added to whatever query the first request had: "?page=2" for collaborators,
        // which has none, and "&page=2" for the other two.
        const std::string separator = c.first.find('?') == std::string::npos ? "?" : "&";
        Service service;
        // Each answer's "next" object supplies the query for the following request: page 2, then
        // page 3. The third answer has no "next", and that ends the loading.
        service.answer(c.first, 200, R"({"data": {"values": [{"n": 1}, {"n": 2}], "next": {"page": "2"}}})");
        service.answer(c.first + separator + "page=2", 200, R"({"data": {"values": [{"n": 3}], "next": {"page": "3"}}})");
        service.answer(c.first + separator + "page=3", 200, R"({"data": {"values": [{"n": 4}]}})");
        auto all = run(c.call(*service.api));
        ASSERT_TRUE(all->succeeded()) << failure(*all);
        EXPECT_EQ(Json(all->getResult()), Json::parse(R"([{"n": 1}, {"n": 2}, {"n": 3}, {"n": 4}])"));
        // Three lines in this order show that each page is requested once, and that the joined
        // list did not come from a single answer.
        EXPECT_EQ(service.lines(), normalizedAll({c.first, c.first + separator + "page=2", c.first + separator + "page=3"}));
        EXPECT_FALSE(all->logsResult());
    }
}

TEST(ProjectBranchEndpoints, HistoryIsOnePageWithItsNextOffset) {
    Service service;
    const std::string line = "GET /api/v2/repositories/P1/commits?refName=main&firstParent=true&mergeDiffDesigns=true"
                             "&issues=true&diff=false&populate=author&include=all";
    // The answer offers a next page on purpose. Unlike the list calls, commitsFor must hand that
    // offset back to its caller and not follow it, so one request is all the service sees.
    service.answer(line, 200, R"({"data": {"values": [{"hash": "a"}], "next": {"after": "a"}}})");
    auto page = run(service.api->commitsFor("main", std::nullopt, "P1"));
    ASSERT_TRUE(page->succeeded()) << failure(*page);
    // The offset comes back as the object {"after": "a"}, the form that commitsFor turns into
    // query items when it is passed in again.
    EXPECT_EQ(page->getResult(), (PageResponse{{Json{{"hash", "a"}}}, Json{{"after", "a"}}}));
    EXPECT_EQ(service.server.requestCount(), 1u);
    EXPECT_FALSE(page->logsResult());
}

// MARK: Answers turned into values

TEST(ProjectBranchEndpoints, AnswersBecomeValuesOrTheirOwnFailure) {
    struct Case {
        const char* name;
        std::function<fundix::OperationPtr(API&)> call;
        std::string line;
        std::string answer;
        std::optional<Json> value;  // none: fails with `message`
        std::string message;
    };
    // The calls are shared by the rows, since within one endpoint only the answer changes. Their
    // arguments are minimal because the request bodies are checked elsewhere.
    auto url = [](API& a) { return a.repoURL("P1"); };
    auto project = [](API& a) { return a.create(Json::object(), "W1", std::nullopt, std::nullopt); };
    auto draft = [](API& a) { return a.createDraft(sampleCommit(std::nullopt), {}, {}, std::nullopt, "B1", "P1"); };
    auto branch = [](API& a) { return a.create(Json::object(), "B0", "P1"); };
    const std::string repo = "GET /api/v2/repositories/P1";
    const std::string projects = "POST /api/v2/repositories";
    const std::string drafts = "POST /api/v2/projects/P1/branches/B1/commits";
    const std::string branches = "POST /api/v2/projects/P1/branches";
    const std::string noURL = "Could not load repository URL";
    // Answers appear both inside a "data" object and bare, as in {"data": {"id": "P7"}} and {"id":
    // "D7"}; both forms must be understood. An id has to be text: the number 7 fails just as a
    // missing id does, with the message of its own endpoint.
    const std::vector<Case> cases = {
        {"https address", url, repo, R"({"data": {"httpUrl": "https://git.example.com/a/b.git"}})",
         Json("https://git.example.com/a/b.git"), ""},
        {"http address", url, repo, R"({"httpUrl": "http://git.example.com/b.git"})", Json("http://git.example.com/b.git"), ""},
        {"no address", url, repo, R"({"url": "https://x"})", std::nullopt, noURL},
        {"a number", url, repo, R"({"httpUrl": 7})", std::nullopt, noURL},
        {"not a URL", url, repo, R"({"httpUrl": "not a url"})", std::nullopt, noURL},
        // The address becomes a git remote: only web addresses are taken.
        {"a file address", url, repo, R"({"httpUrl": "file:///etc"})", std::nullopt, noURL},
        {"a command transport", url, repo, R"({"httpUrl": "ext::sh -c touch% /tmp/x"})", std::nullopt, noURL},
        {"an ssh address", url, repo, R"({"httpUrl": "ssh://git@host/a.git"})", std::nullopt, noURL},
        {"an array answer", url, repo, R"([{"httpUrl": "https://x"}])", std::nullopt, noURL},
        {"project id", project, projects, R"({"data": {"id": "P7"}})", Json("P7"), ""},
        {"project id a number", project, projects, R"({"id": 7})", std::nullopt, "Could not find created project"},
        {"project without id", project, projects, "{}", std::nullopt, "Could not find created project"},
        {"draft id", draft, drafts, R"({"id": "D7"})", Json("D7"), ""},
        {"draft id a number", draft, drafts, R"({"id": 7})", std::nullopt, "Cannot parse draft"},
        {"draft without id", draft, drafts, "{}", std::nullopt, "Cannot parse draft"},
        {"branch id", branch, branches, R"({"id": "B7"})", Json("B7"), ""},
        {"branch id null", branch, branches, R"({"id": null})", std::nullopt, "Could not find created branch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service;
        service.answer(c.line, 200, c.answer);
        auto op = c.call(*service.api);
        op->enqueue();
        ASSERT_TRUE(finishes(op));
        // Checked before the outcome, so a row cannot fail for the expected reason after asking
        // the wrong endpoint.
        EXPECT_EQ(service.lines(), normalizedAll({c.line}));
        if (!c.value) {
            // Compares the whole description, so a failure from another cause, such as the
            // transfer, does not pass as the expected one.
            EXPECT_EQ(failure(*op), runError(c.message));
            continue;
        }
        ASSERT_TRUE(op->succeeded()) << failure(*op);
        // The table mixes operations that yield a URL with ones that yield text, and the cast
        // finds out which this is. The raw pointer stays valid because op still owns the
        // operation.
        if (auto* address = std::dynamic_pointer_cast<fundix::ResultOperation<fundix::URL>>(op).get())
            EXPECT_EQ(address->getResult().absoluteString(), c.value->get<std::string>());
        else
            EXPECT_EQ(std::dynamic_pointer_cast<fundix::ResultOperation<std::string>>(op)->getResult(), *c.value);
    }
}

TEST(ProjectBranchEndpoints, LoadCommitHandsTheAnswerOverUnloggedAndUnchecked) {
    Service service;
    // The scripted answer looks nothing like a commit. It has to come back as it is, freed only
    // from its "data" wrapper, so any check of the fields has to be done by the caller.
    service.answer("GET /api/v2/repositories/P1/commits/abc?transform=true&populate=author&issues=true&diff=false", 200,
                   R"({"data": {"anything": [1, 2]}})");
    auto op = run(service.api->loadCommit("abc", "P1"));
    ASSERT_TRUE(op->succeeded()) << failure(*op);
    EXPECT_EQ(op->getResult(), Json::parse(R"({"anything": [1, 2]})"));
    EXPECT_FALSE(op->logsResult());
    // Only the flag is of interest here, so no answer is scripted and the outcome of the edit is
    // not checked.
    EXPECT_FALSE(run(service.api->editCommit(Json::object(), "C1", "P1"))->logsResult());
}

// MARK: Access checks

const std::string repositoryRead = "GET /api/v2/repositories/P1";
// The access check reads just the id, so this line differs from the long select and populate query
// that loadProject sends.
const std::string projectRead = "GET /api/v2/projects/P1?select=id";
const std::string permissionRead = "GET /api/v2/user/permissions/access/W1?resource=resource.project&action=project.push";

TEST(ProjectBranchEndpoints, AccessIsTwoReadsAndAskedForThePushPermission) {
    {
        SCOPED_TRACE("without push access");
        Service service;
        // This answer would refuse a push. The check succeeds anyway, which together with the two
        // recorded lines shows that the permission is not consulted when push access is not asked
        // for.
        service.answer(permissionRead, 200, R"({"actions": []})");
        auto op = run(service.api->checkAccess(false, "P1", "W1"));
        EXPECT_TRUE(op->succeeded()) << failure(*op);
        EXPECT_EQ(service.lines(), normalizedAll({repositoryRead, projectRead}));
    }
    {
        SCOPED_TRACE("with push access");
        Service service;
        service.answer(permissionRead, 200, R"({"data": {"actions": [{"action": "project.push", "hasAccess": true}]}})");
        auto op = run(service.api->checkAccess(true, "P1", "W1"));
        EXPECT_TRUE(op->succeeded()) << failure(*op);
        // The order is part of the test: repository, project, then permission. A missing project
        // is thus reported as such before any question of push rights.
        EXPECT_EQ(service.lines(), normalizedAll({repositoryRead, projectRead, permissionRead}));
    }
    for (const std::string& refused : {repositoryRead, projectRead}) {
        SCOPED_TRACE(refused);
        Service service;
        service.answer(refused, 404, R"({"status": 404, "code": "not.found", "message": "No such project"})");
        auto op = run(service.api->checkAccess(true, "P1", "W1"));
        auto* e = errorAs<tessel::APIResponseError>(*op);
        ASSERT_NE(e, nullptr) << failure(*op);
        EXPECT_EQ(e->status(), 404);
        EXPECT_EQ(e->serviceCode(), "not.found");
        // The refused read is the last one sent. When the repository read gets the 404, neither
        // the project nor the permission is asked for.
        EXPECT_EQ(service.lines().back(), normalized(refused));
    }
    {
        SCOPED_TRACE("refused push");
        Service service;
        // Both reads pass and the list of actions is empty, so the error can come only from the
        // permission step. It must reach the caller with its own code.
        service.answer(permissionRead, 200, R"({"actions": []})");
        auto op = run(service.api->checkAccess(true, "P1", "W1"));
        auto* e = errorAs<tessel::APIResponseError>(*op);
        ASSERT_NE(e, nullptr) << failure(*op);
        EXPECT_EQ(e->serviceCode(), "no.pushaccess");
    }
}

TEST(ProjectBranchEndpoints, PushPermissionAnswers) {
    enum Outcome { passes, refused };
    // Once "actions" is a list of objects, one entry must have the action project.push and
    // hasAccess equal to the JSON value true. The text "true" and the number 1 do not count. A
    // later entry can grant what an earlier one denied: false followed by true passes. A missing
    // or null "actions" passes as well.
    const std::vector<std::pair<const char*, Outcome>> cases = {
        {R"({})", passes},
        {R"({"actions": null})", passes},
        {R"([{"actions": []}])", passes},  // an array answer reads as an empty object
        {R"({"actions": [{"action": "project.view", "hasAccess": true}, {"action": "project.push", "hasAccess": true}]})", passes},
        {R"({"actions": [{"action": "project.push", "hasAccess": false}, {"action": "project.push", "hasAccess": true}]})", passes},
        {R"({"actions": [{"action": "project.push", "hasAccess": false}]})", refused},
        {R"({"actions": [{"action": "project.push", "hasAccess": "true"}, {"action": "project.push", "hasAccess": 1}]})", refused},
        {R"({"actions": [{"action": "project.view", "hasAccess": true}]})", refused},
        {R"({"actions": []})", refused},
        // "actions" that is no list of objects passes, whatever it holds.
        {R"({"actions": {"action": "project.push", "hasAccess": false}})", passes},
        {R"({"actions": [{"action": "project.push", "hasAccess": false}, 1]})", passes},
        {R"({"actions": "project.push"})", passes},
    };
    for (const auto& [answer, outcome] : cases) {
        SCOPED_TRACE(answer);
        Service service;
        service.answer(permissionRead, 200, answer);
        auto op = run(service.api->checkPushPermission("W1", "P1"));
        EXPECT_EQ(service.lines(), normalizedAll({permissionRead}));
        switch (outcome) {
            case passes: EXPECT_TRUE(op->succeeded()) << failure(*op); break;
            case refused: {
                auto* e = errorAs<tessel::APIResponseError>(*op);
                // The service answered 200, so this error is made by the client. The checks below
                // fix each part of it, including the two that stay empty and the exact text of its
                // data, which names the project.
                ASSERT_NE(e, nullptr) << failure(*op);
                EXPECT_EQ(e->status(), 403);
                EXPECT_EQ(e->serviceCode(), "no.pushaccess");
                EXPECT_EQ(e->message(), "You don't have permission for this action");
                EXPECT_FALSE(e->error().has_value());
                EXPECT_FALSE(e->descr().has_value());
                EXPECT_EQ(e->data(), R"({"payload":{"projectInfo":{"id":"P1"}}})");
                break;
            }
        }
    }
}

TEST(ProjectBranchEndpoints, PushRefusalNamesAnyProjectIdAsJSON) {
    // Each id holds a quote or a backslash, characters that JSON text must escape. The third would
    // close the string and the object early if it were pasted in as it is.
    for (const std::string id : {"P\"1", "a\\b", "x\"}, \"y"}) {
        SCOPED_TRACE(id);
        Service service;
        service.answer(permissionRead, 200, R"({"actions": []})");
        auto refused = run(service.api->checkPushPermission("W1", id));
        auto* e = errorAs<tessel::APIResponseError>(*refused);
        ASSERT_NE(e, nullptr) << failure(*refused);
        ASSERT_TRUE(e->data().has_value());
        // Compares the parsed data, not its text, so any valid way of escaping the id is accepted.
        EXPECT_EQ(fundix::parseJson(*e->data()), (Json{{"payload", {{"projectInfo", {{"id", id}}}}}}));
    }
}

// MARK: Downloads

std::string fileBytes(const fs::path& path) {
    // Read in binary so the bytes compare exactly. A file that cannot be opened gives an empty
    // string and no error, so the download test first asserts that its source document is not
    // empty.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(ProjectBranchEndpoints, DownloadFetchesTheDocumentWithAFreshWebToken) {
    DownloadFolder downloads;
    testsupport::TempFolder source("api-document");
    fixtures::writeDocument(fixtures::sampleDocument(), source.path() / "Home screen.sketch");
    const std::string document = fileBytes(source.path() / "Home screen.sketch");
    ASSERT_FALSE(document.empty());

    Service service{downloads.path()};
    // Two answers for the same request are handed out in turn, W1 to the first download and W2 to
    // the second. The second sits inside "data", so both forms of a token answer are covered.
    service.answer("POST /api/v2/auths", 200, R"({"token": "W1"})");
    service.answer("POST /api/v2/auths", 200, R"({"data": {"token": "W2"}})");
    // The document's path travels as a single segment: the slash in "Pages/Home screen.sketch"
    // becomes %2F and the space %20.
    const std::string tail = "/sketch/P1/" + A.rawValue + "/Pages%2FHome%20screen.sketch?status=true";
    for (const char* token : {"W1", "W2"})
        service.answer(std::string("GET /download/") + token + tail, {200, document, "application/octet-stream", {}});

    // The two overloads take their arguments in different orders: a SHA revision comes before the
    // project, a text revision after it. Both must lead to the same address apart from the token.
    auto bySHA = run(service.api->download("Pages/Home screen.sketch", A, "P1"));
    auto byText = run(service.api->download("Pages/Home screen.sketch", "P1", A.rawValue));
    // The token request is repeated for the second download, so a web token is fetched for each
    // document and not kept.
    EXPECT_EQ(service.lines(), normalizedAll({"POST /api/v2/auths", "GET /download/W1" + tail, "POST /api/v2/auths",
                                              "GET /download/W2" + tail}));
    for (const auto& op : {bySHA, byText}) {
        ASSERT_TRUE(op->succeeded()) << failure(*op);
        const std::string path = op->getResult().path();
        EXPECT_EQ(fileBytes(path), document);
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The mask leaves the permission bits, which must allow reading and writing for the owner
        // and nothing for anyone else.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Index 1 is the first document request. It carries the client's usual bearer token as
        // well as the web token in its path.
        EXPECT_EQ(service.server.requests()[1].header("Authorization"), "Bearer T1");
        // The finished operation leaves the file in place for its caller, so the test removes it.
        fs::remove(path);
    }
}

TEST(ProjectBranchEndpoints, DownloadPathsHoldEveryPieceAsOneSegment) {
    struct Case {
        const char* name;
        std::string token, project, revision, file;
        std::string path;
    };
    // Each row puts special characters in a different piece. A slash, query sign or pair of dots
    // must be encoded within its own segment, so the path keeps the same number of segments:
    // W/../x becomes W%2F..%2Fx.
    const std::vector<Case> cases = {
        {"ordinary", "W1", "P1", "abc", "Pages/Home screen.sketch", "/download/W1/sketch/P1/abc/Pages%2FHome%20screen.sketch"},
        {"a token with a slash", "W/../x", "P1", "abc", "a.sketch", "/download/W%2F..%2Fx/sketch/P1/abc/a.sketch"},
        {"a project of two dots", "W1", "..", "abc", "a.sketch", "/download/W1/sketch/%2E%2E/abc/a.sketch"},
        {"a revision with a query", "W1", "P1", "a?b#c", "a.sketch", "/download/W1/sketch/P1/a%3Fb%23c/a.sketch"},
        {"a document of two dots", "W1", "P1", "abc", "..", "/download/W1/sketch/P1/abc/%2E%2E"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DownloadFolder downloads;
        Service service{downloads.path()};
        service.answer("POST /api/v2/auths", 200, Json{{"token", c.token}}.dump());
        auto op = run(service.api->download(c.file, c.project, c.revision));
        ASSERT_TRUE(op->succeeded()) << failure(*op);
        fs::remove(op->getResult().path());
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 2u);
        // Compares the target exactly as it was sent, without normalized(), because the escaping
        // itself is what is being tested.
        EXPECT_EQ(requests[1].method + " " + requests[1].target, "GET " + c.path + "?status=true");
    }
}

TEST(ProjectBranchEndpoints, AFailedDownloadLeavesNoFile) {
    // One answer has no token and the other has a number in its place. Both must end with the same
    // message, before any document request is made.
    for (const char* answer : {"{}", R"({"token": 7})"}) {
        SCOPED_TRACE(answer);
        DownloadFolder downloads;
        Service service{downloads.path()};
        service.answer("POST /api/v2/auths", 200, answer);
        auto op = run(service.api->download("a.sketch", A, "P1"));
        EXPECT_EQ(failure(*op), runError("Token not found"));
        EXPECT_EQ(service.lines(), normalizedAll({"POST /api/v2/auths"}));
        EXPECT_EQ(downloads.count(), 0u);
    }
    {
        SCOPED_TRACE("refused token");
        Service service;
        // Here the token request itself is refused. The service's own error must come through, not
        // the "Token not found" of the cases above.
        service.answer("POST /api/v2/auths", 500, R"({"status": 500, "message": "down"})");
        EXPECT_NE(errorAs<tessel::APIResponseError>(*run(service.api->download("a.sketch", A, "P1"))), nullptr);
        EXPECT_EQ(service.server.requestCount(), 1u);
    }
    {
        SCOPED_TRACE("missing document");
        LogCapture log;
        DownloadFolder downloads;
        Service service{downloads.path()};
        // A recognisable token, so that the search of the log below cannot match by chance.
        service.answer("POST /api/v2/auths", 200, R"({"token": "secret-web-token"})");
        service.answer("GET /download/secret-web-token/sketch/P1/" + A.rawValue + "/a.sketch?status=true", 404,
                       R"({"status": 404, "code": "not.found", "message": "No such file"})");
        auto op = run(service.api->download("a.sketch", A, "P1"));
        auto* e = errorAs<tessel::APIResponseError>(*op);
        ASSERT_NE(e, nullptr) << failure(*op);
        EXPECT_EQ(e->status(), 404);
        EXPECT_EQ(e->message(), "No such file");
        EXPECT_EQ(service.server.requestCount(), 2u);
        // The service did answer the document request, but with an error. Its body must be read as
        // an error and must not be left behind as a downloaded file.
        EXPECT_EQ(downloads.count(), 0u);
        // The one-time token never reaches the log.
        EXPECT_NE(log->all().find("<redacted>"), std::string::npos) << log->all();
        EXPECT_EQ(log->all().find("secret-web-token"), std::string::npos) << log->all();
    }
}

TEST(ProjectBranchEndpoints, ADocumentCutShortIsNoDocument) {
    DownloadFolder downloads;
    // 64 KiB out of the announced 1 MiB. It is declared before the server because the handler
    // refers to it while answering.
    const std::string part(64 * 1024, 'x');
    nettest::LoopbackServer server(
        [&](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/api/v2/auths") return res.set_content(R"({"token": "W1"})", "application/json");
            // Announces a megabyte, sends a part and drops the connection.
            res.set_content_provider(1 << 20, "application/octet-stream",
                                     [&](std::size_t, std::size_t, httplib::DataSink& sink) {
                                         sink.write(part.data(), part.size());
                                         // Returning false tells httplib to give up on the
                                         // response, so the connection closes before the announced
                                         // length has been sent.
                                         return false;
                                     });
        },
        Certificates::shared().trustedServer());
    auto api = makeAPI(server.url("/"), [&](APISettings& s) {
        s.session.caBundle = Certificates::shared().path("ca.crt");
        s.session.downloadFolder = downloads.path().string();
    });
    auto op = run(api->download("a.sketch", A, "P1"));
    EXPECT_FALSE(op->succeeded());
    // Two requests show that the token step passed and that the failure belongs to the cut-off
    // document. The empty folder then shows that the partial data was removed.
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_EQ(downloads.count(), 0u);
}

// MARK: Requests to a held service address

TEST(ProjectBranchEndpoints, PerformCommonReachesOnlyTheService) {
    // Answers any request with success, so a call sent to the wrong host would not fail by itself;
    // only the request count at the end would show it.
    nettest::LoopbackServer elsewhere([](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    struct Case {
        const char* name;
        std::string url;
        std::string line;  // as the service sees it
    };
    // Only the path and query of the given address are used, while its scheme, host and port are
    // dropped. An address on example.com with the path /api/v2/x therefore arrives at the service
    // as POST /api/v2/x. In the rows whose path begins with two slashes, the colon before the port
    // is sent as %3A.
    const std::vector<Case> cases = {
        {"another host", "https://" + other + "/api/v2/x?a=1&b=two", "POST /api/v2/x?a=1&b=two"},
        {"no query", "https://example.com/api/v2/x", "POST /api/v2/x"},
        // A path of "//host/..." would name another host once resolved against the base.
        {"a path naming a host", "http://" + other + "//" + other + "/steal?a=1", "POST //127.0.0.1%3A" + std::to_string(elsewhere.port()) + "/steal?a=1"},
        {"an escaped path naming a host", "http://" + other + "/%2F" + other + "/steal", "POST //127.0.0.1%3A" + std::to_string(elsewhere.port()) + "/steal"},
        {"a decoded space and query", "https://example.com/api/a%20b?q=x%2Fy", "POST /api/a%20b?q=x/y"},
        {"a climbing path", "https://example.com/api/../../auth?x=1", "POST /api/%2E%2E/%2E%2E/auth?x=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Service service;
        auto op = run(service.api->performCommon(url(c.url)));
        EXPECT_TRUE(op->succeeded()) << failure(*op);
        auto requests = service.server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(normalized(requests[0].method, requests[0].target), normalized(c.line));
        // The client's token goes along with the request, which is why it matters that the address
        // cannot choose the host.
        EXPECT_EQ(requests[0].header("Authorization"), "Bearer T1");
        EXPECT_EQ(requests[0].body, "");
    }
    // Counted once after all rows, so a single stray request from any of them fails the test.
    EXPECT_EQ(elsewhere.requestCount(), 0u);
}

// MARK: Document trees

// A listing page of folder entries: {"data": {"values": [{"directories": [...]}], "next": ...}}.
std::string listing(const Json& entries, std::optional<std::string> nextPage = std::nullopt) {
    // The entries sit one level deeper than in the other lists: each element of "values" holds its
    // own "directories" array, which the walk has to unpack.
    Json data = {{"values", Json::array({Json{{"directories", entries}}})}};
    if (nextPage) data["next"] = Json{{"page", *nextPage}};
    return Json{{"data", data}}.dump();
}
// The hash is made from the path as listed. After the walk has put the folder in front of the
// path, the hash still tells which listing entry a result came from.
Json document(const std::string& path) { return Json{{"path", path}, {"commit", {{"hash", "h-" + path}}}}; }
// Has no commit. An entry like this is walked as a folder unless its path ends in .sketch, as
// Notes.sketch below does; that one is neither returned nor walked.
Json folder(const std::string& path) { return Json{{"path", path}}; }

TEST(ProjectBranchEndpoints, FilesForWalksEveryFolderAndKeepsListingOrder) {
    Service service;
    // The slash in the branch name is encoded, so feature/login takes up one segment and cannot be
    // read as branch "feature" with a folder "login".
    const std::string src = "GET /api/v2/repositories/P1/src/feature%2Flogin";
    // The root over two pages: a document, a folder, a document without commit, a folder whose
    // extension differs only in case, and entries without a usable path.
    service.answer(src, 200, listing(Json::array({document("Home.sketch"), folder("Designs"), Json{{"path", "Notes.sketch"}}}), "2"));
    service.answer(src + "?page=2", 200,
                   listing(Json::array({folder("Home.Sketch"), Json{{"path", 5}}, Json{{"name", "x"}}, document("Last.sketch")})));
    // Designs/Archive is one encoded piece; its listing is held until Home.Sketch has been answered,
    // so the walks finish in the other order than the one the result keeps.
    Gate archiveMayAnswer;
    std::atomic<bool> archiveWaited{false};  // set on the server's thread
    service.answer(src + "/Designs", 200, listing(Json::array({folder("Archive"), document("A.sketch")})));
    service.answer(src + "/Designs%2FArchive", 200, listing(Json::array({document("Old.sketch")})),
                   [&] { archiveWaited = archiveMayAnswer.wait(); });
    service.answer(src + "/Home.Sketch", 200, listing(Json::array({document("Inner.sketch")})), [&] { archiveMayAnswer.open(); });

    auto op = run(service.api->filesFor("feature/login", std::nullopt, "P1"));
    ASSERT_TRUE(op->succeeded()) << failure(*op);
    // True only if the gate opened while the Archive request was being held, which means the
    // Home.Sketch listing was requested without waiting for Archive to finish.
    EXPECT_TRUE(archiveWaited);
    std::vector<std::string> paths;
    for (const Json& entry : op->getResult()) paths.push_back(entry["path"]);
    // A folder's own documents come first, across all its pages, followed by its subfolders in
    // listing order. Last.sketch from page two thus precedes everything in Designs, and A.sketch
    // precedes Archive although Archive was listed before it.
    EXPECT_EQ(paths, (std::vector<std::string>{"Home.sketch", "Last.sketch", "Designs/A.sketch", "Designs/Archive/Old.sketch",
                                               "Home.Sketch/Inner.sketch"}));
    // The path has gained the folders walked through, but the commit is passed on unchanged, so
    // its hash is still made from the short name.
    EXPECT_EQ(op->getResult()[3], (Json{{"path", "Designs/Archive/Old.sketch"}, {"commit", {{"hash", "h-Old.sketch"}}}}));
    auto lines = service.lines();
    // Folders are walked side by side, so the order in which requests arrive is not fixed. Sorting
    // leaves only the question of whether each listing was fetched exactly once.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, normalizedAll({src, src + "/Designs", src + "/Designs%2FArchive", src + "/Home.Sketch", src + "?page=2"}));
}

TEST(ProjectBranchEndpoints, FilesForInAFolderOfDocumentsOnly) {
    Service service;
    const std::string src = "GET /api/v2/repositories/P1/src/main/Designs";
    // The second entry's path already contains a folder. It is a document all the same, so it is
    // returned as Designs/Sub/Deep.sketch and no listing of Sub is requested.
    service.answer(src, 200, listing(Json::array({document("Home.sketch"), document("Sub/Deep.sketch")})));
    auto op = run(service.api->filesFor("main", "Designs", "P1"));
    ASSERT_TRUE(op->succeeded()) << failure(*op);
    EXPECT_EQ(Json(op->getResult()), Json::array({Json{{"path", "Designs/Home.sketch"}, {"commit", {{"hash", "h-Home.sketch"}}}},
                                                  Json{{"path", "Designs/Sub/Deep.sketch"}, {"commit", {{"hash", "h-Sub/Deep.sketch"}}}}}));
    EXPECT_EQ(service.lines(), normalizedAll({src}));
}

TEST(ProjectBranchEndpoints, AFailingFolderFailsTheWholeWalk) {
    Service service;
    const std::string src = "GET /api/v2/repositories/P1/src/main";
    // Two of the three folders fail and one document is found. The document must not come back as
    // a partial result.
    service.answer(src, 200, listing(Json::array({document("a.sketch"), folder("ok"), folder("broken"), folder("gone")})));
    service.answer(src + "/broken", 500, R"({"status": 500, "code": "broken", "message": "Broken folder"})");
    service.answer(src + "/gone", 404, R"({"status": 404, "code": "gone", "message": "Gone folder"})");
    auto op = run(service.api->filesFor("main", std::nullopt, "P1"));
    auto* e = errorAs<tessel::APIResponseError>(*op);
    ASSERT_NE(e, nullptr) << failure(*op);
    EXPECT_EQ(e->serviceCode(), "broken");  // the first failed folder in listing order

    Service root;
    // A failure of the first listing must come through in the same way, with no further request
    // after it.
    root.answer(src, 404, R"({"status": 404, "message": "No such branch"})");
    EXPECT_NE(errorAs<tessel::APIResponseError>(*run(root.api->filesFor("main", std::nullopt, "P1"))), nullptr);
    EXPECT_EQ(root.server.requestCount(), 1u);
}

TEST(ProjectBranchEndpoints, FilesForSkipsPathsThatLeaveOrRepeatTheirFolder) {
    LogCapture log;
    Service service;
    const std::string src = "GET /api/v2/repositories/P1/src/main";
    // The folders "", "." and "./" name the folder being listed, so following them would repeat
    // the same listing. The others, such as "..", "/etc" and "a/../..", lead out of it. The
    // documents are held to the same rule: x/../../y.sketch climbs one level above its start.
    service.answer(src, 200,
                   listing(Json::array({folder(""), folder("."), folder(".."), folder("./"), folder("/etc"), folder("a/../.."),
                                        document("../Out.sketch"), document("/abs.sketch"), document("x/../../y.sketch"),
                                        document("In.sketch")})));
    auto op = run(service.api->filesFor("main", std::nullopt, "P1"));
    ASSERT_TRUE(op->succeeded()) << failure(*op);
    EXPECT_EQ(Json(op->getResult()), Json::array({document("In.sketch")}));
    // One request in all: none of the six folder entries was followed.
    EXPECT_EQ(service.lines(), normalizedAll({src}));
    // Skipping an entry does not fail the walk, so the log is the only trace of it. The paths are
    // looked for in quotes, as they are written there.
    for (const char* skipped : {R"("..")", R"("/etc")", R"("../Out.sketch")", R"("x/../../y.sketch")"})
        EXPECT_NE(log->all().find(skipped), std::string::npos) << skipped << "\n" << log->all();
}

TEST(ProjectBranchEndpoints, AnEndlessTreeFailsPastTheDepthLimit) {
    // Every folder lists a folder "x" inside it.
    std::atomic<int> listings{0};
    nettest::LoopbackServer server(
        [&](const httplib::Request&, httplib::Response& res) {
            // Each answer again holds a folder, so the walk has no natural end and only the depth
            // limit can stop it. The counter is atomic because it is raised on the server's
            // threads.
            ++listings;
            res.set_content(listing(Json::array({folder("x")})), "application/json");
        },
        Certificates::shared().trustedServer());
    auto api = makeAPI(server.url("/"), [](APISettings& s) { s.session.caBundle = Certificates::shared().path("ca.crt"); });
    auto op = run(api->filesFor("main", std::nullopt, "P1"));
    EXPECT_EQ(failure(*op), runError("The folder tree of branch \"main\" is deeper than 64 levels"));
    // The root's listing plus one for each permitted level. The next folder must be refused before
    // its request is sent; with the 64 levels named in the message that makes 65 listings.
    EXPECT_EQ(listings.load(), static_cast<int>(API::maxFolderDepth) + 1);
}

}  // namespace project_branch_endpoint_tests
