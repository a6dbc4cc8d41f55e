/*
 * Collects the commits from args.to back along first parents, each with its filtered change set.
 * The walk ends at the commit whose parent is args.from, at the limit, or when the history or the
 * part not excluded runs out. Where from was asked for, a list that neither reached it nor filled
 * the limit becomes an error, so callers do not take it for the whole range.
 */
#include <ravelin/GetChangeSetOperation.h>

#include <tesselmodel/RepoError.h>

#include "ravelin/ChangeSet.h"
#include "ravelin/CommitConversion.h"

namespace ravelin {

// The keys and the split between required and optional values have to match decodeJson: to and
// filter are required, the other three may be absent.
void encodeJson(fundix::Encoder& e, const ChangeSetArgs& args) {
    e.encodeIfPresent("from", args.from);
    e.encode("to", args.to);
    e.encode("filter", args.filter);
    e.encodeIfPresent("exclude", args.exclude);
    e.encodeIfPresent("limit", args.limit);
}

ChangeSetArgs decodeJson(const fundix::Decoder& d, fundix::Tag<ChangeSetArgs>) {
    auto from = d.decodeIfPresent<fundix::SHA>("from");
    auto to = d.decode<fundix::SHA>("to");
    auto filter = d.decode<tessel::FilePathFilter>("filter");
    return ChangeSetArgs{std::move(from), std::move(to), std::move(filter), d.decodeIfPresent<fundix::SHA>("exclude"),
                         d.decodeIfPresent<std::int64_t>("limit")};
}

GetChangeSetOperation::GetChangeSetOperation(GetRepo getRepo, std::string projectId, ChangeSetArgs args)
    : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                tessel::DisplayId::command(tessel::Command::getChangeSet), true),
      args(std::move(args)) {}

std::vector<tessel::ExtendedCommit> GetChangeSetOperation::executeSync() {
    // The range leaves out from itself, so equal ends give an empty list. The walk could not find
    // this out, as it looks for from among the parents of the commits it visits.
    if (args.from && *args.from == args.to) return {};
    SharedRepository repo = getRepo();
    log(fundix::LogLevel::info, "Get Modified Files: from " + (args.from ? args.from->rawValue : std::string("<nil>")) +
                                    " to " + args.to.rawValue);

    git_revwalk* rawWalk = nullptr;
    gitCheck(git_revwalk_new(&rawWalk, repo.get()));
    GitRevwalk walk(rawWalk);
    gitCheck(git_revwalk_sorting(rawWalk, GIT_SORT_NONE));
    gitCheck(git_revwalk_simplify_first_parent(rawWalk));
    git_oid to = oidFromText(args.to.rawValue);
    gitCheck(git_revwalk_push(rawWalk, &to));
    if (args.exclude) {
        git_oid exclude = oidFromText(args.exclude->rawValue);
        gitCheck(git_revwalk_hide(rawWalk, &exclude));
    }

    std::vector<tessel::ExtendedCommit> result;
    std::int64_t count = 0;
    bool found = false;
    git_oid oid;
    for (;;) {
        int rc = git_revwalk_next(&oid, rawWalk);
        if (rc == GIT_ITEROVER) break;
        gitCheck(rc);
        log(fundix::LogLevel::verbose, [&] { return "Enumerating " + oidText(oid); });
        // Tested before each commit is read, so a cancelled run ends with an error and not with a
        // partial list.
        if (isCancelled()) throw fundix::RunError::cancelled();
        git_commit* rawCommit = nullptr;
        if (git_commit_lookup(&rawCommit, repo.get(), &oid) < 0) continue;  // not a commit
        GitCommit commit(rawCommit);

        tessel::CommitChangeSet changes;
        try {
            changes = changeSet(commit.get(), args.filter, this);
        } catch (...) {
            // One commit whose changes cannot be computed does not fail the query: it is logged,
            // left out and not counted towards the limit.
            log(fundix::Error::current());
            continue;
        }
        result.push_back(tessel::ExtendedCommit{commitFromGit(commit.get()), std::move(changes)});

        if (args.from) {
            // The commit carries its parents' ids; nothing needs loading to compare them.
            bool meetsFrom = false;
            unsigned parents = git_commit_parentcount(commit.get());
            for (unsigned i = 0; i < parents; ++i)
                meetsFrom = meetsFrom || oidText(*git_commit_parent_id(commit.get(), i)) == args.from->rawValue;
            if (meetsFrom) {
                // Only parent 0 lies on the line being walked. If from is F and a merge has
                // parents A and F, the walk stops there with found still false, and without a
                // limit the query throws.
                found = oidText(*git_commit_parent_id(commit.get(), 0)) == args.from->rawValue;
                break;
            }
        }
        // The commit that meets from leaves the loop before this. For the line B, A, F with from F
        // and no limit, the result is B, A while count is 1; with limit 1 the walk stops after B,
        // and that list is returned although F was not reached.
        ++count;
        if (args.limit && count >= *args.limit) break;
    }
    if (found || !args.from || (args.limit && *args.limit == count)) return result;
    throw tessel::RepoError::destinationUnreachable(*args.from);
}

}  // namespace ravelin
