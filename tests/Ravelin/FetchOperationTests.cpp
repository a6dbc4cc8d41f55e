#include <ravelin/FetchOperation.h>
#include <ravelin/StaleLocks.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include <cli/ShellError.h>
#include <tesselmodel/RepoError.h>

#include "../support/TempFolder.h"
#include "NetSupport.h"

namespace fetch_operation_tests {

using namespace ravelin;
using testsupport::git;
using testsupport::runGit;
using testsupport::TempFolder;
using tessel::RepoError;

namespace {

// origin.git, a clone "pusher" that moves the remote on, and the clone "work" that is fetched into.
struct FetchFixture {
    TempFolder folder{"ravelin-fetch"};
    std::filesystem::path origin = folder / "origin.git";
    std::filesystem::path pusher = folder / "pusher";
    std::filesystem::path work = folder / "work";
    std::string first;
    std::atomic<int> timings{0};
    std::atomic<double> lastTiming{0};

    FetchFixture() {
        testsupport::makeBareRepo(origin);
        testsupport::cloneRepo(origin, pusher);
        first = testsupport::commitFiles(pusher, {{"a.txt", "one"}}, "First");
        git(pusher, "push -q origin HEAD:refs/heads/master");
        testsupport::cloneRepo(origin, work);
    }
    GitNetworkOperation::Parameters parameters() {
        return {[this](double seconds) {
                    lastTiming = seconds;
                    ++timings;
                },
                nettest::openRepo(work), false, tessel::GitRemote{"origin", "file://" + origin.string()}, std::nullopt};
    }
    std::shared_ptr<FetchOperation> fetch() {
        auto op = FetchOperation::make(parameters());
        EXPECT_TRUE(nettest::runToEnd(op));
        return op;
    }
    // The remote-tracking refs of work: name -> commit.
    std::string remoteRefs() { return git(work, "for-each-ref --format='%(refname) %(objectname)' refs/remotes refs/tags"); }
    std::string ref(const std::string& name) { return runGit(work, "rev-parse --verify -q " + testsupport::shellQuote(name)).out; }
};

TEST(FetchOperation, FetchesChangedAndNewBranchesAndDropsStaleOnes) {
    FetchFixture f;
    std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/master HEAD:refs/heads/feature");
    git(f.pusher, "tag -a -m tag v1 HEAD");
    git(f.pusher, "push -q origin v1");
    git(f.work, "update-ref refs/remotes/origin/gone " + f.first);
    git(f.work, "update-ref refs/remotes/origin/also/gone " + f.first);

    auto op = f.fetch();
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/feature"), second + "\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/gone"), "");
    EXPECT_EQ(f.ref("refs/remotes/origin/also/gone"), "");
    EXPECT_EQ(f.ref("refs/tags/v1"), "") << "tags are never fetched";
    EXPECT_EQ(git(f.work, "cat-file -t " + second), "commit");
    EXPECT_EQ(f.timings, 1);
    EXPECT_GT(f.lastTiming, 0.0);
}

// A lock file written `age` ago.
void plantLock(const std::filesystem::path& file, std::chrono::seconds age) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file).put('x');
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// Sets the age from which a lock counts as left behind, for one test.
struct MinimumAge {
    std::chrono::milliseconds previous = staleLockMinimumAge();
    explicit MinimumAge(std::chrono::milliseconds age) { setStaleLockMinimumAge(age); }
    ~MinimumAge() { setStaleLockMinimumAge(previous); }
};

TEST(FetchOperation, EscapedNamesAndStaleLockFiles) {
    FetchFixture f;
    std::string second = testsupport::commitFiles(f.pusher, {{"b.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/odd%name");
    // Lock files an interrupted run left an hour ago: the escaped one of a listed branch and one of an
    // up-to-date branch.
    auto refs = f.work / ".git/refs/remotes/origin";
    plantLock(refs / "odd%25name.lock", std::chrono::hours(1));
    plantLock(refs / "master.lock", std::chrono::hours(1));

    auto op = f.fetch();
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%25name"), second + "\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%name"), "");
    EXPECT_FALSE(std::filesystem::exists(refs / "odd%25name.lock"));
    EXPECT_FALSE(std::filesystem::exists(refs / "master.lock"));

    // Fetched again, the escaped branch is up to date and stays.
    auto again = f.fetch();
    ASSERT_FALSE(again->error()) << again->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%25name"), second + "\n");
    EXPECT_EQ(f.timings, 2);
}

// A lock younger than the minimum age may belong to a git run of the user's that is about to rename it
// into place: both ways of fetching leave it, and a branch it guards is not updated.
TEST(FetchOperation, AFreshLockFileIsLeftInPlace) {
    MinimumAge minimum(std::chrono::minutes(10));  // however slow the machine, the lock stays young
    for (bool listed : {false, true}) {
        SCOPED_TRACE(listed ? "listed fetch" : "fetch in one run");
        FetchFixture f;
        if (listed) git(f.work, "update-ref refs/remotes/origin/odd%25name " + f.first);  // makes the fetch list first
        auto refs = f.work / ".git/refs/remotes/origin";
        plantLock(refs / "master.lock", std::chrono::seconds(0));

        auto upToDate = f.fetch();
        EXPECT_FALSE(upToDate->error()) << upToDate->error()->description();
        EXPECT_TRUE(std::filesystem::exists(refs / "master.lock"));

        testsupport::commitFiles(f.pusher, {{"a.txt", "changed"}}, "Changed");
        git(f.pusher, "push -q origin HEAD:refs/heads/master");
        auto changed = f.fetch();
        EXPECT_TRUE(changed->error());
        EXPECT_TRUE(std::filesystem::exists(refs / "master.lock"));
        EXPECT_EQ(f.ref("refs/remotes/origin/master"), f.first + "\n");
    }
}

// A branch the remote lists under a name git refuses is skipped; the others are fetched as ever.
// (In the refspec "+<id>:refs/remotes/origin/a:b" it made git refuse the whole fetch.)
TEST(FetchOperation, AListedNameGitRefusesIsSkipped) {
    FetchFixture f;
    std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/master");
    git(f.work, "update-ref refs/remotes/origin/odd%25name " + f.first);  // makes the fetch list first
    TempFolder res("ravelin-fetch");
    nettest::GitResourcesScope scope(nettest::scriptedGit(
        res.path(), "for a in \"$@\"; do\n  if [ \"$a\" = ls-remote ]; then\n    printf '" + second + "\\trefs/heads/master\\n" + second +
                        "\\trefs/heads/a:b\\n'; exit 0\n  fi\ndone\nunset GIT_EXEC_PATH\nexec /usr/bin/git \"$@\""));
    auto op = f.fetch();
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");
    EXPECT_EQ(git(f.work, "for-each-ref --format='%(refname)' refs/remotes"), "refs/remotes/origin/master");
}

TEST(FetchOperation, EmptyRemoteDeletesEveryRemoteTrackingBranch) {
    FetchFixture f;
    git(f.folder.path(), "init -q --bare empty.git");
    auto p = f.parameters();
    p.remote.url = "file://" + (f.folder / "empty.git").string();
    auto op = FetchOperation::make(p);
    ASSERT_TRUE(nettest::runToEnd(op));
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(git(f.work, "for-each-ref refs/remotes/origin"), "");
    EXPECT_EQ(f.timings, 1);
}

TEST(FetchOperation, ListingFailureDeletesNothing) {
    FetchFixture f;
    auto p = f.parameters();
    p.remote.url = "file://" + (f.folder / "missing.git").string();
    auto before = f.remoteRefs();
    auto op = FetchOperation::make(p);
    ASSERT_TRUE(nettest::runToEnd(op));
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(op->error()->is<RepoError>()) << op->error()->description();
    EXPECT_EQ(f.remoteRefs(), before);
    EXPECT_EQ(f.timings, 0);
}

TEST(FetchOperation, ListingThatIsNotTextFailsTheFetch) {
    FetchFixture f;
    git(f.work, "update-ref refs/remotes/origin/gone " + f.first);
    git(f.work, "update-ref refs/remotes/origin/odd%25name " + f.first);  // so the refs are listed
    TempFolder res("ravelin-fetch");
    nettest::GitResourcesScope scope(nettest::scriptedGit(res.path(), "printf '\\377\\376\\tref/heads/x\\n'"));
    auto op = f.fetch();
    ASSERT_TRUE(op->error());
    EXPECT_EQ(*op->error(), fundix::Error(fundix::RunError::corruptedOutput())) << op->error()->description();
    EXPECT_NE(f.ref("refs/remotes/origin/gone"), "") << "nothing is deleted";
    EXPECT_EQ(f.timings, 0);
}

TEST(FetchOperation, NothingHappensBeforeItIsStarted) {
    FetchFixture f;
    git(f.work, "update-ref refs/remotes/origin/gone " + f.first);
    auto op = FetchOperation::make(f.parameters());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_NE(f.ref("refs/remotes/origin/gone"), "");
    EXPECT_FALSE(op->isStarted());
    ASSERT_TRUE(nettest::runToEnd(op));
    EXPECT_EQ(f.ref("refs/remotes/origin/gone"), "");
}

TEST(FetchOperation, ReplicaFetchesAnew) {
    FetchFixture f;
    auto op = f.fetch();
    ASSERT_FALSE(op->error());
    std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/master");
    auto replica = std::dynamic_pointer_cast<FetchOperation>(fundix::replicateOperation(*op));
    ASSERT_TRUE(replica);
    ASSERT_TRUE(nettest::runToEnd(replica));
    ASSERT_FALSE(replica->error()) << replica->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");
}

// One ref name that is not UTF-8 (stock git accepts it) must not keep the other branches out, whether
// one git run fetches them or the refs are listed first.
TEST(FetchOperation, RefNamesThatAreNotUTF8AreSkipped) {
    for (bool escapedBranch : {false, true}) {
        SCOPED_TRACE(escapedBranch ? "listed" : "one run");
        FetchFixture f;
        std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
        git(f.pusher, "push -q origin HEAD:refs/heads/master HEAD:refs/heads/feature \"HEAD:refs/heads/$(printf 'x\\377\\376')\"");
        if (escapedBranch) git(f.pusher, "push -q origin HEAD:refs/heads/odd%name");
        ASSERT_NE(git(f.origin, "for-each-ref refs/heads").find("\xff\xfe"), std::string::npos);
        auto logger = std::make_shared<nettest::CapturingLogger>();
        nettest::DefaultLoggerScope scope(logger);

        auto op = f.fetch();
        ASSERT_FALSE(op->error()) << op->error()->description();
        EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");
        EXPECT_EQ(f.ref("refs/remotes/origin/feature"), second + "\n");
        if (escapedBranch) {
            EXPECT_EQ(f.ref("refs/remotes/origin/odd%25name"), second + "\n");
        }
        EXPECT_EQ(f.remoteRefs().find("\xff"), std::string::npos) << f.remoteRefs();
        EXPECT_NE(logger->all().find("branch whose name is not UTF-8: x\\xff\\xfe"), std::string::npos) << logger->all();
        if (escapedBranch) {
            EXPECT_NE(logger->all().find("ls-remote line that is not UTF-8: " + second + "\\x09refs/heads/x\\xff\\xfe"),
                      std::string::npos) << logger->all();
        }
        EXPECT_EQ(f.timings, 1);
    }
}

// The git runs of each fetch, by their subcommand, seen through a git that logs and runs stock git.
TEST(FetchOperation, OneGitRunUntilANameNeedsEscaping) {
    FetchFixture f;
    TempFolder res("ravelin-fetch");
    auto runs = res / "runs";
    nettest::GitResourcesScope scope(nettest::scriptedGit(
        res.path(), "unset GIT_EXEC_PATH; PATH=/usr/bin:/bin; export PATH\n"
                    "for a in \"$@\"; do case $a in ls-remote|fetch) echo $a >> '" + runs.string() + "'; break;; esac; done\n"
                    "exec git \"$@\""));
    auto fetchRuns = [&] {
        std::filesystem::remove(runs);
        auto op = f.fetch();
        EXPECT_FALSE(op->error()) << op->error()->description();
        std::ifstream in(runs);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return text;
    };
    std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/master HEAD:refs/heads/feature");
    EXPECT_EQ(fetchRuns(), "fetch\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/feature"), second + "\n");

    git(f.pusher, "push -q origin HEAD:refs/heads/odd%name");
    EXPECT_EQ(fetchRuns(), "fetch\nls-remote\nfetch\n") << "the single run showed a name that needs escaping";
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%25name"), second + "\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%name"), "");
    EXPECT_EQ(fetchRuns(), "ls-remote\n") << "up to date";

    git(f.pusher, "push -q origin :refs/heads/odd%name");
    EXPECT_EQ(fetchRuns(), "ls-remote\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/odd%25name"), "");
    EXPECT_EQ(fetchRuns(), "fetch\n");
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");
    EXPECT_EQ(f.timings, 5);
}

}  // namespace

// A teammate's push that lands while the fetch runs, against a server that speaks git's first
// protocol version (which serves only the commits its branches point at when asked): the fetch reads
// the branches and their commits in one conversation, so the push cannot come between them. Listed
// first and fetched by commit id in a second run, the fetch asked for a commit that was no longer a
// branch head and failed ("Server does not allow request for unadvertised object").
TEST(FetchOperation, APushLandingWhileItRunsDoesNotFailIt) {
    FetchFixture f;
    std::string second = testsupport::commitFiles(f.pusher, {{"a.txt", "two"}}, "Second");
    git(f.pusher, "push -q origin HEAD:refs/heads/master");
    std::string third = testsupport::commitFiles(f.pusher, {{"a.txt", "three"}}, "Third");
    TempFolder res("ravelin-fetch");
    auto pushed = res / "pushed";
    nettest::GitResourcesScope scope(nettest::scriptedGit(
        res.path(), "unset GIT_EXEC_PATH; PATH=/usr/bin:/bin; export PATH\n"
                    "git -c protocol.version=0 \"$@\"; rc=$?\n"
                    "for a in \"$@\"; do case $a in ls-remote|fetch)\n"
                    "  if [ ! -e '" + pushed.string() + "' ]; then : > '" + pushed.string() + "'; git -C '" + f.pusher.string() +
                        "' push -q origin HEAD:refs/heads/master; fi; break;; esac; done\n"
                    "exit $rc"));
    auto op = f.fetch();
    ASSERT_FALSE(op->error()) << op->error()->description();
    ASSERT_TRUE(std::filesystem::exists(pushed));
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), second + "\n");  // the head when the remote was read
    EXPECT_EQ(git(f.origin, "rev-parse master"), third);
    op = f.fetch();
    ASSERT_FALSE(op->error()) << op->error()->description();
    EXPECT_EQ(f.ref("refs/remotes/origin/master"), third + "\n");
}

}  // namespace fetch_operation_tests
