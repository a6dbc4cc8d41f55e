/*
 * Converts a dialog's view model to and from JSON with the same keys on both sides, so a renamed
 * key must change in both functions.
 */
#include "marbrel/DialogViewModel.h"

namespace marbrel {

void encodeJson(fundix::Encoder& e, const DialogViewModel& model) {
    e.encode("title", model.title());
    e.encode("message", model.message());
    e.encodeIfPresent("icon", model.icon());
    e.encode("buttons", model.buttons());
}

DialogViewModel decodeJson(const fundix::Decoder& d, fundix::Tag<DialogViewModel>) {
    auto title = d.decode<std::string>("title");
    auto message = d.decode<std::string>("message");
    // A missing icon is accepted, to match encodeIfPresent.
    auto icon = d.decodeIfPresent<std::string>("icon");
    auto buttons = d.decode<DialogViewModel::Buttons>("buttons");
    return DialogViewModel(std::move(title), std::move(message), std::move(icon), std::move(buttons));
}

}  // namespace marbrel
