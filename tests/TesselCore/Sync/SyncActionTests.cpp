/*
 * Checks the JSON form of the sync actions, the lifting of view actions into project-sync actions,
 * and the publisher that reports changed sync rows. The list functions supply one value per action
 * case, and `expectGoldens` encodes each, reads it back and compares it with the golden line at
 * the same position, so list, declaration and file must share one order. The later tests run small
 * reducers on real or test stores instead of the production reducer. For the publisher,
 * `ModelsAction` writes rows into a store of two projects, and `ModelsFixture` collects the
 * project ids that are sent.
 */
#include <tesselcore/Sync/SyncActions.h>
#include <tesselcore/Sync/SyncPublishers.h>
#include <tesselcore/Sync/SyncViewActionLifter.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>
#include <store/RootStore.h>

#include "SyncFixtures.h"
#include "TestData.h"
#include "TestStore.h"

namespace sync_action_tests {

using namespace tesselcore;
using fundix::Json;
using tessel::FileId;
using tessel::ProjectId;

// One value of every case, in declaration order.
std::vector<SyncViewAction> viewActions() {
    // A new case needs an entry here and a golden line, both at its place in the declaration;
    // `expectGoldens` compares the names index by index.
    return {
        SyncViewAction::syncStarted{},
        SyncViewAction::itemAction{FileId("F"), SyncItemAction::toogle, std::string("x")},
        SyncViewAction::toggleSelection{FileId("F")},
        SyncViewAction::cancelProgress{FileId("G")},
        SyncViewAction::selectAll{SyncItemSection::toUpload},
        SyncViewAction::deselectAll{std::nullopt},
        SyncViewAction::commentUpdated{"Fix the header"},
        SyncViewAction::get{},
        SyncViewAction::upload{},
        SyncViewAction::cancel{},
        SyncViewAction::syncClosed{},
    };
}

// The dialog carries one button with an action and one without, so both forms of the optional
// action are encoded.
std::vector<SyncRoutingAction> routingActions() {
    return {
        SyncRoutingAction::inspect{FileId("F"), ProjectId("P"), sync_fixtures::diff(false), std::nullopt, std::string("L1"), SyncInspectMode::upload},
        SyncRoutingAction::dialog{"Title", "Message",
                                  SyncDialogButtons{{tessel::DialogButton::ok(), ProjectSyncAction(ProjectSyncAction::setup{})},
                                                    {tessel::DialogButton::dismiss(), std::nullopt}}},
        SyncRoutingAction::displayError{SyncError::offline(), std::nullopt},
        SyncRoutingAction::report{SyncError::noDiff("a.sketch")},
        SyncRoutingAction::close{},
    };
}

// Cases such as `branchAction`, `diffAction` and `previewAction` wrap an action of another family,
// so a change in the JSON of the wrapped action also shows up in this golden file.
std::vector<ProjectSyncAction> projectSyncActions() {
    using P = ProjectSyncAction;
    const FileId f("F");
    // Shared by the diff cases below, both as the starting revision and, wrapped by `remote`, as
    // the resolved one.
    const tessel::RepoFilePtr from{fundix::FilePath("a.sketch"), fundix::SHA("abc1234"), std::nullopt, std::nullopt};
    return {
        P::setName{"Shop"},
        P::initItem{f},
        P::updateItem{f},
        P::fileStateUpdateNeeded{f},
        P::fileStateUpdated{f},
        P::syncItemSyncFailed{f, SyncError::aborted()},
        P::syncItemSyncCompleted{f},
        P::syncItemSyncProgressUpdated{f, 0.5, std::nullopt},
        P::syncItemApplySelectionModel{f, sync_fixtures::diff(false), std::nullopt},
        P::teardownItem{f},
        P::removeItem{f},
        P::willSyncItem{f},
        P::updateUpToDate{true},
        P::download{{f, FileId("G")}, false},
        P::selectAndContinue{{FileId("G")}, {f}},
        P::upload{{f}, std::string("Fix")},
        P::syncProgressUpdated{-1, std::string("Uploading")},
        P::syncFailed{SyncError::hasUncommitedChanges("main")},
        P::branchAction{tessel::BranchId("B"), BranchAction::willMerge{fundix::SHA("def5678")}},
        P::fileAction{f, FileAction::setAutoget{true}},
        P::diffAction{DiffAction::cancel{f, from, tessel::ResolvedFileRevision::remote(from)}},
        P::threeWayDiffAction{ThreeWayDiffAction::cancel{f, from, tessel::ResolvedFileRevision::remote(from), from}},
        P::previewAction{PreviewAction::localPreviewLoadingFailed{f, PreviewError::other(fundix::GenericError("no previews"))}},
        P::checkmarksAction{CheckmarksAction::resolveFailed{f, CheckmarksError::other(fundix::GenericError("no checkmarks"))}},
        P::syncViewAction{SyncViewAction::get{}},
        P::route(SyncRoutingAction::close{}),
        P::reloadProfiles{tessel::UserId("U")},
        P::setup{},
        P::teardown{},
        P::setProviderWantsAnonymizedUpload{},
    };
}

// `projectSyncAction` and `projectAction` pair a project id with a whole nested action, so their
// lines also cover encoding an action inside another.
std::vector<SyncAction> syncActions() {
    return {
        SyncAction::started{},
        SyncAction::projectSyncAction{ProjectId("P"), ProjectSyncAction::setup{}},
        SyncAction::projectAction{ProjectId("P"), ProjectAction::setName{"Shop"}},
        SyncAction::applySelectionModel{FileId("F"), sync_fixtures::diff(false), std::nullopt},
    };
}

// The goldens hold one line per case, in declaration order.
template <class A>
void expectGoldens(const std::vector<A>& actions, const char* file) {
    // Guards the indexing of `caseNames` below. A failed ASSERT returns only from this helper, so
    // the other families in the calling test are still checked.
    ASSERT_EQ(actions.size(), store::caseNames<A>().size());
    std::ifstream in(testsupport::dataFolder() / file);
    ASSERT_TRUE(in) << "missing golden file " << file;
    std::string line;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // Catches two swapped entries by name before their JSON is held against the wrong golden
        // line.
        ASSERT_EQ(store::caseName(actions[i]), store::caseNames<A>()[i]);
        auto json = fundix::toJson(actions[i]);
        // Read back, it writes the same text again (a diff it carries is a new one: diffs have no equality).
        EXPECT_EQ(fundix::toJson(store::decodeAction<A>(fundix::Decoder(json))), json);
        // Carries on rather than stopping, so each case without a line prints its JSON. With 11
        // actions and 9 lines, the last two are reported, one failure each.
        if (!std::getline(in, line)) {
            ADD_FAILURE() << "golden file ends before\n" << json.dump();
            continue;
        }
        SCOPED_TRACE(line);
        // The line is parsed before the comparison, so spacing in the golden file makes no
        // difference.
        EXPECT_EQ(json, Json::parse(line)) << json.dump();
    }
    // A blank line at the end counts as a line too much, since `getline` succeeds on it. A single
    // closing newline after the last entry is fine.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

// Each family sits in its own block because a SCOPED_TRACE lasts until its scope ends; in one
// shared scope, a later failure would also carry the earlier names.
TEST(SyncActions, GoldenJsonOfEveryCase) {
    {
        SCOPED_TRACE("SyncViewAction");
        expectGoldens(viewActions(), "sync_view_actions.jsonl");
    }
    {
        SCOPED_TRACE("SyncRoutingAction");
        expectGoldens(routingActions(), "sync_routing_actions.jsonl");
    }
    {
        SCOPED_TRACE("ProjectSyncAction");
        expectGoldens(projectSyncActions(), "project_sync_actions.jsonl");
    }
    {
        SCOPED_TRACE("SyncAction");
        expectGoldens(syncActions(), "sync_actions.jsonl");
    }
}

TEST(SyncActions, ViewActionNamesKeepTheirOwnOrder) {
    const std::vector<std::string> expected{"syncStarted", "itemAction", "toggleSelection", "cancelProgress", "selectAll", "deselectAll",
                                            "commentUpdated", "get", "upload", "cancel", "syncClosed"};
    // The names are written out here instead of being taken from the golden file, so a reordered
    // declaration fails even if list and goldens were reordered along with it.
    EXPECT_EQ(store::caseNames<SyncViewAction>(), expected);
    EXPECT_EQ(store::nameFromString<SyncViewAction>("toggleSelection"), SyncViewAction::Name::toggleSelection);
    // The lookup respects case: a capital T finds no name and gives an empty result.
    EXPECT_FALSE(store::nameFromString<SyncViewAction>("ToggleSelection"));
}

TEST(SyncActions, ViewActionsReadByName) {
    struct Case {
        const char* json;
        std::optional<SyncViewAction> expected;  // none: a decoding error, nothing built
    };
    const Case cases[] = {
        {R"({"name":"selectAll","arg":null})", SyncViewAction(SyncViewAction::selectAll{std::nullopt})},
        {R"({"name":"deselectAll","arg":2})", SyncViewAction(SyncViewAction::deselectAll{SyncItemSection::toDownload})},
        {R"({"name":"itemAction","args":["F","open",null]})", SyncViewAction(SyncViewAction::itemAction{FileId("F"), SyncItemAction::open, std::nullopt})},
        // Elements beyond those a case needs stay unread.
        {R"({"name":"toggleSelection","args":["F","extra"]})", SyncViewAction(SyncViewAction::toggleSelection{FileId("F")})},
        {R"({"name":"syncClosed"})", SyncViewAction(SyncViewAction::syncClosed{})},
        {R"({"name":"SyncClosed"})", std::nullopt},
        {R"({"name":"selectAll","arg":7})", std::nullopt},
        {R"({"name":"itemAction","args":["F","toggle",null]})", std::nullopt},
        {R"({"name":"itemAction","args":["F","open"]})", std::nullopt},
        {R"({"name":"commentUpdated","arg":3})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (c.expected) {
            EXPECT_EQ(store::decodeAction<SyncViewAction>(fundix::Decoder(Json::parse(c.json))), *c.expected);
        } else {
            // All the texts in the table are well-formed JSON, so the error comes from decoding,
            // not parsing. An exception of another type would fail the test.
            EXPECT_THROW(store::decodeAction<SyncViewAction>(fundix::Decoder(Json::parse(c.json))), fundix::DecodingError);
        }
    }
}

TEST(SyncActions, InspectModeCoding) {
    EXPECT_EQ(fundix::toJson(SyncInspectMode::upload), Json("upload"));
    EXPECT_EQ(fundix::fromJson<SyncInspectMode>(Json("download")), SyncInspectMode::download);
    // The plain lookup answers an unknown name with an empty result, while `fromJson` below throws
    // for one.
    EXPECT_FALSE(syncInspectMode("Upload"));
    EXPECT_THROW(fundix::fromJson<SyncInspectMode>(Json("both")), fundix::DecodingError);
}

// A view action dispatched on a project's model store reaches the project-sync reducer as
// `syncViewAction`, and the composed view reducer sees only that case.
TEST(SyncViewActionLifter, LiftsViewActionsOnTheSameState) {
    // Comes before the dispatch further down, where a `SyncViewAction` is handed to a store whose
    // root takes `ProjectSyncAction`.
    store::registerLifter(std::make_shared<SyncViewActionLifter>());
    // The lists are shared pointers captured by value, so copies of the reducers still write into
    // the same two vectors that the test reads.
    auto seenAbove = std::make_shared<std::vector<ProjectSyncAction>>();
    auto seenBelow = std::make_shared<std::vector<SyncViewAction>>();
    using Model = std::optional<ProjectSyncModel>;
    store::Reducer<ProjectSyncAction> recording([seenAbove](const ProjectSyncAction& a, store::DispatchingMutatingStore<Model, ProjectSyncAction>) {
        seenAbove->push_back(a);
    });
    // Handles view actions, but its store dispatches `ProjectSyncAction`, the action type of the
    // root.
    store::Reducer<SyncViewAction, ProjectSyncAction> view(
        [seenBelow](const SyncViewAction& a, store::DispatchingMutatingStore<Model, ProjectSyncAction> s) {
            seenBelow->push_back(a);
            // The view reducer works on the project's own model.
            if (auto model = s.unwrapped()) (*model)[store::boxed(&_ProjectSyncModel::isActive)] <<= true;
        });
    // Both sides are offered each project-sync action. `recording` notes them all, while the
    // lifter lets through only what is wrapped in `syncViewAction`.
    auto reducer = recording | (view ^ SyncViewActionLifter());
    auto root = store::RootStore<ProjectSyncAction>::make(Model(ProjectSyncModel(_ProjectSyncModel(ProjectId("P"), "Shop"))),
                                                          [reducer](const ProjectSyncAction& a, store::DispatchingMutatingStore<Model, ProjectSyncAction> s) {
                                                              reducer(a, s);
                                                          });
    // An empty path addresses the root's whole state, so this store and the root share one model.
    store::Store<Model> project(root, store::StorePath());
    project.dispatch(SyncViewAction(SyncViewAction::get{}));
    // An action that is not a view action, sent straight to the root. It makes the counts differ:
    // two seen above, one below.
    root->dispatchAction(ProjectSyncAction::route(SyncRoutingAction::close{}));

    ASSERT_EQ(seenAbove->size(), 2u);
    EXPECT_EQ((*seenAbove)[0], ProjectSyncAction(ProjectSyncAction::syncViewAction{SyncViewAction::get{}}));
    // `route(...)` is a shorthand that yields the `routing` case.
    EXPECT_TRUE((*seenAbove)[1].is<ProjectSyncAction::routing>());
    ASSERT_EQ(seenBelow->size(), 1u);
    EXPECT_EQ((*seenBelow)[0], SyncViewAction(SyncViewAction::get{}));
    // Read through the project store, which shows that the write made in the view reducer reached
    // the shared state.
    EXPECT_TRUE((*project.value())->isActive);
}

// The reducer test store states exact changes of a project's model: its equality sees a changed row
// field, and its description names it.
TEST(ProjectSyncModelInTestStore, ExactChangesOfRows) {
    using Model = std::optional<ProjectSyncModel>;
    _ProjectSyncModel initial(ProjectId("P"), "Shop");
    // The row must exist from the start, because the reducer below unwraps the entry for `F`
    // without testing it.
    initial.items.emplace(FileId("F"), sync_fixtures::row("F", SyncItemState::processing));
    testsupport::TestStore<ProjectSyncAction> store(Model(ProjectSyncModel(initial)),
                                                     [](const ProjectSyncAction& a, store::DispatchingMutatingStore<Model, ProjectSyncAction> s) {
                                                         // The two actions serve only as triggers here:
                                                         // `setName` writes a field of the model itself,
                                                         // `teardownItem` a field inside a row, one level
                                                         // deeper.
                                                         if (auto* n = a.as<ProjectSyncAction::setName>())
                                                             (*s.unwrapped())[store::boxed(&_ProjectSyncModel::projectName)] <<= n->name;
                                                         if (a.is<ProjectSyncAction::teardownItem>()) {
                                                             auto items = (*s.unwrapped())[store::boxed(&_ProjectSyncModel::items)];
                                                             (*items[store::entryOf<SyncRows>(FileId("F"))].unwrapped())
                                                                 [store::boxed(&_SyncItem::isCollapsed)] <<= false;
                                                         }
                                                     });
    store.send(ProjectSyncAction::setName{"Renamed"}, [](Model& m) { (*m).mutate().projectName = "Renamed"; });
    // The expected change goes through `mutate()` twice, once for the model and once for the row,
    // since both are wrapped values.
    store.send(ProjectSyncAction::teardownItem{FileId("F")},
               [](Model& m) { (*m).mutate().items.at(FileId("F")).mutate().isCollapsed = false; });
    // A bool is printed as a number in the description, so false reads as `0`.
    EXPECT_NE(debugDescription(store.state()).find("isCollapsed: 0"), std::string::npos) << debugDescription(store.state());
}

// The sync-items publisher on a real root store of per-project models.
struct ModelsAction {
    // Adds the row if its id is new, otherwise changes only its state.
    struct putRow {
        ProjectId project;
        FileId id;
        SyncItemState state;
    };
    struct removeRow {
        ProjectId project;
        FileId id;
    };
    // Needs an existing row; the reducer does not create one for it.
    struct setProgress {
        ProjectId project;
        FileId id;
        double completed;
    };
    // One row goes and another comes in one write: the row count stays.
    struct swapRow {
        ProjectId project;
        FileId gone;
        FileId added;
    };
    STORE_ACTION(ModelsAction, SyncModels, putRow, removeRow, setProgress, swapRow);
};
STORE_ACTION_DEFINE(ModelsAction)

void reduceModels(const ModelsAction& a, store::DispatchingMutatingStore<SyncModels, ModelsAction> s) {
    // Gives a writable view of one project's rows. The project must have a model, as the unwrapped
    // result is used without a test; the steps below write only to P and Q, which the fixture
    // creates.
    auto rows = [&](const ProjectId& p) {
        return s[store::entryOf<SyncModels>(p)].unwrapped()->operator[](store::boxed(&_ProjectSyncModel::items));
    };
    using Rows = SyncRows;
    if (auto* x = a.as<ModelsAction::putRow>()) {
        auto entry = rows(x->project)[store::entryOf<Rows>(x->id)];
        // For a known id only the state is written, so the key set and the row's other fields
        // stay. Putting A a second time, now as `added`, is therefore a pure state change.
        if (auto row = entry.unwrapped())
            (*row)[store::boxed(&_SyncItem::state)] <<= x->state;
        else
            entry <<= sync_fixtures::row(x->id.rawValue.c_str(), x->state);
    }
    if (auto* x = a.as<ModelsAction::removeRow>()) rows(x->project).removeValue(x->id);
    // Both keys go through a single `modifyValues` call, so observers see one change from {B} to
    // {D} and never a moment with neither or both. Two separate writes would be two changes.
    if (auto* x = a.as<ModelsAction::swapRow>())
        rows(x->project).modifyValues({x->gone, x->added}, [&](const FileId& id, std::optional<SyncItem>& entry) {
            // Called for each of the two ids; an entry left empty is a removed row.
            if (id == x->gone)
                entry.reset();
            else
                entry = sync_fixtures::row(id.rawValue.c_str(), SyncItemState::processing);
        });
    if (auto* x = a.as<ModelsAction::setProgress>())
        (*rows(x->project)[store::entryOf<Rows>(x->id)].unwrapped())[store::boxed(&_SyncItem::progress)] <<=
            SyncItemProgress(SyncItemProgressKind::diff, false, ProgressModel(x->completed));
}

// Two projects, both without rows at first, so a test can tell changes in the followed project
// from changes next door.
struct ModelsFixture {
    std::shared_ptr<store::RootStore<ModelsAction>> root = store::RootStore<ModelsAction>::make(
        SyncModels{{ProjectId("P"), ProjectSyncModel(_ProjectSyncModel(ProjectId("P"), "Shop"))},
                   {ProjectId("Q"), ProjectSyncModel(_ProjectSyncModel(ProjectId("Q"), "Other"))}},
        &reduceModels);
    store::Store<SyncModels> models{root, store::StorePath()};
    std::vector<ProjectId> sent;
    // Holds the subscription. Being declared last, it is destroyed before `sent`, the list its
    // callback writes to.
    store::CancellablePtr token;

    void subscribe(const ProjectId& id) {
        // The first value arrives while `sink` is still running, so `sent` is already filled when
        // this returns.
        token = syncItemsUpdatedPublisher(models, id).sink([this](ProjectId p) { sent.push_back(std::move(p)); });
    }
};

TEST(SyncItemsUpdatedPublisher, SendsOncePerKeyDeliveryAndPerRowStateChange) {
    ModelsFixture f;
    const ProjectId p("P");
    f.subscribe(p);
    EXPECT_EQ(f.sent, std::vector<ProjectId>{p}) << "once on subscription, also without rows";

    struct Step {
        const char* what;
        ModelsAction action;
        // Compared exactly, so a change reported twice fails just like one that is missed.
        std::size_t sent;  // values sent by the step
    };
    // The steps build on each other and cannot be reordered freely. The rows of P go from {A} to
    // {A, B}, then to {B} after the removal, and to {D} after the swap. The last step proves that
    // the newly arrived row is observed too, not just the ones known earlier.
    const Step steps[] = {
        {"a row is added", ModelsAction::putRow{p, FileId("A"), SyncItemState::processing}, 1},
        {"a second row", ModelsAction::putRow{p, FileId("B"), SyncItemState::processing}, 1},
        {"a state changes", ModelsAction::putRow{p, FileId("A"), SyncItemState::added}, 1},
        // A write below a row that leaves the key set and the states as they were.
        {"a row's progress changes", ModelsAction::setProgress{p, FileId("B"), 0.5}, 0},
        {"another project's row", ModelsAction::putRow{ProjectId("Q"), FileId("C"), SyncItemState::added}, 0},
        {"a row is removed", ModelsAction::removeRow{p, FileId("A")}, 1},
        {"the remaining row changes", ModelsAction::putRow{p, FileId("B"), SyncItemState::remote}, 1},
        {"a row goes and another comes at once", ModelsAction::swapRow{p, FileId("B"), FileId("D")}, 1},
        {"the row that came is followed", ModelsAction::putRow{p, FileId("D"), SyncItemState::added}, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Cleared before each dispatch, so the count belongs to this step alone and leaves out the
        // value sent on subscription.
        f.sent.clear();
        f.root->dispatchAction(step.action);
        EXPECT_EQ(f.sent.size(), step.sent);
        for (const auto& id : f.sent) EXPECT_EQ(id, p);
    }
    // Cancelled, the chain sends nothing more.
    f.token->cancel();
    f.sent.clear();
    // B went away in the swap, so this adds a row to the followed project, which would have sent
    // one value before the cancellation.
    f.root->dispatchAction(ModelsAction::putRow{p, FileId("B"), SyncItemState::done});
    EXPECT_TRUE(f.sent.empty());
}

TEST(SyncItemsUpdatedPublisher, ProjectWithoutModelSendsOnce) {
    ModelsFixture f;
    // No model has this id, yet subscribing still delivers the id once.
    f.subscribe(ProjectId("none"));
    EXPECT_EQ(f.sent, std::vector<ProjectId>{ProjectId("none")});
    f.sent.clear();
    // A change in P, a project that does have a model, must not reach a subscriber of another id.
    f.root->dispatchAction(ModelsAction::putRow{ProjectId("P"), FileId("A"), SyncItemState::processing});
    EXPECT_TRUE(f.sent.empty());
}

}  // namespace sync_action_tests
