#include <gtest/gtest.h>

#include "DiffModelFixtures.h"
#include "tesselmodel/DiffViewModel.h"

namespace diff_selection_model_tests {

using namespace difftest;

namespace {
// Records every announcement an object makes, as "will:key" / "did:key".
struct Recorder {
    std::vector<std::string> events;
    std::shared_ptr<fundix::Observing> token;
    explicit Recorder(KeyValueObservable& object) {
        token = object.observe([this](KeyValueObservable::Phase phase, std::string_view key) {
            events.push_back((phase == KeyValueObservable::Phase::willChange ? "will:" : "did:") + std::string(key));
        });
    }
};
std::shared_ptr<DiffViewModel> row(std::string id, std::shared_ptr<DiffSelectionModel> model) {
    return DiffViewModel::make({.id = std::move(id), .statusIcon = std::make_shared<int>(1),
                                .conflictIcon = std::make_shared<int>(2), .selectionModel = std::move(model)});
}
}  // namespace

TEST(DiffSelectionModel, DefaultsAndModes) {
    auto model = DiffSelectionModel::make({.changes = {"a"}, .conflicts = {{"c", CheckmarkState::local}}});
    EXPECT_TRUE(model->isDiffSelected("x") && model->isDiffSelectable("x") && !model->isDiffHidden("x"));
    EXPECT_EQ(model->diffActionMode("x"), ActionMode::none);
    EXPECT_EQ(model->diffActionMode("c"), ActionMode::local);
    model->setActionMode(ActionMode::remote, "c");
    EXPECT_EQ(model->diffActionMode("c"), ActionMode::remote);
    model->setActionMode(std::nullopt, "c");
    EXPECT_EQ(model->diffActionMode("c"), ActionMode::local);
    model->setActionMode(ActionMode::none, "c");
    EXPECT_EQ(model->modes().at("c"), 13);
    EXPECT_EQ(model->diffActionMode("c"), ActionMode::none);
    model->setModes({{"c", 42}});
    EXPECT_EQ(model->diffActionMode("c"), ActionMode::none);
}

TEST(DiffSelectionModel, AnnouncesToTheRowOfTheId) {
    auto model = DiffSelectionModel::make({.changes = {}, .conflicts = {}});
    auto a = row("a", model);
    Recorder rowEvents(*a), modelEvents(*model);

    model->setDiffSelected("a", true);
    model->setDiffSelected("a", true);  // unchanged, still announced
    EXPECT_EQ(rowEvents.events, (std::vector<std::string>{"will:isSelected", "did:isSelected", "will:isSelected",
                                                          "did:isSelected"}));
    EXPECT_EQ(modelEvents.events, (std::vector<std::string>{"will:selectedIds", "did:selectedIds", "will:selectedIds",
                                                            "did:selectedIds"}));

    rowEvents.events.clear();
    model->setActionMode(ActionMode::local, "a");
    EXPECT_EQ(rowEvents.events,
              (std::vector<std::string>{"will:mode", "will:statusIcon", "did:mode", "did:statusIcon"}));

    // A second row for the id takes over; once released, nobody hears.
    auto second = row("a", model);
    Recorder secondEvents(*second);
    rowEvents.events.clear();
    model->setDiffHidden("a", true);
    EXPECT_TRUE(rowEvents.events.empty());
    EXPECT_EQ(secondEvents.events.size(), 2u);
    secondEvents.token.reset();
    second.reset();
    model->setDiffHidden("a", false);
    EXPECT_TRUE(rowEvents.events.empty());
}

TEST(DiffSelectionModel, ResetsSelectionAndApplyState) {
    auto model = DiffSelectionModel::make({.changes = {}, .conflicts = {{"k", CheckmarkState::conflict}}});
    auto a = row("a", model), b = row("b", model), k = row("k", model);
    model->setDiffSelected("a", true);
    model->setDiffSelected("b", false);
    model->setActionMode(ActionMode::local, "a");
    Recorder ra(*a), rb(*b), rk(*k);

    model->resetSelection();
    EXPECT_EQ(ra.events, (std::vector<std::string>{"will:isSelected", "did:isSelected"}));
    EXPECT_EQ(rb.events, ra.events);
    EXPECT_TRUE(model->selectedIds().empty());
    EXPECT_TRUE(model->isDiffSelected("b"));

    model->resetActionModes();
    EXPECT_TRUE(rk.events.empty());  // its mode came from the conflict

    model->disableSelection();
    EXPECT_EQ(model->selectableIds(), (DiffSelectionModel::Flags{{"a", false}, {"b", false}, {"k", false}}));
    auto lonely = DiffSelectionModel::make({.changes = {}, .conflicts = {}});
    lonely->disableSelection();
    EXPECT_TRUE(lonely->selectableIds().empty());

    auto copy = DiffSelectionModel::make({.changes = {"z"}, .conflicts = {}, .selectedByDefault = false});
    ra.events.clear();
    copy->applyState(*model);
    EXPECT_EQ(copy->selectableIds(), model->selectableIds());
    EXPECT_EQ(copy->changes(), std::vector<std::string>{"z"});
    EXPECT_FALSE(copy->defaultSelectedState);
    EXPECT_TRUE(ra.events.empty());
}

TEST(DiffViewModel, RowStateFollowsTheSelectionModel) {
    auto bare = row("x", nullptr);
    Recorder bareEvents(*bare);
    EXPECT_EQ(bare->mode(), 13);
    EXPECT_TRUE(bare->isHidden());
    EXPECT_FALSE(bare->isSelectable() || bare->isSelected());
    bare->setMode(rawValue(ActionMode::local));
    EXPECT_EQ(bareEvents.events, (std::vector<std::string>{"will:statusIcon", "did:statusIcon"}));

    auto model = DiffSelectionModel::make({.changes = {}, .conflicts = {{"c", CheckmarkState::conflict}}});
    auto c = row("c", model);
    auto conflictImage = c->statusIcon();
    c->setMode(rawValue(ActionMode::local));
    EXPECT_NE(c->statusIcon(), conflictImage);
    EXPECT_EQ(model->modes().at("c"), 4);

    // An untick on the row reaches the model, and so the tool's checkmark state.
    Recorder events(*c);
    c->setIsSelected(false);
    EXPECT_FALSE(model->isDiffSelected("c"));
    EXPECT_EQ(events.events, (std::vector<std::string>{"will:isSelected", "did:isSelected"}));
}

TEST(SketchDocumentDiffViewModel, ConflictsAndCheckmarkState) {
    auto a = threeWayArguments();
    a.conflicts = {{"x", CheckmarkState::conflict}, {"y", CheckmarkState::local}};
    a.baseLayers = {{"l", layer("base", false)}};
    a.localLayers = {{"l", layer("local", true)}, {"m", layer("m", true)}};
    a.remoteLayers = {{"l", layer("remote", true)}};
    SketchDocumentDiffViewModel vm(makeDocumentDiff(a));
    auto model = vm.selectionModel();
    EXPECT_EQ(model->changes(), (std::vector<std::string>{"l", "m"}));

    EXPECT_EQ(vm.numberOfConflicts(), 2);
    EXPECT_FALSE(vm.hasResolvedConflicts());
    int inspectorOpen = 0;
    for (const auto& id : vm.conflictsArray()) inspectorOpen += model->diffActionMode(id) == ActionMode::conflict;
    EXPECT_EQ(inspectorOpen, 1);

    model->setDiffSelected("y", false);
    vm.resolveConflicts(ActionMode::remote);
    EXPECT_EQ(vm.numberOfConflicts(), 0);
    EXPECT_TRUE(vm.hasResolvedConflicts());
    EXPECT_EQ(vm.checkmarksState(), (ConflictMap{{"x", CheckmarkState::remote}, {"y", CheckmarkState::cancel}}));
    vm.restartMerge();
    EXPECT_EQ(vm.checkmarksState(), (ConflictMap{{"x", CheckmarkState::conflict}, {"y", CheckmarkState::cancel}}));
    model->setActionMode(ActionMode::none, "x");
    EXPECT_EQ(vm.checkmarksState().at("x"), CheckmarkState::conflict);

    EXPECT_EQ(vm.mergedLayers().at("l").id, "base");
    EXPECT_EQ(vm.latestInfo(), info(131));
    auto two = twoWayArguments();
    two.base = _DocumentDiff::Info::none();
    EXPECT_EQ(SketchDocumentDiffViewModel(makeDocumentDiff(two)).latestInfo(), info(131));
    two.local = _DocumentDiff::Info::none();
    EXPECT_FALSE(SketchDocumentDiffViewModel(makeDocumentDiff(two)).latestInfo());
}

}  // namespace diff_selection_model_tests
