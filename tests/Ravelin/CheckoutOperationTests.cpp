/*
 * Restores a file or folder of a work tree to its state at an older commit and checks what lands
 * on disk. The tests go through the queued operation or call the static checkout directly, where
 * callbacks report progress, ask whether to stop and announce the start. The fixture's repository
 * has an old revision and a newer one that differs in doc.sketch and plain, so restored content
 * can be told from current content. Failures and cancellations are held to the same standard: the
 * files on disk must be as they were, with no temporary items left beside them.
 */
#include <ravelin/CheckoutOperation.h>

#include <sys/stat.h>

#include <fstream>
#include <map>

#include <fundix/ContainedPath.h>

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

// A file that cannot be opened reads as an empty string, so a missing file shows up as a content
// mismatch.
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
        // The executable bit is set in the index and committed by itself, so the old revision is
        // the second commit and its hash has to be read again.
        r.git("update-index --chmod=+x tool.sh");
        r.git("commit -q -m exec");
        old = r.git("rev-parse HEAD");
        r.git("rm -q doc.sketch/pages/b.json");
        // The newer revision changes a.json and plain, adds c.json and lacks pages/b.json, so
        // going back to the old one must rewrite, delete and create.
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

    // The operation is built here instead of through run() because its progress is read after it
    // ends.
    auto op = std::make_shared<CheckoutOperation>(f.r.getRepo(), FilePath("doc.sketch"), SHA(f.old));
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.value()) << result.error()->description();
    EXPECT_EQ(result.value()->path(), (f.r.work / "doc.sketch").string());
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/a.json"), "a1");
    EXPECT_EQ(readFile(f.r.work / "doc.sketch/pages/b.json"), "b1");
    // The folder is replaced as a whole: a file of the newer commit, an untracked hidden file and
    // an untracked subfolder all go.
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/c.json"));
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/.hidden"));
    EXPECT_FALSE(std::filesystem::exists(f.r.work / "doc.sketch/extra"));
    EXPECT_EQ(readFile(f.r.work / "other.txt"), "local edit");
    EXPECT_EQ(readFile(f.r.work / "plain"), "p2");
    // This compares the index with HEAD, so an empty answer means the restored files were not
    // staged.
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
    // The mask covers the execute bits of owner, group and others.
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
    // The error names the path up to the first missing part, doc.sketch/nothing, not the full path
    // that was asked for.
    EXPECT_EQ(*missing.error()->as<RepoError>(), RepoError::fileNotFound(FilePath("doc.sketch/nothing"), SHA(f.old)));

    auto noRevision = f.run("plain", std::nullopt);
    ASSERT_TRUE(noRevision.error() && noRevision.error()->is<fundix::RunError>());

    auto empty = f.run("", f.old);
    ASSERT_TRUE(empty.error() && empty.error()->is<RepoError>());
    EXPECT_EQ(empty.error()->as<RepoError>()->name(), RepoError::Names::invalidOperation);

    std::ofstream(f.r.folder / "outside.txt") << "keep";
    auto escaping = f.run("../outside.txt", f.old);
    ASSERT_TRUE(escaping.error());
    EXPECT_TRUE(escaping.error()->is<fundix::PathEscapesFolderError>()) << escaping.error()->description();
    // The file above the work tree keeps its content, so the path was refused before anything was
    // written.
    EXPECT_EQ(readFile(f.r.folder / "outside.txt"), "keep");

    // A tree's hash names an existing object, so the lookup succeeds and the kind of the object is
    // what gets refused.
    std::string tree = f.r.git("rev-parse " + f.old + "^{tree}");
    auto notCommit = f.run("plain", tree);
    ASSERT_TRUE(notCommit.error() && notCommit.error()->is<RepoError>());
    EXPECT_EQ(notCommit.error()->as<RepoError>()->name(), RepoError::Names::notCommit);
}

// A cancelled checkout leaves the old version whole, wherever it stopped.
TEST(CheckoutOperation, CancellationCheckpoints) {
    Fixture f;
    GitCommit commit = f.r.lookup(f.old);
    std::ofstream(f.r.work / "doc.sketch/.stale") << "s";
    std::ofstream(f.r.work / "doc.sketch/a.json") << "dirty";
    // The untracked file and the edit would both be lost by a finished checkout. The scan of the
    // work tree also catches temporary items that a stopped one left behind.
    auto untouched = [&] {
        EXPECT_TRUE(std::filesystem::exists(f.r.work / "doc.sketch/.stale"));
        EXPECT_EQ(readFile(f.r.work / "doc.sketch/a.json"), "dirty");
        for (auto& e : std::filesystem::directory_iterator(f.r.work))
            EXPECT_FALSE(fundix::isPlacementTemporaryName(e.path().filename().string())) << e.path();
    };
    // The callbacks are, in order, progress, the question whether to stop, and the start notice.
    CheckoutOperation::Callbacks beforeAnything{{}, [] { return true; }, {}};
    EXPECT_THROW(CheckoutOperation::checkout(f.r.repo(), FilePath("doc.sketch"), commit.get(), beforeAnything),
                 fundix::RunError);
    untouched();

    bool stop = false, started = false;
    // The stop flag is raised by the start notice itself, so the questions before it are answered
    // no and the checkout ends at a later checkpoint.
    CheckoutOperation::Callbacks atStart{{}, [&] { return stop; }, [&] { started = true, stop = true; }};
    EXPECT_THROW(CheckoutOperation::checkout(f.r.repo(), FilePath("doc.sketch"), commit.get(), atStart), fundix::RunError);
    EXPECT_TRUE(started);
    untouched();

    auto op = std::make_shared<CheckoutOperation>(f.r.getRepo(), FilePath("plain"), SHA(f.old));
    // Cancelled before it is queued, the operation still finishes, with an error that counts as a
    // cancellation.
    op->cancel();
    auto result = repotest::runToEnd(op);
    ASSERT_TRUE(result.error() && result.error()->is<fundix::RunError>());
    EXPECT_TRUE(result.error()->as<fundix::RunError>()->isCancellation());
}

// Cancelling while libgit2 works on a large folder stops libgit2 itself, before it writes a file.
TEST(CheckoutOperation, CancellationStopsInsideTheLibraryCheckout) {
    treetest::Repo r;
    std::map<std::string, std::string> files;
    for (int i = 0; i < 3000; ++i) files["big.sketch/pages/p" + std::to_string(i) + ".json"] = std::to_string(i);
    const std::string sha = r.commit(files);
    // The disk now holds "local" in p0.json while the wanted revision holds "0", which tells an
    // untouched folder from a restored one.
    r.commit({{"big.sketch/pages/p0.json", "local"}});
    GitCommit commit = r.lookup(sha);

    bool started = false;
    int asked = 0;
    double progress = 0;
    // Each question after the start comes from inside the library's checkout; the tenth says stop.
    CheckoutOperation::Callbacks callbacks{[&](double fraction) { progress = std::max(progress, fraction); },
                                           [&] { return started && ++asked >= 10; }, [&] { started = true; }};
    EXPECT_THROW(CheckoutOperation::checkout(r.repo(), FilePath("big.sketch"), commit.get(), callbacks), fundix::RunError);
    // Exactly ten means that nothing asks again once the answer was to stop.
    EXPECT_EQ(asked, 10);
    EXPECT_LT(progress, 1.0);
    EXPECT_EQ(readFile(r.work / "big.sketch/pages/p0.json"), "local");
    for (auto& e : std::filesystem::directory_iterator(r.work))
        EXPECT_FALSE(fundix::isPlacementTemporaryName(e.path().filename().string())) << e.path();

    started = false;
    // The callbacks may all be left empty. The second run uses the same repository and commit, so
    // the stopped one must not have left anything in its way.
    CheckoutOperation::Callbacks uncancelled{{}, {}, {}};
    CheckoutOperation::checkout(r.repo(), FilePath("big.sketch"), commit.get(), uncancelled);
    EXPECT_EQ(readFile(r.work / "big.sketch/pages/p0.json"), "0");
    EXPECT_EQ(readFile(r.work / "big.sketch/pages/p2999.json"), "2999");
}

}  // namespace checkout_operation_tests
