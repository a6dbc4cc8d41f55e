#pragma once
// Checkmark decisions as the command line and "state.json" carry them.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace difftool {

using Decisions = std::map<std::string, std::string>;  // change id -> checkmark state

bool isCheckmarkState(const std::string&);
bool isSelectedState(const std::string&);

// "id:state" with the state after the last ':'; throws UsageError.
std::pair<std::string, std::string> parseDecision(const std::string&);
// "id:state,id:state"
Decisions parseDecisionList(const std::string&);
// A JSON object of id -> state.
Decisions readDecisionFile(const std::string& path);

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace difftool
