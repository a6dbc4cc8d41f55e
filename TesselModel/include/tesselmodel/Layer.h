#pragma once
// One layer of a design document as a diff reports it: its id, the ids of its child layers in display
// order, its own changes and its properties.

#include <optional>
#include <string>
#include <vector>

#include <fundix/Coding.h>

namespace tessel {

struct Layer {
    std::string id;
    std::optional<std::vector<std::string>> children;
    std::optional<std::vector<fundix::Json>> changes;
    fundix::Json value = fundix::Json::object();

    // Whether the layer itself carries changes in the comparison that reported it.
    bool isModified() const { return changes && !changes->empty(); }

    friend bool operator==(const Layer&, const Layer&) = default;
};

// {"id", "children"?, "changes"?, "value"}: "id" is required, the lists may be missing or null, "value"
// defaults to an empty object; other keys are ignored.
void encodeJson(fundix::Encoder& e, const Layer& layer);
Layer decodeJson(const fundix::Decoder& d, fundix::Tag<Layer>);

}  // namespace tessel
