#pragma once
// The small lookups that repository operations share on an open repository: the project's remote,
// remote-tracking and local branches by name, and the commit a commit link designates. Library
// failures travel out as `GitLibraryError`; the lookups' own failures are `RepoError` values.
//
// Branch names are compared the way fetch stores them: a stored short name matches a wanted name when
// it is exactly the escaped form of that name (`tessel::escapedRefShortName`), so that decoding is the
// exact inverse of the escaping and a name holding "%" finds its own ref and no other.

#include <optional>
#include <string>
#include <vector>

#include <tesselmodel/CommitLink.h>
#include <tesselmodel/GitRemote.h>

#include "ravelin/Git.h"

namespace ravelin {

// A remote as the repository's configuration names it: its name and its "url" value as written
// (empty when it has none).
struct ConfiguredRemote {
    std::string name;
    std::string url;
};

// The remote that the repository names first (by name), or none.
std::optional<ConfiguredRemote> firstRemote(git_repository* repo);
// The model of a configured remote; `RepoError::noRemotes` when the name or a usable URL is missing.
tessel::GitRemote gitRemote(const ConfiguredRemote& remote);
// The URL text when it is a URL with a scheme and host, or git's scp-like "[user@]host:path".
std::optional<std::string> remoteURL(const std::string& text);

// The remote-tracking branches of that remote, in the library's order.
std::vector<GitReference> remoteBranches(git_repository* repo, const tessel::GitRemote& remote);
// The remote-tracking branch of the first remote with that name; `noRemotes` or `branchNotFound`.
GitReference remoteBranch(git_repository* repo, const std::string& name);
// The local branch of that name; `branchNotFound`.
GitReference localBranch(git_repository* repo, const std::string& name);
// The commit a link designates: `notCommit` for another kind of object, `branchNotFound` for a branch
// that cannot be found (whatever the reason).
git_oid commitOID(git_repository* repo, const tessel::CommitLink& link);

// A commit link for log lines: "branch <name>" or the commit id.
std::string linkText(const tessel::CommitLink& link);
// The last component of the repository's working folder, for log lines ("" without one).
std::string workdirName(git_repository* repo);
// The commit a branch reference points at (a symbolic one is followed).
GitCommit branchCommit(git_repository* repo, const git_reference* branch);

// The short name of a branch reference: without "refs/heads/", or without "refs/remotes/<remote>/".
std::string branchShortName(const std::string& refName, const std::string& remoteName = {});

}  // namespace ravelin
