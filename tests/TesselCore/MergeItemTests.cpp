/*
 * Checks the model of one row on the merge screen: what it derives from its state, names, error
 * and resolutions, and how its enums are written and read. Most tests build a bare row, set a few
 * fields and compare the derived flags, actions or labels with a table. Two hooks, one that
 * decides which errors are reportable and one that gives the text of a name error, are shared by
 * the whole process, so a test that installs one has to remove it again. The free function that
 * picks the final path from a merge input and a resolution is tested apart from the row.
 */
#include <tesselcore/Model/MergeItem.h>

#include <gtest/gtest.h>

#include "AssertCapture.h"
#include "SyncFixtures.h"

namespace merge_item_tests {

using namespace tesselcore;
using fundix::FilePath;
using fundix::Json;
using tessel::FileId;
using tessel::Rename;
using S = MergeItemState;
using A = MergeItemAction;

// Has no rename, diff, error or resolution. The source branch is "feature" and the target is
// "main", which the labels below rely on. The section stays onSource for every state, so the flags
// in the big table cannot come from it.
_MergeItem item(S state = S::unknown, std::string path = "A/B/c.sketch") {
    return _MergeItem(FileId("F"), FilePath(std::move(path)), state, MergeItemSection::onSource, "feature", "main");
}

// Installs a reportable-error test for the scope of a test: only `noDiff` errors are reportable.
struct ReportableNoDiff {
    ReportableNoDiff() {
        // Replaces the built-in rule rather than adding to it, so an error that is reportable by
        // default stops being so while this object lives.
        setMergeItemReportableTest([](const SyncError& e) { return e.name() == SyncError::Name::noDiff; });
    }
    // An empty function brings the default rule back. Doing it in the destructor covers a test
    // that leaves early through a failed ASSERT.
    ~ReportableNoDiff() { setMergeItemReportableTest({}); }
};

// Walks one table through every state and checks the flags, the actions and the default action,
// first without an error and then with a reportable and a non-reportable one.
TEST(MergeItem, PresentationOfEveryState) {
    struct Row {
        S state;
        // The first three are nested: a conflict is also modified on both sides, and that is also
        // modified. A row modified on one side and deleted on the other counts as none of them.
        bool modified, bothModified, conflict, modifiedAndDeleted;
        std::vector<A> actions;
        // Not simply the first action. A failed diff load lists info before reload, yet reload is
        // its default.
        std::optional<A> defaultAction;
        bool failure;  // gains `report` with a reportable error
    };
    const std::vector<Row> table = {
        {S::unknown, false, false, false, false, {}, std::nullopt, false},
        {S::added, false, false, false, false, {}, std::nullopt, false},
        {S::removed, false, false, false, false, {}, std::nullopt, false},
        {S::renamed, false, false, false, false, {}, std::nullopt, false},
        {S::nameConflict, false, false, false, false, {}, std::nullopt, false},
        {S::loadingDiff, true, false, false, false, {}, std::nullopt, false},
        {S::loadingDiffCancelled, true, false, false, false, {A::reload}, A::reload, false},
        {S::loadingDiffFailed, true, false, false, false, {A::info, A::reload}, A::reload, true},
        {S::diffLoaded, true, false, false, false, {A::inspect}, A::inspect, false},
        {S::modifiedOnSourceRemoved, false, false, false, true, {A::inspect}, A::inspect, false},
        {S::loadingTargetDiff, true, false, false, false, {}, std::nullopt, false},
        {S::loadingTargetDiffCancelled, true, false, false, false, {A::reload}, A::reload, false},
        {S::loadingTargetDiffFailed, true, false, false, false, {A::info, A::reload}, A::reload, true},
        {S::removedOnSourceModified, false, false, false, true, {A::inspect}, A::inspect, false},
        {S::generatingPreviews, true, false, false, false, {}, std::nullopt, false},
        {S::generatingPreviewsFailed, true, false, false, false, {A::inspect, A::reload, A::info}, A::inspect, true},
        {S::previewsLoaded, true, false, false, false, {A::inspect}, A::inspect, false},
        {S::loading3wayDiff, true, true, false, false, {}, std::nullopt, false},
        {S::loading3wayDiffCancelled, true, true, false, false, {A::reload}, A::reload, false},
        {S::loading3wayDiffFailed, true, true, false, false, {A::info, A::reload}, A::reload, true},
        {S::resolvingMine, true, true, true, false, {A::resolve, A::resolveMine, A::resolveTheirs}, A::resolve, false},
        {S::resolvingTheirs, true, true, true, false, {A::resolve, A::resolveMine, A::resolveTheirs}, A::resolve, false},
        {S::resolvingFailed, true, true, true, false, {A::resolve, A::resolveMine, A::resolveTheirs}, A::resolve, true},
        {S::conflict, true, true, true, false, {A::resolve, A::resolveMine, A::resolveTheirs}, A::resolve, false},
        {S::conflictResolved, true, true, false, false, {A::inspect, A::restartMerge}, A::inspect, false},
        {S::invalid, false, false, false, false, {}, std::nullopt, false},
    };
    // Together with the index check in the loop, this proves that each state has exactly one row.
    // ASSERT stops the test here, so a new state without a row is noticed first.
    ASSERT_EQ(table.size(), kMergeItemStateCount);
    // Makes noDiff reportable for the whole test, which the `withReportable` rows need. By default
    // the same error is not.
    ReportableNoDiff reportable;
    for (std::size_t n = 0; n < table.size(); ++n) {
        const Row& row = table[n];
        SCOPED_TRACE(std::string(rawValue(row.state)));
        // The table follows the order of the enum, counted from 0: loadingDiff, for example, is
        // the sixth row and has the value 5.
        EXPECT_EQ(static_cast<std::size_t>(row.state), n);
        auto plain = item(row.state);
        // A loaded row holds its diff (without one, an error makes it a failed source diff, tested apart).
        if (row.state == S::diffLoaded || row.state == S::modifiedOnSourceRemoved) plain.diff = sync_fixtures::diff(true);
        // True for `removed` alone. removedOnSourceModified does not count, since the target still
        // has a changed file.
        EXPECT_EQ(plain.isDeleted(), row.state == S::removed);
        EXPECT_EQ(plain.isAdded(), row.state == S::added);
        EXPECT_EQ(plain.isModified(), row.modified);
        EXPECT_EQ(plain.isBothModified(), row.bothModified);
        EXPECT_EQ(plain.hasConflict(), row.conflict);
        EXPECT_EQ(plain.isModifiedAndDeleted(), row.modifiedAndDeleted);
        EXPECT_TRUE(plain.checkboxHidden());
        EXPECT_FALSE(plain.isSelectable());
        EXPECT_EQ(plain.actions(), row.actions);
        EXPECT_EQ(plain.defaultAction(), row.defaultAction);

        // The report rule: only the failure states, only with a reportable error, appended last, never
        // the default.
        auto withReportable = plain;
        withReportable.error = SyncError::noDiff("tool failed");
        auto expected = row.actions;
        // For loadingDiffFailed the expected list becomes info, reload, report, while the default
        // stays reload. A state that is not a failure keeps its list although the same error is
        // set.
        if (row.failure) expected.push_back(A::report);
        EXPECT_EQ(withReportable.actions(), expected);
        EXPECT_EQ(withReportable.defaultAction(), row.defaultAction);
        auto withOther = plain;
        // An aborted error does not pass the installed test, so even the failure states gain no
        // report action.
        withOther.error = SyncError::aborted();
        EXPECT_EQ(withOther.actions(), row.actions);
    }
}

// Covers the rule that holds while no host test is installed, and the switch to a host test and
// back.
TEST(MergeItem, ByDefaultAnErrorCarryingAFailedToolRunIsReportable) {
    auto failed = item(S::loadingDiffFailed);
    failed.error = SyncError::noDiff("tool failed");
    EXPECT_EQ(failed.actions(), (std::vector<A>{A::info, A::reload}));
    // Wraps a failed tool run, which is what the default rule looks for. The noDiff error above
    // has similar text but no such run inside.
    failed.error = SyncError(sync_fixtures::toolFailure("merge"));
    EXPECT_EQ(failed.actions(), (std::vector<A>{A::info, A::reload, A::report}));
    {
        // The host test accepts only noDiff, so the tool failure loses its report action for as
        // long as this block lasts.
        ReportableNoDiff hostTest;
        EXPECT_EQ(failed.actions(), (std::vector<A>{A::info, A::reload}));
    }
    // Removing the host's test restores the default.
    EXPECT_EQ(failed.actions(), (std::vector<A>{A::info, A::reload, A::report}));
}

TEST(MergeItem, DisplayTextAndResolutionLabels) {
    auto fresh = item();
    EXPECT_EQ(fresh.fileName(), "A / B / c.sketch");
    EXPECT_EQ(item(S::unknown, "plain.sketch").fileName(), "plain.sketch");
    // Each slash becomes " / " by itself and empty parts are not dropped, so the double slash
    // gives two separators with two spaces between them, and the outer slashes keep theirs.
    EXPECT_EQ(item(S::unknown, "/a//b/").fileName(), " / a /  / b / ");
    EXPECT_EQ(fresh.renamedFrom(), std::nullopt);
    EXPECT_EQ(fresh.sourceResolutionName(), std::nullopt);
    EXPECT_EQ(fresh.targetResolutionName(), std::nullopt);
    EXPECT_EQ(fresh.modifiedResolutionName(), std::nullopt);
    EXPECT_EQ(fresh.deletedResolutionName(), std::nullopt);

    auto renamed = item();
    renamed.rename = Rename(FilePath("old/a.sketch"), FilePath("new/b.sketch"));
    renamed.nameConflict = Rename(FilePath("x.sketch"), FilePath("t/x.sketch"));
    // The new path of the rename wins over the row's own path, which is still A/B/c.sketch.
    EXPECT_EQ(renamed.fileName(), "new / b.sketch");
    EXPECT_EQ(renamed.renamedFrom(), "old / a.sketch");
    // The source label uses the new path of `rename`, the target label that of `nameConflict`.
    // Unlike the file name above, the path inside the quotes is not spaced out, and the label
    // begins with a space.
    EXPECT_EQ(renamed.sourceResolutionName(), " Use \u201Cnew/b.sketch\u201D in feature");
    EXPECT_EQ(renamed.targetResolutionName(), " Use \u201Ct/x.sketch\u201D in main");

    struct Case {
        S state;
        // The branch names swap with the side that removed the file. With the file removed on
        // main, the modified version is the one on feature. A plain conflict has neither label.
        std::optional<std::string> modified, deleted;
    };
    const Case cases[] = {
        {S::modifiedOnSourceRemoved, "modified on feature", "removed on main"},
        {S::removedOnSourceModified, "modified on main", "removed on feature"},
        {S::conflict, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        EXPECT_EQ(item(c.state).modifiedResolutionName(), c.modified);
        EXPECT_EQ(item(c.state).deletedResolutionName(), c.deleted);
    }
}

// Shows how the name fields combine: `rename` makes a row renamed only while no conflict,
// resolution or name error is set beside it.
TEST(MergeItem, NameFlagsAndResolutions) {
    const Rename rename(FilePath("a.sketch"), FilePath("b.sketch"));
    struct Case {
        const char* name;
        std::function<void(_MergeItem&)> set;
        // The third flag is wider than the second: a name error alone turns it on, even one that
        // names no other file, while hasNameConflict stays false.
        bool isRenamed, hasNameConflict, conflictOrOtherFile, hasNameError;
        bool custom, source, target;
    };
    const Case cases[] = {
        {"rename alone", [&](_MergeItem& i) { i.rename = rename; }, true, false, false, false, false, false, false},
        {"rename and conflict", [&](_MergeItem& i) { i.rename = rename; i.nameConflict = rename; }, false, true, true, false, false, false, false},
        {"rename and empty custom name",
         [&](_MergeItem& i) {
             i.rename = rename;
             // An empty custom name still counts as a chosen resolution, so the row reports a
             // custom name and a name conflict.
             i.nameConflictResolution = RenameConflictResolution::takeCustom("");
         },
         false, true, true, false, true, false, false},
        {"take source", [&](_MergeItem& i) { i.nameConflictResolution = RenameConflictResolution::takeSource(); }, false, true, true, false,
         false, true, false},
        {"take target", [&](_MergeItem& i) { i.nameConflictResolution = RenameConflictResolution::takeTarget(); }, false, true, true, false,
         false, false, true},
        {"invalid name alone", [&](_MergeItem& i) { i.nameError = MergeItemNameError::invalid(); }, false, false, true, true, false, false,
         false},
        {"rename with a name clash",
         [&](_MergeItem& i) {
             i.rename = rename;
             // A clash with another file is a name error and not a conflict between the branches,
             // so hasNameConflict stays false. Even so, the row no longer counts as renamed.
             i.nameError = MergeItemNameError::conflictsWithOtherFile(FileId("G"));
         },
         false, false, true, true, false, false, false},
        {"nothing", [](_MergeItem&) {}, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh row for each case, so the flags depend only on the fields that `set` has just
        // written.
        auto i = item();
        c.set(i);
        EXPECT_EQ(i.isRenamed(), c.isRenamed);
        EXPECT_EQ(i.hasNameConflict(), c.hasNameConflict);
        EXPECT_EQ(i.hasNameConflictOrConflictWithOtherFile(), c.conflictOrOtherFile);
        EXPECT_EQ(i.hasNameError(), c.hasNameError);
        EXPECT_EQ(i.isResolvedWithCustomName(), c.custom);
        EXPECT_EQ(i.isResolvedWithSourceName(), c.source);
        EXPECT_EQ(i.isResolvedWithTargetName(), c.target);
    }

    auto removed = item(S::modifiedOnSourceRemoved);
    // With nothing chosen, both answers are no: an open question does not count as keeping the
    // modified file.
    EXPECT_FALSE(removed.isResolvedWithDeleted());
    EXPECT_FALSE(removed.isResolvedWithModified());
    removed.removedModifiedResolution = RemovedModifiedResolution::remove;
    EXPECT_TRUE(removed.isResolvedWithDeleted());
    EXPECT_FALSE(removed.isResolvedWithModified());
}

TEST(MergeItem, NameErrorHasNoTextUnlessTheHostGivesOne) {
    auto i = item();
    EXPECT_EQ(i.nameResolutionError(), std::nullopt);
    i.nameError = MergeItemNameError::invalidCharacters();
    EXPECT_EQ(i.nameResolutionError(), std::nullopt);
    // The hook may answer for some kinds only. Returning none leaves the error without text, the
    // same as having no hook.
    setMergeItemNameErrorText([](const MergeItemNameError& e) -> std::optional<std::string> {
        if (e.kind() == MergeItemNameError::Kind::invalidCharacters) return "Forbidden character";
        return std::nullopt;
    });
    EXPECT_EQ(i.nameResolutionError(), "Forbidden character");
    i.nameError = MergeItemNameError::invalid();
    EXPECT_EQ(i.nameResolutionError(), std::nullopt);
    // Takes the hook out again for the tests that run later. The EXPECT checks above do not leave
    // the test on failure, so this line is still reached.
    setMergeItemNameErrorText({});
}

// Names have to survive a round trip, and unknown ones must be refused: the lookup functions
// answer with none, while decoding throws.
TEST(MergeItem, RawValuesAndCoding) {
    // Casting the counter works because the states are numbered from 0 without gaps.
    for (std::size_t n = 0; n < kMergeItemStateCount; ++n) {
        auto state = static_cast<S>(n);
        EXPECT_EQ(mergeItemState(rawValue(state)), state);
        EXPECT_EQ(fundix::fromJson<S>(fundix::toJson(state)), state);
    }
    for (std::size_t n = 0; n < kMergeItemActionCount; ++n) {
        auto action = static_cast<A>(n);
        EXPECT_EQ(mergeItemAction(rawValue(action)), action);
    }
    EXPECT_EQ(fundix::toJson(S::loading3wayDiffFailed), Json("loading3wayDiffFailed"));
    EXPECT_EQ(fundix::toJson(A::restartMerge), Json("restartMerge"));
    EXPECT_EQ(mergeItemState("Conflict"), std::nullopt);
    EXPECT_EQ(mergeItemAction(""), std::nullopt);
    // Sections are looked up by number, not by name. Only 0 and 1 exist, so 2 and -1 give none
    // instead of an invalid enum value.
    EXPECT_EQ(mergeItemSection(0), MergeItemSection::onSource);
    EXPECT_EQ(mergeItemSection(1), MergeItemSection::bothModified);
    EXPECT_EQ(mergeItemSection(2), std::nullopt);
    EXPECT_EQ(mergeItemSection(-1), std::nullopt);

    // A name in the wrong case, a name that neither enum has, and a number where a string is
    // expected.
    for (const char* text : {R"("Conflict")", R"("resolvedMine")", "3"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(fundix::fromJson<S>(Json::parse(text)), fundix::DecodingError);
        EXPECT_THROW(fundix::fromJson<A>(Json::parse(text)), fundix::DecodingError);
    }
    try {
        fundix::fromJson<S>(Json("Conflict"));
    } catch (const fundix::DecodingError& e) {
        // The loop above has already shown that this value throws. Here the kind of the error is
        // checked too.
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::dataCorrupted);
    }
}

// Separates two ways of having no path. Without any rename in the input the result is none, but
// with a rename on the other side only, asking for this side throws noTo.
TEST(MergeItem, RenameTo) {
    // The two renames lead to different folders, s and t, so the resulting path shows which side
    // was used.
    const Rename source(FilePath("a.sketch"), FilePath("s/a.sketch"));
    const Rename target(FilePath("a.sketch"), FilePath("t/a.sketch"));
    // Only the rename differs between the inputs.
    auto input = [](std::optional<tessel::MergeRename> rename) {
        return tessel::MergeBranchInput(FilePath("a.sketch"), tessel::MergeModification::removedOnSource(), std::move(rename),
                                        tessel::RepoFileRef::none());
    };
    struct Case {
        const char* name;
        std::optional<tessel::MergeRename> rename;
        RenameConflictResolution resolution;
        std::optional<std::string> path;  // none: no path
        bool throwsNoTo;
    };
    const Case cases[] = {
        {"custom text as it stands", std::nullopt, RenameConflictResolution::takeCustom("x/y.sketch"), "x/y.sketch", false},
        {"custom text unchecked", tessel::MergeRename::sourceOnly(source), RenameConflictResolution::takeCustom("/../a"), "/../a", false},
        {"source without rename", std::nullopt, RenameConflictResolution::takeSource(), std::nullopt, false},
        {"target without rename", std::nullopt, RenameConflictResolution::takeTarget(), std::nullopt, false},
        {"source of a source rename", tessel::MergeRename::sourceOnly(source), RenameConflictResolution::takeSource(), "s/a.sketch", false},
        {"target of a source rename", tessel::MergeRename::sourceOnly(source), RenameConflictResolution::takeTarget(), std::nullopt, true},
        {"source of a target rename", tessel::MergeRename::targetOnly(target), RenameConflictResolution::takeSource(), std::nullopt, true},
        {"target of both", tessel::MergeRename::both(source, target), RenameConflictResolution::takeTarget(), "t/a.sketch", false},
        {"source of both", tessel::MergeRename::both(source, target), RenameConflictResolution::takeSource(), "s/a.sketch", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.throwsNoTo) {
            try {
                renameTo(input(c.rename), c.resolution);
                // Reached only if the call returned. Without it, a missing exception would let the
                // case pass unnoticed.
                ADD_FAILURE() << "no error";
            } catch (const MergeBranchError& e) {
                EXPECT_EQ(e, MergeBranchError(MergeBranchError::Kind::noTo));
            }
            continue;
        }
        auto path = renameTo(input(c.rename), c.resolution);
        // Turns the path into optional text so that "no path" and a wrong path both show up in one
        // comparison.
        EXPECT_EQ(path ? std::optional<std::string>(path->text()) : std::nullopt, c.path);
    }
}

TEST(MergeItem, DebugDescriptionNamesTheSetFields) {
    auto i = item(S::conflict);
    // Set so that the text has to include the resolution's kind and its quoted name, not just the
    // name of the field.
    i.nameConflictResolution = RenameConflictResolution::takeCustom("n.sketch");
    i.error = SyncError::aborted();
    auto text = debugDescription(i);
    for (const char* part : {"F", "conflict", "A/B/c.sketch", "takeCustom \"n.sketch\"", "error"})
        EXPECT_NE(text.find(part), std::string::npos) << text;
    // The rename was never set, so its field must be left out and not printed as empty. The search
    // covers the whole text, so the word may not appear anywhere else in it either.
    EXPECT_EQ(text.find("rename"), std::string::npos) << text;
}

}  // namespace merge_item_tests
