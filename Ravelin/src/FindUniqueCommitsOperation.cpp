/*
 * Lists the commits on the first-parent line of one commit that its base does not already reach,
 * from new to old. Both links are resolved to ids first, then a single walk is started at the
 * commit with the base hidden. With the line D, C, B and base B the result is D, C; if both links
 * resolve to the same id it is empty.
 */
#include <ravelin/FindUniqueCommitsOperation.h>

#include "ravelin/CommitConversion.h"
#include "ravelin/RepoLookups.h"

namespace ravelin {

FindUniqueCommitsOperation::FindUniqueCommitsOperation(GetRepo getRepo, std::string projectId,
                                                       std::optional<tessel::CommitLink> commit,
                                                       std::optional<tessel::CommitLink> base)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::findParent), true),
      commit(std::move(commit)),
      base(std::move(base)) {
    setQueuePriority(fundix::QueuePriority::high);  // a view waits for it
}

std::vector<tessel::Commit> FindUniqueCommitsOperation::executeSync() {
    // Both links are optional until the operation runs. They are checked before the repository is
    // opened and before the log line dereferences them; with both unset, the error names base.
    if (!base) throw fundix::RunError::requirementNotSet("base", __FILE__, __LINE__);
    if (!commit) throw fundix::RunError::requirementNotSet("commit", __FILE__, __LINE__);
    auto repo = getRepo();
    log(fundix::LogLevel::info, [&] {
        return "Finding common parent commit for " + linkText(*commit) + " against " + linkText(*base) + " in " +
               workdirName(repo.get());
    });
    const git_oid baseOid = commitOID(repo.get(), *base);
    const git_oid commitOid = commitOID(repo.get(), *commit);

    git_revwalk* rawWalk = nullptr;
    gitCheck(git_revwalk_new(&rawWalk, repo.get()));
    GitRevwalk walk(rawWalk);
    gitCheck(git_revwalk_sorting(walk.get(), GIT_SORT_NONE));
    gitCheck(git_revwalk_simplify_first_parent(walk.get()));
    gitCheck(git_revwalk_push(walk.get(), &commitOid));
    // Hiding has to come before the first git_revwalk_next, which starts handing out commits.
    gitCheck(git_revwalk_hide(walk.get(), &baseOid));

    std::vector<tessel::Commit> result;
    git_oid oid;
    while (true) {
        int rc = git_revwalk_next(&oid, walk.get());
        if (rc == GIT_ITEROVER) break;
        gitCheck(rc);
        // The walk yields commits only: one that cannot be read fails the query, which a shorter list
        // reported as the whole would hide.
        git_commit* raw = nullptr;
        gitCheck(git_commit_lookup(&raw, repo.get(), &oid));
        // The handle owns the commit before the conversion, so a throw there does not leak it.
        GitCommit found(raw);
        result.push_back(commitFromGit(found.get()));
    }
    return result;
}

}  // namespace ravelin
