#pragma once
// The decisions on the changes of one design document, as the document diff tool knows them
// (`CheckmarkState`) and as the rows of a diff carry them (`ActionMode`); the two- or three-way mode of
// a diff; the overall state of a comparison; and the tool's answer to a decision.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Coding.h>

#include "tesselmodel/PendingRecords.h"

namespace tessel {

enum class CheckmarkState {
    activate,
    cancel,
    revert,
    both,
    local,
    remote,
    conflict,
    auto_,  // "auto"
    batchLocal,
    batchRemote,
    batchRevert,
    batchCancel,
    batchActivate,
};

inline constexpr int checkmarkStateCount = 13;

std::string_view rawValue(CheckmarkState state);
std::optional<CheckmarkState> checkmarkStateFromRawValue(std::string_view text);
// False for cancel, revert, batchRevert and batchCancel.
bool isSelected(CheckmarkState state);
// The state at a position 0 to 12 of the declaration order; none elsewhere.
std::optional<CheckmarkState> checkmarkStateAt(std::int64_t position);

// Decisions by change id.
using ConflictMap = std::map<std::string, CheckmarkState>;

void encodeJson(fundix::Encoder& e, CheckmarkState state);
CheckmarkState decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkState>);

// 0 to 12 name the checkmark states by position; 13 means no mode chosen.
enum class ActionMode : std::int64_t {
    activate,
    cancel,
    revert,
    both,
    local,
    remote,
    conflict,
    auto_,
    batchLocal,
    batchRemote,
    batchRevert,
    batchCancel,
    batchActivate,
    none,
};

std::optional<ActionMode> actionModeFromRawValue(std::int64_t value);
inline std::int64_t rawValue(ActionMode mode) { return static_cast<std::int64_t>(mode); }

// The positional correspondence that the selection models use.
inline ActionMode actionModeAtPositionOf(CheckmarkState state) { return static_cast<ActionMode>(state); }

// The conversions between the two vocabularies, which differ from the positional correspondence:
// `none` gives cancel; activate and batchActivate give no mode, cancel gives `none`, the batch states
// their single counterpart's mode, and batchCancel `revert`.
CheckmarkState checkmarkState(ActionMode mode);
std::optional<ActionMode> actionMode(CheckmarkState state);

enum class DiffMode : std::int64_t { twoWay = 2, threeWay = 3 };

std::optional<DiffMode> diffModeFromRawValue(std::int64_t value);
void encodeJson(fundix::Encoder& e, DiffMode mode);
DiffMode decodeJson(const fundix::Decoder& d, fundix::Tag<DiffMode>);

enum class ThreeWayFileDiffState { same, localModified, remoteModified, bothModified, conflict };

// "", "l", "r", "b", "c".
std::string_view rawValue(ThreeWayFileDiffState state);
std::optional<ThreeWayFileDiffState> threeWayFileDiffStateFromRawValue(std::string_view text);
FileDiffState fileDiffState(ThreeWayFileDiffState state);  // the local side's projection
FileDiffState localDiffState(ThreeWayFileDiffState state);
FileDiffState remoteDiffState(ThreeWayFileDiffState state);
ConflictState conflictState(ThreeWayFileDiffState state);

void encodeJson(fundix::Encoder& e, ThreeWayFileDiffState state);
ThreeWayFileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<ThreeWayFileDiffState>);

// The tool's answer to a decision: ids activated, ids deactivated and the resulting state of each id.
struct CheckmarkResponse {
    std::optional<std::vector<std::string>> act;
    std::optional<std::vector<std::string>> deact;
    std::optional<std::map<std::string, CheckmarkState>> res;

    friend bool operator==(const CheckmarkResponse&, const CheckmarkResponse&) = default;
};

void encodeJson(fundix::Encoder& e, const CheckmarkResponse& response);
CheckmarkResponse decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkResponse>);

}  // namespace tessel
