#pragma once
// The stand-in's answers: one request (method, decoded path segments, query, body, bearer token) in,
// one reply out. Routing and state live here; HTTP and TLS are the server's (WebService.cpp).

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ServiceData.h"

namespace webservice {

struct Request {
    std::string method;
    std::vector<std::string> segments;  // the path's segments, each percent-decoded on its own
    std::multimap<std::string, std::string> query;
    std::string body;
    std::optional<std::string> bearer;

    std::optional<std::string> parameter(const std::string& name) const;
};

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

class Service {
public:
    explicit Service(ServiceData data);

    // The address clients reach the service at; known once the server has bound its port.
    void setBaseURL(std::string baseURL);
    Reply handle(const Request& request);
    void expireAccessTokens();

    // The path as it may be logged: one-time tokens and upload addresses redacted.
    static std::string loggablePath(const std::vector<std::string>& rawSegments);

    struct Route;

private:
    struct WebToken {
        std::string user;
        fundix::Date expiresAt;
    };
    struct UploadSlot {
        std::string user;
        std::string fileName;
        fundix::Date expiresAt;
    };

    // Handlers; each runs under the lock (a download lets go of it for reading the repository).
    Reply token(const Request&);
    Reply config(const Request&);
    Reply account(const Request&);
    Reply workspaces(const Request&);
    Reply renewGitToken(const Request&);
    Reply permission(const Request&);
    Reply webToken(const Request&);
    Reply projects(const Request&);
    Reply project(const Request&);
    Reply repository(const Request&);
    Reply collaborators(const Request&);
    Reply branches(const Request&);
    Reply createBranch(const Request&);
    Reply editBranch(const Request&);
    Reply removeBranch(const Request&);
    Reply recoverBranch(const Request&);
    Reply createDraft(const Request&);
    Reply completeDraft(const Request&);
    Reply loadCommit(const Request&);
    Reply editCommit(const Request&);
    Reply history(const Request&);
    Reply folder(const Request&);
    Reply uploadDiffSummary(const Request&);
    Reply uploadNiceDiff(const Request&);
    Reply uploadPreview(const Request&);
    Reply uploadItemSummary(const Request&);
    Reply reloadDiff(const Request&);
    Reply loadDiff(const Request&);
    Reply deleteDiff(const Request&);
    Reply reportAddress(const Request&);
    Reply uploadReport(const Request&);
    Reply download(const Request&, std::unique_lock<std::mutex>& lock);

    static const std::vector<Route>& routes();

    const User& signedIn(const Request& request) const;
    Project& memberProject(const std::string& projectId, const User& user);
    std::vector<Branch> allBranches(Project& project) const;
    Branch& knownBranch(Project& project, const std::string& branchId);
    Json projectJson(const Project& project, const User& user) const;
    Json branchJson(const Project& project, const Branch& branch) const;
    Json issueTokens(const std::string& userId);
    std::filesystem::path diffFolder(const Project& project, const std::string& to, const std::optional<std::string>& from) const;

    std::mutex mutex_;
    ServiceData data_;
    std::string baseURL_;
    std::map<std::string, WebToken> webTokens_;
    std::map<std::string, UploadSlot> uploads_;
};

}  // namespace webservice
