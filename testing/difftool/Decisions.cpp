/*
 * Turns checkmark decisions from command line text or a JSON file into a map of change id to
 * state. Both routes check states against the same fixed list, and bad input raises UsageError
 * instead of yielding a partial map.
 */
#include "Decisions.h"

#include <algorithm>
#include <array>
#include <fstream>

#include <nlohmann/json.hpp>

namespace difftool {

namespace {
constexpr std::array<const char*, 13> states{"activate",   "cancel",      "revert",      "both",       "local",
                                             "remote",     "conflict",    "auto",        "batchLocal", "batchRemote",
                                             "batchRevert", "batchCancel", "batchActivate"};
}

bool isCheckmarkState(const std::string& text) {
    return std::find(states.begin(), states.end(), text) != states.end();
}

// Any text outside these four counts as selected, even an unknown one, so this does not replace
// isCheckmarkState.
bool isSelectedState(const std::string& state) {
    return state != "cancel" && state != "revert" && state != "batchRevert" && state != "batchCancel";
}

std::pair<std::string, std::string> parseDecision(const std::string& text) {
    // Searching from the end lets an id contain colons: a:b:local splits into a:b and local.
    auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        throw UsageError("a decision is written id:state, got \"" + text + "\"");
    auto state = text.substr(colon + 1);
    if (!isCheckmarkState(state)) throw UsageError("unknown checkmark state \"" + state + "\" in \"" + text + "\"");
    return {text.substr(0, colon), state};
}

Decisions parseDecisionList(const std::string& text) {
    Decisions decisions;
    std::size_t start = 0;
    // With <=, an empty text or a trailing comma reaches parseDecision as an empty piece, which
    // throws. For a:local,b:cancel the comma is at 7 and the second piece starts at 8; start then
    // becomes 17, past the size of 16, and the loop ends. A repeated id keeps its last state.
    while (start <= text.size()) {
        auto comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        auto [id, state] = parseDecision(text.substr(start, comma - start));
        decisions[id] = state;
        start = comma + 1;
    }
    return decisions;
}

Decisions readDecisionFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw UsageError("cannot read the state file " + path);
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception& error) {
        throw UsageError("the state file " + path + " is not JSON: " + error.what());
    }
    if (!root.is_object()) throw UsageError("the state file " + path + " is not a JSON object");
    Decisions decisions;
    for (const auto& [id, state] : root.items()) {
        // The type is tested first because get would throw a JSON exception, not a UsageError, on
        // a non-string.
        if (!state.is_string() || !isCheckmarkState(state.get<std::string>()))
            throw UsageError("the state file " + path + " holds no checkmark state for " + id);
        decisions[id] = state.get<std::string>();
    }
    return decisions;
}

}  // namespace difftool
