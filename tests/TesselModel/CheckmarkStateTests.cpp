/*
 * Tests the small enumerations behind checkmarks and file diffs, together with the response record
 * that carries checkmark states. Raw values are checked in both directions and through JSON, and
 * the conversions between enumerations are checked against tables of expected results. Lookups
 * from raw values answer with an empty optional on unknown input, while JSON decoding throws, so
 * both paths are tested.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "tesselmodel/CheckmarkState.h"

namespace checkmark_state_tests {

using namespace tessel;
using fundix::Json;

TEST(CheckmarkState, RawValuesAndSelection) {
    // The cast relies on the enumerators being numbered from 0 to checkmarkStateCount - 1 without
    // gaps; a new state has to raise the count to be covered here.
    for (int i = 0; i < checkmarkStateCount; ++i) {
        auto state = static_cast<CheckmarkState>(i);
        EXPECT_EQ(checkmarkStateFromRawValue(rawValue(state)), state);
        EXPECT_EQ(fundix::fromJson<CheckmarkState>(fundix::toJson(state)), state);
    }
    // The enumerator needs its underscore because auto is a keyword; the raw value goes without
    // it.
    EXPECT_EQ(rawValue(CheckmarkState::auto_), "auto");
    EXPECT_FALSE(checkmarkStateFromRawValue("Conflict"));
    EXPECT_THROW(fundix::fromJson<CheckmarkState>(Json("Conflict")), fundix::DecodingError);

    // Collecting the unselected states from the whole range means a new state that is not selected
    // fails this test until it is listed. The comparison also depends on the order of declaration.
    std::vector<CheckmarkState> unselected;
    for (int i = 0; i < checkmarkStateCount; ++i)
        if (!isSelected(static_cast<CheckmarkState>(i))) unselected.push_back(static_cast<CheckmarkState>(i));
    EXPECT_EQ(unselected, (std::vector{CheckmarkState::cancel, CheckmarkState::revert, CheckmarkState::batchRevert,
                                       CheckmarkState::batchCancel}));
}

// The two conversions are not inverses. Modes cancel and none both become the cancel state, which
// converts back to none, and the batchActivate state gives no mode although a mode of that name
// produces it.
TEST(CheckmarkState, ConversionsWithActionModes) {
    EXPECT_EQ(checkmarkState(ActionMode::cancel), CheckmarkState::cancel);
    EXPECT_EQ(checkmarkState(ActionMode::none), CheckmarkState::cancel);
    EXPECT_EQ(checkmarkState(ActionMode::batchActivate), CheckmarkState::batchActivate);

    struct Case {
        CheckmarkState state;
        std::optional<ActionMode> mode;
    };
    // batchCancel maps to revert, just as batchRevert does, whereas plain cancel maps to none. An
    // empty optional means that the state has no matching mode.
    for (auto c : {Case{CheckmarkState::activate, std::nullopt}, Case{CheckmarkState::batchActivate, std::nullopt},
                   Case{CheckmarkState::cancel, ActionMode::none}, Case{CheckmarkState::batchLocal, ActionMode::local},
                   Case{CheckmarkState::batchRemote, ActionMode::remote},
                   Case{CheckmarkState::batchRevert, ActionMode::revert},
                   Case{CheckmarkState::batchCancel, ActionMode::revert},
                   Case{CheckmarkState::conflict, ActionMode::conflict}, Case{CheckmarkState::auto_, ActionMode::auto_}})
        EXPECT_EQ(actionMode(c.state), c.mode) << rawValue(c.state);

    // 13 is the last number accepted; 14 and -1 lie just outside the range and give an empty
    // result.
    EXPECT_EQ(actionModeFromRawValue(13), ActionMode::none);
    EXPECT_FALSE(actionModeFromRawValue(14));
    EXPECT_FALSE(actionModeFromRawValue(-1));
}

TEST(DiffMode, NumbersTwoAndThree) {
    EXPECT_EQ(fundix::toJson(DiffMode::threeWay), Json(3));
    EXPECT_EQ(fundix::fromJson<DiffMode>(Json(2)), DiffMode::twoWay);
    // The JSON form is the number of sides itself, so the neighbours of 2 and 3 are refused.
    for (int bad : {0, 1, 4}) EXPECT_THROW(fundix::fromJson<DiffMode>(Json(bad)), fundix::DecodingError) << bad;
}

TEST(ThreeWayFileDiffState, RawValuesAndProjections) {
    EXPECT_EQ(fundix::fromJson<ThreeWayFileDiffState>(Json("")), ThreeWayFileDiffState::same);
    EXPECT_EQ(fundix::toJson(ThreeWayFileDiffState::same), Json(""));
    EXPECT_THROW(fundix::fromJson<ThreeWayFileDiffState>(Json("x")), fundix::DecodingError);

    using S = ThreeWayFileDiffState;
    using F = FileDiffState;
    struct Case {
        S state;
        F file, local, remote;
        ConflictState conflict;
    };
    // The file column follows the local side: remoteModified leaves it at same while the remote
    // column says modified. bothModified and conflict differ in the last column alone.
    for (auto c : {Case{S::same, F::same, F::same, F::same, ConflictState::noConflict},
                   Case{S::localModified, F::modified, F::modified, F::same, ConflictState::noConflict},
                   Case{S::remoteModified, F::same, F::same, F::modified, ConflictState::noConflict},
                   Case{S::bothModified, F::modified, F::modified, F::modified, ConflictState::noConflict},
                   Case{S::conflict, F::modified, F::modified, F::modified, ConflictState::conflict}}) {
        SCOPED_TRACE(std::string(rawValue(c.state)));
        EXPECT_EQ(fileDiffState(c.state), c.file);
        EXPECT_EQ(localDiffState(c.state), c.local);
        EXPECT_EQ(remoteDiffState(c.state), c.remote);
        EXPECT_EQ(conflictState(c.state), c.conflict);
    }
}

TEST(CheckmarkResponse, Json) {
    auto empty = fundix::fromJson<CheckmarkResponse>(Json::object());
    EXPECT_EQ(empty, CheckmarkResponse{});
    EXPECT_EQ(fundix::toJson(empty), Json::object());

    // A null field reads as absent and the unknown key z is ignored.
    auto r = fundix::fromJson<CheckmarkResponse>(Json::parse(R"({"act":["a"],"deact":null,"res":{"x":"local"},"z":1})"));
    EXPECT_EQ(r.act, std::vector<std::string>{"a"});
    EXPECT_FALSE(r.deact);
    EXPECT_EQ(r.res->at("x"), CheckmarkState::local);

    // One unknown state fails the whole response, although the entry for x is valid; bad entries
    // are not dropped from the map.
    EXPECT_THROW(fundix::fromJson<CheckmarkResponse>(Json::parse(R"({"res":{"x":"local","y":"nope"}})")),
                 fundix::DecodingError);
}

}  // namespace checkmark_state_tests
