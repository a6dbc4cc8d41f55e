#include "tesselmodel/CheckmarkState.h"

#include <array>

namespace tessel {

namespace {
constexpr std::array<std::string_view, 13> names{"activate", "cancel", "revert", "both", "local", "remote", "conflict",
                                                  "auto", "batchLocal", "batchRemote", "batchRevert", "batchCancel",
                                                  "batchActivate"};
}

std::string_view rawValue(CheckmarkState state) { return names[static_cast<std::size_t>(state)]; }

std::optional<CheckmarkState> checkmarkState(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == raw) return static_cast<CheckmarkState>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, const CheckmarkState& state) { e.encode(std::string(rawValue(state))); }

CheckmarkState decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkState>) {
    auto raw = d.decode<std::string>();
    auto state = checkmarkState(raw);
    if (!state) d.throwDataCorrupted("Cannot initialize CheckmarkState from invalid String value " + raw);
    return *state;
}

CheckmarkResponse decodeJson(const fundix::Decoder& d, fundix::Tag<CheckmarkResponse>) {
    CheckmarkResponse response;
    response.act = d.decodeIfPresent<std::vector<std::string>>("act");
    response.deact = d.decodeIfPresent<std::vector<std::string>>("deact");
    response.res = d.decodeIfPresent<std::map<std::string, CheckmarkState>>("res");
    return response;
}

}  // namespace tessel
