#pragma once
// A window, sheet or dialog of the host's user interface: what the presenter shows and dismisses, what
// the main route stacks and what the routing actions name. Screens compare (below) and have no
// coding; the delegates of the proxy dialog and of the inspector are held by shared pointer.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <fundix/Coding.h>
#include <fundix/Pairs.h>
#include <tesselcore/TesselAction.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/Identifier.h>

#include "marbrel/InspectorViewControllerDelegate.h"
#include "marbrel/ProxyAuthenticationDialogDelegate.h"

namespace marbrel {

// A picture the host supplies; the application layer only holds it.
using Image = std::shared_ptr<const void>;

// The buttons of an application dialog in order, each with the core action pressing it stands for.
using DialogButtons = fundix::Pairs<tessel::DialogButton, std::optional<tesselcore::TesselAction>>;

// Two dialogs are the same dialog when their titles, messages and button lists (in order) are equal;
// icons and the actions behind the buttons take no part.
bool sameDialog(const std::string& titleA, const std::string& messageA, const DialogButtons& buttonsA, const std::string& titleB,
                const std::string& messageB, const DialogButtons& buttonsB);

struct Screen {
    struct dialog {
        std::string title;
        std::string message;
        Image icon;  // none: no icon
        DialogButtons buttons;
    };
    struct proxyAuthenticationDialog {
        std::shared_ptr<ProxyAuthenticationDialogDelegate> delegate;
    };
    struct overview {
        tessel::RemoteProjectId id;
        std::optional<std::string> branchName;
    };
    struct sync {
        tessel::ProjectId id;
    };
    struct inspector {
        std::shared_ptr<InspectorViewControllerDelegate> delegate;
    };
    struct projects {};
    struct mergeBranch {};

    using Variant = std::variant<dialog, proxyAuthenticationDialog, overview, sync, inspector, projects, mergeBranch>;
    Variant value;

    template <class Case>
        requires requires(Case&& c) { Variant(std::forward<Case>(c)); } && (!std::is_same_v<std::remove_cvref_t<Case>, Screen>)
    Screen(Case&& c) : value(std::forward<Case>(c)) {}  // NOLINT: each case converts

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    // Same case, then by case: dialogs as `sameDialog`; proxy dialogs, `projects` and `mergeBranch`
    // always; overviews by project id and branch name (both absent counts as equal); sync screens by
    // project id; inspectors by the identity of their session.
    friend bool operator==(const Screen& a, const Screen& b);
};

// The two ways of inspecting a document, exported for the host; coded by its raw value.
enum class RoutingInspectMode { sync, merge };

std::optional<RoutingInspectMode> routingInspectModeFromRawValue(std::string_view text);
std::string_view rawValue(RoutingInspectMode mode);
void encodeJson(fundix::Encoder& e, RoutingInspectMode mode);
RoutingInspectMode decodeJson(const fundix::Decoder& d, fundix::Tag<RoutingInspectMode>);

}  // namespace marbrel

template <>
struct std::hash<marbrel::RoutingInspectMode> {
    std::size_t operator()(marbrel::RoutingInspectMode m) const { return static_cast<std::size_t>(m); }
};
