// Synchronisation end to end through the sync test host: clones of one bare repository made with
// stock git, each with its own host and folder; what an upload commits is read back with stock git,
// and what a download writes is compared with what stock git shows.
#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fundix/Coding.h>

#include "../support/AssertCapture.h"
#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"
#include "support/SyncHost.h"

namespace sync_end_to_end_tests {

using namespace tesselcore;
using sync_host::AppState;
using sync_host::SyncHost;
using tessel::FileId;
using P = ProjectSyncAction;
using S = SyncItemState;
namespace fs = std::filesystem;

fixtures::Document documentNamed(const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.find("L1")->properties["text"] = text;
    return doc;
}

// An origin made with stock git holding one empty commit; clones are made on demand.
struct Origin {
    testsupport::TempFolder folder{"sync-e2e"};
    fs::path bare = folder / "origin.git";
    Origin() {
        testsupport::makeBareRepo(bare);
        testsupport::cloneRepo(bare, folder / "seed");
        testsupport::commitFiles(folder / "seed", {}, "start");
        testsupport::git(folder / "seed", "push -q --all origin");
    }
    std::unique_ptr<SyncHost> clone(const std::string& name) {
        return std::make_unique<SyncHost>(sync_host::SyncHostOptions{folder / (name + "-host"), bare, folder / name});
    }
    std::string git(const std::string& args) const { return testsupport::git(bare, args); }
};

void write(SyncHost& host, const std::string& relative, const std::string& text) {
    fs::create_directories((host.projectFolder() / relative).parent_path());
    fixtures::writeDocument(documentNamed(text), host.projectFolder() / relative);
}

std::string describe(const AppState& state) {
    std::string out;
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return "no model";
    for (const auto& [id, item] : model->second->items)
        out += id.rawValue + ":" + fundix::toJson(item->state).dump() + "/" + fundix::toJson(item->section).dump() + " ";
    return out;
}

// The screen lists the rows `ids` in `section`, settled (no row still loading).
bool listed(const AppState& state, const std::vector<FileId>& ids, SyncItemSection section) {
    for (const auto& id : ids)
        if (sync_host::rowSection(state, id) != section) return false;
    return true;
}

TEST(SyncEndToEnd, ANewDocumentIsUploadedAsOneCommit) {
    testsupport::AssertCapture reports;
    Origin origin;
    const std::string start = origin.git("rev-parse master");
    auto b = origin.clone("B");
    ASSERT_TRUE(b->fetch());
    write(*b, "New.sketch", "new");
    ASSERT_TRUE(b->scan());
    auto id = sync_host::fileAt(b->state(), "New.sketch");
    ASSERT_TRUE(id);
    b->sync(P::setup{});
    b->view(SyncViewAction::syncStarted{});
    ASSERT_TRUE(b->waitUntil([&](const AppState& s) { return listed(s, {*id}, SyncItemSection::toUpload); })) << describe(b->state());
    ASSERT_TRUE(b->settle());
    b->sync(P::syncViewAction{SyncViewAction::commentUpdated{"First document"}});
    b->view(SyncViewAction::upload{});
    ASSERT_TRUE(b->waitUntil([&](const AppState&) { return b->commits().size() == 1; })) << describe(b->state());
    ASSERT_TRUE(b->settle());

    const auto commit = b->commits().front();
    EXPECT_EQ(origin.git("rev-parse master"), commit);
    EXPECT_EQ(origin.git("rev-parse master^"), start);
    EXPECT_EQ(origin.git("ls-tree -r --name-only master"), "New.sketch");
    EXPECT_EQ(origin.git("show -s --format=%s master"), "First document");
    EXPECT_EQ(testsupport::git(origin.folder.path(), "interpret-trailers --parse", origin.git("show -s --format=%B master")), "Tessel-Added: \"New.sketch\"");
    // The record and the branch stand at the commit, and the screen has nothing left to upload.
    const auto state = b->state();
    const auto& file = state.tesselState.files.at(*id);
    ASSERT_TRUE(file->origin().ptr());
    EXPECT_EQ(file->origin().ptr()->revision.rawValue, commit);
    EXPECT_EQ(state.tesselState.branches.at(SyncHost::branch())->head.rawValue, commit);
    EXPECT_TRUE(b->waitUntil([&](const AppState& s) { return !listed(s, {*id}, SyncItemSection::toUpload); })) << describe(b->state());
    EXPECT_TRUE(reports.failures().empty()) << reports.failures().size();
}

}  // namespace sync_end_to_end_tests
