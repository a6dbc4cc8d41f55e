#pragma once
// A handle on the application's root store.

#include <store/Store.h>

#include "marbrel/ContextProtocol.h"

namespace marbrel {

// The application's root state; its fields come with the application state.
struct AppState;

class StoreContext : public virtual ContextProtocol {
public:
    virtual store::Store<AppState> store() const = 0;
};

}  // namespace marbrel
