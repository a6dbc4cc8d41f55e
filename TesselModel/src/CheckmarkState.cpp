#include "tesselmodel/CheckmarkState.h"

namespace tessel {

namespace {
constexpr std::string_view checkmarkNames[] = {"activate",   "cancel",      "revert",      "both",       "local",
                                               "remote",     "conflict",    "auto",        "batchLocal", "batchRemote",
                                               "batchRevert", "batchCancel", "batchActivate"};
constexpr std::string_view threeWayNames[] = {"", "l", "r", "b", "c"};
}  // namespace

std::string_view rawValue(CheckmarkState state) { return checkmarkNames[static_cast<int>(state)]; }

std::optional<CheckmarkState> checkmarkStateFromRawValue(std::string_view text) {
    for (int i = 0; i < checkmarkStateCount; ++i)
        if (checkmarkNames[i] == text) return static_cast<CheckmarkState>(i);
    return std::nullopt;
}

bool isSelected(CheckmarkState state) {
    switch (state) {
        case CheckmarkState::cancel:
        case CheckmarkState::revert:
        case CheckmarkState::batchRevert:
        case CheckmarkState::batchCancel:
            return false;
        default:
            return true;
    }
}

std::optional<CheckmarkState> checkmarkStateAt(std::int64_t position) {
    if (position < 0 || position >= checkmarkStateCount) return std::nullopt;
    return static_cast<CheckmarkState>(position);
}

void encodeJson(fundix::Encoder& e, CheckmarkState state) { e.encode(rawValue(state)); }

CheckmarkState decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkState>) {
    auto text = d.decode<std::string>();
    if (auto state = checkmarkStateFromRawValue(text)) return *state;
    d.throwDataCorrupted("Cannot initialize CheckmarkState from an invalid String value");
}

std::optional<ActionMode> actionModeFromRawValue(std::int64_t value) {
    if (value < 0 || value > rawValue(ActionMode::none)) return std::nullopt;
    return static_cast<ActionMode>(value);
}

CheckmarkState checkmarkState(ActionMode mode) {
    if (auto state = checkmarkStateAt(rawValue(mode))) return *state;
    return CheckmarkState::cancel;
}

std::optional<ActionMode> actionMode(CheckmarkState state) {
    switch (state) {
        case CheckmarkState::activate:
        case CheckmarkState::batchActivate:
            return std::nullopt;
        case CheckmarkState::cancel:
            return ActionMode::none;
        case CheckmarkState::revert:
        case CheckmarkState::batchRevert:
        case CheckmarkState::batchCancel:
            return ActionMode::revert;
        case CheckmarkState::batchLocal:
            return ActionMode::local;
        case CheckmarkState::batchRemote:
            return ActionMode::remote;
        default:
            return actionModeAtPositionOf(state);
    }
}

std::optional<DiffMode> diffModeFromRawValue(std::int64_t value) {
    if (value == 2) return DiffMode::twoWay;
    if (value == 3) return DiffMode::threeWay;
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, DiffMode mode) { e.encode(static_cast<std::int64_t>(mode)); }

DiffMode decodeJson(const fundix::Decoder& d, fundix::Tag<DiffMode>) {
    auto value = d.decode<std::int64_t>();
    if (auto mode = diffModeFromRawValue(value)) return *mode;
    d.throwDataCorrupted("Cannot initialize DiffMode from an invalid Int value");
}

std::string_view rawValue(ThreeWayFileDiffState state) { return threeWayNames[static_cast<int>(state)]; }

std::optional<ThreeWayFileDiffState> threeWayFileDiffStateFromRawValue(std::string_view text) {
    for (int i = 0; i < 5; ++i)
        if (threeWayNames[i] == text) return static_cast<ThreeWayFileDiffState>(i);
    return std::nullopt;
}

FileDiffState localDiffState(ThreeWayFileDiffState state) {
    return state == ThreeWayFileDiffState::same || state == ThreeWayFileDiffState::remoteModified
               ? FileDiffState::same
               : FileDiffState::modified;
}
FileDiffState fileDiffState(ThreeWayFileDiffState state) { return localDiffState(state); }
FileDiffState remoteDiffState(ThreeWayFileDiffState state) {
    return state == ThreeWayFileDiffState::same || state == ThreeWayFileDiffState::localModified
               ? FileDiffState::same
               : FileDiffState::modified;
}
ConflictState conflictState(ThreeWayFileDiffState state) {
    return state == ThreeWayFileDiffState::conflict ? ConflictState::conflict : ConflictState::noConflict;
}

void encodeJson(fundix::Encoder& e, ThreeWayFileDiffState state) { e.encode(rawValue(state)); }

ThreeWayFileDiffState decodeJson(const fundix::Decoder& d, fundix::Tag<ThreeWayFileDiffState>) {
    auto text = d.decode<std::string>();
    if (auto state = threeWayFileDiffStateFromRawValue(text)) return *state;
    d.throwDataCorrupted("Cannot initialize ThreeWayFileDiffState from an invalid String value");
}

void encodeJson(fundix::Encoder& e, const CheckmarkResponse& r) {
    e.makeObject();
    e.encodeIfPresent("act", r.act);
    e.encodeIfPresent("deact", r.deact);
    e.encodeIfPresent("res", r.res);
}

CheckmarkResponse decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkResponse>) {
    d.requireObject();
    CheckmarkResponse r;
    r.act = d.decodeIfPresent<std::vector<std::string>>("act");
    r.deact = d.decodeIfPresent<std::vector<std::string>>("deact");
    r.res = d.decodeIfPresent<std::map<std::string, CheckmarkState>>("res");
    return r;
}

}  // namespace tessel
