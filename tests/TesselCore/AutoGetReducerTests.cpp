/*
 * Checks which files the auto-get reducer asks to fetch, given a project's sync rows, two
 * settings, the running downloads, the signed-in user and whether the project was fetched. A World
 * holds that input as plain fields, and the reducer it builds reads them through a closure. Each
 * test fills a World, sends an action to a TestStore and compares the effects or reports that come
 * back. The World must outlive the store, because the closure keeps a raw pointer to it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tesselcore/AutoGetReducer.h>

#include "../support/TestStore.h"
#include "ProjectFixtures.h"

namespace auto_get_reducer_tests {

using fundix::Box;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using tessel::UserId;
using tesselcore::AutoGetContext;
using tesselcore::AutoGetEffect;
using tesselcore::AutoGetReducer;
using tesselcore::AutoGetReducerAction;
using tesselcore::AutoGetView;
using tesselcore::GetFileModel;
using tesselcore::SyncItemState;
using tesselcore::SyncModels;

// One sync row cut down to what the tests vary. The shouldAutoGet flag is the mark on a single
// row, and error only says whether the row carries an error at all.
struct Row {
    std::string id;
    SyncItemState state;
    bool shouldAutoGet = false;
    bool error = false;
};

tesselcore::SyncItem row(const Row& r) {
    auto item = tesselcore::makeSyncItem(FileId(r.id), std::nullopt, r.state, tesselcore::SyncItemSection::toDownload, std::nullopt,
                                         tesselcore::SyncItemSelectionState::on,
                                         r.error ? std::optional(tesselcore::SyncError::invalidState()) : std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt);
    item.mutate().shouldAutoGet = r.shouldAutoGet;
    return item;
}

// The signed-in user "U" with the fetched project "P", the fetched project "O" of another user and,
// for the tests that want it, the unfetched project "N" of "U".
struct World {
    TesselState state;
    SyncModels sync;
    std::optional<GetFileModel> downloads;
    bool autoUpdateModified = false;
    bool autoDeleteRemoved = false;

    World() {
        state.user = UserId("U");
        // Only the first element is spelled as a tuple: it fixes the element type, and the braced
        // triples after it convert to that type. With braces alone the type of the list could not
        // be deduced.
        for (auto [id, user, fetched] : {std::tuple{"P", "U", true}, {"O", "V", true}, {"N", "U", false}}) {
            auto records = project_fixtures::projectRecords(id, user);
            if (fetched) records.project.mutate().lastFetch = fundix::RoundedDate::fromSeconds(1000);
            project_fixtures::insert(state, records);
        }
    }
    void rows(const std::string& project, const std::vector<Row>& rows) {
        auto model = tesselcore::ProjectSyncModel(tesselcore::_ProjectSyncModel(ProjectId(project), project));
        for (const auto& r : rows) model.mutate().items.emplace(FileId(r.id), row(r));
        // A second call for the same project replaces its whole model instead of adding rows to
        // it.
        sync.insert_or_assign(ProjectId(project), model);
    }
    tesselcore::AutoGetReduce reducer() {
        return AutoGetReducer([this](const AutoGetView&) {
            // The context is put together each time the closure runs, so fields changed after the
            // store was created still count. The two settings go in as functions and are read when
            // the reducer calls them.
            return AutoGetContext{state, [this] { return autoUpdateModified; }, [this] { return autoDeleteRemoved; }, sync, downloads};
        });
    }
};

using Store = testsupport::TestStore<AutoGetReducerAction, AutoGetEffect>;

AutoGetEffect get(const std::string& project, std::vector<std::string> ids) {
    std::vector<FileId> files;
    for (auto& id : ids) files.push_back(FileId(id));
    return AutoGetEffect::get{ProjectId(project), files};
}

// With both settings off, "added" is listed without a mark and "changedMarked" because of its
// mark. The modified setting brings in "changed", "loading" and "renamed", the removed setting
// brings in "removed". The marked rows "disabled", "local" and "conflict" stay out in all four
// cases, so a mark does not override the state, and "failedAdd" stays out because of its error.
TEST(AutoGetReducerTest, TheSettingsAndMarksDecideWhichRowsAreListed) {
    const std::vector<Row> rows{
        {"changed", SyncItemState::remoteDiffLoaded},
        {"loading", SyncItemState::loadingRemoteDiff},
        {"changedMarked", SyncItemState::loadingRemoteDiffFailed, true},
        {"added", SyncItemState::remote},
        {"removed", SyncItemState::removedRemotely},
        {"renamed", SyncItemState::renamedRemotely},
        {"disabled", SyncItemState::disabledRemoteDiff, true},
        {"local", SyncItemState::localDiffLoaded, true},
        {"conflict", SyncItemState::conflict, true},
        {"failedAdd", SyncItemState::remote, true, true},
    };
    struct Case {
        bool modified, removed;
        std::vector<std::string> listed;
    };
    // Listed in the order of the map of rows; the order carries no meaning.
    const std::vector<Case> cases{
        {false, false, {"added", "changedMarked"}},
        {true, false, {"added", "changed", "changedMarked", "loading", "renamed"}},
        {false, true, {"added", "changedMarked", "removed"}},
        {true, true, {"added", "changed", "changedMarked", "loading", "removed", "renamed"}},
    };
    for (const auto& c : cases) {
        // The flags print as digits, so a failure under "10" means modified on and removed off.
        SCOPED_TRACE(std::to_string(c.modified) + std::to_string(c.removed));
        World world;
        world.rows("P", rows);
        world.autoUpdateModified = c.modified;
        world.autoDeleteRemoved = c.removed;
        Store store({}, world.reducer());
        store.send(AutoGetReducerAction::projectUpdated{ProjectId("P")});
        store.receiveEffect(get("P", c.listed), store::EffectDispatchMethod::inCurrentScope());
    }
}

TEST(AutoGetReducerTest, ARunningJobHoldsBackEveryCandidateButARemoval) {
    World world;
    // With both settings on, all three rows would be listed if nothing were running, so a missing
    // id can only come from its job.
    world.autoUpdateModified = world.autoDeleteRemoved = true;
    world.rows("P", {{"changed", SyncItemState::remoteDiffLoaded}, {"added", SyncItemState::remote}, {"removed", SyncItemState::removedRemotely}});
    // The optional needs a value before the loop below reaches into its running map.
    world.downloads = GetFileModel{};
    for (auto id : {"changed", "added", "removed"})
        world.downloads->running.emplace(FileId(id), GetFileModel::DownloadState{{GetFileModel::ProgressKind::waiting, std::nullopt}, false, {}});
    Store store({}, world.reducer());
    store.send(AutoGetReducerAction::projectUpdated{ProjectId("P")});
    store.receiveEffect(get("P", {"removed"}), store::EffectDispatchMethod::inCurrentScope());
}

// The "added" row qualifies without any setting or mark, so where it is used the empty result
// comes from the condition the case is named after. The last case turns this round: the project is
// fine, but a changed row does not qualify while the modified setting is off.
TEST(AutoGetReducerTest, NothingToListGivesNoEffectAndOnlyAnUnknownFetchedProjectIsReported) {
    struct Case {
        std::string name;
        std::function<void(World&)> setup;
        AutoGetReducerAction action;
        bool reported = false;
    };
    const std::vector<Row> added{{"added", SyncItemState::remote}};
    const std::vector<Case> cases{
        {"nobody signed in", [&](World& w) { w.rows("P", added), w.state.user.reset(); }, AutoGetReducerAction::projectUpdated{ProjectId("P")}},
        {"nobody signed in, settings", [&](World& w) { w.rows("P", added), w.state.user.reset(); }, AutoGetReducerAction::settingActivated{}},
        {"unknown project updated", [&](World& w) { w.rows("X", added); }, AutoGetReducerAction::projectUpdated{ProjectId("X")}},
        {"unknown project fetched", [&](World& w) { w.rows("X", added); }, AutoGetReducerAction::projectFetched{ProjectId("X")}, true},
        {"another user's project updated", [&](World& w) { w.rows("O", added); }, AutoGetReducerAction::projectUpdated{ProjectId("O")}},
        {"another user's project fetched", [&](World& w) { w.rows("O", added); }, AutoGetReducerAction::projectFetched{ProjectId("O")}},
        {"never fetched", [&](World& w) { w.rows("N", added); }, AutoGetReducerAction::projectUpdated{ProjectId("N")}},
        {"no sync model", [](World&) {}, AutoGetReducerAction::projectUpdated{ProjectId("P")}},
        {"no qualifying row", [](World& w) { w.rows("P", {{"changed", SyncItemState::remoteDiffLoaded}}); },
         AutoGetReducerAction::projectFetched{ProjectId("P")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        c.setup(world);
        Store store({}, world.reducer());
        store.send(c.action);
        // Comparing the whole list also catches a second report. Project "X" shows the difference:
        // an update for it stays silent, while a finished fetch of it is reported.
        EXPECT_EQ(store.takeReports(), c.reported ? std::vector<std::string>{""} : std::vector<std::string>{});
    }
}

TEST(AutoGetReducerTest, AFirstFetchListsLikeAnUpdateAndASettingChangeRevisitsEveryOwnProject) {
    World world;
    world.rows("P", {{"added", SyncItemState::remote}});
    Store store({}, world.reducer());
    store.send(AutoGetReducerAction::projectFetched{ProjectId("P")});
    store.receiveEffect(get("P", {"added"}), store::EffectDispatchMethod::inCurrentScope());

    // "N" is the user's as well: whether it was fetched is judged when its update is reduced.
    store.send(AutoGetReducerAction::settingActivated{});
    // The two updates may come in either order, so their ids are collected in a set before they
    // are compared.
    auto first = store.takeEffect(store::EffectDispatchMethod::inCurrentScope());
    auto second = store.takeEffect(store::EffectDispatchMethod::inCurrentScope());
    ASSERT_EQ(first.size() + second.size(), 2u);
    std::set<std::string> ids;
    for (const auto& e : {first.front(), second.front()}) {
        // A setting change lists no files itself; it sends one projectUpdated per project back as
        // an action. The pointer is null for any other case, hence the assertion before it is
        // used.
        auto* a = e.as<AutoGetEffect::autoGetAction>();
        ASSERT_TRUE(a);
        auto* u = a->action.as<AutoGetReducerAction::projectUpdated>();
        ASSERT_TRUE(u);
        ids.insert(u->id.rawValue);
    }
    // "O" is absent because it belongs to user "V". "N" is present although it has no rows here.
    EXPECT_EQ(ids, (std::set<std::string>{"N", "P"}));
}

}  // namespace auto_get_reducer_tests
