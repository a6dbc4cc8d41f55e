/*
 * Answers questions about a repository: which remote it uses, which branches it has and which
 * commit a link means. A remote goes from the configuration (firstRemote) through the address
 * check (remoteURL) to a usable model (gitRemote). Branch searches list the references and compare
 * escaped short names. A link that names a branch is resolved against the remote's branches, not
 * the local ones. Nothing is kept between calls, so each lookup reads the repository afresh.
 */
#include <ravelin/RepoLookups.h>

#include <fundix/URL.h>
#include <tesselmodel/RefName.h>
#include <tesselmodel/RepoError.h>

#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace ravelin {

using tessel::RepoError;

namespace {

// The result is a view into `text`, so it must be copied before the string behind `text` goes
// away. Text without the prefix comes back whole.
std::string_view withoutPrefix(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix ? text.substr(prefix.size()) : text;
}

// Needs a colon with text on both sides and no slash before it: "git@host:team/app" passes,
// "host:" has nothing after the colon, and in "./a:b" the slash comes first, which makes it a
// local path.
bool isScpLike(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    auto slash = text.find('/');
    return slash == std::string_view::npos || slash > colon;
}

// Branches of one kind, in the library's order.
std::vector<GitReference> listBranches(git_repository* repo, git_branch_t kind) {
    git_branch_iterator* raw = nullptr;
    gitCheck(git_branch_iterator_new(&raw, repo, kind));
    GitBranchIterator iterator(raw);
    std::vector<GitReference> branches;
    while (true) {
        git_reference* ref = nullptr;
        git_branch_t type;
        int rc = git_branch_next(&ref, &type, iterator.get());
        // The end of the list is reported as a negative code too, so it is tested before gitCheck
        // can take it for a failure.
        if (rc == GIT_ITEROVER) break;
        gitCheck(rc);
        branches.emplace_back(ref);
    }
    return branches;
}

}  // namespace

// An empty remote name means a local branch: "refs/heads/main" gives "main". With "origin",
// "refs/remotes/origin/feature/x" gives "feature/x"; only the leading parts go, so slashes within
// the branch name stay.
std::string branchShortName(const std::string& refName, const std::string& remoteName) {
    if (remoteName.empty()) return std::string(withoutPrefix(refName, "refs/heads/"));
    return std::string(withoutPrefix(withoutPrefix(refName, "refs/remotes/"), remoteName + "/"));
}

std::string linkText(const tessel::CommitLink& link) {
    if (const auto* branch = link.branch()) return "branch " + *branch;
    return link.commit()->rawValue;
}

std::string workdirName(git_repository* repo) {
    const char* workdir = git_repository_workdir(repo);
    // A bare repository has no working directory and gives an empty name.
    if (workdir == nullptr) return {};
    std::string path = workdir;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The library ends the path with a slash, which is trimmed first; otherwise "/home/a/app/"
    // would give an empty name instead of "app".
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A branch can be a symbolic reference, such as a remote's HEAD, which has no target id of its
// own. Resolving it first gives a direct reference whose target can be looked up.
GitCommit branchCommit(git_repository* repo, const git_reference* branch) {
    git_reference* resolved = nullptr;
    gitCheck(git_reference_resolve(&resolved, branch));
    GitReference direct(resolved);
    git_commit* commit = nullptr;
    gitCheck(git_commit_lookup(&commit, repo, git_reference_target(direct.get())));
    return GitCommit(commit);
}

namespace {

// The names of the configured remotes, sorted, as `git_remote_list` gives them. Read with a plain
// configuration walk: libgit2 1.5 leaks memory for every entry a pattern-matching walk passes over.
std::set<std::string> remoteNames(git_config* config) {
    git_config_iterator* rawIterator = nullptr;
    gitCheck(git_config_iterator_new(&rawIterator, config));
    std::unique_ptr<git_config_iterator, void (*)(git_config_iterator*)> iterator(rawIterator, git_config_iterator_free);
    std::set<std::string> names;
    git_config_entry* entry = nullptr;
    int rc;
    while ((rc = git_config_next(&entry, iterator.get())) == 0) {
        // The entry belongs to the iterator and lasts only until the next step, so the name is
        // copied into the set below.
        std::string_view key = entry->name;
        if (!key.starts_with("remote.")) continue;
        key.remove_prefix(7);
        for (std::string_view suffix : {".url", ".pushurl"}) {
            // The name is what lies between "remote." and the suffix, dots included:
            // "remote.a.b.url" gives "a.b". The size test drops an empty name, and the set merges
            // a remote that has both keys.
            if (key.size() > suffix.size() && key.ends_with(suffix)) {
                names.emplace(key.substr(0, key.size() - suffix.size()));
                break;
            }
        }
    }
    if (rc != GIT_ITEROVER) gitCheck(rc);
    return names;
}

}  // namespace

// "First" is by sorted name, not by place in the configuration: with "origin" and "backup" it is
// "backup". A remote that has only a push address is returned with an empty url, which gitRemote
// then refuses.
std::optional<ConfiguredRemote> firstRemote(git_repository* repo) {
    // Read from a configuration snapshot rather than through the library's remote lookup: libgit2 1.5
    // leaks the match data of every regular-expression test that fails, and a remote lookup makes
    // several of them.
    git_config* raw = nullptr;
    gitCheck(git_repository_config_snapshot(&raw, repo));
    GitConfig config(raw);
    const std::set<std::string> names = remoteNames(config.get());
    if (names.empty()) return std::nullopt;
    ConfiguredRemote remote{*names.begin(), {}};
    git_config_entry* entry = nullptr;
    const std::string key = "remote." + remote.name + ".url";
    const int rc = git_config_get_entry(&entry, config.get(), key.c_str());
    if (rc == 0) {
        remote.url = entry->value ? entry->value : "";
        git_config_entry_free(entry);
    } else if (rc != GIT_ENOTFOUND) {
        gitCheck(rc);
    }
    return remote;
}

std::optional<std::string> remoteURL(const std::string& text) {
    if (text.empty()) return std::nullopt;
    if (auto parsed = fundix::URL::parse(text); parsed && !parsed->scheme().empty()) {
        if (parsed->scheme() == "file" || !parsed->host().empty()) return text;
        return std::nullopt;
    }
    if (isScpLike(text)) return text;
    return std::nullopt;
}

// An address that remoteURL refuses is reported the same way as having no remote at all.
tessel::GitRemote gitRemote(const ConfiguredRemote& remote) {
    auto url = remoteURL(remote.url);
    if (remote.name.empty() || !url) throw RepoError(RepoError::Names::noRemotes);
    return tessel::GitRemote{remote.name, *url};
}

std::vector<GitReference> remoteBranches(git_repository* repo, const tessel::GitRemote& remote) {
    // The refs under "refs/remotes/<name>/", where our fetch writes the remote's branches.
    const std::string prefix = "refs/remotes/" + remote.name + "/";
    std::vector<GitReference> kept;
    for (auto& branch : listBranches(repo, GIT_BRANCH_REMOTE)) {
        std::string_view name = git_reference_name(branch.get());
        // The slash that ends the prefix keeps a remote "origin2" out of the branches of "origin".
        if (name.size() > prefix.size() && name.starts_with(prefix)) kept.push_back(std::move(branch));
    }
    return kept;
}

// The name is compared in its escaped form, the form references are stored under, while the error
// carries the name as the caller gave it.
GitReference remoteBranch(git_repository* repo, const std::string& name) {
    auto remote = firstRemote(repo);
    if (!remote) throw RepoError(RepoError::Names::noRemotes);
    const tessel::GitRemote model = gitRemote(*remote);
    const std::string stored = tessel::escapedRefShortName(name);
    for (auto& branch : remoteBranches(repo, model)) {
        if (branchShortName(git_reference_name(branch.get()), model.name) == stored) return std::move(branch);
    }
    throw RepoError::branchNotFound(name);
}

GitReference localBranch(git_repository* repo, const std::string& name) {
    const std::string stored = tessel::escapedRefShortName(name);
    for (auto& branch : listBranches(repo, GIT_BRANCH_LOCAL)) {
        if (branchShortName(git_reference_name(branch.get())) == stored) return std::move(branch);
    }
    throw RepoError::branchNotFound(name);
}

git_oid commitOID(git_repository* repo, const tessel::CommitLink& link) {
    if (const auto* sha = link.commit()) {
        git_oid oid = oidFromText(sha->rawValue);
        git_object* raw = nullptr;
        // Any type is accepted here so that an object of the wrong type gets an error naming its
        // type. A tag object is not followed to its commit; it is refused like a tree or a blob.
        gitCheck(git_object_lookup(&raw, repo, &oid, GIT_OBJECT_ANY));
        GitObject object(raw);
        if (git_object_type(object.get()) != GIT_OBJECT_COMMIT) {
            throw RepoError::notCommit(std::string(git_object_type2string(git_object_type(object.get()))) + " " +
                                       oidText(*git_object_id(object.get())));
        }
        return *git_object_id(object.get());
    }
    const std::string& branchName = *link.branch();
    try {
        auto branch = remoteBranch(repo, branchName);
        // A symbolic branch has no target and falls through to the "not found" error below.
        if (const git_oid* target = git_reference_target(branch.get())) return *target;
    } catch (...) {
        // Every failure of the lookup counts as "not found".
    }
    throw RepoError::branchNotFound(branchName);
}

}  // namespace ravelin
