/*
 * Runs the history queries against small real repositories: listing commits, finding those a base
 * lacks, and finding where two branches last met. It also checks how a libgit2 commit is turned
 * into the model's commit. Histories are made in a seed repository and published, and the
 * operations read the work repository, so commits added later must be pushed and fetched before a
 * query can see them. Helpers run an operation to its end and reduce the result to hashes, or hand
 * back the error it ended with.
 */
#include <ravelin/CommitConversion.h>
#include <ravelin/FindRecentCommonRevisionOperation.h>
#include <ravelin/FindUniqueCommitsOperation.h>
#include <ravelin/ListCommitsOperation.h>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "HistoryFixture.h"
#include "RepoTestSupport.h"

namespace commit_history_tests {

using namespace ravelin;
using tessel::CommitLink;
using tessel::RepoError;

namespace {

std::vector<std::string> hashes(const std::vector<tessel::Commit>& commits) {
    std::vector<std::string> out;
    for (const auto& c : commits) out.push_back(c.hash.rawValue);
    return out;
}

// master: A - B - C.  feature: B - D - E - M, where M merges master's C (first parent E).
struct MergedHistory : repotest::HistoryFixture {
    std::string a, b, c, d, e, m;
    MergedHistory() {
        // The branch starts at B, and C is made after D, so the two lines part at B and meet again
        // in M.
        a = commit("A");
        b = commit("B");
        git("checkout -q -b feature");
        d = commit("D");
        git("checkout -q master");
        c = commit("C");
        git("checkout -q feature");
        e = commit("E");
        // The merge is made while feature is checked out, which makes E the first parent and C the
        // second. Swapping them would change the first-parent lists expected below.
        m = merge("master");
        // Master is checked out again before publishing; later tests read HEAD and expect C there.
        git("checkout -q master");
        publish();
    }
};

// Leaving out the revisions lists the whole walk; giving them keeps just the commits named.
std::vector<std::string> list(const repotest::HistoryFixture& f, CommitLink from,
                              std::optional<std::vector<fundix::SHA>> revisions = std::nullopt) {
    auto op = std::make_shared<ListCommitsOperation>(f.getRepo(), "p", std::move(from), std::move(revisions));
    return hashes(repotest::runToEnd(op).get());
}

// Turns an expected failure into a value that can be compared. An operation that succeeds makes
// this throw, so the calling test fails instead of comparing nothing.
fundix::Error failureOf(const fundix::OperationPtr& op) {
    op->enqueue();
    EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    auto e = op->error();
    if (!e) throw std::runtime_error("operation succeeded");
    return *e;
}

}  // namespace

TEST(ListCommits, FollowsFirstParentsNewestFirst) {
    MergedHistory h;
    EXPECT_EQ(list(h, CommitLink::targetCommit("master")), (std::vector<std::string>{h.c, h.b, h.a}));
    // The merged-in C is not on the first-parent chain of the feature.
    EXPECT_EQ(list(h, CommitLink::targetCommit("feature")), (std::vector<std::string>{h.m, h.e, h.d, h.b, h.a}));
    // A walk can start in the middle of a branch; M, which is newer than E, does not appear.
    EXPECT_EQ(list(h, CommitLink::sha(fundix::SHA(h.e))), (std::vector<std::string>{h.e, h.d, h.b, h.a}));
}

TEST(ListCommits, AFilterKeepsWalkOrderAndStopsWhenComplete) {
    MergedHistory h;
    repotest::LogCapture logs;
    using Shas = std::vector<fundix::SHA>;
    // The filter names A before M, but the result has M first: the order comes from the walk, not
    // from the request.
    EXPECT_EQ(list(h, CommitLink::targetCommit("feature"), Shas{fundix::SHA(h.a), fundix::SHA(h.m)}),
              (std::vector<std::string>{h.m, h.a}));
    // An empty filter means no filter, not an empty result.
    EXPECT_EQ(list(h, CommitLink::targetCommit("feature"), Shas{}), list(h, CommitLink::targetCommit("feature")));
    // A repeated id is listed once; the list still wanted never empties and the walk runs out.
    EXPECT_EQ(list(h, CommitLink::targetCommit("feature"), Shas{fundix::SHA(h.b), fundix::SHA(h.b)}),
              std::vector<std::string>{h.b});
    EXPECT_TRUE(logs.logger().contains("Found 1 commits"));
    // An id the walk never reaches is simply missing.
    EXPECT_EQ(list(h, CommitLink::targetCommit("master"), Shas{fundix::SHA(h.d)}), std::vector<std::string>{});
}

TEST(ListCommits, Failures) {
    MergedHistory h;
    // HEAD^{tree} gives the hash of a real object of the wrong kind. The expected error names both
    // the kind and the hash.
    auto tree = testsupport::git(h.work, "rev-parse HEAD^{tree}");
    auto notCommit = failureOf(std::make_shared<ListCommitsOperation>(h.getRepo(), "p", CommitLink::sha(fundix::SHA(tree)), std::nullopt));
    EXPECT_EQ(notCommit, fundix::Error(RepoError::notCommit("tree " + tree)));

    auto missing = failureOf(std::make_shared<ListCommitsOperation>(h.getRepo(), "p", CommitLink::targetCommit("gone"), std::nullopt));
    EXPECT_EQ(missing, fundix::Error(RepoError::branchNotFound("gone")));

    // Forty digits make a well-formed id that no object has, so this fails in the lookup, unlike
    // the tree above.
    auto unknown = failureOf(
        std::make_shared<ListCommitsOperation>(h.getRepo(), "p", CommitLink::sha(fundix::SHA(std::string(40, 'b'))), std::nullopt));
    EXPECT_EQ(unknown, fundix::Error(RepoError(RepoError::Names::notFound)));

    // Cancelled before it ran: the start commit is still resolved, then the flag ends it.
    auto cancelled = std::make_shared<ListCommitsOperation>(h.getRepo(), "p", CommitLink::targetCommit("master"), std::nullopt);
    cancelled->cancel();
    EXPECT_TRUE(fundix::isCancellation(failureOf(cancelled)));
    // Its replica starts afresh.
    EXPECT_EQ(hashes(repotest::runToEnd(cancelled->replicate()).get()).size(), 3u);
}

TEST(CommitConversion, MessageTrailersAuthorAndDate) {
    repotest::HistoryFixture f;
    // A first commit, so that the one examined has a parent and a trailer-less commit can be
    // converted at the end.
    f.commit("Seed");
    // The message starts with blanks and ends in a trailer block, and just the committer date is
    // set. The offset of +0200 does not shift the result, because the number already counts
    // seconds since 1970 in UTC.
    testsupport::git(f.seed, "commit -q --allow-empty --author='Ann Lee <>' -F -",
                     "  Update the cover\n\nBody line.\n\nadded: cover.sketch\nmodified: icons.sketch\n",
                     {{"GIT_COMMITTER_DATE", "1700000000 +0200"}});
    f.publish();
    auto repo = f.getRepo()();
    git_oid head;
    gitCheck(git_reference_name_to_id(&head, repo.get(), "HEAD"));
    git_commit* raw = nullptr;
    gitCheck(git_commit_lookup(&raw, repo.get(), &head));
    GitCommit commit(raw);

    auto model = commitFromGit(commit.get());
    EXPECT_EQ(model.hash.rawValue, oidText(head));
    // The leading blanks, the trailer block and the empty line before it are gone, while the blank
    // line between title and body stays.
    EXPECT_EQ(model.message, "Update the cover\n\nBody line.");
    EXPECT_EQ(model.trailers, (std::vector<std::string>{"added: cover.sketch", "modified: icons.sketch"}));
    EXPECT_EQ(model.author.name, "Ann Lee");
    EXPECT_EQ(model.author.email, "");
    // The date is the committer's; the author date was not set and would be the time of the run.
    EXPECT_EQ(model.date, fundix::Date::fromUnixTime(1700000000));
    EXPECT_EQ(model.parents.size(), 1u);
    EXPECT_EQ(model.remoteId, std::string());
    EXPECT_FALSE(model.issues);

    // Without trailers the list is present and empty.
    git_commit* parentRaw = nullptr;
    gitCheck(git_commit_parent(&parentRaw, commit.get(), 0));
    GitCommit parent(parentRaw);
    auto seed = commitFromGit(parent.get());
    EXPECT_EQ(seed.trailers, std::vector<std::string>{});
    EXPECT_EQ(seed.message, "Seed");
}

TEST(UniqueCommits, CommitsOfTheSourceThatTheTargetLacks) {
    MergedHistory h;
    // An orphan branch has no parent, so X and Y share no commit with master.
    h.git("checkout -q --orphan loose");
    std::string x = h.commit("X");
    std::string y = h.commit("Y");
    testsupport::git(h.seed, "push -q origin loose");
    testsupport::git(h.work, "fetch -q origin");

    auto unique = [&](CommitLink commit, CommitLink base) {
        auto op = std::make_shared<FindUniqueCommitsOperation>(h.getRepo(), "p", commit, base);
        return hashes(repotest::runToEnd(op).get());
    };
    auto branch = [](const char* name) { return CommitLink::targetCommit(name); };
    // C is reachable from feature through the merge, but master has it too, so it is left out. M,
    // E and D remain, newest first.
    EXPECT_EQ(unique(branch("feature"), branch("master")), (std::vector<std::string>{h.m, h.e, h.d}));
    EXPECT_EQ(unique(branch("master"), branch("master")), std::vector<std::string>{});
    // B is an ancestor of master, so nothing is unique to it.
    EXPECT_EQ(unique(CommitLink::sha(fundix::SHA(h.b)), branch("master")), std::vector<std::string>{});
    // With no common commit the walk goes down to the root and the whole branch is returned.
    EXPECT_EQ(unique(branch("loose"), branch("master")), (std::vector<std::string>{y, x}));
}

TEST(UniqueCommits, Failures) {
    MergedHistory h;
    int opened = 0;
    // Wraps the repository getter to count its calls, which shows whether a query got as far as
    // opening the repository.
    auto counting = [&, inner = h.getRepo()] {
        ++opened;
        return inner();
    };
    // Both links are missing and the error names base. The count stays at zero, so the inputs are
    // checked before the repository is opened.
    auto none = failureOf(std::make_shared<FindUniqueCommitsOperation>(counting, "p", std::nullopt, std::nullopt));
    ASSERT_TRUE(none.is<fundix::RunError>());
    EXPECT_EQ(none.as<fundix::RunError>()->kind(), fundix::RunError::Kind::requirementNotSet);
    EXPECT_EQ(none.as<fundix::RunError>()->text(), "base");
    EXPECT_EQ(opened, 0);

    // HEAD is master, so this is the blob of the file A.txt, another existing object that is not a
    // commit.
    const std::string blob = testsupport::git(h.work, "rev-parse HEAD:A.txt");
    auto notCommit = failureOf(std::make_shared<FindUniqueCommitsOperation>(
        h.getRepo(), "p", CommitLink::sha(fundix::SHA(blob)), CommitLink::targetCommit("master")));
    EXPECT_EQ(notCommit, fundix::Error(RepoError::notCommit("blob " + blob)));

    // A commit of the history that cannot be read (here one without its author line, which the walk
    // passes over and the reading of the commit refuses) fails the query. It was once left out, and
    // the shorter list reported as the whole.
    const std::string tree = testsupport::git(h.work, "rev-parse " + h.c + "^{tree}");
    // The --literally flag makes git write the object without checking its format; a plain commit
    // command would not leave the author line out.
    const std::string broken = testsupport::git(
        h.work, "hash-object -t commit --literally -w --stdin",
        "tree " + tree + "\nparent " + h.c + "\ncommitter Ann <ann@example.com> 1700000000 +0000\n\nBroken\n");
    // A well-formed commit on top of the broken one, so the start resolves and the fault is met
    // further down the history.
    const std::string top = testsupport::git(
        h.work, "hash-object -t commit --literally -w --stdin",
        "tree " + tree + "\nparent " + broken + "\nauthor Ann <ann@example.com> 1700000000 +0000\n" +
            "committer Ann <ann@example.com> 1700000000 +0000\n\nTop\n");
    // The base is C, the parent of the broken commit, so the query covers just the two commits
    // made here.
    auto unreadable = failureOf(std::make_shared<FindUniqueCommitsOperation>(
        h.getRepo(), "p", CommitLink::sha(fundix::SHA(top)), CommitLink::sha(fundix::SHA(h.c))));
    EXPECT_TRUE(unreadable.is<RepoError>()) << unreadable.description();
}

namespace {

std::optional<RecentCommonRevisionResult> recent(const repotest::HistoryFixture& f, const char* first, const char* second,
                                                 RecentCommitOptions options) {
    auto op = std::make_shared<FindRecentCommonRevisionOperation>(f.getRepo(), "p", first, second, options);
    return repotest::runToEnd(op).get();
}

}  // namespace

TEST(RecentCommonRevision, JoinsByKind) {
    MergedHistory h;
    using R = RecentCommonRevisionResult;
    using O = RecentCommitOptions;
    auto sha = [](const std::string& s) { return fundix::SHA(s); };
    // Ahead holds X and Y on top of C, and behind stays at B, so one branch is ahead of master and
    // one lies inside its history.
    h.git("checkout -q -b ahead master");
    std::string x = h.commit("X");
    std::string y = h.commit("Y");
    h.git("branch behind " + h.b);
    testsupport::git(h.seed, "push -q origin ahead behind");
    testsupport::git(h.work, "fetch -q origin");

    // The result is created(c) when the common commit c is all there is to report, and merge(c, n)
    // when n is the commit of the second branch that follows it.
    struct Case {
        const char* label;
        const char* first;
        const char* second;
        O options;
        std::optional<R> expected;
    };
    // For ahead, X is the first commit after C, so updates give merge(C, X); neither X nor Y is a
    // merge, so mergesOnly gives created(C). For feature, M brings C in, which gives merge(C, M).
    // With updatesOnly M does not count, the lines meet at B, and D is the first commit after it.
    const Case cases[] = {
        {"same head", "master", "master", O::updatesAndMerges, R::created(sha(h.c))},
        {"second head in the first history", "master", "behind", O::updatesOnly, R::created(sha(h.b))},
        {"ahead by updates", "master", "ahead", O::updatesOnly, R::merge(sha(h.c), sha(x))},
        {"ahead by updates, both", "master", "ahead", O::updatesAndMerges, R::merge(sha(h.c), sha(x))},
        {"ahead, merges only", "master", "ahead", O::mergesOnly, R::created(sha(h.c))},
        {"merge commit counts", "master", "feature", O::mergesOnly, R::merge(sha(h.c), sha(h.m))},
        {"merge commit counts, both", "master", "feature", O::updatesAndMerges, R::merge(sha(h.c), sha(h.m))},
        {"merge commit passed over", "master", "feature", O::updatesOnly, R::merge(sha(h.b), sha(h.d))},
    };
    (void)y;
    for (const auto& c : cases) {
        // The label goes into the failure message, since the rows share one assertion.
        auto result = recent(h, c.first, c.second, c.options);
        EXPECT_EQ(result, c.expected) << c.label << ": " << (result ? describe(*result) : "none");
    }
}

TEST(RecentCommonRevision, NothingFoundAndFailures) {
    repotest::HistoryFixture f;
    f.commit("Root");
    f.git("checkout -q --orphan loose");
    f.commit("Other root");
    f.publish();
    EXPECT_EQ(recent(f, "master", "master", RecentCommitOptions::updatesAndMerges), std::nullopt);  // a root alone
    // Two branches without a common commit give an empty result, not an error.
    EXPECT_EQ(recent(f, "master", "loose", RecentCommitOptions::updatesAndMerges), std::nullopt);

    // A missing branch is an error, even when it is the second of the two.
    auto missing = failureOf(std::make_shared<FindRecentCommonRevisionOperation>(f.getRepo(), "p", "master", "gone",
                                                                                 RecentCommitOptions::updatesOnly));
    EXPECT_EQ(missing, fundix::Error(RepoError::branchNotFound("gone")));
}

// The message keeps everything but the block libgit2 reads the trailers from.
TEST(CommitConversion, MessageLosesOnlyTheTrailerBlock) {
    struct Case {
        std::string message, expected;
    };
    // In the second row the text below the divider survives although it follows the trailers. In
    // the last one the line looks like a trailer but is the title, so it stays.
    for (const auto& c : std::vector<Case>{
             {"Title\n\nBody.\n\nadded: a.sketch\n", "Title\n\nBody."},
             {"Title\n\nadded: a.sketch\n---\nnotes below the divider\n", "Title\n\n---\nnotes below the divider"},
             {"Title\n\nBody.\n", "Title\n\nBody."},
             {"added: title.sketch\n", "added: title.sketch"},
         }) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(messageWithoutTrailers(c.message), c.expected);
    }
}

TEST(HistoryQueries, UniqueCommitsAndCommonRevisionRunAtHighQueuePriorityAsDoTheirReplicas) {
    // An empty repository getter will do here, because the operations are built and copied but
    // never run.
    auto unique = std::make_shared<FindUniqueCommitsOperation>(GetRepo{}, "p", std::nullopt, std::nullopt);
    auto common = std::make_shared<FindRecentCommonRevisionOperation>(GetRepo{}, "p", "a", "b", RecentCommitOptions{});
    // The common base type lets both kinds of operation and their replicas share one check. The
    // replicas are included because a copy that lost the priority would still return correct
    // results, just later.
    std::vector<std::shared_ptr<const fundix::ResultOperationBase>> ops{unique, unique->replicate(), common, common->replicate()};
    for (const auto& op : ops) EXPECT_EQ(op->queuePriority(), fundix::QueuePriority::high) << op->descr;
}

}  // namespace commit_history_tests
