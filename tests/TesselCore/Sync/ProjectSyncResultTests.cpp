// What comes back to a sync screen: finished uploads, folder scans and file states.
#include <tesselcore/Sync/ProjectSyncReducer.h>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>

#include "../FileState/FileStateFixtures.h"
#include "../ProjectFixtures.h"
#include "SyncFixtures.h"
#include "TestStore.h"

namespace project_sync_result_tests {

using namespace tesselcore;
using namespace project_fixtures;
using fundix::FilePath;
using store::EffectDispatchMethod;
using tessel::TesselState;
using P = ProjectSyncAction;
using tessel::CommitItem;

// Builds a selected row whose path comes from its id: `row("P-m1", ...)` gets the path
// `P-m1.sketch`. All the other optional fields stay empty.
SyncItem row(const char* id, SyncItemState state, SyncItemSection section) {
    return makeSyncItem(FileId(id), FilePath(std::string(id) + ".sketch"), state, section, std::nullopt, SyncItemSelectionState::on, std::nullopt,
                        std::nullopt, std::nullopt, std::nullopt);
}

struct Fixture {
    // The reducer's context holds this member's address, not a copy, so a test that edits `tessel`
    // after construction changes what the next action sees.
    TesselState tessel;
    // JSON text of each action the reducer was handed, in the order of arrival.
    std::vector<std::string> journal;
    // Has to stand before `store`, because members are initialised in declaration order and the
    // store's initialiser already calls `reducer->reducer(...)`.
    std::shared_ptr<ProjectSyncReducer> reducer = ProjectSyncReducer::make(
        nullptr, nullptr, nullptr, nullptr, nullptr, fundix::ResultOperationQueue::make("results"),
        [](std::string, ProjectId, std::vector<SyncItem>) { return fundix::success(); });
    testsupport::TestStore<P> store;

    // Both lambdas capture `this`, so a Fixture must stay at the address where it was built.
    explicit Fixture(std::vector<SyncItem> rows)
        : tessel(records()), store(model(std::move(rows)), [this, reduce = reducer->reducer([this](const ProjectSyncReducer::View&) {
                                                             // Aliasing an empty `shared_ptr` gives a pointer
                                                             // that owns nothing, so releasing it never deletes
                                                             // the `tessel` member.
                                                             return ProjectSyncReducer::Context{
                                                                 std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tessel),
                                                                 [] { return std::vector<fundix::URL>{}; }, std::nullopt, true};
                                                         })](const P& a, ProjectSyncReducer::View v) {
              // Written before `reduce` runs, so an action stands ahead of those dispatched while
              // it is being handled. The upload test relies on this: `branchAction` first, then
              // `teardownItem`.
              journal.push_back(fundix::toJson(a).dump());
              reduce(a, v);
          }) {}

    static std::optional<ProjectSyncModel> model(std::vector<SyncItem> rows) {
        _ProjectSyncModel m(ProjectId("P"), "P");
        m.isActive = true;
        // Rows are keyed by their own id, and `emplace` keeps the first of two rows with the same
        // id.
        for (auto& r : rows) m.items.emplace(r->id(), r);
        return ProjectSyncModel(std::move(m));
    }
    static TesselState records() {
        TesselState s;
        insert(s, projectRecords("P"));
        return s;
    }
    // Hands over the entries and leaves the journal empty, so the next call returns only what came
    // later.
    std::vector<std::string> takeJournal() { return std::exchange(journal, {}); }
};

std::string json(const P& a) { return fundix::toJson(a).dump(); }

TEST(ProjectSyncResults, AnUploadEndsTheCommitOnTheScreen) {
    Fixture f({row("P-m1", SyncItemState::uploading, SyncItemSection::uploading), row("P-m2", SyncItemState::uploading, SyncItemSection::uploading)});
    // Puts a comment in place first, so that its reset by the upload shows as a change.
    f.store.send(P::syncViewAction{SyncViewAction::commentUpdated{"Fix"}}, [](std::optional<ProjectSyncModel>& s) { s->mutate().defaultComment = "Fix"; });
    // One commit item of each outcome: the renamed document P-m1 keeps its row, the removed
    // document P-m2 loses it.
    const BranchAction::uploaded done{{CommitItem(CommitItem::Renamed{FileId("P-m1"), FilePath("old.sketch"), FilePath("P-m1.sketch")}),
                                       CommitItem(CommitItem::Removed{FileId("P-m2"), FilePath("P-m2.sketch")})}};
    // Throws away the `commentUpdated` entry, so the comparison below starts at the
    // `branchAction`.
    f.takeJournal();
    f.store.send(P::branchAction{BranchId("P-main"), done}, [](std::optional<ProjectSyncModel>& s) {
        auto& model = s->mutate();
        model.items.erase(FileId("P-m2"));
        model.defaultComment.reset();
    });
    // Only the teardown of P-m2 is dispatched while the upload is being handled. The completion of
    // P-m1 arrives later, through an effect.
    EXPECT_EQ(f.takeJournal(), (std::vector<std::string>{json(P::branchAction{BranchId("P-main"), done}), json(P::teardownItem{FileId("P-m2")})}));
    // Effects are run one by one, and each `receive` names the action its effect produced, so the
    // order of these pairs matters.
    f.store.runEffect(EffectDispatchMethod::syncAfter());
    f.store.receive(P::syncItemSyncCompleted{FileId("P-m1")});
    f.store.runEffect(EffectDispatchMethod::syncAfter());  // the teardown's recount
    f.store.receive(P::updateUpToDate{false}, [](std::optional<ProjectSyncModel>& s) { s->mutate().isUpToDate = false; });
    f.store.runEffect(EffectDispatchMethod::syncAfter());
    // No change closure here: `isUpToDate` is already false from the previous receive, so the same
    // value leaves the model as it was.
    f.store.receive(P::updateUpToDate{false});
}

TEST(ProjectSyncResults, AFolderScanRefreshesOrDropsRows) {
    Fixture f({row("P-m1", SyncItemState::removedLocally, SyncItemSection::toUpload), row("P-m2", SyncItemState::added, SyncItemSection::toUpload)});
    // P-m1 was committed (its record has an origin); P-m2 never was (the fixture records have none).
    f.tessel.files.at(FileId("P-m1")).mutate().setOrigin(filestate_fixtures::repo("P-m1.sketch", "abc1234"));
    // Three removals, three outcomes: P-m1 keeps its row, P-m2 loses it, and `no-row`, which has
    // no row to begin with, changes nothing.
    UpdateLocalFilesResult scan;
    scan.removed.emplace(FileId("P-m1"), std::nullopt);
    scan.removed.emplace(FileId("P-m2"), std::nullopt);
    scan.removed.emplace(FileId("no-row"), std::nullopt);
    f.store.send(P::branchAction{BranchId("P-main"), BranchAction::updateLocalFiles{scan}},
                 [](std::optional<ProjectSyncModel>& s) {
                     s->mutate().items.erase(FileId("P-m2"));
                     s->mutate().isUpToDate = false;
                     // Two rows less P-m2 leave one, P-m1, which is still a local change.
                     s->mutate().localChanges = 1;
                 });
    auto journal = f.takeJournal();
    // Index 0 is the scan action itself, so index 1 is the first action dispatched from it.
    EXPECT_EQ(journal[1], json(P::removeItem{FileId("P-m2")}));
    f.store.skipEffects();
}

TEST(ProjectSyncResults, AFileStateReachesOnlyTheActiveBranchsScreen) {
    struct Case {
        const char* name;
        const char* file;
        tessel::FileStateLoadable state;
        std::vector<std::string> dispatched;  // after the action itself
    };
    const auto conflict = tessel::FileStateLoadable::loading();  // not `ok`: the row is made and refreshed
    // The first case expects no dispatch and no row; the second expects `initItem` and a new row.
    const Case cases[] = {
        {"a document of another branch", "P-f1", conflict, {}},
        {"a document of the active branch that needs a row", "P-m1", conflict, {json(P::initItem{FileId("P-m1")})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture without rows for each case, so a row made by one case cannot satisfy the
        // next.
        Fixture f({});
        // The closure runs for both cases. With an empty `dispatched` it touches nothing, which
        // states that the model must stay as it is.
        f.store.send(P::fileAction{FileId(c.file), FileAction::fileStateUpdated{c.state}}, [&](std::optional<ProjectSyncModel>& s) {
            if (!c.dispatched.empty())
                s->mutate().items.emplace(FileId(c.file), makeSyncItem(FileId(c.file), std::nullopt, SyncItemState::processing, SyncItemSection::processing,
                                                                       std::nullopt, SyncItemSelectionState::on, std::nullopt, std::nullopt,
                                                                       std::nullopt, std::nullopt));
        });
        auto journal = f.takeJournal();
        // Drops the sent action, so that only the actions dispatched from it are compared.
        journal.erase(journal.begin());
        EXPECT_EQ(journal, c.dispatched);
        f.store.skipEffects();
    }
    // A document whose record is gone loses its row.
    Fixture g({row("gone", SyncItemState::remote, SyncItemSection::toDownload)});
    // `gone` is the only row, so clearing the map is the same as erasing that one.
    g.store.send(P::fileAction{FileId("gone"), FileAction::fileStateUpdateNeeded{}}, [](std::optional<ProjectSyncModel>& s) { s->mutate().items.clear(); });
    g.store.skipEffects();
}

}  // namespace project_sync_result_tests
