// Pointing a repository at its remote URL.

#include <gtest/gtest.h>

#include <ravelin/RepoLookups.h>
#include <ravelin/SetRemoteOperation.h>

#include <tesselmodel/RepoError.h>

#include "CommitTestSupport.h"
#include "RepoTestSupport.h"
#include "TempFolder.h"

namespace set_remote_tests {

using namespace committest;
using namespace ravelin;
using testsupport::git;

namespace {
fundix::URL url(const std::string& text) { return *fundix::URL::parse(text); }
}  // namespace

TEST(SetRemoteTest, NamesRemotesAfterTheLastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://example.com/team/My%20Designs.git", "my-designs-git"},
        {"https://example.com/team/a--b__c.git", "a--b-c-git"},
        {"https://example.com/%C3%9Cber.Design", "über-design"},
        {"https://example.com", ""},
    };
    for (const auto& [text, name] : cases) EXPECT_EQ(remoteName(url(text)), name) << text;
}

TEST(SetRemoteTest, KeepsAMatchingFirstRemoteAndOtherwiseRepointsAndCreates) {
    testsupport::TempFolder dir("remote");
    git(dir.path(), "init -q work");
    auto work = dir / "work";
    auto repo = openRepo(work);
    std::string origin = "file://" + (dir / "origin.git").string();

    // No remote yet: one named after the URL.
    auto created = setRemote(repo.get(), url(origin), nullptr);
    EXPECT_EQ(created.name, "origin-git");
    EXPECT_EQ(git(work, "remote -v"), "origin-git\t" + origin + " (fetch)\norigin-git\t" + origin + " (push)");

    // Already there: nothing is written.
    EXPECT_EQ(setRemote(repo.get(), url(origin), nullptr).name, "origin-git");
    EXPECT_EQ(git(work, "remote"), "origin-git");

    // Another URL (a trailing "/" is another text): the first remote is repointed and a new remote made.
    auto moved = setRemote(repo.get(), url("https://example.com/team/Designs/"), nullptr);
    EXPECT_EQ(moved.name, "designs");
    EXPECT_EQ(git(work, "remote get-url origin-git"), "https://example.com/team/Designs/");

    // A derived name that exists already: the URL is updated, then creation fails in the library.
    std::string first = firstRemote(repo.get())->name;
    EXPECT_THROW(setRemote(repo.get(), url("https://example.com/x/origin.git"), nullptr), tessel::RepoError);
    EXPECT_EQ(git(work, "remote get-url " + first), "https://example.com/x/origin.git");
    EXPECT_THROW(setRemote(repo.get(), url("https://example.com"), nullptr), tessel::RepoError);
}

TEST(SetRemoteTest, TheOperationRunsUnderTheRepositoryExclusionAndNeedsAURL) {
    testsupport::TempFolder dir("remote");
    git(dir.path(), "init -q work");
    auto work = dir / "work";
    auto getRepo = [work] { return openRepo(work); };
    auto op = std::make_shared<SetRemoteOperation>(url("https://example.com/team/Designs.git"), getRepo, "P7");
    EXPECT_EQ(op->displayId(), tessel::DisplayId::command(tessel::Command::setRemote));
    ASSERT_EQ(op->conditions().size(), 1u);
    auto replica = op->replicate();
    EXPECT_EQ(replica->url(), op->url());
    EXPECT_NE(replica->id(), op->id());
    replica->enqueue();
    ASSERT_TRUE(replica->waitUntilFinished(std::chrono::seconds(20)));
    EXPECT_EQ(replica->getResult().name, "designs-git");

    auto withoutURL = std::make_shared<SetRemoteOperation>(std::nullopt, getRepo, "P7");
    withoutURL->enqueue();
    ASSERT_TRUE(withoutURL->waitUntilFinished(std::chrono::seconds(20)));
    ASSERT_TRUE(withoutURL->error());
    EXPECT_EQ(withoutURL->error()->as<fundix::RunError>()->kind(), fundix::RunError::Kind::requirementNotSet);
}

// A library failure is logged once, by the step that met it, and the operation ends with the
// repository error it maps to.
TEST(SetRemoteTest, AFailureIsLoggedOnceAndEndsAsARepositoryError) {
    testsupport::TempFolder dir("remote");
    git(dir.path(), "init -q work");
    auto work = dir / "work";
    git(work, "remote add origin-git https://example.com/elsewhere.git");
    repotest::LogCapture logs;
    // The derived name "origin-git" is taken: the first remote is repointed, then creation fails.
    auto op = std::make_shared<SetRemoteOperation>(url("https://example.com/x/origin.git"), [work] { return openRepo(work); }, "P7");
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.error());
    ASSERT_TRUE(result.error()->is<tessel::RepoError>()) << result.error()->description();
    EXPECT_EQ(result.error()->as<tessel::RepoError>()->name(), tessel::RepoError::Names::exists);
    EXPECT_EQ(logs.logger().count("Failed with "), 1u);
}

}  // namespace set_remote_tests
