#include <ravelin/FindUniqueCommitsOperation.h>
#include <ravelin/GetLatestRevisionOperation.h>
#include <ravelin/RevisionCache.h>
#include <ravelin/RevisionsError.h>

#include <condition_variable>
#include <mutex>
#include <unordered_set>

#include <fundix/BlockResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

namespace get_latest_revision_operation_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::CommitLink;
using tessel::RepoError;

namespace {

std::optional<fundix::Error> failure(const fundix::OperationResult<SHA>& result) {
    if (const fundix::Error* e = result.error()) return *e;
    return std::nullopt;
}

struct Fixture {
    treetest::Repo r;
    std::string first, second;
    Fixture() {
        first = r.commit({{"a.sketch/doc.json", "1"}, {"b.sketch/doc.json", "1"}});
        second = r.commit({{"b.sketch/doc.json", "2"}});
        r.track("master", second);
    }
    std::shared_ptr<GetLatestRevisionOperation> op(CommitLink link, std::optional<FilePath> path) {
        return std::make_shared<GetLatestRevisionOperation>(r.getRepo(), "project", std::move(link), std::move(path));
    }
};

}  // namespace

TEST(GetLatestRevisionOperation, AnswersFromABranchOrACommit) {
    Fixture f;
    struct Case {
        std::string name;
        CommitLink link;
        std::optional<FilePath> path;
        std::string revision;
    };
    const Case cases[] = {
        {"branch head without a path", CommitLink::targetCommit("master"), std::nullopt, f.second},
        {"commit without a path", CommitLink::sha(SHA(f.first)), std::nullopt, f.first},
        {"document at the branch head", CommitLink::targetCommit("master"), FilePath("a.sketch"), f.first},
        {"document at a commit", CommitLink::sha(SHA(f.second)), FilePath("b.sketch"), f.second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = repotest::runToEnd(f.op(c.link, c.path));
        ASSERT_TRUE(result.value()) << result.error()->description();
        EXPECT_EQ(*result.value(), SHA(c.revision));
    }
}

TEST(GetLatestRevisionOperation, FailuresBecomeRepositoryErrors) {
    Fixture f;
    std::string tree = f.r.git("rev-parse " + f.second + "^{tree}");

    auto notCommit = failure(repotest::runToEnd(f.op(CommitLink::sha(SHA(tree)), FilePath("a.sketch"))));
    ASSERT_TRUE(notCommit && notCommit->is<RepoError>());
    EXPECT_EQ(notCommit->as<RepoError>()->name(), RepoError::Names::notCommit);

    auto noBranch = failure(repotest::runToEnd(f.op(CommitLink::targetCommit("nope"), FilePath("a.sketch"))));
    ASSERT_TRUE(noBranch && noBranch->is<RepoError>());
    EXPECT_EQ(*noBranch->as<RepoError>(), RepoError::branchNotFound("nope"));

    auto missing = failure(repotest::runToEnd(f.op(CommitLink::sha(SHA(std::string(40, '1'))), FilePath("a.sketch"))));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->is<RepoError>()) << missing->description();  // the library's not-found, mapped

    auto gone = failure(repotest::runToEnd(f.op(CommitLink::sha(SHA(f.second)), FilePath("gone.sketch"))));
    ASSERT_TRUE(gone && gone->is<RepoError>());
    EXPECT_EQ(*gone->as<RepoError>(), RepoError::fileNotFound(FilePath("gone.sketch"), SHA(f.second)));

    auto unopened = std::make_shared<GetLatestRevisionOperation>(
        [] () -> SharedRepository { throw RepoError::repoNotFound("p"); }, "p", CommitLink::sha(SHA(f.second)), std::nullopt);
    auto unopenedError = failure(repotest::runToEnd(unopened));
    ASSERT_TRUE(unopenedError && unopenedError->is<RepoError>());
    EXPECT_EQ(*unopenedError->as<RepoError>(), RepoError::repoNotFound("p"));
}

// A cancelled search that has not run yet still runs: answered before the walk it succeeds, and
// otherwise it fails at its first test of the flag.
TEST(GetLatestRevisionOperation, CancellationIsSeenOnlyByTheWalk) {
    Fixture f;
    auto noPath = f.op(CommitLink::sha(SHA(f.first)), std::nullopt);
    noPath->cancel();
    EXPECT_TRUE(repotest::runToEnd(noPath).value());

    RevisionCache::shared().removeAll();
    auto walking = f.op(CommitLink::sha(SHA(f.second)), FilePath("a.sketch"));
    walking->cancel();
    auto error = failure(repotest::runToEnd(walking));
    ASSERT_TRUE(error && error->is<fundix::RunError>());
    EXPECT_TRUE(error->as<fundix::RunError>()->isCancellation());

    auto replica = walking->replicate();
    auto again = repotest::runToEnd(replica);
    ASSERT_TRUE(again.value());
    EXPECT_EQ(*again.value(), SHA(f.first));
}

// A document being opened or shown waits for its latest revision: on a busy queue the question goes
// before the other history queries waiting for a place, high-priority ones included.
TEST(GetLatestRevisionOperation, StartsBeforeTheHighPriorityQueriesWaitingWithIt) {
    Fixture f;
    auto queue = fundix::ResultOperationQueue::make("history", 1);
    std::mutex mutex;
    std::condition_variable changed;
    bool blocking = false, released = false;
    std::vector<std::string> order;
    auto blocker = fundix::BlockResultOperation<fundix::Unit>::make("blocker", [&] {
        std::unique_lock lock(mutex);
        blocking = true;
        changed.notify_all();
        changed.wait(lock, [&] { return released; });
        return fundix::Unit{};
    });
    queue->add(blocker);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return blocking; }));
    }
    // Each under a project of its own, so only the queue's places order them.
    std::vector<std::shared_ptr<fundix::ResultOperationBase>> waiting;
    auto track = [&](const std::shared_ptr<fundix::ResultOperationBase>& op, std::string name) {
        op->onFinished([&, name] {
            std::lock_guard lock(mutex);
            order.push_back(name);
        });
        waiting.push_back(op);
        queue->add(op);
    };
    auto head = CommitLink::targetCommit("master");
    track(std::make_shared<FindUniqueCommitsOperation>(f.r.getRepo(), "p1", head, head), "unique commits");
    track(std::make_shared<FindUniqueCommitsOperation>(f.r.getRepo(), "p2", head, head), "unique commits again");
    auto latest = std::make_shared<GetLatestRevisionOperation>(f.r.getRepo(), "p3", head, FilePath("a.sketch"));
    EXPECT_EQ(latest->queuePriority(), fundix::QueuePriority::veryHigh);
    EXPECT_EQ(latest->replicate()->queuePriority(), fundix::QueuePriority::veryHigh);
    track(latest, "latest revision");
    {
        std::lock_guard lock(mutex);
        released = true;
    }
    changed.notify_all();
    for (const auto& op : waiting) ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60))) << op->descr;
    EXPECT_TRUE(latest->succeeded()) << latest->error()->description();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<std::string>{"latest revision", "unique commits", "unique commits again"}));
}

TEST(RevisionsError, IsAnErrorValueWithOneCase) {
    const fundix::Error error = RevisionsError::noRevisions();
    EXPECT_EQ(error, fundix::Error(RevisionsError::noRevisions()));
    ASSERT_TRUE(error.is<RevisionsError>());
    EXPECT_EQ(error.as<RevisionsError>()->kind(), RevisionsError::Kind::noRevisions);
    EXPECT_EQ(error.description(), "noRevisions");
    EXPECT_THROW(error.raise(), RevisionsError);
    std::unordered_set<RevisionsError> set{RevisionsError::noRevisions(), RevisionsError::noRevisions()};
    EXPECT_EQ(set.size(), 1u);
}

}  // namespace get_latest_revision_operation_tests
