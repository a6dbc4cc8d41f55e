/*
 * Lists commits along the first-parent chain from a branch or a commit, either all of them or just
 * the requested revisions. executeSync resolves the starting commit, walks from it and converts
 * what it keeps. Cancellation goes through a separate atomic flag, which the run polls between
 * steps and turns into an error.
 */
#include <ravelin/ListCommitsOperation.h>

#include <algorithm>

#include <tesselmodel/RepoError.h>

#include "ravelin/CommitConversion.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {

ListCommitsOperation::ListCommitsOperation(GetRepo getRepo, std::string projectId, tessel::CommitLink fromCommit,
                                           std::optional<std::vector<fundix::SHA>> revisions)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::annotateRevisions), true),
      fromCommit(std::move(fromCommit)),
      revisions(std::move(revisions)) {}

// The cancelled flag is not copied, so a copy does not inherit a cancellation of the original.
ListCommitsOperation::ListCommitsOperation(const ListCommitsOperation& other)
    : ReplicatableRepoOperation(other), fromCommit(other.fromCommit), revisions(other.revisions) {}

// While the operation is unfinished, just the flag is set and the run ends itself at its next
// check; the base is told once it has finished.
void ListCommitsOperation::cancel() {
    operationCancelled_.store(true);
    if (isFinished()) RepoOperationBase::cancel();
}

void ListCommitsOperation::throwIfCancelled() const {
    if (operationCancelled_.load()) throw fundix::RunError::cancelled();
}

std::vector<tessel::Commit> ListCommitsOperation::executeSync() {
    auto repo = getRepo();
    std::vector<std::string> wanted;
    if (revisions) {
        for (const auto& sha : *revisions) wanted.push_back(sha.rawValue);
    }
    log(fundix::LogLevel::info, [&] {
        return "Listing commits from " + linkText(fromCommit) + " for " + std::to_string(wanted.size()) + " revisions in " +
               workdirName(repo.get());
    });

    GitCommit start;
    if (const auto* branch = fromCommit.branch()) {
        auto ref = remoteBranch(repo.get(), *branch);
        start = branchCommit(repo.get(), ref.get());
    } else {
        git_oid oid = oidFromText(fromCommit.commit()->rawValue);
        git_object* raw = nullptr;
        gitCheck(git_object_lookup(&raw, repo.get(), &oid, GIT_OBJECT_ANY));
        GitObject object(raw);
        // The lookup accepts any object type, so that a tag or tree gives an error naming its type
        // and not a plain lookup failure.
        if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) {
            throw tessel::RepoError::notCommit(std::string(git_object_type2string(git_object_type(object.get()))) + " " +
                                               oidText(oid));
        }
        // release() hands ownership over, so the object is freed once.
        start = GitCommit(reinterpret_cast<git_commit*>(object.release()));
    }
    throwIfCancelled();

    git_revwalk* rawWalk = nullptr;
    gitCheck(git_revwalk_new(&rawWalk, repo.get()));
    GitRevwalk walk(rawWalk);
    gitCheck(git_revwalk_sorting(walk.get(), GIT_SORT_TIME));
    gitCheck(git_revwalk_simplify_first_parent(walk.get()));
    throwIfCancelled();
    gitCheck(git_revwalk_push(walk.get(), git_commit_id(start.get())));

    // An empty request counts as no filter, whether the list was absent or had no entries.
    const bool filtered = !wanted.empty();
    std::vector<tessel::Commit> result;
    git_oid oid;
    while (true) {
        // Checked at 0, 10, 20 and so on results; commits filtered out leave the size as it is.
        if (result.size() % 10 == 0) throwIfCancelled();
        int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER) break;
        gitCheck(rc);
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &oid) < 0) continue;  // not a commit
        GitCommit commit(rawCommit);
        if (filtered) {
            auto it = std::find(wanted.begin(), wanted.end(), oidText(oid));
            if (it == wanted.end()) continue;
            // Found revisions leave the list, so the walk can stop once it is empty instead of
            // going on to the root.
            wanted.erase(it);
        }
        result.push_back(commitFromGit(commit.get()));
        if (filtered && wanted.empty()) break;
    }
    log(fundix::LogLevel::info, [&] { return "Found " + std::to_string(result.size()) + " commits"; });
    return result;
}

}  // namespace ravelin
