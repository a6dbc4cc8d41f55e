// Commits written by the commit operation into real repositories, read back with stock git.

#include <gtest/gtest.h>

#include <fundix/Condition.h>
#include <fundix/FileError.h>
#include <ravelin/CommitOperation.h>
#include <tesselmodel/RepoError.h>

#include "CommitTestSupport.h"
#include "AssertCapture.h"
#include "TempFolder.h"

namespace commit_operation_tests {

using namespace committest;
using namespace std::chrono_literals;
using ravelin::CommitOperation;
using testsupport::git;
using tessel::CommitItem;

namespace {

// Runs the body on the test's thread, so that what a cancelled run leaves behind can be checked the
// moment it returns.
struct DirectCommit : CommitOperation {
    using CommitOperation::CommitOperation;
    using CommitOperation::executeSync;
};

// Each test gets its own bare origin, a clone in `work` with `base` as the head of master, and an
// `outside` path for files that are not in the clone. Operations act on the clone, and the tests
// compare its references with `base`.
class CommitOperationTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::makeBareRepo(dir / "origin.git");
        testsupport::cloneRepo(dir / "origin.git", work);
        // The documents are written before commitFiles runs, so `base` holds them together with
        // the readme. Later checks read `base:r.sketch` and rely on this.
        writeSketch(work / "a.sketch", "a");
        writeSketch(work / "old.sketch", "old");
        writeSketch(work / "r.sketch", "r");
        base = testsupport::commitFiles(work, {{"notes/readme.txt", "keep"}}, "Base");
    }

    // Builds an operation without running it. The two ways of giving no parents differ: nullopt
    // starts from the commit the branch or HEAD is on, while an empty list asks for a root commit.
    std::shared_ptr<DirectCommit> make(std::vector<CommitItem> items,
                                       std::optional<std::vector<fundix::SHA>> parents = std::nullopt,
                                       std::string branch = "master", bool detached = false,
                                       std::string comment = "Update the designs", std::string name = "Ann Author",
                                       std::string email = "ann@example.com") {
        auto path = work;
        // The path is captured by value but the counter through `this`, so an operation must not
        // run after its fixture is gone.
        auto getRepo = [path, this] {
            ++repoCalls;
            return openRepo(path);
        };
        return std::make_shared<DirectCommit>(getRepo, "P1", std::move(branch), detached, std::move(items),
                                              std::move(parents), std::move(comment), std::move(name), std::move(email));
    }
    std::string head(const std::string& ref = "master") { return git(work, "rev-parse " + ref); }

    testsupport::TempFolder dir{"commit"};
    fs::path work = dir / "work";
    fs::path outside = dir / "outside";
    std::string base;
    // Counts openings over all operations of one test, which shows whether a run was refused
    // before it reached the repository.
    int repoCalls = 0;
};

}  // namespace

TEST_F(CommitOperationTest, WritesTreeMessageTrailersAndAuthor) {
    // The new content for `a.sketch` lies outside the clone, whose own copy still holds the seed
    // "a". Finding "a changed" in the commit therefore proves that the item's file was read, not
    // the work folder's.
    writeSketch(outside / "new.sketch", "new");
    writeSketch(outside / "a.sketch", "a changed");
    auto op = make({added("designs/new.sketch", outside / "new.sketch"), renamed("r.sketch", "r2.sketch"),
                    modified("a.sketch", outside / "a.sketch"), removed("old.sketch")});
    auto commit = op->executeSync();

    EXPECT_EQ(commit.hash.rawValue, head());
    EXPECT_EQ(git(work, "rev-parse master^"), base);
    EXPECT_EQ(commit.parents, std::vector<fundix::SHA>{fundix::SHA(base)});
    // The returned commit carries the bare comment, though the message stored in git also holds
    // the trailers checked below.
    EXPECT_EQ(commit.message, "Update the designs");
    EXPECT_EQ(git(work, "log -1 --format=%an%n%ae%n%cn%n%ce master"), "Ann Author\nann@example.com\nAnn Author\nann@example.com");
    // The added file comes from disk, so its trailer has no `from` part, unlike one copied from a
    // revision.
    EXPECT_EQ(git(work, "log -1 --format=%B master | git interpret-trailers --parse"),
              "Tessel-Removed: \"old.sketch\"\n"
              "Tessel-Modified: \"a.sketch\"\n"
              "Tessel-Renamed: \"r.sketch\" to \"r2.sketch\"\n"
              "Tessel-Added: \"designs/new.sketch\"");
    // Three documents of four files each and the untouched readme make 13 lines. `old.sketch` and
    // `r.sketch` must be missing.
    EXPECT_EQ(listing(work, "master"),
              "100644 a.sketch/document.json\n100644 a.sketch/meta.json\n100644 a.sketch/pages/page0.json\n"
              "100644 a.sketch/previews/preview.png\n"
              "100644 designs/new.sketch/document.json\n100644 designs/new.sketch/meta.json\n"
              "100644 designs/new.sketch/pages/page0.json\n100644 designs/new.sketch/previews/preview.png\n"
              "100644 notes/readme.txt\n"
              "100644 r2.sketch/document.json\n100644 r2.sketch/meta.json\n100644 r2.sketch/pages/page0.json\n"
              "100644 r2.sketch/previews/preview.png");
    EXPECT_EQ(git(work, "cat-file -p master:a.sketch/document.json"), R"({"do_objectID":"a changed","pages":[]})");
    // Folders no item touched keep their trees; the moved document keeps its tree too.
    EXPECT_EQ(git(work, "rev-parse master:notes"), git(work, "rev-parse " + base + ":notes"));
    // Equal tree ids show that a rename reuses the stored tree under its new name instead of
    // writing the document again.
    EXPECT_EQ(git(work, "rev-parse master:r2.sketch"), git(work, "rev-parse " + base + ":r.sketch"));
    // The project's files are left alone.
    auto status = git(work, "status --porcelain --untracked-files=all");
    EXPECT_EQ(status.find("??"), std::string::npos) << status;
    EXPECT_TRUE(fs::exists(work / "old.sketch" / "document.json"));
    EXPECT_DOUBLE_EQ(op->progress()->fraction(), 1.0);
}

// git stores a message up to its first NUL: a comment holding one is refused before anything is
// written, and nothing else of a comment is (control characters, a carriage return, any letter).
TEST_F(CommitOperationTest, OnlyACommentWithANulIsRefused) {
    writeSketch(outside / "a.sketch", "a changed");
    // The length is passed because a string built from the literal alone would stop at the NUL: 5
    // + 1 + 6 = 12 bytes.
    auto refused = make({modified("a.sketch", outside / "a.sketch")}, std::nullopt, "master", false, std::string("Title\0hidden", 12));
    EXPECT_THROW(refused->executeSync(), fundix::RunError);
    EXPECT_EQ(head(), base);

    const std::string comment = "Title \xC3\xA9\n\nTab\there, bell \x07, return \r inside";
    auto commit = make({modified("a.sketch", outside / "a.sketch")}, std::nullopt, "master", false, comment)->executeSync();
    // The comment comes back byte for byte, including the two-byte UTF-8 letter and the control
    // characters.
    EXPECT_EQ(commit.message, comment);
    EXPECT_NE(git(work, "log -1 --format=%B master").find("bell \x07, return \r inside"), std::string::npos);
}

TEST_F(CommitOperationTest, ParentsAndReferences) {
    std::string side = testsupport::commitFiles(work, {{"side.txt", "s"}}, "Side");
    // Master goes back to `base`, while the side commit stays in the object store and can still be
    // named by its hash as second parent.
    git(work, "reset -q --hard " + base);
    writeFile(outside / "x.txt", "x");

    // Two explicit parents and no items: a merge commit with the first parent's tree and no trailers.
    auto merge = make({}, std::vector<fundix::SHA>{fundix::SHA(base), fundix::SHA(side)});
    auto mergeCommit = merge->executeSync();
    EXPECT_EQ(git(work, "rev-parse master^1 master^2"), base + "\n" + side);
    // The merge takes its tree from the first parent and merges no content, so `side.txt` is not
    // in it.
    EXPECT_EQ(git(work, "rev-parse master^{tree}"), git(work, "rev-parse " + base + "^{tree}"));
    EXPECT_EQ(git(work, "log -1 --format=%B master | git interpret-trailers --parse"), "");

    // No parents: a root commit on the branch, whatever the branch pointed to.
    auto root = make({added("x.txt", outside / "x.txt")}, std::vector<fundix::SHA>{}, "master");
    // The parent list is empty rather than absent, so the merge commit now on master is ignored:
    // the history has one commit and the tree holds just the added file.
    root->executeSync();
    EXPECT_EQ(git(work, "rev-list --count master"), "1");
    EXPECT_EQ(listing(work, "master"), "100644 x.txt");

    // A branch that does not exist is created under its escaped name.
    auto fresh = make({added("x.txt", outside / "x.txt")}, std::nullopt, "new%work");
    // The branch has no commit to start from and no parents were given, so the first commit on it
    // has none. The percent sign in its name is stored as %25, which turns `new%work` into
    // `new%25work`.
    auto freshCommit = fresh->executeSync();
    EXPECT_EQ(git(work, "for-each-ref '--format=%(refname)' refs/heads/new%25work"), "refs/heads/new%25work");
    EXPECT_EQ(head("refs/heads/new%25work"), freshCommit.hash.rawValue);
    EXPECT_TRUE(freshCommit.parents.empty());

    // Detached: HEAD's branch moves when HEAD is symbolic; a detached HEAD moves by itself.
    git(work, "checkout -q -b topic " + base);
    // HEAD is symbolic here and points to `topic`. The run finds its parent through HEAD and moves
    // the branch behind it.
    auto onHead = make({added("h.txt", outside / "x.txt")}, std::nullopt, "topic", true);
    auto onHeadCommit = onHead->executeSync();
    EXPECT_EQ(head("topic"), onHeadCommit.hash.rawValue);
    EXPECT_EQ(git(work, "rev-parse " + onHeadCommit.hash.rawValue + "^"), base);
    git(work, "checkout -q --detach topic");
    // HEAD now holds a commit id itself. The new commit must move HEAD alone, so `topic` stays on
    // its parent although the operation is given that branch name.
    auto detached = make({added("d.txt", outside / "x.txt")}, std::vector<fundix::SHA>{onHeadCommit.hash}, "topic", true);
    auto detachedCommit = detached->executeSync();
    EXPECT_EQ(head("HEAD"), detachedCommit.hash.rawValue);
    EXPECT_EQ(head("topic"), onHeadCommit.hash.rawValue);
    (void)mergeCommit;
}

TEST_F(CommitOperationTest, AFailedRunLeavesTheBranchWhereItWas) {
    // A blob's id is a valid object name but no commit, which gives the copy case a revision of
    // the wrong type.
    std::string blob = git(work, "rev-parse " + base + ":notes/readme.txt");
    writeSketch(outside / "n.sketch", "n");
    struct Case {
        const char* name;
        std::vector<CommitItem> items;
        std::optional<std::vector<fundix::SHA>> parents;
        std::string author;
        std::string email;
        // Decides whether the caught error is the right one. Some cases demand an exact RepoError
        // name, others accept an error by its type.
        std::function<bool(const fundix::Error&)> expected;
    };
    auto repoError = [](tessel::RepoError::Names name) {
        return [name](const fundix::Error& e) { return e.is<tessel::RepoError>() && e.as<tessel::RepoError>()->name() == name; };
    };
    // The cases fail at different points: signature, copy source, parent lookup, target path,
    // local file and file name. The unknown parent is a well-formed hash of forty ones with no
    // object behind it.
    const std::vector<Case> cases = {
        {"empty author", {added("n.sketch", outside / "n.sketch")}, std::vector<fundix::SHA>{fundix::SHA(base)}, "",
         "ann@example.com", repoError(tessel::RepoError::Names::signatureFailed)},
        {"empty e-mail", {added("n.sketch", outside / "n.sketch")}, std::nullopt, "Ann", "",
         repoError(tessel::RepoError::Names::signatureFailed)},
        {"name git refuses", {added("n.sketch", outside / "n.sketch")}, std::nullopt, "<>", "a@b",
         repoError(tessel::RepoError::Names::signatureFailed)},
        {"copy from a blob", {copied("c.txt", "x", blob)}, std::nullopt, "Ann", "a@b",
         repoError(tessel::RepoError::Names::notCommit)},
        {"copy of a missing path", {copied("c.txt", "missing.txt", base)}, std::nullopt, "Ann", "a@b",
         repoError(tessel::RepoError::Names::fileNotFound)},
        {"unknown parent", {added("n.sketch", outside / "n.sketch")}, std::vector<fundix::SHA>{fundix::SHA(std::string(40, '1'))},
         "Ann", "a@b", [](const fundix::Error& e) { return e.is<tessel::RepoError>(); }},
        {"path leaving the project", {added("../evil.sketch", outside / "n.sketch")}, std::nullopt, "Ann", "a@b",
         [](const fundix::Error& e) { return e.is<tessel::RepoError>(); }},
        {"local file missing", {added("n.sketch", outside / "gone.sketch")}, std::nullopt, "Ann", "a@b",
         [](const fundix::Error& e) { return e.is<fundix::FileError>(); }},
        // Its trailer could only carry the line feed escaped, and the reader would not find the file.
        {"line feed in a name", {added("a\nb.sketch", outside / "n.sketch")}, std::nullopt, "Ann", "a@b",
         [](const fundix::Error& e) { return e.is<fundix::PathEscapesFolderError>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = make(c.items, c.parents, "master", false, "comment", c.author, c.email);
        try {
            op->executeSync();
            // Reached just when the run returns normally. ADD_FAILURE does not throw, so the loop
            // goes on with the next case.
            ADD_FAILURE() << "committed";
        } catch (...) {
            // Error::current reads the exception being handled, so it has to be called inside the
            // catch block.
            auto error = fundix::Error::current();
            EXPECT_TRUE(c.expected(error)) << error.description();
        }
        // The cases share one repository, so this check also confirms that the next case starts
        // from `base` again.
        EXPECT_EQ(head(), base);
    }

    // Explicit parents behind the head: a failed run leaves the branch on its head, not on the parent.
    std::string ahead = testsupport::commitFiles(work, {{"ahead.txt", "a"}}, "Ahead");
    // Master is on `ahead` while the explicit parent is its ancestor `base`, and the empty author
    // makes the run fail. If the branch were set to the parent before the signature was checked,
    // it would end on `base` and lose `ahead`.
    auto behind = make({added("n.sketch", outside / "n.sketch")}, std::vector<fundix::SHA>{fundix::SHA(base)}, "master",
                       false, "comment", "", "ann@example.com");
    EXPECT_THROW(behind->executeSync(), tessel::RepoError);
    EXPECT_EQ(head(), ahead);

    // Without items a commit needs at least two parents to have a purpose, as in the merge above.
    // No parents given, or a single one, is refused.
    auto nothing = make({});
    EXPECT_THROW(nothing->executeSync(), tessel::PutFileError);
    auto oneParent = make({}, std::vector<fundix::SHA>{fundix::SHA(base)});
    EXPECT_THROW(oneParent->executeSync(), tessel::PutFileError);
    // Of the nine table cases, eight open the repository, and `behind` makes nine.
    EXPECT_EQ(repoCalls, 9);  // the two without items and the refused name never opened the repository
}

TEST_F(CommitOperationTest, CancellationBeforeTheReferenceMovesLeavesTheBranch) {
    writeSketch(outside / "n.sketch", "n");
    auto op = make({added("n.sketch", outside / "n.sketch")});
    // Cancels at the last progress step, the latest point the observer can reach, so the run still
    // has to look for a cancellation between that step and moving the reference. The lambda holds
    // a raw pointer because a shared one would make the operation own itself through its progress.
    op->progress()->observe([op = op.get()](double fraction) {
        if (fraction >= 1.0) op->cancel();
    });
    try {
        op->executeSync();
        ADD_FAILURE() << "committed";
    } catch (const fundix::RunError& e) {
        EXPECT_TRUE(e.isCancellation());
    }
    EXPECT_EQ(head(), base);
}

TEST_F(CommitOperationTest, ARetryKeepsTheExplicitParents) {
    std::string second = testsupport::commitFiles(work, {{"b.txt", "b"}}, "Second");
    writeFile(outside / "x.txt", "x");
    // This operation is never run. It serves as the source of the replica, with `base` as explicit
    // parent while master is already on `second`.
    auto first = make({added("x.txt", outside / "x.txt")}, std::vector<fundix::SHA>{fundix::SHA(base)});
    auto replica = std::dynamic_pointer_cast<CommitOperation>(first->replicateBase());
    ASSERT_TRUE(replica);
    // The replica counts as an operation of its own, so it gets a new id while the request, here
    // the parents, is carried over.
    EXPECT_NE(replica->id(), first->id());
    EXPECT_EQ(replica->parents(), first->parents());

    replica->enqueue();
    ASSERT_TRUE(replica->waitUntilFinished(20s));
    auto commit = replica->getResult();
    // Had the replica lost its explicit parents, it would have started from the branch and shown
    // `second` here.
    EXPECT_EQ(commit.parents, std::vector<fundix::SHA>{fundix::SHA(base)});
    // The branch moved from `second` to a commit on `base`: from the head the run found, as asked.
    EXPECT_EQ(head(), commit.hash.rawValue);
    (void)second;
}

TEST_F(CommitOperationTest, RunsUnderTheRepositoryExclusionAndDescribesItself) {
    auto op = make({added("a.sketch", work / "a.sketch"), modified("b", work / "a.sketch", false), renamed("c", "d"),
                    removed("e", false), removed("f")});
    // The line marks an addition with `+`, a rename with `->` and a removal with `-`. Items `b`
    // and `e`, made with `trailer` false, are left out. The two blanks before `in` stand where the
    // parents would be.
    EXPECT_EQ(op->commitLine("Proj"), "Commit: +a.sketch, c->d, -f branch master  in Proj");
    // The parents need not be real hashes, as this operation is described and never run.
    auto withParents = make({}, std::vector<fundix::SHA>{fundix::SHA("p1"), fundix::SHA("p2")});
    EXPECT_EQ(withParents->commitLine("Proj"), "Commit:  branch master parents p1, p2 in Proj");
    auto conditions = op->conditions();
    ASSERT_EQ(conditions.size(), 1u);
    auto locks = conditions[0]->exclusivityLocks(*op);
    ASSERT_EQ(locks.size(), 1u);
    // The key contains the id passed to the constructor, so the lock belongs to that repository id
    // and not to the branch or the items.
    EXPECT_NE(locks[0].key.find("Repo: P1"), std::string::npos);
    EXPECT_EQ(op->displayId(), std::nullopt);  // a commit carries no display id
    EXPECT_EQ(op->id().size(), 36u);
}

}  // namespace commit_operation_tests
