/*
 * Checks the value types that describe a merge: renames on either side, the modification of a
 * file, the change set with its JSON form, and the input that combines them. Most tests are about
 * equality, that is, which differences count and which are ignored. The change set is also
 * written, altered as JSON and read back, to show which documents are accepted.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/MergeInput.h"
#include "tesselmodel/MergeModification.h"

namespace merge_model_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::Json;
using fundix::SHA;

namespace {
// The time is a parameter so that tests can make pointers that differ in nothing else.
RepoFilePtr ptr(const char* path, const char* rev, std::optional<fundix::Date> time = std::nullopt) {
    return RepoFilePtr{FilePath(path), SHA(rev), time, std::nullopt};
}
Rename mv(const char* from, const char* to) { return Rename(FilePath(from), FilePath(to)); }
}  // namespace

TEST(MergeRename, MadeFromTwoOptionalRenames) {
    // With no rename on either side there is no MergeRename, rather than an empty one.
    EXPECT_FALSE(MergeRename::make(std::nullopt, std::nullopt));

    auto target = MergeRename::make(std::nullopt, mv("a", "b"));
    ASSERT_TRUE(target);
    EXPECT_EQ(target->kind(), MergeRename::Kind::target);
    EXPECT_FALSE(target->source());
    EXPECT_EQ(target->target(), mv("a", "b"));

    auto both = MergeRename::make(mv("a", "b"), mv("c", "d"));
    EXPECT_EQ(both->source(), mv("a", "b"));
    EXPECT_EQ(both->target(), mv("c", "d"));
    // The source renames are equal here, so the target rename alone makes the two differ.
    EXPECT_NE(*both, MergeRename::sourceOnly(mv("a", "b")));
}

TEST(MergeModification, Equality) {
    auto a = MergeModification::modifiedOnSource(ptr("f", "1"), ptr("f", "2"));
    // Pointers compare by path and revision only.
    EXPECT_EQ(a, MergeModification::modifiedOnSource(ptr("f", "1", fundix::Date(5)), ptr("f", "2")));
    // The same two pointers under another kind of change are not equal, so the kind counts as well
    // as the files.
    EXPECT_NE(a, MergeModification::sourceModifiedTargetRemoved(ptr("f", "1"), ptr("f", "2")));
    EXPECT_NE(a, MergeModification::modifiedOnSource(ptr("f", "1"), ptr("g", "2")));
    EXPECT_EQ(MergeModification::removedOnSource(), MergeModification::removedOnSource());
    EXPECT_NE(MergeModification::removedOnSource(), MergeModification::rename());

    auto both = MergeModification::bothModified(ptr("f", "0"), ptr("f", "1"), ptr("f", "2"));
    // The arguments are base, source, target. Revisions 0, 1 and 2 are all different, so a swapped
    // pair would show up here.
    EXPECT_EQ(*both.base(), ptr("f", "0"));
    EXPECT_EQ(*both.source(), ptr("f", "1"));
    EXPECT_EQ(*both.target(), ptr("f", "2"));
    EXPECT_FALSE(both.local());
}

TEST(MergeModificationChangeSet, Json) {
    MergeModificationChangeSet empty({}, {}, SHA("s"), {}, {}, SHA("t"));
    auto json = fundix::toJson(empty);
    // Empty lists are written as [] and not left out.
    EXPECT_EQ(json, Json::parse(R"({"source":[],"originalSourceFiles":[],"sourceParent":"s","target":[],
                                    "originalTargetFiles":[],"targetParent":"t"})"));
    // The parent is required on reading: without this member decoding throws instead of assuming a
    // default.
    json.erase("targetParent");
    EXPECT_THROW(fundix::fromJson<MergeModificationChangeSet>(json), fundix::DecodingError);

    MergeModificationChangeSet two({}, {{FileId("1"), FilePath("a")}, {FileId("2"), FilePath("b")}}, SHA("s"), {}, {},
                                   SHA("t"));
    auto written = fundix::toJson(two);
    // The map is written as one flat array of ids and paths in turn, so two entries give four
    // elements.
    ASSERT_EQ(written["originalSourceFiles"].size(), 4u);
    // The pairs' order carries no meaning.
    written["originalSourceFiles"] = Json::parse(R"(["2","b","1","a"])");
    auto back = fundix::fromJson<MergeModificationChangeSet>(written);
    // The array gave id 2 before id 1, yet the result equals the original map.
    EXPECT_EQ(back.originalSourceFiles(), two.originalSourceFiles());

    // Three elements leave id "1" without a path. The whole document is rejected rather than the
    // odd element being dropped.
    written["originalSourceFiles"] = Json::parse(R"(["2","b","1"])");
    EXPECT_THROW(fundix::fromJson<MergeModificationChangeSet>(written), fundix::DecodingError);
}

TEST(MergeInput, Equality) {
    auto file = MergeBranchInput(FilePath("a"), MergeModification::addedOnSource(ptr("a", "1")), std::nullopt,
                                 RepoFileRef(ptr("a", "1")));
    // The times 9 and 3 are set in the modification and in the file reference, and neither affects
    // equality.
    auto sameButTimed = MergeBranchInput(FilePath("a"), MergeModification::addedOnSource(ptr("a", "1", fundix::Date(9))),
                                         std::nullopt, RepoFileRef(ptr("a", "1", fundix::Date(3))));
    EXPECT_EQ(file, sameButTimed);
    EXPECT_NE(file, MergeBranchInput(FilePath("a"), MergeModification::addedOnSource(ptr("a", "1")), std::nullopt,
                                     RepoFileRef::none()));

    std::map<FileId, MergeBranchInput> inputs{{FileId("1"), file}};
    // An empty list of commit items is not the same as having no list.
    EXPECT_NE(MergeInput(inputs, std::vector<CommitItem>{}), MergeInput(inputs, std::nullopt));

    CommitItem removed{CommitItem::Removed{FileId("1"), FilePath("a"), true}};
    CommitItem renamed{CommitItem::Renamed{FileId("2"), FilePath("b"), FilePath("c")}};
    EXPECT_EQ(MergeInput(inputs, std::vector{removed, renamed}), MergeInput(inputs, std::vector{removed, renamed}));
    // Commit items compare in order, so the same two items swapped make a different input.
    EXPECT_NE(MergeInput(inputs, std::vector{removed, renamed}), MergeInput(inputs, std::vector{renamed, removed}));
}

}  // namespace merge_model_tests
