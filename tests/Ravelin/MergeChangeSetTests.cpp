// Merge change sets on real branch histories written by the commit operation: a rename on one side,
// both sides modified, removed against modified, a merge commit on the source, a fast-forward and
// the items a merge into the main branch pulls back.

#include <gtest/gtest.h>

#include <ravelin/CommitOperation.h>
#include <ravelin/MergeChangeSetOperation.h>
#include <ravelin/MergeInputConversion.h>
#include <tesselmodel/RepoError.h>

#include "CommitTestSupport.h"
#include "AssertCapture.h"
#include "TempFolder.h"

namespace merge_change_set_tests {

using namespace committest;
using namespace ravelin;
using fundix::FilePath;
using fundix::SHA;
using testsupport::git;
using tessel::CommitItem;
using tessel::FileId;
using MR = tessel::MergeModificationRef;

namespace {

// The using declarations take over the constructors and make executeSync public, so a test can
// commit on its own thread and have the hash at once.
struct DirectCommit : CommitOperation {
    using CommitOperation::CommitOperation;
    using CommitOperation::executeSync;
};

// Gives each test a bare origin, a clone with four documents committed on master and a feature
// branch at that same commit. Tests add commits to either branch and then compare what changeSet
// reports for the two sides.
class MergeChangeSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::makeBareRepo(dir / "origin.git");
        testsupport::cloneRepo(dir / "origin.git", work);
        base = commit("master", {added("a.sketch", doc("a")), added("b.sketch", doc("b")), added("c.sketch", doc("c")),
                                 added("d.sketch", doc("d"))});
        // Needs the base commit to exist, and makes it the common ancestor of feature and master.
        git(work, "branch feature " + base);
    }
    fs::path doc(const std::string& seed) {
        // The counter gives each call its own folder, so two documents with the same seed do not
        // overwrite each other.
        auto path = dir / "docs" / std::to_string(counter++) / (seed + ".sketch");
        return writeSketch(path, seed);
    }
    std::string commit(const std::string& branch, std::vector<CommitItem> items,
                       std::optional<std::vector<SHA>> parents = std::nullopt) {
        // A local copy, so the opener captures the path by value and does not depend on the
        // fixture.
        auto path = work;
        auto op = std::make_shared<DirectCommit>([path] { return openRepo(path); }, "P", branch, false, std::move(items),
                                                 std::move(parents), "c", "Ann", "ann@example.com");
        return op->executeSync().hash.rawValue;
    }
    // Takes the target's known files by path and returns the change set computed from the two
    // branch heads.
    tessel::MergeModificationChangeSet changeSet(const std::map<FilePath, FileId>& targetFiles,
                                                 std::string source = "feature", std::string target = "master") {
        // The links name branches, and a branch that exists only locally is not found. Push and
        // fetch give the clone its remote-tracking branches and must come before the operation
        // runs.
        git(work, "push -q origin --all --force");
        git(work, "fetch -q origin");
        auto path = work;
        MergeChangeSetArgs args{tessel::CommitLink::targetCommit(source), tessel::CommitLink::targetCommit(target),
                                tessel::FilePathFilter({tessel::FSOType::folder}, "^(.*\\.sketch)/.*$"), targetFiles};
        auto op = std::make_shared<MergeChangeSetOperation>([path] { return openRepo(path); }, "P", args);
        auto replica = op->replicate();  // a retry computes the same from the same arguments
        replica->enqueue();
        EXPECT_TRUE(replica->waitUntilFinished(std::chrono::seconds(60)));
        return replica->getResult();
    }
    // The expected pointer has a path and the revision that last changed the file; the two
    // remaining fields stay empty.
    static tessel::RepoFilePtr ptr(const char* path, const std::string& revision) {
        return tessel::RepoFilePtr{FilePath(path), SHA(revision), {}, {}};
    }

    testsupport::TempFolder dir{"mergecs"};
    // Built from dir, so it has to be declared after it.
    fs::path work = dir / "work";
    std::string base;
    int counter = 0;
    // d.sketch is left out on purpose: a file without a known identity has to be given a new one.
    const std::map<FilePath, FileId> known{{FilePath("a.sketch"), FileId("A")},
                                           {FilePath("b.sketch"), FileId("B")},
                                           {FilePath("c.sketch"), FileId("C")}};
};

}  // namespace

TEST_F(MergeChangeSetTest, RenamedModifiedAndRemovedOnEitherSide) {
    std::string s1 = commit("feature", {renamed("a.sketch", "a2.sketch"), modified("b.sketch", doc("b feature"))});
    std::string s2 = commit("feature", {removed("c.sketch"), modified("d.sketch", doc("d feature"))});
    std::string t1 = commit("master", {modified("b.sketch", doc("b master")), modified("c.sketch", doc("c master")),
                                       removed("d.sketch")});

    auto cs = changeSet(known);
    // Neither branch merged the other, so both sides are compared with the commit they started
    // from.
    EXPECT_EQ(cs.sourceParent().rawValue, base);
    EXPECT_EQ(cs.targetParent().rawValue, base);
    EXPECT_EQ(cs.source().at(FileId("A")), MR::renamed(ptr("a2.sketch", s1)));
    // The revision is the commit that changed the file, s1, and not the head of feature, which is
    // s2.
    EXPECT_EQ(cs.source().at(FileId("B")), MR::modified(ptr("b.sketch", s1)));
    EXPECT_EQ(cs.source().at(FileId("C")), MR::deleted(FilePath("c.sketch")));
    EXPECT_EQ(cs.target().at(FileId("B")), MR::modified(ptr("b.sketch", t1)));
    EXPECT_EQ(cs.target().at(FileId("C")), MR::modified(ptr("c.sketch", t1)));
    // d is unknown to the target's files: both sides find one new identity for it in the shared history.
    ASSERT_EQ(cs.source().size(), 4u);
    // One less than the source, since master never touched a.sketch: B, C and the new identity
    // remain.
    ASSERT_EQ(cs.target().size(), 3u);
    // The new identity cannot be known in advance, so it is found through the change it belongs to
    // and then used to look up the source side.
    FileId d;
    for (const auto& [id, change] : cs.target())
        if (change == MR::deleted(FilePath("d.sketch"))) d = id;
    ASSERT_FALSE(d.rawValue.empty());
    EXPECT_EQ(cs.source().at(d), MR::modified(ptr("d.sketch", s2)));
    // Original paths are those at the common ancestor, hence a.sketch although the source now has
    // a2.sketch.
    EXPECT_EQ(cs.originalSourceFiles().at(FileId("A")), FilePath("a.sketch"));
    EXPECT_EQ(cs.originalTargetFiles().at(d), FilePath("d.sketch"));

    // The last argument names the main branch. Here it is dev, so master as target is not the main
    // branch.
    auto input = mergeInput(cs, "feature", "master", "dev");
    EXPECT_EQ(input.input().at(FileId("A")).modification(), tessel::MergeModification::rename());
    EXPECT_EQ(input.input().at(FileId("B")).modification().kind(), tessel::MergeModification::Kind::bothModified);
    // The first pointer is the version both sides started from, the second the one that survives
    // on the side that modified it. For d the roles of source and target are swapped.
    EXPECT_EQ(input.input().at(FileId("C")).modification(),
              tessel::MergeModification::sourceRemovedTargetModified(ptr("c.sketch", base), ptr("c.sketch", t1)));
    EXPECT_EQ(input.input().at(d).modification(),
              tessel::MergeModification::sourceModifiedTargetRemoved(ptr("d.sketch", base), ptr("d.sketch", s2)));
}

TEST_F(MergeChangeSetTest, AMergeIntoMainPullsBackTheTargetsOwnChanges) {
    commit("feature", {modified("a.sketch", doc("a feature"))});
    std::string t1 = commit("master", {added("e.sketch", doc("e")), renamed("b.sketch", "b2.sketch")});
    // The target's files as its head has them.
    std::map<FilePath, FileId> files{{FilePath("a.sketch"), FileId("A")},
                                     {FilePath("b2.sketch"), FileId("B")},
                                     {FilePath("c.sketch"), FileId("C")},
                                     {FilePath("e.sketch"), FileId("E")}};
    // Target and main branch are both master, which is what makes the input carry pullback items.
    auto input = mergeInput(changeSet(files), "feature", "master", "master");
    ASSERT_TRUE(input.pullbackItems());
    // Only the target's own changes are pulled back: the rename of b and the new e. The source's
    // change to a is not among them.
    ASSERT_EQ(input.pullbackItems()->size(), 2u);
    // The items are expected in this order, and std::get throws if an item is of another kind, so
    // a wrong order fails here.
    auto b = std::get<CommitItem::Renamed>((*input.pullbackItems())[0].value());
    auto e = std::get<CommitItem::Added>((*input.pullbackItems())[1].value());
    EXPECT_EQ(b.from, FilePath("b.sketch"));
    EXPECT_EQ(e.path, FilePath("e.sketch"));
    // An added file has to name the commit that holds its contents, here t1.
    EXPECT_EQ(std::get<tessel::RepoFilePtr>(e.ptr), ptr("e.sketch", t1));
    EXPECT_EQ(b.fileId, FileId("B"));
    EXPECT_EQ(b.to, FilePath("b2.sketch"));
    EXPECT_EQ(input.input().at(FileId("A")).modification().kind(), tessel::MergeModification::Kind::modifiedOnSource);
}

TEST_F(MergeChangeSetTest, FollowsFilesThatAMergeCommitBroughtIn) {
    git(work, "branch side " + base);
    std::string side = commit("side", {added("f.sketch", doc("f"))});
    std::string feature = commit("feature", {modified("a.sketch", doc("a feature"))});
    // The first parent is feature and the second is side; f.sketch is taken over unchanged from
    // side.
    std::string merge = commit("feature", {copied("f.sketch", "f.sketch", side)}, std::vector<SHA>{SHA(feature), SHA(side)});
    // Has to exist before the change set is computed to catch assertions raised on the way.
    testsupport::AssertCapture asserts;
    auto cs = changeSet(known);
    EXPECT_TRUE(asserts.messages().empty());
    ASSERT_EQ(cs.source().size(), 2u);
    bool foundF = false;
    // f.sketch is expected as added by the merge, not by the side commit, and with an identity
    // that differs from the three known ones.
    for (const auto& [id, change] : cs.source())
        if (change == MR::added(ptr("f.sketch", merge))) foundF = id != FileId("A") && id != FileId("B") && id != FileId("C");
    EXPECT_TRUE(foundF);
    EXPECT_TRUE(cs.target().empty());
}

TEST_F(MergeChangeSetTest, FastForwardsAndBadLinks) {
    std::string s1 = commit("feature", {modified("a.sketch", doc("a2"))});
    auto forward = changeSet(known);
    // master has not moved, so the common ancestor is its own head and the target side has nothing
    // to report.
    EXPECT_EQ(forward.targetParent().rawValue, base);
    EXPECT_EQ(forward.source().at(FileId("A")), MR::modified(ptr("a.sketch", s1)));
    EXPECT_TRUE(forward.target().empty());

    // With the same branch on both sides there is no commit to compare, so both sides stay empty.
    auto same = changeSet(known, "master", "master");
    EXPECT_TRUE(same.source().empty() && same.target().empty());

    auto repo = openRepo(work);
    auto expectError = [&](const tessel::CommitLink& link, tessel::RepoError::Names name) {
        try {
            lookUpCommit(link, repo.get());
            ADD_FAILURE() << "found a commit";
        } catch (const tessel::RepoError& e) {
            EXPECT_EQ(e.name(), name);
        }
    };
    // Created after the last push and fetch, so no remote-tracking branch exists for it.
    git(work, "branch local-only");
    expectError(tessel::CommitLink::targetCommit("local-only"), tessel::RepoError::Names::branchNotFound);
    // A tree is an existing object, so this fails for its type and not for being absent.
    expectError(tessel::CommitLink::sha(SHA(git(work, "rev-parse master^{tree}"))), tessel::RepoError::Names::notCommit);
    // The temporary commit lives until the end of the full expression, so the id pointer taken
    // from it is still valid while oidText reads it.
    EXPECT_EQ(oidText(*git_commit_id(lookUpCommit(tessel::CommitLink::sha(SHA(s1)), repo.get()).get())), s1);
}

TEST_F(MergeChangeSetTest, AnUnrelatedSourceBringsNewFiles) {
    std::string root = commit("orphan", {added("a.sketch", doc("other a")), added("z.sketch", doc("z"))},
                              std::vector<SHA>{});
    auto cs = changeSet(known, "orphan", "master");
    // Without a common ancestor the source side starts at its own root commit, and the files of
    // that root count as added.
    EXPECT_EQ(cs.sourceParent().rawValue, root);
    ASSERT_EQ(cs.source().size(), 2u);
    for (const auto& [id, change] : cs.source()) {
        EXPECT_EQ(change.name(), MR::Name::added);
        EXPECT_FALSE(id == FileId("A"));  // same path, another file
    }
    // Files that are new on the source have no earlier path to record.
    EXPECT_TRUE(cs.originalSourceFiles().empty());
}

}  // namespace merge_change_set_tests
