// The sync screen as the host serves it, on a host in the test's process over a designer's home set up
// by the program (signed in to the web service's stand-in, the project on a bare repository made with
// stock git): what the screen shows after an upload, the screen's requests to the host (the change
// inspector, its own close), and the rows of a document whose path a fetch gave to another record.

#include <unistd.h>

#include <gtest/gtest.h>

#include <mutex>

#include <fundix/MainBundle.h>
#include <tesselcore/TesselAction.h>
#include <tesselhost/Host.h>

#include "ProgramSupport.h"

namespace sync_screen_host_tests {

using namespace std::chrono_literals;
using program_support::logTail;
using program_support::writeDocument;
using tesselcore::ProjectSyncAction;
using tesselcore::SyncAction;
using tesselcore::SyncViewAction;
using tesselcore::TesselAction;

// Ann's project holds Home.sketch, uploaded by the program. A test runs one designer's host in this
// process, once the program has done what the test needs (the home's lock keeps the program out while
// the host runs).
class DesignersHost : public program_support::TwoDesigners {
protected:
    void SetUp() override {
        TwoDesigners::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        writeDocument(ann->folder() / "Home.sketch", "Welcome");
        ann->ok({"sync", "demo", "--upload", "First"});
    }
    void TearDown() override {
        if (host) host->stop();
    }

    // As the clients' tests do: the host is given the designer's folders (the process's environment
    // stays as it is), and signs in for itself under an identifier of this process.
    void startHost(const program_support::Designer& designer, const std::string& email, const std::string& password) {
        fundix::MainBundle::set(fundix::BundleIdentity{"org.tessel.test.screens." + std::to_string(::getpid()), "1.0", "1"});
        tesselhost::HostOptions options;
        options.folders = tesselhost::HostFolders::underHome(designer.home());
        options.commandTimeout = std::chrono::seconds(120);
        host = tesselhost::Host::make(std::move(options));
        host->signIn(email, password);
        host->start();
        ASSERT_TRUE(host->settle());
        project = host->project("demo");
        home = designer.home();
    }
    // Ann's host, with her change of Home.sketch to upload.
    void startAnnsHost() {
        writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
        startHost(*ann, "ann@example.com", "ann-secret");
    }
    void view(SyncViewAction action) {
        host->send(TesselAction::syncAction{SyncAction::projectSyncAction{project, ProjectSyncAction::syncViewAction{std::move(action)}}});
    }
    std::string log() const { return "\n--- the host's log\n" + logTail(home); }

    std::shared_ptr<tesselhost::Host> host;
    tessel::ProjectId project;
    std::filesystem::path home;
};

// The commit reports its progress to the screen and then the upload; the screen ends idle, with no
// upload in progress beside its upload button.
TEST_F(DesignersHost, ASuccessfulUploadLeavesNoUploadInProgress) {
    startAnnsHost();
    if (HasFatalFailure()) return;
    std::mutex mutex;
    std::vector<std::string> reports;  // what the screen heard of the commit, in order
    auto listener = std::make_shared<tesselhost::DispatchListener>();
    listener->action = [&](const marbrel::AppAction& action) {
        const auto* core = action.as<marbrel::AppAction::tesselAction>();
        const auto* sync = core ? core->action.as<TesselAction::syncAction>() : nullptr;
        const auto* screen = sync ? sync->action.as<SyncAction::projectSyncAction>() : nullptr;
        if (!screen) return;
        std::lock_guard lock(mutex);
        if (const auto* progress = screen->action.as<ProjectSyncAction::syncProgressUpdated>())
            reports.push_back("progress " + std::to_string(progress->completed));
        if (const auto* branch = screen->action.as<ProjectSyncAction::branchAction>(); branch && branch->action.is<tesselcore::BranchAction::uploaded>())
            reports.push_back("uploaded");
    };
    host->setDispatchListener(listener);

    const auto rows = host->openSync(project);
    ASSERT_EQ(rows.size(), 1u) << log();
    ASSERT_EQ(rows[0].section, tesselcore::SyncItemSection::toUpload) << log();
    host->upload(project, "Ann's title");
    host->setDispatchListener(nullptr);

    const auto model = host->state().syncModel.at(project);
    EXPECT_FALSE(model->uploadProgress) << "fraction " << model->uploadProgress->fractionCompleted << log();
    EXPECT_TRUE(model->isUploadEnabled);
    std::lock_guard lock(mutex);
    EXPECT_EQ(reports, (std::vector<std::string>{"progress " + std::to_string(1.0), "uploaded"})) << log();
}

// A person looks at the screen and inspects the changed row: the host opens the change inspector's
// session on the row's changes and tells whoever shows it; closing it ends the session. The screen's
// cancel closes the screen: the host no longer shows it.
TEST_F(DesignersHost, TheInspectorOpensForARowAndTheScreenClosesWhenItAsks) {
    startAnnsHost();
    if (HasFatalFailure()) return;
    host->openSync(project, true);
    EXPECT_TRUE(host->showsSync(project));
    const auto id = host->rowAt(project, "Home.sketch");
    const auto row = host->state().syncModel.at(project)->items.at(id);
    ASSERT_TRUE(row->diff) << tesselcore::rawValue(row->state) << log();

    std::vector<tesselhost::Inspection> shown;  // told on this thread, as the waits run the main queue
    host->setInspectionListener([&](const tesselhost::Inspection& inspection) { shown.push_back(inspection); });
    view(SyncViewAction::itemAction{id, tesselcore::SyncItemAction::inspect, std::string("L1")});
    ASSERT_TRUE(host->waitUntil([&](const marbrel::AppState&) { return !shown.empty(); }, 60s)) << log();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].project, project);
    EXPECT_EQ(shown[0].file, id);
    EXPECT_EQ(shown[0].path, "Home.sketch");
    EXPECT_TRUE(shown[0].diff == *row->diff);
    EXPECT_TRUE(shown[0].selection == row->selection);
    EXPECT_EQ(shown[0].selectedId, "L1");
    EXPECT_TRUE(shown[0].mode.as<marbrel::InspectMode::upload>());
    ASSERT_EQ(host->inspections().size(), 1u);
    EXPECT_EQ(host->inspections()[0].file, id);

    EXPECT_TRUE(host->closeInspection(id));
    EXPECT_TRUE(host->inspections().empty());
    EXPECT_FALSE(host->closeInspection(id));
    ASSERT_TRUE(host->settle());
    // A closed window is no failure to show.
    for (const auto& dialog : host->dialogs()) ADD_FAILURE() << dialog.title << ": " << dialog.message;

    view(SyncViewAction::cancel{});
    ASSERT_TRUE(host->settle());
    EXPECT_FALSE(host->showsSync(project));
    host->setInspectionListener(nullptr);
}

// Ben made Extra.sketch before Ann uploaded hers: his fetch brings the repository's record of that path
// beside the record of his new document, two rows of one document. He then saves another document; the
// folder watch reports only that one, and the scan of it still hands his Extra.sketch to the
// repository's record (a new record at a repository record's path is among the records such a scan
// looks at): one record and one row (the rows show a document added on both sides as "invalid").
TEST_F(DesignersHost, ANewDocumentAtAFetchedRecordsPathGoesToItInTheScanOfAnotherDocument) {
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "Extra.sketch", "Ben's extra");
    ben->ok({"status", "demo"});  // the start's scan records the new document
    writeDocument(ann->folder() / "Extra.sketch", "Ann's extra");
    ann->ok({"sync", "demo", "--upload", "Ann's extra", "Extra.sketch"});
    startHost(*ben, "ben@example.com", "ben-secret");
    if (HasFatalFailure()) return;

    // The records of the project's documents at `path`, in words: "local" for one with a document on
    // disk, "repository" for one the repository has, both for one with both.
    auto recordsAt = [&](const marbrel::AppState& state, const std::string& path) {
        std::vector<std::string> out;
        for (const auto& [id, file] : state.tesselState.files) {
            const auto local = file->local().ptrIfPresent();
            const auto origin = file->origin().path();
            if (!(local && local->path.text() == path) && !(origin && origin->text() == path)) continue;
            out.push_back(std::string(local ? "local" : "") + (local && origin ? "+" : "") + (origin ? "repository" : ""));
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    host->fetch(project);
    ASSERT_TRUE(host->settle());
    ASSERT_EQ(recordsAt(host->state(), "Extra.sketch"), (std::vector<std::string>{"local", "repository"})) << log();

    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben");
    const bool handedOver = host->waitUntil(
        [&](const marbrel::AppState& state) { return recordsAt(state, "Extra.sketch") == std::vector<std::string>{"local+repository"}; }, 60s);
    ASSERT_TRUE(handedOver) << testing::PrintToString(recordsAt(host->state(), "Extra.sketch")) << log();
    std::vector<std::string> extra;
    for (const auto& row : host->openSync(project))
        if (row.path == "Extra.sketch") extra.push_back(std::string(tesselcore::rawValue(row.state)));
    EXPECT_EQ(extra, std::vector<std::string>{"invalid"}) << log();
}

}  // namespace sync_screen_host_tests
