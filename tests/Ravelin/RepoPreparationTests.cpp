/*
 * Follows how a project's working folder is chosen, created, adopted, cleaned of a stale lock and
 * recreated. The work happens when the closure from makeGetRepo() is called, not when the service
 * or the closure is made, so the tests set up the disk first and call it afterwards. Results are
 * read from the disk, from the repository's git configuration and from what the delegate was told.
 * The configuration key kelvanetessel.projectId marks whose repository a folder holds and decides
 * between reuse, adoption and another name.
 */
#include <ravelin/RepoExclusionScope.h>
#include <ravelin/RepoRequestService.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "../support/AssertCapture.h"
#include "RavelinFixture.h"
#include "RepoTestSupport.h"

namespace repo_preparation_tests {

using namespace ravelin;
using repotest::ManagerFixture;
using repotest::projectInfo;
namespace fs = std::filesystem;

namespace {

// libgit2 returns the working folder with a trailing slash, so filename() alone would be empty.
// For ".../Design/" parent_path() drops the slash and filename() then gives "Design".
std::string workdirName(const SharedRepository& repo) {
    return fs::path(git_repository_workdir(repo.get())).parent_path().filename().string();
}

}  // namespace

TEST(RepoPreparation, FirstUseCreatesTheFolderAndHomeAndTellsTheDelegate) {
    ManagerFixture f;
    auto service = f.manager->repo(projectInfo("p1", "remote-1", "Design"));
    // The first pair of parentheses makes the closure, the second runs it and prepares the folder.
    auto repo = service->makeGetRepo()();
    EXPECT_EQ(workdirName(repo), "Design");
    // The mark holds the remote project's id, while the delegate is told the local one, "p1".
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "kelvanetessel.projectId"), "remote-1");
    // 10 * 1024 * 1024 bytes, that is 10 MiB.
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "pack.deltaCacheSize"), "10485760");
    EXPECT_EQ(service->repoName(), "Design");
    EXPECT_EQ(f.delegate->created(), (std::vector<std::pair<std::string, std::string>>{{"Design", "p1"}}));

    // The next call opens the same repository and creates nothing.
    EXPECT_EQ(workdirName(service->makeGetRepo()()), "Design");
    EXPECT_EQ(f.delegate->created().size(), 1u);
}

TEST(RepoPreparation, AnEmptyFolderIsReplacedUnderItsName) {
    ManagerFixture f;
    fs::create_directories(f.home / "Design");
    auto service = f.manager->repo(projectInfo("p1", "remote-1", "Design"));
    EXPECT_EQ(workdirName(service->makeGetRepo()()), "Design");
    EXPECT_TRUE(fs::exists(f.home / "Design" / ".git" / "config"));
}

TEST(RepoPreparation, FoldersOfOthersStayUntouchedAndAFreeNameIsChosen) {
    // Must be in place before the repository is requested, since falling back to a counter raises
    // an assertion that is counted below.
    testsupport::AssertCapture asserts;
    ManagerFixture f;
    // Another project's repository, and a folder of plain files.
    testsupport::git(f.folder.path(), "init -q " + (f.home / "Design").string());
    testsupport::git(f.home / "Design", "config kelvanetessel.projectId other");
    fs::create_directories(f.home / "Design_remote-1");
    std::ofstream(f.home / "Design_remote-1" / "notes.txt") << "keep";

    auto getRepo = f.manager->repo(projectInfo("p1", "remote-1", "Design"))->makeGetRepo();
    // Names are tried in turn: "Design" belongs to "other", "Design_remote-1" holds files but no
    // repository, so the counter gives "Design_remote-1_1".
    EXPECT_EQ(workdirName(getRepo()), "Design_remote-1_1");
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "kelvanetessel.projectId"), "other");
    EXPECT_TRUE(fs::exists(f.home / "Design_remote-1" / "notes.txt"));
    EXPECT_FALSE(fs::exists(f.home / "Design_remote-1" / ".git"));
    EXPECT_EQ(asserts.failures().size(), 1u);  // one counter candidate was needed
    EXPECT_EQ(f.delegate->created(), (std::vector<std::pair<std::string, std::string>>{{"Design_remote-1_1", "p1"}}));

    // A closure made earlier follows the new name.
    EXPECT_EQ(workdirName(getRepo()), "Design_remote-1_1");
    EXPECT_EQ(f.delegate->created().size(), 1u);
}

TEST(RepoPreparation, ARepositoryWithoutOwnerIsAdopted) {
    ManagerFixture f;
    // A repository without the owner mark, unlike the one marked "other" in the test before.
    testsupport::git(f.folder.path(), "init -q " + (f.home / "Design").string());
    auto service = f.manager->repo(projectInfo("p1", "remote-1", "Design"));
    EXPECT_EQ(workdirName(service->makeGetRepo()()), "Design");
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "kelvanetessel.projectId"), "remote-1");
    // Adoption writes the mark but creates nothing, so the delegate hears nothing.
    EXPECT_TRUE(f.delegate->created().empty());
}

TEST(RepoPreparation, FolderNamesThatLeaveTheHomeFolderAreRefused) {
    for (const char* name : {"", ".", "..", "../outside", "a/b"}) {
        ManagerFixture f;
        // Making the service and the closure succeeds even for a bad name; the refusal comes with
        // the call. A new fixture for each name keeps one case from affecting the next.
        auto getRepo = f.manager->repo(projectInfo("p1", "remote-1", name))->makeGetRepo();
        EXPECT_THROW(getRepo(), InvalidRepoNameError) << name;
        EXPECT_FALSE(fs::exists(f.folder / "outside")) << name;
        EXPECT_TRUE(f.delegate->created().empty()) << name;
    }
    // A remote id that would form a path is refused when it is needed for a fallback name.
    ManagerFixture f;
    // The file inside makes "Design" unusable, which forces the fallback name built from the
    // remote id.
    fs::create_directories(f.home / "Design");
    std::ofstream(f.home / "Design" / "x") << "x";
    EXPECT_THROW(f.manager->repo(projectInfo("p1", "../../evil", "Design"))->makeGetRepo()(), InvalidRepoNameError);
}

TEST(RepoPreparation, StaleIndexLockIsRemovedOnlyUnderTheExclusionAndWhenNobodyHoldsIt) {
    ManagerFixture f;
    auto getRepo = f.manager->repo(projectInfo("p1", "remote-1", "Design"))->makeGetRepo();
    // Creates the repository, so that the .git folder exists for the lock files written below.
    getRepo();
    const fs::path lock = f.home / "Design" / ".git" / "index.lock";

    // Outside the exclusion another operation may be writing the index.
    std::ofstream(lock) << "";
    getRepo();
    EXPECT_TRUE(fs::exists(lock));

    // A git run of ours that holds the lock keeps it, even under the exclusion.
    const fs::path ready = f.folder / "holding";
    // The shell opens the lock on descriptor 3 and touches the ready file only afterwards, so
    // seeing that file means the lock is held. It then blocks in read until a line arrives.
    std::string command = "exec 3>>'" + lock.string() + "'; touch '" + ready.string() + "'; read line";
    // Mode "w" connects this stream to the shell's input, which lets the test end the hold by
    // writing a line.
    FILE* holder = ::popen(("sh -c " + testsupport::shellQuote(command)).c_str(), "w");
    ASSERT_NE(holder, nullptr);
    bool held = false;
    // At most 2000 waits of 10 ms, about 20 seconds.
    for (int i = 0; i < 2000 && !held; ++i) {
        held = fs::exists(ready);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(held);
    {
        // The scope names the local project id, the one the repository was requested with, and
        // ends with the braces.
        RepoExclusionScope scope("p1");
        getRepo();
    }
    EXPECT_TRUE(fs::exists(lock));
    // The line ends the shell's read. Closing the pipe then flushes it and waits for the shell to
    // exit, so the descriptor is gone before the next call.
    std::fputs("done\n", holder);
    ::pclose(holder);

    // Under the exclusion, with no holder, it is stale and goes.
    {
        RepoExclusionScope scope("p1");
        getRepo();
    }
    EXPECT_FALSE(fs::exists(lock));
}

TEST(RepoPreparation, RecreateLeavesAnEmptyRepositoryThatIsAdoptedAgain) {
    ManagerFixture f;
    auto service = f.manager->repo(projectInfo("p1", "remote-1", "Design"));
    service->makeGetRepo()();
    // Gives the repository a file and a commit, so there is something for the recreation to drop.
    testsupport::commitFiles(f.home / "Design", {{"a.txt", "one"}}, "First");

    auto result = repotest::runToEnd(service->recreateRepo());
    ASSERT_TRUE(result.isSuccess()) << result.error()->description();
    EXPECT_FALSE(fs::exists(f.home / "Design" / "a.txt"));
    // HEAD points to a branch without commits, so a quiet verify exits with 1.
    EXPECT_EQ(testsupport::runGit(f.home / "Design", "rev-parse --verify -q HEAD").status, 1);
    // Recreating leaves out the owner mark, which sends the next call down the adoption path
    // instead of creating a folder.
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "kelvanetessel.projectId"), "");

    auto repo = service->makeGetRepo()();
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "kelvanetessel.projectId"), "remote-1");
    // The pack setting belongs to first creation, and adoption does not write it. The delegate's
    // count likewise stays at the one creation from the start.
    EXPECT_EQ(ManagerFixture::config(f.home / "Design", "pack.deltaCacheSize"), "");
    EXPECT_EQ(f.delegate->created().size(), 1u);
}

}  // namespace repo_preparation_tests
