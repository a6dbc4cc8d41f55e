// The per-file merge inputs made from the change set of a branch merge, one case per combination of
// the source's and the target's change, and the items a merge into the main branch pulls back.

#include <gtest/gtest.h>

#include <ravelin/MergeInputConversion.h>

#include "AssertCapture.h"

namespace merge_input_conversion_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;

namespace {

// Every case works on this one id, so the change maps and the origin maps that changeSetOf fills
// all meet on the same key.
const FileId F("F");
// The two parents differ so that an expected base shows which side it was taken from.
const SHA sourceParent("SP"), targetParent("TP");

RepoFilePtr P(const char* path, const SHA& revision) { return RepoFilePtr{FilePath(path), revision, {}, {}}; }
// S and T differ in both path and revision, so a result that takes the wrong side's file cannot
// compare equal by chance.
const RepoFilePtr S = P("s.sketch", SHA("S1"));
const RepoFilePtr T = P("t.sketch", SHA("T1"));
Rename R(const char* from, const char* to) { return Rename(FilePath(from), FilePath(to)); }

// One row of the table below. Rows are filled by position, so a new field belongs at the end with
// a default, or the later values of the existing rows shift into the wrong fields.
struct Case {
    const char* name;
    MergeModificationRef source;
    // Empty means that the target did not touch the file: the target's change map then has no
    // entry at all.
    std::optional<MergeModificationRef> target;
    // The path the file had on that side before its change. An empty value leaves the file out of
    // the origin map, which is how the "without origin" and "unknown" rows are made.
    std::optional<const char*> origS = "os.sketch";
    std::optional<const char*> origT = "ot.sketch";
    // When this is empty only the reports and the absence of pullback items and input are checked,
    // so the path and the rename of such a row have no effect.
    std::optional<MergeModification> modification;  // none: no entry
    // The path the entry is filed under. Where the target changed the file it is the path in the
    // target's change, even for a deletion (row 12 expects gone.sketch). For an untouched target
    // it is mostly the target's origin, or s.sketch when the target does not know the file; row 16
    // expects the source's origin, os.sketch.
    const char* filePath = "";
    // Which side's move the entry reports. If the target's move ends where the source's begins, as
    // in ot.sketch to t.sketch and then t.sketch to s.sketch, the rows expect only the source's
    // move. It can be empty although a path changed: row 5 is filed under t.sketch with no rename.
    std::optional<MergeRename> rename = std::nullopt;
    // The assertion messages the conversion must raise, compared as a whole list, so an extra
    // message fails the case just as a missing one does.
    std::vector<std::string> reports = {};
    // Only one row sets this to master. It repeats the changes of "14 modified on both", and the
    // expected base moves from ot.sketch at TP to os.sketch at SP.
    const char* sourceBranch = "feature";
};

// Builds a change set in which the source always has one change to F, while the target's change
// and both origins are present only if the row gives them.
MergeModificationChangeSet changeSetOf(const Case& c) {
    MergeModificationChangeSet::Paths os, ot;
    if (c.origS) os[F] = FilePath(*c.origS);
    if (c.origT) ot[F] = FilePath(*c.origT);
    MergeModificationChangeSet::Changes target;
    if (c.target) target.emplace(F, *c.target);
    return MergeModificationChangeSet({{F, c.source}}, os, sourceParent, target, ot, targetParent);
}

using M = MergeModification;
using MR = MergeModificationRef;
// This path equals neither origin, so a result tells whether its path came from the deletion or
// from the origin map: row 1 expects ot.sketch, row 12 gone.sketch.
const auto del = MR::deleted(FilePath("gone.sketch"));
// The three kinds share one file, so rows differ by the kind of change alone. These constants are
// initialised in the order they are written and must stay below S and T.
const auto addS = MR::added(S), modS = MR::modified(S), renS = MR::renamed(S);
const auto addT = MR::added(T), modT = MR::modified(T), renT = MR::renamed(T);
// An expected base joins a side's origin path with that side's parent revision, for example
// ot.sketch at TP. No change in the table carries such a pair, so the conversion has to put it
// together itself.
const auto baseOS = P("os.sketch", sourceParent), baseOT = P("ot.sketch", targetParent);

}  // namespace

// The number in a row's name encodes the pair of changes. The source runs through deleted, added,
// modified and renamed in blocks of five, and inside a block the target runs through untouched,
// deleted, added, modified and renamed. Modified on both is thus the fourth row of the third
// block, 14. Rows that share a number vary the origins or the source branch.
TEST(MergeInputConversionTest, EachCombinationOfSourceAndTargetChange) {
    // Row 4 as an example: the source deleted F and the target turned ot.sketch into T at
    // t.sketch. The base is ot.sketch at TP, the entry is filed under t.sketch, and only the
    // target's move is reported, as a deleted file has no new path on the source side. Without the
    // target origin no base can be formed, and the row falls back to a plain removal with a
    // report.
    const std::vector<Case> cases = {
        {"1 deleted, untouched", del, {}, "os.sketch", "ot.sketch", M::removedOnSource(), "ot.sketch"},
        {"1 deleted, unknown to the target", del, {}, "os.sketch", {}, {}},
        {"2 deleted on both", del, del, "os.sketch", "ot.sketch", {}},
        {"3 deleted, added on target", del, addT, "os.sketch", "ot.sketch", M::sourceRemovedTargetModified(baseOS, T),
         "t.sketch"},
        {"3 without source origin", del, addT, {}, "ot.sketch", M::removedOnSource(), "t.sketch", {}, {""}},
        {"4 deleted, modified and moved on target", del, modT, "os.sketch", "ot.sketch",
         M::sourceRemovedTargetModified(baseOT, T), "t.sketch", MergeRename::targetOnly(R("ot.sketch", "t.sketch"))},
        {"4 without target origin", del, modT, "os.sketch", {}, M::removedOnSource(), "t.sketch", {}, {""}},
        {"5 deleted, renamed on target", del, renT, "os.sketch", "ot.sketch", M::removedOnSource(), "t.sketch"},
        {"6 added over a known file", addS, {}, "os.sketch", "ot.sketch", M::modifiedOnSource(baseOT, S), "ot.sketch",
         MergeRename::sourceOnly(R("ot.sketch", "s.sketch"))},
        {"6 added, new to the target", addS, {}, "os.sketch", {}, M::addedOnSource(S), "s.sketch"},
        {"7 added, deleted on target", addS, del, "os.sketch", {}, M::addedOnSource(S), "s.sketch", {},
         {"unexpected flow"}},
        {"8 added on both (target rename dropped by the chain rule)", addS, addT, "os.sketch", "ot.sketch",
         M::bothModified(baseOT, S, T), "t.sketch", MergeRename::sourceOnly(R("t.sketch", "s.sketch"))},
        {"8 added on both without base", addS, addT, "os.sketch", {}, M::modifiedOnSource(T, S), "t.sketch",
         MergeRename::sourceOnly(R("t.sketch", "s.sketch"))},
        {"9 added, modified on target", addS, modT, "os.sketch", "ot.sketch", M::bothModified(baseOT, S, T), "t.sketch",
         MergeRename::both(R("ot.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"9 without base", addS, modT, "os.sketch", {}, {}, "", {}, {""}},
        {"10 added, renamed on target", addS, renT, "os.sketch", "ot.sketch", M::modifiedOnSource(T, S), "t.sketch",
         MergeRename::both(R("ot.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"11 modified, untouched on target", modS, {}, "os.sketch", "ot.sketch", M::modifiedOnSource(baseOT, S),
         "ot.sketch", MergeRename::sourceOnly(R("os.sketch", "s.sketch"))},
        {"11 modified, new to the target", modS, {}, "os.sketch", {}, M::addedOnSource(S), "s.sketch"},
        {"12 modified, deleted on target", modS, del, "os.sketch", "ot.sketch",
         M::sourceModifiedTargetRemoved(baseOS, S), "gone.sketch", MergeRename::sourceOnly(R("os.sketch", "s.sketch"))},
        {"12 without source origin", modS, del, {}, "ot.sketch", {}, "", {}, {""}},
        {"13 modified, added on target", modS, addT, "os.sketch", "ot.sketch", M::bothModified(baseOS, S, T), "t.sketch",
         MergeRename::sourceOnly(R("os.sketch", "s.sketch"))},
        {"13 without source origin", modS, addT, {}, "ot.sketch", {}, "", {}, {""}},
        {"14 modified on both", modS, modT, "os.sketch", "ot.sketch", M::bothModified(baseOT, S, T), "t.sketch",
         MergeRename::both(R("os.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"14 from the main branch: base on the source side", modS, modT, "os.sketch", "ot.sketch",
         M::bothModified(baseOS, S, T), "t.sketch",
         MergeRename::both(R("os.sketch", "s.sketch"), R("ot.sketch", "t.sketch")), {}, "master"},
        {"14 target A to B then source B to C keeps the source rename", modS, modT, "t.sketch", "ot.sketch",
         M::bothModified(baseOT, S, T), "t.sketch", MergeRename::sourceOnly(R("t.sketch", "s.sketch"))},
        {"14 without base", modS, modT, "os.sketch", {}, {}, "", {}, {""}},
        {"15 modified, renamed on target", modS, renT, "os.sketch", "ot.sketch", M::modifiedOnSource(T, S), "t.sketch",
         MergeRename::both(R("os.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"16 renamed", renS, {}, "os.sketch", "ot.sketch", M::rename(), "os.sketch",
         MergeRename::sourceOnly(R("os.sketch", "s.sketch"))},
        {"16 renamed to where the target has it", renS, {}, "os.sketch", "s.sketch", {}},
        {"16 renamed, unknown before", renS, {}, {}, "ot.sketch", M::addedOnSource(S), "s.sketch"},
        {"17 renamed, deleted on target", renS, del, "os.sketch", "ot.sketch", {}},
        {"18 renamed, added on target", renS, addT, "os.sketch", "ot.sketch",
         M::renamedOnSourceModifiedOnTarget(baseOS, T), "t.sketch", MergeRename::sourceOnly(R("os.sketch", "s.sketch"))},
        {"18 without source origin", renS, addT, {}, "ot.sketch", {}, "", {}, {""}},
        {"19 renamed, modified on target", renS, modT, "os.sketch", "ot.sketch",
         M::renamedOnSourceModifiedOnTarget(baseOT, T), "t.sketch",
         MergeRename::both(R("os.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"19 without target origin", renS, modT, "os.sketch", {}, {}, "", {}, {""}},
        {"20 renamed differently on both", renS, renT, "os.sketch", "ot.sketch", M::rename(), "t.sketch",
         MergeRename::both(R("os.sketch", "s.sketch"), R("ot.sketch", "t.sketch"))},
        {"20 renamed the same way on both", MR::renamed(P("n.sketch", SHA("S1"))),
         MR::renamed(P("n.sketch", SHA("T1"))), "o.sketch", "o.sketch", {}},
    };
    for (const auto& c : cases) {
        // All rows run through the same expectations, so the row's name is needed to tell which
        // one failed.
        SCOPED_TRACE(c.name);
        // Made anew for each row and before the conversion runs, so that it holds the messages of
        // this row only.
        testsupport::AssertCapture asserts;
        // The main branch is master and the target is dev, so no row merges into the main branch
        // and none may give pullback items.
        auto result = ravelin::mergeInput(changeSetOf(c), c.sourceBranch, "master", "dev");
        EXPECT_EQ(asserts.messages(), c.reports);
        EXPECT_FALSE(result.pullbackItems());
        if (!c.modification) {
            EXPECT_TRUE(result.input().empty());
            continue;
        }
        // A fatal check, because the lookup by F below throws when there is no entry. It ends the
        // whole test, so later rows do not run.
        ASSERT_EQ(result.input().size(), 1u);
        const auto& entry = result.input().at(F);
        EXPECT_EQ(entry.modification(), *c.modification);
        EXPECT_EQ(entry.filePath(), FilePath(c.filePath));
        EXPECT_EQ(entry.rename(), c.rename);
        // The source reference follows the source's change alone: its file if it has one,
        // otherwise none, whatever the target did.
        EXPECT_EQ(entry.sourceRef(), c.source.ptr() ? RepoFileRef(*c.source.ptr()) : RepoFileRef::none());
    }
}

// Each id stands for one situation. Files that only the target changed come back as commit items,
// a file changed on both sides becomes merge input, and a file the source renamed but the target
// deleted comes back as a removal.
TEST(MergeInputConversionTest, MergeIntoMainPullsBackTheTargetsOwnChanges) {
    const FileId added("A"), moved("B"), renamedOnly("C"), removed("D"), orphan("E"), both("G"), renamedGone("H");
    MergeModificationChangeSet::Changes source{
        {both, MR::modified(P("g.sketch", SHA("S1")))},
        {renamedGone, MR::renamed(P("h2.sketch", SHA("S1")))},
    };
    // The deletion's own path differs from the origin d.sketch, and the expected item must name
    // the origin. The orphan has no origin below, so it gives a report and no item.
    MergeModificationChangeSet::Changes target{
        {added, MR::added(P("a.sketch", SHA("T1")))},
        {moved, MR::modified(P("b2.sketch", SHA("T1")))},
        {renamedOnly, MR::renamed(P("c2.sketch", SHA("T1")))},
        {removed, MR::deleted(FilePath("ignored.sketch"))},
        {orphan, MR::modified(P("e.sketch", SHA("T1")))},
        {both, MR::modified(P("g.sketch", SHA("T1")))},
        {renamedGone, MR::deleted(FilePath("h.sketch"))},
    };
    MergeModificationChangeSet::Paths ot{{moved, FilePath("b.sketch")},
                                         {renamedOnly, FilePath("c.sketch")},
                                         {removed, FilePath("d.sketch")},
                                         {both, FilePath("g.sketch")},
                                         {renamedGone, FilePath("h.sketch")}};
    // Only the two files that the source changed need an origin on its side.
    MergeModificationChangeSet::Paths os{{both, FilePath("g.sketch")}, {renamedGone, FilePath("h.sketch")}};
    MergeModificationChangeSet cs(source, os, sourceParent, target, ot, targetParent);

    testsupport::AssertCapture asserts;
    auto result = ravelin::mergeInput(cs, "feature", "master", "master");
    EXPECT_EQ(asserts.messages(), std::vector<std::string>{""});  // the modified file without origin
    // The entry for the file modified on both sides. Renamed on the source and deleted on the
    // target gives no input, as in row 17.
    EXPECT_EQ(result.input().size(), 1u);
    // The order counts. The removal of H comes first and names h2.sketch, the path the source gave
    // the file. B was moved and edited, so it gives two items, the rename and then the
    // modification, which still names the old path b.sketch. C was only renamed and gives one.
    std::vector<CommitItem> expected{
        CommitItem::Removed{renamedGone, FilePath("h2.sketch"), true},
        CommitItem::Added{added, P("a.sketch", SHA("T1")), FilePath("a.sketch")},
        CommitItem::Renamed{moved, FilePath("b.sketch"), FilePath("b2.sketch")},
        CommitItem::Modified{moved, P("b2.sketch", SHA("T1")), FilePath("b.sketch"), true},
        CommitItem::Renamed{renamedOnly, FilePath("c.sketch"), FilePath("c2.sketch")},
        CommitItem::Removed{removed, FilePath("d.sketch"), true},
    };
    // Comparing the optional with a plain list also requires that a list is there at all.
    EXPECT_EQ(result.pullbackItems(), expected);

    // The same target changes merged into dev, with nothing changed on the source: no items come
    // back, since pulling back belongs to merges into the main branch.
    auto intoOther = ravelin::mergeInput(MergeModificationChangeSet({}, {}, sourceParent, target, ot, targetParent),
                                         "feature", "master", "dev");
    EXPECT_TRUE(intoOther.input().empty());
    EXPECT_FALSE(intoOther.pullbackItems());
}

}  // namespace merge_input_conversion_tests
