/*
 * Turns one file row's actions into state changes and effects. The reducer obtains a context for
 * the action and hands both to reduce, which picks a handler for sync events, user commands or
 * loader results. Handlers write single fields through member() and leave the row's state to
 * enterState or updateFromFileState. Work that reaches beyond the row, such as a download, a
 * dialog or a file operation, is dispatched as an effect. Results arrive later as new actions, so
 * the current state doubles as a record of what the row waits for, and loader results are checked
 * against it before use.
 */
#include "tesselcore/Sync/SyncItemReducer.h"

#include <fundix/Assert.h>
#include <store/Boxed.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>

namespace tesselcore {

namespace sync_item_reducer {

using S = SyncItemState;
using View = SyncItemReducer::View;
using Context = SyncItemReducer::Context;
using P = ProjectSyncAction;
using E = SyncItemEffect;
using R = SyncItemReducerAction;
using store::EffectDispatchMethod;

// Narrows the row's store to one field, so a handler can set or modify that field without
// rewriting the whole item.
template <class V>
store::MutatingStore<V> member(const View& store, V _SyncItem::*m) {
    return store[store::boxed(m)];
}

void dispatchProject(const View& store, const EffectDispatchMethod& method, ProjectSyncAction action) {
    store.dispatch(method, E::projectSyncAction{std::move(action)});
}

// Chained file actions carry no file id; the lifter adds the row's id when it turns the effect
// into a project action.
void dispatchChained(const View& store, ChainedFileAction action, DownloadFilesPostflightAction postflight = DownloadFilesPostflightAction::none()) {
    store.dispatch(EffectDispatchMethod::inCurrentScope(), E::fileAction{FileAction::chained{std::move(action), std::move(postflight), true}});
}

// An aborted sync is not treated as an error: the row drops its progress and returns to a waiting
// section, but no error is written. With any other error the row also keeps that error.
void syncFailed(const SyncError& error, View& store, const Context& context) {
    bool aborted = error == SyncError::aborted();
    if (!aborted) member(store, &_SyncItem::error).set(error);
    member(store, &_SyncItem::progress).set(std::nullopt);
    SyncItemReducer::updateFromFileState(store, context);
    auto section = store.value()->section;
    if (section == SyncItemSection::downloading) member(store, &_SyncItem::section).set(SyncItemSection::toDownload);
    if (section == SyncItemSection::uploading) member(store, &_SyncItem::section).set(SyncItemSection::toUpload);
    // The error was already set before the refresh so that the refresh runs with it in place.
    // Setting it again makes sure the row ends with this error whatever the refresh did to the
    // field.
    if (!aborted) member(store, &_SyncItem::error).setIfNeeded(error);
}

// Progress and any earlier error are cleared before the refresh, so the new state is worked out
// from a row without leftovers of the finished sync.
void syncCompleted(View& store, const Context& context) {
    member(store, &_SyncItem::progress).set(std::nullopt);
    member(store, &_SyncItem::error).setIfNeeded(std::nullopt);
    SyncItemReducer::updateFromFileState(store, context);
}

// Running loads are cancelled first, while the state still names them; then the data they produced
// is dropped. Work that isRunningLoad does not list, such as an upload or a conflict resolution,
// is not cancelled here.
void teardown(View& store, const Context& context) {
    if (isRunningLoad(store.value()->state)) SyncItemReducer::cancelRunningWork(store, context);
    member(store, &_SyncItem::diff).set(std::nullopt);
    member(store, &_SyncItem::selection).set(std::nullopt);
    member(store, &_SyncItem::error).set(std::nullopt);
    member(store, &_SyncItem::previews).set(std::nullopt);
}

// Reacts to the selection state the row already has and does not change it. A deselected row stops
// its running load. A selected row starts the next missing step: the local diff if it is disabled
// or was cancelled, or the previews if the diff is loaded without them. In other states nothing
// happens.
void toggleSelection(View& store, const Context& context) {
    SyncItem item = store.value();
    if (item->selectionState == SyncItemSelectionState::off) {
        if (isRunningLoad(item->state)) SyncItemReducer::cancelRunningWork(store, context);
        return;
    }
    if (item->state == S::disabledLocalDiff || item->state == S::loadingLocalDiffCancelled)
        SyncItemReducer::enterState(S::loadingLocalDiff, store, context);
    else if (item->state == S::localDiffLoaded && !item->previews)
        SyncItemReducer::enterState(S::generatingLocalPreviews, store, context);
}

// Updates existing progress but never creates it. After syncFailed or syncCompleted has reset the
// field, a late update finds it empty and is dropped, so a finished row does not show progress
// again.
void progressUpdated(const R::syncProgressUpdated& update, View& store) {
    SyncItem item = store.value();
    if (item->section != SyncItemSection::uploading && item->section != SyncItemSection::downloading) return;
    if (!item->progress) return;
    member(store, &_SyncItem::progress).modify([&](std::optional<SyncItemProgress>& progress) {
        progress->progress = ProgressModel(update.completed, update.description);
    });
}

// The checkmark loader's answer: merged into the row's decisions.
void applyCheckmarks(const tessel::CheckmarkResponse& response, View& store, const Context& context) {
    // Starts from the decisions already made, so conflicts the response does not mention keep
    // their state.
    SyncItem item = store.value();
    tessel::ConflictMap map = item->selection ? (*item->selection)->state : tessel::ConflictMap{};
    // The three parts are applied in order and later ones win: an id listed in both act and deact
    // ends as cancel, and an entry in res replaces either of them.
    if (response.act)
        for (const auto& id : *response.act) map[id] = tessel::CheckmarkState::activate;
    if (response.deact)
        for (const auto& id : *response.deact) map[id] = tessel::CheckmarkState::cancel;
    if (response.res)
        for (const auto& [id, state] : *response.res) map[id] = state;
    // Stays false when the row has no selection model. The merged map is then discarded and the
    // row goes back to conflict.
    bool resolved = false;
    if (item->selection) {
        // The count must be taken after the new map is in place. With two conflicts and a response
        // that settles one, it gives 1 and the row returns to conflict; when it gives 0 the row
        // becomes conflictResolved.
        member(store, &_SyncItem::selection).modify([&](std::optional<tessel::SelectionModel>& selection) {
            selection->modify([&](tessel::_SelectionModel& s) { s.state = std::move(map); });
            resolved = (*selection)->numberOfConflicts() == 0;
        });
    }
    SyncItemReducer::enterState(resolved ? S::conflictResolved : S::conflict, store, context);
}

// The two states in which the row waits for a checkmark answer; loaderResult drops answers that
// arrive in other states.
bool resolving(S state) { return state == S::resolvingMine || state == S::resolvingTheirs; }

// Accepts a loader result when it is not stale and the row is in the state that waits for that
// kind of result. Of each loader's actions just the success and failure cases are handled, so a
// load request passing through here has no effect.
void loaderResult(const R& action, View& store, const Context& context) {
    S state = store.value()->state;
    if (auto* a = action.as<R::diffAction>()) {
        // A result of a cancelled or replaced load changes nothing.
        if (a->action.isStale() || (state != S::loadingLocalDiff && state != S::loadingRemoteDiff)) return;
        // Both outcomes hand over the from and to versions together with the result, so the callee
        // can tell which pair of versions was compared.
        if (auto* loaded = a->action.as<DiffAction::diffLoaded>())
            SyncItemReducer::applyLoadedDiff(loaded->from, loaded->to, loaded->diff, store, context);
        else if (auto* failed = a->action.as<DiffAction::diffLoadingFailed>())
            SyncItemReducer::applyDiffFailure(failed->from, failed->to, failed->error, store, context);
    } else if (auto* a = action.as<R::threeWayDiffAction>()) {
        if (a->action.isStale() || state != S::loading3wayDiff) return;
        if (auto* loaded = a->action.as<ThreeWayDiffAction::diffLoaded>())
            SyncItemReducer::applyLoadedThreeWayDiff(loaded->base, loaded->local, loaded->remote, loaded->diff, store, context);
        else if (auto* failed = a->action.as<ThreeWayDiffAction::diffLoadingFailed>())
            SyncItemReducer::applyThreeWayDiffFailure(failed->base, failed->local, failed->remote, failed->error, store, context);
    } else if (auto* a = action.as<R::previewAction>()) {
        // Previews are accepted in this one state. If the row was refreshed or cancelled
        // meanwhile, the images may belong to a diff it no longer shows.
        if (a->action.isStale() || state != S::generatingLocalPreviews) return;
        if (auto* loaded = a->action.as<PreviewAction::localPreviewLoaded>()) {
            member(store, &_SyncItem::progress).set(std::nullopt);
            member(store, &_SyncItem::previews).set(loaded->previews);
            SyncItemReducer::enterState(S::localDiffLoaded, store, context);
        } else if (auto* failed = a->action.as<PreviewAction::localPreviewLoadingFailed>()) {
            // A preview failure does not cost the row its diff: it returns to localDiffLoaded with
            // the error set. While previews is still empty, toggleSelection can start the
            // generation again from there.
            member(store, &_SyncItem::error).set(SyncError(fundix::Error(failed->error)));
            SyncItemReducer::enterState(S::localDiffLoaded, store, context);
        }
    } else if (auto* a = action.as<R::checkmarksAction>()) {
        // Only the resolution the row waits for is taken: a late answer would overwrite the
        // decisions made since (a cancel returns the row to `conflict` and sends nothing).
        if (a->action.isStale() || !resolving(state)) return;
        if (auto* resolved = a->action.as<CheckmarksAction::resolved>())
            applyCheckmarks(resolved->response, store, context);
        else if (auto* failed = a->action.as<CheckmarksAction::resolveFailed>()) {
            member(store, &_SyncItem::error).set(SyncError(fundix::Error(failed->error)));
            SyncItemReducer::enterState(S::resolvingFailed, store, context);
        }
    }
}

// Opens the row's changes in the inspector, or tells that there is nothing visual to show.
void inspectItem(const std::optional<std::string>& selectedId, View& store, const Context& context) {
    SyncItem item = store.value();
    // The inspector is given the diff itself, so one must be loaded before this is called.
    if (!item->diff) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    if ((*item->diff)->visualChangesIsEmpty()) {
        dispatchProject(store, EffectDispatchMethod::syncAfter(),
                        P::route(SyncRoutingAction::displayError{SyncError::noVisualChangeset(), std::nullopt}));
        return;
    }
    // The project id is not on the row. It is found through the context: row id to file, file to
    // branch, branch to project. If either lookup fails, nothing is opened.
    auto file = context.tesselState->files.find(item->id());
    if (file == context.tesselState->files.end()) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    auto branch = context.tesselState->branches.find(file->second->branchId);
    if (branch == context.tesselState->branches.end()) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    SyncInspectMode mode;
    // The mode follows the section the row waits in. Conflicts are inspected like downloads. A row
    // that is already transferring, for example in uploading, has no mode and opens nothing.
    switch (item->section) {
        case SyncItemSection::toResolve:
        case SyncItemSection::toDownload: mode = SyncInspectMode::download; break;
        case SyncItemSection::toUpload: mode = SyncInspectMode::upload; break;
        default: FUNDIX_ASSERT(false, ""); return;
    }
    dispatchProject(store, EffectDispatchMethod::inCurrentScope(),
                    P::route(SyncRoutingAction::inspect{item->id(), branch->second->projectId(), *item->diff, item->selection, selectedId, mode}));
}

// Runs in two passes unless the file was removed locally. The first call has no "force" argument
// and just shows a dialog. Its revert button sends the same item action with "force", which comes
// back through userAction and then starts the file operation. An empty argument compares unequal
// to "force", so it leads to the dialog.
void revert(const std::optional<std::string>& arg, View& store) {
    SyncItem item = store.value();
    if (item->state == S::removedLocally || arg == "force") {
        dispatchChained(store, ChainedFileAction::revert(), DownloadFilesPostflightAction::revealInFinder());
        return;
    }
    SyncDialogButtons buttons;
    // The abort button carries no action, so choosing it leaves the row as it is.
    buttons.append(tessel::DialogButton::abort(), std::nullopt);
    buttons.append(tessel::DialogButton::revert(),
                   P::syncViewAction{SyncViewAction::itemAction{item->id(), SyncItemAction::revert, std::string("force")}});
    dispatchProject(store, EffectDispatchMethod::inCurrentScope(),
                    P::route(SyncRoutingAction::dialog{"You're going to revert your local changes", "The file will be reverted to the remote version",
                                                       std::move(buttons)}));
}

// Two ways to finish a merge: a merge3way row is handed to the project as a download, while a
// resolved conflict is merged as a file action with the diff and the user's selection. A
// conflictResolved row without a diff cannot be applied.
void apply(View& store) {
    SyncItem item = store.value();
    if (item->state == S::merge3way) {
        dispatchProject(store, EffectDispatchMethod::inCurrentScope(), P::download{{item->id()}, true});
    } else if (item->state == S::conflictResolved && item->diff) {
        dispatchChained(store, ChainedFileAction::merge(*item->diff, item->selection));
    } else {
        FUNDIX_ASSERT(false, "");
    }
}

// Throws away the user's decisions by building a new selection model from the diff's own
// conflicts. It needs a loaded diff and a row in conflict or conflictResolved.
void restartMerge(View& store, const Context& context) {
    SyncItem item = store.value();
    if (item->diff && (item->state == S::conflict || item->state == S::conflictResolved)) {
        const auto& diff = **item->diff;
        member(store, &_SyncItem::selection)
            .set(tessel::makeSelectionModel({.changes = diff.changes(), .conflicts = diff.conflicts, .selectableByDefault = true,
                                             .selectedByDefault = true, .hiddenByDefault = false}));
        // The new state depends on whether the diff has an unsettled conflict. With states
        // activate and conflict the row goes to conflict; with no conflicts at all the loop finds
        // nothing and the row goes straight to conflictResolved.
        bool open = false;
        for (const auto& [id, state] : diff.conflicts)
            if (tessel::rawValue(state) == "conflict") open = true;
        SyncItemReducer::enterState(open ? S::conflict : S::conflictResolved, store, context);
        return;
    }
    // Without a diff to restart from, the selection is dropped and the state is derived from the
    // file again.
    FUNDIX_ASSERT(false, "");
    member(store, &_SyncItem::selection).set(std::nullopt);
    SyncItemReducer::updateFromFileState(store, context);
}

// Asks the checkmark loader to settle the conflicts in favour of one side; applyCheckmarks merges
// the answer later. The entering state must be one that resolving() accepts, otherwise
// loaderResult would drop the answer and the row would not move on.
void resolveConflicts(tessel::CheckmarkState keeping, S entering, View& store, const Context& context) {
    SyncItem item = store.value();
    if (!item->diff) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    store.dispatch(EffectDispatchMethod::defaultBackground(), E::checkmarksAction{CheckmarksAction::resolve{item->id(), *item->diff, keeping}});
    SyncItemReducer::enterState(entering, store, context);
}

// Restarts the load that was cancelled or failed, as recorded in the state. A
// loading3wayDiffFailed row, for example, re-enters loading3wayDiff. States without such a load
// fall back to a refresh from the file.
void reloadItem(View& store, const Context& context) {
    switch (store.value()->state) {
        case S::loadingLocalDiffCancelled:
        case S::loadingLocalDiffFailed: return SyncItemReducer::enterState(S::loadingLocalDiff, store, context);
        case S::loadingRemoteDiffCancelled:
        case S::loadingRemoteDiffFailed: return SyncItemReducer::enterState(S::loadingRemoteDiff, store, context);
        case S::loading3wayDiffCancelled:
        case S::loading3wayDiffFailed: return SyncItemReducer::enterState(S::loading3wayDiff, store, context);
        // The previews failed on a diff the row still holds: generate them again.
        case S::generatingLocalPreviewsFailed: return SyncItemReducer::enterState(S::generatingLocalPreviews, store, context);
        default:
            FUNDIX_ASSERT(false, "");
            return SyncItemReducer::updateFromFileState(store, context);
    }
}

void showError(View& store) {
    SyncItem item = store.value();
    if (!item->error) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    // repairButtons gives nothing for errors that have no known repair; the error is then routed
    // without buttons of its own.
    dispatchProject(store, EffectDispatchMethod::syncAfter(),
                    P::route(SyncRoutingAction::displayError{*item->error, SyncItemReducer::repairButtons(*item->error, item->id())}));
}

// The meaning of the optional argument depends on the command: revert looks for "force", upload
// passes it on to the project, and resolve and inspect use it as the id to preselect. The other
// commands ignore it.
void userAction(const R::itemAction& command, View& store, const Context& context) {
    using A = SyncItemAction;
    auto id = store.value()->id();
    switch (command.action) {
        case A::open: store.dispatch(EffectDispatchMethod::inCurrentScope(), E::fileAction{FileAction::open{}}); return;
        case A::revert: return revert(command.arg, store);
        case A::upload: return dispatchProject(store, EffectDispatchMethod::inCurrentScope(), P::upload{{id}, command.arg});
        case A::reveal: store.dispatch(EffectDispatchMethod::inCurrentScope(), E::fileAction{FileAction::reveal{}}); return;
        case A::restartMerge: return restartMerge(store, context);
        case A::report: {
            // There must be an error on the row to report; without one nothing is routed.
            auto error = store.value()->error;
            if (!error) {
                FUNDIX_ASSERT(false, "");
                return;
            }
            return dispatchProject(store, EffectDispatchMethod::syncAfter(), P::route(SyncRoutingAction::report{*error}));
        }
        case A::resolve:
        case A::inspect: return inspectItem(command.arg, store, context);
        case A::resolveMine: return resolveConflicts(tessel::CheckmarkState::batchLocal, S::resolvingMine, store, context);
        case A::resolveTheirs: return resolveConflicts(tessel::CheckmarkState::batchRemote, S::resolvingTheirs, store, context);
        // These three commands lead to the same project download request for this one file.
        case A::rename:
        case A::get:
        case A::download: return dispatchProject(store, EffectDispatchMethod::inCurrentScope(), P::download{{id}, true});
        case A::apply: return apply(store);
        case A::reload: return reloadItem(store, context);
        case A::info: return showError(store);
        case A::remove:
            // The project is told to remove the item before the file removal is dispatched; keep
            // this order when changing either step.
            dispatchProject(store, EffectDispatchMethod::inCurrentScope(), P::removeItem{id});
            return dispatchChained(store, ChainedFileAction::remove());
        case A::migrate: return dispatchChained(store, ChainedFileAction::migrate());
        case A::fix:
            // The row enters processing right after the fix is dispatched, without waiting for a
            // file state action to put it there.
            dispatchChained(store, ChainedFileAction::fix());
            return SyncItemReducer::enterState(S::processing, store, context);
        case A::toogle: member(store, &_SyncItem::isCollapsed).modify([](bool& collapsed) { collapsed = !collapsed; }); return;
    }
}

// Checks the action kinds one after another and passes the rest to loaderResult. The state is read
// once at the top, so the checks below see the row as it was before this action.
void reduce(const R& action, View& store, const Context& context) {
    S state = store.value()->state;
    if (action.is<R::update>()) return SyncItemReducer::updateFromFileState(store, context);
    if (action.is<R::teardown>()) return teardown(store, context);
    if (action.is<R::willUpdateFileState>()) {
        // An uploading row keeps its state while its file changes; entering processing here would
        // hide the running upload.
        if (state != S::uploading) SyncItemReducer::enterState(S::processing, store, context);
        return;
    }
    if (action.is<R::didUpdateFileState>()) {
        // During a transfer the row is not refreshed from the file. syncFailed or syncCompleted
        // does that when the transfer ends.
        if (state != S::uploading && state != S::downloading) SyncItemReducer::updateFromFileState(store, context);
        return;
    }
    if (action.is<R::syncWillStart>()) {
        // The direction comes from the section at the moment the sync starts. Just toUpload means
        // an upload; a row in toResolve, for example, enters downloading.
        bool upload = store.value()->section == SyncItemSection::toUpload;
        return SyncItemReducer::enterState(upload ? S::uploading : S::downloading, store, context);
    }
    if (auto* a = action.as<R::syncFailed>()) return syncFailed(a->error, store, context);
    if (auto* a = action.as<R::syncProgressUpdated>()) return progressUpdated(*a, store);
    if (action.is<R::syncCompleted>()) return syncCompleted(store, context);
    if (action.is<R::toggleSelection>()) return toggleSelection(store, context);
    if (action.is<R::cancelProgress>()) return SyncItemReducer::cancelRunningWork(store, context);
    if (auto* a = action.as<R::inspect>()) return inspectItem(a->id, store, context);
    if (auto* a = action.as<R::itemAction>()) return userAction(*a, store, context);
    if (auto* a = action.as<R::applySelectionModel>()) return SyncItemReducer::applySelectionModel(a->diff, a->selection, store, context);
    loaderResult(action, store, context);
}

}  // namespace sync_item_reducer

// Covers the diff and preview loads that teardown and toggleSelection may cancel. Uploads,
// downloads, conflict resolution and processing do not count. A new loading state has to be added
// here, or deselecting a row will not stop it.
bool isRunningLoad(SyncItemState state) {
    using S = SyncItemState;
    return state == S::generatingLocalPreviews || state == S::loading3wayDiff || state == S::loadingLocalDiff || state == S::loadingRemoteDiff;
}

store::Reducer<SyncItemReducerAction, SyncItemEffect> SyncItemReducer::reducer(GetContext getContext) const {
    // The lambda owns getContext and does not capture this, so the returned reducer can outlive
    // the SyncItemReducer object. The context is requested again for every action and thus
    // reflects the store at that time.
    return store::Reducer<SyncItemReducerAction, SyncItemEffect>(
        [getContext = std::move(getContext)](const SyncItemReducerAction& action, View store) {
            auto context = getContext(store);
            sync_item_reducer::reduce(action, store, context);
        });
}

const tessel::DialogButton& SyncItemReducer::fixButton() {
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const tessel::DialogButton button("Fix", std::string(tessel::keyReturn), tessel::DialogResponse::continue_, false);
    return button;
}

const tessel::DialogButton& SyncItemReducer::migrateButton() {
    static const tessel::DialogButton button("Migrate", std::string(tessel::keyReturn), tessel::DialogResponse::continue_, false);
    return button;
}

// Offers a repair for the errors that have one: an old file format gets Migrate, duplicated layers
// get Fix, whether reported by the file info or by the diff. For everything else the result is
// empty, which callers must handle.
std::optional<SyncDialogButtons> SyncItemReducer::repairButtons(const SyncError& error, const tessel::FileId& id) {
    std::optional<SyncItemAction> repair;
    const fundix::Error* wrapped = error.wrapped();
    // The error name alone is not enough: the cause is in the wrapped error, which may be missing
    // or of another type, and then no repair is offered.
    if (error.name() == SyncError::Name::fileInfoError && wrapped) {
        if (auto* info = wrapped->as<tessel::FileInfoError>()) {
            if (info->kind() == tessel::FileInfoError::oldSketchFormat) repair = SyncItemAction::migrate;
            if (info->kind() == tessel::FileInfoError::duplicatedLayers) repair = SyncItemAction::fix;
        }
    } else if (error.name() == SyncError::Name::diffError && wrapped) {
        if (auto* diff = wrapped->as<tessel::DiffError>(); diff && diff->name() == tessel::DiffError::Name::duplicatedLayers)
            repair = SyncItemAction::fix;
    }
    if (!repair) return std::nullopt;
    SyncDialogButtons buttons;
    // The button sends an ordinary item action for this file, so the repair takes the same path
    // through userAction as a command from the row. Cancel carries no action.
    buttons.append(*repair == SyncItemAction::fix ? fixButton() : migrateButton(),
                   ProjectSyncAction::syncViewAction{SyncViewAction::itemAction{id, *repair, std::nullopt}});
    buttons.append(tessel::DialogButton::cancel(), std::nullopt);
    return buttons;
}

// Sums up the changes as on, off or mixed. Two selected changes give on, one selected and one not
// give mixed, and an empty list gives off.
SyncItemSelectionState SyncItemReducer::selectionState(const tessel::_SelectionModel& selection) {
    // This check must come first, because front() on an empty list is undefined.
    if (selection.changes.empty()) return SyncItemSelectionState::off;
    bool first = selection.isDiffSelected(selection.changes.front());
    // Comparing with the first change is enough: one that differs already proves the mix, and if
    // none differs the first one speaks for all.
    for (const auto& id : selection.changes)
        if (selection.isDiffSelected(id) != first) return SyncItemSelectionState::mixed;
    return first ? SyncItemSelectionState::on : SyncItemSelectionState::off;
}

}  // namespace tesselcore
