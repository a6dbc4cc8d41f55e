// How an upload's records move, on hosts in the test's process over a clone of a bare repository made
// with stock git, driven step by step: a save that a scan records while they move (after the upload,
// or the recovery of one an earlier run never recorded, read the document) stays recorded, and no
// commit is made over an upload the records never took.

#include <gtest/gtest.h>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fundix/LocalFilePtr.h>
#include <tesselcore/Merge/MergeBranchAction.h>
#include <tesselcore/ProjectsAction.h>
#include <tesselhost/StateFile.h>

#include "GitSandbox.h"
#include "SyncHost.h"
#include "TempFolder.h"

namespace upload_records_tests {

namespace fs = std::filesystem;
using sync_host::SyncHost;

void write(const SyncHost& host, const std::string& relative, const std::string& text) {
    auto document = fixtures::sampleDocument();
    document.find("L1")->properties["text"] = text;
    fixtures::writeDocument(document, host.projectFolder() / relative);
}

// Whether the record's local side names the file the folder holds now.
bool recordNamesTheFile(const SyncHost& host, const tessel::FileId& id) {
    const auto state = host.state();
    const auto* local = state.tesselState.files.at(id)->local().ptrIfPresent();
    if (!local) return false;
    const auto folder = fundix::URL::fileURL(host.projectFolder().string(), true);
    const auto now = fundix::LocalFilePtr::make(fundix::URL::fileURL((host.projectFolder() / local->path.text()).string()), folder, {});
    return now.matches(*local);
}

class UploadRecords : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::makeBareRepo(bare);
        testsupport::cloneRepo(bare, folder / "seed");
        testsupport::commitFiles(folder / "seed", {}, "start");
        testsupport::git(folder / "seed", "push -q --all origin");
    }
    std::string git(const std::string& args) const { return testsupport::git(bare, args); }

    // Home.sketch's records after the upload `commit`: at that commit, naming the save made after the
    // upload read it, which reads as this folder's change and uploads on top.
    void expectTheSaveOnTop(SyncHost& host, const std::string& commit) {
        ASSERT_TRUE(host.settle());
        const auto state = host.state();
        const auto id = sync_host::fileAt(state, "Home.sketch");
        ASSERT_TRUE(id);
        const auto& record = state.tesselState.files.at(*id);
        EXPECT_EQ(record->origin().ptr()->revision.rawValue, commit);
        EXPECT_EQ(record->head.ptr()->revision.rawValue, commit);
        EXPECT_TRUE(recordNamesTheFile(host, *id)) << "the record keeps the save the scan recorded";
        const auto fileState = state.tesselState.fileStates.fileStates.at(*id).value();
        ASSERT_TRUE(fileState);
        EXPECT_EQ(fileState->reduced(), tessel::ReducedFileState::localChanged);
        const auto next = host.host().upload(SyncHost::project(), "On top");
        EXPECT_EQ(git("rev-parse " + next + "^"), commit);
    }

    // Ann uploads Home.sketch twice; the records of the second upload never reach the state file: the
    // host of the next run starts from the state written before they moved. Gives that upload's commit.
    std::string uploadTwiceAndForgetTheSecond() {
        marbrel::AppState beforeUpload;
        {
            SyncHost run(options);
            EXPECT_TRUE(run.fetch());
            write(run, "Home.sketch", "Welcome");
            EXPECT_TRUE(run.scan());
            run.host().upload(SyncHost::project(), "First");
            write(run, "Home.sketch", "Welcome back");
            EXPECT_TRUE(run.scan());
            beforeUpload = run.state();
            run.host().upload(SyncHost::project(), "Second");
        }
        tesselhost::writeStateFile(folder / "state.json", beforeUpload);
        options.state = tesselhost::readStateFile(folder / "state.json", {});
        return git("rev-parse master");
    }

    testsupport::TempFolder folder{"upload-records"};
    fs::path bare = folder / "origin.git";
    sync_host::SyncHostOptions options{folder / "ann-host", bare, folder / "ann"};
};

// The commit read the document and the records it moves; a save is recorded by a scan before they
// move. Before, the records took the local side read before the save's scan landed, and the file
// state, told that the commit's revision was that copy, read "up to date" until the next scan.
TEST_F(UploadRecords, ASaveRecordedWhileAnUploadPushesStaysAChangeOnTopOfIt) {
    SyncHost* host = nullptr;
    bool saved = false;
    options.beforeUploadRecords = [&](const tessel::ProjectId&) {
        if (saved || host->host().commits().size() != 2) return;
        // On the commit's queue, which cannot wait for the host to settle: the scan that the folder's
        // watch starts for the save (its one report: the document is written beside and renamed into
        // place) is waited for until it recorded the save.
        const auto id = *sync_host::fileAt(host->state(), "Home.sketch");
        const auto before = host->state().tesselState.files.at(id)->local();
        write(*host, "Home.sketch", "Welcome back, again");
        saved = host->waitUntil([&](const marbrel::AppState& s) {
            return !(s.tesselState.files.at(id)->local() == before) && s.fsEventState.runningScans.empty();
        });
    };
    SyncHost run(options);
    host = &run;
    ASSERT_TRUE(run.fetch());
    write(run, "Home.sketch", "Welcome");
    ASSERT_TRUE(run.scan());
    run.host().upload(SyncHost::project(), "First");
    write(run, "Home.sketch", "Welcome back");
    ASSERT_TRUE(run.scan());
    const auto second = run.host().upload(SyncHost::project(), "Second");
    ASSERT_TRUE(saved);
    expectTheSaveOnTop(run, second);
}

// Recovery read the document of an upload an earlier run pushed and never recorded; a save is
// recorded by a scan before the records move. Before, recovery wrote the record's local side from the
// state it read before its fetch, with the same outcome as above.
TEST_F(UploadRecords, ASaveRecordedWhileAnUploadIsTakenUpStaysAChangeOnTopOfIt) {
    const auto second = uploadTwiceAndForgetTheSecond();
    if (HasFailure()) return;
    SyncHost* next = nullptr;
    bool saved = false;
    options.beforeUploadRecords = [&](const tessel::ProjectId&) {
        if (saved) return;  // the recovery's, not the later upload's
        write(*next, "Home.sketch", "Welcome back, again");
        saved = next->scan();
    };
    SyncHost host(options);
    next = &host;
    ASSERT_TRUE(host.settle());
    const auto recovered = host.host().recoverInterruptedUploads();
    ASSERT_TRUE(saved);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].commit, second);
    expectTheSaveOnTop(host, second);
}

// The screen's own upload (not `Host::upload`, which decides such uploads first) makes no commit on
// the recorded head while the repository's branch holds an upload the records never took: it fails,
// saying so, and the branch keeps that upload.
TEST_F(UploadRecords, NoCommitIsMadeOverAnUploadTheRecordsNeverTook) {
    const auto second = uploadTwiceAndForgetTheSecond();
    if (HasFailure()) return;
    SyncHost host(options);
    ASSERT_TRUE(host.settle());
    const auto rows = host.host().openSync(SyncHost::project());
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].section, tesselcore::SyncItemSection::toUpload);
    host.view(tesselcore::SyncViewAction::commentUpdated{"Again"});
    host.view(tesselcore::SyncViewAction::upload{});
    ASSERT_TRUE(host.waitUntil([](const marbrel::AppState& s) {
        const auto& model = s.syncModel.at(SyncHost::project());
        return !model->uploadProgress && model->isUploadEnabled;
    }));
    ASSERT_TRUE(host.settle());
    EXPECT_TRUE(host.commits().empty());
    EXPECT_EQ(testsupport::git(host.repositoryFolder(), "rev-parse master"), second);
    const auto shown = host.routings();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().message.find("earlier upload, \"Second\" (commit " + second + "), is not recorded yet"), std::string::npos)
        << shown.back().message;
}

// A merge on the merge screen, as a client drives it (the merge command fetches first, and its fetch
// takes such uploads up; the screen's own merge does not).
void mergeOnScreen(SyncHost& host, const std::string& branch, const std::string& message) {
    using namespace tesselcore;
    using T = TesselAction;
    const auto state = host.state();
    const auto id = state.tesselState.projects.at(SyncHost::project())->branches.at(branch);
    host.send(T::projectsAction{ProjectsAction::projectAction{SyncHost::project(), ProjectAction::mergeBranchIntoMaster{id}}});
    ASSERT_TRUE(host.settle());
    auto screen = [&](MergeViewAction action) { host.send(T::mergeBranchAction{MergeBranchAction::mergeViewAction{std::move(action)}}); };
    screen(MergeViewAction::mergeStarted{});
    ASSERT_TRUE(host.settle());
    ASSERT_TRUE(host.state().mergeModel);
    screen(MergeViewAction::commentUpdated{message});
    screen(MergeViewAction::merge{});
    ASSERT_TRUE(host.waitUntil([](const marbrel::AppState& s) { return !s.mergeModel || (!(*s.mergeModel)->isMerging && !(*s.mergeModel)->isLoading); }));
    ASSERT_TRUE(host.settle());
    screen(MergeViewAction::mergeClosed{});
    ASSERT_TRUE(host.settle());
}

// A branch merge into the branch whose repository branch holds an upload the records never took
// (a run whose start could not decide it), the folder put back as the records have it: the merge
// commit never replaces that upload. The upload, which the remote has, is taken up first and the
// merge is to be made again. Before, the merge commit stood on the recorded head in its place, and
// recovery, which passes over a commit with two parents, never saw the upload again.
TEST_F(UploadRecords, ABranchMergeIsNeverMadeOverAnUploadTheRecordsNeverTook) {
    const auto project = SyncHost::project();
    marbrel::AppState beforeUpload;
    std::string feature, second;
    {
        SyncHost run(options);
        ASSERT_TRUE(run.fetch());
        write(run, "Home.sketch", "Welcome");
        ASSERT_TRUE(run.scan());
        run.host().upload(project, "First");
        run.host().createBranch(project, "feature");
        run.host().switchBranch(project, "feature");
        ASSERT_TRUE(run.settle());
        write(run, "About.sketch", "About us");
        ASSERT_TRUE(run.scan());
        feature = run.host().upload(project, "Feature");
        run.host().switchBranch(project, "master");
        ASSERT_TRUE(run.settle());
        write(run, "Home.sketch", "Welcome back");
        ASSERT_TRUE(run.scan());
        beforeUpload = run.state();
        second = run.host().upload(project, "Second");
        // Put back as it was: the folder holds nothing the records at the first upload lack, so
        // nothing stops the merge before its commit.
        write(run, "Home.sketch", "Welcome");
    }
    tesselhost::writeStateFile(folder / "state.json", beforeUpload);
    options.state = tesselhost::readStateFile(folder / "state.json", {});

    SyncHost host(options);
    ASSERT_TRUE(host.settle());
    const auto repository = host.repositoryFolder();
    mergeOnScreen(host, "feature", "Merge feature");
    if (HasFatalFailure()) return;
    EXPECT_EQ(testsupport::git(repository, "rev-parse master"), second) << "the merge commit replaced the upload";
    EXPECT_EQ(git("rev-parse master"), second);
    EXPECT_EQ(host.state().tesselState.branches.at(SyncHost::branch())->head.rawValue, second);
    const auto shown = host.routings();
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.back().message.find("earlier upload, \"Second\" (commit " + second + "), was taken up first"), std::string::npos)
        << shown.back().message;

    // The title put back is a change on top of that upload; once it is uploaded, the merge is made on it.
    const auto back = host.host().upload(project, "Back");
    EXPECT_EQ(git("rev-parse " + back + "^"), second);
    const auto merge = host.host().mergeBranch(project, "feature", true, {}, "Merge feature");
    EXPECT_EQ(git("rev-parse master"), merge);
    EXPECT_EQ(git("rev-parse master^1"), back);
    EXPECT_EQ(git("rev-parse master^2"), feature);
}

}  // namespace upload_records_tests
