#include <ravelin/GitBaseOperation.h>
#include <ravelin/GitCheckoutPathOperation.h>

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include <cli/ShellError.h>
#include <tesselmodel/RepoError.h>

#include "../support/TempFolder.h"
#include "NetSupport.h"

namespace git_base_operation_tests {

using namespace ravelin;
using testsupport::TempFolder;

namespace {

// A variable of this process's environment that a child must inherit. Set from the program's start,
// before any run: changing the environment while other threads start programs is a race.
[[maybe_unused]] const bool probeSet = (::setenv("RAVELIN_NET_PROBE", "kept", 1), true);

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Clone {
    TempFolder folder{"ravelin-net"};
    std::filesystem::path work = folder / "work";
    std::string head;
    Clone() {
        testsupport::makeBareRepo(folder / "origin.git");
        testsupport::cloneRepo(folder / "origin.git", work);
        head = testsupport::commitFiles(work, {{"a.txt", "one"}}, "First");
    }
    fundix::URL url() const { return fundix::URL::fileURL(work.string(), true); }
};

TEST(GitBaseOperation, ResultIsStandardOutputByteForByte) {
    Clone clone;
    auto headRun = std::make_shared<GitBaseOperation>(std::vector<std::string>{"rev-parse", "HEAD"}, clone.url());
    auto quiet = std::make_shared<GitBaseOperation>(std::vector<std::string>{"status", "--porcelain"}, clone.url());
    ASSERT_TRUE(nettest::runToEnd(headRun));
    ASSERT_TRUE(nettest::runToEnd(quiet));
    EXPECT_EQ(headRun->getResult(), clone.head + "\n");
    EXPECT_EQ(quiet->getResult(), "");
}

TEST(GitBaseOperation, FailureCarriesCommandArgumentsCodeAndStandardError) {
    Clone clone;
    std::vector<std::string> args{"rev-parse", "--verify", "no-such-branch"};
    auto op = std::make_shared<GitBaseOperation>(args, clone.url());
    ASSERT_TRUE(nettest::runToEnd(op));
    auto error = op->error();
    ASSERT_TRUE(error && error->is<cli::ShellError>()) << (error ? error->description() : "success");
    const auto& shell = *error->as<cli::ShellError>();
    EXPECT_EQ(shell.command, GitResources::system()->executable);
    EXPECT_EQ(shell.args, args);
    EXPECT_EQ(shell.exitCode, 128);
    EXPECT_NE(shell.output.value_or("").find("fatal:"), std::string::npos);
    EXPECT_EQ(shell.workDir, clone.url().absoluteString());
}

TEST(GitBaseOperation, ChildSeesOnlyTheResourceFoldersGitOnItsPath) {
    TempFolder folder("ravelin-net");
    auto resources = nettest::scriptedGit(folder / "res", "exec /usr/bin/env");
    nettest::GitResourcesScope scope(resources);
    auto op = std::make_shared<GitBaseOperation>(std::vector<std::string>{}, fundix::URL::fileURL(folder.path().string(), true));
    ASSERT_TRUE(nettest::runToEnd(op));
    auto env = op->getResult();
    EXPECT_NE(env.find("\nPATH=" + resources.binDirectory + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("GIT_EXEC_PATH=" + (folder / "res/git/libexec/git-core").string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("RAVELIN_NET_PROBE=kept\n"), std::string::npos);
    EXPECT_EQ(resources.executable, (folder / "res/git/bin/git").string());
}

TEST(GitBaseOperation, MissingExecutableFailsTheRun) {
    TempFolder folder("ravelin-net");
    nettest::GitResourcesScope scope(GitResources::inResourceFolder(folder / "empty"));
    auto op = std::make_shared<GitBaseOperation>(std::vector<std::string>{"version"}, fundix::URL::fileURL(folder.path().string(), true));
    ASSERT_TRUE(nettest::runToEnd(op));
    ASSERT_TRUE(op->error());
    EXPECT_FALSE(op->error()->is<cli::ShellError>());
}

TEST(GitCheckoutPathOperation, ArgumentsKeepThePathWholeAfterTheSeparator) {
    fundix::SHA rev("0123456789012345678901234567890123456789");
    EXPECT_EQ(GitCheckoutPathOperation::restoreArguments(fundix::FilePath("-a b.sketch"), rev, false),
              (std::vector<std::string>{"--literal-pathspecs", "restore", "--source=" + rev.rawValue, "--", "-a b.sketch"}));
    EXPECT_EQ(GitCheckoutPathOperation::restoreArguments(fundix::FilePath("x"), rev, true),
              (std::vector<std::string>{"-c", "core.precomposeunicode=false", "--literal-pathspecs", "restore",
                                        "--source=" + rev.rawValue, "--", "x"}));
}

TEST(GitCheckoutPathOperation, RestoresExactlyTheNamedFile) {
    // Names that git would otherwise read as patterns or pathspec magic.
    Clone clone;
    std::map<std::string, std::string> files{{"*.txt", "star"}, {":a.txt", "colon"}, {"b.txt", "bee"}, {"-dash", "d"}};
    std::string revision = testsupport::commitFiles(clone.work, files, "Second");
    auto repo = nettest::openRepo(clone.work);
    for (const auto& [name, content] : files) {
        SCOPED_TRACE(name);
        for (const auto& [other, _] : files) std::ofstream(clone.work / other) << "changed";
        std::ofstream(clone.work / "a.txt") << "changed";
        auto op = std::make_shared<GitCheckoutPathOperation>(repo, fundix::FilePath(name), fundix::SHA(revision));
        ASSERT_TRUE(nettest::runToEnd(op));
        ASSERT_FALSE(op->error()) << op->error()->description();
        EXPECT_EQ(readFile(clone.work / name), content);
        for (const auto& [other, _] : files)
            if (other != name) {
                EXPECT_EQ(readFile(clone.work / other), "changed") << other;
            }
        EXPECT_EQ(readFile(clone.work / "a.txt"), "changed");
    }
}

TEST(GitCheckoutPathOperation, MissingPathAndBareRepositoryFail) {
    Clone clone;
    auto missing = std::make_shared<GitCheckoutPathOperation>(nettest::openRepo(clone.work), fundix::FilePath("nope.txt"),
                                                              fundix::SHA(clone.head));
    auto bare = std::make_shared<GitCheckoutPathOperation>(nettest::openRepo(clone.folder / "origin.git"),
                                                           fundix::FilePath("a.txt"), fundix::SHA(clone.head));
    ASSERT_TRUE(nettest::runToEnd(missing));
    ASSERT_TRUE(nettest::runToEnd(bare));
    ASSERT_TRUE(missing->error() && missing->error()->is<cli::ShellError>());
    ASSERT_TRUE(bare->error() && bare->error()->is<tessel::RepoError>());
    EXPECT_EQ(bare->error()->as<tessel::RepoError>()->name(), tessel::RepoError::Names::bareRepo);
}

}  // namespace

}  // namespace git_base_operation_tests
