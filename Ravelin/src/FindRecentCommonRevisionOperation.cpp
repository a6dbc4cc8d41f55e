/*
 * Finds where two remote branches last met, following only first parents on each side. executeSync
 * loads the first branch's line into memory and indexes it by commit and by parent, then walks the
 * second line from its head backwards and returns at the first join it accepts. A join is either a
 * commit both lines hold or a pair, one from each line, linked by a parent id. The options filter
 * the pairs, not the shared commits.
 */
#include <ravelin/FindRecentCommonRevisionOperation.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ravelin/RepoLookups.h"

namespace ravelin {

namespace {

GitRevwalk firstParentWalk(git_repository* repo, const git_oid& head) {
    git_revwalk* raw = nullptr;
    gitCheck(git_revwalk_new(&raw, repo));
    GitRevwalk walk(raw);
    gitCheck(git_revwalk_sorting(walk.get(), GIT_SORT_NONE));
    gitCheck(git_revwalk_simplify_first_parent(walk.get()));
    gitCheck(git_revwalk_push(walk.get(), &head));
    return walk;
}

// The next commit of the walk (objects that are not commits skipped); null at the end.
GitCommit nextCommit(git_repository* repo, git_revwalk* walk) {
    git_oid oid;
    while (true) {
        // GIT_ITEROVER is negative too, so it is tested before gitCheck, which would throw at the
        // ordinary end of the history.
        int rc = git_revwalk_next(&oid, walk);
        if (rc == GIT_ITEROVER) return nullptr;
        gitCheck(rc);
        git_commit* raw = nullptr;
        if (git_commit_lookup(&raw, repo, &oid) == 0) return GitCommit(raw);
    }
}

std::string hashOf(const git_commit* commit) { return oidText(*git_commit_id(commit)); }

}  // namespace

std::string describe(const RecentCommonRevisionResult& result) {
    if (result.kind == RecentCommonRevisionResult::Kind::created) return "created(" + result.first.rawValue + ")";
    return "merge(" + result.first.rawValue + ", " + result.second->rawValue + ")";
}

FindRecentCommonRevisionOperation::FindRecentCommonRevisionOperation(GetRepo getRepo, std::string projectId,
                                                                     std::string firstBranch, std::string secondBranch,
                                                                     RecentCommitOptions options)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::findRecentCommonRevision), true),
      firstBranch(std::move(firstBranch)),
      secondBranch(std::move(secondBranch)),
      options(options) {
    setQueuePriority(fundix::QueuePriority::high);  // a view waits for it
}

std::optional<RecentCommonRevisionResult> FindRecentCommonRevisionOperation::executeSync() {
    auto repo = getRepo();
    log(fundix::LogLevel::info, [&] {
        return "Finding the most recent common revision for " + firstBranch + " and " + secondBranch + " in " +
               workdirName(repo.get());
    });
    // The id is copied by value, because the commit and reference handles it is read through are
    // gone at the end of the statement.
    const git_oid firstHead = *git_commit_id(branchCommit(repo.get(), remoteBranch(repo.get(), firstBranch).get()).get());
    const git_oid secondHead = *git_commit_id(branchCommit(repo.get(), remoteBranch(repo.get(), secondBranch).get()).get());

    // The first history, and for each parent the last commit of it that has that parent.
    std::vector<GitCommit> firstHistory;
    {
        auto walk = firstParentWalk(repo.get(), firstHead);
        while (auto commit = nextCommit(repo.get(), walk.get())) firstHistory.push_back(std::move(commit));
    }
    std::unordered_set<std::string> firstHashes;
    // Both maps borrow pointers from firstHistory, which has to stay alive and unchanged until the
    // search returns.
    std::unordered_map<std::string, const git_commit*> commitIndex;
    std::unordered_map<std::string, const git_commit*> childIndex;
    for (const auto& commit : firstHistory) firstHashes.insert(hashOf(commit.get()));
    for (const auto& commit : firstHistory) {
        commitIndex[hashOf(commit.get())] = commit.get();
        for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i) {
            // The line runs from new to old and a later write replaces an earlier one: if C5 and
            // C2 both have parent P, P maps to C2.
            childIndex[oidText(*git_commit_parent_id(commit.get(), i))] = commit.get();
        }
    }

    const bool mergesCount = options != RecentCommitOptions::updatesOnly;
    const bool updatesCount = options != RecentCommitOptions::mergesOnly;
    auto join = [&](const git_commit* x, const git_commit* c) -> std::optional<RecentCommonRevisionResult> {
        const std::string cHash = hashOf(c);
        if (firstHashes.count(cHash) != 0) return RecentCommonRevisionResult::created(fundix::SHA(cHash));
        // The count comes first, since a commit with a single parent has no id at index 1 to
        // dereference.
        const bool mergeJoin =
            git_commit_parentcount(c) > 1 && commitIndex.count(oidText(*git_commit_parent_id(c, 1))) != 0;
        if (mergeJoin ? mergesCount : updatesCount) {
            return RecentCommonRevisionResult::merge(fundix::SHA(hashOf(x)), fundix::SHA(cHash));
        }
        return std::nullopt;
    };

    auto walk = firstParentWalk(repo.get(), secondHead);
    while (auto c = nextCommit(repo.get(), walk.get())) {
        if (auto child = childIndex.find(hashOf(c.get())); child != childIndex.end()) {
            if (auto result = join(child->second, c.get())) return result;
            // Whether join refuses depends on c and the options, not on x, so going on to the
            // parents of c would be refused as well.
            continue;
        }
        // Say the first line is C, B, A and the second D, B, A. D is not in childIndex, but its
        // parent B is in commitIndex, which gives merge(B, D) if updates count. Otherwise the walk
        // goes on to B, whose child is C, and gives created(B).
        for (unsigned i = 0; i < git_commit_parentcount(c.get()); ++i) {
            auto parent = commitIndex.find(oidText(*git_commit_parent_id(c.get(), i)));
            if (parent == commitIndex.end()) continue;
            if (auto result = join(parent->second, c.get())) return result;
        }
    }
    return std::nullopt;
}

}  // namespace ravelin
