#pragma once
// The one action a dialog's view sends: a button was pressed, carrying the application action the
// host put behind it. Dispatched on a store whose value is the dialog's `DialogViewModel`; nothing in
// the layer reduces it. Encoded as every action is ({"name":"buttonClicked","arg":…}); decoded by
// name, and an application action that cannot be decoded fails with a decoding error.

#include <store/Action.h>

#include "marbrel/AppAction.h"
#include "marbrel/DialogViewModel.h"

namespace marbrel {

struct DialogViewEffect {
    struct buttonClicked {
        AppAction action;
    };
    STORE_ACTION(DialogViewEffect, DialogViewModel, buttonClicked);
};

}  // namespace marbrel
