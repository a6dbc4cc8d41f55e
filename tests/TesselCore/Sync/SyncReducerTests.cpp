/*
 * Runs the sync reducer against fixture records and checks which screen models it makes, changes
 * or drops, and which further actions it dispatches. The fixture wraps the reducer so that an
 * action is journaled as JSON before it is reduced, and most tests compare that journal, the model
 * map or both with expected ones. The records are lent to the reducer, not handed over, so they
 * have to outlive the store. The last test does without the fixture's store: it joins this reducer
 * with a project screen's reducer and steps the delayed effects by hand.
 */
#include <tesselcore/Sync/SyncReducer.h>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>

#include "../ProjectFixtures.h"
#include "SyncFixtures.h"
#include "TestStore.h"

namespace sync_reducer_tests {

using namespace tesselcore;
using namespace project_fixtures;
using store::EffectDispatchMethod;
using tessel::ProjectProblem;
using tessel::TesselState;

// A test store of the sync reducer over the records of project "P" (on its main branch) that
// journals every action the reducer receives, nested ones included.
struct Fixture {
    // Declared ahead of the store because the reducer borrows it: members are destroyed in reverse
    // order, so the store goes first.
    TesselState tessel;
    std::vector<std::string> journal;
    testsupport::TestStore<SyncAction> store;

    // The lambdas capture this, so a Fixture has to stay where it was built; in a copy they would
    // still point at the first one's records and journal.
    explicit Fixture(SyncModels models = {})
        : tessel(records()), store(std::move(models), [this, reduce = SyncReducer().reducer([this](const SyncReducer::View&) {
                                       return SyncReducer::Context::borrowing(tessel);
                                   })](const SyncAction& a, SyncReducer::View v) {
              // Journaled before reducing, so an outer action stands ahead of the nested ones it
              // causes.
              journal.push_back(fundix::toJson(a).dump());
              reduce(a, v);
          }) {}

    static TesselState records() {
        TesselState s;
        insert(s, projectRecords("P"));
        return s;
    }
    // Empties the journal as it returns it, so a second call gives only what arrived since the
    // first.
    std::vector<std::string> takeJournal() { return std::exchange(journal, {}); }
};

std::string json(const SyncAction& a) { return fundix::toJson(a).dump(); }
SyncAction forProject(const char* p, ProjectSyncAction a) { return SyncAction::projectSyncAction{ProjectId(p), std::move(a)}; }

// The id doubles as the project name, as it does in the model the reducer makes for "P". Rows are
// keyed by their own id, and emplace keeps the first of two rows with the same id.
ProjectSyncModel model(const char* id, bool active, std::vector<SyncItem> items = {}) {
    _ProjectSyncModel m(ProjectId(id), id);
    m.isActive = active;
    for (auto& i : items) m.items.emplace(i->id(), i);
    return ProjectSyncModel(std::move(m));
}

TEST(SyncReducer, AProjectSyncActionMakesTheModelOfAProjectWithARecordOnly) {
    Fixture f;
    f.store.send(forProject("P", ProjectSyncAction::setup{}), [](SyncModels& m) { m.emplace(ProjectId("P"), model("P", false)); });
    f.store.send(forProject("X", ProjectSyncAction::setup{}));
    // An existing model is left as it stands, whatever the screen action.
    f.store.send(forProject("P", ProjectSyncAction::updateUpToDate{true}));
    // Three sends and three entries: none of these actions caused a nested one.
    EXPECT_EQ(f.takeJournal().size(), 3u);
}

TEST(SyncReducer, ProjectChangesBecomeScreenActions) {
    const auto setActive = [](tessel::ActiveBranch b) { return ProjectAction(ProjectAction::setActiveBranch{std::move(b)}); };
    struct Case {
        const char* name;
        const char* project;
        ProjectAction change;
        SyncModels before;
        std::vector<std::string> journal;  // after the change itself
        // The full map expected at the end, nested actions included; a case that changes nothing
        // repeats its before.
        SyncModels after;
    };
    const ProjectId p("P");
    // In the case that starts without a model, the teardown for "P" first makes an inactive model,
    // because "P" has a record, and then drops it as inactive, so the map ends empty. An active
    // model outlives its teardown and loses only its rows.
    const Case cases[] = {
        {"a new name reaches the screen, which gets a model on the way", "P", ProjectAction::setName{"Shop"}, {},
         {json(forProject("P", ProjectSyncAction::setName{"Shop"}))}, {{p, model("P", false)}}},
        {"an active branch sets the screen up", "P", setActive(tessel::ActiveBranch::branch(BranchId("P-main"))), {},
         {json(forProject("P", ProjectSyncAction::setup{}))}, {{p, model("P", false)}}},
        {"a project without a record is still set up, without a model", "X", setActive(tessel::ActiveBranch::branch(BranchId("B"))), {},
         {json(forProject("X", ProjectSyncAction::setup{}))}, {}},
        {"a problem drops an inactive model", "P", ProjectAction::addProblem{ProjectProblem::missing()}, {{p, model("P", false)}},
         {json(forProject("P", ProjectSyncAction::teardown{}))}, {}},
        {"a problem empties an active model", "P", ProjectAction::addProblem{ProjectProblem::missing()},
         {{p, model("P", true, {sync_fixtures::row("P-m1", SyncItemState::remote)})}}, {json(forProject("P", ProjectSyncAction::teardown{}))},
         {{p, model("P", true)}}},
        {"the model the teardown makes goes again", "P", ProjectAction::addProblem{ProjectProblem::missing()}, {},
         {json(forProject("P", ProjectSyncAction::teardown{}))}, {}},
        {"leaving the branch tears down", "P", setActive(tessel::ActiveBranch::none(tessel::BranchSwitchError::notSet())),
         {{p, model("P", false)}}, {json(forProject("P", ProjectSyncAction::teardown{}))}, {}},
        {"other changes do nothing", "P", ProjectAction::setFavorite{true}, {{p, model("P", false)}}, {}, {{p, model("P", false)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.before);
        f.store.send(SyncAction::projectAction{ProjectId(c.project), c.change}, [&](SyncModels& m) { m = c.after; });
        auto journal = f.takeJournal();
        // The first entry is the project action that was sent; erasing it leaves the nested
        // actions the case lists. The wrapper journals before it reduces, so there is an entry to
        // erase.
        journal.erase(journal.begin());
        EXPECT_EQ(journal, c.journal);
    }
}

TEST(SyncReducer, AnAppliedSelectionReachesOnlyTheActiveScreenOfItsProject) {
    // The action names a file and no project, so the reducer has to find the project through the
    // records before it can look for a model.
    const auto apply = [](const char* file) {
        return SyncAction(SyncAction::applySelectionModel{FileId(file), sync_fixtures::diff(true), std::nullopt});
    };
    struct Case {
        const char* name;
        const char* file;
        SyncModels models;
        bool reaches;
    };
    const Case cases[] = {
        {"unknown document", "nope", {{ProjectId("P"), model("P", true)}}, false},
        {"no model", "P-m1", {}, false},
        {"inactive model", "P-m1", {{ProjectId("P"), model("P", false)}}, false},
        {"active model", "P-m1", {{ProjectId("P"), model("P", true)}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.models);
        const auto action = apply(c.file);
        f.store.send(action);
        // Points into action, which therefore has to live until the expected list is built.
        const auto* a = action.as<SyncAction::applySelectionModel>();
        std::vector<std::string> expected{json(action)};
        // Built from the payload that was sent, so the JSON comparison also proves that id, diff
        // and selection are passed on unchanged.
        if (c.reaches) expected.push_back(json(forProject("P", ProjectSyncAction::syncItemApplySelectionModel{a->id, a->diff, a->selection})));
        EXPECT_EQ(f.takeJournal(), expected);
    }
}

TEST(SyncReducer, StartPutsEveryScreenBackToIdle) {
    auto busy = sync_fixtures::row("P-m1", SyncItemState::uploading);
    busy.mutate().progress = SyncItemProgress(SyncItemProgressKind::syncing, true, ProgressModel(0.5));
    busy.mutate().selectionState = SyncItemSelectionState::off;
    // One row stays and one goes: "P-m1" is kept without its progress, while "gone" is removed.
    auto m = model("P", true, {busy, sync_fixtures::row("gone", SyncItemState::remote)});
    m.mutate().isDefaultCommentEditingEnabled = false;
    m.mutate().uploadProgress = ProgressModel(0.5);
    m.mutate().defaultComment = "Fix";
    Fixture f({{ProjectId("P"), m}});
    // What the closure leaves alone is expected to survive: the comment "Fix", and on "P-m1" the
    // uploading state and the selection set to off.
    f.store.send(SyncAction::started{}, [](SyncModels& models) {
        auto& model = models.at(ProjectId("P")).mutate();
        model.items.erase(FileId("gone"));
        model.items.at(FileId("P-m1")).mutate().progress.reset();
        model.isDefaultCommentEditingEnabled = true;
        model.uploadProgress.reset();
        model.isActive = false;
    });
    // With no models, starting has nothing to put back and must still be accepted.
    Fixture empty;
    empty.store.send(SyncAction::started{});
}

}  // namespace sync_reducer_tests

#include <store/Lifter.h>
#include <tesselcore/Sync/ProjectSyncActionLifter.h>
#include <tesselcore/Sync/ProjectSyncReducer.h>

namespace sync_reducer_tests {

// The map's reducer and a project's screen composed through the lifter, the map's reducer first: a
// screen action makes the model and is then reduced on it, and what the screen dispatches later
// comes back up carrying its project.
TEST(SyncReducer, ReachesAProjectsScreenThroughTheLifter) {
    // Declared before the reducers and the store, since both context closures hold it by
    // reference.
    TesselState tessel = Fixture::records();
    // The five null collaborators limit this test to actions that get by without them; the closure
    // stands in for the upload step and answers success.
    auto screen = ProjectSyncReducer::make(nullptr, nullptr, nullptr, nullptr, nullptr, fundix::ResultOperationQueue::make("lifter"),
                                           [](std::string, ProjectId, std::vector<SyncItem>) { return fundix::success(); });
    store::Reducer<SyncAction> models = SyncReducer().reducer([&tessel](const SyncReducer::View&) { return SyncReducer::Context::borrowing(tessel); });
    store::Reducer<ProjectSyncAction> project = screen->reducer([&tessel](const ProjectSyncReducer::View&) {
        // The aliasing constructor with an empty owner gives a shared_ptr that points at tessel
        // without owning it, so nothing is freed when the context goes away.
        return ProjectSyncReducer::Context{std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tessel),
                                           [] { return std::vector<fundix::URL>{}; }, std::nullopt, true};
    });
    auto composed = models | (project ^ ProjectSyncActionLifter());
    testsupport::TestStore<SyncAction> store(SyncModels{}, [composed](const SyncAction& a, SyncReducer::View v) { composed(a, v); });
    // One send shows both reducers at work: the first makes the model under the name "P", and the
    // screen's reducer then renames it to "Shop".
    store.send(forProject("P", ProjectSyncAction::setName{"Shop"}), [](SyncModels& m) {
        auto expected = model("P", false);
        expected.mutate().projectName = "Shop";
        m.emplace(ProjectId("P"), expected);
    });
    store.send(forProject("P", ProjectSyncAction::initItem{FileId("P-m1")}), [](SyncModels& m) {
        m.at(ProjectId("P")).mutate().items.emplace(FileId("P-m1"), makeSyncItem(FileId("P-m1"), std::nullopt, SyncItemState::processing,
                                                                                 SyncItemSection::processing, std::nullopt, SyncItemSelectionState::on,
                                                                                 std::nullopt, std::nullopt, std::nullopt, std::nullopt));
    });
    // The delayed work runs only when asked for, so each runEffect has to come before the receive
    // that takes its action. Here updateItem arrives first and updateUpToDate after the second
    // step, both wrapped for "P".
    store.runEffect(EffectDispatchMethod::syncAfter());
    store.receive(forProject("P", ProjectSyncAction::updateItem{FileId("P-m1")}));
    store.runEffect(EffectDispatchMethod::syncAfter());
    store.receive(forProject("P", ProjectSyncAction::updateUpToDate{false}), [](SyncModels& m) { m.at(ProjectId("P")).mutate().isUpToDate = false; });
    // A screen action for a project without a record reaches no model and reports it.
    store.send(forProject("X", ProjectSyncAction::setName{"Nowhere"}));
    // The count is exact: the earlier steps must have reported nothing, and the action for "X"
    // reports once.
    EXPECT_EQ(store.takeReports().size(), 1u);
}

}  // namespace sync_reducer_tests
