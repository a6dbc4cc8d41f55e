/*
 * Defines the buttons a dialog can show: ready-made ones, a few built from arguments, and their
 * JSON form and hash. Each button pairs a title and key equivalent with the response it stands
 * for, and a type that makes it a plain button, a touch bar button or a checkbox. The constructor
 * that takes a type is the one the others end up in, and decoding uses it too, so that the type
 * and checked state survive a round trip.
 */
#include "tesselmodel/DialogButton.h"

#include <fundix/Text.h>

namespace tessel {

namespace {
// Indexed by DialogButtonType, so the order must match the enum; the reverse lookup also has the
// count of 3 written into its loop.
constexpr std::string_view typeNames[] = {"button", "touchBarButton", "checkbox"};
}

std::string_view rawValue(DialogButtonType type) { return typeNames[static_cast<int>(type)]; }

std::optional<DialogButtonType> dialogButtonTypeFromRawValue(std::string_view text) {
    for (int i = 0; i < 3; ++i)
        if (typeNames[i] == text) return static_cast<DialogButtonType>(i);
    return std::nullopt;
}

void encodeJson(fundix::Encoder& e, DialogButtonType type) { e.encode(rawValue(type)); }
DialogButtonType decodeJson(const fundix::Decoder& d, fundix::Tag<DialogButtonType>) {
    auto text = d.decode<std::string>();
    if (auto type = dialogButtonTypeFromRawValue(text)) return *type;
    // Unknown names are refused, not mapped to a default. With no return after it, this call must
    // never return.
    d.throwDataCorrupted("Cannot initialize DialogButtonType from an invalid String value");
}

void encodeJson(fundix::Encoder& e, const DialogResponse& response) { e.encode(response.rawValue); }
DialogResponse decodeJson(const fundix::Decoder& d, fundix::Tag<DialogResponse>) {
    // Any 64-bit integer is accepted; it is not checked against the named responses.
    return DialogResponse{d.decode<std::int64_t>()};
}

DialogButton::DialogButton(std::string title, std::string keyEquivalent, DialogResponse response, DialogButtonType type,
                           bool checked)
    : title(std::move(title)), keyEquivalent(std::move(keyEquivalent)), response(response), checked(checked),
      type_(type) {}

// Shorthand for the two unchecked kinds: the flag selects a touch bar button or a plain one.
// Checkboxes are made through checkbox().
DialogButton::DialogButton(std::string title, std::string keyEquivalent, DialogResponse response, bool touchBarButton)
    : DialogButton(std::move(title), std::move(keyEquivalent), response,
                   touchBarButton ? DialogButtonType::touchBarButton : DialogButtonType::button, false) {}

DialogButton DialogButton::checkbox(std::string title, std::string keyEquivalent, DialogResponse response,
                                    bool checked) {
    return DialogButton(std::move(title), std::move(keyEquivalent), response, DialogButtonType::checkbox, checked);
}

DialogButton DialogButton::switchTo(std::string_view branchName) {
    constexpr std::size_t limit = 20;
    std::string name(branchName);
    // Length is counted in graphemes, not bytes, so a cut does not split an accented letter or an
    // emoji. A 25-character name keeps its first 20 and gains an ellipsis, while a name of 19 is
    // left whole.
    if (fundix::graphemeCount(branchName) >= limit) name = fundix::substringTo(branchName, limit) + "\u2026";
    return DialogButton("Switch to \u201c" + name + "\u201d", std::string(keyReturn), DialogResponse::continue_);
}

DialogButton DialogButton::dontAskAgain(DialogResponse response) {
    // Starts unchecked and with no key equivalent; the caller chooses the response.
    return checkbox("Don't ask me again", "", response, false);
}

// Each constant is made once (thread-safe static initialisation) and handed out as a copy.
#define TESSEL_DIALOG_BUTTON(name, ...)            \
    DialogButton DialogButton::name() {            \
        static const DialogButton value(__VA_ARGS__); \
        return value;                              \
    }

// The arguments go straight to a constructor: title, key equivalent, response and, for
// sneakyCancel, the touch bar flag. Titles and responses do not map one to one: dismiss answers
// ok, kill answers abort and waitMore answers continue_, so callers must act on the response. The
// trailing underscore in continue_ and delete_ avoids C++ keywords.
TESSEL_DIALOG_BUTTON(ok, "OK", std::string(keyReturn), DialogResponse::ok)
TESSEL_DIALOG_BUTTON(dismiss, "Dismiss", std::string(keyEscape), DialogResponse::ok)
TESSEL_DIALOG_BUTTON(download, "Download", std::string(keyReturn), DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(restore, "Restore", std::string(keyReturn), DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(revert, "Revert", "r", DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(cancel, "Cancel", std::string(keyEscape), DialogResponse::cancel)
TESSEL_DIALOG_BUTTON(sneakyCancel, "\u270b", std::string(keyReturn), DialogResponse::cancel, true)
TESSEL_DIALOG_BUTTON(continue_, "Continue", std::string(keyReturn), DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(abort, "Abort", std::string(keyEscape), DialogResponse::abort)
TESSEL_DIALOG_BUTTON(kill, "Kill process", std::string(keyReturn), DialogResponse::abort)
TESSEL_DIALOG_BUTTON(waitMore, "Wait more", std::string(keyEscape), DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(delete_, "Delete", "", DialogResponse::continue_)
TESSEL_DIALOG_BUTTON(install, "Install", "", DialogResponse::install)
TESSEL_DIALOG_BUTTON(restart, "Restart", "", DialogResponse::restart)
TESSEL_DIALOG_BUTTON(recreateBranch, "Recreate branch", "", DialogResponse::recreate)
TESSEL_DIALOG_BUTTON(recreateAndSwitch, "Recreate and switch", std::string(keyReturn), DialogResponse::recreate)
TESSEL_DIALOG_BUTTON(removeBranch, "Remove branch", "", DialogResponse::remove)
TESSEL_DIALOG_BUTTON(removeAndSwitch, "Remove and switch to \u201cmaster\u201d", "", DialogResponse::remove)
TESSEL_DIALOG_BUTTON(saveReport, "Report problem...", "", DialogResponse::saveReport)

#undef TESSEL_DIALOG_BUTTON

void encodeJson(fundix::Encoder& e, const DialogButton& b) {
    e.encode("title", b.title);
    e.encode("keyEquivalent", b.keyEquivalent);
    e.encode("response", b.response);
    e.encode("type", b.type());
    e.encode("checked", b.checked);
}

DialogButton decodeJson(const fundix::Decoder& d, fundix::Tag<DialogButton>) {
    // Reading into locals fixes the order of the decodes, which constructor arguments in
    // parentheses would leave open.
    auto title = d.decode<std::string>("title");
    auto key = d.decode<std::string>("keyEquivalent");
    auto response = d.decode<DialogResponse>("response");
    auto type = d.decode<DialogButtonType>("type");
    auto checked = d.decode<bool>("checked");
    return DialogButton(std::move(title), std::move(key), response, type, checked);
}

}  // namespace tessel

std::size_t std::hash<tessel::DialogButton>::operator()(const tessel::DialogButton& b) const {
    std::size_t h = std::hash<std::string>{}(b.title);
    // Each step folds in the running h, so the order of the calls affects the result. The key
    // equivalent and checked state are left out, so buttons that differ just there share a hash,
    // which a hash table tolerates.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(static_cast<std::size_t>(b.type()));
    mix(std::hash<std::int64_t>{}(b.response.rawValue));
    return h;
}
