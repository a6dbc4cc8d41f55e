// Merge rows over a real branch history: the merge input of two branches written by the commit
// operation and walked by the change-set operation, every row reset in one dispatch, and the rows'
// loader requests answered by runs of the document diff stand-in (two-way, three-way with its
// conflict list, and a whole-file decision).

#include <gtest/gtest.h>

#include <cli/CheckmarkOperations.h>
#include <cli/DiffOperation.h>
#include <cli/SketchDiffMapper.h>
#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <ravelin/CommitOperation.h>
#include <ravelin/MergeChangeSetOperation.h>
#include <ravelin/MergeInputConversion.h>

#include "../../CLI/CLIContextSupport.h"
#include "../../Ravelin/CommitTestSupport.h"
#include "MergeItemRig.h"
#include "TempFolder.h"

namespace merge_rows_end_to_end_tests {

using namespace merge_item_rig;
using namespace committest;
using testsupport::git;
namespace fs = std::filesystem;

// The using-declarations take over the base's constructors and make `executeSync` a public member
// here, so the fixture can run a commit on its own thread and have the hash as soon as the call
// returns.
struct DirectCommit : ravelin::CommitOperation {
    using ravelin::CommitOperation::CommitOperation;
    using ravelin::CommitOperation::executeSync;
};

// Two branches from one base. The documents the repository holds are folders; the diff stand-in
// reads the zip document kept for each path and revision, as the host's file getter would hand it.
class MergeRowsEndToEnd : public ::testing::Test {
protected:
    // `feature` is created at `base` before either branch gets another commit, so `base` is what
    // both sides have in common and every later change counts as made on one side. Zip documents
    // are kept for a and b alone, since theirs are the only contents the test diffs; c is removed
    // and d only renamed.
    void SetUp() override {
        testsupport::makeBareRepo(dir / "origin.git");
        testsupport::cloneRepo(dir / "origin.git", work);
        base = commit("master", {added("a.sketch", folder("a")), added("b.sketch", folder("b")), added("c.sketch", folder("c")),
                                 added("d.sketch", folder("d"))},
                      {{"a.sketch", "Hello"}, {"b.sketch", "Hello"}});
        git(work, "branch feature " + base);
    }
    // The running counter gives each call a folder of its own, so a seed used twice does not write
    // over the earlier document.
    fs::path folder(const std::string& seed) { return writeSketch(dir / "folders" / std::to_string(counter++) / (seed + ".sketch"), seed); }
    // Commits the items on the branch; `texts` gives the text of layer L1 of the zip documents kept
    // for the paths it names at the new revision.
    std::string commit(const std::string& branch, std::vector<tessel::CommitItem> items, std::map<std::string, std::string> texts = {}) {
        // The operation's closure gets a copy of the path, so it does not depend on the fixture.
        auto path = work;
        auto op = std::make_shared<DirectCommit>([path] { return openRepo(path); }, "P", branch, false, std::move(items), std::nullopt, "c",
                                                 "Ann", "ann@example.com");
        auto sha = op->executeSync().hash.rawValue;
        for (const auto& [file, text] : texts) {
            // Each document starts from a fresh sample, so two revisions of a path differ in the
            // text of L1 and nothing else.
            auto doc = fixtures::sampleDocument();
            doc.find("L1")->properties["text"] = text;
            auto zip = dir / "zips" / (sha + "-" + file);
            fs::create_directories(zip.parent_path());
            fixtures::writeDocument(doc, zip);
            // The key has the form `a.sketch@<hash>`, the same that `documentOf` builds from a
            // pointer; the two must change together.
            documents[file + "@" + sha] = zip;
        }
        return sha;
    }
    // Turns the history into merge rows, with `feature` as the source and `master` as the target.
    // The push and the fetch come first, so the bare repository and the clone's remote branches
    // hold the newest commits before the operation walks them. `targetFiles` maps the paths as
    // they are on `master` to the ids of the documents there.
    tessel::MergeInput mergeInputOf(const std::map<FilePath, FileId>& targetFiles) {
        git(work, "push -q origin --all --force");
        git(work, "fetch -q origin");
        auto path = work;
        ravelin::MergeChangeSetArgs args{CommitLink::targetCommit("feature"), CommitLink::targetCommit("master"),
                                         FilePathFilter({FSOType::folder}, "^(.*\\.sketch)/.*$"), targetFiles};
        auto op = std::make_shared<ravelin::MergeChangeSetOperation>([path] { return openRepo(path); }, "P", args);
        op->enqueue();
        // The operation runs on a queue, so its result is read only after this wait. The check is
        // an EXPECT because gtest's ASSERT macros need a function that returns void.
        EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        return ravelin::mergeInput(op->getResult(), "feature", "master", "dev");
    }

    // `at` throws for a path and revision without a kept document. The pointer therefore has to
    // name the commit that wrote the document: the texts of `feature` are stored under the first
    // of its two commits, and the hash of the branch head would not be found.
    fundix::URL documentOf(const RepoFilePtr& ptr) const { return fundix::URL::fileURL(documents.at(ptr.path.text() + "@" + ptr.revision.rawValue).string()); }
    _DocumentDiff::Info side(const RepoFilePtr& ptr) const {
        return _DocumentDiff::Info::plain(filestate_fixtures::info("100"), ResolvedFileRevision::remote(ptr));
    }
    // The two-way diff of two revisions, by the stand-in.
    DocumentDiff twoWayDiff(const RepoFilePtr& from, const RepoFilePtr& to) {
        // A new output folder for each run keeps the diffs apart; the three-way case needs the raw
        // files of two of them at once.
        auto out = tool->root() / ("diff" + std::to_string(counter++));
        fs::create_directories(out);
        auto op = std::make_shared<cli::DiffOperation>(documentOf(from), side(from), documentOf(to), side(to),
                                                       fundix::URL::fileURL(out.string(), true), false, tool);
        clitest::runToEnd(op);
        EXPECT_TRUE(op->succeeded()) << op->error()->description();
        return op->getResult();
    }

    testsupport::TempFolder dir{"mergerows"};
    fs::path work = dir / "work";
    clitest::TempDir scratch;
    // Built from `scratch`, which has to be declared before it because members are initialised in
    // the order of their declaration.
    std::shared_ptr<clitest::TestContext> tool = std::make_shared<clitest::TestContext>(scratch);
    std::map<std::string, fs::path> documents;
    std::string base;
    int counter = 0;
};

// The row of the input whose modification is of `kind`.
FileId rowOf(const tessel::MergeInput& input, MergeModification::Kind kind) {
    // Gives the first match, which is enough while the history yields one row of each kind asked
    // for. With no match the failure is recorded, but the test runs on with an empty id.
    for (const auto& [id, file] : input.input())
        if (file.modification().kind() == kind) return id;
    ADD_FAILURE() << "no input of the kind";
    return FileId("");
}

TEST_F(MergeRowsEndToEnd, RowsOfARealMergeReachTheirStatesThroughTheTool) {
    // The source modifies a and b, adds n, removes c and renames d; the target modifies a and renames
    // d otherwise.
    commit("feature", {modified("a.sketch", folder("a feature")), modified("b.sketch", folder("b feature")), added("n.sketch", folder("n"))},
           {{"a.sketch", "feature"}, {"b.sketch", "feature"}});
    // d.sketch becomes d-source.sketch here and d-target.sketch on `master`, which makes the one
    // row with a name conflict.
    commit("feature", {removed("c.sketch"), renamed("d.sketch", "d-source.sketch")});
    commit("master", {modified("a.sketch", folder("a master")), renamed("d.sketch", "d-target.sketch")}, {{"a.sketch", "master"}});
    // The paths are those after the commit on `master`, hence d-target.sketch for D. n.sketch does
    // not exist there, so it has no entry and its id has to come from the merge input.
    const std::map<FilePath, FileId> targetFiles{{FilePath("a.sketch"), FileId("A")},
                                                 {FilePath("b.sketch"), FileId("B")},
                                                 {FilePath("c.sketch"), FileId("C")},
                                                 {FilePath("d-target.sketch"), FileId("D")}};
    auto input = mergeInputOf(targetFiles);
    const FileId a = rowOf(input, MergeModification::Kind::bothModified);
    const FileId b = rowOf(input, MergeModification::Kind::modifiedOnSource);
    const FileId n = rowOf(input, MergeModification::Kind::addedOnSource);
    const FileId c = rowOf(input, MergeModification::Kind::removedOnSource);
    const FileId d = rowOf(input, MergeModification::Kind::rename);

    std::map<std::string, MergeBranchInput> inputs;
    for (const auto& [id, file] : input.input()) inputs.emplace(id.rawValue, file);
    std::map<std::string, std::string> target;
    for (const auto& [path, id] : targetFiles) target.emplace(path.text(), id.rawValue);
    Rig rig(screen(inputs, std::nullopt, target));
    // The callback takes over the store's own state as the model, so what the rows must look like
    // is stated by the expectations that follow.
    rig.send(B::restartMerge{}, [&](Model& m) { m = rig.store.state(); });
    EXPECT_EQ(rig.item(a.rawValue).state, S::loading3wayDiff);
    EXPECT_EQ(rig.item(b.rawValue).state, S::loadingDiff);
    EXPECT_EQ(rig.item(n.rawValue).state, S::added);
    EXPECT_EQ(rig.item(c.rawValue).state, S::removed);
    EXPECT_EQ(rig.item(d.rawValue).state, S::nameConflict);
    EXPECT_EQ(rig.item(d.rawValue).nameConflict->to(), FilePath("d-target.sketch"));
    EXPECT_FALSE(rig.item(n.rawValue).nameError);

    // Each loading row asked for its diff; the stand-in answers.
    auto requests = rig.requests();
    // The rows of a and b ask for a diff; the added, removed and renamed rows reach their states
    // without one.
    ASSERT_EQ(requests.size(), 2u);
    // Each request is told apart by its type, so the order in which the rows asked does not
    // matter.
    for (const auto& request : requests) {
        if (const auto* two = request.as<B::diffAction>()) {
            const auto& ask = *two->action.as<DiffAction::diff>();
            EXPECT_EQ(ask.id, b);
            auto diff = twoWayDiff(ask.from, *ask.to.remotePtr());
            rig.send(B::diffAction{DiffAction::diffLoaded{ask.id, ask.from, ask.to, diff, FileDiffState::modified}},
                     [&](Model& m) { m = rig.store.state(); });
            EXPECT_EQ(rig.item(b.rawValue).state, S::diffLoaded);
        } else {
            const auto& ask = *request.as<B::threeWayDiffAction>()->action.as<ThreeWayDiffAction::diff>();
            EXPECT_EQ(ask.id, a);
            // Both two-way diffs start from the same base revision. The conflict list is made from
            // their raw files, and the mapper then joins the two diffs and the conflicts into the
            // three-way diff.
            auto local = twoWayDiff(ask.base, *ask.local.remotePtr());
            auto remote = twoWayDiff(ask.base, ask.remote);
            auto list = std::make_shared<cli::ConflictListOperation>(local->localRawDiffUrl, remote->localRawDiffUrl, tool);
            clitest::runToEnd(list);
            ASSERT_TRUE(list->succeeded()) << list->error()->description();
            auto conflicts = list->getResult();
            auto diff = cli::SketchDiffMapper().merge(local, remote, ConflictMap(conflicts.begin(), conflicts.end()));
            rig.send(B::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{ask.id, ask.base, ask.local, ask.remote, diff, diff->diffState()}},
                     [&](Model& m) { m = rig.store.state(); });
            EXPECT_EQ(rig.item(a.rawValue).state, S::conflict);
            // The text of L1 went from "Hello" to "feature" on one side and to "master" on the
            // other: one property changed twice, one conflict.
            EXPECT_EQ(rig.item(a.rawValue).selection.value()->numberOfConflicts(), 1);
        }
    }

    // The source's version of the whole file, by the stand-in's checkmark run.
    rig.command(a.rawValue, MergeItemAction::resolveTheirs, [&](Model& m) { m = rig.store.state(); });
    EXPECT_EQ(rig.item(a.rawValue).state, S::resolvingTheirs);
    auto resolve = rig.requests();
    // A single request shows that the two answered above are not handed out again.
    ASSERT_EQ(resolve.size(), 1u);
    const auto& ask = *resolve[0].as<B::checkmarksAction>()->action.as<CheckmarksAction::resolve>();
    EXPECT_EQ(ask.state, CheckmarkState::batchRemote);
    // The raw files come from the diff inside the request, the one the row was given with
    // `diffLoaded`, so this also checks that the row passes it on.
    auto run = std::make_shared<cli::CheckmarksOperation>("L1", ask.state, ask.diff->conflicts, ask.diff->localRawDiffUrl, ask.diff->remoteRawDiffUrl, tool);
    clitest::runToEnd(run);
    ASSERT_TRUE(run->succeeded()) << run->error()->description();
    rig.send(B::checkmarksAction{CheckmarksAction::resolved{a, run->getResult()}}, [&](Model& m) { m = rig.store.state(); });
    EXPECT_EQ(rig.item(a.rawValue).state, S::conflictResolved);
}

}  // namespace merge_rows_end_to_end_tests
