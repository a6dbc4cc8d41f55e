#pragma once
// The requests for windows, sheets and dialogs that the system makes of the host, and the host's own
// reports of them. Nothing in the system reduces them: the host does, whether they are dispatched
// directly on a store of the application state or arrive inside `AppAction::routing`.
//
// Encoded as every action is; decoded by name, and a case whose payload has no decoding (a screen, an
// error, a delegate) fails with a decoding error naming the case.

#include <memory>
#include <optional>
#include <string>

#include <fundix/Box.h>
#include <fundix/Error.h>
#include <store/Action.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/SelectionModel.h>

#include "marbrel/InspectMode.h"
#include "marbrel/ProxyAuthenticationDialogDelegate.h"
#include "marbrel/Screen.h"

namespace marbrel {

struct AppState;

struct RoutingAction {
    struct navigateToScreen {
        Screen screen;
    };
    struct dismiss {
        Screen screen;
    };
    struct overview {
        tessel::RemoteProjectId id;
        std::optional<std::string> branchName;
    };
    struct inspect {
        tessel::FileId file;
        tessel::ProjectId project;
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
        std::optional<std::string> selectedId;
        InspectMode mode;
    };
    struct dialog {
        std::string title;
        std::string message;
        std::optional<DialogButtons> buttons;
    };
    struct dismissDialog {
        std::string title;
        std::string message;
        DialogButtons buttons;
        std::optional<tessel::DialogResponse> response;
        bool modificator = false;
    };
    struct displayError {
        fundix::Error error;
        std::optional<DialogButtons> buttons;
    };
    struct report {
        fundix::Error error;
    };
    struct sync {
        tessel::ProjectId id;
    };
    struct proxyAuthDialog {
        std::shared_ptr<ProxyAuthenticationDialogDelegate> delegate;
    };
    struct mergeBranch {};
    struct closeBranchMerge {};
    struct showProjects {};
    struct loginPresented {};
    struct closeSync {};
    struct dismissProxyAuth {};
    struct back {};
    struct mainWindowClosed {};
    STORE_ACTION(RoutingAction, AppState, navigateToScreen, dismiss, overview, inspect, dialog, dismissDialog, displayError, report,
                 sync, proxyAuthDialog, mergeBranch, closeBranchMerge, showProjects, loginPresented, closeSync, dismissProxyAuth,
                 back, mainWindowClosed);
};

}  // namespace marbrel
