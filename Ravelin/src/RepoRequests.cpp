// The requests of a project's request service.
#include <ravelin/RepoRequestService.h>

#include <fundix/OperationObserver.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/CommitOperation.h"
#include "ravelin/FetchOperation.h"
#include "ravelin/GetChangeSetOperation.h"
#include "ravelin/MergeChangeSetOperation.h"
#include "ravelin/MergeInputConversion.h"
#include "ravelin/PushOperation.h"
#include "ravelin/SetRemoteOperation.h"
#include "ravelin/FindUniqueCommitsOperation.h"
#include "ravelin/GetLatestRevisionOperation.h"
#include "ravelin/ListCommitsOperation.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {

namespace {

// Registers an attempt with the manager when it starts: as a network attempt, and when `tracked` as
// running work of the project.
class TrackingObserver final : public fundix::OperationObserver {
public:
    TrackingObserver(std::weak_ptr<Ravelin> ravelin, std::string projectId, bool tracked)
        : ravelin_(std::move(ravelin)), projectId_(std::move(projectId)), tracked_(tracked) {}
    void operationDidStart(const fundix::OperationPtr& operation) override {
        // The manager is held weakly, so a waiting attempt's observer does not keep it alive; once
        // it is gone there is nothing to register with.
        auto ravelin = ravelin_.lock();
        if (!ravelin) return;
        ravelin->trackNetworkAttempt(operation);
        if (tracked_) ravelin->trackOperation(operation, projectId_);
    }

private:
    std::weak_ptr<Ravelin> ravelin_;
    std::string projectId_;
    bool tracked_;
};

// Fails every network attempt once the manager's network work was stopped.
class NetworkOpenCondition final : public fundix::OperationCondition {
public:
    explicit NetworkOpenCondition(std::weak_ptr<Ravelin> ravelin) : ravelin_(std::move(ravelin)) {}
    std::string name() const override { return "NetworkOpen"; }
    void evaluate(fundix::ResultOperationBase&, std::function<void(fundix::OperationConditionResult)> completion) override {
        auto ravelin = ravelin_.lock();
        // A manager that no longer exists counts as stopped. The check is made when the condition
        // is evaluated, so a stop also catches attempts that were asked for earlier and are still
        // waiting.
        if (!ravelin || ravelin->networkStopped()) return completion(fundix::OperationConditionResult::failed(fundix::RunError::cancelled()));
        completion(fundix::OperationConditionResult::satisfied());
    }

private:
    std::weak_ptr<Ravelin> ravelin_;
};

}  // namespace

// Two repairs for the retry policies: a plain fetch, and a rebuild of the repository followed by a
// fetch. Both hold the service itself, so it stays alive as long as a repair may still be run.
RetryRepairs RepoRequestService::repairs() {
    auto self = shared_from_this();
    return RetryRepairs{
        [self]() -> fundix::OperationPtr { return self->fetch(); },
        [self]() -> fundix::OperationPtr {
            // The fetch is made inside the callback because fetch() opens the repository as soon
            // as it is called. Made earlier, it would hold a repository whose folder recreateRepo
            // is about to remove. The rebuilt repository is empty until this fetch fills it.
            return self->recreateRepo()->then([self] { return self->fetch(); });
        },
    };
}

// Returns a function that sets up a single network attempt. It is given each attempt along with
// whether that attempt is a retry, and the conditions it adds are wrapped by forThisAttempt to
// belong to that attempt.
std::function<void(fundix::ResultOperationBase&, bool)> RepoRequestService::networkAttemptPreparation(bool tracked) {
    auto manager = ravelin;
    auto info = project;
    return [manager, info, tracked](fundix::ResultOperationBase& attempt, bool retry) {
        // The same project mutex that RepoOperationCore puts on exclusive operations, so a network
        // attempt and such an operation never work on one project's repository at the same time.
        attempt.addCondition(forThisAttempt(repoMutex(info.id)));
        attempt.addCondition(forThisAttempt(std::make_shared<NetworkOpenCondition>(manager)));
        if (manager->authCondition) {
            // The host's hook learns whether this is a retry and may return null, in which case
            // the attempt runs without an authentication condition.
            if (auto condition = manager->authCondition(info, retry)) attempt.addCondition(forThisAttempt(condition));
        }
        attempt.addObserver(std::make_shared<TrackingObserver>(manager, info.id, tracked));
    };
}

// Gives the remote to work with. Without `refresh`, a usable remote in the configuration is
// returned at once, read on the calling thread. With `refresh`, or when that read fails, the host
// is asked for the address and setRemoteOperation is run with it before the result is delivered.
fundix::ResultOperationPtr<tessel::GitRemote> RepoRequestService::remoteOperation(bool refresh) {
    auto getRepo = makeGetRepo();
    if (!refresh) {
        try {
            auto repo = getRepo();
            // A configured remote with an unusable address makes gitRemote throw, so it ends up at
            // the host just like a missing one.
            if (auto remote = firstRemote(repo.get())) {
                return fundix::ResultOperation<tessel::GitRemote>::value(gitRemote(*remote));
            }
        } catch (...) {
            // Any failure here sends the request to the host for the remote.
        }
    }
    // The host's hook is optional, and without it the caller gets a failed operation rather than
    // an exception.
    if (!ravelin->getRemote) {
        return fundix::ResultOperation<tessel::GitRemote>::fail(fundix::RunError::requirementNotSet("getRemote", __FILE__, __LINE__));
    }
    auto self = shared_from_this();
    return ravelin->getRemote(project)->chain([self](const fundix::URL& url) { return self->setRemoteOperation(url); });
}

fundix::ResultOperationPtr<tessel::GitRemote> RepoRequestService::setRemoteOperation(const fundix::URL& url) {
    auto op = std::make_shared<SetRemoteOperation>(url, makeGetRepo(), project.id);
    return requestRetryPolicy<tessel::GitRemote>(op);
}

// `make` is given the repository opened at request time and the parameters without their timing
// callback, and returns the timing callback and the network operation.
template <class Make>
fundix::ResultOperationPtr<fundix::Unit> RepoRequestService::networkRequest(Make make) {
    SharedRepository repo;
    try {
        // Opens the repository on the caller's thread, creating it if it does not exist yet. A
        // failure is handed back as a failed operation, so callers have one way to handle errors.
        repo = makeGetRepo()();
    } catch (...) {
        return fundix::ResultOperation<fundix::Unit>::fail(fundix::Error::current());
    }
    auto self = shared_from_this();
    // Called before any step of the chain runs, so `make` sees the repository as it is at request
    // time, before the remote step or the transfer can change it.
    auto prepared = make(repo);  // {timing callback, build(parameters) -> {operation, tracked}}
    // The proxy is the one for the remote's own address, known once the remote step has it.
    return remoteOperation(true)->chain([self, repo, prepared](const tessel::GitRemote& remote) {
        // An address that does not parse as a URL, or a manager without a proxy hook, leads to no
        // proxy; the request goes on either way.
        auto url = fundix::URL::parse(remote.url);
        auto proxy = self->ravelin->proxy && url ? self->ravelin->proxy(*url)
                                                 : fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt);
        return proxy->chain([self, repo, prepared, remote](const std::optional<tessel::Proxy>& proxy) {
            // The parameters are filled in only here, where both the remote and the proxy are
            // known. The manager's settings are read at this point too, so a change made after the
            // request but before this step still takes effect.
            GitNetworkOperation::Parameters parameters;
            parameters.timingCallback = prepared.timing;
            parameters.repo = repo;
            parameters.disableSSL = self->ravelin->allowInvalidSSL;
            parameters.remote = remote;
            parameters.proxy = proxy;
            parameters.caFile = self->ravelin->caFile;
            parameters.stallSeconds = self->ravelin->stallSeconds;
            fundix::ResultOperationPtr<fundix::Unit> operation = prepared.build(std::move(parameters));
            // The network policy goes around the operation and the request policy around that, so
            // the outer one deals only with what the inner one lets through.
            auto network = self->networkRetryPolicy<fundix::Unit>(operation, prepared.tracked);
            return self->requestRetryPolicy<fundix::Unit>(network);
        });
    });
}

namespace {

// What `make` hands to networkRequest. The timing callback stands apart from `build` because
// networkRequest puts it into the parameters before `build` is called with them. `tracked` decides
// whether TrackingObserver also registers the attempts as running work of the project.
struct NetworkWork {
    std::function<void(double)> timing;
    std::function<fundix::ResultOperationPtr<fundix::Unit>(GitNetworkOperation::Parameters)> build;
    bool tracked;
};

// Reports a duration to the host's analytics, when the manager and its analytics are still there.
std::function<void(double)> report(std::weak_ptr<Ravelin> manager, void (RV_Analytics::*method)(double)) {
    return [manager, method](double duration) {
        auto ravelin = manager.lock();
        if (!ravelin || !ravelin->context) return;
        // The method is chosen by the caller through a member pointer, so fetch and push share
        // this one function for their different reports.
        if (auto analytics = ravelin->context->analytics()) ((*analytics).*method)(duration);
    };
}

}  // namespace

fundix::ResultOperationPtr<fundix::Unit> RepoRequestService::fetch() {
    std::weak_ptr<Ravelin> manager = ravelin;
    // The library gives 1 for an empty repository, 0 for one with content and a negative code on
    // failure; a failure is therefore counted as not empty and reported as an ordinary fetch.
    return networkRequest([manager](const SharedRepository& repo) {
        // Whether the repository had no commits is decided now, when the fetch is asked for.
        const bool wasEmpty = git_repository_is_empty(repo.get()) == 1;
        return NetworkWork{
            report(manager, wasEmpty ? &RV_Analytics::firstFetchFinished : &RV_Analytics::fetchFinished),
            [](GitNetworkOperation::Parameters parameters) -> fundix::ResultOperationPtr<fundix::Unit> {
                return FetchOperation::make(std::move(parameters));
            },
            true,
        };
    });
}

// The items are copied into the build callback, since the operation is made only after the remote
// and proxy steps, long after this call has returned. A push counts as a network attempt but not
// as running work of the project.
fundix::ResultOperationPtr<fundix::Unit> RepoRequestService::push(std::vector<tessel::RemoteRefItem> items) {
    std::weak_ptr<Ravelin> manager = ravelin;
    return networkRequest([manager, items = std::move(items)](const SharedRepository&) {
        return NetworkWork{
            report(manager, &RV_Analytics::pushFinished),
            [items](GitNetworkOperation::Parameters parameters) -> fundix::ResultOperationPtr<fundix::Unit> {
                return PushOperation::make(items, std::move(parameters));
            },
            false,
        };
    });
}

// makeGetRepo only hands over the function that opens the repository, so unlike networkRequest
// this method does not open it itself.
fundix::ResultOperationPtr<tessel::Commit> RepoRequestService::put(std::vector<tessel::CommitItem> items,
                                                                  const std::string& branch,
                                                                  std::optional<std::vector<fundix::SHA>> parents,
                                                                  const std::string& authorName, const std::string& email,
                                                                  const std::string& comment) {
    auto op = std::make_shared<CommitOperation>(makeGetRepo(), project.id, branch, false, std::move(items),
                                                std::move(parents), comment, authorName, email);
    return requestRetryPolicyForRepoOperation<tessel::Commit>(op);
}

fundix::ResultOperationPtr<std::vector<tessel::ExtendedCommit>> RepoRequestService::getChangeSet(
    std::optional<fundix::SHA> from, fundix::SHA to, tessel::FilePathFilter filter, std::optional<fundix::SHA> excluding,
    std::optional<std::int64_t> limit) {
    ChangeSetArgs args{std::move(from), std::move(to), std::move(filter), std::move(excluding), limit};
    auto op = std::make_shared<GetChangeSetOperation>(makeGetRepo(), project.id, std::move(args));
    return requestRetryPolicyForRepoOperation<std::vector<tessel::ExtendedCommit>>(op);
}

fundix::ResultOperationPtr<tessel::MergeInput> RepoRequestService::mergeChangeSet(
    const std::string& source, const std::string& target, const std::string& master, const tessel::BranchId& targetId,
    tessel::FilePathFilter filter, std::map<fundix::FilePath, tessel::FileId> targetFiles) {
    (void)targetId;
    // Both names become commit links for the operation, while `master` plays no part in it and is
    // used only in the conversion below.
    MergeChangeSetArgs args{tessel::CommitLink::targetCommit(source), tessel::CommitLink::targetCommit(target),
                            std::move(filter), std::move(targetFiles)};
    auto op = std::make_shared<MergeChangeSetOperation>(makeGetRepo(), project.id, std::move(args));
    auto wrapped = requestRetryPolicyForRepoOperation<tessel::MergeModificationChangeSet>(op);
    return wrapped->thenConvert([source, target, master](const tessel::MergeModificationChangeSet& changeSet) {
        // Mind the order: mergeInput takes the master before the target, and as all three are
        // plain strings the compiler would not notice a swap.
        return mergeInput(changeSet, source, master, target);
    });
}

fundix::ResultOperationPtr<fundix::SHA> RepoRequestService::revision(const fundix::FilePath& path,
                                                                    const tessel::CommitLink& upTo) {
    auto op = std::make_shared<GetLatestRevisionOperation>(makeGetRepo(), project.id, upTo, path);
    return requestRetryPolicy<fundix::SHA>(op);
}

fundix::ResultOperationPtr<std::vector<tessel::Commit>> RepoRequestService::uniqueCommits(const tessel::CommitLink& source,
                                                                                         const tessel::CommitLink& target) {
    auto op = std::make_shared<FindUniqueCommitsOperation>(makeGetRepo(), project.id, source, target);
    fundix::ResultOperationPtr<std::vector<tessel::Commit>> wrapped = requestRetryPolicy<std::vector<tessel::Commit>>(op);
    // The remote step comes first because a link naming a branch is looked up among the branches
    // of the configured remote, as commitOID does, and cannot be found without one. With a usable
    // remote already configured, this costs just a local read and the host is not asked.
    return remoteOperation(false)->chainOrCancel([wrapped] { return wrapped; });
}

fundix::ResultOperationPtr<std::optional<RecentCommonRevisionResult>> RepoRequestService::findRecentCommonRevision(
    const std::string& firstBranch, const std::string& secondBranch, RecentCommitOptions options) {
    // Declared with the base pointer type so that the callback below returns exactly the type the
    // chain expects. Unlike the other requests here, this operation is handed on without a retry
    // policy around it.
    fundix::ResultOperationPtr<std::optional<RecentCommonRevisionResult>> op =
        std::make_shared<FindRecentCommonRevisionOperation>(makeGetRepo(), project.id, firstBranch, secondBranch, options);
    return remoteOperation(false)->chainOrCancel([op] { return op; });
}

fundix::ResultOperationPtr<std::vector<tessel::Commit>> RepoRequestService::annotate(const std::vector<fundix::SHA>& revisions,
                                                                                    const tessel::CommitLink& from) {
    // The operation takes the starting link before the revisions, the reverse of this method's own
    // order.
    auto op = std::make_shared<ListCommitsOperation>(makeGetRepo(), project.id, from, revisions);
    return requestRetryPolicyForRepoOperation<std::vector<tessel::Commit>>(op);
}

}  // namespace ravelin
