/*
 * Tests what repository operations share: their ids and replicas, the exclusion per project, the
 * translation of failures into RepoError, and the git arguments for the credential helper.
 * ProbeOperation lets each test supply the work as a function, and repoAt supplies the repository
 * getter that this work may call. Failures thrown inside the work are read from the operation's
 * result after it has ended.
 */
#include <ravelin/RepoOperationBase.h>

#include <fundix/UUID.h>
#include <tesselmodel/RepoError.h>

#include <thread>

#include <gtest/gtest.h>

#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"
#include "RepoTestSupport.h"

namespace repo_operation_base_tests {

using namespace ravelin;
using tessel::RepoError;

namespace {

// Runs a block as its work, so the tests decide what the repository work does.
class ProbeOperation final : public ReplicatableRepoOperation<ProbeOperation, int> {
public:
    // A null getRepo is fine as long as the work never asks for the repository, which the id and
    // exclusion tests rely on.
    ProbeOperation(GetRepo getRepo, std::string projectId, bool exclusive, std::function<int(ProbeOperation&)> work)
        : ReplicatableRepoOperation(std::move(getRepo), std::move(projectId),
                                    tessel::DisplayId::command(tessel::Command::getCommit), exclusive),
          work_(std::move(work)) {}

protected:
    // Hands the operation itself to the work, so that a test's lambda can call getRepo() on it.
    int executeSync() override { return work_(*this); }

private:
    std::function<int(ProbeOperation&)> work_;
};

// Nothing is opened until the getter is called, so a missing folder fails inside the running
// operation and not while the test sets it up. The path is captured by value because callers pass
// temporaries.
GetRepo repoAt(const std::filesystem::path& dir) {
    return [dir] {
        ensureGitLibrary();
        git_repository* raw = nullptr;
        gitCheck(git_repository_open(&raw, dir.c_str()));
        return shareRepository(GitRepository(raw));
    };
}

}  // namespace

TEST(RepoOperationBase, EachOperationAndReplicaHasItsOwnId) {
    auto a = std::make_shared<ProbeOperation>(nullptr, "p", true, [](auto&) { return 1; });
    auto b = std::make_shared<ProbeOperation>(nullptr, "p", true, [](auto&) { return 1; });
    auto replica = a->replicate();
    EXPECT_NE(a->id(), b->id());
    EXPECT_NE(a->id(), replica->id());
    EXPECT_TRUE(fundix::UUID::isValid(a->id()));
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(a->id().size(), 36u);
    // A replica takes over the project, the display id and the exclusion; the id alone is new.
    EXPECT_EQ(replica->projectId(), "p");
    EXPECT_EQ(replica->displayId(), tessel::DisplayId::command(tessel::Command::getCommit));
    EXPECT_TRUE(replica->mutuallyExclusive());
}

TEST(RepoOperationBase, ExclusiveOperationsOfOneProjectRunOneAtATime) {
    // The condition's name is built from the project id, which is how separate operations of one
    // project come to exclude each other.
    EXPECT_EQ(repoCondition("p-1").rawValue, "Repo: p-1");
    repotest::Concurrency sameProject;
    repotest::Concurrency everyone;
    // The returned work holds references to the meters, so both must outlive the operations using
    // them.
    auto work = [&](repotest::Concurrency& meter) {
        return [&](ProbeOperation&) {
            meter.enter();
            everyone.enter();
            // Stays inside long enough for an overlap to show. Without the pause, operations could
            // miss each other by chance and a peak of 1 would prove little.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            everyone.leave();
            meter.leave();
            return 0;
        };
    };
    std::vector<std::shared_ptr<ProbeOperation>> ops;
    for (int i = 0; i < 4; ++i) ops.push_back(std::make_shared<ProbeOperation>(nullptr, "p", true, work(sameProject)));
    repotest::Concurrency other;
    ops.push_back(std::make_shared<ProbeOperation>(nullptr, "q", true, work(other)));
    ops.push_back(std::make_shared<ProbeOperation>(nullptr, "p", false, work(other)));
    // The last operation was made with exclusion off and carries no condition; the first, made
    // with it on, carries exactly one.
    EXPECT_TRUE(ops.back()->conditions().empty());
    ASSERT_EQ(ops.front()->conditions().size(), 1u);

    for (auto& op : ops) op->run();
    // Waiting starts only after all operations were started; waiting in the first loop would
    // itself run them one by one.
    for (auto& op : ops) ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_EQ(sameProject.peak.load(), 1);
    // Work of another project or without exclusion is free to run beside it (not asserted: timing).
}

TEST(RepoOperationBase, LibraryFailuresEndAsRepoErrorsOthersUnchanged) {
    testsupport::TempFolder folder("ravelin");
    // A fresh repository has no commits, branches or remotes, so looking up refs/heads/none must
    // fail.
    testsupport::git(folder.path(), "init -q work");
    repotest::LogCapture logs;

    auto missingRef = std::make_shared<ProbeOperation>(repoAt(folder / "work"), "p", true, [](ProbeOperation& op) {
        auto repo = op.getRepo();
        git_reference* ref = nullptr;
        gitCheck(git_reference_lookup(&ref, repo.get(), "refs/heads/none"));
        return 0;
    });
    auto result = repotest::runToEnd(missingRef);
    ASSERT_TRUE(result.error());
    EXPECT_EQ(*result.error(), fundix::Error(RepoError(RepoError::Names::notFound)));
    // GIT_ENOTFOUND is -3; the log keeps the library's number, which the mapped error no longer
    // shows.
    EXPECT_TRUE(logs.logger().contains("Failed with git error -3"));

    // The return type is spelled out because a body that only throws would be deduced as void and
    // would not fit a function returning int.
    auto noRemotes = std::make_shared<ProbeOperation>(repoAt(folder / "work"), "p", false, [](ProbeOperation&) -> int {
        throw RepoError(RepoError::Names::noRemotes);
    });
    result = repotest::runToEnd(noRemotes);
    ASSERT_TRUE(result.error());
    EXPECT_EQ(*result.error(), fundix::Error(RepoError(RepoError::Names::noRemotes)));

    // A getter that fails ends the operation with its error, mapped like any library failure.
    auto missingRepo = std::make_shared<ProbeOperation>(repoAt(folder / "absent"), "p", false, [](ProbeOperation& op) {
        op.getRepo();
        return 0;
    });
    result = repotest::runToEnd(missingRepo);
    ASSERT_TRUE(result.error());
    EXPECT_EQ(*result.error(), fundix::Error(RepoError(RepoError::Names::notFound)));
}

TEST(RepoOperationBase, CredentialArgumentsClearTheUsersHelpersAndNameOurs) {
    struct Runner : WithGitCredential {};
    Runner runner;
    // The order matters: git treats an empty credential.helper as a reset of the helpers
    // configured so far, so the second setting leaves ours as the only one.
    EXPECT_EQ(runner.credentialArguments(),
              (std::vector<std::string>{"-c", "credential.helper=", "-c",
                                        std::string("credential.helper=") + GitCredentialHelper::defaultPath}));
    GitCredentialHelper::setPath("/opt/my tools/helper");
    // Git runs a value starting with "!" as a shell command, so the path is quoted to keep its
    // space from splitting it.
    EXPECT_EQ(runner.credentialArguments()[3], "credential.helper=!'/opt/my tools/helper'");
    // The path is shared by the whole process. An empty one brings back the default, which also
    // undoes this test's change for the tests that follow.
    GitCredentialHelper::setPath("");
    EXPECT_EQ(GitCredentialHelper::path(), GitCredentialHelper::defaultPath);
}

}  // namespace repo_operation_base_tests
