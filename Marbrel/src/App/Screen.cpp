/*
 * Compares screens and carries RoutingInspectMode to and from its raw text. Two screens are equal
 * when they hold the same case and the fields compared for that case match, with sameDialog
 * deciding for dialogs. The JSON functions go through the raw-text functions, so a spelling must
 * agree in rawValue and routingInspectModeFromRawValue.
 */
#include "marbrel/Screen.h"

#include <fundix/Overload.h>
#include <fundix/Text.h>

namespace marbrel {

bool sameDialog(const std::string& titleA, const std::string& messageA, const DialogButtons& buttonsA, const std::string& titleB,
                const std::string& messageB, const DialogButtons& buttonsB) {
    if (!fundix::textEquals(titleA, titleB) || !fundix::textEquals(messageA, messageB)) return false;
    if (buttonsA.size() != buttonsB.size()) return false;
    // Buttons are compared by position and by their first part; the actions bound to them do not
    // count, so dialogs that differ only in what a button does are equal.
    for (std::size_t i = 0; i < buttonsA.size(); ++i)
        if (!(buttonsA[i].first == buttonsB[i].first)) return false;
    return true;
}

bool operator==(const Screen& a, const Screen& b) {
    // Makes the dereferences of b.as below valid: past this check b holds the same case as a.
    if (a.value.index() != b.value.index()) return false;
    return std::visit(
        fundix::Overload{
            [&](const Screen::dialog& x) {
                const auto& y = *b.as<Screen::dialog>();
                return sameDialog(x.title, x.message, x.buttons, y.title, y.message, y.buttons);
            },
            [](const Screen::proxyAuthenticationDialog&) { return true; },
            [&](const Screen::overview& x) {
                const auto& y = *b.as<Screen::overview>();
                // A branch name on one side only makes the screens differ, so the next line can
                // dereference both.
                if (!(x.id == y.id) || x.branchName.has_value() != y.branchName.has_value()) return false;
                return !x.branchName || fundix::textEquals(*x.branchName, *y.branchName);
            },
            [&](const Screen::sync& x) { return x.id == b.as<Screen::sync>()->id; },
            // A session defines no equality of its own: it equals only itself.
            [&](const Screen::inspector& x) { return x.delegate == b.as<Screen::inspector>()->delegate; },
            [](const Screen::projects&) { return true; },
            [](const Screen::mergeBranch&) { return true; },
        },
        a.value);
}

std::optional<RoutingInspectMode> routingInspectModeFromRawValue(std::string_view text) {
    if (text == "sync") return RoutingInspectMode::sync;
    if (text == "merge") return RoutingInspectMode::merge;
    return std::nullopt;
}

std::string_view rawValue(RoutingInspectMode mode) {
    return mode == RoutingInspectMode::sync ? "sync" : "merge";
}

void encodeJson(fundix::Encoder& e, RoutingInspectMode mode) {
    e.writeString(rawValue(mode));
}

RoutingInspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<RoutingInspectMode>) {
    auto text = d.decode<std::string>();
    auto mode = routingInspectModeFromRawValue(text);
    // Has to leave by exception, since the next line dereferences mode.
    if (!mode) d.throwDataCorrupted("Cannot initialize RoutingInspectMode from an invalid String value");
    return *mode;
}

}  // namespace marbrel
