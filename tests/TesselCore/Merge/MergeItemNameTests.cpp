// Names after the merge: the check of a row's resulting path against the other rows and the target's
// files, as scripts over several rows, the user's name decisions, and the rules and normalisation of
// custom names.

#include <gtest/gtest.h>

#include "MergeItemRig.h"

namespace merge_item_name_tests {

using namespace merge_item_rig;

std::function<void(Model&)> nameErrors(std::map<std::string, std::optional<MergeItemNameError>> errors) {
    return [errors](Model& m) {
        for (const auto& [id, error] : errors) row(m, id).nameError = error;
    };
}
MergeItemNameError conflictWith(const std::string& id) { return MergeItemNameError::conflictsWithOtherFile(FileId(id)); }
std::string check(const std::string& id) { return dump(B::updateNameConflict{FileId(id)}); }

// Added rows "a" and "b" at one path, and a plain source change "m".
std::map<std::string, MergeBranchInput> twoAdded(const std::string& pathA = "x.sketch", const std::string& pathB = "x.sketch") {
    std::map<std::string, MergeBranchInput> inputs;
    inputs.emplace("a", inputOf(pathA, MergeModification::addedOnSource(at(pathA, kSource))));
    inputs.emplace("b", inputOf(pathB, MergeModification::addedOnSource(at(pathB, kSource))));
    inputs.emplace("m", inputOf("m.sketch", MergeModification::modifiedOnSource(at("m.sketch", kBase), at("m.sketch", kSource))));
    return inputs;
}

TEST(MergeItemNames, TwoFilesAddedAtOnePathPointAtEachOther) {
    Rig rig(screen(twoAdded()));
    // The first check marks "a" and asks "b"; "b" finds "a", which already has an error: no further check.
    rig.send(B::updateNameConflict{FileId("a")}, nameErrors({{"a", conflictWith("b")}, {"b", conflictWith("a")}}));
    EXPECT_EQ(rig.journal(), (std::vector<std::string>{check("a"), check("b")}));
    // Found again with the same partner: nothing written, nothing asked.
    rig.send(B::updateNameConflict{FileId("a")});
    EXPECT_EQ(rig.journal(), std::vector<std::string>{check("a")});

    // A custom name no other file uses frees both; the former partner checks itself and asks back once.
    rig.view(MergeViewAction::updateCustomNameResolution{FileId("a"), std::string("  y\n")}, [](Model& m) {
        auto& a = row(m, "a");
        a.nameConflictResolution = RenameConflictResolution::takeCustom("y.sketch");
        a.nameError.reset();
        a.state = S::unknown;
        a.section = MergeItemSection::bothModified;
        row(m, "b").nameError.reset();
    });
    EXPECT_EQ(rig.journal(), (std::vector<std::string>{check("b"), check("a")}));

    // A custom name taken by the other file conflicts again; a malformed one is the row's own error.
    rig.view(MergeViewAction::updateCustomNameResolution{FileId("b"), std::string("y.sketch")}, [](Model& m) {
        row(m, "b").nameConflictResolution = RenameConflictResolution::takeCustom("y.sketch");
        row(m, "b").section = MergeItemSection::bothModified;
        row(m, "b").nameError = conflictWith("a");
        row(m, "a").nameError = conflictWith("b");
    });
    rig.journal();
    rig.view(MergeViewAction::updateCustomNameResolution{FileId("b"), std::string("a:b.sketch")}, [](Model& m) {
        row(m, "b").nameConflictResolution = RenameConflictResolution::takeCustom("a:b.sketch");
        row(m, "b").nameError = MergeItemNameError::invalidCharacters();
        row(m, "a").nameError.reset();
    });
    rig.journal();
}

TEST(MergeItemNames, TargetFilesAndRemovedRows) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> targetFiles;
        std::vector<std::string> rows;
        std::function<void(MergeBranchModel&)> setup;
        std::map<std::string, std::optional<MergeItemNameError>> errors;
        std::vector<std::string> journal;
    };
    const std::vector<Case> cases = {
        // A target file that is no row is taken; the check asks it, and it reaches no row.
        {"target file without row", {{"x.sketch", "t"}}, {"a"}, {}, {{"a", conflictWith("t")}}, {check("a"), check("t")}},
        // A target file that is itself a row is that row's business.
        {"target file with row", {{"x.sketch", "m"}}, {"a", "m"}, {}, {}, {check("a")}},
        {"other row resolved remove", {}, {"a", "b"},
         [](MergeBranchModel& model) {
             model.mutate().items.mutate().at(FileId("b")).mutate().removedModifiedResolution = RemovedModifiedResolution::remove;
         },
         {}, {check("a")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto model = screen(twoAdded(), c.rows, c.targetFiles);
        if (c.setup) c.setup(model);
        Rig rig(model);
        rig.send(B::updateNameConflict{FileId("a")}, nameErrors(c.errors));
        EXPECT_EQ(rig.journal(), c.journal);
    }
    // A row removed on the source takes no part.
    auto inputs = twoAdded();
    inputs.insert_or_assign("b", inputOf("x.sketch", MergeModification::removedOnSource()));
    Rig rig(screen(inputs));
    rig.send(B::updateNameConflict{FileId("a")});
}

// A single check walks the rows and their inputs side by side: rows without an input and inputs
// without a row are passed over wherever they fall between the others.
TEST(MergeItemNames, RowsWithoutInputAndInputsWithoutRowTakeNoPart) {
    auto added = [](const std::string& path) { return inputOf(path, MergeModification::addedOnSource(at(path, kSource))); };
    std::map<std::string, MergeBranchInput> inputs;
    inputs.emplace("b", added("x.sketch"));
    inputs.emplace("d", added("x.sketch"));  // no row
    inputs.emplace("e", added("x.sketch"));
    auto model = screen(inputs, std::vector<std::string>{"b", "e"});
    for (const char* id : {"a", "c", "f"}) model.mutate().items.mutate().emplace(FileId(id), MergeItem(freshRow(id, FilePath("x.sketch"))));
    Rig rig(model);
    rig.send(B::updateNameConflict{FileId("e")}, nameErrors({{"e", conflictWith("b")}, {"b", conflictWith("e")}}));
    EXPECT_EQ(rig.journal(), (std::vector<std::string>{check("e"), check("b")}));
}

TEST(MergeItemNames, OnlyAddedOrRenamedRowsAreCheckedForPaths) {
    // "m" shares a path with an added row but is neither added nor renamed: only its custom name counts.
    auto inputs = twoAdded("m.sketch", "other.sketch");
    Rig rig(screen(inputs, std::vector<std::string>{"m", "a"}));
    rig.send(B::updateNameConflict{FileId("m")});
    EXPECT_EQ(rig.journal(), std::vector<std::string>{check("m")});
    rig.view(MergeViewAction::resolveNameConflict{FileId("m"), RenameConflictResolution::takeCustom("bad")}, [](Model& m) {
        row(m, "m").nameConflictResolution = RenameConflictResolution::takeCustom("bad");
        row(m, "m").section = MergeItemSection::bothModified;
        row(m, "m").nameError = MergeItemNameError::invalid();
    });
    rig.view(MergeViewAction::resolveNameConflict{FileId("m"), RenameConflictResolution::takeTarget()}, [](Model& m) {
        row(m, "m").nameConflictResolution = RenameConflictResolution::takeTarget();
        row(m, "m").nameError.reset();
    });
    // An absent custom name keeps the resolution and still checks; clearing a decision empties it.
    rig.view(MergeViewAction::updateCustomNameResolution{FileId("m"), std::nullopt});
    rig.view(MergeViewAction::resolveNameConflict{FileId("m"), std::nullopt}, [](Model& m) { row(m, "m").nameConflictResolution.reset(); });
    rig.view(MergeViewAction::resolveRemovedModified{FileId("m"), RemovedModifiedResolution::modify},
             [](Model& m) { row(m, "m").removedModifiedResolution = RemovedModifiedResolution::modify; });
    rig.view(MergeViewAction::resolveRemovedModified{FileId("m"), std::nullopt}, [](Model& m) { row(m, "m").removedModifiedResolution.reset(); });
    EXPECT_EQ(rig.journal(), std::vector<std::string>{});
}

TEST(MergeItemNames, RenamedRowsTakeTheirResolutionsPath) {
    // Renamed on the source onto the path of an added file; taking the target's name frees it.
    std::map<std::string, MergeBranchInput> inputs;
    inputs.emplace("r", inputOf("old.sketch", MergeModification::rename(),
                                MergeRename::both(Rename(FilePath("old.sketch"), FilePath("new.sketch")),
                                                  Rename(FilePath("old.sketch"), FilePath("kept.sketch")))));
    inputs.emplace("n", inputOf("new.sketch", MergeModification::addedOnSource(at("new.sketch", kSource))));
    auto model = screen(inputs);
    model.mutate().items.mutate().at(FileId("r")).mutate().rename = Rename(FilePath("old.sketch"), FilePath("new.sketch"));
    Rig rig(model);
    rig.send(B::updateNameConflict{FileId("r")}, nameErrors({{"r", conflictWith("n")}, {"n", conflictWith("r")}}));
    rig.journal();
    rig.view(MergeViewAction::resolveNameConflict{FileId("r"), RenameConflictResolution::takeTarget()}, [](Model& m) {
        auto& r = row(m, "r");
        r.nameConflictResolution = RenameConflictResolution::takeTarget();
        r.nameError.reset();
        r.nameConflict = Rename(FilePath("old.sketch"), FilePath("kept.sketch"));
        r.section = MergeItemSection::bothModified;
        row(m, "n").nameError.reset();
    });
    EXPECT_EQ(rig.journal(), (std::vector<std::string>{check("n"), check("r")}));
}

// All rows reset in one dispatch share one context, whose checks use an index of the rows' paths: the
// same verdicts as checks one by one.
TEST(MergeItemNames, RowsResetTogetherGetTheVerdictsOfSingleChecks) {
    auto added = [](const std::string& path) { return inputOf(path, MergeModification::addedOnSource(at(path, kSource))); };
    std::map<std::string, MergeBranchInput> inputs;
    inputs.emplace("a", added("x.sketch"));
    inputs.emplace("b", added("x.sketch"));
    inputs.emplace("c", added("y.sketch"));
    inputs.emplace("e", added("z.sketch"));
    inputs.emplace("f", added("z.sketch"));
    inputs.emplace("g", inputOf("w.sketch", MergeModification::removedOnSource()));
    inputs.emplace("h", added("w.sketch"));
    auto model = screen(inputs, std::nullopt, {{"y.sketch", "t"}});
    model.mutate().items.mutate().at(FileId("f")).mutate().removedModifiedResolution = RemovedModifiedResolution::remove;
    Rig rig(model);
    rig.send(B::restartMerge{}, [](Model& m) {
        for (const char* id : {"a", "b", "c", "e", "f", "h"}) row(m, id).state = S::added;
        row(m, "g").state = S::removed;
        row(m, "a").nameError = conflictWith("b");
        row(m, "b").nameError = conflictWith("a");
        row(m, "c").nameError = conflictWith("t");
        // A row resolved `remove` takes no part in the others' checks, but its own path is checked.
        row(m, "f").nameError = conflictWith("e");
    });
    rig.journal();
    // Checked again one by one, nothing changes.
    for (const char* id : {"a", "b", "c", "e", "f", "g", "h"}) rig.send(B::updateNameConflict{FileId(id)});
    rig.journal();
}

TEST(MergeItemNames, ResultingPathByResolution) {
    const auto input = inputOf("p.sketch", MergeModification::rename(),
                               MergeRename::both(Rename(FilePath("p.sketch"), FilePath("s.sketch")), Rename(FilePath("p.sketch"), FilePath("t.sketch"))));
    const auto targetOnly = inputOf("p.sketch", MergeModification::rename(), MergeRename::targetOnly(Rename(FilePath("p.sketch"), FilePath("t.sketch"))));
    const auto none = inputOf("p.sketch", MergeModification::rename());
    struct Case {
        const MergeBranchInput* input;
        std::optional<RenameConflictResolution> resolution;
        std::string path;
    };
    const std::vector<Case> cases = {
        {&input, std::nullopt, "s.sketch"},
        {&targetOnly, std::nullopt, "t.sketch"},
        {&none, std::nullopt, "p.sketch"},
        {nullptr, std::nullopt, "p.sketch"},
        {&input, RenameConflictResolution::takeSource(), "s.sketch"},
        {&targetOnly, RenameConflictResolution::takeSource(), "p.sketch"},
        {&input, RenameConflictResolution::takeTarget(), "t.sketch"},
        {&none, RenameConflictResolution::takeTarget(), "p.sketch"},
        {&input, RenameConflictResolution::takeCustom("c/d.sketch"), "c/d.sketch"},
    };
    for (const auto& c : cases) {
        auto item = freshRow("p", FilePath("p.sketch"));
        item.nameConflictResolution = c.resolution;
        EXPECT_EQ(resultingPath(c.input, item).text(), c.path);
    }
}

TEST(MergeItemNames, CustomNameRules) {
    struct Case {
        std::string name;
        std::optional<MergeItemNameError> error;
    };
    const auto invalid = MergeItemNameError::invalid();
    const auto characters = MergeItemNameError::invalidCharacters();
    const std::vector<Case> cases = {
        {"x.sketch", std::nullopt},
        {"dir/x.sketch", std::nullopt},
        {"x.png", std::nullopt},  // any extension
        {"Cafe\u0301 \u00fc.sketch", std::nullopt},
        {"a:\u0301b.sketch", characters},  // a character is judged by its first code point
        {"", invalid},
        {"x", invalid},
        {"dir/", invalid},
        {".hidden/x.sketch", invalid},
        {"a/./x.sketch", invalid},
        {"../x.sketch", invalid},
        {".sketch", invalid},
        {"/abs/x.sketch", invalid},
        {"a:b", invalid},  // structure before characters
        {"a:b.sketch", characters},
        {"a<b.sketch", characters},
        {"a>b.sketch", characters},
        {"a*b.sketch", characters},
        {"a?b.sketch", characters},
        {"a\"b.sketch", characters},
        {"a\\b.sketch", characters},
        {"a|b.sketch", characters},
        {"a\nb.sketch", characters},
        {"a\r\nb.sketch", characters},
        {"a\u2028b.sketch", characters},
        {std::string("a\0b.sketch", 10), characters},
        {"a\u202Eb.sketch", characters},  // a format control
        {"a\uFFFEb.sketch", characters},  // a non-character
        {"a\U000E0080b.sketch", characters},  // unassigned
        {"a\xFF" "b.sketch", characters},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(customNameError(c.name), c.error) << c.name;
}

TEST(MergeItemNames, CustomNameNormalisation) {
    struct Case {
        std::string name;
        std::string itemPath;
        std::string normalised;
    };
    const std::vector<Case> cases = {
        {"x", "a/b.sketch", "x.sketch"},
        {"../x.sketch", "b.sketch", "x.sketch"},
        {"~/./x/../y", "b.sketch", "x/y.sketch"},
        {"/abs/x.sketch", "b.sketch", "abs/x.sketch"},
        {"x.png", "b.sketch", "x.png.sketch"},
        {"x.sketch", "b.sketch", "x.sketch"},
        {"dir/", "b.sketch", "dir/"},
        {".hidden/x", "b.sketch", ".hidden/x.sketch"},
        {".sketch", "b.sketch", ".sketch"},
        {"..", "b.sketch", ""},
        {"x", "noext", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(normalizedCustomName(c.name, FilePath(c.itemPath)), c.normalised) << c.name;
    // What the user types ends as the row's name error.
    EXPECT_EQ(customNameError(normalizedCustomName(".hidden/x", FilePath("b.sketch"))), MergeItemNameError::invalid());
    EXPECT_EQ(customNameError(normalizedCustomName("dir/", FilePath("b.sketch"))), MergeItemNameError::invalid());
    EXPECT_EQ(customNameError(normalizedCustomName("..", FilePath("b.sketch"))), MergeItemNameError::invalid());
}

}  // namespace merge_item_name_tests
