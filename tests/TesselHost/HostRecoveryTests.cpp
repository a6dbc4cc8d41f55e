// The host's recovery of an upload an earlier run pushed and never recorded, on hosts in the test's
// process over a clone of a bare repository made with stock git: the run that uploads, then the next
// run started from the state file written before the upload moved the records, driven step by step.

#include <gtest/gtest.h>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fundix/LocalFilePtr.h>
#include <tesselhost/StateFile.h>

#include "GitSandbox.h"
#include "SyncHost.h"
#include "TempFolder.h"

namespace host_recovery_tests {

namespace fs = std::filesystem;
using sync_host::SyncHost;

void write(const SyncHost& host, const std::string& relative, const std::string& text) {
    auto document = fixtures::sampleDocument();
    document.find("L1")->properties["text"] = text;
    fixtures::writeDocument(document, host.projectFolder() / relative);
}

// Whether the record of the document at `relative` names the file the folder holds now.
bool recordNamesTheFile(const SyncHost& host, const tessel::FileId& id) {
    const auto state = host.state();
    const auto* local = state.tesselState.files.at(id)->local().ptrIfPresent();
    if (!local) return false;
    const auto folder = fundix::URL::fileURL(host.projectFolder().string(), true);
    const auto now = fundix::LocalFilePtr::make(fundix::URL::fileURL((host.projectFolder() / local->path.text()).string()), folder, {});
    return now.matches(*local);
}

class HostRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::makeBareRepo(bare);
        testsupport::cloneRepo(bare, folder / "seed");
        testsupport::commitFiles(folder / "seed", {}, "start");
        testsupport::git(folder / "seed", "push -q --all origin");
    }
    std::string git(const std::string& args) const { return testsupport::git(bare, args); }

    testsupport::TempFolder folder{"host-recovery"};
    fs::path bare = folder / "origin.git";
    sync_host::SyncHostOptions options{folder / "ann-host", bare, folder / "ann"};
};

// Recovery reads the folder's copy of each document of the upload, then records the upload. A save
// that a scan records in between is this folder's change on top of the upload: recovery moves the
// record's repository side and keeps the local side the scan recorded, and the document reads as
// changed here (the older copy's pointer, written back, read "up to date" until the next scan).
TEST_F(HostRecovery, ASaveRecordedWhileAnUploadIsTakenUpStaysAChangeOnTopOfIt) {
    marbrel::AppState beforeUpload;
    {
        SyncHost run(options);
        ASSERT_TRUE(run.fetch());
        write(run, "Home.sketch", "Welcome");
        ASSERT_TRUE(run.scan());
        run.host().upload(SyncHost::project(), "First");
        write(run, "Home.sketch", "Welcome back");
        ASSERT_TRUE(run.scan());
        beforeUpload = run.state();
        run.host().upload(SyncHost::project(), "Second");
    }
    const auto second = git("rev-parse master");

    // The next run starts from the state file written before the upload's records moved.
    tesselhost::writeStateFile(folder / "state.json", beforeUpload);
    options.state = tesselhost::readStateFile(folder / "state.json", {});
    SyncHost* next = nullptr;
    bool saved = false;
    options.beforeRecoveryRecords = [&](const tessel::ProjectId&) {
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
    ASSERT_TRUE(host.settle());

    const auto state = host.state();
    const auto id = sync_host::fileAt(state, "Home.sketch");
    ASSERT_TRUE(id);
    const auto& record = state.tesselState.files.at(*id);
    EXPECT_EQ(record->origin().ptr()->revision.rawValue, second);
    EXPECT_EQ(record->head.ptr()->revision.rawValue, second);
    EXPECT_TRUE(recordNamesTheFile(host, *id)) << "the record keeps the save the scan recorded";
    const auto fileState = state.tesselState.fileStates.fileStates.at(*id).value();
    ASSERT_TRUE(fileState);
    EXPECT_EQ(fileState->reduced(), tessel::ReducedFileState::localChanged);

    // And the save uploads on top of the upload taken up.
    const auto third = host.host().upload(SyncHost::project(), "Third");
    EXPECT_EQ(git("rev-parse " + third + "^"), second);
}

}  // namespace host_recovery_tests
