#pragma once
// The client of the web service: one object through which the host talks to the service. It owns the
// session, answers its challenges, holds the signed-in user's id and the deep-link handlers, and turns
// request descriptions into unstarted result operations (the request runner and the all-pages loader).

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include <fundix/Clock.h>
#include <fundix/Date.h>
#include <fundix/ReplicatingOperation.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>
#include <fundix/UserDefaults.h>
#include <tesselmodel/APIResponseError.h>
#include <tesselmodel/ConfigResponse.h>
#include <tesselmodel/Summary.h>
#include <tesselmodel/Token.h>
#include <tesselmodel/VCSProvider.h>

#include "tesselapi/APIRequestOperation.h"
#include "tesselapi/AuthSource.h"
#include "tesselapi/BaseRequests.h"
#include "tesselapi/ClientCertificates.h"
#include "tesselapi/LastLogin.h"
#include "tesselapi/ProviderTokens.h"
#include "tesselapi/SSODomainResult.h"
#include "tesselapi/TokenStorage.h"
#include "tesselapi/URLOpener.h"
#include "tesselapi/URLSession.h"

namespace tessel {
struct Commit;
class CommitItem;
}  // namespace tessel

namespace tesselapi {

// Supplies the service's base URL; read afresh for every request built.
class WithBaseURL {
public:
    virtual ~WithBaseURL() = default;
    virtual fundix::URL baseURL() const = 0;
};

// A condition that can be told to obtain a new token although the stored one has not expired; the
// repeat after a refused token sets it.
class ForceRefreshing {
public:
    virtual ~ForceRefreshing() = default;
    virtual void setForceRefresh(bool force) = 0;
};

// The scheme, host and path of the deep link that ends a provider sign-in (the host registers the
// scheme with the desktop). Links of any other form never act on a sign-in.
struct SignInDeeplink {
    std::string scheme = "kelvane-tessel";
    std::string host = "auth";
    std::string path = "/";
    // Whether `url` has this form (scheme and host compared without case, an empty path as "/").
    bool matches(const fundix::URL& url) const;
};

class API;
using UserUnauthorized = std::function<void(std::function<void(std::optional<fundix::Error>)> completion)>;

struct APISettings {
    std::string clientId = "kelvane-tessel-app";
    // None: the client secret the build carries (`API::builtInClientSecret()`).
    std::optional<std::string> clientSecret;
    // None: `API::defaultUserAgent()`.
    std::optional<std::string> userAgent;
    std::shared_ptr<WithBaseURL> context;
    std::vector<fundix::URL> keychainTrustedApps;
    UserUnauthorized userUnauthorized;
    bool allowInvalidSSL = false;
    // The folder of the application's user defaults (the last login, the keychain migration); none:
    // the folder the environment names (`fundix::UserDefaults::folder()`).
    std::optional<std::filesystem::path> userDefaultsFolder;

    // The session's limits, CA bundle and proxy use (`allowInvalidSSL` above wins over its own).
    SessionConfiguration session;
    // Client certificates: where identities come from (none: no identity) and who picks one (runs on
    // the main queue; none: cancel).
    IdentitySource identitySource;
    IdentityChooser identityChooser;
    // The token validation condition that requests needing a user get; none: `ValidateTokenCondition`.
    // A factory that returns null adds no condition.
    std::function<fundix::ConditionPtr(API& api, bool forceRefresh)> tokenCondition;
    // The current date, against which stored tokens expire; none: the system clock.
    std::function<fundix::Date()> currentDate;

    // Browser sign-in. Pages open through `urlOpener` (none: `DesktopURLOpener`); single sign-on asks
    // the service every `ssoPollInterval` on `clock` (none: the system clock) whether the user has
    // confirmed. A provider sign-in is answered by a deep link of the form `signInDeeplink`.
    std::shared_ptr<URLOpener> urlOpener;
    std::shared_ptr<fundix::Clock> clock;
    std::chrono::milliseconds ssoPollInterval{5'000};
    SignInDeeplink signInDeeplink;
};

class API : public SessionDelegate, public std::enable_shared_from_this<API> {
public:
    using DeeplinkHandler = std::function<void(const fundix::URL&)>;
    using TokenType = tesselapi::TokenType;
    using AuthSource = tesselapi::AuthSource;
    using LastLogin = tesselapi::LastLogin;
    using SSODomainResult = tesselapi::SSODomainResult;
    struct SSOLogin {
        JSONObject user;
        SSODomainResult domain;
    };

    static std::shared_ptr<API> make(APISettings settings);
    // Cancels the client's transfers and stops its session's thread.
    ~API() override;
    API(const API&) = delete;
    API& operator=(const API&) = delete;

    // The client secret of this build: the `TESSEL_CLIENT_SECRET` the build was configured with, or
    // empty. The only place it is read.
    static std::string builtInClientSecret();
    // "KelvaneTessel/<version> (<OS>); <build>" from the main-bundle identity and the running kernel.
    static std::string defaultUserAgent();
    // "Linux " and the first three numbers of the running kernel's release.
    static std::string operatingSystemDescription();
    // The same for a given release text ("6.1.0-18-amd64" gives "Linux 6.1.0"; missing numbers are 0).
    static std::string linuxDescription(std::string_view release);

    const std::string& clientId() const { return clientId_; }
    const std::string& clientSecret() const { return clientSecret_; }
    const std::string& userAgent() const { return userAgent_; }
    const std::shared_ptr<WithBaseURL>& context() const { return context_; }
    const std::vector<fundix::URL>& keychainTrustedApps() const { return keychainTrustedApps_; }
    bool allowInvalidSSL() const { return allowInvalidSSL_; }
    const UserUnauthorized& userUnauthorized() const { return userUnauthorized_; }
    const std::shared_ptr<URLSession>& session() const { return session_; }

    std::optional<std::string> currentUserId() const;
    void setCurrentUserId(std::optional<std::string> userId);
    fundix::Date currentDate() const;

    // Token storage. The service's token items are named by the main-bundle identifier: without one,
    // nothing reads and storing fails.
    // The stored token; none when nothing is stored or the data is no token. Throws
    // `KeychainUnavailableError` when the keychain cannot be asked, which says nothing of the sign-in.
    std::optional<tessel::Token> read(const TokenType& type, const std::string& userId) const;
    // Stores the token (throwing the keychain's error; a failed write keeps the old item), or without
    // one removes the item, ignoring every failure.
    void write(const std::optional<tessel::Token>& token, const TokenType& type, const std::string& userId);
    // Moves the service's tokens of the older item scheme, once per application ("keys migrated").
    void migrate(const std::string& userId);
    // Removes the current user's service and provider tokens and forgets the user; without a current
    // user, does nothing. The last login stays.
    void logout();

    // Sign-in. The token request, the account request with the new token, then both tokens stored
    // under the account's "id"; the value is the account. Token requests are never repeated, their
    // bodies never logged. `currentUserId` is left as it was.
    fundix::ResultOperationPtr<JSONObject> authenticate(const AuthSource& source);
    // A password sign-in that records `LastLogin::email()` once it has succeeded (on the main queue).
    fundix::ResultOperationPtr<JSONObject> authenticate(const std::string& username, const std::string& password);

    // Sign-in in the browser through a hosting provider: a one-time client token, the provider's
    // sign-in page for it, then the deep link back ("state" "success" or "fail"), then the token
    // exchange. Records `LastLogin::provider` on the main queue once it has succeeded.
    fundix::ResultOperationPtr<JSONObject> authenticate(tessel::VCSProvider provider);
    // Single sign-on for a company domain: the domain's lookup, a one-time client token, the identity
    // provider's page for it, then token exchanges every `ssoPollInterval` while the service answers
    // 401. Records `LastLogin::sso(domain)` before handing over the value.
    fundix::ResultOperationPtr<SSOLogin> authenticateSSO(const std::string& domain);
    // A one-time client token from `endpoint`, asked with the client's identifier and secret.
    fundix::ResultOperationPtr<std::string> clientAuthToken(const std::string& endpoint);
    const std::shared_ptr<URLOpener>& urlOpener() const { return urlOpener_; }
    const std::shared_ptr<fundix::Clock>& clock() const { return clock_; }
    std::chrono::milliseconds ssoPollInterval() const { return ssoPollInterval_; }
    const SignInDeeplink& signInDeeplink() const { return signInDeeplink_; }

    // The last way of signing in, in the user defaults; none when absent, unreadable or without a
    // main-bundle identifier. Setting none removes it.
    std::optional<LastLogin> lastLogin() const;
    void setLastLogin(const std::optional<LastLogin>& login);

    // Hosting-provider tokens for git. `obtainToken` copies the token the account carries under
    // "identities", stored under the account's "id"; `refreshToken` has the service renew it (a PUT
    // without body) and stores it under `currentUserId`. Both store it as never expiring for `host`.
    // A missing identity, token or user fails with `APIResponseError::refreshTokenFailed()`.
    fundix::ResultOperationPtr<fundix::Unit> obtainToken(tessel::VCSProvider provider, const std::string& host);
    fundix::ResultOperationPtr<fundix::Unit> refreshToken(tessel::VCSProvider provider, const std::string& host);

    // User endpoints.
    // The fields loaded for a freshly signed-in user.
    static const std::string& accountScope();
    fundix::ResultOperationPtr<JSONArray> workspaces();
    // With `customToken` the request goes with exactly that token and needs no signed-in user.
    fundix::ResultOperationPtr<JSONObject> account(std::optional<tessel::Token> customToken, std::string scope);
    // A fresh one-time web token.
    fundix::ResultOperationPtr<std::string> auths();
    // A link that signs the browser in with a fresh web token and shows `target` (a URL reference,
    // absolute or relative to the base URL).
    fundix::ResultOperationPtr<fundix::URL> navigate(const std::string& target);

    // Handlers are kept under a lock: the host may change them from any thread.
    std::map<std::string, DeeplinkHandler> deeplinkHandlers() const;
    void setDeeplinkHandler(const std::string& name, DeeplinkHandler handler);
    void removeDeeplinkHandler(const std::string& name);
    // Returns at once; every handler is called with the URL later, on the main queue.
    void handleDeeplink(const fundix::URL& url);

    // Answers a challenge: calls `completion` exactly once before it returns.
    void handle(const AuthChallenge& challenge, const ChallengeCompletion& completion);
    void handleChallenge(const AuthChallenge& challenge, const ChallengeCompletion& completion) override {
        handle(challenge, completion);
    }

    // The request runner: one description as an unstarted operation with token validation (when the
    // description needs a user), one repeat after a refused token (unless `repeatsUnauthorized` is
    // false: a sign-in's token request cannot get a better answer by being sent again), and
    // `retryCount` further attempts after any other failure when given.
    template <WithResponseType Request>
    fundix::ResultOperationPtr<typename Request::ResponseType> runRequest(std::shared_ptr<Request> request,
                                                                         std::optional<tessel::Token> token = std::nullopt,
                                                                         std::optional<unsigned> retryCount = std::nullopt,
                                                                         bool logsResult = true,
                                                                         bool repeatsUnauthorized = true);

    // Every page of a list, one after another, as one list. A page that hands out an offset the walk
    // has already asked for fails it (`repeatedPageOffset`).
    fundix::ResultOperationPtr<JSONArray> loadAllPages(std::shared_ptr<PageRequest> request,
                                                       std::optional<JSONObject> offset = std::nullopt,
                                                       JSONArray collected = {});

    // MARK: Discussions and teams. Every identifier goes into the path as one encoded segment.
    fundix::ResultOperationPtr<fundix::Unit> create(const JSONObject& message, const std::string& discussionId);
    fundix::ResultOperationPtr<fundix::Unit> updateMessage(const std::string& id, const JSONObject& message,
                                                           const std::string& discussionId);
    fundix::ResultOperationPtr<fundix::Unit> deleteMessage(const std::string& id, const std::string& discussionId);
    // One page of comments, newest first unless the offset holds a "sort" of its own; an offset that
    // is no object asks for the first page.
    fundix::ResultOperationPtr<PageResponse> messages(const std::string& discussionId,
                                                      const std::optional<fundix::Json>& offset = std::nullopt,
                                                      std::optional<int> limit = std::nullopt);
    fundix::ResultOperationPtr<JSONArray> teams(tessel::VCSProvider provider);
    fundix::ResultOperationPtr<JSONArray> providerProjects(const std::string& teamUserName, tessel::VCSProvider provider);

    // MARK: Diffs. Revisions and identifiers go into paths as one encoded segment each.
    fundix::ResultOperationPtr<fundix::Unit> deleteDiff(const fundix::SHA& fromA, const fundix::SHA& toB,
                                                        const std::string& projectId);
    fundix::ResultOperationPtr<fundix::Unit> uploadDiffSummary(const JSONArray& changes, const fundix::SHA& from,
                                                               const fundix::SHA& to, const std::string& branch,
                                                               const std::string& projectId, const std::string& trailers);
    // The file is read and gzip-compressed when the operation runs; an unreadable file sends nothing.
    fundix::ResultOperationPtr<fundix::Unit> uploadNiceDiff(const fundix::URL& file, const fundix::SHA& from,
                                                            const fundix::SHA& to, const std::string& path,
                                                            const std::string& projectId);
    // Uploads the item's preview images concurrently, then its summary. An item without a type, or a
    // preview whose image would lie outside `previewsContainer`, fails before anything is sent.
    fundix::ResultOperationPtr<fundix::Unit> uploadPreviews(const tessel::SummaryItem& item,
                                                            const fundix::URL& previewsContainer,
                                                            const std::string& filePath, const fundix::SHA& from,
                                                            const fundix::SHA& to, const std::string& projectId);
    fundix::ResultOperationPtr<fundix::Unit> reloadDiff(const fundix::SHA& revision,
                                                        const std::optional<fundix::SHA>& oldRevision,
                                                        const std::string& projectId);
    // The diff object once its job is done; `DiffLoadError` otherwise.
    fundix::ResultOperationPtr<JSONObject> loadDiff(const fundix::SHA& revision,
                                                    const std::optional<fundix::SHA>& oldRevision,
                                                    const std::string& projectId);

    // MARK: Error reports. Asks the service for an upload address, then sends the archive there
    // without the user's token (http and https addresses only).
    fundix::ResultOperationPtr<fundix::Unit> uploadReportArchive(const fundix::URL& url);

    // MARK: Service configuration, asked with the client's identifier and secret (never logged).
    fundix::ResultOperationPtr<tessel::ConfigResponse> config();
    fundix::ResultOperationPtr<std::set<tessel::VCSProvider>> enabledLoginProviders();
    fundix::ResultOperationPtr<std::set<tessel::VCSProvider>> enabledStorageProviders();
    // The reductions of the loose configuration answer (the object the dictionary request hands over).
    static std::set<tessel::VCSProvider> loginProviders(const JSONObject& answer);
    static std::set<tessel::VCSProvider> storageProviders(const JSONObject& answer);

    // MARK: Projects, downloads, commits and branches. Every identifier, revision and path goes into
    // the request path as one encoded segment; answers are handed over as the service sends them.

    // The fields and relations with which projects are read ("select", "populate").
    static const JSONObject& projectQuery();
    fundix::ResultOperationPtr<JSONArray> loadProjects();
    fundix::ResultOperationPtr<JSONObject> loadProject(const std::string& projectId);
    // The repository's web address; only an http or https URL is one.
    fundix::ResultOperationPtr<fundix::URL> repoURL(const std::string& projectId);
    fundix::ResultOperationPtr<JSONArray> collaboratorsFor(const std::string& projectId);
    // The new project's identifier. Absent `team` or `providerProjectId` remove their keys from the body.
    fundix::ResultOperationPtr<std::string> create(const JSONObject& project, const std::string& workspaceId,
                                                   const std::optional<std::string>& team,
                                                   const std::optional<std::string>& providerProjectId);
    // Both reads of the project, then, when asked, the push permission.
    fundix::ResultOperationPtr<fundix::Unit> checkAccess(bool pushAccess, const std::string& projectId,
                                                         const std::string& workspaceId);
    // Fails with the 403 "no.pushaccess" answer unless an action "project.push" has access; an answer
    // without "actions", or whose "actions" is no list of objects, passes.
    fundix::ResultOperationPtr<fundix::Unit> checkPushPermission(const std::string& workspaceId,
                                                                 const std::string& projectId);

    // A document at a revision, fetched with a fresh one-time web token into a private temporary file
    // that the caller takes over. A failed download leaves no file.
    fundix::ResultOperationPtr<fundix::URL> download(const std::string& sketchAtPath, const fundix::SHA& revision,
                                                     const std::string& projectId);
    fundix::ResultOperationPtr<fundix::URL> download(const std::string& filePath, const std::string& projectId,
                                                     const std::string& revision);
    // POSTs to the path and query of `url` on the service itself, whatever host `url` names.
    fundix::ResultOperationPtr<fundix::Unit> performCommon(const fundix::URL& url);

    // The draft's identifier.
    fundix::ResultOperationPtr<std::string> createDraft(const tessel::Commit& commit,
                                                        const std::vector<tessel::CommitItem>& trailers,
                                                        const JSONArray& summary,
                                                        const std::optional<std::string>& sourceBranchId,
                                                        const std::string& branchId, const std::string& projectId);
    fundix::ResultOperationPtr<fundix::Unit> complete(const std::string& draftId, const std::string& branchId,
                                                      const std::string& projectId);
    fundix::ResultOperationPtr<JSONObject> loadCommit(const std::string& hash, const std::string& projectId);
    // Changes fields of a commit on the service.
    fundix::ResultOperationPtr<fundix::Unit> editCommit(const JSONObject& commit, const std::string& commitId,
                                                        const std::string& projectId);

    // Changes fields of a branch on the service.
    fundix::ResultOperationPtr<fundix::Unit> editBranch(const JSONObject& branch, const std::string& branchId,
                                                        const std::string& projectId);
    // The new branch's identifier; the body is `branch` with "parent" set.
    fundix::ResultOperationPtr<std::string> create(const JSONObject& branch, const std::string& parentBranchRemoteId,
                                                   const std::string& projectId);
    fundix::ResultOperationPtr<fundix::Unit> recover(const std::string& branchId, const std::string& projectId);
    fundix::ResultOperationPtr<fundix::Unit> deleteBranch(const std::string& branchId, const std::string& projectId);
    fundix::ResultOperationPtr<JSONArray> branches(const std::string& projectId);
    // One page of a branch's history; an `offset` that is no JSON object asks for the first page.
    fundix::ResultOperationPtr<PageResponse> commitsFor(const std::string& repoBranch,
                                                        const std::optional<std::string>& pathFilter,
                                                        const std::string& projectId,
                                                        const std::optional<fundix::Json>& offset = std::nullopt,
                                                        std::optional<int> limit = std::nullopt);
    // Every document entry of the branch's tree under `directory` (the root when none), in listing
    // order, each with its path from the root. Sub-folders are walked concurrently; entries whose path
    // would leave or repeat their folder are skipped, and a tree deeper than `maxFolderDepth` fails.
    static constexpr std::size_t maxFolderDepth = 64;
    fundix::ResultOperationPtr<JSONArray> filesFor(const std::string& repoBranch,
                                                   const std::optional<std::string>& directory,
                                                   const std::string& projectId);

private:
    explicit API(APISettings settings);
    bool isRefusedToken(const fundix::Error& error) const;
    // The application's user defaults; none until the application has an identifier.
    std::optional<fundix::UserDefaults> userDefaults() const;
    // The walk from `offset` on, with every offset it has asked for.
    fundix::ResultOperationPtr<JSONArray> loadPages(std::shared_ptr<PageRequest> request, std::optional<JSONObject> offset,
                                                    JSONArray collected, std::vector<JSONObject> asked);

    std::string clientSecret_;
    std::string clientId_;
    std::string userAgent_;
    std::shared_ptr<WithBaseURL> context_;
    std::vector<fundix::URL> keychainTrustedApps_;
    bool allowInvalidSSL_;
    std::optional<std::filesystem::path> userDefaultsFolder_;
    UserUnauthorized userUnauthorized_;
    IdentitySource identitySource_;
    IdentityChooser identityChooser_;
    std::function<fundix::ConditionPtr(API&, bool)> tokenCondition_;
    std::function<fundix::Date()> currentDate_;
    SessionConfiguration sessionConfiguration_;
    std::shared_ptr<URLSession> session_;
    std::shared_ptr<URLOpener> urlOpener_;
    std::shared_ptr<fundix::Clock> clock_;
    std::chrono::milliseconds ssoPollInterval_;
    SignInDeeplink signInDeeplink_;

    mutable std::shared_mutex userMutex_;
    std::optional<std::string> currentUserId_;
    mutable std::mutex deeplinkMutex_;
    std::map<std::string, DeeplinkHandler> deeplinkHandlers_;
};

template <WithResponseType Request>
fundix::ResultOperationPtr<typename Request::ResponseType> API::runRequest(std::shared_ptr<Request> request,
                                                                           std::optional<tessel::Token> token,
                                                                           std::optional<unsigned> retryCount,
                                                                           bool logsResult, bool repeatsUnauthorized) {
    using Value = typename Request::ResponseType;
    const bool userRequired = request->userRequired();
    auto operation = std::make_shared<APIRequestOperation<Request>>(std::move(request), context_->baseURL(), session_,
                                                                    userAgent_, std::move(token));
    operation->setLogsResult(logsResult);
    if (userRequired && tokenCondition_) {
        if (auto condition = tokenCondition_(*this, false)) operation->addCondition(std::move(condition));
    }
    std::vector<fundix::RetryHandler<Value>> handlers;
    // One repeat after a refused token, with a new token even if the stored one has not expired.
    if (repeatsUnauthorized) handlers.push_back(fundix::RetryHandler<Value>::on(
        [](const fundix::Error& e) { return tessel::matches(e, tessel::APIResponseError::unauthorized()); }, 1,
        [](fundix::ResultOperation<Value>& next, const fundix::Error&, int) {
            for (const auto& condition : next.operationConditions())
                if (auto refreshing = std::dynamic_pointer_cast<ForceRefreshing>(condition)) refreshing->setForceRefresh(true);
        }));
    if (retryCount) handlers.push_back(fundix::RetryHandler<Value>::times(static_cast<int>(*retryCount)));
    auto wrapped = fundix::retry<Value>(operation, std::move(handlers));
    wrapped->setLogsResult(logsResult);
    return wrapped;
}

}  // namespace tesselapi
