/*
 * Runs real pushes from a temporary clone into a local bare repository and then compares the
 * references on both sides. PushFixture builds the repositories, and its push() makes an operation
 * and runs it to its end; tests that look at the state between the two steps call
 * PushOperation::make themselves. Making an operation already works on lock files in the clone,
 * while the origin changes only once it runs. The timing callback serves as a second witness: it
 * is expected once for a push that succeeds and not at all for one that fails.
 */
#include <ravelin/PushOperation.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <tesselmodel/RepoError.h>

#include "../support/TempFolder.h"
#include "NetSupport.h"

namespace push_operation_tests {

using namespace ravelin;
using testsupport::git;
using testsupport::runGit;
using testsupport::TempFolder;
using tessel::RefName;
using tessel::RemoteRefItem;
using tessel::RepoError;

namespace {

// origin.git with master at `first`, the clone "work" that pushes, and a clone "other" that races it.
struct PushFixture {
    // Must stay the first member, because the paths below are built from it during initialisation.
    TempFolder folder{"ravelin-push"};
    std::filesystem::path origin = folder / "origin.git";
    std::filesystem::path work = folder / "work";
    std::filesystem::path other = folder / "other";
    std::string first;
    // Atomic, so the count stays correct if the callback runs on a thread other than the test's.
    std::atomic<int> timings{0};

    // The order matters: "other" is cloned after the first commit has reached origin, so that it
    // starts from that commit and can build on it. The explicit target reference makes the result
    // independent of the name of the clone's local branch.
    PushFixture() {
        testsupport::makeBareRepo(origin);
        testsupport::cloneRepo(origin, work);
        first = testsupport::commitFiles(work, {{"a.txt", "one"}}, "First");
        git(work, "push -q origin HEAD:refs/heads/master");
        testsupport::cloneRepo(origin, other);
    }
    // Returns the finished operation, which may have failed, so callers check its error. The
    // callback holds a pointer to this fixture, which therefore has to outlive the run.
    std::shared_ptr<PushOperation> push(std::vector<RemoteRefItem> items) {
        GitNetworkOperation::Parameters p{[this](double) { ++timings; }, nettest::openRepo(work), false,
                                          tessel::GitRemote{"origin", "file://" + origin.string()}, std::nullopt};
        auto op = PushOperation::make(std::move(items), p);
        EXPECT_TRUE(nettest::runToEnd(op));
        return op;
    }
    // Gives the commit id without its line end, or an empty string when the reference does not
    // exist, as git then prints nothing.
    static std::string ref(const std::filesystem::path& repo, const std::string& name) {
        auto out = runGit(repo, "rev-parse --verify -q " + testsupport::shellQuote(name)).out;
        if (!out.empty()) out.pop_back();
        return out;
    }
    // Empty both without an error and for an error of another kind, but the second case also fails
    // the test and prints the description.
    std::optional<RepoError::Names> failure(const std::shared_ptr<PushOperation>& op) {
        if (!op->error()) return std::nullopt;
        auto* error = op->error()->as<RepoError>();
        EXPECT_TRUE(error) << op->error()->description();
        return error ? std::optional(error->name()) : std::nullopt;
    }
};

// Leaving out the revision makes the item a deletion.
RemoteRefItem branch(std::optional<std::string> revision, std::string name, bool force = false) {
    std::optional<fundix::SHA> sha;
    if (revision) sha = fundix::SHA(*revision);
    return RemoteRefItem::push(sha, RefName::branch(std::move(name)), force);
}

// A refspec is source:destination. A leading plus forces the update, and an empty source tells git
// to delete the destination, as in ":refs/heads/old".
TEST(PushOperation, Refspecs) {
    std::string r(40, 'a');
    EXPECT_EQ(PushOperation::refspec(branch(r, "main", true)), "+" + r + ":refs/heads/main");
    EXPECT_EQ(PushOperation::refspec(branch(r, "main")), r + ":refs/heads/main");
    EXPECT_EQ(PushOperation::refspec(branch(std::nullopt, "old")), ":refs/heads/old");
    EXPECT_EQ(PushOperation::refspec(RemoteRefItem::push(fundix::SHA(r), RefName::tag("v1"), false)), r + ":refs/tags/v1");
}

// A percent sign in a branch name is kept on origin but written as %25 in the clone's
// remote-tracking reference, so odd%name is tracked as odd%25name.
TEST(PushOperation, PushesAndUpdatesEscapedLocalReferences) {
    PushFixture f;
    std::string second = testsupport::commitFiles(f.work, {{"a.txt", "two"}}, "Second");
    git(f.work, "update-ref refs/remotes/origin/feature " + f.first);  // already there: left alone
    git(f.work, "push -q origin " + f.first + ":refs/heads/feature");
    // One run covers a fast-forward, a new branch whose name needs escaping, a branch that is
    // already up to date and a new tag.
    auto op = f.push({branch(second, "master"), branch(second, "odd%name", true), branch(f.first, "feature"),
                      RemoteRefItem::push(fundix::SHA(second), RefName::tag("v2"), false)});
    // The message is evaluated only if the assertion fails, so the error is read only when there
    // is one.
    ASSERT_FALSE(op->error()) << op->error()->description();

    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/master"), second);
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/odd%name"), second);
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/tags/v2"), second);
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/master"), second);
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/odd%25name"), second);
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/odd%name"), "");
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/feature"), f.first);
    // Nothing else in this test creates the tag in the clone, so the push has to do it.
    EXPECT_EQ(PushFixture::ref(f.work, "refs/tags/v2"), second);
    // The lock on the unescaped name is taken when the push is made and has to be gone after a
    // success.
    EXPECT_FALSE(std::filesystem::exists(f.work / ".git/refs/remotes/origin/odd%name.lock"));
    // Four references in one push still give a single timing.
    EXPECT_EQ(f.timings, 1);
}

TEST(PushOperation, DeletionRemovesTheRemoteRefAndItsLocalReference) {
    PushFixture f;
    git(f.work, "push -q origin HEAD:refs/heads/old");
    git(f.work, "fetch -q origin");
    // Shows that the local reference existed, as its absence after the push would otherwise prove
    // nothing.
    ASSERT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/old"), f.first);
    auto op = f.push({branch(std::nullopt, "old")});
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/old"), "");
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/old"), "");
}

TEST(PushOperation, StaleLockOfAPlainNameIsRemovedBeforeTheRun) {
    PushFixture f;
    auto lock = f.work / ".git/refs/remotes/origin/master.lock";
    GitNetworkOperation::Parameters p{[](double) {}, nettest::openRepo(f.work), false,
                                      tessel::GitRemote{"origin", "file://" + f.origin.string()}, std::nullopt};
    // A fresh one may be a git run of the user's, about to rename it: it stays.
    std::ofstream(lock).put('x');
    // Only the making is under test here; this operation is not run.
    PushOperation::make({branch(f.first, "master")}, p);
    EXPECT_TRUE(std::filesystem::exists(lock));
    // Setting the time back an hour makes the same lock count as left over.
    std::filesystem::last_write_time(lock, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    auto op = PushOperation::make({branch(f.first, "master")}, p);
    EXPECT_FALSE(std::filesystem::exists(lock)) << "removed when the push is made";
    auto escaped = PushOperation::make({branch(f.first, "a%b")}, p);
    // For a name that needs escaping the making itself leaves a lock. Git takes such a lock before
    // it writes a reference, so one that already exists keeps it from writing the unescaped name.
    EXPECT_TRUE(std::filesystem::exists(f.work / ".git/refs/remotes/origin/a%b.lock"));
}

// Names git refuses fail the push before anything is written or run: "a:refs/heads/master" would
// even read as a refspec of its own.
TEST(PushOperation, NamesGitRefusesFailBeforeAnyRun) {
    PushFixture f;
    // Each name breaks one of git's rules: a colon, a space, a tilde, two dots in a row, a dot at
    // the end, "@{", a backslash and a question mark.
    for (std::string name : {"a:refs/heads/master", "with space", "x~1", "a..b", "tail.", "at@{u}", "back\\slash", "q?"}) {
        SCOPED_TRACE(name);
        // The valid master item goes along to show that one bad name fails the whole push.
        auto op = f.push({branch(f.first, "master"), branch(f.first, name)});
        ASSERT_TRUE(op->error());
        EXPECT_EQ(*op->error(), fundix::Error(tessel::InvalidRefNameError(name))) << op->error()->description();
    }
    // The remote's name is checked too, since it becomes a part of the path under refs/remotes.
    GitNetworkOperation::Parameters p{[](double) {}, nettest::openRepo(f.work), false,
                                      tessel::GitRemote{"bad remote", "file://" + f.origin.string()}, std::nullopt};
    auto badRemote = PushOperation::make({branch(f.first, "other")}, p);
    ASSERT_TRUE(nettest::runToEnd(badRemote));
    EXPECT_EQ(*badRemote->error(), fundix::Error(tessel::InvalidRefNameError("bad remote")));
    EXPECT_EQ(f.timings, 0);
    // Neither a refused name nor the valid branch "other", sent with the bad remote name, has
    // reached origin.
    EXPECT_EQ(runGit(f.origin, "for-each-ref --format='%(refname)'").out, "refs/heads/master\n");
    EXPECT_FALSE(std::filesystem::exists(f.work / ".git/refs/remotes/bad remote"));
}

TEST(PushOperation, RejectionsAreClassifiedAndLocksStay) {
    PushFixture f;
    // Someone else moved master on; work has not seen the new commit.
    std::string theirs = testsupport::commitFiles(f.other, {{"b.txt", "theirs"}}, "Theirs");
    git(f.other, "push -q origin HEAD:refs/heads/master");
    std::string mine = testsupport::commitFiles(f.work, {{"c.txt", "mine"}}, "Mine");

    // The clone lacks the commit that origin's master points to, so git cannot compare the
    // histories and asks for a fetch. This has to be reported as a modified reference, and the
    // lock of x%y outlives the failed run.
    auto fetchFirst = f.push({branch(mine, "master"), branch(mine, "x%y")});
    EXPECT_EQ(f.failure(fetchFirst), RepoError::Names::referenceModified);
    EXPECT_TRUE(std::filesystem::exists(f.work / ".git/refs/remotes/origin/x%y.lock"));

    // Once their commit is known, the same push is a non-fast-forward.
    git(f.work, "fetch -q origin master");
    // After the fetch git knows both commits and sees that neither contains the other, so the same
    // items now give a different error.
    auto nonFastForward = f.push({branch(mine, "master")});
    EXPECT_EQ(f.failure(nonFastForward), RepoError::Names::referenceNotFastForwardable);
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/master"), theirs);
    EXPECT_EQ(f.timings, 0);

    // Forced, it goes through.
    auto forced = f.push({branch(mine, "master", true), branch(mine, "x%y")});
    ASSERT_FALSE(forced->error()) << forced->error()->description();
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/master"), mine);
    EXPECT_FALSE(std::filesystem::exists(f.work / ".git/refs/remotes/origin/x%y.lock"));
}

TEST(PushOperation, HookRejectionCarriesTheServerReason) {
    PushFixture f;
    auto hook = f.origin / "hooks/pre-receive";
    std::ofstream(hook) << "#!/bin/sh\necho 'policy: no pushes today' >&2\nexit 1\n";
    // Git skips a hook that is not executable, and the push would then go through.
    std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
    std::string second = testsupport::commitFiles(f.work, {{"a.txt", "two"}}, "Second");
    auto op = f.push({branch(second, "master")});
    ASSERT_TRUE(op->error());
    auto* error = op->error()->as<RepoError>();
    ASSERT_TRUE(error) << op->error()->description();
    // The reason is git's own status for the reference, not the text the hook printed.
    EXPECT_EQ(*error, RepoError::remoteRejected(fundix::SHA(second), "master", "pre-receive hook declined"))
        << error->description();
    // A refused push must not move the tracking reference forward.
    EXPECT_EQ(PushFixture::ref(f.work, "refs/remotes/origin/master"), f.first);
}

TEST(PushOperation, NothingIsPushedBeforeItIsStarted) {
    PushFixture f;
    std::string second = testsupport::commitFiles(f.work, {{"a.txt", "two"}}, "Second");
    GitNetworkOperation::Parameters p{[](double) {}, nettest::openRepo(f.work), false,
                                      tessel::GitRemote{"origin", "file://" + f.origin.string()}, std::nullopt};
    auto op = PushOperation::make({branch(second, "master")}, p);
    // Gives a push that was wrongly started by the making time to reach origin.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/master"), f.first);
    ASSERT_TRUE(nettest::runToEnd(op));
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/master"), second);
}

TEST(PushOperation, EmptyListPushesNothing) {
    PushFixture f;
    // Without a refspec git push picks what to send from its configuration, which can be the
    // current branch. A branch that origin lacks makes that visible.
    git(f.work, "checkout -q -b topic");
    auto op = f.push({});
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(PushFixture::ref(f.origin, "refs/heads/topic"), "") << "the checked-out branch was pushed";
    // An empty push counts as a success and reports its timing like any other.
    EXPECT_EQ(f.timings, 1);
}

}  // namespace

}  // namespace push_operation_tests
