// The merge screen's row reducer from state to state: reset, cancel and reload, the loaders' answers
// (and the late ones that must change nothing), the whole-file and layer decisions, previews,
// inspection and teardown.

#include <gtest/gtest.h>

#include "MergeItemRig.h"

namespace merge_item_flow_tests {

using namespace merge_item_rig;

// The two diff values share their kind and differ in the flag alone: false for a two-way load,
// true for a three-way one. Rows are compared with these constants, so a reducer that moved to the
// right state but set the other load's progress would still fail a case.
const SyncItemProgress kTwoWay{SyncItemProgressKind::diff, false, ProgressModel(-1.0)};
const SyncItemProgress kThreeWay{SyncItemProgressKind::diff, true, ProgressModel(-1.0)};
const SyncItemProgress kPreview{SyncItemProgressKind::preview, true, ProgressModel(-1.0)};
const SyncItemProgress kResolving{SyncItemProgressKind::resolving, true, ProgressModel(-1.0)};

using Change = std::function<void(_MergeItem&)>;

// A screen whose row `id` stands in `state` as the state entry leaves it, with `change` applied.
MergeBranchModel inState(const std::string& id, S state, const Change& change = {}) {
    // A fresh screen per call keeps the cases apart: what one test does to its row cannot reach
    // the next. Rows other than the one named keep what the standard inputs gave them.
    auto model = screen(standardInputs());
    auto& item = model.mutate().items.mutate().at(FileId(id)).mutate();
    item.state = state;
    // A row must look as the reducer would have left it, or the expected changes in the tests
    // would have to list corrections as well. Running states get their progress. The three-way,
    // target-side and conflict states also get the bothModified section, while loadingDiff and the
    // resolving states keep the section the inputs gave.
    switch (state) {
        case S::loadingDiff:
            item.progress = kTwoWay;
            break;
        case S::loadingTargetDiff:
            item.progress = kTwoWay;
            item.section = MergeItemSection::bothModified;
            break;
        case S::loading3wayDiff:
            item.progress = kThreeWay;
            item.section = MergeItemSection::bothModified;
            break;
        case S::generatingPreviews:
            item.progress = kPreview;
            break;
        case S::resolvingMine:
        case S::resolvingTheirs:
            item.progress = kResolving;
            break;
        case S::conflict:
        case S::conflictResolved:
        case S::loading3wayDiffCancelled:
        case S::loading3wayDiffFailed:
        case S::loadingTargetDiffCancelled:
        case S::loadingTargetDiffFailed:
            item.section = MergeItemSection::bothModified;
            break;
        // The remaining states, such as diffLoaded or renamed, differ from the starting row in the
        // state alone; a diff, a selection or an error comes in through `change`.
        default:
            break;
    }
    // Applied last, so a case can override the progress or section set above. The default is an
    // empty function, which must be tested first because calling one throws
    // std::bad_function_call.
    if (change) change(item);
    return model;
}

// Turns a change to one row into a change to the whole model, the form the rig takes for an
// expected outcome. The id and the change are captured by value because the returned function
// outlives the temporaries it is built from.
std::function<void(Model&)> on(const std::string& id, Change change) {
    return [id, change](Model& m) { change(row(m, id)); };
}

// Expected effects are compared as text, and the prefix is part of it. Loads and resolutions are
// expected in the background form, cancels and screen routes in the syncAfter form, so an action
// scheduled the wrong way fails even when its content is right.
std::string background(const B& action) { return "defaultBackground " + dump(action); }
std::string after(const B& action) { return "syncAfter " + dump(action); }

// A two-way diff runs from base to source with no third revision. With `changes` false the
// revisions stay the same and just the flag differs, which lets a test show that the missing
// changes, not the revisions, decide the outcome.
DocumentDiff twoWay(const std::string& path, bool changes = true) { return diffOf(path, kBase, kSource, std::nullopt, changes, false); }
// The revision order is base, target, source, so the target takes the place the source has in a
// two-way diff. The two flags say separately which side changed the document; the reducer picks
// the fallback to a two-way load from them.
DocumentDiff threeWay(ConflictMap conflicts, bool targetChanges = true, bool sourceChanges = true) {
    return diffOf("both.sketch", kBase, kTarget, kSource, targetChanges, sourceChanges, std::move(conflicts));
}
// Builds a selection from the diff's own changes and conflicts and lays `state` over them as the
// decisions. With the empty default nothing is decided, which is the selection a row gets when an
// open conflict first arrives or a merge is restarted.
SelectionModel selectionOf(const DocumentDiff& diff, ConflictMap state = {}) {
    return makeSelectionModel({.changes = diff->changes(), .conflicts = diff->conflicts, .state = std::move(state)});
}

// `to` picks the side: the source revision for an ordinary load, the target revision for a
// target-side one. The diff is passed separately, so a case can pair a source diff with the
// target's revision and show that the answer's revisions are what is matched.
B twoWayLoaded(const std::string& id, const std::string& path, const std::string& to, const DocumentDiff& diff) {
    return B::diffAction{DiffAction::diffLoaded{FileId(id), at(path, kBase), remoteAt(path, to), diff, FileDiffState::modified}};
}
// Names the same pair of revisions as a successful answer, since a failure too has to be assigned
// to the source or the target side before the row's next state can be chosen.
B twoWayFailed(const std::string& id, const std::string& path, const std::string& to) {
    return B::diffAction{DiffAction::diffLoadingFailed{FileId(id), at(path, kBase), remoteAt(path, to), DiffError::broken()}};
}
// The answer of a load that was cancelled or replaced meanwhile.
B stale(const B& answer) {
    // Calling the job ends it, and this happens before it is attached, so the answer is already
    // stale when it is sent. The answers the other helpers build have no job set here, and the
    // cases treat them as current.
    auto job = LoaderJob::make();
    job();
    if (const auto* a = answer.as<B::diffAction>()) {
        // The action is copied because the answer comes in as const; job, revisions and diff then
        // travel together in a new action.
        DiffAction action = a->action;
        action.job = job;
        return B::diffAction{std::move(action)};
    }
    if (const auto* a = answer.as<B::threeWayDiffAction>()) {
        ThreeWayDiffAction action = a->action;
        action.job = job;
        return B::threeWayDiffAction{std::move(action)};
    }
    // Other kinds of action come back unchanged, so wrapping one of them here would not make it
    // stale.
    return answer;
}
// The target revision comes second and the source third, as in threeWay(). The reducer compares
// them by position: the "sides swapped" case below exchanges the two and expects the row to stay
// as it is.
B threeWayLoaded(const DocumentDiff& diff) {
    return B::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{FileId("both"), at("both.sketch", kBase), remoteAt("both.sketch", kTarget),
                                                                at("both.sketch", kSource), diff, ThreeWayFileDiffState::conflict}};
}

// Walks through the ways a file can differ between base, source and target. Just the rows whose
// contents must be compared ask for a load; additions, removals, renames and name conflicts are
// settled from the input at once and expect no effect.
TEST(MergeItemReset, TheInputDecidesTheState) {
    struct Case {
        std::string id;
        Change change;
        std::vector<std::string> effects;
    };
    const auto both = MergeItemSection::bothModified;
    // Each change lists the fields that must differ from the starting row. The two one-sided
    // removals are told apart here: "smtr" loads base against source in its own section, "srtm"
    // loads base against target and moves to bothModified.
    const std::vector<Case> cases = {
        {"added", [](_MergeItem& i) { i.state = S::added; }, {}},
        {"modified", [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay; },
         {background(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))}},
        // Modified on the source and removed on the target: the same load as a source change.
        {"smtr", [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay; },
         {background(twoWayRequest("smtr", at("smtr.sketch", kBase), at("smtr.sketch", kSource)))}},
        {"srtm", [&](_MergeItem& i) { i.state = S::loadingTargetDiff, i.progress = kTwoWay, i.section = both; },
         {background(twoWayRequest("srtm", at("srtm.sketch", kBase), at("srtm.sketch", kTarget)))}},
        {"both", [&](_MergeItem& i) { i.state = S::loading3wayDiff, i.progress = kThreeWay, i.section = both; },
         {background(threeWayRequest("both", "both.sketch"))}},
        {"renamedMod", [](_MergeItem& i) { i.state = S::renamed; }, {}},
        {"removed", [](_MergeItem& i) { i.state = S::removed; }, {}},
        {"renameSource", [](_MergeItem& i) { i.state = S::renamed, i.rename = Rename(FilePath("rs.sketch"), FilePath("rs-new.sketch")); }, {}},
        {"renameTarget", [&](_MergeItem& i) { i.state = S::nameConflict, i.section = both; }, {}},
        {"renameBoth",
         [&](_MergeItem& i) {
             // Both sides renamed rb.sketch. The source's new name, rb-src.sketch, goes into
             // `rename` and the target's, rb-tgt.sketch, into `nameConflict`; a swap of the two
             // would offer the user each side's name as the other's.
             i.state = S::nameConflict, i.section = both;
             i.rename = Rename(FilePath("rb.sketch"), FilePath("rb-src.sketch"));
             i.nameConflict = Rename(FilePath("rb.sketch"), FilePath("rb-tgt.sketch"));
         },
         {}},
        {"renameNone", [](_MergeItem& i) { i.state = S::renamed; }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Rig rig(screen(standardInputs()));
        // The first reset takes the row from its starting state to the derived one. The second,
        // sent without an expected change, starts from that derived state and must arrive at the
        // same row.
        rig.send(B::resetItem{FileId(c.id)}, on(c.id, c.change));
        EXPECT_EQ(rig.effects(), c.effects);
        // Whatever state the row is in, a reset derives it afresh.
        rig.send(B::resetItem{FileId(c.id)});
        // Taken out without being compared: the second pass is about the row, and the request was
        // checked after the first.
        rig.effects();
    }
    // A row that was already resolved but holds no diff goes back to loading. The section is not
    // in the expected change because inState() has set it to bothModified already.
    Rig rig(inState("both", S::conflictResolved));
    rig.send(B::resetItem{FileId("both")}, on("both", [](_MergeItem& i) { i.state = S::loading3wayDiff, i.progress = kThreeWay; }));
    EXPECT_EQ(rig.effects(), std::vector<std::string>{background(threeWayRequest("both", "both.sketch"))});
}

// Cancelling a load needs two things to happen together: the row leaves its running state, and the
// loader is told to stop. The cancel action names the same file and revisions as the load's
// request, since that is what identifies the load.
TEST(MergeItemCancel, RunningLoadsAreStoppedAndTheRowMovesToItsCancelledState) {
    struct Case {
        const char* name;
        std::string id;
        S state;
        Change change;
        std::vector<std::string> effects;
        // Zero by default, so just the cases that expect a reported misuse give a number.
        std::size_t reports = 0;
    };
    // The diff loads have cancelled states of their own. Previews and resolutions do not: the row
    // returns to where it stood before, diffLoaded or modifiedOnSourceRemoved for previews and
    // conflict for a resolution, and no cancel action is expected. A cancelled resolution also
    // puts the row back into bothModified.
    const std::vector<Case> cases = {
        {"three-way", "both", S::loading3wayDiff, [](_MergeItem& i) { i.state = S::loading3wayDiffCancelled, i.progress.reset(); },
         {after(B::threeWayDiffAction{ThreeWayDiffAction::cancel{FileId("both"), at("both.sketch", kBase), remoteAt("both.sketch", kTarget),
                                                                 at("both.sketch", kSource)}})}},
        {"two-way of a file changed on both", "both", S::loadingDiff,
         [](_MergeItem& i) { i.state = S::loadingDiffCancelled, i.progress.reset(); },
         {after(B::diffAction{DiffAction::cancel{FileId("both"), at("both.sketch", kBase), remoteAt("both.sketch", kSource)}})}},
        {"target side", "srtm", S::loadingTargetDiff, [](_MergeItem& i) { i.state = S::loadingTargetDiffCancelled, i.progress.reset(); },
         {after(B::diffAction{DiffAction::cancel{FileId("srtm"), at("srtm.sketch", kBase), remoteAt("srtm.sketch", kTarget)}})}},
        {"previews of a file the target removed", "smtr", S::generatingPreviews,
         [](_MergeItem& i) { i.state = S::modifiedOnSourceRemoved, i.progress.reset(); },
         {}},
        {"previews", "modified", S::generatingPreviews, [](_MergeItem& i) { i.state = S::diffLoaded, i.progress.reset(); }, {}},
        {"resolving", "both", S::resolvingMine,
         [](_MergeItem& i) { i.state = S::conflict, i.progress.reset(), i.section = MergeItemSection::bothModified; },
         {}},
        {"resolving theirs", "both", S::resolvingTheirs,
         [](_MergeItem& i) { i.state = S::conflict, i.progress.reset(), i.section = MergeItemSection::bothModified; },
         {}},
        // Nothing to cancel: reported, then reset.
        {"loaded", "modified", S::diffLoaded, [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay; },
         {background(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))}, 1},
        // The input does not fit the load: reported, the row stays.
        {"three-way of a one-sided change", "modified", S::loading3wayDiff, {}, {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(inState(c.id, c.state));
        // A case without a change passes an empty function, which stands for a row that must stay
        // as it was. Both branches must have the same type, hence the explicit std::function.
        rig.view(MergeViewAction::cancelProgress{FileId(c.id)}, c.change ? on(c.id, c.change) : std::function<void(Model&)>());
        EXPECT_EQ(rig.effects(), c.effects);
        EXPECT_EQ(rig.reports(), c.reports);
    }
}

// Reload picks the load by the state the row is in, not by the input alone: the target-side states
// ask for base against target, the three-way state for all three revisions, and a failed preview
// run for previews of the diff already held.
TEST(MergeItemReload, CancelledAndFailedLoadsRunAgain) {
    struct Case {
        std::string id;
        S state;
        Change change;
        std::vector<std::string> effects;
        std::size_t reports = 0;
    };
    // Shared by the row and the expected preview request, because the request must carry the very
    // diff the row holds.
    const auto diff = twoWay("modified.sketch");
    const std::vector<Case> cases = {
        {"modified", S::loadingDiffCancelled, [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay; },
         {background(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))}},
        {"modified", S::loadingDiffFailed, [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay, i.error.reset(); },
         {background(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))}},
        {"srtm", S::loadingTargetDiffCancelled, [](_MergeItem& i) { i.state = S::loadingTargetDiff, i.progress = kTwoWay; },
         {background(twoWayRequest("srtm", at("srtm.sketch", kBase), at("srtm.sketch", kTarget)))}},
        {"srtm", S::loadingTargetDiffFailed, [](_MergeItem& i) { i.state = S::loadingTargetDiff, i.progress = kTwoWay, i.error.reset(); },
         {background(twoWayRequest("srtm", at("srtm.sketch", kBase), at("srtm.sketch", kTarget)))}},
        {"both", S::loading3wayDiffFailed, [](_MergeItem& i) { i.state = S::loading3wayDiff, i.progress = kThreeWay, i.error.reset(); },
         {background(threeWayRequest("both", "both.sketch"))}},
        // A failed source diff shows in the state a loaded one reaches, without a diff: it loads again.
        {"modified", S::diffLoaded, [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay, i.error.reset(); },
         {background(twoWayRequest("modified", at("modified.sketch", kBase), at("modified.sketch", kSource)))}},
        {"smtr", S::modifiedOnSourceRemoved, [](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay, i.error.reset(); },
         {background(twoWayRequest("smtr", at("smtr.sketch", kBase), at("smtr.sketch", kSource)))}},
        // A failed preview run is run again.
        {"modified", S::generatingPreviewsFailed, [](_MergeItem& i) { i.state = S::generatingPreviews, i.progress = kPreview; },
         {background(B::previewAction{PreviewAction::localPreview{FileId("modified"), diff, ProjectId("SP")}})}},
        // Nothing to reload: reported, then reset.
        {"both", S::conflict,
         [](_MergeItem& i) { i.state = S::loading3wayDiff, i.progress = kThreeWay, i.diff.reset(), i.selection.reset(), i.error.reset(); },
         {background(threeWayRequest("both", "both.sketch"))}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        // The offline error is put on all the rows, also on cancelled ones that would not normally
        // have one, so that its removal can be seen in each case.
        Rig rig(inState(c.id, c.state, [&](_MergeItem& i) {
            i.error = SyncError::offline();
            // The preview run needs a diff to work from, and the conflict row gets one so that
            // dropping it can be seen. The diffLoaded and modifiedOnSourceRemoved rows must stay
            // without: the missing diff is what marks them as failed loads.
            if (c.state == S::generatingPreviewsFailed || c.state == S::conflict) i.diff = diff;
        }));
        // The error is cleared in the expectation of each case here, including those whose own
        // change does not mention it. A reload that left it standing would show a failure next to
        // a running load.
        rig.command(c.id, MergeItemAction::reload, on(c.id, [&](_MergeItem& i) { c.change(i), i.error.reset(); }));
        EXPECT_EQ(rig.effects(), c.effects);
        EXPECT_EQ(rig.reports(), c.reports);
    }
}

// A row whose source diff failed offers what a failed load offers, not an inspection of a diff it lacks.
TEST(MergeItemReload, ARowWhoseSourceDiffFailedOffersAReload) {
    // The row is built directly, without a reducer, because the offered actions are worked out
    // from the row's own fields.
    for (S state : {S::diffLoaded, S::modifiedOnSourceRemoved}) {
        SCOPED_TRACE(std::string(rawValue(state)));
        _MergeItem failed(FileId("m"), FilePath("m.sketch"), state, MergeItemSection::onSource, "feature", "main");
        failed.error = SyncError(DiffError::broken());
        EXPECT_EQ(failed.actions(), (std::vector<MergeItemAction>{MergeItemAction::info, MergeItemAction::reload}));
        EXPECT_EQ(failed.defaultAction(), MergeItemAction::reload);
        // The copy keeps the state and swaps the error for a diff. The same state thus offers info
        // and reload in one row and inspect in the other, so code that looks at the state alone
        // would offer the wrong actions.
        _MergeItem loaded = failed;
        loaded.error.reset();
        loaded.diff = twoWay("m.sketch");
        EXPECT_EQ(loaded.actions(), std::vector<MergeItemAction>{MergeItemAction::inspect});
    }
}

// An answer about the row's revisions is taken in whatever state the row is; a stale one never.
TEST(MergeItemTwoWayResults, AnswersMatchedByRevisionsAndTakenUnlessStale) {
    struct Case {
        const char* name;
        std::string id;
        S state;
        Change setup;
        B answer;
        Change change;  // none: the row stays as it was
        std::vector<std::string> journal;
        std::size_t reports = 0;
    };
    // `unchanged` and `target` both lack changes but end differently. On the source side the row
    // becomes a plain rename or is removed from the list; on the target side it stays, as
    // removedOnSourceModified.
    const auto modified = twoWay("modified.sketch");
    const auto unchanged = twoWay("modified.sketch", false);
    const auto smtr = twoWay("smtr.sketch");
    const auto bothTwoWay = twoWay("both.sketch");
    const auto target = diffOf("srtm.sketch", kBase, kTarget, std::nullopt, false, false);
    const Rename rename(FilePath("modified.sketch"), FilePath("moved.sketch"));
    // A source failure leads to diffLoaded with an error and no diff, while a target failure has a
    // failed state of its own. Revisions of the wrong side are reported once; an answer about a
    // local file is passed over without a report.
    const std::vector<Case> cases = {
        {"source change", "modified", S::loadingDiff, {}, twoWayLoaded("modified", "modified.sketch", kSource, modified),
         [&](_MergeItem& i) { i.state = S::diffLoaded, i.diff = modified, i.progress.reset(); }},
        {"source change of a file the target removed", "smtr", S::loadingDiff, {}, twoWayLoaded("smtr", "smtr.sketch", kSource, smtr),
         [&](_MergeItem& i) { i.state = S::modifiedOnSourceRemoved, i.diff = smtr, i.progress.reset(); }},
        // The two-way fallback of a three-way load without target changes.
        {"source change of a file changed on both", "both", S::loadingDiff, {}, twoWayLoaded("both", "both.sketch", kSource, bothTwoWay),
         [&](_MergeItem& i) { i.state = S::diffLoaded, i.diff = bothTwoWay, i.progress.reset(); }},
        {"no change, renamed", "modified", S::loadingDiff, [&](_MergeItem& i) { i.rename = rename; },
         twoWayLoaded("modified", "modified.sketch", kSource, unchanged), [&](_MergeItem& i) { i.state = S::renamed, i.progress.reset(); }},
        {"no change", "modified", S::loadingDiff, {}, twoWayLoaded("modified", "modified.sketch", kSource, unchanged), {},
         {dump(B::removeItem{FileId("modified")})}},
        // Kept even without changes.
        {"target side", "srtm", S::loadingTargetDiff, {}, twoWayLoaded("srtm", "srtm.sketch", kTarget, target),
         [&](_MergeItem& i) { i.state = S::removedOnSourceModified, i.diff = target, i.progress.reset(); }},
        {"source failure", "modified", S::loadingDiff, {}, twoWayFailed("modified", "modified.sketch", kSource),
         [&](_MergeItem& i) { i.state = S::diffLoaded, i.error = SyncError(DiffError::broken()), i.progress.reset(); }},
        {"target failure", "srtm", S::loadingTargetDiff, {}, twoWayFailed("srtm", "srtm.sketch", kTarget),
         [&](_MergeItem& i) { i.state = S::loadingTargetDiffFailed, i.error = SyncError(DiffError::broken()), i.progress.reset(); }},
        {"other revisions", "modified", S::loadingDiff, {}, twoWayLoaded("modified", "modified.sketch", kTarget, modified), {}, {}, 1},
        {"a local file", "modified", S::loadingDiff, {},
         B::diffAction{DiffAction::diffLoaded{FileId("modified"), at("modified.sketch", kBase),
                                              ResolvedFileRevision::local(filestate_fixtures::disk("modified.sketch", 5)), modified,
                                              FileDiffState::modified}},
         {}},
        {"stale, in conflict", "both", S::conflict, [&](_MergeItem& i) { i.diff = threeWay({{"C1", CheckmarkState::conflict}}); },
         stale(twoWayLoaded("both", "both.sketch", kSource, bothTwoWay)), {}},
        {"stale failure, in conflict", "both", S::conflict, [&](_MergeItem& i) { i.diff = threeWay({{"C1", CheckmarkState::conflict}}); },
         stale(twoWayFailed("both", "both.sketch", kSource)), {}},
        {"stale, after a cancel", "srtm", S::loadingTargetDiffCancelled, {}, stale(twoWayLoaded("srtm", "srtm.sketch", kTarget, target)), {}},
        {"not stale, after a cancel", "srtm", S::loadingTargetDiffCancelled, {}, twoWayLoaded("srtm", "srtm.sketch", kTarget, target),
         [&](_MergeItem& i) { i.state = S::removedOnSourceModified, i.diff = target; }},
        {"not stale, the other side's state", "srtm", S::loadingDiff, {}, twoWayLoaded("srtm", "srtm.sketch", kTarget, target),
         [&](_MergeItem& i) { i.state = S::removedOnSourceModified, i.diff = target, i.progress.reset(), i.section = MergeItemSection::bothModified; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(inState(c.id, c.state, c.setup));
        rig.send(c.answer, c.change ? on(c.id, c.change) : std::function<void(Model&)>());
        // The removal of an unchanged row shows up here as a further action and not as a change to
        // the row. That is why the "no change" case has no expected change and yet is not a case
        // where nothing happens.
        EXPECT_EQ(rig.journal(), c.journal);
        // Holds for all cases: a two-way answer ends the loading, whichever way it turns out, and
        // asks for nothing more.
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
        EXPECT_EQ(rig.reports(), c.reports);
    }
}

TEST(MergeItemTwoWayResults, TheAnswerOfACancelledLoadIsStale) {
    Rig rig(inState("modified", S::loadingDiff));
    DiffAction answer = DiffAction::diffLoaded{FileId("modified"), at("modified.sketch", kBase), remoteAt("modified.sketch", kSource),
                                               twoWay("modified.sketch"), FileDiffState::modified};
    // The job is attached first and called afterwards, the reverse of the order in stale(). A load
    // cancelled while its answer is already under way must be noticed too, so staleness has to be
    // read when the answer is handled.
    answer.job = LoaderJob::make();
    (*answer.job)();
    rig.send(B::diffAction{answer});
}

// The diff's flags come first: changes on the source alone lead to a two-way load, and no changes
// at all to a rename or a removal. Otherwise the conflicts decide, and a single one still marked
// as conflict keeps the row in conflict.
TEST(MergeItemThreeWayResults, TheDiffDecidesBetweenConflictResolvedAndTheTwoWayFallback) {
    struct Case {
        const char* name;
        S state;
        Change setup;
        B answer;
        Change change;
        std::vector<std::string> effects;
        std::vector<std::string> journal;
    };
    // In `open`, C1 is undecided and C2 is not, so the row is in conflict because of C1 alone. In
    // `decided`, C1 is local and C2 is auto_, neither is open, and the row goes straight to
    // conflictResolved without any selection.
    const auto open = threeWay({{"C1", CheckmarkState::conflict}, {"C2", CheckmarkState::local}});
    const auto decided = threeWay({{"C1", CheckmarkState::local}, {"C2", CheckmarkState::auto_}});
    const auto sourceOnly = threeWay({}, false, true);
    const auto empty = threeWay({}, false, false);
    // `earlier` settles both conflicts of `open` and `partly` just C1. Both selections survive a
    // repeated load untouched, and both rows end in conflict: even with nothing left undecided,
    // the arriving diff sets the state, not the held decisions.
    const auto earlier = selectionOf(open, {{"C1", CheckmarkState::remote}, {"C2", CheckmarkState::local}});
    const auto partly = selectionOf(open, {{"C1", CheckmarkState::remote}});
    const Rename rename(FilePath("both.sketch"), FilePath("moved.sketch"));
    // Same diff and same file as a matching answer, with source and target exchanged. It must not
    // be taken, because the remote and local sides of the decisions would then refer to the wrong
    // revisions.
    const auto swapped = B::threeWayDiffAction{ThreeWayDiffAction::diffLoaded{
        FileId("both"), at("both.sketch", kBase), remoteAt("both.sketch", kSource), at("both.sketch", kTarget), open, ThreeWayFileDiffState::conflict}};
    const std::vector<Case> cases = {
        {"open conflicts", S::loading3wayDiff, {}, threeWayLoaded(open),
         [&](_MergeItem& i) { i.state = S::conflict, i.diff = open, i.selection = selectionOf(open), i.progress.reset(); }},
        // A repeated load keeps the decisions made so far; the row is a conflict again all the same.
        {"open conflicts, decisions held", S::loading3wayDiff, [&](_MergeItem& i) { i.selection = earlier; }, threeWayLoaded(open),
         [&](_MergeItem& i) { i.state = S::conflict, i.diff = open, i.progress.reset(); }},
        {"open conflicts, some decisions held", S::loading3wayDiff, [&](_MergeItem& i) { i.selection = partly; }, threeWayLoaded(open),
         [&](_MergeItem& i) { i.state = S::conflict, i.diff = open, i.progress.reset(); }},
        {"all decided", S::loading3wayDiff, [&](_MergeItem& i) { i.selection = earlier, i.error = SyncError::offline(); }, threeWayLoaded(decided),
         [&](_MergeItem& i) { i.state = S::conflictResolved, i.diff = decided, i.selection.reset(), i.error.reset(), i.progress.reset(); }},
        // Only the source changed the document: its two-way diff is asked for instead.
        {"source change only", S::loading3wayDiff, {}, threeWayLoaded(sourceOnly),
         [&](_MergeItem& i) { i.state = S::loadingDiff, i.progress = kTwoWay, i.section = MergeItemSection::onSource; },
         {background(twoWayRequest("both", at("both.sketch", kBase), at("both.sketch", kSource)))}},
        {"nothing changed, renamed", S::loading3wayDiff, [&](_MergeItem& i) { i.rename = rename; }, threeWayLoaded(empty),
         [&](_MergeItem& i) { i.state = S::renamed, i.progress.reset(); }},
        {"nothing changed", S::loading3wayDiff, {}, threeWayLoaded(empty), {}, {}, {dump(B::removeItem{FileId("both")})}},
        {"failure", S::loading3wayDiff, {},
         B::threeWayDiffAction{ThreeWayDiffAction::diffLoadingFailed{FileId("both"), at("both.sketch", kBase), remoteAt("both.sketch", kTarget),
                                                                     at("both.sketch", kSource), DiffError::broken()}},
         [&](_MergeItem& i) { i.state = S::loading3wayDiffFailed, i.error = SyncError(DiffError::broken()), i.progress.reset(); }},
        {"sides swapped", S::loading3wayDiff, {}, swapped, {}},
        // A stale answer changes nothing; any other is taken in whatever state the row is.
        {"stale, resolved", S::conflictResolved, [&](_MergeItem& i) { i.diff = decided; }, stale(threeWayLoaded(open)), {}},
        {"stale, cancelled", S::loading3wayDiffCancelled, {}, stale(threeWayLoaded(open)), {}},
        {"not stale, cancelled", S::loading3wayDiffCancelled, {}, threeWayLoaded(open),
         [&](_MergeItem& i) { i.state = S::conflict, i.diff = open, i.selection = selectionOf(open); }},
    };
    // Effects and journal are both checked, since the outcomes differ there: the source-only diff
    // asks for a new load, the unchanged document removes the row, and the other cases must do
    // neither.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(inState("both", c.state, c.setup));
        rig.send(c.answer, c.change ? on("both", c.change) : std::function<void(Model&)>());
        EXPECT_EQ(rig.effects(), c.effects);
        EXPECT_EQ(rig.journal(), c.journal);
    }
}

// Runs one row through the whole cycle without rebuilding it: resolve with mine, answer, restart,
// resolve with theirs, partial answer, failed run. Each step starts from what the one before left,
// so the order of the steps matters.
TEST(MergeItemResolution, WholeFileDecisionsAndTheirAnswers) {
    const auto diff = threeWay({{"C1", CheckmarkState::conflict}, {"C2", CheckmarkState::conflict}});
    const auto onSource = MergeItemSection::onSource;
    const auto both = MergeItemSection::bothModified;
    Rig rig(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = diff, i.selection = selectionOf(diff); }));
    // The section moves to onSource while the batch runs and returns to bothModified with the
    // answer. The selection is left alone meanwhile, so a cancelled run still has the earlier
    // decisions.
    rig.command("both", MergeItemAction::resolveMine,
                on("both", [&](_MergeItem& i) { i.state = S::resolvingMine, i.progress = kResolving, i.section = onSource; }));
    // The request carries the diff itself, and the batch value is what tells the two directions
    // apart: batchLocal for mine, batchRemote for theirs. effects() also empties the list, so the
    // later comparison sees just the second request.
    EXPECT_EQ(rig.effects(), std::vector<std::string>{background(
                                 B::checkmarksAction{CheckmarksAction::resolve{FileId("both"), diff, CheckmarkState::batchLocal}})});
    // An id in both lists ends cancelled (a decision); `res` has the last word.
    rig.send(B::checkmarksAction{CheckmarksAction::resolved{
                 FileId("both"), CheckmarkResponse{{{"C1", "C2"}}, {{"C1"}}, std::map<std::string, CheckmarkState>{{"C2", CheckmarkState::local}}}}},
             on("both", [&](_MergeItem& i) {
                 // C1 stands in both lists and ends as cancel; C2 stands in the first list, and
                 // the map then sets it to local. Neither is left as conflict, so the row counts
                 // as resolved.
                 i.state = S::conflictResolved, i.progress.reset(), i.section = both;
                 i.selection = selectionOf(diff, {{"C1", CheckmarkState::cancel}, {"C2", CheckmarkState::local}});
             }));
    // Restart drops the decisions.
    rig.command("both", MergeItemAction::restartMerge, on("both", [&](_MergeItem& i) { i.state = S::conflict, i.selection = selectionOf(diff); }));
    rig.command("both", MergeItemAction::resolveTheirs,
                on("both", [&](_MergeItem& i) { i.state = S::resolvingTheirs, i.progress = kResolving, i.section = onSource; }));
    EXPECT_EQ(rig.effects(), std::vector<std::string>{background(
                                 B::checkmarksAction{CheckmarksAction::resolve{FileId("both"), diff, CheckmarkState::batchRemote}})});
    // An answer that leaves a conflict undecided keeps the row in conflict.
    rig.send(B::checkmarksAction{CheckmarksAction::resolved{
                 FileId("both"), CheckmarkResponse{{}, {}, std::map<std::string, CheckmarkState>{{"C1", CheckmarkState::remote}}}}},
             on("both", [&](_MergeItem& i) {
                 // The answer decides C1 and says nothing about C2, which therefore stays open and
                 // holds the row in conflict. The answer starts from the restarted selection:
                 // nothing of the first run's decisions remains.
                 i.state = S::conflict, i.progress.reset(), i.section = both;
                 i.selection = selectionOf(diff, {{"C1", CheckmarkState::remote}});
             }));
    // A failed run.
    rig.command("both", MergeItemAction::resolveMine,
                on("both", [&](_MergeItem& i) { i.state = S::resolvingMine, i.progress = kResolving, i.section = onSource; }));
    rig.effects();
    rig.send(B::checkmarksAction{CheckmarksAction::resolveFailed{FileId("both"), CheckmarksError::other(fundix::Error(DiffError::broken()))}},
             on("both", [](_MergeItem& i) {
                 // A failed run has no decisions to apply. State, progress and error change; the
                 // section and the selection stay as they were while the run was going on.
                 i.state = S::resolvingFailed, i.progress.reset();
                 i.error = SyncError(CheckmarksError::other(fundix::Error(DiffError::broken())));
             }));
}

// Resolution answers name the row but carry no revisions, so they cannot be matched the way diff
// answers are. The row's state is what separates a late one from one that is awaited.
TEST(MergeItemResolution, ACancelledRunsLateAnswerDoesNotOverwriteLaterDecisions) {
    const auto diff = threeWay({{"C1", CheckmarkState::conflict}});
    Rig rig(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = diff, i.selection = selectionOf(diff); }));
    rig.command("both", MergeItemAction::resolveTheirs,
                on("both", [](_MergeItem& i) { i.state = S::resolvingTheirs, i.progress = kResolving, i.section = MergeItemSection::onSource; }));
    rig.effects();
    // The cancel puts the row back into conflict before the answer comes. From here on the row is
    // no longer resolving, which is the condition for the answers below to be dropped.
    rig.view(MergeViewAction::cancelProgress{FileId("both")},
             on("both", [](_MergeItem& i) { i.state = S::conflict, i.progress.reset(), i.section = MergeItemSection::bothModified; }));
    // The user decides by hand, leaving the conflict open.
    const auto mine = selectionOf(diff, {{"C1", CheckmarkState::conflict}});
    // An explicit conflict entry counts as undecided, just like a missing one: the selection is
    // stored and the state does not move.
    rig.send(B::itemApplySelectionModel{FileId("both"), diff, mine}, on("both", [&](_MergeItem& i) { i.selection = mine; }));
    // The batch run's answer arrives afterwards: nothing changes, the row still blocks the merge.
    rig.send(B::checkmarksAction{CheckmarksAction::resolved{FileId("both"), CheckmarkResponse{{{"C1"}}, {}, {}}}});
    // A late failure is dropped as well. Taking it would put the row into resolvingFailed with an
    // error although the user has gone on working.
    rig.send(B::checkmarksAction{CheckmarksAction::resolveFailed{FileId("both"), CheckmarksError::other(fundix::Error(DiffError::broken()))}});
}

TEST(MergeItemResolution, GuardsAgainstRowsWithoutDiff) {
    // Without a diff nothing is asked.
    {
        // The row is in the right state but has nothing to resolve. The command is reported once,
        // and no change and no request follow; a request without a diff could not be built.
        Rig rig(inState("both", S::conflict));
        rig.command("both", MergeItemAction::resolveMine);
        EXPECT_EQ(rig.reports(), 1u);
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
    // With a diff, the resolution is asked whatever the row's state.
    {
        // The diff is the condition for a resolution, not the state: a loaded two-way row goes
        // into resolving as well, without a report. The expected change leaves the section out, so
        // it must not move.
        const auto diff = twoWay("modified.sketch");
        Rig rig(inState("modified", S::diffLoaded, [&](_MergeItem& i) { i.diff = diff; }));
        rig.command("modified", MergeItemAction::resolveTheirs,
                    on("modified", [](_MergeItem& i) { i.state = S::resolvingTheirs, i.progress = kResolving; }));
        EXPECT_EQ(rig.reports(), 0u);
        EXPECT_EQ(rig.effects(), std::vector<std::string>{background(
                                     B::checkmarksAction{CheckmarksAction::resolve{FileId("modified"), diff, CheckmarkState::batchRemote}})});
    }
    // An answer reaching a row without selection leaves it in conflict.
    {
        // The answer lists C1, but the row has neither a diff nor a selection to apply it to. The
        // run still has to end, so the progress goes away and the row falls back to conflict,
        // where it blocks the merge.
        Rig rig(inState("both", S::resolvingMine));
        rig.send(B::checkmarksAction{CheckmarksAction::resolved{FileId("both"), CheckmarkResponse{{{"C1"}}, {}, {}}}},
                 on("both", [](_MergeItem& i) { i.state = S::conflict, i.progress.reset(), i.section = MergeItemSection::bothModified; }));
    }
    // Restart outside conflict: reported, selection dropped, reset.
    {
        const auto diff = twoWay("modified.sketch");
        // The held diff is the one for the row's base and source revisions, so the reset does not
        // load it again and the state stays diffLoaded. A row without a diff would go back to
        // loading, as the reset test shows.
        Rig rig(inState("modified", S::diffLoaded, [&](_MergeItem& i) { i.diff = diff, i.selection = selectionOf(diff); }));
        // The reset finds the source diff held and goes on with it.
        rig.command("modified", MergeItemAction::restartMerge, on("modified", [](_MergeItem& i) { i.selection.reset(); }));
        EXPECT_EQ(rig.reports(), 1u);
        EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    }
}

// After each stored selection the state is worked out again, in both directions: deciding the last
// conflict resolves the row, and reopening one puts it back into conflict.
TEST(MergeItemSelection, DecisionsMoveTheRowBetweenConflictAndResolved) {
    const auto diff = threeWay({{"C1", CheckmarkState::conflict}, {"C2", CheckmarkState::conflict}});
    Rig rig(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = diff, i.selection = selectionOf(diff); }));
    // C1 is local and C2 has no entry, so one conflict is still open and just the selection
    // changes. With `all`, C2 is remote as well and the row becomes conflictResolved.
    const auto one = selectionOf(diff, {{"C1", CheckmarkState::local}});
    rig.send(B::itemApplySelectionModel{FileId("both"), diff, one}, on("both", [&](_MergeItem& i) { i.selection = one; }));
    const auto all = selectionOf(diff, {{"C1", CheckmarkState::local}, {"C2", CheckmarkState::remote}});
    rig.send(B::itemApplySelectionModel{FileId("both"), diff, all}, on("both", [&](_MergeItem& i) { i.state = S::conflictResolved, i.selection = all; }));
    // No selection means no new decisions. The stored ones and the resolved state stay; they are
    // not cleared.
    rig.send(B::itemApplySelectionModel{FileId("both"), diff, std::nullopt});
    const auto reopened = selectionOf(diff, {{"C1", CheckmarkState::local}, {"C2", CheckmarkState::conflict}});
    rig.send(B::itemApplySelectionModel{FileId("both"), diff, reopened},
             on("both", [&](_MergeItem& i) { i.state = S::conflict, i.selection = reopened; }));
    // Decisions on a diff the row no longer holds are dropped; the reset takes up the held diff and
    // the decisions made on it.
    const auto older = diffOf("both.sketch", kBase, "4444444ddd", kSource, true, true, {{"C1", CheckmarkState::conflict}});
    // `older` has another target revision, so the decisions in `all` may concern conflicts the
    // held diff does not have. The held diff still fits the row's revisions, hence no change and
    // no new load.
    rig.send(B::itemApplySelectionModel{FileId("both"), older, all});
    EXPECT_EQ(rig.effects(), std::vector<std::string>{});
    // The reverse situation: the row itself holds the outdated diff, and the decisions belong to
    // the current one. They are dropped too, and the reset finds the held diff does not fit the
    // input, so diff and selection go and the three-way load starts.
    Rig moved(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = older, i.selection = selectionOf(older); }));
    moved.send(B::itemApplySelectionModel{FileId("both"), diff, all},
               on("both", [&](_MergeItem& i) { i.state = S::loading3wayDiff, i.progress = kThreeWay, i.diff.reset(), i.selection.reset(); }));
    EXPECT_EQ(moved.effects(), std::vector<std::string>{background(threeWayRequest("both", "both.sketch"))});

    // Not in conflict: reported with its message, reset, the selection not stored.
    const auto twoWayDiff = twoWay("modified.sketch");
    Rig loaded(inState("modified", S::diffLoaded, [&](_MergeItem& i) { i.diff = twoWayDiff; }));
    // No expected change is given: the row holds a fitting diff, so the reset leaves it in
    // diffLoaded, and the selection that was sent must not appear in it.
    loaded.send(B::itemApplySelectionModel{FileId("modified"), twoWayDiff, selectionOf(twoWayDiff)});
    auto reports = loaded.store.takeFailures();
    // An assertion and not an expectation, because the next line reads the first element and must
    // not run on an empty list.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Shouldn't apply selection model to non-conflicting file merge");
    loaded.effects();
}

// A preview answer returns the row to the state its diff had reached: modifiedOnSourceRemoved
// where the target removed the file, diffLoaded otherwise. Preview answers carry just the file id,
// so the generating state is the condition for taking them.
TEST(MergeItemPreviews, AnswersTakenOnlyWhileGenerating) {
    const auto diff = twoWay("smtr.sketch");
    const std::vector<PreviewSection> sections{PreviewSection{"Page", false, false, true, {}}};
    Rig rig(inState("smtr", S::generatingPreviews, [&](_MergeItem& i) { i.diff = diff; }));
    rig.send(B::previewAction{PreviewAction::localPreviewLoaded{FileId("smtr"), sections}},
             on("smtr", [&](_MergeItem& i) { i.state = S::modifiedOnSourceRemoved, i.progress.reset(), i.previews = sections; }));
    // A failed run ends in diffLoaded like a successful one, with the error added. The diff is
    // kept, since it loaded correctly and can still be inspected.
    Rig failing(inState("modified", S::generatingPreviews, [&](_MergeItem& i) { i.diff = diff; }));
    failing.send(B::previewAction{PreviewAction::localPreviewLoadingFailed{FileId("modified"), PreviewError::other(fundix::Error(DiffError::broken()))}},
                 on("modified", [&](_MergeItem& i) {
                     i.state = S::diffLoaded, i.progress.reset();
                     i.error = SyncError(PreviewError::other(fundix::Error(DiffError::broken())));
                 }));
    // Nothing stops a preview run: its answer reaching the conflict that replaced its row (a restarted
    // preparation) must not move it to a state that no longer blocks the merge.
    Rig late(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = diff; }));
    // Sent without an expected change, so neither the state nor the previews of the conflict row
    // may be touched.
    late.send(B::previewAction{PreviewAction::localPreviewLoaded{FileId("both"), sections}});
}

// These commands leave the row alone and ask the screen to show something, handing over what the
// row holds: diff and selection for an inspection, the error for info and report.
TEST(MergeItemRowCommands, InspectionAndErrorsGoToTheScreen) {
    const auto diff = threeWay({{"C1", CheckmarkState::conflict}});
    const auto selection = selectionOf(diff);
    Rig rig(inState("both", S::conflict, [&](_MergeItem& i) { i.diff = diff, i.selection = selection, i.error = SyncError::offline(); }));
    // The given element, C1, is passed on so the inspection can open at it. The resolve command
    // below leads to the same inspection with no element, which is why the two journal entries
    // differ in that field alone.
    rig.view(MergeViewAction::itemAction{FileId("both"), MergeItemAction::inspect, std::string("C1")});
    rig.command("both", MergeItemAction::resolve);
    EXPECT_EQ(rig.journal(),
              (std::vector<std::string>{
                  dump(B::route(MergeRoutingAction::inspect{FileId("both"), ProjectId("P"), diff, selection, std::string("C1"), "Source", "Target"})),
                  dump(B::route(MergeRoutingAction::inspect{FileId("both"), ProjectId("P"), diff, selection, std::nullopt, "Source", "Target"}))}));
    rig.command("both", MergeItemAction::info);
    rig.command("both", MergeItemAction::report);
    // Info and report carry the same error to different routes and are scheduled as effects, while
    // the inspections above appear in the journal.
    EXPECT_EQ(rig.effects(), (std::vector<std::string>{after(B::route(MergeRoutingAction::displayError{SyncError::offline(), std::nullopt})),
                                                        after(B::route(MergeRoutingAction::report{SyncError::offline()}))}));

    // Nothing to show: reported; a diff without visual changes gets its error instead.
    Rig bare(inState("modified", S::diffLoaded));
    bare.view(MergeViewAction::itemAction{FileId("modified"), MergeItemAction::inspect, std::nullopt});
    bare.command("modified", MergeItemAction::info);
    EXPECT_EQ(bare.reports(), 2u);
    // The diff is there but has no changes. That is an ordinary outcome and not a misuse, so the
    // user is told through an error display instead of a report.
    Rig invisible(inState("modified", S::diffLoaded, [](_MergeItem& i) { i.diff = twoWay("modified.sketch", false); }));
    invisible.view(MergeViewAction::itemAction{FileId("modified"), MergeItemAction::inspect, std::nullopt});
    EXPECT_EQ(invisible.effects(), std::vector<std::string>{after(B::route(MergeRoutingAction::displayError{SyncError::noVisualChangeset(), std::nullopt}))});
}

// Teardown stops a running load as a cancel would, with the same cancel action and the same
// following state, and then drops what the row has gathered. A row with nothing running keeps its
// state.
TEST(MergeItemTeardown, StopsWhatRunsAndClearsTheRow) {
    struct Case {
        std::string id;
        S state;
        S after;
        std::vector<std::string> effects;
    };
    const std::vector<Case> cases = {
        {"srtm", S::loadingTargetDiff, S::loadingTargetDiffCancelled,
         {after(B::diffAction{DiffAction::cancel{FileId("srtm"), at("srtm.sketch", kBase), remoteAt("srtm.sketch", kTarget)}})}},
        {"modified", S::loadingDiff, S::loadingDiffCancelled,
         {after(B::diffAction{DiffAction::cancel{FileId("modified"), at("modified.sketch", kBase), remoteAt("modified.sketch", kSource)}})}},
        {"modified", S::generatingPreviews, S::diffLoaded, {}},
        {"both", S::resolvingMine, S::conflict, {}},
        {"both", S::conflict, S::conflict, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        // One three-way diff serves all the rows, whatever their file: teardown drops the held
        // diff without comparing it to the row.
        const auto diff = threeWay({{"C1", CheckmarkState::conflict}});
        // The optional fields are all filled so that clearing each can be seen. The preview list
        // is empty but present, which differs from having no list, so the reset of that field
        // shows too.
        Rig rig(inState(c.id, c.state, [&](_MergeItem& i) {
            i.diff = diff, i.selection = selectionOf(diff), i.error = SyncError::offline();
            i.previews = std::vector<PreviewSection>{};
        }));
        rig.send(B::teardownItem{FileId(c.id)}, on(c.id, [&](_MergeItem& i) {
                     i.state = c.after;
                     // Matters for the resolving row, which inState() leaves in its original
                     // section and which must return to bothModified. For the row already in
                     // conflict the assignment changes nothing.
                     if (c.after == S::conflict) i.section = MergeItemSection::bothModified;
                     i.progress.reset(), i.diff.reset(), i.selection.reset(), i.error.reset(), i.previews.reset();
                 }));
        // Just the two load cases expect a cancel action. Previews and resolutions are left to
        // finish, and their late answers are kept out by the state the row has moved to.
        EXPECT_EQ(rig.effects(), c.effects);
    }
}

}  // namespace merge_item_flow_tests
