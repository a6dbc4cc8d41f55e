/*
 * Turns changes of the shared state into ghost-file actions through three store observers, set up
 * in the constructor and kept in `observers`. File changes become `updateGhosts` and
 * `removeGhosts`, the user becomes `loggedIn` or `loggedOut`, and a finished change of a project's
 * branch becomes `branchSwitched`. The callbacks capture just a copy of `dispatch` and are
 * registered with the sync dispatch method.
 */
#include "tesselcore/Ghosts/GhostFileReducerObserver.h"

#include <store/Boxed.h>
#include <store/DictionaryStore.h>

namespace tesselcore {

using namespace tessel;
using store::KeyPath;
using store::StoreObservingDispatchMethod;
using store::StoreObservingOptions;

GhostFileReducerObserver::GhostFileReducerObserver(const store::Store<TesselState>& tesselState, Dispatch dispatch) {
    auto local = store::boxed<_File>().appending(KeyPath<_File, fundix::LocalFileRef>::readOnly(
        "_File.local", [](const _File& f) -> const fundix::LocalFileRef& { return f.local(); }));
    observers.push_back(tesselState[&TesselState::files].anyValue().observe(
        local, StoreObservingOptions{}, StoreObservingDispatchMethod::sync(), [dispatch](store::Observing&, const auto& change) {
            // Added and modified files are handled alike, so their ids are merged into one set.
            // Both actions go out for each change, even when their set is empty.
            std::set<FileId> changed;
            for (const auto& entry : change.added) changed.insert(entry.first);
            for (const auto& entry : change.modified) changed.insert(entry.first);
            dispatch(GhostFileAction::updateGhosts{std::move(changed)});
            dispatch(GhostFileAction::removeGhosts{change.removed});
        }));

    observers.push_back(tesselState.observe(
        KeyPath<TesselState, std::optional<UserId>>(&TesselState::user), StoreObservingOptions::initial | StoreObservingOptions::newValue,
        StoreObservingDispatchMethod::sync(), [dispatch](store::Observing&, const auto& change) {
            // The new value is an optional inside an optional: a missing value and a present but
            // empty user both count as logged out.
            if (change.newValue && *change.newValue)
                dispatch(GhostFileAction::loggedIn{});
            else
                dispatch(GhostFileAction::loggedOut{});
        }));

    observers.push_back(tesselState[&TesselState::projects].anyValue().observe(
        store::boxed(&_Project::branch), StoreObservingOptions::newValue | StoreObservingOptions::oldValue,
        StoreObservingDispatchMethod::sync(), [dispatch](store::Observing&, const auto& change) {
            for (const auto& [id, c] : change.modified) {
                if (!c.newValue) continue;
                const ActiveBranch& next = *c.newValue;
                // A switch in progress is skipped and reported once it has ended. Going from
                // branch 1 to switching (from 1) sends nothing; the next change, to branch 2,
                // sends `branchSwitched{1, 2}`.
                if (next.ifSwitching()) continue;
                std::optional<BranchId> to;
                if (const BranchId* b = next.id()) to = *b;
                std::optional<BranchId> from;
                if (c.oldValue) {
                    if (const BranchId* b = c.oldValue->id())
                        from = *b;
                    else if (const auto* s = c.oldValue->ifSwitching())
                        from = s->from;
                }
                if (!from && !to) continue;
                // A switch that ends on the branch it started from changes nothing for the ghosts.
                if (from && to && *from == *to) continue;
                dispatch(GhostFileAction::branchSwitched{from, to});
            }
        }));
}

}  // namespace tesselcore
