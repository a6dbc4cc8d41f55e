/*
 * Runs a test's script inside a reducer: `run` leaves a pointer to it in a thread-local,
 * dispatches one action, and the reducer calls it with the view.
 */
#include "ShelfFixture.h"

#include <store/ActionCoding.h>

namespace fixture {

STORE_ACTION_DEFINE(ShelfAction)

namespace {
thread_local const std::function<void(ShelfView)>* currentScript = nullptr;
}

ScriptedShelf::ScriptedShelf(Shelf initial)
    : root(store::RootStore<ShelfAction>::make(std::move(initial), [](const ShelfAction& action, ShelfView view) {
          if (action.is<ShelfAction::run>() && currentScript) (*currentScript)(view);
          if (auto* set = action.as<ShelfAction::setTotal>()) view[&Shelf::total] <<= set->value;
      })) {}

void ScriptedShelf::run(const std::function<void(ShelfView)>& script) const {
    auto* previous = currentScript;
    // The earlier pointer is put back afterwards, so a nested `run` leaves the outer script in
    // place.
    currentScript = &script;
    root->dispatchAction(ShelfAction::run{});
    currentScript = previous;
}

}  // namespace fixture
