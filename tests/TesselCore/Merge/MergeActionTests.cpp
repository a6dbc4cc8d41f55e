/*
 * Checks that the merge actions and effects keep their stored JSON form. Lists holding one value
 * per case go through checkGoldens, which compares each value with its line in a golden file and
 * then decodes that line, so the list, the case names and the lines must share one order. Further
 * tests spell out the form for single cases, the sharing of routing requests between copies, and
 * the failures for unknown names. The values are built from a few constants at the top, and since
 * these end up in the encoded text, changing one also changes what the golden files must contain.
 */
#include <tesselcore/Merge/MergeBranchAction.h>
#include <tesselcore/Merge/MergeItemReducerAction.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "../FileState/FileStateFixtures.h"
#include "TestData.h"

namespace merge_action_tests {

using fundix::FilePath;
using fundix::Json;
using namespace tessel;
using namespace tesselcore;
using filestate_fixtures::repo;

const FileId F("F");
const RepoFilePtr base = repo("a.sketch", "1111111aaa");
const RepoFilePtr source = repo("a.sketch", "2222222bbb");
// Built from source, so it must stay below it: globals in one file are initialised from top to
// bottom.
const ResolvedFileRevision sourceRevision = ResolvedFileRevision::remote(source);

// The three entries cover an action without a value, an action with a value and no action at all.
// Tests below address them by position, so the order matters.
MergeDialogButtons buttons() {
    return MergeDialogButtons{{DialogButton("Restart", "\r", DialogResponse::restart), MergeBranchAction(MergeBranchAction::restartMerge{})},
                              {DialogButton("Remove", "r", DialogResponse::remove),
                               MergeBranchAction(MergeBranchAction::removeItem{F})},
                              {DialogButton("Cancel", "\x1b", DialogResponse::cancel), std::nullopt}};
}

// Compares each action's encoding with its line of the golden file, then reads the line back: to an
// action that writes the same line, or, for the cases whose payload has no decoding, to a decoding
// error naming the case.
// TESSEL_WRITE_GOLDENS=1 rewrites the file from the actions (review the difference before keeping it).
template <class A>
void checkGoldens(const std::vector<A>& actions, const char* file, const std::set<std::string>& undecodable) {
    // The loop uses the position of an action to index the case names, so the counts have to agree
    // first. This also fails when a case is added to the type but not to the list.
    ASSERT_EQ(actions.size(), store::caseNames<A>().size());
    const auto path = testsupport::dataFolder() / file;
    // Only the presence of the variable is looked at, not its value. The output stream closes at
    // the end of this block, so the reading below sees the complete file and the checks run as
    // usual.
    if (std::getenv("TESSEL_WRITE_GOLDENS")) {
        std::ofstream out(path);
        for (const auto& a : actions) out << fundix::toJson(a).dump() << "\n";
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing golden file " << file;
    std::string line;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::string& name = store::caseNames<A>()[i];
        // A file that is too short ends the check at the first case without a line, and the
        // message names that case.
        ASSERT_TRUE(std::getline(in, line)) << "golden file ends before " << name;
        SCOPED_TRACE(name + ": " + line);
        // Catches a list in the wrong order before the contents are compared, so the failure
        // speaks of names and not of a large JSON difference.
        ASSERT_EQ(store::caseName(actions[i]), name);
        // Both sides are compared as parsed JSON, so blanks in the golden line make no difference.
        EXPECT_EQ(fundix::toJson(actions[i]), Json::parse(line));
        if (undecodable.count(name)) {
            try {
                // If decoding returns, the next line records a failure. An exception other than
                // DecodingError is not caught here and fails the test as well.
                store::decodeAction<A>(fundix::Decoder(Json::parse(line)));
                ADD_FAILURE() << name << " decoded";
            } catch (const fundix::DecodingError& e) {
                EXPECT_NE(e.description().find(name), std::string::npos) << e.description();
            }
        } else {
            // A diff read back is a new one (diffs have no equality): the action writes the same line again.
            EXPECT_EQ(fundix::toJson(store::decodeAction<A>(fundix::Decoder(Json::parse(line)))), Json::parse(line));
        }
    }
    // Each line is written with a newline at its end, after which getline finds nothing more. One
    // extra line, even a blank one, makes this fail.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(MergeActions, ViewActionGoldens) {
    using V = MergeViewAction;
    // The type is given explicitly because a template argument cannot be deduced from a braced
    // list.
    checkGoldens<V>(
        {
            V::resolveRemovedModified{F, RemovedModifiedResolution::modify},
            V::resolveNameConflict{F, RenameConflictResolution::takeCustom("b.sketch")},
            V::updateCustomNameResolution{F, std::string("b.sketch")},
            V::cancelProgress{F},
            V::itemAction{F, MergeItemAction::inspect, std::string("layer-1")},
            V::commentUpdated{"Merge feature into main"},
            V::mergeStarted{},
            V::merge{},
            V::cancel{},
            V::cancelMerge{},
            V::mergeClosed{},
        },
        "merge_view_actions.jsonl", {});
}

std::vector<MergeBranchAction> oneOfEachBranchCase() {
    using B = MergeBranchAction;
    // One file that was modified on the source side is enough to give inputLoaded a payload that
    // is not empty.
    std::map<FileId, MergeBranchInput> inputs;
    inputs.emplace(F, MergeBranchInput(FilePath("a.sketch"), MergeModification::modifiedOnSource(base, source), std::nullopt,
                                       RepoFileRef(source)));
    // The entries stand in the order of the case names, which is also the order of the golden
    // lines. A new case needs its entry at the matching place here and a line at the same place in
    // the file.
    return {
        B::inputLoaded{MergeInput(inputs, std::vector<CommitItem>{})},
        B::resetItem{F},
        B::updateNameConflict{F},
        B::teardownItem{F},
        B::itemApplySelectionModel{F, filestate_fixtures::someDiff(), std::nullopt},
        B::removeItem{F},
        B::mergeViewAction{MergeViewAction::commentUpdated{"m"}},
        B::projectAction{ProjectId("P"), ProjectAction::setName{"Renamed"}},
        B::route(MergeRoutingAction::dialog{"Merge", "Restart the merge?", buttons()}),
        B::diffAction{DiffAction::cancel{F, base, sourceRevision}},
        B::threeWayDiffAction{ThreeWayDiffAction::cancel{F, base, sourceRevision, repo("a.sketch", "3333333ccc")}},
        B::previewAction{PreviewAction::localPreviewLoaded{F, {}}},
        B::checkmarksAction{CheckmarksAction::resolve{F, filestate_fixtures::someDiff(), CheckmarkState::local}},
        B::prepareFailed{SyncError::noItems()},
        B::mergeFailed{SyncError::aborted()},
        B::mergeProgressUpdated{0.5, std::string("Processing...")},
        B::fileStateUpdateNeeded{F},
        B::switchToBranchNeeded{BranchId("B")},
        B::switchToBranch{ProjectId("P"), "feature"},
        B::removeBranch{ProjectId("P"), BranchId("B")},
        B::removeBranchAndSwitch{ProjectId("P"), BranchId("B"), "main"},
        B::recreateBranch{ProjectId("P"), BranchId("B")},
        B::applySelectionModel{F, filestate_fixtures::someDiff(), std::nullopt},
        B::setProviderWantsAnonymizedUpload{ProjectId("P")},
        B::restartMerge{},
        B::mergeDone{},
    };
}

TEST(MergeActions, BranchActionGoldens) {
    // inputLoaded can be written but not read back, so for this case checkGoldens expects a
    // decoding error that mentions its name.
    checkGoldens(oneOfEachBranchCase(), "merge_branch_actions.jsonl", {"inputLoaded"});
}

TEST(MergeActions, RoutingActionGoldens) {
    using R = MergeRoutingAction;
    // The dialog's buttons hold branch actions, and a branch action can in turn hold a routing
    // action, so the two types nest in each other when encoded and decoded.
    checkGoldens<R>(
        {
            R::inspect{F, ProjectId("P"), filestate_fixtures::someDiff(), std::nullopt, std::string("layer-1"), "feature", "main"},
            R::dialog{"Merge", "Restart the merge?", buttons()},
            R::displayError{SyncError::noCommitMessage(), std::nullopt},
            R::report{SyncError::noDiff("no changes")},
            R::mergeBranch{},
            R::close{},
        },
        "merge_routing_actions.jsonl", {});
}

TEST(MergeActions, RowActionAndEffectGoldens) {
    using E = MergeItemEffect;
    // These effects name the file they concern, as in removeItem with F, because they leave the
    // row they come from.
    checkGoldens<E>(
        {
            E::diffAction{DiffAction::cancel{F, base, sourceRevision}},
            E::threeWayDiffAction{ThreeWayDiffAction::cancel{F, base, sourceRevision, repo("a.sketch", "3333333ccc")}},
            E::previewAction{PreviewAction::localPreviewLoaded{F, {}}},
            E::checkmarksAction{CheckmarksAction::resolve{F, filestate_fixtures::someDiff(), CheckmarkState::local}},
            E::routing{MergeRoutingAction::close{}},
            E::updateNameConflict{FileId("G")},
            E::removeItem{F},
        },
        "merge_item_effects.jsonl", {});
    using R = MergeItemReducerAction;
    // A failed ASSERT inside checkGoldens returns from that call only, so this second list is
    // checked even after a failure in the first. Row actions such as applySelectionModel and
    // updateNameConflict carry no file id, in contrast to the branch actions of the same name.
    checkGoldens<R>(
        {
            R::inspect{std::nullopt},
            R::itemAction{MergeItemAction::reload},
            R::diffAction{DiffAction::cancel{F, base, sourceRevision}},
            R::threeWayDiffAction{ThreeWayDiffAction::cancel{F, base, sourceRevision, repo("a.sketch", "3333333ccc")}},
            R::previewAction{PreviewAction::localPreviewLoaded{F, {}}},
            R::checkmarksAction{CheckmarksAction::resolve{F, filestate_fixtures::someDiff(), CheckmarkState::local}},
            R::applySelectionModel{filestate_fixtures::someDiff(), std::nullopt},
            R::resolveNameConflict{std::nullopt},
            R::updateCustomNameResolution{std::string("x.sketch")},
            R::resolveRemovedModifiedConflict{RemovedModifiedResolution::remove},
            R::reset{},
            R::teardown{},
            R::updateNameConflict{},
            R::cancelProgress{},
        },
        "merge_item_reducer_actions.jsonl", {});
}

TEST(MergeActions, ShapesOfTheEncoding) {
    struct Case {
        const char* name;
        Json encoded;
        Json expected;
    };
    // The number of values picks the form: none gives the bare name, one gives name and arg,
    // several give name and args in order. An absent optional keeps its place, so 0.25 without a
    // text becomes [0.25, null]. A nested action is written in its own form, which is why arg can
    // be the plain string "merge".
    const Case cases[] = {
        {"bare branch case", fundix::toJson(MergeBranchAction(MergeBranchAction::restartMerge{})), "restartMerge"},
        {"bare routing case", fundix::toJson(MergeRoutingAction(MergeRoutingAction::close{})), "close"},
        {"bare view case", fundix::toJson(MergeViewAction(MergeViewAction::merge{})), "merge"},
        {"one value", fundix::toJson(MergeBranchAction(MergeBranchAction::removeItem{F})), Json{{"name", "removeItem"}, {"arg", "F"}}},
        {"nested action", fundix::toJson(MergeBranchAction(MergeBranchAction::mergeViewAction{MergeViewAction::merge{}})),
         Json{{"name", "mergeViewAction"}, {"arg", "merge"}}},
        {"two values without labels", fundix::toJson(MergeBranchAction(MergeBranchAction::switchToBranch{ProjectId("P"), "main"})),
         Json{{"name", "switchToBranch"}, {"args", {"P", "main"}}}},
        {"fraction then text", fundix::toJson(MergeBranchAction(MergeBranchAction::mergeProgressUpdated{0.25, std::nullopt})),
         Json{{"name", "mergeProgressUpdated"}, {"args", {0.25, nullptr}}}},
        // The store's form, not the case label as key, and neither "action" nor "fileId".
        {"row effect", fundix::toJson(MergeItemEffect(MergeItemEffect::updateNameConflict{FileId("G")})),
         Json{{"name", "updateNameConflict"}, {"arg", "G"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.encoded, c.expected);
    }
    // A dialog's buttons keep their order and carry their actions.
    Json dialog = fundix::toJson(MergeRoutingAction(MergeRoutingAction::dialog{"T", "M", buttons()}));
    // Index 2 follows the title and the message. Each entry of the list is a pair whose second
    // element is the button's action.
    const Json& list = dialog["args"][2];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0][1], Json("restartMerge"));
    EXPECT_EQ(list[1][1], (Json{{"name", "removeItem"}, {"arg", "F"}}));
    // The cancel button has no action and writes null, so every entry remains a pair.
    EXPECT_EQ(list[2][1], Json(nullptr));
}

TEST(MergeActions, RoutingRequestIsSharedBetweenCopies) {
    auto action = MergeBranchAction::route(MergeRoutingAction::dialog{"T", "M", buttons()});
    auto copy = action;
    const auto& a = action.as<MergeBranchAction::routing>()->action;
    const auto& b = copy.as<MergeBranchAction::routing>()->action;
    // Comparing addresses and not values shows that copying an action does not clone the request
    // inside it.
    EXPECT_EQ(&a.get(), &b.get());
    auto* dialog = a->as<MergeRoutingAction::dialog>();
    // Both the case lookup and the buttons can be empty, so they are tested before the buttons are
    // dereferenced. Index 1 is the Remove button.
    ASSERT_TRUE(dialog && dialog->buttons);
    EXPECT_EQ((*dialog->buttons)[1].second, MergeBranchAction(MergeBranchAction::removeItem{F}));
}

TEST(MergeActions, UnknownNamesFailAsCorruptedData) {
    // Near misses of real names: a shortened one, one with a capital letter and an empty one. Each
    // text is well-formed JSON, so the error kind reflects the name and not the syntax.
    for (const char* text : {R"("restart")", R"({"name":"RemoveItem","arg":"F"})", R"({"name":"","arg":"F"})"}) {
        SCOPED_TRACE(text);
        try {
            store::decodeAction<MergeBranchAction>(fundix::Decoder(Json::parse(text)));
            ADD_FAILURE() << "decoded";
        } catch (const fundix::DecodingError& e) {
            EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::dataCorrupted);
        }
    }
}

// Its coding keys are checked with the other key sets (KeySetTests).
TEST(MergeItemEffect, NamesAndDecodingByName) {
    // Looking up a name gives nullopt when nothing matches exactly, whereas decoding a whole
    // action throws.
    EXPECT_EQ(store::nameFromString<MergeItemEffect>("removeItem"), MergeItemEffect::Name::removeItem);
    EXPECT_EQ(store::nameFromString<MergeItemEffect>("RemoveItem"), std::nullopt);
    EXPECT_EQ(store::nameFromString<MergeItemEffect>(""), std::nullopt);

    Json one = Json("G");
    fundix::Decoder decoder(one);
    // The flag is true here, where the value stands by itself, and false below, where the values
    // come as a list.
    store::ActionArguments args(decoder, true);
    EXPECT_EQ(MergeItemEffect::make(MergeItemEffect::Name::removeItem, args), MergeItemEffect(MergeItemEffect::removeItem{FileId("G")}));
    Json none = Json::array();
    fundix::Decoder emptyDecoder(none);
    store::ActionArguments empty(emptyDecoder, false);
    // removeItem needs a file id, so an empty list throws and no effect with an empty id is made.
    EXPECT_THROW(MergeItemEffect::make(MergeItemEffect::Name::removeItem, empty), fundix::DecodingError);
}

}  // namespace merge_action_tests
