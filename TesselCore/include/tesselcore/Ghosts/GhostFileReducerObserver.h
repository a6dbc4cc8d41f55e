#pragma once
// Feeds the ghost-file reducer from the shared state record: changes of the files' local sides
// become `updateGhosts` (added and changed files) then `removeGhosts` (removed files), the sign-in
// state becomes `loggedIn` or `loggedOut` (once at creation too), and a project's change of active
// branch becomes `branchSwitched` (nothing while a switch is in progress). Deliveries are inline on
// the thread that commits the change.

#include <functional>
#include <vector>

#include <store/Store.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Ghosts/GhostFileModel.h"

namespace tesselcore {

class GhostFileReducerObserver {
public:
    using Dispatch = std::function<void(const GhostFileAction& action)>;

    GhostFileReducerObserver(const store::Store<tessel::TesselState>& tesselState, Dispatch dispatch);

    // The files, sign-in and active-branch observations, in this order; releasing ends them.
    std::vector<store::ObservingToken> observers;
};

}  // namespace tesselcore
