#include <ravelin/CheckoutOperation.h>

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <tesselmodel/RepoError.h>

#include "RepoTestSupport.h"
#include "TreeTestSupport.h"

namespace checkout_operation_tests {

using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using tessel::RepoError;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Fixture {
    treetest::Repo r;
    std::string old, now;
    Fixture() {
        old = r.commit({{"doc.sketch/a.json", "a1"}, {"doc.sketch/pages/b.json", "b1"}, {"other.txt", "o"},
                        {"plain", "p1"}, {"tool.sh", "#!/bin/sh\n"}});
        r.git("update-index --chmod=+x tool.sh");
        r.git("commit -q -m exec");
        old = r.git("rev-parse HEAD");
        r.git("rm -q doc.sketch/pages/b.json");
        now = r.commit({{"doc.sketch/a.json", "a2"}, {"doc.sketch/c.json", "c2"}, {"plain", "p2"}});
    }
    auto run(const std::string& path, std::optional<std::string> revision) {
        return repotest::runToEnd(std::make_shared<CheckoutOperation>(
            r.getRepo(), FilePath(path), revision ? std::optional<SHA>(SHA(*revision)) : std::nullopt));
    }
};

}  // namespace

TEST(CheckoutOperation, FolderComesBackAsAtTheRevisionAndNothingElseChanges) {
    Fixture f;
    std::ofstream(f.r.work / "other.txt") << "local edit";
    std::ofstream(f.r.work / "doc.sketch/.hidden") << "h";
    std::filesystem::create_directories(f.r.work / "doc.sketch/extra");
    std::ofstream(f.r.work / "doc.sketch/extra/x.json") << "x";

    auto op = std::make_shared<CheckoutOperation>(f.r.getRepo(), FilePath("doc.sketch"), SHA(f.old));
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.value()) << result.error()->description();
    EXPECT_EQ(result.value()->path(), (f.r.work / "doc.sketch").string());
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/a.json"), "a1");
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/pages/b.json"), "b1");
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/c.json"));
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/.hidden"));
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/extra"));
    EXPECT_EQ(readFile(f.r.work / "other.txt"), "local edit");
    EXPECT_EQ(readFile(f.r.work / "plain"), "p2");
    EXPECT_EQ(f.r.git("diff --cached --name-only"), "");  // the index is untouched
    EXPECT_DOUBLE_EQ(op->progress()->fraction(), 1.0);
}

TEST(CheckoutOperation, FilesAndFoldersMissingOnDisk) {
    Fixture f;
    std::filesystem::remove_all(f.r.work / "doc.sketch");
    auto folder = f.run("doc.sketch", f.old);
    ASSERT_TRUE(folder.value()) << folder.error()->description();
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/pages/b.json"), "b1");

    auto file = f.run("plain", f.old);
    ASSERT_TRUE(file.value());
    EXPECT_EQ(readFile(f.r.work / "plain"), "p1");

    // An executable at the revision comes back as a plain file.
    std::filesystem::remove(f.r.work / "tool.sh");
    ASSERT_TRUE(f.run("tool.sh", f.old).value());
    struct stat st {};
    ASSERT_EQ(::stat((f.r.work / "tool.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST(CheckoutOperation, PathsThatCannotBeServed) {
    Fixture f;
    // A file in the middle of the path: the file is restored, the URL names the whole path.
    std::ofstream(f.r.work / "plain") << "dirty";
    auto middle = f.run("plain/inner", f.old);
    ASSERT_TRUE(middle.value()) << middle.error()->description();
    EXPECT_EQ(middle.value()->path(), (f.r.work / "plain/inner").string());
    EXPECT_EQ(readFile(f.r.work / "plain"), "p1");

    auto missing = f.run("doc.sketch/nothing/deeper", f.old);
    ASSERT_TRUE(missing.error() && missing.error()->is<RepoError>());
    EXPECT_EQ(*missing.error()->as<RepoError>(), RepoError::fileNotFound(FilePath("doc.sketch/nothing"), SHA(f.old)));

    auto noRevision = f.run("plain", std::nullopt);
    ASSERT_TRUE(noRevision.error() && noRevision.error()->is<fundix::RunError>());

    auto empty = f.run("", f.old);
    ASSERT_TRUE(empty.error() && empty.error()->is<RepoError>());
    EXPECT_EQ(empty.error()->as<RepoError>()->name(), RepoError::Name::invalidOperation);

    std::ofstream(f.r.folder / "outside.txt") << "keep";
    auto escaping = f.run("../outside.txt", f.old);
    ASSERT_TRUE(escaping.error());
    EXPECT_TRUE(escaping.error()->is<fundix::PathEscapesFolderError>()) << escaping.error()->description();
    EXPECT_EQ(readFile(f.r.folder / "outside.txt"), "keep");

    std::string tree = f.r.git("rev-parse " + f.old + "^{tree}");
    auto notCommit = f.run("plain", tree);
    ASSERT_TRUE(notCommit.error() && notCommit.error()->is<RepoError>());
    EXPECT_EQ(notCommit.error()->as<RepoError>()->name(), RepoError::Name::notCommit);
}

// The routine stops at its checkpoints: before removing anything, and right before writing.
TEST(CheckoutOperation, CancellationCheckpoints) {
    Fixture f;
    GitCommit commit = f.r.lookup(f.old);
    std::ofstream(f.r.work / "doc.sketch/.stale") << "s";
    bool stop = false;
    CheckoutOperation::Callbacks beforeDeleting{{}, [&] { return stop; }, {}};
    stop = true;
    EXPECT_THROW(CheckoutOperation::checkout(f.r.repo(), FilePath("doc.sketch"), commit.get(), beforeDeleting),
                 fundix::RunError);
    EXPECT_TRUE(std::filesystem::exists(f.r.work / "doc.sketch/.stale"));

    stop = false;
    std::ofstream(f.r.work / "doc.sketch/a.json") << "dirty";
    bool started = false;
    CheckoutOperation::Callbacks atStart{{}, [&] { return stop; }, [&] { started = true, stop = true; }};
    EXPECT_THROW(CheckoutOperation::checkout(f.r.repo(), FilePath("doc.sketch"), commit.get(), atStart), fundix::RunError);
    EXPECT_TRUE(started);
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/.stale"));
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/a.json"), "dirty");

    auto op = std::make_shared<CheckoutOperation>(f.r.getRepo(), FilePath("plain"), SHA(f.old));
    op->cancel();
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.error() && result.error()->is<fundix::RunError>());
    EXPECT_TRUE(result.error()->as<fundix::RunError>()->isCancellation());
}

}  // namespace checkout_operation_tests
