/*
 * Checks how a FileState, made of an optional local change, an optional remote change and an
 * optional conflict state, reduces to one word, answers derived questions and codes to JSON. The
 * helpers side and state build values without the checking constructors, so the tables can hold
 * combinations that those constructors would report. The last test does use the constructors,
 * under an AssertCapture that collects the reports while execution carries on.
 */
#include <gtest/gtest.h>

#include <tesselmodel/FileState.h>

#include "AssertCapture.h"
#include "ModelTestSupport.h"

namespace file_state_tests {

using namespace tessel;
using fundix::FilePath;
using modeltest::decodingFailure;
using modeltest::json;
using M = ModificationState;
using R = ReducedFileState;

namespace {

// No kind means no change on that side at all, which differs from M::none, a change record whose
// content is unmodified.
std::optional<FileModification> side(std::optional<M> kind, bool renamed = false) {
    if (!kind) return std::nullopt;
    // Decoded so that no construction check runs while the table is built.
    auto j = fundix::Json{{"modified", rawValue(*kind)}};
    if (renamed) j["renamed"] = {{"from", "old"}, {"to", "new"}};
    return fundix::fromJson<FileModification>(j);
}

// A side of kind none gets a rename, because none without a rename is the case the
// FileModification constructor reports. The members are assigned one by one, so the FileState
// constructor with its conflict check is not run either.
FileState state(std::optional<M> local, std::optional<M> remote, std::optional<ConflictState> conflict = std::nullopt) {
    FileState s;
    s.local = side(local, local == M::none);
    s.remote = side(remote, remote == M::none);
    s.conflict = conflict;
    return s;
}

}  // namespace

// The conflict flag alone does not decide the outcome. With yes, a local modification against a
// remote removal gives added, but a local removal against a remote modification gives conflict.
// Without a conflict state, changes on both sides give bothChanged, even if one of them is only a
// rename.
TEST(FileState, Reduction) {
    const auto no = ConflictState::noConflict, yes = ConflictState::conflict;
    struct Case {
        FileState state;
        R reduced;
    } cases[] = {
        {state(std::nullopt, std::nullopt), R::ok},
        {state(std::nullopt, M::none), R::remoteRenamed},
        {state(std::nullopt, M::added), R::remote},
        {state(std::nullopt, M::modified), R::remoteChanged},
        {state(std::nullopt, M::removed), R::deleted},
        {state(M::none, std::nullopt), R::localRenamed},
        {state(M::added, std::nullopt), R::added},
        {state(M::modified, std::nullopt), R::localChanged},
        {state(M::modified, std::nullopt, no), R::localChanged},
        {state(M::removed, std::nullopt), R::localDeleted},
        {state(M::removed, M::removed), R::bothChanged},
        {state(M::none, M::modified), R::bothChanged},
        {state(M::modified, M::removed, yes), R::added},
        {state(M::removed, M::modified, yes), R::conflict},
        {state(M::added, M::removed, yes), R::conflict},
        {state(M::modified, std::nullopt, yes), R::conflict},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].state.reduced(), cases[i].reduced) << "case " << i;

    // A change of content outweighs a rename on the same side: the result is localChanged, not
    // localRenamed.
    FileState renamedModified;
    renamedModified.local = side(M::modified, true);
    EXPECT_EQ(renamedModified.reduced(), R::localChanged);
}

TEST(FileState, DerivedReadings) {
    auto both = state(M::none, M::none);
    both.local = side(M::none, true);
    // The remote rename uses names of its own, so the checks can tell the sides apart: rename()
    // takes the local one, from "old", and nameConflict() the remote one, from "r".
    both.remote = fundix::fromJson<FileModification>(json(R"({"modified":"none","renamed":{"from":"r","to":"s"}})"));
    EXPECT_EQ(both.rename()->from(), FilePath("old"));
    EXPECT_EQ(both.nameConflict()->from(), FilePath("r"));
    // With a single renamed side, rename() falls back to the remote one, and there is no name
    // conflict to give.
    auto remoteOnly = state(std::nullopt, M::none);
    EXPECT_EQ(remoteOnly.rename()->to(), FilePath("new"));
    EXPECT_FALSE(remoteOnly.nameConflict());
    EXPECT_FALSE(state(M::added, M::modified).isBothModified());
    EXPECT_TRUE(state(M::modified, M::modified).isBothModified());
    EXPECT_TRUE(state(M::removed, M::added).isRemovedLocally());
    EXPECT_TRUE(state(M::removed, M::added).isAddedRemotely());
}

TEST(FileState, JsonForm) {
    EXPECT_EQ(fundix::toJson(FileState()), json("{}"));
    EXPECT_EQ(fundix::fromJson<FileState>(json("{}")), FileState());
    auto full = json(R"({"local":{"modified":"modified","renamed":{"from":"a","to":"b"}},"remote":{"modified":"removed"},"conflict":true})");
    EXPECT_EQ(modeltest::roundTrip(fundix::fromJson<FileState>(full)), full);
    // An unknown text is corrupted data and a missing "modified" is a missing key. A failure
    // inside local keeps its kind when it comes out of FileState.
    EXPECT_EQ(decodingFailure<FileModification>(R"({"modified":"changed"})"), fundix::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(decodingFailure<FileModification>(R"({"renamed":{"from":"a","to":"b"}})"), fundix::DecodingError::Kind::keyNotFound);
    EXPECT_EQ(decodingFailure<FileState>(R"({"local":{"modified":"x"}})"), fundix::DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(fromRawValue<ReducedFileState>("Ok"), std::nullopt);
    EXPECT_EQ(fromRawValue<ReducedFileState>("remoteRenamed"), R::remoteRenamed);
}

TEST(FileState, ConstructorsReportBrokenInvariantsAndStillBuild) {
    testsupport::AssertCapture capture;
    FileModification bare(M::none);
    EXPECT_EQ(bare.modified(), M::none);
    // Even noConflict counts as a conflict state being set, so it is reported when there is no
    // remote change. The value is kept as given.
    FileState conflictWithoutRemote(FileModification(M::modified), std::nullopt, ConflictState::noConflict);
    EXPECT_EQ(conflictWithoutRemote.conflict, ConflictState::noConflict);
    FileState fine(FileModification(M::modified), std::nullopt, std::nullopt);

    auto failures = capture.failures();
    // Two reports for three constructions: the last one, without a conflict state, adds none. The
    // count is asserted first because the entries are indexed below.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].line, 48);
    EXPECT_EQ(failures[0].message, "");
    EXPECT_EQ(failures[0].file, "FileState");
    EXPECT_EQ(failures[1].line, 60);
    // rfind with position 0 can match only at the start, so a result of 0 means the message begins
    // with this text; what follows it is left open.
    EXPECT_EQ(failures[1].message.rfind("Setting hasConflict to noConflict while local is modified", 0), 0u);
}

}  // namespace file_state_tests
