// The merge screen's row reducer on a screen with one row per merge situation: the state entry of
// every state, reset, cancel and reload, the two-way and three-way answers, the resolutions and the
// selection model, the exact row after each action, what the rows send and the reports.

#include <gtest/gtest.h>

#include "MergeItemRig.h"

namespace merge_item_reducer_tests {

using namespace merge_item_rig;

// Differs in kind and in amount from the progresses a state entry sets below, so a row that keeps
// it by mistake shows up in the comparison.
const SyncItemProgress kOldProgress{SyncItemProgressKind::processing, false, ProgressModel(0.5)};
// Stands for both two-way loads, the source side and the target side. The three-way progress
// differs from it only in the flag.
const SyncItemProgress kTwoWay{SyncItemProgressKind::diff, false, ProgressModel(-1.0)};
const SyncItemProgress kThreeWay{SyncItemProgressKind::diff, true, ProgressModel(-1.0)};
const SyncItemProgress kPreview{SyncItemProgressKind::preview, true, ProgressModel(-1.0)};
const SyncItemProgress kResolving{SyncItemProgressKind::resolving, true, ProgressModel(-1.0)};

// One change, C1, marked as a conflict and with no decision taken. A decided selection passes
// `state` as well, for example C1 mapped to local.
SelectionModel someSelection(ConflictMap conflicts = {{"C1", CheckmarkState::conflict}}, ConflictMap state = {}) {
    return makeSelectionModel({.changes = {"C1"}, .conflicts = std::move(conflicts), .state = std::move(state)});
}

// A screen whose row `id` carries a progress, a diff that covers none of its loads, a selection and
// an error, in `state`.
MergeBranchModel prefilled(const std::string& id, S state = S::unknown) {
    // The id has to name a row that the standard inputs produce, since the entry is looked up with
    // at() and not added.
    auto model = screen(standardInputs());
    auto& item = model.mutate().items.mutate().at(FileId(id)).mutate();
    item.state = state;
    item.progress = kOldProgress;
    // The revisions matter: a diff that matched the requested load would be taken as the answer,
    // and the loading tests would then see no request.
    item.diff = diffOf("other.sketch", "9999999", "8888888", std::nullopt, true, false);
    item.selection = someSelection();
    // An error that no expected row sets itself, so a kept error (offline), a cleared one (none)
    // and a replaced one (invalidState) can be told apart.
    item.error = SyncError::offline();
    return model;
}

// Bits of a mask, so one int in a table row says which fields the entry empties. kProgress | kDiff
// | kSelection is 7, and adding kError gives 15.
enum Clear { kProgress = 1, kDiff = 2, kSelection = 4, kError = 8 };

// Enters each listed state from the same prefilled row. The lambda edits the expected model, so a
// field it leaves alone is expected to keep its prefilled value, which checks what is kept as well
// as what is cleared.
TEST(MergeItemStateEntry, EveryStateClearsWhatItDoesNotKeepAndSetsItsSection) {
    struct Case {
        S state;
        int clears;
        MergeItemSection section;
        std::optional<SyncItemProgress> progress;  // the progress set, when not cleared
    };
    const auto onSource = MergeItemSection::onSource;
    const auto both = MergeItemSection::bothModified;
    // The failed loads and the cancelled loads clear the same fields except for the error: a
    // failure keeps the error that explains it, a cancel drops it. The resolving states clear
    // nothing and replace the progress with their own.
    const std::vector<Case> cases = {
        {S::unknown, kProgress, both, {}},
        {S::conflict, kProgress, both, {}},
        {S::conflictResolved, kProgress, both, {}},
        {S::invalid, kProgress, both, {}},
        {S::added, kProgress | kDiff | kSelection, onSource, {}},
        {S::removed, kProgress | kDiff | kSelection, onSource, {}},
        {S::renamed, kProgress | kDiff | kSelection, onSource, {}},
        {S::loadingDiffFailed, kProgress | kDiff | kSelection, onSource, {}},
        {S::nameConflict, kProgress | kDiff | kSelection, both, {}},
        {S::loadingTargetDiffFailed, kProgress | kDiff | kSelection, both, {}},
        {S::loading3wayDiffFailed, kProgress | kDiff | kSelection, both, {}},
        {S::loadingDiffCancelled, kProgress | kDiff | kSelection | kError, onSource, {}},
        {S::loadingTargetDiffCancelled, kProgress | kDiff | kSelection | kError, both, {}},
        {S::loading3wayDiffCancelled, kProgress | kDiff | kSelection | kError, both, {}},
        {S::diffLoaded, kProgress, onSource, {}},
        {S::previewsLoaded, kProgress, onSource, {}},
        {S::generatingPreviewsFailed, kProgress, onSource, {}},
        {S::resolvingFailed, kProgress, onSource, {}},
        {S::modifiedOnSourceRemoved, kProgress | kSelection, onSource, {}},
        {S::removedOnSourceModified, kProgress, both, {}},
        {S::resolvingMine, 0, onSource, kResolving},
        {S::resolvingTheirs, 0, onSource, kResolving},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        // A new rig for every case, so no row, effect or report carries over from the state tested
        // before.
        Rig rig(prefilled("modified"));
        rig.enter("modified", c.state, [&](Model& m) {
            auto& item = row(m, "modified");
            item.state = c.state;
            item.section = c.section;
            if (c.clears & kProgress) item.progress.reset();
            // Set only for the resolving states, whose mask is 0, so this never undoes the reset
            // above it.
            if (c.progress) item.progress = c.progress;
            if (c.clears & kDiff) item.diff.reset();
            if (c.clears & kSelection) item.selection.reset();
            if (c.clears & kError) item.error.reset();
        });
        // None of these states starts work by being entered. Even the resolving states only mark
        // the row here.
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
        EXPECT_EQ(rig.journal(), std::vector<std::string>{});
    }
}

// Entering a loading state does two things at once: it marks the row with the matching progress
// and sends one request. The request is compared as text, including the file and both or all three
// revisions.
TEST(MergeItemStateEntry, LoadingStatesRequestTheirWork) {
    struct Case {
        const char* name;
        std::string id;
        S state;
        SyncItemProgress progress;
        MergeItemSection section;
        // The three diff loads drop the old diff, selection and error. Previews drop only the
        // error, because their request is built from the diff the row still holds.
        int clears;
        // The prefix tells how the effect is sent and the rest is the dumped action, so a wrong
        // file, revision or project fails the comparison.
        std::string effect;
    };
    const auto both = MergeItemSection::bothModified;
    const std::vector<Case> cases = {
        // A file changed on both branches shows its source change from the base to the source revision.
        {"two-way of a file changed on both", "both", S::loadingDiff, kTwoWay, MergeItemSection::onSource, kDiff | kSelection | kError,
         "defaultBackground " + dump(twoWayRequest("both", at("both.sketch", kBase), at("both.sketch", kSource)))},
        {"two-way of a source change", "modified", S::loadingDiff, kTwoWay, MergeItemSection::onSource, kDiff | kSelection | kError,
         "defaultBackground " + dump(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))},
        {"target side of a file the source removed", "srtm", S::loadingTargetDiff, kTwoWay, both, kDiff | kSelection | kError,
         "defaultBackground " + dump(twoWayRequest("srtm", at("srtm.sketch", kBase), at("srtm.sketch", kTarget)))},
        // The target is the local side and the source the remote side.
        {"three-way", "both", S::loading3wayDiff, kThreeWay, both, kDiff | kSelection | kError,
         "defaultBackground " + dump(threeWayRequest("both", "both.sketch"))},
        // Previews are asked for in the source branch's project, not the screen's.
        {"previews", "modified", S::generatingPreviews, kPreview, MergeItemSection::onSource, kError,
         "defaultBackground " + dump(B::previewAction{PreviewAction::localPreview{FileId("modified"),
                                                                                  diffOf("other.sketch", "9999999", "8888888", std::nullopt, true, false),
                                                                                  ProjectId("SP")}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(prefilled(c.id));
        // Only the loading row is expected here. The answer to the request is not played back, so
        // the progress is still set at the end.
        rig.enter(c.id, c.state, [&](Model& m) {
            auto& item = row(m, c.id);
            item.state = c.state;
            item.section = c.section;
            item.progress = c.progress;
            if (c.clears & kDiff) item.diff.reset();
            if (c.clears & kSelection) item.selection.reset();
            if (c.clears & kError) item.error.reset();
        });
        // Compared with a list of one, so a second request sent for the same entry fails too.
        EXPECT_EQ(rig.effects(), std::vector<std::string>{c.effect});
    }
}

// A load that cannot be built from the row's input ends in a failed state straight away: the row
// gets invalidState, one report is made and no request leaves.
TEST(MergeItemStateEntry, InputsThatDoNotFitTheLoadFailTheRow) {
    struct Case {
        const char* name;
        std::string id;
        S state;
        // Not always the failure of the load that was asked for. A three-way load of a file
        // changed on one side ends in loadingDiffFailed, in the source section.
        S failed;
        MergeItemSection section;
        bool diffKept;
    };
    const std::vector<Case> cases = {
        {"two-way without a source change", "added", S::loadingDiff, S::loadingDiffFailed, MergeItemSection::onSource, false},
        // Never back into the target load itself.
        {"target load of a file the source did not remove", "modified", S::loadingTargetDiff, S::loadingTargetDiffFailed,
         MergeItemSection::bothModified, false},
        {"three-way of a file changed on one side", "modified", S::loading3wayDiff, S::loadingDiffFailed, MergeItemSection::onSource, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(prefilled(c.id));
        rig.enter(c.id, c.state, [&](Model& m) {
            auto& item = row(m, c.id);
            item.state = c.failed;
            item.section = c.section;
            item.progress.reset();
            item.diff.reset();
            item.selection.reset();
            // Replaces the offline error from the prefilled row, so the row shows why this load
            // failed and not an older problem.
            item.error = SyncError::invalidState();
        });
        EXPECT_EQ(rig.reports(), 1u);
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
}

// A preview request needs the row's diff and the project of the source branch. Each block takes
// one of them away and expects the same failed row, with the selection kept.
TEST(MergeItemStateEntry, PreviewsWithoutDiffOrSourceBranchFail) {
    // No diff on the row.
    {
        auto model = prefilled("modified");
        // Removed before the rig is built, so the missing diff is part of the starting model and
        // not a change the rig would have to account for.
        model.mutate().items.mutate().at(FileId("modified")).mutate().diff.reset();
        Rig rig(model);
        rig.enter("modified", S::generatingPreviews, [](Model& m) {
            auto& item = row(m, "modified");
            item.state = S::generatingPreviewsFailed;
            item.progress.reset();
            item.error = SyncError::invalidState();
        });
        EXPECT_EQ(rig.reports(), 1u);
    }
    // No record of the source branch.
    {
        // The diff is present this time, but the empty TesselState has no source branch to read
        // the project from, so the request cannot be addressed.
        Rig rig(prefilled("modified"), TesselState{});
        rig.enter("modified", S::generatingPreviews, [](Model& m) {
            auto& item = row(m, "modified");
            item.state = S::generatingPreviewsFailed;
            item.progress.reset();
            item.error = SyncError::invalidState();
        });
        EXPECT_EQ(rig.reports(), 1u);
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
}

// When the row already holds the diff that a load would ask for, the entry skips the request and
// goes straight on to the state after the answer. The match is on file and revisions.
TEST(MergeItemStateEntry, AHeldDiffGoesOnAsAFreshAnswer) {
    // Two-way: the row moves on as the loaded diff would take it, with no request in flight.
    {
        auto model = prefilled("modified", S::loadingDiffFailed);
        // Same path, base and source revision as the two-way request for this row. The prefilled
        // diff, with its other revisions, would have led to a request instead.
        auto held = diffOf("modified.sketch", kBase, kSource, std::nullopt, true, false);
        model.mutate().items.mutate().at(FileId("modified")).mutate().diff = held;
        Rig rig(model);
        // The error is not touched here, so the offline error is expected to stay. A load that
        // really sends its request clears it.
        rig.enter("modified", S::loadingDiff, [&](Model& m) {
            auto& item = row(m, "modified");
            item.state = S::diffLoaded;
            item.progress.reset();
            item.selection.reset();
        });
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
    // Target side.
    {
        auto model = prefilled("srtm");
        // Runs from the base to the target revision, which is what the target load asks for. A
        // diff from the base to the source would not answer it.
        auto held = diffOf("srtm.sketch", kBase, kTarget, std::nullopt, false, false);
        model.mutate().items.mutate().at(FileId("srtm")).mutate().diff = held;
        Rig rig(model);
        rig.enter("srtm", S::loadingTargetDiff, [&](Model& m) {
            auto& item = row(m, "srtm");
            item.state = S::removedOnSourceModified;
            item.section = MergeItemSection::bothModified;
            item.progress.reset();
            item.selection.reset();
        });
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
    // Three-way: the same result as a fresh load: the row is a conflict of the diff again, and the
    // decisions already made on it stand.
    {
        auto model = prefilled("both", S::conflictResolved);
        // A three-way diff names the base, then the target as the local side, then the source as
        // the remote side.
        auto held = diffOf("both.sketch", kBase, kTarget, kSource, true, true, {{"C1", CheckmarkState::conflict}});
        auto& item = model.mutate().items.mutate().at(FileId("both")).mutate();
        item.diff = held;
        // C1 is already decided as local. The expected row below leaves the selection alone, so
        // this decision has to survive although the state goes back from conflictResolved to
        // conflict.
        item.selection = someSelection({{"C1", CheckmarkState::conflict}}, {{"C1", CheckmarkState::local}});
        Rig rig(model);
        rig.enter("both", S::loading3wayDiff, [&](Model& m) {
            auto& item = row(m, "both");
            item.state = S::conflict;
            item.section = MergeItemSection::bothModified;
            item.progress.reset();
            item.error.reset();
        });
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
}

// `rename` takes the source branch's rename, and `nameConflict` takes the target's only when both
// branches renamed the file to different paths. A rename on the target alone leaves both fields
// empty.
TEST(MergeItemStateEntry, RenameFieldsFollowTheInput) {
    struct Case {
        std::string id;
        std::optional<Rename> rename;
        std::optional<Rename> nameConflict;
        MergeItemSection section;
    };
    const std::vector<Case> cases = {
        {"renameSource", Rename(FilePath("rs.sketch"), FilePath("rs-new.sketch")), std::nullopt, MergeItemSection::onSource},
        {"renameTarget", std::nullopt, std::nullopt, MergeItemSection::onSource},
        // Renamed apart on both branches: whatever the state, the row is in the section of both.
        {"renameBoth", Rename(FilePath("rb.sketch"), FilePath("rb-src.sketch")), Rename(FilePath("rb.sketch"), FilePath("rb-tgt.sketch")),
         MergeItemSection::bothModified},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Rig rig(screen(standardInputs()));
        // resolvingMine clears nothing, so apart from the state and progress the differences
        // between the cases come from the rename in the input.
        rig.enter(c.id, S::resolvingMine, [&](Model& m) {
            auto& item = row(m, c.id);
            item.state = S::resolvingMine;
            item.progress = kResolving;
            item.rename = c.rename;
            item.nameConflict = c.nameConflict;
            item.section = c.section;
        });
    }
    // Both branches renamed the file to one path: no name conflict.
    auto inputs = standardInputs();
    // Replaces the standard input of this row, where the two new names differ (rb-src.sketch and
    // rb-tgt.sketch), with one where both branches chose rb-same.sketch.
    inputs.insert_or_assign("renameBoth", inputOf("rb.sketch", MergeModification::rename(),
                                                  MergeRename::both(Rename(FilePath("rb.sketch"), FilePath("rb-same.sketch")),
                                                                    Rename(FilePath("rb.sketch"), FilePath("rb-same.sketch")))));
    Rig rig(screen(inputs));
    rig.enter("renameBoth", S::renamed, [](Model& m) {
        auto& item = row(m, "renameBoth");
        item.state = S::renamed;
        item.rename = Rename(FilePath("rb.sketch"), FilePath("rb-same.sketch"));
    });
}

// The row stays in the table while its input is gone. Each action on it must change nothing, send
// nothing and make one report.
TEST(MergeItemStateEntry, ARowWithoutInputIsLeftAsItWas) {
    auto model = prefilled("modified");
    model.mutate().input.mutate().erase(FileId("modified"));
    Rig rig(model);
    // One state that only settles the row and one that would send a request, as both need the
    // input.
    for (S state : {S::diffLoaded, S::loadingDiff})
        rig.enter("modified", state);
    rig.send(B::resetItem{FileId("modified")});
    rig.send(B::updateNameConflict{FileId("modified")});
    rig.view(MergeViewAction::cancelProgress{FileId("modified")});
    // Two state entries, the reset, the name conflict update and the cancel make five reports, one
    // for each.
    EXPECT_EQ(rig.reports(), 5u);
    EXPECT_EQ(rig.effects(), std::vector<std::string>{});
}

// The first entry brings the row to its final values. The observers are attached after it, so only
// the second entry is counted.
TEST(MergeItemStateEntry, ReenteringTheSameStateNotifiesNobody) {
    Rig rig(screen(standardInputs()));
    rig.enter("renameBoth", S::nameConflict, [](Model& m) {
        auto& item = row(m, "renameBoth");
        item.state = S::nameConflict;
        item.section = MergeItemSection::bothModified;
        item.rename = Rename(FilePath("rb.sketch"), FilePath("rb-src.sketch"));
        item.nameConflict = Rename(FilePath("rb.sketch"), FilePath("rb-tgt.sketch"));
    });
    // Observers of the fields the entry writes only when they change.
    auto item = rig.store.store().unwrapped()[store::boxed(&_MergeBranchModel::items)][store::boxed<MergeItemTable>()]
                    [store::entryOf<MergeItemTable>(FileId("renameBoth"))]
                    .unwrapped();
    int writes = 0;
    // Holds `writes` by reference. The tokens are declared later and so are destroyed first, which
    // keeps the counter alive for as long as they exist.
    auto count = [&writes](store::Observing&, const auto&) { ++writes; };
    std::vector<store::ObservingToken> tokens;
    // Delivery in the same call, so the counter is up to date when it is read. With a later
    // delivery, zero would prove nothing.
    auto sync = store::StoreObservingDispatchMethod::sync();
    tokens.push_back(item.observe(store::KeyPath<MergeItem, S>(store::boxed(&_MergeItem::state)), {}, sync, count));
    tokens.push_back(item.observe(store::KeyPath<MergeItem, std::optional<SyncItemProgress>>(store::boxed(&_MergeItem::progress)), {}, sync, count));
    tokens.push_back(item.observe(store::KeyPath<MergeItem, std::optional<Rename>>(store::boxed(&_MergeItem::rename)), {}, sync, count));
    tokens.push_back(item.observe(store::KeyPath<MergeItem, std::optional<Rename>>(store::boxed(&_MergeItem::nameConflict)), {}, sync, count));
    tokens.push_back(item.observe(store::KeyPath<MergeItem, MergeItemSection>(store::boxed(&_MergeItem::section)), {}, sync, count));
    // No expectation is passed, as the row must stay exactly as the first entry left it.
    rig.enter("renameBoth", S::nameConflict);
    EXPECT_EQ(writes, 0);
}

}  // namespace merge_item_reducer_tests
