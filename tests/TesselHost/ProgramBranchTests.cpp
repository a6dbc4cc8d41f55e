// Branches through the `tessel` program, a process per command: a switch takes the old branch's
// documents out of the folder only when nothing of the designer's goes with them, and a name that is
// no branch is refused.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ProgramSupport.h"

namespace program_branch_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::ProgramRun;
using program_support::layerProperty;
using program_support::logTail;
using program_support::writeDocument;

class Branches : public program_support::TwoDesigners {
protected:
    std::string logs() const { return "\n--- Ann's log\n" + logTail(ann->home(), true); }
    // The branch Ann's project is on, as `branch list` marks it.
    std::string activeBranch() const {
        const auto listed = ann->ok({"branch", "demo", "list"}).out;
        const auto mark = listed.find("* ");
        return mark == std::string::npos ? std::string() : listed.substr(mark + 2, listed.find('\n', mark) - mark - 2);
    }
    // A refusal: status 1, told in words (no abort, no case names), naming each of `names`.
    void expectRefused(const ProgramRun& run, const std::vector<std::string>& names) const {
        EXPECT_EQ(run.status, 1) << run.text() << logs();
        EXPECT_EQ(run.err.find("terminate"), std::string::npos) << run.text();
        EXPECT_EQ(run.err.find("BranchSwitchError"), std::string::npos) << run.text();
        for (const auto& name : names) EXPECT_NE(run.err.find(name), std::string::npos) << name << "\n" << run.text();
    }
};

// A switch refused for a document not uploaded is told in words with status 1, never a crash of the
// program; the document stays as it is, on the branch it was on.
TEST_F(Branches, ASwitchRefusedForAChangedDocumentIsToldInWords) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "Home"});
    ann->ok({"branch", "demo", "create", "feature"});
    writeDocument(ann->folder() / "Home.sketch", "Changed");

    const auto refused = ann->tessel({"branch", "demo", "switch", "feature"});
    EXPECT_EQ(refused.status, 1) << refused.text() << logTail(ann->home(), true);
    EXPECT_NE(refused.err.find("Switching to the branch feature failed: Home.sketch has changes not uploaded yet."), std::string::npos)
        << refused.text();
    EXPECT_NE(refused.err.find("\"tessel sync Demo --upload COMMENT\""), std::string::npos) << refused.text();
    EXPECT_EQ(refused.err.find("terminate"), std::string::npos) << refused.text();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Changed");
    EXPECT_NE(ann->ok({"branch", "demo", "list"}).out.find("* master"), std::string::npos);
}

// Whatever keeps a document from being the branch's recorded revision keeps the switch from
// happening: the document is named and stays in the folder, on the branch it was on.
TEST_F(Branches, ASwitchIsRefusedWhileADocumentIsNotKnownToBeUnchanged) {
    for (const auto& name : {"Home.sketch", "About.sketch", "Team.sketch"}) writeDocument(ann->folder() / name, name);
    ann->ok({"sync", "demo", "--upload", "Three documents"});
    ann->ok({"branch", "demo", "create", "feature"});

    // A rename not uploaded and a document that cannot be read (caught half-saved).
    fs::rename(ann->folder() / "About.sketch", ann->folder() / "About us.sketch");
    std::ofstream(ann->folder() / "Team.sketch", std::ios::trunc) << "half-saved";
    expectRefused(ann->tessel({"branch", "demo", "switch", "feature"}), {"About us.sketch", "Team.sketch"});
    EXPECT_TRUE(fs::exists(ann->folder() / "About us.sketch"));
    EXPECT_FALSE(fs::exists(ann->folder() / "About.sketch")) << "switching back would bring the old name back";
    EXPECT_EQ(fs::file_size(ann->folder() / "Team.sketch"), 10u);
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Home.sketch");
    EXPECT_EQ(activeBranch(), "master");

    // A changed and a new document as well: the refusal is told, never a crash of the program.
    writeDocument(ann->folder() / "Home.sketch", "Changed");
    writeDocument(ann->folder() / "News.sketch", "News");
    expectRefused(ann->tessel({"branch", "demo", "switch", "feature"}), {"Home.sketch", "News.sketch", "About us.sketch", "Team.sketch",
                                                                          "\"tessel sync Demo --upload COMMENT\""});
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Changed");
    EXPECT_TRUE(fs::exists(ann->folder() / "News.sketch"));
    EXPECT_EQ(activeBranch(), "master");

    // Once everything is uploaded, the switch goes ahead with the branch's documents.
    writeDocument(ann->folder() / "Team.sketch", "Team, repaired");
    ann->ok({"sync", "demo", "--upload", "Everything"});
    ann->ok({"branch", "demo", "switch", "feature"});
    EXPECT_EQ(activeBranch(), "feature");
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Home.sketch") << logs();
    EXPECT_TRUE(fs::exists(ann->folder() / "About.sketch")) << logs();
    EXPECT_FALSE(fs::exists(ann->folder() / "News.sketch")) << logs();
}

// A typo of a branch's name starts no empty branch: the folder and the remote stay as they are.
TEST_F(Branches, ASwitchToABranchThatDoesNotExistIsRefused) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "Home"});
    ann->ok({"branch", "demo", "create", "feature"});

    const auto typo = ann->tessel({"branch", "demo", "switch", "featur"});
    expectRefused(typo, {"here is no branch featur", "\"tessel branch Demo create featur\""});
    EXPECT_EQ(typo.out.find("On branch"), std::string::npos) << typo.text();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Welcome");
    EXPECT_EQ(activeBranch(), "master");
    EXPECT_EQ(ann->ok({"branch", "demo", "list"}).out.find("featur\n"), std::string::npos);
    EXPECT_EQ(git("branch --list featur"), "");

    // A branch a teammate made, known here only on the remote, is switched to.
    ben->ok({"fetch", "demo"});
    ben->ok({"branch", "demo", "create", "bens"});
    ann->ok({"branch", "demo", "switch", "bens"});
    EXPECT_EQ(activeBranch(), "bens");
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Welcome") << logs();
}

// A merge into the branch the designer is on reaches her folder and records as a download would: the
// merged documents are in the folder, nothing is told as changed, and her next upload goes on top.
TEST_F(Branches, AMergeIntoTheActiveBranchLeavesTheFolderAndTheRecordsAtTheMerge) {
    writeDocument(ann->folder() / "Home.sketch", "Base");
    writeDocument(ann->folder() / "About.sketch", "About");
    ann->ok({"sync", "demo", "--upload", "Base"});
    ann->ok({"branch", "demo", "create", "feature"});
    ann->ok({"branch", "demo", "switch", "feature"});
    writeDocument(ann->folder() / "Home.sketch", "Feature title", "#0000ff");
    writeDocument(ann->folder() / "Extra.sketch", "Extra");
    ann->ok({"sync", "demo", "--upload", "Feature"});
    ann->ok({"branch", "demo", "switch", "master"});

    const auto merge = commitIn(ann->ok({"merge-branch", "demo", "feature", "--into-main", "--message", "Merge feature"}));
    EXPECT_EQ(git("rev-parse master"), merge);
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Feature title") << logs();
    EXPECT_EQ(layerProperty(ann->folder() / "Extra.sketch", "L1", "text"), "Extra") << logs();
    const auto status = ann->ok({"status", "demo"}).out;
    EXPECT_NE(status.find("up to date                        Home.sketch  [ok]"), std::string::npos) << status << logs();
    EXPECT_NE(status.find("up to date                        Extra.sketch  [ok]"), std::string::npos) << status << logs();
    EXPECT_NE(status.find("up to date                        About.sketch  [ok]"), std::string::npos) << status << logs();
    // The next upload is hers, on top of the merge.
    writeDocument(ann->folder() / "Home.sketch", "After the merge");
    const auto next = commitIn(ann->ok({"sync", "demo", "--upload", "After", "Home.sketch"}));
    EXPECT_EQ(git("rev-parse " + next + "^"), merge) << logs();
}

// Run from the branch after a teammate's upload to the main branch, the merge fetches the branches it
// merges and is made on the teammate's commit.
TEST_F(Branches, AMergeFetchesTheBranchesItMerges) {
    writeDocument(ann->folder() / "Home.sketch", "Base");
    writeDocument(ann->folder() / "About.sketch", "About");
    ann->ok({"sync", "demo", "--upload", "Base"});
    ann->ok({"branch", "demo", "create", "feature"});
    ann->ok({"branch", "demo", "switch", "feature"});
    writeDocument(ann->folder() / "Home.sketch", "Feature title");
    const auto feature = commitIn(ann->ok({"sync", "demo", "--upload", "Feature"}));

    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "About.sketch", "About, by Ben");
    const auto bens = commitIn(ben->ok({"sync", "demo", "--upload", "Ben's about"}));

    const auto merge = commitIn(ann->ok({"merge-branch", "demo", "feature", "--into-main", "--message", "Merge feature"}));
    EXPECT_EQ(git("rev-parse master"), merge) << logs();
    EXPECT_EQ(git("rev-parse master^1"), bens) << logs();
    EXPECT_EQ(git("rev-parse master^2"), feature) << logs();
    // Ann is still on her branch, her folder as it was.
    EXPECT_EQ(activeBranch(), "feature");
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Feature title");
}

// A teammate force-pushes an older history and uploads on top of it: the fetch takes the new history,
// his upload is a teammate's change, and Ann's upload that the rewrite dropped is a change of hers
// again, which her next upload brings back.
TEST_F(Branches, ARemoteHistoryRewrittenByAForcePushIsFollowed) {
    writeDocument(ann->folder() / "Home.sketch", "One");
    writeDocument(ann->folder() / "Team.sketch", "Team");
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "First"}));
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ann->folder() / "Home.sketch", "Two");
    ann->ok({"sync", "demo", "--upload", "Second"});

    git("update-ref refs/heads/master " + first);  // as "git push -f origin <first>:master" leaves it
    writeDocument(ben->folder() / "Team.sketch", "Team, by Ben");
    const auto bens = commitIn(ben->ok({"sync", "demo", "--upload", "Ben's team"}));
    EXPECT_EQ(git("rev-parse master^"), first);

    ann->ok({"fetch", "demo"});
    const auto status = ann->ok({"status", "demo"}).out;
    EXPECT_NE(status.find("Home.sketch  [localChanged]"), std::string::npos) << status << logs();
    EXPECT_NE(status.find("Team.sketch  [remoteChanged]"), std::string::npos) << status << logs();
    ann->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ann->folder() / "Team.sketch", "L1", "text"), "Team, by Ben") << logs();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Two") << logs();
    const auto again = commitIn(ann->ok({"sync", "demo", "--upload", "Second, again"}));
    EXPECT_EQ(git("rev-parse " + again + "^"), bens) << logs();
    EXPECT_EQ(trailers(again), "Tessel-Modified: \"Home.sketch\"") << logs();
}

// A force-push drops a teammate's commit and one of Ann's. Only what her own dropped commit did is
// hers: her change is a change here again and her removal a removal here. What the teammate's commit
// did follows the remote: his change is a teammate's change that the download takes back, and the
// document he removed, back on the remote, comes down again. Her next upload carries only her own.
TEST_F(Branches, AForcePushGivesBackWhatOthersDroppedAndKeepsWhatSheDid) {
    for (const auto* name : {"Home", "Team", "Old", "Mine"}) writeDocument(ann->folder() / (std::string(name) + ".sketch"), name);
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "First"}));
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "Team.sketch", "Team, by Ben");
    fs::remove(ben->folder() / "Old.sketch");
    ben->ok({"sync", "demo", "--upload", "Ben's"});
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    ASSERT_EQ(layerProperty(ann->folder() / "Team.sketch", "L1", "text"), "Team, by Ben") << logs();
    ASSERT_FALSE(fs::exists(ann->folder() / "Old.sketch")) << logs();
    writeDocument(ann->folder() / "Home.sketch", "Home, by Ann");
    fs::remove(ann->folder() / "Mine.sketch");
    ann->ok({"sync", "demo", "--upload", "Ann's"});
    ben->ok({"fetch", "demo"});  // Ann's change and removal known to him, not downloaded

    git("update-ref refs/heads/master " + first);  // as "git push -f origin <first>:master" leaves it
    ann->ok({"fetch", "demo"});
    const auto status = ann->ok({"status", "demo"}).out;
    EXPECT_NE(status.find("Home.sketch  [localChanged]"), std::string::npos) << status << logs();
    EXPECT_NE(status.find("Mine.sketch  [localDeleted]"), std::string::npos) << status << logs();
    EXPECT_NE(status.find("Team.sketch  [remoteChanged]"), std::string::npos) << status << logs();
    // Back on the remote, Old came down with the fetch's automatic download, as any addition does.
    EXPECT_NE(status.find("Old.sketch  [ok]"), std::string::npos) << status << logs();
    EXPECT_EQ(layerProperty(ann->folder() / "Old.sketch", "L1", "text"), "Old") << logs();
    ann->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ann->folder() / "Team.sketch", "L1", "text"), "Team") << logs();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Home, by Ann") << logs();
    const auto again = commitIn(ann->ok({"sync", "demo", "--upload", "Ann's, again"}));
    EXPECT_EQ(git("rev-parse " + again + "^"), first) << logs();
    EXPECT_EQ(trailers(again), "Tessel-Modified: \"Home.sketch\"\nTessel-Removed: \"Mine.sketch\"") << logs();

    // The same rewrite seen by Ben, who never downloaded Ann's commit: what it did is gone as if it
    // never came, and his own commit's change and removal are his again.
    git("update-ref refs/heads/master " + first);
    ben->ok({"fetch", "demo"});
    const auto his = ben->ok({"status", "demo"}).out;
    for (const auto* line : {"Home.sketch  [ok]", "Mine.sketch  [ok]", "Team.sketch  [localChanged]", "Old.sketch  [localDeleted]"})
        EXPECT_NE(his.find(line), std::string::npos) << line << "\n" << his << "\n--- Ben's log\n" << logTail(ben->home(), true);
}

}  // namespace program_branch_tests
