// Synchronisation end to end through the sync test host: clones of one bare repository made with
// stock git, each with its own host and folder; what an upload commits is read back with stock git,
// and what a download writes is compared with what stock git shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <fixtures/DocumentFile.h>
#include <fundix/Coding.h>

#include "../../support/AssertCapture.h"
#include "../../support/GitSandbox.h"
#include "../../support/TempFolder.h"
#include "../support/SyncHost.h"

namespace sync_end_to_end_tests {

using namespace tesselcore;
using sync_host::AppAction;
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
    // The documents (folders named *.sketch) of the head commit.
    std::set<std::string> documents() const {
        std::set<std::string> out;
        std::istringstream listed(git("ls-tree -r --name-only master"));
        for (std::string line; std::getline(listed, line);)
            if (auto end = line.find(".sketch/"); end != std::string::npos) out.insert(line.substr(0, end + 7));
        return out;
    }
};

void write(SyncHost& host, const std::string& relative, const std::string& text) {
    fs::create_directories((host.projectFolder() / relative).parent_path());
    fixtures::writeDocument(documentNamed(text), host.projectFolder() / relative);
}

std::string describe(const AppState& state) {
    std::string out;
    auto model = state.syncModel.find(SyncHost::project());
    if (model == state.syncModel.end()) return "no model";
    // A row's error and its record's local side tell why a row stays where it is.
    for (const auto& [id, item] : model->second->items) {
        out += id.rawValue + ":" + fundix::toJson(item->state).dump() + "/" + fundix::toJson(item->section).dump();
        if (item->error) out += " error " + fundix::toJson(*item->error).dump();
        if (auto file = state.tesselState.files.find(id); file != state.tesselState.files.end())
            out += " local " + fundix::toJson(file->second->local()).dump();
        out += "\n";
    }
    return out;
}

// The screen lists the rows `ids` in `section`, settled (no row still loading).
bool listed(const AppState& state, const std::vector<FileId>& ids, SyncItemSection section) {
    for (const auto& id : ids)
        if (sync_host::rowSection(state, id) != section) return false;
    return true;
}

std::string readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The comparisons a host is asked for while it listens: the file states' fast diffs and the rows'
// two-way and three-way diffs.
struct DiffRequests {
    std::atomic<int> fast{0}, twoWay{0}, threeWay{0};
    // Quick comparisons of a document a folder scan gave to its record before the download that wrote
    // it was recorded: the record then holds a document with no revision of its own, which is checked.
    std::atomic<int> seenByAScanFirst{0};
    std::set<FileId> scannedFirst, downloaded;  // touched only by the store's dispatches, one at a time

    static std::shared_ptr<DiffRequests> listen(SyncHost& host) {
        auto requests = std::make_shared<DiffRequests>();
        auto listener = std::make_shared<tesselhost::DispatchListener>();
        listener->action = [requests](const AppAction& action) {
            auto* core = action.as<AppAction::tesselAction>();
            if (!core) return;
            if (auto* projects = core->action.as<TesselAction::projectsAction>()) {
                if (auto* file = projects->action.as<ProjectsAction::fileAction>(); file && file->action.is<FileAction::fileDownloaded>())
                    requests->downloaded.insert(file->id);
                auto* project = projects->action.as<ProjectsAction::projectAction>();
                auto* branch = project ? project->action.as<ProjectAction::branchAction>() : nullptr;
                if (auto* scan = branch ? branch->action.as<BranchAction::updateLocalFiles>() : nullptr)
                    for (const auto& [id, pointer] : scan->result.modified)
                        if (!requests->downloaded.count(id)) requests->scannedFirst.insert(id);
            }
            if (auto* fast = core->action.as<TesselAction::fastDiffAction>()) {
                if (auto* load = fast->action.as<FastDiffAction::loadDiff>())
                    ++(requests->scannedFirst.count(load->id) ? requests->seenByAScanFirst : requests->fast);
            }
            if (auto* diff = core->action.as<TesselAction::diffAction>(); diff && diff->action.is<DiffAction::diff>()) ++requests->twoWay;
            if (auto* diff = core->action.as<TesselAction::threeWayDiffAction>(); diff && diff->action.is<ThreeWayDiffAction::diff>())
                ++requests->threeWay;
        };
        host.host().setDispatchListener(listener);
        return requests;
    }
};

// The record `id` has its document on disk at the path of its remote revision: a download wrote it.
bool writtenAtItsOrigin(const AppState& state, const FileId& id) {
    auto file = state.tesselState.files.find(id);
    if (file == state.tesselState.files.end()) return false;
    const auto* local = file->second->local().ptrIfPresent();
    const auto origin = file->second->origin().path();
    return local && origin && local->path == *origin;
}

// Every record of `ids` has a decided state that reduces to `ok`.
void expectUpToDate(const AppState& state, const std::vector<FileId>& ids) {
    for (const auto& id : ids) {
        auto fileState = state.tesselState.fileStates.fileStates.find(id);
        ASSERT_NE(fileState, state.tesselState.fileStates.fileStates.end()) << id.rawValue;
        ASSERT_TRUE(fileState->second.value()) << id.rawValue;
        EXPECT_EQ(fileState->second.value()->reduced(), tessel::ReducedFileState::ok) << id.rawValue;
    }
}

// Two clones of one origin, each with its own host and folder, and the steps a user takes on them.
// A record looked up by path is taken with `value()`: after a failed step it may be missing, and the
// test must then fail, not read an empty optional.
class TwoClones : public ::testing::Test {
protected:
    void SetUp() override {
        for (auto* host : {b.get(), a.get()}) {
            ASSERT_TRUE(host->fetch());
            host->sync(P::setup{});
            host->view(SyncViewAction::syncStarted{});
        }
    }
    void TearDown() override {
        EXPECT_TRUE(reports.failures().empty()) << "assertion reports:" << reports.describe();
        if (HasFailure()) ADD_FAILURE() << "what the hosts logged:\n" << log.text();
    }

    // The ids of the records of `paths`.
    static std::vector<FileId> idsOf(SyncHost& host, const std::vector<std::string>& paths) {
        std::vector<FileId> out;
        for (const auto& path : paths) {
            auto id = sync_host::fileAt(host.state(), path);
            EXPECT_TRUE(id) << path;
            if (id) out.push_back(*id);
        }
        return out;
    }
    // Scans the folder, waits for the rows `ids` in the upload section, uploads them; the new commit.
    std::string upload(SyncHost& host, const std::vector<FileId>& ids, const std::string& comment) {
        const auto before = host.commits().size();
        EXPECT_TRUE(host.waitUntil([&](const AppState& s) { return listed(s, ids, SyncItemSection::toUpload); })) << describe(host.state());
        EXPECT_TRUE(host.settle());
        host.sync(P::syncViewAction{SyncViewAction::commentUpdated{comment}});
        host.view(SyncViewAction::upload{});
        EXPECT_TRUE(host.waitUntil([&](const AppState&) { return host.commits().size() == before + 1; })) << describe(host.state());
        EXPECT_TRUE(host.settle());
        return host.commits().empty() ? std::string() : host.commits().back();
    }
    // Fetches, waits for the rows of the documents at `paths` (before the download) in the download
    // section, and gets them; `beforeGet` runs on the settled screen. A document new on the remote side
    // is downloaded at once by the automatic download, which may take some rows before the others
    // are listed: a row it took counts as listed.
    void download(SyncHost& host, const std::vector<std::string>& paths, const std::function<void()>& beforeGet = {}) {
        ASSERT_TRUE(host.fetch());
        ASSERT_TRUE(host.waitUntil([&](const AppState& s) {
            return std::all_of(paths.begin(), paths.end(), [&](const auto& path) { return sync_host::fileAt(s, path).has_value(); });
        }));
        const auto ids = idsOf(host, paths);
        ASSERT_TRUE(host.waitUntil([&](const AppState& s) {
            return std::all_of(ids.begin(), ids.end(), [&](const FileId& id) {
                const auto section = sync_host::rowSection(s, id);
                return section == SyncItemSection::toDownload || section == SyncItemSection::downloading ||
                       (!section && writtenAtItsOrigin(s, id));
            });
        })) << describe(host.state());
        ASSERT_TRUE(host.settle());
        if (beforeGet) beforeGet();
        host.view(SyncViewAction::get{});
        ASSERT_TRUE(host.waitUntil([&](const AppState& s) {
            for (const auto& id : ids)
                if (auto section = sync_host::rowSection(s, id); section == SyncItemSection::toDownload || section == SyncItemSection::downloading)
                    return false;
            return true;
        })) << describe(host.state());
        ASSERT_TRUE(host.settle());
    }
    // B's documents, written, scanned and uploaded; A downloads them.
    std::string share(const std::vector<std::string>& paths) {
        for (const auto& path : paths) write(*b, path, "first " + path);
        EXPECT_TRUE(b->scan());
        const auto commit = upload(*b, idsOf(*b, paths), "Documents");
        download(*a, paths);
        return commit;
    }
    // The document at `relative` in A's folder holds, entry by entry and byte for byte, what stock git
    // shows of the document's folder at the origin's head.
    void expectAsOrigin(const std::string& relative) {
        SCOPED_TRACE(relative);
        ASSERT_TRUE(fs::is_regular_file(a->projectFolder() / relative));
        auto entries = fixtures::readArchive(a->projectFolder() / relative);
        std::istringstream listed(origin.git("ls-tree -r --name-only master " + relative + "/"));
        std::size_t count = 0;
        for (std::string line; std::getline(listed, line);) {
            ++count;
            const auto name = line.substr(relative.size() + 1);
            ASSERT_TRUE(entries.contains(name)) << name;
            EXPECT_TRUE(entries.at(name) == testsupport::runGit(origin.bare, "show master:" + line).out) << name;
        }
        EXPECT_GT(count, 0u);
        EXPECT_EQ(entries.size(), count);
    }
    std::vector<std::string> documentsOf(SyncHost& host) const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(host.projectFolder()))
            if (e.is_regular_file()) out.push_back(fs::relative(e.path(), host.projectFolder()).string());
        std::sort(out.begin(), out.end());
        return out;
    }

    sync_host::HostLog log;
    testsupport::AssertCapture reports;
    Origin origin;
    std::unique_ptr<SyncHost> b = origin.clone("B");
    std::unique_ptr<SyncHost> a = origin.clone("A");
};

TEST_F(TwoClones, EditsAdditionsRenamesAndRemovalsTravelThroughTheOrigin) {
    const std::string first = share({"a.sketch", "b.sketch", "c.sketch", "d.sketch"});
    for (const auto* path : {"a.sketch", "b.sketch", "c.sketch", "d.sketch"}) expectAsOrigin(path);

    // B edits a, adds e, renames b into a folder and removes c, and uploads them from its screen.
    const auto changed = idsOf(*b, {"a.sketch", "b.sketch", "c.sketch"});
    write(*b, "a.sketch", "second a");
    write(*b, "e.sketch", "first e");
    fs::create_directories(b->projectFolder() / "sub");
    fs::rename(b->projectFolder() / "b.sketch", b->projectFolder() / "sub" / "b.sketch");
    fs::remove(b->projectFolder() / "c.sketch");
    ASSERT_TRUE(b->scan());
    auto rows = changed;
    rows.push_back(sync_host::fileAt(b->state(), "e.sketch").value());
    const std::string second = upload(*b, rows, "Second");

    EXPECT_EQ(origin.git("rev-parse master"), second);
    EXPECT_EQ(origin.git("rev-parse master^"), first) << "the previous head is the parent";
    EXPECT_EQ(origin.documents(), (std::set<std::string>{"a.sketch", "d.sketch", "e.sketch", "sub/b.sketch"}));
    auto trailers = testsupport::git(origin.folder.path(), "interpret-trailers --parse", origin.git("show -s --format=%B master"));
    std::vector<std::string> lines;
    std::istringstream in(trailers);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"Tessel-Added: \"e.sketch\"", "Tessel-Modified: \"a.sketch\"",
                                               "Tessel-Removed: \"c.sketch\"", "Tessel-Renamed: \"b.sketch\" to \"sub/b.sketch\""}))
        << trailers;

    // A fetches: its screen lists the four changes to download, and "get" brings its folder to the origin.
    download(*a, {"a.sketch", "b.sketch", "c.sketch", "e.sketch"});
    EXPECT_EQ(documentsOf(*a), (std::vector<std::string>{"a.sketch", "d.sketch", "e.sketch", "sub/b.sketch"}));
    for (const auto* path : {"a.sketch", "d.sketch", "e.sketch", "sub/b.sketch"}) expectAsOrigin(path);
}

// Documents that trade places in a cycle (each takes the path of the next) are uploaded as renames
// and downloaded in an order that never writes over a document still to move.
// A download writes the revision it got: the document's state knows it equal to the written copy
// and asks for no comparison. (A folder scan that sees a written copy before the download has
// recorded it gives it to the record at its path; that record's state then asks for one quick
// comparison of the copy with the revision: counted apart, at most one per document.)
TEST_F(TwoClones, DownloadedDocumentsNeedNoDiffOnceWritten) {
    const std::vector<std::string> paths{"a.sketch", "sub/b.sketch"};
    for (const auto& path : paths) write(*b, path, "first " + path);
    ASSERT_TRUE(b->scan());
    upload(*b, idsOf(*b, paths), "Documents");
    std::shared_ptr<DiffRequests> requests;
    download(*a, paths, [&] { requests = DiffRequests::listen(*a); });
    ASSERT_TRUE(requests);
    a->host().setDispatchListener(nullptr);
    EXPECT_EQ(requests->fast.load(), 0) << "file states compared the written copies with the revisions just written";
    EXPECT_LE(requests->seenByAScanFirst.load(), static_cast<int>(paths.size()));
    EXPECT_EQ(requests->twoWay.load() + requests->threeWay.load(), 0);
    expectUpToDate(a->state(), idsOf(*a, paths));
    for (const auto& path : paths) expectAsOrigin(path);
}

TEST_F(TwoClones, RenameCyclesOfThreeAndFourDocuments) {
    const std::vector<std::vector<std::string>> cycles{{"x.sketch", "y.sketch", "z.sketch"},
                                                       {"p/1.sketch", "p/2.sketch", "q/3.sketch", "q/4.sketch"}};
    std::vector<std::string> all;
    for (const auto& cycle : cycles) all.insert(all.end(), cycle.begin(), cycle.end());
    share(all);
    std::map<std::string, FileId> before;
    for (const auto& path : all) before.emplace(path, sync_host::fileAt(a->state(), path).value());

    for (const auto& cycle : cycles)
        for (std::size_t i = 0; i < cycle.size(); ++i) fs::rename(b->projectFolder() / cycle[i], b->projectFolder() / (cycle[i] + ".moving"));
    for (const auto& cycle : cycles)
        for (std::size_t i = 0; i < cycle.size(); ++i)
            fs::rename(b->projectFolder() / (cycle[i] + ".moving"), b->projectFolder() / cycle[(i + 1) % cycle.size()]);
    const auto moved = idsOf(*b, all);  // found by their new paths
    ASSERT_TRUE(b->scan());
    upload(*b, idsOf(*b, all), "Cycles");
    (void)moved;

    download(*a, all);
    EXPECT_EQ(documentsOf(*a), (std::vector<std::string>{"p/1.sketch", "p/2.sketch", "q/3.sketch", "q/4.sketch", "x.sketch", "y.sketch", "z.sketch"}))
        << "no temporary document is left";
    for (const auto& path : all) expectAsOrigin(path);
    // Each record moved on with its document.
    const auto state = a->state();
    for (const auto& cycle : cycles)
        for (std::size_t i = 0; i < cycle.size(); ++i) {
            const auto& next = cycle[(i + 1) % cycle.size()];
            EXPECT_EQ(sync_host::fileAt(state, next), before.at(cycle[i])) << cycle[i] << " -> " << next;
        }
}

// A download that needs a document the user did not select (it takes the path the other frees) asks
// for it: "Select and continue" selects it and downloads both, the one freeing the path first.
TEST_F(TwoClones, ADownloadThatNeedsAnUnselectedDocumentAsksAndContinues) {
    share({"x.sketch", "y.sketch"});
    const FileId x = sync_host::fileAt(a->state(), "x.sketch").value();
    const FileId y = sync_host::fileAt(a->state(), "y.sketch").value();
    // B moves y to z, and x into y's place.
    fs::rename(b->projectFolder() / "y.sketch", b->projectFolder() / "z.sketch");
    fs::rename(b->projectFolder() / "x.sketch", b->projectFolder() / "y.sketch");
    ASSERT_TRUE(b->scan());
    upload(*b, idsOf(*b, {"y.sketch", "z.sketch"}), "Moves");

    ASSERT_TRUE(a->fetch());
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) { return listed(s, {x, y}, SyncItemSection::toDownload); })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    // The user leaves y's move out (which takes x's with it, as x needs it), then asks for x alone.
    a->view(SyncViewAction::toggleSelection{y});
    const auto before = a->routings().size();
    a->sync(P::download{{x}, true});
    ASSERT_TRUE(a->waitUntil([&](const AppState&) { return a->routings().size() > before; }));
    const auto dialog = a->routings()[before];
    EXPECT_EQ(dialog.title, "Dependencies unsatisfied");
    EXPECT_EQ(dialog.message, "The following files should also be selected:\nz.sketch");
    EXPECT_TRUE(fs::exists(a->projectFolder() / "x.sketch")) << "nothing is downloaded before the answer";

    ASSERT_TRUE(a->press(before, 1));  // "Select and continue"
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) {
        for (const auto& id : {x, y})
            if (auto section = sync_host::rowSection(s, id); section == SyncItemSection::toDownload || section == SyncItemSection::downloading)
                return false;
        return true;
    })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    EXPECT_EQ(documentsOf(*a), (std::vector<std::string>{"y.sketch", "z.sketch"}));
    for (const auto* path : {"y.sketch", "z.sketch"}) expectAsOrigin(path);
    EXPECT_EQ(sync_host::fileAt(a->state(), "y.sketch"), x);
    EXPECT_EQ(sync_host::fileAt(a->state(), "z.sketch"), y);
}

// A rename whose target leads out of the project folder (a symbolic link on the way there) is refused
// by the download: the row fails with the file error, nothing is written outside, and the document
// stays where it was.
TEST_F(TwoClones, ARenameThroughALinkOutOfTheProjectFolderIsRefused) {
    share({"x.sketch"});
    const FileId x = sync_host::fileAt(a->state(), "x.sketch").value();
    fs::create_directories(b->projectFolder() / "link");
    fs::rename(b->projectFolder() / "x.sketch", b->projectFolder() / "link" / "escaped.sketch");
    ASSERT_TRUE(b->scan());
    upload(*b, {sync_host::fileAt(b->state(), "link/escaped.sketch").value()}, "Moved");
    ASSERT_EQ(origin.documents(), std::set<std::string>{"link/escaped.sketch"});

    const auto outside = origin.folder / "outside";
    fs::create_directories(outside);
    fs::create_directory_symlink(outside, a->projectFolder() / "link");
    ASSERT_TRUE(a->fetch());
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) { return listed(s, {x}, SyncItemSection::toDownload); })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    a->view(SyncViewAction::get{});
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) {
        auto model = s.syncModel.find(SyncHost::project());
        if (model == s.syncModel.end()) return false;
        auto row = model->second->items.find(x);
        return row != model->second->items.end() && row->second->error.has_value();
    })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    const auto model = a->model();
    ASSERT_TRUE(model);
    const auto error = fundix::toJson(*(*model)->items.at(x)->error).dump();
    EXPECT_NE(error.find("getFileError"), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::is_regular_file(a->projectFolder() / "x.sketch"));
    EXPECT_EQ(sync_host::fileAt(a->state(), "x.sketch"), x);
}

// Both clones edit one document: A's row reaches a conflict, A keeps its own changes and applies the
// merge, and A's upload has B's commit as its parent.
TEST_F(TwoClones, AConflictResolvedWithMineIsUploadedOnTopOfTheirs) {
    share({"x.sketch"});
    const FileId xa = sync_host::fileAt(a->state(), "x.sketch").value();
    write(*b, "x.sketch", "b's edit");
    ASSERT_TRUE(b->scan());
    const std::string theirs = upload(*b, idsOf(*b, {"x.sketch"}), "B edits");

    write(*a, "x.sketch", "a's edit");
    ASSERT_TRUE(a->scan());
    ASSERT_TRUE(a->fetch());
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) { return sync_host::rowState(s, xa) == S::conflict; })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    a->view(SyncViewAction::itemAction{xa, SyncItemAction::resolveMine, std::nullopt});
    ASSERT_TRUE(a->waitUntil([&](const AppState& s) { return sync_host::rowState(s, xa) == S::conflictResolved; })) << describe(a->state());
    ASSERT_TRUE(a->settle());
    a->view(SyncViewAction::itemAction{xa, SyncItemAction::apply, std::nullopt});
    const std::string mine = upload(*a, {xa}, "A resolves");

    EXPECT_EQ(origin.git("rev-parse master"), mine);
    EXPECT_EQ(origin.git("rev-parse master^"), theirs) << "B's commit is the parent";
    EXPECT_EQ(testsupport::git(origin.folder.path(), "interpret-trailers --parse", origin.git("show -s --format=%B master")),
              "Tessel-Modified: \"x.sketch\"");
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
    EXPECT_EQ(origin.documents(), std::set<std::string>{"New.sketch"});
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

// The commit holds the local copies as they are: once it is pushed, the uploaded rows are done and
// no document asks for a comparison with the revision just made (neither its state nor its row).
TEST(SyncEndToEnd, UploadedDocumentsNeedNoDiffAfterThePush) {
    testsupport::AssertCapture reports;
    Origin origin;
    auto b = origin.clone("B");
    ASSERT_TRUE(b->fetch());
    const std::vector<std::string> paths{"a.sketch", "b.sketch", "sub/c.sketch"};
    for (const auto& path : paths) write(*b, path, "first " + path);
    ASSERT_TRUE(b->scan());
    b->sync(P::setup{});
    b->view(SyncViewAction::syncStarted{});
    std::vector<FileId> ids;
    for (const auto& path : paths) ids.push_back(sync_host::fileAt(b->state(), path).value());
    ASSERT_TRUE(b->waitUntil([&](const AppState& s) { return listed(s, ids, SyncItemSection::toUpload); })) << describe(b->state());
    ASSERT_TRUE(b->settle());
    b->sync(P::syncViewAction{SyncViewAction::commentUpdated{"Added"}});
    b->view(SyncViewAction::upload{});
    ASSERT_TRUE(b->waitUntil([&](const AppState&) { return b->commits().size() == 1; })) << describe(b->state());
    ASSERT_TRUE(b->settle());

    // Edited: each row compares the head with its new local copy, as the screen shows it.
    for (const auto& path : paths) write(*b, path, "second " + path);
    ASSERT_TRUE(b->scan());
    ASSERT_TRUE(b->waitUntil([&](const AppState& s) {
        for (const auto& id : ids)
            if (sync_host::rowState(s, id) != S::localDiffLoaded) return false;
        return true;
    })) << describe(b->state());
    ASSERT_TRUE(b->settle());

    const auto requests = DiffRequests::listen(*b);
    b->sync(P::syncViewAction{SyncViewAction::commentUpdated{"Edited"}});
    b->view(SyncViewAction::upload{});
    ASSERT_TRUE(b->waitUntil([&](const AppState&) { return b->commits().size() == 2; })) << describe(b->state());
    ASSERT_TRUE(b->waitUntil([&](const AppState& s) {
        for (const auto& id : ids)
            if (sync_host::rowState(s, id)) return false;
        return true;
    })) << "the uploaded rows are done and leave the screen\n" << describe(b->state());
    ASSERT_TRUE(b->settle());
    b->host().setDispatchListener(nullptr);

    EXPECT_EQ(requests->fast.load(), 0) << "file states asked for comparisons of the revision just made";
    EXPECT_EQ(requests->twoWay.load(), 0) << "rows asked for comparisons after their upload";
    EXPECT_EQ(requests->threeWay.load(), 0);
    expectUpToDate(b->state(), ids);
    EXPECT_TRUE(reports.failures().empty()) << reports.describe();
}

// The folder is watched from the start of the host: documents written, renamed and removed by the user
// reach the records and the open sync screen through the application's root, with no rescan asked.
TEST(SyncEndToEnd, FolderChangesReachTheScreenWithoutARescan) {
    testsupport::AssertCapture reports;
    Origin origin;
    auto b = origin.clone("B");
    ASSERT_TRUE(b->fetch());
    b->sync(P::setup{});
    b->view(SyncViewAction::syncStarted{});
    ASSERT_TRUE(b->settle());
    ASSERT_TRUE(b->waitUntil([](const AppState& s) { return s.fsEventState.runningScans.empty(); }));

    write(*b, "New.sketch", "new");
    ASSERT_TRUE(b->waitUntil([](const AppState& s) { return sync_host::fileAt(s, "New.sketch").has_value(); }))
        << "the written document gets a record";
    const FileId id = sync_host::fileAt(b->state(), "New.sketch").value();
    EXPECT_TRUE(b->waitUntil([&](const AppState& s) { return listed(s, {id}, SyncItemSection::toUpload); })) << describe(b->state());

    fs::create_directories(b->projectFolder() / "sub");
    fs::rename(b->projectFolder() / "New.sketch", b->projectFolder() / "sub" / "Moved.sketch");
    ASSERT_TRUE(b->waitUntil([](const AppState& s) {
        return sync_host::fileAt(s, "sub/Moved.sketch").has_value() && !sync_host::fileAt(s, "New.sketch").has_value();
    })) << "the record follows the document";

    fs::remove(b->projectFolder() / "sub" / "Moved.sketch");
    ASSERT_TRUE(b->waitUntil([](const AppState& s) {
        return !sync_host::fileAt(s, "sub/Moved.sketch").has_value() && !sync_host::fileAt(s, "New.sketch").has_value();
    })) << "a document never uploaded leaves no record";
    EXPECT_TRUE(b->settle());
    EXPECT_TRUE(b->waitUntil([](const AppState& s) {
        auto model = s.syncModel.find(SyncHost::project());
        return model != s.syncModel.end() && model->second->items.empty();
    })) << describe(b->state());
    EXPECT_TRUE(reports.failures().empty()) << reports.failures().size();
}

}  // namespace sync_end_to_end_tests
