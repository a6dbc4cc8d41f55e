#pragma once
// The sync reducer keeps the map of per-project sync models: it makes a project's model when the
// project's screen or branch needs one, turns a project's new name, active branch or problem into
// actions of its screen, hands a document's applied selection to the active screen of its project,
// and puts every screen back to idle when the application starts. The screen's own actions are the
// project-sync reducer's.

#include <functional>
#include <memory>

#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Sync/SyncActions.h"

namespace tesselcore {

class SyncReducer {
public:
    // The entity record as the host sees it when the action arrives.
    class Context {
    public:
        explicit Context(tessel::TesselState tesselState);
        // The record in place, without a copy; it must outlive the context (a reducer run does).
        static Context borrowing(const tessel::TesselState& tesselState);
        const tessel::TesselState& tesselState() const { return *state_; }

    private:
        explicit Context(std::shared_ptr<const tessel::TesselState> state) : state_(std::move(state)) {}
        std::shared_ptr<const tessel::TesselState> state_;
    };

    using View = store::DispatchingMutatingStore<SyncModels, SyncAction>;
    using GetContext = std::function<Context(const View& view)>;
    using Reduce = std::function<void(const SyncAction& action, View view)>;

    SyncReducer() = default;

    // Calls `getContext` once per action, before it looks at the action.
    Reduce reducer(GetContext getContext) const;

    // The context of a host whose entity record is the member `tessel` of its root state `Root`, a
    // sibling of the models' map: read in place.
    template <class Root>
    static GetContext siblingOf(tessel::TesselState Root::*tessel) {
        return [tessel](const View& view) {
            const tessel::TesselState* state = nullptr;
            view.template parent<Root>()[tessel].withValue([&](const tessel::TesselState& s) { state = &s; });
            return state ? Context::borrowing(*state) : Context(tessel::TesselState());
        };
    }
};

}  // namespace tesselcore
