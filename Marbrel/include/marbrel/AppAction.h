#pragma once
// The root action of the application store. The core's own actions travel inside `tesselAction`;
// the routing requests inside `routing`. Encoded as every action is; decoded by name, and a case whose
// payload has no decoding fails with a decoding error naming the case.

#include <optional>

#include <fundix/Box.h>
#include <store/Action.h>
#include <tesselcore/TesselAction.h>
#include <tesselmodel/ConfigResponse.h>
#include <tesselmodel/DocumentDiff.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/SelectionModel.h>

#include "marbrel/AppState.h"
#include "marbrel/RoutingAction.h"

namespace marbrel {

struct AppAction {
    struct started {
        bool hidden = false;
    };
    struct tesselAction {
        tesselcore::TesselAction action;
    };
    struct routing {
        RoutingAction action;
    };
    struct apiConfigLoaded {
        tessel::ConfigResponse config;
    };
    struct inspectComplete {
        tessel::FileId file;
        tessel::DocumentDiff diff;
        std::optional<tessel::SelectionModel> selection;
    };
    struct reachabilityChanged {
        bool isReachable = false;
    };
    STORE_ACTION(AppAction, AppState, started, tesselAction, routing, apiConfigLoaded, inspectComplete, reachabilityChanged);
};

}  // namespace marbrel
