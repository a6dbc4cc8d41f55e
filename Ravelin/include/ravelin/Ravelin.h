#pragma once
// The entry object of the Git repository service: one repository folder per project under a home
// folder that the host chooses, one request service per project (shared while anyone holds it), the
// running fetches of each project so they can be stopped, and the removal of a project's repository.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <fundix/Atomic.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/Locking.h>
#include <fundix/OperationCondition.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/Proxy.h>

#include "ravelin/RavelinContext.h"

namespace ravelin {

class RepoRequestService;

class Ravelin : public std::enable_shared_from_this<Ravelin> {
public:
    // The proxy for the remote's address (each address has its own: one host may need the proxy and
    // another not).
    using ProxyProvider = std::function<fundix::ResultOperationPtr<std::optional<tessel::Proxy>>(const fundix::URL& remote)>;
    using RemoteProvider = std::function<fundix::ResultOperationPtr<fundix::URL>(const tessel::GitProjectInfo&)>;
    // The flag is false for a first attempt and true for the attempts after a failure.
    using AuthConditionProvider = std::function<fundix::ConditionPtr(const tessel::GitProjectInfo&, bool retry)>;

    struct Setup {
        fundix::OperationQueuePtr queue;
        // Holds one repository folder per project; made with the first repository when missing.
        std::filesystem::path homeDir;
        std::shared_ptr<RavelinContext> context;
        std::shared_ptr<fundix::DiskCacheContext> cache;
        // Serialises the creation and removal of repository folders of all projects.
        std::shared_ptr<fundix::Locking> repoDirLock;
        ProxyProvider proxy;
        RemoteProvider getRemote;
        AuthConditionProvider authCondition;
        std::weak_ptr<RavelinDelegate> delegate;
        bool allowInvalidSSL = false;
        // The authorities git trusts for the remotes' certificates (a PEM file); none: git's own.
        std::optional<std::string> caFile;
        // Seconds a network transfer may stay below 1 KB/s before it fails; 0: no limit.
        std::int64_t stallSeconds = 0;
    };

    explicit Ravelin(Setup setup);
    static std::shared_ptr<Ravelin> make(Setup setup);
    Ravelin(const Ravelin&) = delete;
    Ravelin& operator=(const Ravelin&) = delete;

    const fundix::OperationQueuePtr queue;
    const std::shared_ptr<fundix::DiskCacheContext> cache;
    const bool allowInvalidSSL;
    const std::optional<std::string> caFile;
    const std::int64_t stallSeconds;
    const ProxyProvider proxy;
    const RemoteProvider getRemote;
    const AuthConditionProvider authCondition;
    const std::filesystem::path homeDir;
    const std::shared_ptr<RavelinContext> context;
    const std::shared_ptr<fundix::Locking> repoDirLock;

    std::shared_ptr<RavelinDelegate> delegate() const;
    void setDelegate(std::weak_ptr<RavelinDelegate> delegate);

    // The project's request service; the info of the call that created it stays in force while it lives.
    std::shared_ptr<RepoRequestService> repo(const tessel::GitProjectInfo& project);

    // Unstarted: cancels the project's tracked work, deletes its repository folder when a name is given
    // and forgets its request service. The name must be one ordinary folder name under the home folder;
    // any other name fails the operation before anything is done.
    fundix::ResultOperationPtr<fundix::Unit> removeRepo(const std::string& projectId,
                                                        const std::optional<std::string>& repo);

    // Cancels every tracked operation of every project, at once; waits for none.
    void stopAll();
    // Ends the network work of every project for good: the running fetches and pushes are cancelled
    // (their git runs ended) and every network attempt from now on fails as cancelled, retries
    // included. For a program asked to stop: nothing starts git again behind its back.
    void stopNetwork();
    bool networkStopped() const { return networkStopped_.load(); }
    // Registers a running network attempt (a fetch or a push) until it finishes.
    void trackNetworkAttempt(const fundix::OperationPtr& operation);

    // Registers a running operation of a project until it finishes.
    void trackOperation(const fundix::OperationPtr& operation, const std::string& projectId);
    // The tracked operations of a project, for inspection.
    std::set<fundix::OperationPtr> trackedOperations(const std::string& projectId) const;

private:
    fundix::Atomic<std::map<std::string, std::weak_ptr<RepoRequestService>>> services_;
    fundix::Atomic<std::map<std::string, std::set<fundix::OperationPtr>>> operations_;
    fundix::Atomic<std::weak_ptr<RavelinDelegate>> delegate_;
    fundix::Atomic<std::set<fundix::OperationPtr>> networkAttempts_;
    std::atomic<bool> networkStopped_{false};
};

// Whether a name is one ordinary folder name: not empty, not "." or "..", no "/" and no NUL.
bool isRepoFolderName(std::string_view name);

// A repository folder name that would not stay one folder under the home folder.
class InvalidRepoNameError final : public fundix::ErrorImpl<InvalidRepoNameError> {
public:
    explicit InvalidRepoNameError(std::string name) : name(std::move(name)) {}
    std::string name;
    std::string description() const override;
    friend bool operator==(const InvalidRepoNameError&, const InvalidRepoNameError&) = default;
};

}  // namespace ravelin
