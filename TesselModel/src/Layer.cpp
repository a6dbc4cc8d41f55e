#include "tesselmodel/Layer.h"

namespace tessel {

void encodeJson(fundix::Encoder& e, const Layer& layer) {
    e.encode("id", layer.id);
    e.encodeIfPresent("children", layer.children);
    e.encodeIfPresent("changes", layer.changes);
    e.encode("value", layer.value);
}

Layer decodeJson(const fundix::Decoder& d, fundix::Tag<Layer>) {
    Layer layer;
    layer.id = d.decode<std::string>("id");
    layer.children = d.decodeIfPresent<std::vector<std::string>>("children");
    layer.changes = d.decodeIfPresent<std::vector<fundix::Json>>("changes");
    if (auto value = d.decodeIfPresent<fundix::Json>("value")) {
        if (!value->is_object()) d.nested("value").throwTypeMismatch("an object");
        layer.value = std::move(*value);
    }
    return layer;
}

}  // namespace tessel
