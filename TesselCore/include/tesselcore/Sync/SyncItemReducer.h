#pragma once
// The state machine of one row of the sync screen. `SyncItemReducer::reducer(getContext)` reduces
// `SyncItemReducerAction` on the row's own store; every piece of work is asked for by a
// `SyncItemEffect` and comes back as a row action. Every state change goes through `enterState`.

#include <functional>
#include <memory>

#include <store/Lifter.h>
#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Sync/SyncItemReducerAction.h"
#include "tesselcore/Sync/SyncPublishers.h"

namespace tesselcore {

class SyncItemReducer {
public:
    using View = store::DispatchingMutatingStore<SyncItem, SyncItemEffect>;

    // What a row's operations read besides the row, made by the host for every action. The two
    // records are shared pointers so that the host lends its state in place (an aliasing pointer
    // without owner, valid for the one action): making a context copies no table.
    struct Context {
        std::shared_ptr<const tessel::TesselState> tesselState;
        // Whether diffs may load while the project's sync screen is not active.
        std::function<bool()> diffsInBackground;
        std::shared_ptr<const SyncModels> syncModel;
        // Whether someone looks at the row's screen. Previews are made only for a screen shown to a
        // viewer: without one, a loaded local diff leaves the row in `localDiffLoaded`.
        bool previewsWanted = false;
    };
    using GetContext = std::function<Context(const View&)>;

    // The reduce function; `getContext` is asked once at the start of every action.
    store::Reducer<SyncItemReducerAction, SyncItemEffect> reducer(GetContext getContext) const;

    // The row's operations, each with the row's store and the action's context.
    static void enterState(SyncItemState state, View& store, const Context& context);
    static void updateFromFileState(View& store, const Context& context);
    static void cancelRunningWork(View& store, const Context& context);
    static void applySelectionModel(const fundix::Box<tessel::_DocumentDiff>& diff,
                                    const std::optional<fundix::Box<tessel::_SelectionModel>>& selection, View& store,
                                    const Context& context);

    // Results of the diff loads; a result for revisions the file no longer has changes nothing.
    static void applyLoadedDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DocumentDiff& diff,
                                View& store, const Context& context);
    static void applyDiffFailure(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DiffError& error,
                                 View& store, const Context& context);
    static void applyLoadedThreeWayDiff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                        const tessel::RepoFilePtr& remote, const tessel::DocumentDiff& diff, View& store,
                                        const Context& context);
    static void applyThreeWayDiffFailure(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                         const tessel::RepoFilePtr& remote, const tessel::DiffError& error, View& store,
                                         const Context& context);

    // The repair buttons of the error dialog, made once: "Fix" and "Migrate", both Return and continue.
    static const tessel::DialogButton& fixButton();
    static const tessel::DialogButton& migrateButton();
    // The buttons the error dialog offers for an error: the repair button and Cancel, or none.
    static std::optional<SyncDialogButtons> repairButtons(const SyncError& error, const tessel::FileId& id);

    // `off` for no changes or none selected, `on` for all selected, `mixed` otherwise.
    static SyncItemSelectionState selectionState(const tessel::_SelectionModel& selection);
};

// The states in which a load runs for the row: two-way and three-way diffs and local previews.
bool isRunningLoad(SyncItemState state);

}  // namespace tesselcore
