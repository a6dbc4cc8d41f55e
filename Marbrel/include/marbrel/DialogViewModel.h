#pragma once
// The description of one dialog for the host's user interface: title, message, an optional icon
// name and the buttons, each paired with the state-core action it stands for. Coded as JSON:
// {"title","message","icon" (only when there is one),"buttons":[[button, action], …]}.

#include <optional>
#include <string>

#include <fundix/Coding.h>
#include <fundix/Pairs.h>
#include <tesselcore/TesselAction.h>
#include <tesselmodel/DialogButton.h>

namespace marbrel {

struct DialogViewModel {
    using Buttons = fundix::Pairs<tessel::DialogButton, tesselcore::TesselAction>;

    DialogViewModel(std::string title, std::string message, std::optional<std::string> icon, Buttons buttons)
        : title_(std::move(title)), message_(std::move(message)), icon_(std::move(icon)), buttons_(std::move(buttons)) {}

    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }
    // The name of the dialog's icon; none for a dialog without one ("" is a name like any other).
    const std::optional<std::string>& icon() const { return icon_; }
    const Buttons& buttons() const { return buttons_; }

    friend bool operator==(const DialogViewModel&, const DialogViewModel&) = default;

private:
    std::string title_;
    std::string message_;
    std::optional<std::string> icon_;
    Buttons buttons_;
};

// Reading needs "title", "message" and "buttons"; "icon" may be missing or null; other keys are
// ignored. A button's action is read by its case name, so an action whose payload has no decoding
// fails with a decoding error.
void encodeJson(fundix::Encoder& e, const DialogViewModel& model);
DialogViewModel decodeJson(const fundix::Decoder& d, fundix::Tag<DialogViewModel>);

}  // namespace marbrel
