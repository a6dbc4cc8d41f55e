// Automatic download end to end through the host: a teammate pushes changed, added and removed
// documents with stock git; once the project has a recorded fetch, the host's next fetch brings them
// into the folder without a user action, as the two settings allow.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <fixtures/DocumentFile.h>
#include <fundix/Coding.h>

#include "../support/AssertCapture.h"
#include "../support/GitSandbox.h"
#include "../support/TempFolder.h"
#include "support/SyncHost.h"

namespace download_on_first_fetch_end_to_end_tests {

using namespace tesselcore;
using sync_host::AppState;
using sync_host::SyncHost;
using tessel::FileId;
using P = ProjectSyncAction;
using S = SyncItemState;
namespace fs = std::filesystem;

// A document whose first layer says `text`, as a zip file.
void writeDocument(const fs::path& path, const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.find("L1")->properties["text"] = text;
    fs::create_directories(path.parent_path());
    fixtures::writeDocument(doc, path);
}

// The same document as the repository holds it: the folder of its entries.
void writeDocumentFolder(const fs::path& path, const std::string& text) {
    auto doc = fixtures::sampleDocument();
    doc.find("L1")->properties["text"] = text;
    fs::remove_all(path);
    for (const auto& [name, bytes] : fixtures::documentEntries(doc)) {
        fs::create_directories((path / name).parent_path());
        std::ofstream(path / name, std::ios::binary) << bytes;
    }
}

// The text of a document's first layer; none when there is no readable document.
std::optional<std::string> textOf(const fs::path& path) {
    try {
        auto doc = fixtures::readDocument(path);
        auto* layer = doc.find("L1");
        if (!layer) return std::nullopt;
        return layer->properties["text"].get<std::string>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::string bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string describe(const AppState& state) {
    std::string out;
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return "no model";
    for (const auto& [id, item] : model->second->items)
        out += (item->filePath ? item->filePath->text() : id.rawValue) + ":" + fundix::toJson(item->state).dump() + "/" +
               fundix::toJson(item->section).dump() + (item->error ? "/" + fundix::toJson(*item->error).dump() : std::string()) + " ";
    return out;
}


struct Case {
    const char* name;
    bool settingsOn;
};

TEST(AutoGetEndToEnd, AFirstFetchBringsTheTeammatesDocumentsAsTheSettingsAllow) {
    for (const Case& c : {Case{"both settings on", true}, Case{"both settings off", false}}) {
        SCOPED_TRACE(c.name);
        testsupport::AssertCapture reports;
        testsupport::TempFolder folder{"auto-get-e2e"};
        const fs::path bare = folder / "origin.git";
        testsupport::makeBareRepo(bare);
        testsupport::cloneRepo(bare, folder / "seed");
        testsupport::commitFiles(folder / "seed", {}, "start");
        testsupport::git(folder / "seed", "push -q --all origin");

        sync_host::SyncHostOptions options{folder / "A-host", bare, folder / "A"};
        options.autoGet = sync_host::SyncHostOptions::AutoGet{c.settingsOn, c.settingsOn};
        SyncHost a(options);

        // A uploads two documents; the project has never been fetched from the listing.
        ASSERT_TRUE(a.fetch());
        writeDocument(a.projectFolder() / "Changed.sketch", "first");
        writeDocument(a.projectFolder() / "Removed.sketch", "removed later");
        const std::string before = bytes(a.projectFolder() / "Changed.sketch");
        ASSERT_TRUE(a.scan());
        a.sync(P::setup{});
        a.view(SyncViewAction::syncStarted{});
        const auto state0 = a.state();
        const auto changed = sync_host::fileAt(state0, "Changed.sketch"), removed = sync_host::fileAt(state0, "Removed.sketch");
        ASSERT_TRUE(changed && removed);
        ASSERT_TRUE(a.waitUntil([&](const AppState& s) {
            return sync_host::rowSection(s, *changed) == SyncItemSection::toUpload && sync_host::rowSection(s, *removed) == SyncItemSection::toUpload;
        })) << describe(a.state());
        ASSERT_TRUE(a.settle());
        a.sync(P::syncViewAction{SyncViewAction::commentUpdated{"Two documents"}});
        a.view(SyncViewAction::upload{});
        ASSERT_TRUE(a.waitUntil([&](const AppState&) { return a.commits().size() == 1; })) << describe(a.state());
        ASSERT_TRUE(a.settle());

        // The teammate changes one, removes one and adds one, with stock git.
        const fs::path mate = folder / "mate";
        testsupport::cloneRepo(bare, mate);
        // The repository holds a document as the folder of its entries.
        writeDocumentFolder(mate / "Changed.sketch", "second");
        fs::remove_all(mate / "Removed.sketch");
        writeDocumentFolder(mate / "Added.sketch", "added");
        testsupport::git(mate, "add -A");
        testsupport::git(mate, "commit -q -m 'Teammate'");
        testsupport::git(mate, "push -q origin HEAD");

        // A's first fetch was recorded (the host reports every fetch that matches the listing), so the
        // next one hands the teammate's changes to the automatic download as the settings allow.
        ASSERT_TRUE(a.state().tesselState.projects.at(SyncHost::project())->lastFetch);
        ASSERT_TRUE(a.fetch());
        const fs::path folderA = a.projectFolder();
        auto arrived = [&] {
            if (textOf(folderA / "Added.sketch") != "added") return false;
            if (!c.settingsOn) return true;
            return textOf(folderA / "Changed.sketch") == "second" && !fs::exists(folderA / "Removed.sketch");
        };
        ASSERT_TRUE(a.waitUntil([&](const AppState&) { return arrived(); }))
            << describe(a.state()) << " added " << textOf(folderA / "Added.sketch").value_or("-") << " changed "
            << textOf(folderA / "Changed.sketch").value_or("-") << " removed " << fs::exists(folderA / "Removed.sketch");
        ASSERT_TRUE(a.settle());
        EXPECT_TRUE(arrived());
        if (!c.settingsOn) {
            // Only the added one came: the changed and the removed documents wait for the user.
            EXPECT_EQ(bytes(folderA / "Changed.sketch"), before);
            EXPECT_TRUE(fs::exists(folderA / "Removed.sketch"));
        }
        EXPECT_TRUE(a.routings().empty());
        EXPECT_TRUE(reports.failures().empty()) << reports.failures().size();
    }
}

}  // namespace download_on_first_fetch_end_to_end_tests
