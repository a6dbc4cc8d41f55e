/*
 * Answers a web service's requests about projects, branches, commits, diffs, error reports and
 * downloads from stored records, JSON files under a data folder and git repositories. `handle`
 * takes one request, holds the mutex and picks a handler by method and address segments. A typical
 * handler signs the caller in, finds a project the caller is a member of, checks the input, then
 * reads or writes. To refuse, code throws a `Refusal`, which `handle` turns into an error record;
 * other exceptions become status 500. Results go out wrapped in "data". Handlers rely on the lock
 * being held, and `download` alone releases it early.
 */
#include "Service.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include <fundix/Coding.h>
#include <fundix/Date.h>
#include <fundix/Text.h>
#include <fundix/URL.h>

#include "Repository.h"
#include "webservice/DataFolder.h"

namespace webservice {

namespace service_internal {

// A refusal, answered with the service's error record.
struct Refusal {
    // Thrown by value and not derived from `std::exception`, so a handler's `catch (const
    // std::exception&)` lets it pass through to `handle`, which has a clause of its own for it.
    int status;
    // Left out of the error record when unset, as for a caller who is not signed in.
    std::optional<std::string> code;
    std::string message;
    // Set for refusals of the token endpoint; `record` then adds "error" and "error_description"
    // beside the usual members.
    std::optional<std::string> oauthError;
};

Refusal unauthorized() { return {401, std::nullopt, "Unauthorized", std::nullopt}; }
Refusal badRequest(std::string message) { return {400, "error.request.invalid", std::move(message), std::nullopt}; }
Refusal notFound(std::string code, std::string message) { return {404, std::move(code), std::move(message), std::nullopt}; }
Refusal projectNotFound() { return notFound("error.project.notfound", "Project not found"); }
Refusal branchNotFound() { return notFound("error.ref.notfound", "Unable to find the requested branch"); }

// The status stands twice, as the reply's status and inside the body, both taken from the same
// refusal.
Reply record(const Refusal& refusal) {
    Json body = {{"status", refusal.status}};
    if (refusal.code) body["code"] = *refusal.code;
    body["message"] = refusal.message;
    if (refusal.oauthError) {
        body["error"] = *refusal.oauthError;
        body["error_description"] = refusal.message;
    }
    return Reply{refusal.status, body.dump(), "application/json"};
}

Reply answer(Json value) { return Reply{200, Json{{"data", std::move(value)}}.dump(), "application/json"}; }

// Cuts one page out of a complete list; pages count from 1, and page 0 would wrap the unsigned
// start. With 45 values and a page size of 20, page 2 starts at 20 and names page 3 as next, since
// 40 < 45. Page 3 starts at 40, holds the last five and has a null "next", since 60 is past the
// end.
Reply page(const std::vector<Json>& all, std::size_t pageNumber, std::size_t pageSize) {
    Json values = Json::array();
    const std::size_t start = (pageNumber - 1) * pageSize;
    for (std::size_t i = start; i < all.size() && i < start + pageSize; ++i) values.push_back(all[i]);
    Json next = start + pageSize < all.size() ? Json{{"page", pageNumber + 1}} : Json(nullptr);
    return answer(Json{{"values", std::move(values)}, {"next", std::move(next)}});
}

// Refuses both text that does not parse and JSON that is no object, each with status 400, so
// callers may look members up by key without checking the kind again.
Json jsonBody(const Request& request) {
    Json body;
    try {
        body = fundix::parseJson(request.body);
    } catch (const std::exception&) {
        throw badRequest("The body is no JSON");
    }
    if (!body.is_object()) throw badRequest("The body is no JSON object");
    return body;
}

// A member that is absent and one of another kind, such as a number or null, are refused alike. An
// empty string passes.
std::string textMember(const Json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) throw badRequest(std::string("\"") + key + "\" is missing or no text");
    return found->get<std::string>();
}

// An absent parameter gives the fallback, but a present one must be good: it is never replaced by
// the fallback.
std::size_t positiveNumber(const Request& request, const char* name, std::size_t fallback) {
    auto text = request.parameter(name);
    if (!text) return fallback;
    try {
        std::size_t used = 0;
        long value = std::stol(*text, &used);
        // `std::stol` stops at the first character it cannot use, so the count of used characters
        // tells "12" from "12abc", where 2 of 5 are used. Zero, negative and partly read values
        // leave the block and are refused below, as are the exceptions for text without digits or
        // a number out of range.
        if (used == text->size() && value > 0) return static_cast<std::size_t>(value);
    } catch (const std::exception&) {
    }
    throw badRequest(std::string("\"") + name + "\" is no positive number");
}

// A path inside the repository from a request: relative, without "..", "." or empty components
// (after the containment check's own reading), never naming ".git".
std::vector<std::string> repositoryPath(const std::string& text) {
    std::vector<std::string> components;
    try {
        components = fundix::containedPathComponents(text);
    } catch (const std::exception&) {
        throw Refusal{400, "error.path.invalid", "Invalid path", std::nullopt};
    }
    if (components.empty()) throw Refusal{400, "error.path.invalid", "Invalid path", std::nullopt};
    // The comparison is made in lower case, so ".GIT" is refused as well, at any depth of the
    // path.
    for (const auto& component : components)
        if (fundix::lowercased(component) == ".git") throw Refusal{400, "error.path.invalid", "Invalid path", std::nullopt};
    return components;
}

// Callers put the result into file and folder names, such as the commit's edit file and the diff
// folder, so the check has to come before the path is built.
std::string objectName(const std::string& text) {
    if (!isObjectName(text)) throw badRequest("\"" + text + "\" is no revision");
    return text;
}

// One path component of the data folder for a name from a request.
std::string storedName(const std::string& text) { return fundix::encodeURIComponent(text, false); }

// A missing file gives the fallback, which lets callers treat "nothing stored yet" as an empty
// object, an empty list or null. A file that exists but does not parse throws, and `handle`
// answers that with status 500 rather than with the fallback.
Json readJsonFile(const std::filesystem::path& path, Json fallback) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return fallback;
    return fundix::parseJson(readFile(path));
}

void writeJsonFile(const std::filesystem::path& path, const Json& value) { writeFileAtomically(path, value.dump(2) + "\n"); }

Json userSummary(const User& user) { return Json{{"id", user.id}, {"name", user.name}, {"email", user.email}}; }

}  // namespace service_internal
using namespace service_internal;

// Absent and empty are different answers: a parameter given without text comes back as an empty
// string, not as none.
std::optional<std::string> Request::parameter(const std::string& name) const {
    auto found = query.find(name);
    if (found == query.end()) return std::nullopt;
    return found->second;
}

struct Service::Route {
    // Method and pattern are views, so they must point at text that outlives the route; the table
    // in `routes` uses string literals.
    std::string_view method;
    std::vector<std::string_view> pattern;  // "*" takes any one segment
    // Handlers in the table get nothing but the request. `download` also needs the lock, so
    // `handle` calls it directly instead of through a route.
    Reply (Service::*handler)(const Request&);
};

namespace {

// The lengths must be equal, so a pattern covers neither shorter nor longer addresses: "projects",
// "*" takes "projects/p1" but not "projects/p1/branches". Handlers build on this when they read
// segments by index.
bool matches(const std::vector<std::string>& segments, const std::vector<std::string_view>& pattern) {
    if (segments.size() != pattern.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != "*" && pattern[i] != segments[i]) return false;
    return true;
}

}  // namespace

Service::Service(ServiceData data) : data_(std::move(data)) {}

void Service::setBaseURL(std::string baseURL) {
    // The address is read by `projectJson` and `reportAddress` while `handle` holds the same
    // mutex, so it must not change without it.
    std::lock_guard lock(mutex_);
    baseURL_ = std::move(baseURL);
}

Reply Service::handle(const Request& request) {
    // One lock covers the whole request, so a handler's reading, changing and saving cannot mix
    // with another request's. It is a `unique_lock` because `download` has to release it before
    // the end.
    std::unique_lock lock(mutex_);
    try {
        const auto& s = request.segments;
        // Tested with at least three segments rather than the exact six, so that an address of the
        // wrong length still reaches `download` and uses up its token.
        if (request.method == "GET" && s.size() >= 3 && s[0] == "download" && s[2] == "sketch") return download(request, lock);
        // The folder listing has an optional last segment, six or seven in all, which a
        // fixed-length pattern cannot express; `folder` refuses longer addresses itself.
        if (request.method == "GET" && s.size() >= 6 && s[0] == "api" && s[1] == "v2" && s[2] == "repositories" && s[4] == "src")
            return folder(request);
        for (const Route& route : routes())
            if (route.method == request.method && matches(s, route.pattern)) return (this->*route.handler)(request);
        // Reached also when the address is known but the method is not: both are compared in the
        // same step, so there is no separate answer for a wrong method.
        return record(Refusal{404, "error.endpoint.notfound", "No such endpoint", std::nullopt});
    } catch (const Refusal& refusal) {
        return record(refusal);
    } catch (const std::exception& e) {
        return record(Refusal{500, "error.internal", e.what(), std::nullopt});
    }
}

void Service::expireAccessTokens() {
    std::lock_guard lock(mutex_);
    // One second in the past, so the tokens are already over by the time of the next check.
    // Refresh tokens keep their expiry, and a client can still trade one for a new pair.
    const fundix::Date past = fundix::Date::now().addingTimeInterval(-1);
    for (TokenRecord& record : data_.tokens)
        if (record.kind == "access") record.expiresAt = past;
    data_.saveTokens();
}

// Builds the path for a log with its secret segment replaced. "download", "abc", "sketch" becomes
// "/download/<redacted>/sketch", and "uploads", "reports", "id1" becomes
// "/uploads/reports/<redacted>", because the download token and the upload id each give access by
// themselves. No segments at all give "/".
std::string Service::loggablePath(const std::vector<std::string>& raw) {
    std::string path;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const bool secret = (raw[0] == "download" && i == 1) || (raw[0] == "uploads" && i == 2);
        path += "/" + (secret ? std::string("<redacted>") : raw[i]);
    }
    return path.empty() ? "/" : path;
}

// MARK: - Sign-in and the user

const User& Service::signedIn(const Request& request) const {
    // A missing token, an unknown one, an expired one and one whose user no longer exists all end
    // in the same 401, so the answer does not tell which it was.
    if (!request.bearer) throw unauthorized();
    // The records hold digests of the tokens, so the given token is hashed once and compared in
    // that form.
    const std::string digest = sha256Hex(*request.bearer);
    const fundix::Date now = fundix::Date::now();
    for (const TokenRecord& record : data_.tokens) {
        // Refresh tokens lie in the same list; without the test of the kind, one of them would
        // work as an access token.
        if (record.kind != "access" || record.sha256 != digest) continue;
        const User* user = record.expiresAt > now ? data_.user(record.user) : nullptr;
        if (!user) break;
        return *user;
    }
    throw unauthorized();
}

// Makes an access and a refresh token for the user and stores their digests. The plain tokens
// exist only in the returned answer and cannot be read back from the records later. Both expiries
// count from the same moment.
Json Service::issueTokens(const std::string& userId) {
    const fundix::Date now = fundix::Date::now();
    const std::string access = randomHex(32);
    const std::string refresh = randomHex(32);
    const fundix::Date accessExpiry = now.addingTimeInterval(static_cast<double>(data_.settings.accessTokenSeconds));
    const fundix::Date refreshExpiry = now.addingTimeInterval(static_cast<double>(data_.settings.refreshTokenSeconds));
    data_.tokens.push_back(TokenRecord{"access", sha256Hex(access), userId, accessExpiry});
    data_.tokens.push_back(TokenRecord{"refresh", sha256Hex(refresh), userId, refreshExpiry});
    data_.saveTokens();
    return Json{{"accessToken", access},
                {"expiredAt", fundix::iso8601(accessExpiry, true)},
                {"refreshToken", refresh},
                {"refreshExpiredAt", fundix::iso8601(refreshExpiry, true)}};
}

Reply Service::token(const Request& request) {
    const Json body = jsonBody(request);
    const std::string grant = body.value("grantType", "");
    if (grant == "password") {
        // The sign-in name is tried as an email address first and as a user id second.
        const User* user = data_.userByEmail(textMember(body, "username"));
        if (!user) user = data_.user(textMember(body, "username"));
        // The digest is worked out even for an unknown user, so the answer takes as long either way.
        const bool matches = passwordMatches(user ? user->password : passwordDigest("-"), textMember(body, "password"));
        // An unknown user and a wrong password share one answer, and `user` is used only after
        // this test has ruled out null.
        if (!user || !matches) throw Refusal{403, "error", "Invalid email or password.", "invalid_grant"};
        return answer(issueTokens(user->id));
    }
    if (grant == "refresh_token") {
        const std::string digest = sha256Hex(textMember(body, "refresh_token"));
        const fundix::Date now = fundix::Date::now();
        auto found = std::find_if(data_.tokens.begin(), data_.tokens.end(), [&](const TokenRecord& record) {
            return record.kind == "refresh" && record.sha256 == digest;
        });
        // The order matters: the end iterator must be ruled out before the record is read. An
        // expired token is refused even though its record is still in the list.
        if (found == data_.tokens.end() || found->expiresAt <= now || !data_.user(found->user))
            throw Refusal{403, "error", "Invalid refresh token", "invalid_grant"};
        // A refresh token serves once: the answer carries its successor.
        const std::string userId = found->user;
        // The user id was copied because erasing invalidates `found`. `issueTokens` then adds the
        // new pair and saves the list, which also stores this removal, so no save is needed in
        // between.
        data_.tokens.erase(found);
        return answer(issueTokens(userId));
    }
    throw Refusal{400, "error", "Unsupported grant type", "unsupported_grant_type"};
}

Reply Service::config(const Request& request) {
    // Called for its check alone: the client id must be there as text, but its value does not
    // change the answer. No sign-in is needed here.
    textMember(jsonBody(request), "clientId");
    return answer(Json{{"oauth", {{"local", {{"isEnabled", true}, {"provider", "local"}}}}},
                       {"providers", {{"tessel", {{"isEnabled", true}, {"name", "Tessel"}, {"value", "tessel"}}}}},
                       {"tessel", {{"macless", false}}}});
}

Reply Service::account(const Request& request) {
    const User& user = signedIn(request);
    const bool ownsProjects = std::any_of(data_.projects.begin(), data_.projects.end(),
                                          [&](const Project& p) { return p.owner == user.id; });
    // The "identities" member carries the user's git token when there is one and is an empty
    // object otherwise.
    return answer(Json{{"id", user.id},
                       {"name", user.name},
                       {"displayName", user.name},
                       {"email", user.email},
                       {"profiles", Json::object()},
                       {"identities", user.gitToken ? Json{{"tessel", {{"accessToken", *user.gitToken}}}} : Json::object()},
                       {"notifications", Json::object()},
                       {"attributes", {{"isHaveOwnProjects", ownsProjects}}}});
}

// A new token at the Git host the service links, which the host takes from then on.
Reply Service::renewGitToken(const Request& request) {
    const User& caller = signedIn(request);
    if (request.segments.size() != 5 || request.segments[4] != "tessel") throw notFound("error.provider.notfound", "No such provider");
    // `signedIn` hands out a const user, so the record to change is looked up again by id among
    // the stored users.
    for (User& user : data_.users)
        if (user.id == caller.id) {
            if (!user.gitToken) throw notFound("error.identity.notfound", "The account has no identity at that provider");
            // The old token is overwritten at once; the answer is built from the new value after
            // it has been saved.
            user.gitToken = randomHex(20);
            data_.saveUsers();
            return answer(Json{{"accessToken", *user.gitToken}});
        }
    throw notFound("error.user.notfound", "No such user");
}

Reply Service::workspaces(const Request& request) {
    const User& user = signedIn(request);
    // A user's own workspace, and the workspace of every owner of a project the user is a member of.
    std::vector<std::string> owners{user.id};
    // The user's own id is already in the list, and each further owner is added once. A user u1 in
    // two projects of u2 and one of u3 gets u1, u2, u3 in this order.
    for (const Project& p : data_.projects)
        if (p.hasMember(user.id) && std::find(owners.begin(), owners.end(), p.owner) == owners.end()) owners.push_back(p.owner);
    Json list = Json::array();
    for (const std::string& owner : owners) {
        // An owner without a user record still gets a workspace, named after the id.
        const User* holder = data_.user(owner);
        list.push_back(Json{{"id", owner},
                            {"name", (holder ? holder->name : owner) + "'s workspace"},
                            {"role", owner == user.id ? "owner" : "member"}});
    }
    return answer(std::move(list));
}

Reply Service::permission(const Request& request) {
    const User& user = signedIn(request);
    const std::string& workspace = request.segments[5];
    // Access follows from membership alone: the workspace is the caller's own, or its owner has a
    // project the caller is a member of. The action from the request is only repeated in the
    // answer.
    const bool member = workspace == user.id || std::any_of(data_.projects.begin(), data_.projects.end(), [&](const Project& p) {
                            return p.owner == workspace && p.hasMember(user.id);
                        });
    const std::string action = request.parameter("action").value_or("project.push");
    return answer(Json{{"actions", Json::array({Json{{"action", action}, {"hasAccess", member}}})}});
}

Reply Service::webToken(const Request& request) {
    const User& user = signedIn(request);
    const fundix::Date now = fundix::Date::now();
    // Expired tokens are dropped whenever a new one is made, which keeps the map from growing with
    // tokens that were never used.
    std::erase_if(webTokens_, [&](const auto& entry) { return entry.second.expiresAt <= now; });
    const std::string token = randomHex(24);
    // Stored under its digest, the form in which `download` looks it up. That call also removes
    // it, so a token serves for one download at most.
    webTokens_[sha256Hex(token)] = WebToken{user.id, now.addingTimeInterval(static_cast<double>(data_.settings.webTokenSeconds))};
    return answer(Json{{"token", token}});
}

// MARK: - Projects and branches

Project& Service::memberProject(const std::string& projectId, const User& user) {
    // Project handlers come through here after `signedIn`. The reference leads to the stored
    // project, so a change made through it stays and has to be followed by `saveProjects`.
    Project* project = data_.project(projectId);
    // Another user's project is not found rather than refused: its existence is not told.
    if (!project || !project->hasMember(user.id)) throw projectNotFound();
    return *project;
}

// Joins the branches the service has recorded with those found in git. Recorded ones come first,
// removed ones included; the rest follow by name. With "main" recorded and "main", "fix", "dev" in
// git, the result is main, dev, fix. The list is a copy, so changing an entry does not change the
// project.
std::vector<Branch> Service::allBranches(Project& project) const {
    std::vector<Branch> all = project.branches;
    try {
        BareRepository repository(project.repositoryPath());
        std::vector<std::string> names = repository.branchNames();
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // The id is worked out from the project and the name, so a branch that has no record
            // shows the same id on each call, and `knownBranch` can find it again from a request.
            const std::string id = branchIdentifier(project.id, name);
            if (std::none_of(all.begin(), all.end(), [&](const Branch& b) { return b.id == id; }))
                all.push_back(Branch{id, name, std::nullopt, std::nullopt, false});
        }
    } catch (const RepositoryError&) {
        // Without its repository a project shows the branches the service made.
    }
    return all;
}

// Finds a branch by id and records it first when so far only git knows it, so that the caller has
// a stored entry to change. The record is added in memory; saving is left to the caller. Adding
// can move the project's branches, so a pointer or reference to one of them taken before this call
// must not be used after it.
Branch& Service::knownBranch(Project& project, const std::string& branchId) {
    if (Branch* recorded = project.branch(branchId)) return *recorded;
    for (const Branch& branch : allBranches(project))
        if (branch.id == branchId) return project.branches.emplace_back(branch);
    throw branchNotFound();
}

// "commit" is present only if the branch has a head commit that can be read. A recorded branch
// that git does not have, or a project whose repository cannot be opened, still gets a record
// without it.
Json Service::branchJson(const Project& project, const Branch& branch) const {
    Json json = {{"id", branch.id},
                 {"name", branch.name},
                 {"displayName", branch.displayName.value_or(branch.name)},
                 {"isRemoved", branch.isRemoved},
                 {"parent", branch.parent ? Json(*branch.parent) : Json(nullptr)}};
    try {
        BareRepository repository(project.repositoryPath());
        if (auto head = repository.branchHead(branch.name))
            if (auto commit = repository.commit(*head)) json["commit"] = *commit;
    } catch (const RepositoryError&) {
    }
    return json;
}

Json Service::projectJson(const Project& project, const User& user) const {
    const User* owner = data_.user(project.owner);
    // If the owner has no user record, the id stands in for the name, and "user" and "owner" are
    // left out below.
    const std::string ownerName = owner ? owner->name : project.owner;
    const std::string url = baseURL_ + "/projects/" + storedName(project.id);
    Json json = {{"id", project.id},
                 {"name", project.name},
                 {"fullName", ownerName + "/" + project.name},
                 {"url", url},
                 {"htmlUrl", url},
                 {"httpUrl", project.address.value_or(project.repository)},
                 {"isPrivate", true},
                 {"provider", "tessel"},
                 {"privilege", project.owner == user.id ? "owner" : "write"}};
    if (owner) {
        json["user"] = userSummary(*owner);
        json["owner"] = Json{{"username", owner->email}, {"type", "user"}, {"name", owner->name}};
    }
    // When the project's record last changed, in whole seconds since the reference date as the
    // service's listings give it: here the making of its repository.
    std::error_code ec;
    // The form with an error code does not throw, so a project without a repository is still
    // listed, only without "updatedAt".
    const auto made = std::filesystem::last_write_time(project.repositoryPath() / "config", ec);
    if (!ec) {
        // The file clock's epoch is not fixed, hence the step to the system clock, whose epoch is
        // that of Unix time. A file made 100 seconds after the reference date gives 100.
        const auto unix = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(made).time_since_epoch()).count();
        json["updatedAt"] = static_cast<double>(unix) - fundix::Date::referenceDateUnixTime;
    }
    for (const Branch& branch : project.branches)
        if (branch.name == project.mainBranch) json["mainBranch"] = branchJson(project, branch);
    // The main branch has no record yet. A temporary one is described with the id `allBranches`
    // would give it, and nothing is added to the project.
    if (!json.contains("mainBranch"))
        json["mainBranch"] = branchJson(project, Branch{branchIdentifier(project.id, project.mainBranch), project.mainBranch, {}, {}, false});
    return json;
}

Reply Service::projects(const Request& request) {
    const User& user = signedIn(request);
    // The full records are built first and the page is cut from them, so the page number counts
    // only projects the caller is a member of.
    std::vector<Json> listed;
    for (const Project& project : data_.projects)
        if (project.hasMember(user.id)) listed.push_back(projectJson(project, user));
    return page(listed, positiveNumber(request, "page", 1), data_.settings.pageSize);
}

Reply Service::project(const Request& request) {
    const User& user = signedIn(request);
    return answer(projectJson(memberProject(request.segments[3], user), user));
}

Reply Service::repository(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    return answer(Json{{"id", project.id}, {"name", project.name}, {"httpUrl", project.address.value_or(project.repository)}, {"mainBranch", project.mainBranch}});
}

Reply Service::collaborators(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    std::vector<Json> listed;
    for (const std::string& id : project.members)
        if (const User* member = data_.user(id)) {
            Json entry = userSummary(*member);
            entry["role"] = id == project.owner ? "owner" : "member";
            listed.push_back(std::move(entry));
        }
    return page(listed, positiveNumber(request, "page", 1), data_.settings.pageSize);
}

Reply Service::branches(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    std::vector<Json> listed;
    // Removed branches are listed too, marked by "isRemoved", so a client can still learn the id
    // that `recoverBranch` takes.
    for (const Branch& branch : allBranches(project)) listed.push_back(branchJson(project, branch));
    return page(listed, positiveNumber(request, "page", 1), data_.settings.pageSize);
}

// Makes a branch in the service's records; the git repository is only read. A name that was
// removed before gets its old record back with the new display name and parent, as the id depends
// on the project and the name. A name in use, recorded or only in git, is refused with 409.
Reply Service::createBranch(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    const Json body = jsonBody(request);
    const std::string name = textMember(body, "name");
    if (!isBranchName(name)) throw badRequest("\"" + name + "\" is no branch name");
    const std::string parent = textMember(body, "parent");
    // Called to refuse an unknown parent, but it may also add a record to the project's branches.
    // It therefore has to run before `existing` is taken, which that addition could leave
    // dangling.
    knownBranch(project, parent);
    const std::string id = branchIdentifier(project.id, name);
    std::optional<std::string> displayName;
    if (auto shown = body.find("displayName"); shown != body.end() && shown->is_string()) displayName = shown->get<std::string>();
    Branch* existing = project.branch(id);
    if (!existing) {
        // No record does not mean the name is free: someone may have pushed the branch with plain
        // git.
        for (const Branch& branch : allBranches(project))
            if (branch.id == id) throw Refusal{409, "error.branch.exists", "A branch named \"" + name + "\" exists", std::nullopt};
        existing = &project.branches.emplace_back(Branch{id, name, std::nullopt, std::nullopt, false});
    } else if (!existing->isRemoved) {
        throw Refusal{409, "error.branch.exists", "A branch named \"" + name + "\" exists", std::nullopt};
    }
    // Assigned in both cases, so a revived record keeps nothing of its old display name or parent.
    existing->displayName = displayName;
    existing->parent = parent;
    existing->isRemoved = false;
    const Branch made = *existing;
    data_.saveProjects();
    return answer(branchJson(project, made));
}

Reply Service::editBranch(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    const Json body = jsonBody(request);
    // The body is read before this line, so a request with a malformed body does not add a record
    // for a branch known only to git.
    Branch& branch = knownBranch(project, request.segments[5]);
    // Three cases: without the member the display name stays, null clears it so that `branchJson`
    // falls back to the branch's name, and text replaces it. Other kinds are refused.
    if (auto shown = body.find("displayName"); shown != body.end()) {
        if (!shown->is_string() && !shown->is_null()) throw badRequest("\"displayName\" is no text");
        branch.displayName = shown->is_string() ? std::optional(shown->get<std::string>()) : std::nullopt;
    }
    const Branch edited = branch;
    data_.saveProjects();
    return answer(branchJson(project, edited));
}

Reply Service::removeBranch(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    Branch& branch = knownBranch(project, request.segments[5]);
    // The name is compared, not the id, because the project refers to its main branch by name.
    if (branch.name == project.mainBranch) throw Refusal{400, "error.branch.main", "The main branch cannot be removed", std::nullopt};
    // Removal is a mark on the record. The git branch and its commits stay as they are, which is
    // what lets `recoverBranch` undo it by clearing the mark.
    branch.isRemoved = true;
    data_.saveProjects();
    return answer(Json::object());
}

Reply Service::recoverBranch(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    // Recovering a branch that is not removed changes nothing and succeeds as well.
    knownBranch(project, request.segments[5]).isRemoved = false;
    data_.saveProjects();
    return answer(Json::object());
}

// MARK: - Commits

Reply Service::createDraft(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    // Only the id is kept, so the draft does not depend on where the branch's record lies.
    const std::string branchId = knownBranch(project, request.segments[5]).id;
    const Json body = jsonBody(request);
    if (!body.contains("commit") || !body["commit"].is_object()) throw badRequest("\"commit\" is missing or no object");
    const std::string id = "draft-" + randomHex(8);
    // The request's whole body is kept under "draft", apart from the service's own members, so the
    // two cannot overwrite each other.
    writeJsonFile(data_.folder() / "drafts" / project.id / (id + ".json"),
                  Json{{"id", id}, {"branchId", branchId}, {"user", user.id}, {"state", "draft"}, {"draft", body}});
    return answer(Json{{"id", id}});
}

Reply Service::completeDraft(const Request& request) {
    const User& user = signedIn(request);
    Project& project = memberProject(request.segments[3], user);
    const std::string branchId = knownBranch(project, request.segments[5]).id;
    const std::string& id = request.segments[7];
    // The id comes from the request here, so it is encoded into one path component, whereas
    // `createDraft` made it itself.
    const auto path = data_.folder() / "drafts" / project.id / (storedName(id) + ".json");
    Json draft = readJsonFile(path, nullptr);
    // A missing file reads as null and fails the first test; a draft of another branch fails the
    // second. Both get the same answer.
    if (!draft.is_object() || draft.value("branchId", "") != branchId) throw notFound("error.draft.notfound", "Draft not found");
    // Completing marks the stored draft and makes no git commit. Doing it again succeeds and moves
    // "completedAt" to the later time.
    draft["state"] = "complete";
    draft["completedAt"] = fundix::iso8601(fundix::Date::now(), true);
    writeJsonFile(path, draft);
    return answer(Json::object());
}

Reply Service::loadCommit(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    const std::string hash = objectName(request.segments[5]);
    BareRepository repository(project.repositoryPath());
    auto commit = repository.commit(hash);
    if (!commit) throw notFound("error.commit.notfound", "Commit not found");
    const Json edits = readJsonFile(data_.folder() / "commits" / project.id / (hash + ".json"), Json::object());
    // Stored edits are laid over what git says, member by member. Edits of {"message": "New"}
    // replace the message and leave author and date as git has them; an object among the edits
    // replaces the whole member instead of being merged into it.
    for (const auto& [key, value] : edits.items()) (*commit)[key] = value;
    return answer(*commit);
}

Reply Service::editCommit(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    const std::string hash = objectName(request.segments[5]);
    const Json body = jsonBody(request);
    BareRepository repository(project.repositoryPath());
    // Checked before anything is written, so no edits are stored for a commit the repository does
    // not have.
    if (!repository.commit(hash)) throw notFound("error.commit.notfound", "Commit not found");
    const auto path = data_.folder() / "commits" / project.id / (hash + ".json");
    Json edits = readJsonFile(path, Json::object());
    // New values join the earlier edits: after one request with "message" and a second with
    // "note", both are stored. The git commit itself is not rewritten; `loadCommit` applies the
    // edits when it is read.
    for (const auto& [key, value] : body.items()) edits[key] = value;
    writeJsonFile(path, edits);
    return answer(Json::object());
}

Reply Service::history(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    const auto branch = request.parameter("refName");
    if (!branch) throw badRequest("\"refName\" is missing");
    std::optional<std::vector<std::string>> path;
    // An absent path means the whole branch, while an empty or invalid one is refused.
    if (auto filter = request.parameter("path")) path = repositoryPath(*filter);
    // "pagelen" wins over "limit", and "limit" over the configured size. The inner call runs first
    // in any case, so a malformed "limit" is refused even if "pagelen" is good.
    const std::size_t pageSize = positiveNumber(request, "pagelen", positiveNumber(request, "limit", data_.settings.pageSize));
    const std::size_t pageNumber = positiveNumber(request, "page", 1);
    BareRepository repository(project.repositoryPath());
    // Page 3 with 20 to a page skips 40 commits and asks for 20. The repository does the paging
    // here and tells whether more follow, so the full history is not built just to be cut by
    // `page`.
    auto found = repository.history(*branch, path, (pageNumber - 1) * pageSize, pageSize);
    if (!found) throw branchNotFound();
    Json values(found->commits);
    Json next = found->more ? Json{{"page", pageNumber + 1}} : Json(nullptr);
    return answer(Json{{"values", std::move(values)}, {"next", std::move(next)}});
}

Reply Service::folder(const Request& request) {
    const User& user = signedIn(request);
    const auto& s = request.segments;
    if (s.size() > 7) throw notFound("error.endpoint.notfound", "No such endpoint");
    const Project& project = memberProject(s[3], user);
    std::vector<std::string> path;
    // The folder's path comes as a single segment, split into components here. With six segments
    // the path stays empty, which stands for the root; `repositoryPath` would refuse an empty one.
    if (s.size() == 7) path = repositoryPath(s[6]);
    BareRepository repository(project.repositoryPath());
    auto entries = repository.folder(s[5], path);
    if (!entries) throw notFound("error.path.notfound", "No such folder on the branch");
    Json directories = Json::array();
    for (const auto& entry : *entries) {
        Json listed = {{"path", entry.name}, {"type", entry.isDocument ? "document" : "folder"}};
        if (entry.commit) listed["commit"] = *entry.commit;
        directories.push_back(std::move(listed));
    }
    // The folder is given in one piece, so "next" is null, inside the same frame of "values" that
    // the paged answers use.
    return answer(Json{{"values", Json::array({Json{{"directories", std::move(directories)}}})}, {"next", nullptr}});
}

// MARK: - Diffs

std::filesystem::path Service::diffFolder(const Project& project, const std::string& to, const std::optional<std::string>& from) const {
    // The diff handlers find their files through this name. Revisions b1 and a1 give "b1_a1", and
    // b1 without an older one gives "b1", so the two are separate diffs. Both names are checked
    // before they become part of the path.
    return data_.folder() / "diffs" / project.id / (objectName(to) + (from ? "_" + objectName(*from) : std::string()));
}

Reply Service::uploadDiffSummary(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    Json body = jsonBody(request);
    // Here "b" is the newer revision and "a" the older, and both are required.
    const auto folder = diffFolder(project, textMember(body, "b"), textMember(body, "a"));
    if (!body.contains("changes") || !body["changes"].is_array()) throw badRequest("\"changes\" is missing or no list");
    // Set after the body was read, so values a client sends for these two members do not count.
    body["status"] = "ready";
    body["uploadedBy"] = user.id;
    // This is the file by which `reloadDiff` and `loadDiff` tell that a diff exists; documents,
    // previews or items uploaded alone do not make it found.
    writeJsonFile(folder / "diff.json", body);
    return answer(Json::object());
}

Reply Service::uploadNiceDiff(const Request& request) {
    const User& user = signedIn(request);
    const auto& s = request.segments;
    const Project& project = memberProject(s[3], user);
    const auto folder = diffFolder(project, s[5], s[6]);
    // Called only to refuse an invalid document path. The file name is made from the whole text,
    // encoded into one component, so documents lie side by side without subfolders.
    repositoryPath(s[7]);
    writeFileAtomically(folder / "documents" / (storedName(s[7]) + ".nicegz"), request.body);
    return answer(Json::object());
}

Reply Service::uploadPreview(const Request& request) {
    const User& user = signedIn(request);
    const auto& s = request.segments;
    const Project& project = memberProject(s[3], user);
    const auto folder = diffFolder(project, s[5], s[6]);
    repositoryPath(s[7]);
    // Unlike the document's path, these two segments go into the file path as they are, so they
    // have to pass as plain names first.
    if (!isPlainName(s[8]) || !isPlainName(s[9])) throw badRequest("The preview's revision or file is no plain name");
    writeFileAtomically(folder / "previews" / storedName(s[7]) / s[8] / s[9], request.body);
    return answer(Json::object());
}

Reply Service::uploadItemSummary(const Request& request) {
    const User& user = signedIn(request);
    const auto& s = request.segments;
    const Project& project = memberProject(s[3], user);
    const auto folder = diffFolder(project, s[5], s[6]);
    const Json item = jsonBody(request);
    repositoryPath(textMember(item, "path"));
    // The result is not needed, but the check is: `item` is const, and reading a missing member
    // with `[]` below would be undefined.
    textMember(item, "id");
    const auto path = folder / "items.json";
    Json items = Json::array();
    // An item is known by its path and id together. Uploading one again drops the old entry and
    // puts the new one at the end: A, B, C followed by a new A gives B, C, A. The lock held by
    // `handle` keeps two uploads from reading the same list and losing one of the items.
    for (const Json& known : readJsonFile(path, Json::array()))
        if (known.value("path", "") != item["path"] || known.value("id", "") != item["id"]) items.push_back(known);
    items.push_back(item);
    writeJsonFile(path, items);
    return answer(Json::object());
}

namespace {
// The diff's key from a request's path: the newer revision and, when given, the older.
std::pair<std::string, std::optional<std::string>> diffKey(const std::vector<std::string>& s) {
    // An address ending in "diffs/b1" has six segments and gives no older revision; "diffs/b1/a1"
    // has seven and gives a1.
    return {s[5], s.size() > 6 ? std::optional(s[6]) : std::nullopt};
}
}  // namespace

Reply Service::reloadDiff(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    auto [to, from] = diffKey(request.segments);
    // Nothing is worked out again: the answer only confirms that a summary is stored.
    if (!std::filesystem::exists(diffFolder(project, to, from) / "diff.json")) throw notFound("error.diff.notfound", "Diff not found");
    return answer(Json::object());
}

Reply Service::loadDiff(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    auto [to, from] = diffKey(request.segments);
    const auto folder = diffFolder(project, to, from);
    Json diff = readJsonFile(folder / "diff.json", nullptr);
    if (diff.is_null()) throw notFound("error.diff.notfound", "Diff not found");
    // Items are kept in a file of their own, so they can arrive before or after the summary. An
    // "items" member inside the summary is replaced, and no file means an empty list.
    diff["items"] = readJsonFile(folder / "items.json", Json::array());
    return answer(diff);
}

Reply Service::deleteDiff(const Request& request) {
    const User& user = signedIn(request);
    const Project& project = memberProject(request.segments[3], user);
    auto [to, from] = diffKey(request.segments);
    const auto folder = diffFolder(project, to, from);
    // Tests the folder rather than "diff.json", so a diff with items or previews but no summary
    // can be deleted too. Everything uploaded for it goes with the folder.
    if (!std::filesystem::exists(folder)) throw notFound("error.diff.notfound", "Diff not found");
    std::filesystem::remove_all(folder);
    return answer(Json::object());
}

// MARK: - Error reports

Reply Service::reportAddress(const Request& request) {
    const User& user = signedIn(request);
    const Json body = jsonBody(request);
    // Folders in the given name are dropped, so "logs/a.zip" becomes "a.zip". "logs/" leaves an
    // empty name, which the next line replaces.
    std::string fileName = std::filesystem::path(textMember(body, "filename")).filename().string();
    if (fileName.empty() || fileName == "." || fileName == "..") fileName = "report.zip";
    const fundix::Date now = fundix::Date::now();
    std::erase_if(uploads_, [&](const auto& entry) { return entry.second.expiresAt <= now; });
    const std::string id = randomHex(16);
    // The slot lives as long as a web token, by the same setting. The name is encoded now, so
    // `uploadReport` can use it as it stands.
    uploads_[id] = UploadSlot{user.id, storedName(fileName), now.addingTimeInterval(static_cast<double>(data_.settings.webTokenSeconds))};
    return answer(Json{{"url", baseURL_ + "/uploads/reports/" + id}});
}

Reply Service::uploadReport(const Request& request) {
    // The address itself is the permission: the upload carries no user token.
    auto slot = uploads_.find(request.segments[2]);
    if (slot == uploads_.end() || slot->second.expiresAt <= fundix::Date::now())
        throw notFound("error.upload.notfound", "No upload expected at this address");
    const UploadSlot taken = slot->second;
    // The slot is copied and erased before the write, so an address takes one upload even if
    // writing fails.
    uploads_.erase(slot);
    // The id in front keeps reports with the same file name apart.
    writeFileAtomically(data_.folder() / "reports" / (request.segments[2] + "-" + taken.fileName), request.body);
    return answer(Json::object());
}

// MARK: - Downloads

Reply Service::download(const Request& request, std::unique_lock<std::mutex>& lock) {
    const auto& s = request.segments;
    // One use, whatever comes of it.
    auto found = webTokens_.find(sha256Hex(s[1]));
    // The token is copied out because erasing its entry would leave `found` invalid, and the
    // expiry and user are still needed below.
    std::optional<WebToken> token;
    if (found != webTokens_.end()) {
        token = found->second;
        webTokens_.erase(found);
    }
    if (!token || token->expiresAt <= fundix::Date::now() || !data_.user(token->user))
        throw Refusal{403, "error.token.invalid", "The download token is invalid or used", std::nullopt};
    // Tested after the token is used up and checked, so a caller without a valid token gets the
    // token's refusal whatever the address looks like.
    if (s.size() != 6) throw notFound("error.endpoint.notfound", "No such endpoint");
    // Membership is looked up now, not when the token was made: a user who has left the project
    // since then is told it is not found.
    const Project& project = memberProject(s[3], *data_.user(token->user));
    const std::string revision = objectName(s[4]);
    const std::vector<std::string> path = repositoryPath(s[5]);
    // Copied while the lock is held; `project` refers to shared data and must not be used once the
    // lock is gone.
    const std::filesystem::path repositoryFolder = project.repositoryPath();
    // Reading and packing a document can take long, and other requests may go on meanwhile. From
    // here on only local values and the request may be used, not the service's stored data.
    lock.unlock();
    BareRepository repository(repositoryFolder);
    auto document = repository.document(revision, path);
    if (!document) throw notFound("error.file.notfound", "No document at that path and revision");
    return Reply{200, std::move(document->bytes), document->packed ? "application/zip" : "application/octet-stream"};
}

// Built once, on the first call. No address fits two patterns of the same method, so the order of
// the rows has no effect. The handlers read segments by fixed index without testing the length, so
// each pattern must be long enough for the highest index its handler uses: `uploadPreview` reads
// index 9 and has ten segments.
const std::vector<Service::Route>& Service::routes() {
    using S = Service;
    static const std::vector<Service::Route> table = {
        {"POST", {"api", "oauth", "token"}, &S::token},
        {"POST", {"api", "config", "public"}, &S::config},
        {"GET", {"api", "v2", "user"}, &S::account},
        {"GET", {"api", "v2", "user", "customers"}, &S::workspaces},
        {"PUT", {"api", "v2", "user", "tokens", "*"}, &S::renewGitToken},
        {"GET", {"api", "v2", "user", "permissions", "access", "*"}, &S::permission},
        {"POST", {"api", "v2", "auths"}, &S::webToken},
        {"GET", {"api", "v2", "projects"}, &S::projects},
        {"GET", {"api", "v2", "projects", "*"}, &S::project},
        {"GET", {"api", "v2", "projects", "*", "branches"}, &S::branches},
        {"POST", {"api", "v2", "projects", "*", "branches"}, &S::createBranch},
        {"PUT", {"api", "v2", "projects", "*", "branches", "*"}, &S::editBranch},
        {"DELETE", {"api", "v2", "projects", "*", "branches", "*"}, &S::removeBranch},
        {"PUT", {"api", "v2", "projects", "*", "branches", "*", "recovery"}, &S::recoverBranch},
        {"POST", {"api", "v2", "projects", "*", "branches", "*", "commits"}, &S::createDraft},
        {"PUT", {"api", "v2", "projects", "*", "branches", "*", "commits", "*"}, &S::completeDraft},
        {"PUT", {"api", "v2", "projects", "*", "commits", "*"}, &S::editCommit},
        {"PUT", {"api", "v2", "projects", "*", "diffs", "*", "*", "summary"}, &S::uploadItemSummary},
        {"GET", {"api", "v2", "repositories", "*"}, &S::repository},
        {"GET", {"api", "v2", "repositories", "*", "collaborators"}, &S::collaborators},
        {"GET", {"api", "v2", "repositories", "*", "commits"}, &S::history},
        {"GET", {"api", "v2", "repositories", "*", "commits", "*"}, &S::loadCommit},
        {"POST", {"api", "v2", "repositories", "*", "diffs"}, &S::uploadDiffSummary},
        {"POST", {"api", "v2", "repositories", "*", "diffs", "*", "*", "*", "diff"}, &S::uploadNiceDiff},
        {"POST", {"api", "v2", "repositories", "*", "diffs", "*", "*", "*", "*", "*"}, &S::uploadPreview},
        {"PUT", {"api", "v2", "repositories", "*", "diffs", "*"}, &S::reloadDiff},
        {"PUT", {"api", "v2", "repositories", "*", "diffs", "*", "*"}, &S::reloadDiff},
        {"GET", {"api", "v2", "repositories", "*", "diffs", "*"}, &S::loadDiff},
        {"GET", {"api", "v2", "repositories", "*", "diffs", "*", "*"}, &S::loadDiff},
        {"DELETE", {"api", "v2", "repositories", "*", "diffs", "*", "*"}, &S::deleteDiff},
        {"POST", {"api", "v2", "errors", "url"}, &S::reportAddress},
        {"PUT", {"uploads", "reports", "*"}, &S::uploadReport},
    };
    return table;
}

}  // namespace webservice
