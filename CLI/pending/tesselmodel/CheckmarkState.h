#pragma once
// The decision for one change of a diff, and the diff tool's answer to a decision.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Coding.h>

namespace tessel {

enum class CheckmarkState {
    activate, cancel, revert, both, local, remote, conflict, automatic, batchLocal, batchRemote, batchRevert,
    batchCancel, batchActivate
};

std::string_view rawValue(CheckmarkState state);
std::optional<CheckmarkState> checkmarkState(std::string_view rawValue);
void encodeJson(fundix::Encoder& e, const CheckmarkState& state);
CheckmarkState decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkState>);

struct CheckmarkResponse {
    std::optional<std::vector<std::string>> act;
    std::optional<std::vector<std::string>> deact;
    std::optional<std::map<std::string, CheckmarkState>> res;
    friend bool operator==(const CheckmarkResponse&, const CheckmarkResponse&) = default;
};

CheckmarkResponse decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkResponse>);

}  // namespace tessel
