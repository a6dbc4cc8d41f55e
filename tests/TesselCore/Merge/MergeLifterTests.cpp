#include <tesselcore/Merge/MergeLifters.h>

#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/RootStore.h>

#include <gtest/gtest.h>

#include "../FileState/FileStateFixtures.h"
#include "AssertCapture.h"

namespace merge_lifter_tests {

using namespace tesselcore;
using namespace tessel;
using fundix::FilePath;
using filestate_fixtures::repo;
using B = MergeBranchAction;
using V = MergeViewAction;
using R = MergeItemReducerAction;
using E = MergeItemEffect;
using Journal = std::shared_ptr<std::vector<std::string>>;
using Root = store::RootStore<MergeBranchAction>;

std::string dump(const auto& action) { return fundix::toJson(action).dump(); }

MergeBranchModel modelWithRows(std::initializer_list<const char*> ids) {
    auto model = _MergeBranchModel::make(ProjectId("P"), BranchId("S"), fundix::SHA("1111111"), BranchId("T"), fundix::SHA("2222222"),
                                         "Project", "Merge S");
    auto& items = model.mutate().items.mutate();
    for (const char* id : ids)
        items.emplace(FileId(id), MergeItem(_MergeItem(FileId(id), FilePath(std::string(id) + ".sketch"), MergeItemState::unknown,
                                                       MergeItemSection::onSource, "S", "T")));
    return model;
}

// A branch reducer, a screen reducer and a row reducer that record what reaches them. The row of "A",
// on `reset`, asks three things of the merge in a row.
std::shared_ptr<Root> makeRoot(std::optional<MergeBranchModel> model, const Journal& journal) {
    store::Reducer<B> branch([journal](const B& a, store::DispatchingMutatingStore<std::optional<MergeBranchModel>, B>) {
        journal->push_back("branch " + dump(a));
    });
    store::Reducer<V, B> screen([journal](const V& a, store::DispatchingMutatingStore<MergeBranchModel, B> view) {
        journal->push_back("screen " + dump(a) + " on " + view.value()->projectName);
    });
    store::Reducer<R, E> row([journal](const R& a, store::DispatchingMutatingStore<MergeItem, E> view) {
        const std::string id = view.value()->id().rawValue;
        journal->push_back("row " + id + " " + dump(a));
        if (id == "A" && a.is<R::reset>()) {
            view.dispatch(store::EffectDispatchMethod::inCurrentScope(), E::updateNameConflict{FileId("B")});
            view.dispatch(store::EffectDispatchMethod::inCurrentScope(), E::routing{MergeRoutingAction::close{}});
            view.dispatch(store::EffectDispatchMethod::inCurrentScope(), E::removeItem{FileId("A")});
        }
    });
    auto reducer = branch | (screen ^ MergeViewActionLifter()) | (row ^ MergeItemReducerActionLifter());
    return Root::make(std::move(model), [reducer](const B& a, store::DispatchingMutatingStore<std::optional<MergeBranchModel>, B> s) {
        reducer(a, std::move(s));
    });
}

const RepoFilePtr base = repo("a.sketch", "1111111aaa");
const ResolvedFileRevision remote = ResolvedFileRevision::remote(repo("a.sketch", "2222222bbb"));

TEST(MergeLifters, BranchActionsReachTheRowTheyName) {
    const auto diff = filestate_fixtures::someDiff();
    const auto diffA = DiffAction(DiffAction::cancel{FileId("A"), base, remote});
    const auto threeWayB = ThreeWayDiffAction(ThreeWayDiffAction::cancel{FileId("B"), base, remote, base});
    const auto previewB = PreviewAction(PreviewAction::localPreviewLoaded{FileId("B"), {}});
    const auto checkmarksA = CheckmarksAction(CheckmarksAction::resolve{FileId("A"), diff, CheckmarkState::remote});
    struct Case {
        const char* name;
        B action;
        std::vector<std::string> below;  // what the screen and row reducers record, in order
    };
    const std::vector<Case> cases = {
        {"reset", B::resetItem{FileId("B")}, {"row B " + dump(R(R::reset{}))}},
        {"name check", B::updateNameConflict{FileId("B")}, {"row B " + dump(R(R::updateNameConflict{}))}},
        {"teardown", B::teardownItem{FileId("A")}, {"row A " + dump(R(R::teardown{}))}},
        {"row selection", B::itemApplySelectionModel{FileId("A"), diff, std::nullopt},
         {"row A " + dump(R(R::applySelectionModel{diff, std::nullopt}))}},
        {"branch-level selection", B::applySelectionModel{FileId("A"), diff, std::nullopt}, {}},
        {"no resolution of removed/modified", B::mergeViewAction{V::resolveRemovedModified{FileId("A"), std::nullopt}},
         {"screen " + dump(V(V::resolveRemovedModified{FileId("A"), std::nullopt})) + " on Project",
          "row A " + dump(R(R::resolveRemovedModifiedConflict{std::nullopt}))}},
        {"no name resolution", B::mergeViewAction{V::resolveNameConflict{FileId("A"), std::nullopt}},
         {"screen " + dump(V(V::resolveNameConflict{FileId("A"), std::nullopt})) + " on Project",
          "row A " + dump(R(R::resolveNameConflict{std::nullopt}))}},
        {"no custom name", B::mergeViewAction{V::updateCustomNameResolution{FileId("A"), std::nullopt}},
         {"screen " + dump(V(V::updateCustomNameResolution{FileId("A"), std::nullopt})) + " on Project",
          "row A " + dump(R(R::updateCustomNameResolution{std::nullopt}))}},
        {"cancel a row", B::mergeViewAction{V::cancelProgress{FileId("B")}},
         {"screen " + dump(V(V::cancelProgress{FileId("B")})) + " on Project", "row B " + dump(R(R::cancelProgress{}))}},
        {"inspect without argument", B::mergeViewAction{V::itemAction{FileId("A"), MergeItemAction::inspect, std::nullopt}},
         {"screen " + dump(V(V::itemAction{FileId("A"), MergeItemAction::inspect, std::nullopt})) + " on Project",
          "row A " + dump(R(R::inspect{std::nullopt}))}},
        {"inspect keeps its argument", B::mergeViewAction{V::itemAction{FileId("A"), MergeItemAction::inspect, std::string("L")}},
         {"screen " + dump(V(V::itemAction{FileId("A"), MergeItemAction::inspect, std::string("L")})) + " on Project",
          "row A " + dump(R(R::inspect{std::string("L")}))}},
        {"other commands drop it", B::mergeViewAction{V::itemAction{FileId("A"), MergeItemAction::reload, std::string("L")}},
         {"screen " + dump(V(V::itemAction{FileId("A"), MergeItemAction::reload, std::string("L")})) + " on Project",
          "row A " + dump(R(R::itemAction{MergeItemAction::reload}))}},
        {"command for a file without row", B::mergeViewAction{V::itemAction{FileId("Z"), MergeItemAction::reload, std::nullopt}},
         {"screen " + dump(V(V::itemAction{FileId("Z"), MergeItemAction::reload, std::nullopt})) + " on Project"}},
        {"comment", B::mergeViewAction{V::commentUpdated{"m"}}, {"screen " + dump(V(V::commentUpdated{"m"})) + " on Project"}},
        {"merge", B::mergeViewAction{V::merge{}}, {"screen " + dump(V(V::merge{})) + " on Project"}},
        {"two-way load", B::diffAction{diffA}, {"row A " + dump(R(R::diffAction{diffA}))}},
        {"two-way load of a file without row", B::diffAction{DiffAction::cancel{FileId("Z"), base, remote}}, {}},
        {"three-way load", B::threeWayDiffAction{threeWayB}, {"row B " + dump(R(R::threeWayDiffAction{threeWayB}))}},
        {"preview", B::previewAction{previewB}, {"row B " + dump(R(R::previewAction{previewB}))}},
        {"checkmarks", B::checkmarksAction{checkmarksA}, {"row A " + dump(R(R::checkmarksAction{checkmarksA}))}},
        {"remove", B::removeItem{FileId("A")}, {}},
        {"routing", B::route(MergeRoutingAction::close{}), {}},
        {"restart", B::restartMerge{}, {}},
        {"file state", B::fileStateUpdateNeeded{FileId("A")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto journal = std::make_shared<std::vector<std::string>>();
        auto root = makeRoot(modelWithRows({"A", "B"}), journal);
        root->dispatchAction(c.action);
        std::vector<std::string> expected{"branch " + dump(c.action)};
        expected.insert(expected.end(), c.below.begin(), c.below.end());
        EXPECT_EQ(*journal, expected);

        // Without a model nothing is lifted; the branch reducer still sees every action.
        auto bare = std::make_shared<std::vector<std::string>>();
        auto empty = makeRoot(std::nullopt, bare);
        empty->dispatchAction(c.action);
        EXPECT_EQ(*bare, std::vector<std::string>{"branch " + dump(c.action)});
    }
}

TEST(MergeLifters, RowEffectsBecomeBranchActionsInOrder) {
    auto journal = std::make_shared<std::vector<std::string>>();
    auto root = makeRoot(modelWithRows({"A", "B"}), journal);
    root->dispatchAction(B::resetItem{FileId("A")});
    const std::vector<std::string> expected = {
        "branch " + dump(B(B::resetItem{FileId("A")})),
        "row A " + dump(R(R::reset{})),
        // The name check comes back down to the row it names.
        "branch " + dump(B(B::updateNameConflict{FileId("B")})),
        "row B " + dump(R(R::updateNameConflict{})),
        "branch " + dump(B::route(MergeRoutingAction::close{})),
        "branch " + dump(B(B::removeItem{FileId("A")})),
    };
    EXPECT_EQ(*journal, expected);
}

TEST(MergeLifters, ScreenActionsOnTheModelStoreGoUpAndRowActionsDoNot) {
    const std::vector<V> screen = {
        V::resolveRemovedModified{FileId("Z"), RemovedModifiedResolution::remove},
        V::resolveNameConflict{FileId("Z"), RenameConflictResolution::takeTarget()},
        V::updateCustomNameResolution{FileId("Z"), std::string("n")},
        V::cancelProgress{FileId("Z")},
        V::itemAction{FileId("Z"), MergeItemAction::info, std::nullopt},
        V::commentUpdated{"m"},
        V::mergeStarted{},
        V::merge{},
        V::cancel{},
        V::cancelMerge{},
        V::mergeClosed{},
    };
    ASSERT_EQ(screen.size(), store::caseNames<V>().size());
    testsupport::AssertCapture capture;
    for (const auto& action : screen) {
        SCOPED_TRACE(store::caseName(action));
        auto journal = std::make_shared<std::vector<std::string>>();
        auto root = makeRoot(modelWithRows({"A"}), journal);
        store::Store<std::optional<MergeBranchModel>>(root, store::StorePath()).unwrapped().dispatch(action);
        EXPECT_EQ(*journal, (std::vector<std::string>{"branch " + dump(B(B::mergeViewAction{action})), "screen " + dump(action) + " on Project"}));
    }

    auto journal = std::make_shared<std::vector<std::string>>();
    auto root = makeRoot(modelWithRows({"A"}), journal);
    auto row = store::Store<std::optional<MergeBranchModel>>(root, store::StorePath())
                   .unwrapped()[store::boxed(&_MergeBranchModel::items)][store::boxed<MergeItemTable>()][store::entryOf<MergeItemTable>(FileId("A"))]
                   .unwrapped();
    EXPECT_TRUE(row.tryDispatch(R(R::reset{})));  // the lifter takes it and lifts nothing
    EXPECT_TRUE(journal->empty());
    EXPECT_TRUE(capture.failures().empty());
}

}  // namespace merge_lifter_tests
