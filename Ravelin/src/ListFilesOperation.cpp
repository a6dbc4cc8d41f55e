/*
 * Lists the files of one commit's tree that pass a filter. executeSync gets the repository and
 * maps library errors, while listFiles resolves the branch or revision to a commit, takes its tree
 * from the shared revision cache and collects the paths.
 */
#include <ravelin/ListFilesOperation.h>

#include <tesselmodel/RepoError.h>

#include "ravelin/RepoErrorMapping.h"
#include "ravelin/RepoLookups.h"
#include "ravelin/RevisionCache.h"
#include "ravelin/TreeLookup.h"

namespace ravelin {

ListFilesOperation::ListFilesOperation(GetRepo getRepo, std::string projectId, tessel::CommitLink commit,
                                       tessel::FilePathFilter filter)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::listFiles), true),
      commit(std::move(commit)),
      filter(std::move(filter)) {}

std::set<fundix::FilePath> ListFilesOperation::executeSync() {
    // Held until the listing ends, since listFiles works on the raw pointer.
    SharedRepository repo = getRepo();
    // Its failures are mapped here, without the failure line other repository operations log.
    try {
        return listFiles(repo.get());
    } catch (const GitLibraryError& e) {
        throw repoError(e);
    }
}

std::set<fundix::FilePath> ListFilesOperation::listFiles(git_repository* repo) {
    GitCommit target;
    if (const auto* branch = commit.branch()) {
        log(fundix::LogLevel::info, "List Files: branch " + *branch + " in " + workdirName(repo));
        GitReference ref = remoteBranch(repo, *branch);
        target = branchCommit(repo, ref.get());
    } else {
        log(fundix::LogLevel::info, "List Files: revision " + commit.commit()->rawValue + " in " + workdirName(repo));
        git_oid oid = commitOID(repo, commit);
        git_commit* raw = nullptr;
        gitCheck(git_commit_lookup(&raw, repo, &oid));
        target.reset(raw);
    }
    GitTree tree = RevisionCache::shared().tree(target.get());
    // An empty tree handle is reported as an error, not as an empty list.
    if (!tree) throw tessel::RepoError::noTree(oidText(*git_commit_id(target.get())));
    auto checkCancelled = [this] {
        if (isCancelled()) throw fundix::RunError::cancelled();
    };
    checkCancelled();
    // The listing gets the cancel test too, so it can ask while it runs.
    std::set<fundix::FilePath> found = paths(tree.get(), filter, [this] { return isCancelled(); });
    // Checked again, so that a cancellation during the listing gives the error and not a list.
    checkCancelled();
    log(fundix::LogLevel::info, "Got " + std::to_string(found.size()) + " files");
    return found;
}

}  // namespace ravelin
