/*
 * Runs the lookups of remotes, branches and commits against real repositories made with
 * command-line git. Each test builds its own ClonedRepo, changes its configuration or refs through
 * git, and then queries the same open libgit2 handle. Expected failures go through repoErrorOf,
 * which turns a thrown RepoError into a value that can be compared.
 */
#include <ravelin/RepoLookups.h>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"

namespace repo_lookups_tests {

using namespace ravelin;
using tessel::CommitLink;
using tessel::RepoError;
namespace fs = std::filesystem;

namespace {

// The order of the members matters: work is built from folder, and repo, declared last, is
// released before the folder goes.
struct ClonedRepo {
    testsupport::TempFolder folder{"ravelin"};
    fs::path work = folder / "work";
    std::string head;
    GitRepository repo;

    // The seed clone pushes a first commit before work is cloned, so work starts with a
    // checked-out master, an origin/master and an origin/HEAD. The handle is opened last, once
    // there is something to open.
    ClonedRepo() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", folder / "seed");
        head = testsupport::commitFiles(folder / "seed", {{"a.txt", "one"}}, "First");
        testsupport::git(folder / "seed", "push -q origin master");
        testsupport::cloneRepo(folder / "origin.git", work);
        repo = open(work);
    }
    // The library must be initialised before the first libgit2 call. If opening fails, gitCheck
    // throws and no wrapper is made around a null pointer.
    static GitRepository open(const fs::path& dir) {
        ensureGitLibrary();
        git_repository* raw = nullptr;
        gitCheck(git_repository_open(&raw, dir.c_str()));
        return GitRepository(raw);
    }
    void git(const std::string& args) { testsupport::git(work, args); }
};

// Catches RepoError alone; a GitLibraryError passes through and fails the test instead of looking
// like a mapped result. An empty result means the call returned normally.
template <class F>
std::optional<RepoError> repoErrorOf(F&& f) {
    try {
        f();
    } catch (const RepoError& e) {
        return e;
    }
    return std::nullopt;
}

}  // namespace

TEST(RepoLookups, FirstRemoteAndItsModel) {
    ClonedRepo r;
    auto remote = firstRemote(r.repo.get());
    ASSERT_TRUE(remote);
    auto model = gitRemote(*remote);
    EXPECT_EQ(model.name, "origin");
    EXPECT_EQ(model.url, "file://" + (r.folder / "origin.git").string());

    // This form has no scheme, yet it must be accepted and come back unchanged.
    r.git("remote set-url origin git@example.com:team/design.git");
    EXPECT_EQ(gitRemote(*firstRemote(r.repo.get())).url, "git@example.com:team/design.git");

    // A URL that does not parse is no usable remote.
    r.git("remote set-url origin 'not a url'");
    // firstRemote still finds the entry here; it is gitRemote that refuses its URL. remoteBranch
    // therefore fails as noRemotes even though origin/master exists.
    EXPECT_EQ(repoErrorOf([&] { gitRemote(*firstRemote(r.repo.get())); }), RepoError(RepoError::Names::noRemotes));
    EXPECT_EQ(repoErrorOf([&] { remoteBranch(r.repo.get(), "master"); }), RepoError(RepoError::Names::noRemotes));

    r.git("remote remove origin");
    // With no remote at all the lookup returns empty rather than throwing; its callers turn that
    // into noRemotes.
    EXPECT_FALSE(firstRemote(r.repo.get()));
    EXPECT_EQ(repoErrorOf([&] { remoteBranch(r.repo.get(), "master"); }), RepoError(RepoError::Names::noRemotes));
    // A commit link by branch reports the branch, not the missing remote; local branches need no remote.
    EXPECT_EQ(repoErrorOf([&] { commitOID(r.repo.get(), CommitLink::targetCommit("master")); }),
              RepoError::branchNotFound("master"));
    // The reference's full name is refs/heads/master, and branchShortName takes off the prefix.
    EXPECT_EQ(branchShortName(git_reference_name(localBranch(r.repo.get(), "master").get())), "master");
}

TEST(RepoLookups, OnlyTheFirstRemoteIsConsulted) {
    ClonedRepo r;
    r.git("remote add zeta " + testsupport::shellQuote("file://" + (r.folder / "origin.git").string()));
    // Writes the tracking ref directly, with no fetch, so the branch exists under zeta and not
    // under origin.
    r.git("update-ref refs/remotes/zeta/only-there " + r.head);
    EXPECT_EQ(repoErrorOf([&] { remoteBranch(r.repo.get(), "only-there"); }), RepoError::branchNotFound("only-there"));
    auto names = [&](const std::string& remote) {
        std::vector<std::string> out;
        // The URL is left empty because the listing goes by the remote's name.
        for (auto& b : remoteBranches(r.repo.get(), tessel::GitRemote{remote, ""})) out.push_back(git_reference_name(b.get()));
        return out;
    };
    EXPECT_EQ(names("zeta"), std::vector<std::string>{"refs/remotes/zeta/only-there"});
    // The symbolic origin/HEAD is listed like a branch, so callers that want real branches must
    // expect it. The extra parentheses keep the comma in the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(names("origin"), (std::vector<std::string>{"refs/remotes/origin/HEAD", "refs/remotes/origin/master"}));
}

TEST(RepoLookups, BranchNamesMatchTheirEscapedFormExactly) {
    ClonedRepo r;
    // Stored as fetch stores them: "%" and characters that are not characters percent-encoded.
    r.git("update-ref refs/remotes/origin/100%25done " + r.head);
    // EF BF BF is the UTF-8 form of U+FFFF, a noncharacter.
    r.git("update-ref refs/remotes/origin/odd%EF%BF%BF " + r.head);
    r.git("update-ref refs/remotes/origin/raw%41 " + r.head);
    r.git("branch 'local%25x' " + r.head);

    struct Case {
        std::string wanted;
        bool found;
    };
    const Case cases[] = {
        {"100%done", true},
        {"odd\xEF\xBF\xBF", true},
        {"100%25done", false},  // the stored text is not a name of its own
        {"rawA", false},        // a stored name the escaping never makes matches nothing
        {"raw%41", false},
        {"master", true},
    };
    // The wanted name is escaped and compared with the stored text; stored names are not decoded.
    // "100%done" becomes "100%25done" and matches, while "100%25done" becomes "100%2525done" and
    // does not. "rawA" needs no escaping, so it never equals the stored "raw%41".
    for (const auto& c : cases) {
        auto error = repoErrorOf([&] { remoteBranch(r.repo.get(), c.wanted); });
        if (c.found) {
            EXPECT_FALSE(error) << c.wanted;
        } else {
            EXPECT_EQ(error, RepoError::branchNotFound(c.wanted)) << c.wanted;
        }
    }
    EXPECT_NO_THROW(localBranch(r.repo.get(), "local%x"));
    // Local branches follow the same rule: the stored text "local%25x" is found as "local%x" only.
    EXPECT_EQ(repoErrorOf([&] { localBranch(r.repo.get(), "local%25x"); }), RepoError::branchNotFound("local%25x"));
}

TEST(RepoLookups, CommitOfALink) {
    ClonedRepo r;
    EXPECT_EQ(oidText(commitOID(r.repo.get(), CommitLink::targetCommit("master"))), r.head);
    EXPECT_EQ(oidText(commitOID(r.repo.get(), CommitLink::sha(fundix::SHA(r.head)))), r.head);
    EXPECT_EQ(repoErrorOf([&] { commitOID(r.repo.get(), CommitLink::targetCommit("absent")); }),
              RepoError::branchNotFound("absent"));

    // A tree id names an existing object of the wrong type, which is a different failure from an
    // id that names nothing. The error text gives the type, then the id.
    const std::string tree = testsupport::git(r.work, "rev-parse HEAD^{tree}");
    EXPECT_EQ(repoErrorOf([&] { commitOID(r.repo.get(), CommitLink::sha(fundix::SHA(tree))); }),
              RepoError::notCommit("tree " + tree));

    // An id that names no object fails with the library's error.
    try {
        // Forty hex digits make a well-formed id, so the failure comes from the object lookup and
        // not from parsing.
        commitOID(r.repo.get(), CommitLink::sha(fundix::SHA(std::string(40, 'a'))));
        FAIL() << "found a missing object";
    } catch (const GitLibraryError& e) {
        EXPECT_EQ(e.code, GIT_ENOTFOUND);
    }
}

}  // namespace repo_lookups_tests
