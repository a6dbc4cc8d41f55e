#pragma once
// The per-project facade of the repository service. Every request builds operations and returns them
// unstarted; the repository getter it hands them opens (and when needed prepares) the project's
// repository under the manager's home folder.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Atomic.h>
#include <fundix/Condition.h>
#include <fundix/FilePath.h>
#include <fundix/ReplacementPolicy.h>
#include <fundix/ResultOperation.h>
#include <fundix/SHA.h>
#include <fundix/URL.h>
#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/ExtendedCommit.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/GitRemote.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/MergeInput.h>
#include <tesselmodel/Project.h>
#include <tesselmodel/RefName.h>

#include "ravelin/FindRecentCommonRevisionOperation.h"
#include "ravelin/Ravelin.h"
#include "ravelin/RepoOperation.h"
#include "ravelin/RetryPolicies.h"

namespace ravelin {

class RepoRequestService : public std::enable_shared_from_this<RepoRequestService> {
public:
    RepoRequestService(tessel::GitProjectInfo project, std::shared_ptr<Ravelin> ravelin);
    RepoRequestService(const RepoRequestService&) = delete;
    RepoRequestService& operator=(const RepoRequestService&) = delete;

    const tessel::GitProjectInfo project;
    std::shared_ptr<Ravelin> ravelin;

    // The current name of the repository folder under the home folder.
    std::string repoName() const { return repoName_->value(); }

    // Opens the repository anew on every call. Under the manager's folder lock it checks that the
    // folder holds this project's repository, and otherwise creates one under a free name, records the
    // project in its configuration and tells the delegate.
    GetRepo makeGetRepo() const;

    // Unstarted, under the repository's exclusion: deletes the working folder and puts an empty
    // repository in its place.
    fundix::ResultOperationPtr<fundix::Unit> recreateRepo();

    // "getFileCache:" and the key: one lookup-or-fill of a cache entry at a time.
    static fundix::UniqueIdentifier fileCacheCondition(const std::string& key);

    // MARK: Requests (each returned unstarted)

    // Sets the remote from the host's URL, asks for the proxy, then fetches under both retry policies.
    // Fails at once, running nothing, when the repository cannot be opened.
    fundix::ResultOperationPtr<fundix::Unit> fetch();
    // Sets the remote from the host's URL, asks for the proxy, then pushes the items under both retry
    // policies; pushes are not tracked as running work.
    fundix::ResultOperationPtr<fundix::Unit> push(std::vector<tessel::RemoteRefItem> items);
    // Writes one commit of the items on the branch.
    fundix::ResultOperationPtr<tessel::Commit> put(std::vector<tessel::CommitItem> items, const std::string& branch,
                                                   std::optional<std::vector<fundix::SHA>> parents,
                                                   const std::string& authorName, const std::string& email,
                                                   const std::string& comment);
    // Every commit from `to` back to the child of `from`, each with its change set.
    fundix::ResultOperationPtr<std::vector<tessel::ExtendedCommit>> getChangeSet(
        std::optional<fundix::SHA> from, fundix::SHA to, tessel::FilePathFilter filter,
        std::optional<fundix::SHA> excluding, std::optional<std::int64_t> limit = std::nullopt);
    // What a merge of the remote-tracking branch `source` into `target` brings, per file. `targetId`
    // names the target branch for the caller and changes nothing.
    fundix::ResultOperationPtr<tessel::MergeInput> mergeChangeSet(const std::string& source, const std::string& target,
                                                                 const std::string& master, const tessel::BranchId& targetId,
                                                                 tessel::FilePathFilter filter,
                                                                 std::map<fundix::FilePath, tessel::FileId> targetFiles);
    // The cached copy of a file or folder at a revision or branch head. By revision the disk cache is
    // asked first and a miss restores the file (one lookup-or-fill of an entry at a time); by branch
    // the head's last revision of the path is restored and stored under that revision.
    fundix::ResultOperationPtr<fundix::URL> getFile(const fundix::FilePath& path, const tessel::CommitLink& at);
    // The design-document folder at the link, zipped into a document and placed at the destination
    // that `to` names (asked once to name the archive and once to place it).
    fundix::ResultOperationPtr<fundix::URL> getSketchArchive(const fundix::FilePath& path, const tessel::CommitLink& at,
                                                             std::function<fundix::URL()> to,
                                                             fundix::ReplacementPolicy replacementPolicy);
    // The disk-cache key of a file at a revision: remote id, the path's hash and the revision.
    std::string fileCacheKey(const fundix::FilePath& path, const fundix::SHA& revision) const;

    // The latest revision that changed the file, as seen from the link.
    fundix::ResultOperationPtr<fundix::SHA> revision(const fundix::FilePath& path, const tessel::CommitLink& upTo);
    // The commits of `source` that `target` lacks, after making sure the repository has a remote.
    fundix::ResultOperationPtr<std::vector<tessel::Commit>> uniqueCommits(const tessel::CommitLink& source,
                                                                          const tessel::CommitLink& target);
    // Not retried.
    fundix::ResultOperationPtr<std::optional<RecentCommonRevisionResult>> findRecentCommonRevision(
        const std::string& firstBranch, const std::string& secondBranch, RecentCommitOptions options);
    // The commits of the given ids that the walk from `from` reaches, in walk order.
    fundix::ResultOperationPtr<std::vector<tessel::Commit>> annotate(const std::vector<fundix::SHA>& revisions,
                                                                     const tessel::CommitLink& from);

    // The remote step: with `refresh` false an existing first remote is reused; otherwise, or when
    // there is none, the host's URL is written into the repository's remote.
    fundix::ResultOperationPtr<tessel::GitRemote> remoteOperation(bool refresh);

    // MARK: Retry policies (the wrappers are returned unstarted)

    // The request policy; its repairs are new requests of this service.
    template <class T>
    std::shared_ptr<fundix::ReplicatingOperation<T>> requestRetryPolicy(fundix::ResultOperationPtr<T> operation) {
        return fundix::retry(std::move(operation), retryHandlers<T>(requestRetryRules(repairs())));
    }
    // The same, for a repository operation: the wrapper answers with the operation's ids.
    template <class T>
    std::shared_ptr<ReplicatingRepoOperation<T>> requestRetryPolicyForRepoOperation(fundix::ResultOperationPtr<T> operation) {
        return std::make_shared<ReplicatingRepoOperation<T>>(std::move(operation),
                                                             retryHandlers<T>(requestRetryRules(repairs())));
    }
    // The network policy of fetch and push. Every attempt, the first and each repeat, holds the
    // repository's exclusion and the host's authorisation condition (false for the first attempt, true
    // for repeats); with `tracked`, every attempt is registered with the manager while it runs, so
    // that removing the project or stopping everything reaches a repeated attempt too.
    template <class T>
    std::shared_ptr<fundix::ReplicatingOperation<T>> networkRetryPolicy(fundix::ResultOperationPtr<T> operation, bool tracked) {
        return std::make_shared<PreparedAttemptsRetry<T>>(std::move(operation), retryHandlers<T>(networkRetryRules()),
                                                          networkAttemptPreparation(tracked));
    }

    // The repairs of the request policy: a fetch of this service, or a recreation followed by one.
    RetryRepairs repairs();

private:
    std::function<void(fundix::ResultOperationBase&, bool)> networkAttemptPreparation(bool tracked);
    // The remote step and the proxy, then the network operation that `make` builds from them.
    template <class Make>
    fundix::ResultOperationPtr<fundix::Unit> networkRequest(Make make);
    fundix::ResultOperationPtr<tessel::GitRemote> setRemoteOperation(const fundix::URL& url);
    fundix::ResultOperationPtr<fundix::URL> makeGetFileOperation(const fundix::FilePath& path,
                                                                 std::optional<std::string> branch,
                                                                 std::optional<fundix::SHA> revision);

    std::shared_ptr<fundix::Atomic<std::string>> repoName_;

};

}  // namespace ravelin
