// The row's state entry, its update from the file state, the cancellation of its running work, the
// results of its diff loads and the application of a selection model.

#include <fundix/Assert.h>
#include <store/Boxed.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/File.h>

#include "tesselcore/Sync/SyncItemReducer.h"

namespace tesselcore {

namespace sync_item_states {

using S = SyncItemState;
using View = SyncItemReducer::View;
using Context = SyncItemReducer::Context;
using P = ProjectSyncAction;
using E = SyncItemEffect;
using store::EffectDispatchMethod;

// Gives a writable store for one member of the boxed row, so a write to it goes into the row
// behind the view. The writes to the row in this code go through here.
template <class V>
store::MutatingStore<V> field(const View& store, V _SyncItem::*member) {
    return store[store::boxed(member)];
}

// The pointer points into the map of context.tesselState, so it may be used just as long as that
// state is held. Null means that the state has no file under this id, and callers must test for it
// before they read.
const tessel::_File* fileOf(const Context& context, const tessel::FileId& id) {
    auto it = context.tesselState->files.find(id);
    return it == context.tesselState->files.end() ? nullptr : &*it->second;
}

// The sync model of the file's project, when the branch and the model exist.
const _ProjectSyncModel* syncModelOf(const Context& context, const tessel::_File& file) {
    // The lookup goes file, branch, project, model, and a gap at any step gives null. A non-null
    // result therefore also proves that the branch exists, which is why callers may dereference
    // projectOf after it.
    auto branch = context.tesselState->branches.find(file.branchId);
    if (branch == context.tesselState->branches.end() || !context.syncModel) return nullptr;
    auto model = context.syncModel->find(branch->second->projectId());
    return model == context.syncModel->end() ? nullptr : &*model->second;
}

std::optional<tessel::ProjectId> projectOf(const Context& context, const tessel::_File& file) {
    auto branch = context.tesselState->branches.find(file.branchId);
    if (branch == context.tesselState->branches.end()) return std::nullopt;
    return branch->second->projectId();
}

SyncItemProgress progressOf(SyncItemProgressKind kind) {
    // The second argument is false for processing and syncing and true for the other kinds, such
    // as diff, resolving and preview.
    return SyncItemProgress(kind, kind != SyncItemProgressKind::processing && kind != SyncItemProgressKind::syncing, ProgressModel(-1.0));
}

// The states that end or continue a running load: entering one cancels nothing.
bool continuesLoad(S state) {
    // Besides the results of a load, the list holds the states that cancelRunningWork itself
    // enters for loads, previews and resolving. enterState calls cancelRunningWork for states
    // outside the list, so taking a cancelled state out would make the two call each other without
    // end. The three loading states are left out on purpose: entering one while another load runs
    // cancels the older load first.
    switch (state) {
        case S::localDiffLoaded:
        case S::remoteDiffLoaded:
        case S::conflict:
        case S::conflictResolved:
        case S::merge3way:
        case S::localPreviewsLoaded:
        case S::loading3wayDiffCancelled:
        case S::loadingLocalDiffCancelled:
        case S::loadingRemoteDiffCancelled:
        case S::loadingLocalDiffFailed:
        case S::loadingRemoteDiffFailed:
        case S::loading3wayDiffFailed:
        case S::generatingLocalPreviews:
            return true;
        default:
            return false;
    }
}

// What entering a state writes. A field without a value is left as it is.
struct Row {
    // keep leaves the present progress alone, while none removes it. A Row built without a
    // progress value removes it.
    enum class Progress { keep, none, processing, diff, resolving, syncing };
    std::optional<SyncItemSection> section;
    Progress progress = Progress::none;
    bool clearLoaded = false;  // diff, previews and selection
    // Drops the selection but leaves the diff and the previews, unlike clearLoaded.
    bool clearSelection = false;
    std::optional<SyncItemSelectionState> selectionState;
    bool clearError = false;
};

// Pure lookup from state to the writes for it, with no access to the store. The braces fill Row by
// position: section, progress, clearLoaded, clearSelection, selectionState, clearError. A field
// added in the middle of Row would shift the values here. For example, loadingLocalDiff moves the
// row to toUpload, shows diff progress, drops the loaded data, sets the selection state to on and
// clears the error.
Row rowOf(S state) {
    using Sec = SyncItemSection;
    using Sel = SyncItemSelectionState;
    using Pr = Row::Progress;
    switch (state) {
        case S::processing: return {std::nullopt, Pr::processing, false, false, std::nullopt, true};
        case S::disabledLocalDiff:
        // The selection state is left out, so a choice of on or off that the row already had
        // outlives the cancellation.
        case S::loadingLocalDiffCancelled: return {Sec::toUpload, Pr::none, true, false, std::nullopt, true};
        case S::loadingLocalDiff: return {Sec::toUpload, Pr::diff, true, false, Sel::on, true};
        // The failed states leave the error alone, because storeFailure writes it just before it
        // enters them. With true here the reason for the failure would be lost.
        case S::loadingLocalDiffFailed: return {Sec::toUpload, Pr::none, true, false, Sel::off, false};
        // Diff, previews and selection must stay: this state is entered right after they were
        // stored, and also when the making of previews is cancelled.
        case S::localDiffLoaded: return {Sec::toUpload, Pr::none, false, false, std::nullopt, false};
        case S::disabledRemoteDiff: return {Sec::toDownload, Pr::none, true, false, std::nullopt, true};
        case S::loadingRemoteDiff: return {Sec::toDownload, Pr::diff, true, false, Sel::on, true};
        case S::loadingRemoteDiffCancelled: return {Sec::toDownload, Pr::none, true, false, Sel::on, true};
        case S::loadingRemoteDiffFailed: return {Sec::toDownload, Pr::none, true, false, Sel::on, false};
        case S::remoteDiffLoaded: return {Sec::toDownload, Pr::none, false, false, Sel::on, false};
        case S::loading3wayDiff: return {Sec::toResolve, Pr::diff, true, false, Sel::on, true};
        case S::loading3wayDiffCancelled: return {Sec::toResolve, Pr::none, true, false, Sel::off, true};
        case S::loading3wayDiffFailed: return {Sec::toResolve, Pr::none, true, false, Sel::on, false};
        // enterState has already set or removed the progress for this state before the row is
        // written, so none would wipe the preview progress again.
        case S::generatingLocalPreviews: return {std::nullopt, Pr::keep, false, false, std::nullopt, false};
        case S::generatingLocalPreviewsFailed: return {std::nullopt, Pr::none, false, false, std::nullopt, false};
        case S::resolvingMine:
        case S::resolvingTheirs: return {Sec::toResolve, Pr::resolving, false, false, std::nullopt, false};
        case S::resolvingFailed: return {Sec::toResolve, Pr::none, false, false, std::nullopt, false};
        case S::uploading: return {Sec::uploading, Pr::syncing, false, false, std::nullopt, true};
        case S::downloading: return {Sec::downloading, Pr::syncing, false, false, std::nullopt, true};
        case S::added:
        case S::removedLocally:
        case S::renamedLocally: return {Sec::toUpload, Pr::none, true, false, Sel::on, true};
        case S::remote:
        case S::removedRemotely:
        case S::renamedRemotely: return {Sec::toDownload, Pr::none, true, false, Sel::on, true};
        case S::conflict: return {Sec::toResolve, Pr::none, false, false, Sel::on, true};
        case S::conflictResolved: return {Sec::toResolve, Pr::none, false, false, Sel::on, false};
        // The diff stays and the selection goes. A merge without open conflicts therefore ends
        // without a selection, even though applyLoadedThreeWayDiff stores a fresh one just before
        // entering.
        case S::merge3way: return {Sec::toDownload, Pr::none, false, true, Sel::on, false};
        // This group and the next keep the error, since updateFromFileState stores it before it
        // enters them.
        case S::fix:
        case S::oldFileFormat:
        case S::versionMismatch: return {Sec::toUpload, Pr::none, false, false, Sel::off, false};
        case S::fileContentNotReadable:
        case S::broken:
        case S::invalid: return {std::nullopt, Pr::none, false, false, Sel::off, false};
        case S::done: return {std::nullopt, Pr::none, false, false, Sel::off, true};
        case S::localPreviewsLoaded:
        // enterState returns before it asks for these two. The row below the switch writes
        // nothing, so they would be harmless here. With no default label, a compiler that checks
        // switches can report a state added later without a row.
        case S::fixRemote: break;
    }
    return {std::nullopt, Pr::keep, false, false, std::nullopt, false};
}

// Carries out a Row on the store. The old diff is dropped here, so startLoad must have had its
// chance to reuse it before this runs.
void writeRow(const Row& row, View& store) {
    if (row.section) field(store, &_SyncItem::section).setIfNeeded(*row.section);
    using Pr = Row::Progress;
    auto progress = field(store, &_SyncItem::progress);
    switch (row.progress) {
        case Pr::keep: break;
        case Pr::none: progress.setIfNeeded(std::nullopt); break;
        case Pr::processing: progress.setIfNeeded(progressOf(SyncItemProgressKind::processing)); break;
        case Pr::diff: progress.setIfNeeded(progressOf(SyncItemProgressKind::diff)); break;
        case Pr::resolving: progress.setIfNeeded(progressOf(SyncItemProgressKind::resolving)); break;
        case Pr::syncing: progress.setIfNeeded(progressOf(SyncItemProgressKind::syncing)); break;
    }
    if (row.clearLoaded) {
        field(store, &_SyncItem::diff).set(std::nullopt);
        field(store, &_SyncItem::previews).set(std::nullopt);
        field(store, &_SyncItem::selection).set(std::nullopt);
    }
    if (row.clearSelection) field(store, &_SyncItem::selection).set(std::nullopt);
    if (row.selectionState) field(store, &_SyncItem::selectionState).setIfNeeded(*row.selectionState);
    if (row.clearError) field(store, &_SyncItem::error).setIfNeeded(std::nullopt);
}

// Writes what each entered state needs from the file itself, after writeRow has done the part that
// depends on the state alone. It touches neither the diff, the selection nor the error.
void complete(S state, const tessel::_File& file, View& store, const Context& context) {
    std::optional<tessel::Rename> rename;
    auto fileState = context.tesselState->fileStates.fileStates.find(file.id());
    if (fileState != context.tesselState->fileStates.fileStates.end()) {
        if (auto value = fileState->second.value()) {
            // A remote modification wins even when it holds no rename; the local one is read just
            // when there is no remote side. If neither gives a rename, the empty value is still
            // written and removes an older one.
            if (value->remote)
                rename = value->remote->renamed();
            else if (value->local)
                rename = value->local->renamed();
        }
    }
    field(store, &_SyncItem::rename).setIfNeeded(std::move(rename));
    std::optional<fundix::FilePath> path;
    // The path at the origin comes first, and the local path serves for a file without an origin.
    // With neither, the path is cleared.
    if (file.origin().ptr())
        path = file.origin().ptr()->path;
    else if (auto* local = file.local().ptrIfPresent())
        path = local->path;
    field(store, &_SyncItem::filePath).setIfNeeded(std::move(path));
    field(store, &_SyncItem::state).setIfNeeded(state);
    field(store, &_SyncItem::shouldAutoGet).setIfNeeded(file.shouldAutoGet());
}

// Whether a diff may be requested for the file now; `diffsInBackground` is asked only for a closed screen.
bool loadGate(const Context& context, const tessel::_File& file) {
    // Without a sync model nothing may load. An active model is enough by itself, and for an
    // inactive one a missing callback counts as a refusal.
    auto* model = syncModelOf(context, file);
    if (!model) return false;
    return model->isActive || (context.diffsInBackground && context.diffsInBackground());
}

bool revisionMatches(const tessel::_DocumentDiff::Info& side, const tessel::ResolvedFileRevision& revision) {
    // A side without a revision matches nothing, so a held diff with an unknown side is requested
    // again instead of being reused.
    auto own = side.revision();
    return own && own->matches(revision);
}

tessel::SelectionModel freshSelection(const tessel::_DocumentDiff& diff, bool threeWay, bool remoteSide) {
    // Changes start selected on both sides. Those of a download are hidden and not selectable,
    // those of an upload or a merge are visible and selectable. Conflicts are passed on for a
    // three-way diff alone.
    return tessel::makeSelectionModel({.changes = diff.changes(),
                                       .conflicts = threeWay ? diff.conflicts : tessel::ConflictMap{},
                                       .selectableByDefault = !remoteSide,
                                       .selectedByDefault = true,
                                       .hiddenByDefault = remoteSide});
}

int unresolvedIn(const tessel::ConflictMap& conflicts) {
    int count = 0;
    // Counts just the entries still marked as a conflict: of three entries with two so marked, the
    // result is 2. Entries in another state count as settled.
    for (const auto& [id, state] : conflicts)
        if (tessel::rawValue(state) == "conflict") ++count;
    return count;
}

// A loaded two-way diff. `reused`: the row's own diff, held since its load, handed back by the
// state entry; the selection the user made on it stays.
void applyLoadedDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DocumentDiff& diff, View& store,
                     const Context& context, bool reused) {
    // A snapshot taken before the writes below, so the test on item->selection sees the selection
    // as it was before the new diff was stored.
    SyncItem item = store.value();
    auto* file = fileOf(context, item->id());
    // The file may have moved on while the diff was loading. A result whose base is no longer the
    // head is dropped without a write, and the checks below do the same for the other side.
    if (!file || !file->head.ptr() || !(*file->head.ptr() == from)) return;
    bool remoteSide = to.remotePtr() != nullptr;
    if (remoteSide) {
        if (!file->origin().ptr() || !(*file->origin().ptr() == *to.remotePtr())) return;
    } else {
        auto* local = file->local().ptrIfPresent();
        if (!local || !to.localPtr() || !to.localPtr()->matches(*local)) return;
    }
    field(store, &_SyncItem::error).setIfNeeded(std::nullopt);
    field(store, &_SyncItem::diff).set(diff);
    // A diff that came from a request gets a fresh selection, as does a reused one whose row has
    // no selection yet.
    if (!(reused && item->selection)) field(store, &_SyncItem::selection).set(freshSelection(*diff, false, remoteSide));
    // A download is finished once its diff is there, while an upload goes on to its previews.
    // enterState turns that into localDiffLoaded when previews are not wanted.
    SyncItemReducer::enterState(remoteSide ? S::remoteDiffLoaded : S::generatingLocalPreviews, store, context);
}

void applyLoadedThreeWayDiff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local, const tessel::RepoFilePtr& remote,
                             const tessel::DocumentDiff& diff, View& store, const Context& context, bool reused) {
    SyncItem item = store.value();
    auto* file = fileOf(context, item->id());
    // A three-way result needs all three revisions to be present and unchanged. If one was
    // replaced since the request, the result describes another merge and is dropped.
    if (!file || !file->head.ptr() || !file->origin().ptr() || !file->local().ptrIfPresent()) return;
    if (!(*file->head.ptr() == base)) return;
    if (!local.matches(tessel::ResolvedFileRevision::local(*file->local().ptrIfPresent()))) return;
    if (!(*file->origin().ptr() == remote)) return;
    field(store, &_SyncItem::error).setIfNeeded(std::nullopt);
    field(store, &_SyncItem::diff).set(diff);
    int unresolved = unresolvedIn(diff->conflicts);
    // The count comes from the diff, which does not change with the user's decisions; those are in
    // the selection. If the diff has 3 conflicts and the selection still counts 1, the row becomes
    // conflict; at 0 it becomes conflictResolved. Building a fresh selection here would throw the
    // decisions away.
    if (reused && item->selection && unresolved > 0) {
        // The user's decisions on this diff stand: the row follows them.
        SyncItemReducer::enterState(item->selection.value()->numberOfConflicts() > 0 ? S::conflict : S::conflictResolved, store, context);
        return;
    }
    field(store, &_SyncItem::selection).set(freshSelection(*diff, true, false));
    SyncItemReducer::enterState(unresolved > 0 ? S::conflict : S::merge3way, store, context);
}

// The sync model of an active screen for a failure, else none.
bool failureWanted(const Context& context, const tessel::_File& file) {
    auto* model = syncModelOf(context, file);
    return model && model->isActive;
}

void storeFailure(const tessel::DiffError& error, S state, View& store, const Context& context) {
    // The error must be stored before the state is entered: the failed states keep it, and
    // enterState cancels nothing for them, as the load has already ended.
    field(store, &_SyncItem::error).set(SyncError(fundix::Error(error)));
    field(store, &_SyncItem::diff).set(std::nullopt);
    field(store, &_SyncItem::previews).set(std::nullopt);
    field(store, &_SyncItem::selection).set(std::nullopt);
    SyncItemReducer::enterState(state, store, context);
}

// Entering one of the three diff loading states: fails over, reuses the held diff, or requests it.
// True when the entry is over (another state was entered instead).
bool startLoad(S state, const SyncItem& item, const tessel::_File& file, View& store, const Context& context) {
    // The held diff is tried before a request is made. The return value tells enterState whether
    // to go on: true means that a nested enterState has already written a complete row, and
    // writing the loading row over it would undo that. False means that the row is now to show the
    // loading state.
    const auto& head = file.head.ptr();
    const auto& origin = file.origin().ptr();
    const auto* local = file.local().ptrIfPresent();
    auto project = projectOf(context, file);
    bool background = false;
    // Besides answering, this sets background, so it must run before the action is built. A true
    // answer from loadGate means that the model exists, and with it the branch, so both the model
    // here and *project below may be dereferenced.
    auto gate = [&] {
        if (!loadGate(context, file)) return false;
        background = !syncModelOf(context, file)->isActive;
        return true;
    };
    const auto* held = item->diff ? &**item->diff : nullptr;
    // The two-way diff from the head to `to`: the held one when it is that diff, else a request.
    auto twoWayDiff = [&](tessel::ResolvedFileRevision to) {
        // A two-way diff keeps its target in the local side, even when the target is the origin of
        // a download. The remote side must be empty: a held three-way diff with the same head and
        // local file would match the first two tests, but it also carries changes from the origin.
        if (held && revisionMatches(held->base, tessel::ResolvedFileRevision::remote(*head)) && revisionMatches(held->local, to) &&
            !held->remote.revision()) {
            applyLoadedDiff(*head, to, *item->diff, store, context, true);
            return true;
        }
        // With the gate closed no request goes out, yet false is still returned and the row takes
        // the loading state.
        if (gate())
            store.dispatch(EffectDispatchMethod::defaultBackground(),
                           E::diffAction{DiffAction::diff{file.id(), *head, std::move(to), *project, background}});
        return false;
    };
    if (state == S::loadingLocalDiff) {
        // A locally changed file may lack a head or a local revision, so this case goes straight
        // to the failed state. The two other loads assert first, as their callers are expected to
        // have the revisions.
        if (!head || !local) {
            SyncItemReducer::enterState(S::loadingLocalDiffFailed, store, context);
            return true;
        }
        return twoWayDiff(tessel::ResolvedFileRevision::local(*local));
    }
    if (state == S::loadingRemoteDiff) {
        if (!head || !origin) {
            FUNDIX_ASSERT(false, "");
            SyncItemReducer::enterState(S::loadingRemoteDiffFailed, store, context);
            return true;
        }
        return twoWayDiff(tessel::ResolvedFileRevision::remote(*origin));
    }
    // loading3wayDiff
    if (!head || !origin || !local) {
        FUNDIX_ASSERT(false, "");
        SyncItemReducer::enterState(S::loading3wayDiffFailed, store, context);
        return true;
    }
    auto localRevision = tessel::ResolvedFileRevision::local(*local);
    // All three sides must match. A new origin alone is enough to make the held merge useless,
    // even when head and local file are the same.
    if (held && revisionMatches(held->base, tessel::ResolvedFileRevision::remote(*head)) && revisionMatches(held->local, localRevision) &&
        revisionMatches(held->remote, tessel::ResolvedFileRevision::remote(*origin))) {
        applyLoadedThreeWayDiff(*head, localRevision, *origin, *item->diff, store, context, true);
        return true;
    }
    if (gate())
        store.dispatch(EffectDispatchMethod::defaultBackground(),
                       E::threeWayDiffAction{ThreeWayDiffAction::diff{file.id(), *head, std::move(localRevision), *origin, *project, background}});
    return false;
}

}  // namespace sync_item_states

// The one way to change a row's state. In order: a missing file removes the row, unwanted previews
// are skipped, running work is cancelled, a load or the previews are started, and then the fields
// are written. It calls itself through startLoad and cancelRunningWork, so a nested call may have
// written the row by the time they return.
void SyncItemReducer::enterState(SyncItemState state, View& store, const Context& context) {
    using namespace sync_item_states;
    SyncItem item = store.value();
    const auto* file = fileOf(context, item->id());
    if (!file) {
        // Without the file there is nothing to fill the row from, so the project is asked to
        // remove it and the row is left unwritten.
        store.dispatch(EffectDispatchMethod::inCurrentScope(), E::projectSyncAction{P::removeItem{item->id()}});
        return;
    }
    // Nobody would see the previews: the loaded diff is where the row stops.
    if (state == S::generatingLocalPreviews && !context.previewsWanted) state = S::localDiffLoaded;
    if (state == S::localPreviewsLoaded || state == S::fixRemote) {
        // No path of the row leads here: a request for either is a fault of the caller.
        FUNDIX_ASSERT(false, "");
        return;
    }
    // For example, a row in a running local load that is to become remote first goes through
    // loadingLocalDiffCancelled, which sends the cancel action, and then takes the new state. If
    // it is to become localDiffLoaded, the load simply ended and nothing is cancelled.
    if (isRunningLoad(item->state) && !continuesLoad(state)) {
        // The cancelled state clears the error; an error the caller stored for the new state stays.
        auto callersError = item->error;
        cancelRunningWork(store, context);
        field(store, &_SyncItem::error).setIfNeeded(std::move(callersError));
        // The cancellation has written the row, so the older copy may show a diff that is gone.
        // startLoad must judge by the present one.
        item = store.value();
    }
    if (state == S::loadingLocalDiff || state == S::loadingRemoteDiff || state == S::loading3wayDiff) {
        // This must come before writeRow, which clears the diff that startLoad may want to reuse.
        if (startLoad(state, item, *file, store, context)) return;
    } else if (state == S::generatingLocalPreviews) {
        if (!item->diff) {
            FUNDIX_ASSERT(false, "");
            field(store, &_SyncItem::progress).setIfNeeded(std::nullopt);
            enterState(S::generatingLocalPreviewsFailed, store, context);
            return;
        }
        // Previews belong to one diff, so those of an earlier diff go before new ones are asked
        // for.
        field(store, &_SyncItem::previews).set(std::nullopt);
        auto* model = syncModelOf(context, *file);
        // Previews are requested for an active screen alone. Otherwise the row takes the state
        // without progress, as no work was started that could end it.
        if (model && model->isActive) {
            store.dispatch(EffectDispatchMethod::defaultBackground(),
                           E::previewAction{PreviewAction::localPreview{file->id(), *item->diff, *projectOf(context, *file)}});
            field(store, &_SyncItem::progress).setIfNeeded(progressOf(SyncItemProgressKind::preview));
        } else {
            field(store, &_SyncItem::progress).setIfNeeded(std::nullopt);
        }
    }
    writeRow(rowOf(state), store);
    if (state == S::done)
        store.dispatch(EffectDispatchMethod::defaultBackground(), E::projectSyncAction{P::removeItem{file->id()}});
    complete(state, *file, store, context);
}

void SyncItemReducer::updateFromFileState(View& store, const Context& context) {
    using namespace sync_item_states;
    using M = tessel::ModificationState;
    SyncItem item = store.value();
    // A running upload or download owns the row. A change of the file state in the meantime must
    // not move it to another state.
    if (item->progress && item->progress->kind() == SyncItemProgressKind::syncing) return;
    const auto& states = context.tesselState->fileStates.fileStates;
    auto entry = states.find(item->id());
    // A file without a state entry has nothing to synchronise, so its row is removed and not set
    // to done.
    if (entry == states.end()) {
        store.dispatch(EffectDispatchMethod::inCurrentScope(), E::projectSyncAction{P::removeItem{item->id()}});
        return;
    }
    const auto& loadable = entry->second;
    if (loadable.isLoading()) return enterState(S::processing, store, context);
    const auto& result = *loadable.result();
    if (auto* fileState = result.value()) {
        // Rows: local absent, none, added, modified, removed; columns: remote the same.
        static constexpr S table[5][5] = {
            {S::done, S::renamedRemotely, S::remote, S::loadingRemoteDiff, S::removedRemotely},
            {S::renamedLocally, S::renamedRemotely, S::invalid, S::loadingRemoteDiff, S::removedRemotely},
            {S::added, S::invalid, S::invalid, S::loadingRemoteDiff, S::invalid},
            {S::loadingLocalDiff, S::renamedRemotely, S::renamedRemotely, S::loading3wayDiff, S::added},
            {S::removedLocally, S::removedLocally, S::invalid, S::remote, S::invalid},
        };
        // Turns one side into a table index; an absent side is 0 and so differs from a side that
        // is present with no modification, which is 1.
        auto index = [](const std::optional<tessel::FileModification>& side) {
            if (!side) return 0;
            switch (side->modified()) {
                case M::none: return 1;
                case M::added: return 2;
                case M::modified: return 3;
                case M::removed: return 4;
            }
            return 0;
        };
        // Both sides modified gives table[3][3], a three-way load. A local modification with no
        // remote side gives table[3][0], a local load, and two absent sides give table[0][0],
        // done.
        return enterState(table[index(fileState->local)][index(fileState->remote)], store, context);
    }
    const tessel::FileStateError& failure = *result.error();
    // Stays empty when none of the three kinds of failure below applies; the write at the end then
    // removes an older error, and the row still becomes broken.
    std::optional<SyncError> error;
    S target = S::broken;
    if (auto* info = failure.fileInfoError()) {
        error = SyncError(fundix::Error(*info));
        switch (info->kind()) {
            case tessel::FileInfoError::oldSketchFormat: target = S::oldFileFormat; break;
            case tessel::FileInfoError::versionMismatch: target = S::versionMismatch; break;
            case tessel::FileInfoError::duplicatedLayers: target = S::fix; break;
            case tessel::FileInfoError::fileContentNotReadable: target = S::fileContentNotReadable; break;
            case tessel::FileInfoError::broken:
            case tessel::FileInfoError::other: target = S::broken; break;
        }
    } else if (auto* diff = failure.diffError()) {
        using D = tessel::DiffError::Name;
        switch (diff->name()) {
            case D::versionMismatch: error = SyncError(fundix::Error(*diff)); target = S::oldFileFormat; break;
            case D::fileDoesNotExist:
            case D::fileModified: error = SyncError(fundix::Error(failure)); target = S::broken; break;
            case D::other:
            case D::broken: error = SyncError(fundix::Error(*diff)); target = S::broken; break;
            case D::duplicatedLayers: error = SyncError(fundix::Error(*diff)); target = S::fix; break;
        }
    } else if (auto* other = failure.otherError()) {
        error = SyncError(*other);
    }
    // Stored before the state is entered. The target states here do not clear the error, and
    // enterState puts it back if it has to cancel a load on the way.
    field(store, &_SyncItem::error).set(std::move(error));
    enterState(target, store, context);
}

void SyncItemReducer::cancelRunningWork(View& store, const Context& context) {
    using namespace sync_item_states;
    SyncItem item = store.value();
    auto* file = fileOf(context, item->id());
    if (!file) {
        FUNDIX_ASSERT(false, "");
        return;
    }
    const auto& head = file->head.ptr();
    const auto& origin = file->origin().ptr();
    const auto* local = file->local().ptrIfPresent();
    // The handler is dropped once it was used, so a second cancellation finds none and does
    // nothing.
    auto cancelHandler = [&] {
        if (item->cancellationHandler) {
            item->cancellationHandler->cancel();
            field(store, &_SyncItem::cancellationHandler).set(nullptr);
        }
    };
    switch (item->state) {
        case S::loadingLocalDiff:
            if (!head || !local) return;
            // The cancel action is built from the same file id and revisions as the request in
            // startLoad. The two must be changed together.
            store.dispatch(EffectDispatchMethod::syncAfter(),
                           E::diffAction{DiffAction::cancel{file->id(), *head, tessel::ResolvedFileRevision::local(*local)}});
            return enterState(S::loadingLocalDiffCancelled, store, context);
        case S::loadingRemoteDiff:
            if (!head || !origin) return;
            store.dispatch(EffectDispatchMethod::syncAfter(),
                           E::diffAction{DiffAction::cancel{file->id(), *head, tessel::ResolvedFileRevision::remote(*origin)}});
            return enterState(S::loadingRemoteDiffCancelled, store, context);
        case S::loading3wayDiff:
            if (!head || !origin || !local) return;
            store.dispatch(EffectDispatchMethod::syncAfter(),
                           E::threeWayDiffAction{ThreeWayDiffAction::cancel{file->id(), *head, tessel::ResolvedFileRevision::local(*local), *origin}});
            return enterState(S::loading3wayDiffCancelled, store, context);
        // No action is sent here. The loaded diff and its selection stay, so the row falls back to
        // the step before the previews.
        case S::generatingLocalPreviews: return enterState(S::localDiffLoaded, store, context);
        case S::resolvingMine:
        // The row returns to conflict with its diff and selection untouched, so the user can
        // decide again.
        case S::resolvingTheirs: return enterState(S::conflict, store, context);
        case S::uploading:
            cancelHandler();
            return updateFromFileState(store, context);
        case S::downloading:
            cancelHandler();
            store.dispatch(EffectDispatchMethod::syncAfter(), E::fileAction{FileAction::cancelDownload{}});
            return updateFromFileState(store, context);
        default:
            FUNDIX_ASSERT(false, "");
            return updateFromFileState(store, context);
    }
}

void SyncItemReducer::applyLoadedDiff(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DocumentDiff& diff,
                                      View& store, const Context& context) {
    // A diff from a request counts as new, so the selection starts afresh, in contrast to the
    // reuse in startLoad.
    sync_item_states::applyLoadedDiff(from, to, diff, store, context, false);
}

void SyncItemReducer::applyDiffFailure(const tessel::RepoFilePtr& from, const tessel::ResolvedFileRevision& to, const tessel::DiffError& error,
                                       View& store, const Context& context) {
    using namespace sync_item_states;
    SyncItem item = store.value();
    auto* file = fileOf(context, item->id());
    if (!file || !file->head.ptr() || !(*file->head.ptr() == from)) return;
    // On a closed screen a failure is dropped and the row is left as it is.
    if (!failureWanted(context, *file)) return;
    // The target tells which load failed. A remote revision must still be the origin, and a local
    // one must still match the local file; else the failure belongs to an older load and is
    // ignored.
    if (auto* remote = to.remotePtr()) {
        if (!file->origin().ptr() || !(*file->origin().ptr() == *remote)) return;
        return storeFailure(error, S::loadingRemoteDiffFailed, store, context);
    }
    auto* local = file->local().ptrIfPresent();
    if (!local || !to.localPtr() || !to.localPtr()->matches(*local)) return;
    storeFailure(error, S::loadingLocalDiffFailed, store, context);
}

void SyncItemReducer::applyLoadedThreeWayDiff(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                              const tessel::RepoFilePtr& remote, const tessel::DocumentDiff& diff, View& store,
                                              const Context& context) {
    sync_item_states::applyLoadedThreeWayDiff(base, local, remote, diff, store, context, false);
}

void SyncItemReducer::applyThreeWayDiffFailure(const tessel::RepoFilePtr& base, const tessel::ResolvedFileRevision& local,
                                               const tessel::RepoFilePtr& remote, const tessel::DiffError& error, View& store,
                                               const Context& context) {
    using namespace sync_item_states;
    SyncItem item = store.value();
    auto* file = fileOf(context, item->id());
    // The same staleness checks as for a loaded three-way diff, so an old failure cannot replace
    // the row of a newer merge.
    if (!file || !file->head.ptr() || !file->origin().ptr() || !file->local().ptrIfPresent()) return;
    if (!(*file->head.ptr() == base)) return;
    if (!local.matches(tessel::ResolvedFileRevision::local(*file->local().ptrIfPresent()))) return;
    if (!(*file->origin().ptr() == remote)) return;
    if (!failureWanted(context, *file)) return;
    storeFailure(error, S::loading3wayDiffFailed, store, context);
}

void SyncItemReducer::applySelectionModel(const fundix::Box<tessel::_DocumentDiff>& diff,
                                          const std::optional<fundix::Box<tessel::_SelectionModel>>& selection, View& store,
                                          const Context& context) {
    using namespace sync_item_states;
    SyncItem item = store.value();
    // The selection was made on another diff than the row holds now. It cannot be applied, so the
    // row is worked out again from the file state.
    if (!item->diff || !(*item->diff)->matches(*diff)) return updateFromFileState(store, context);
    if (!selection) return;
    switch (item->state) {
        case S::localDiffLoaded:
        case S::generatingLocalPreviews:
        case S::localPreviewsLoaded: {
            auto next = selectionState(**selection);
            // Read before the write below, so that the old and the new value can be compared.
            // Going from on to off or back sends the toggle, while a move between two values other
            // than off sends nothing. A row without a value yet sends it just for off.
            auto current = item->selectionState;
            // The project is told before the row changes: its toggle reads the row's previous state.
            if (next != current && (next == SyncItemSelectionState::off || current == SyncItemSelectionState::off))
                store.dispatch(EffectDispatchMethod::now(),
                               E::projectSyncAction{P::syncViewAction{SyncViewAction::toggleSelection{item->id()}}});
            field(store, &_SyncItem::selectionState).setIfNeeded(next);
            field(store, &_SyncItem::selection).set(*selection);
            return;
        }
        case S::conflict:
            // The state changes just when the count reaches zero: from 2 to 1 the row stays in
            // conflict, from 1 to 0 it becomes conflictResolved. The selection is stored in both
            // cases, and the row written by enterState leaves it alone.
            if ((*selection)->numberOfConflicts() == 0) enterState(S::conflictResolved, store, context);
            field(store, &_SyncItem::selection).set(*selection);
            return;
        case S::conflictResolved:
            // The way back: a decision taken back opens a conflict again, and the row must not
            // stay resolved.
            if ((*selection)->numberOfConflicts() > 0) enterState(S::conflict, store, context);
            field(store, &_SyncItem::selection).set(*selection);
            return;
        case S::merge3way:
            FUNDIX_ASSERT(false, "");
            return updateFromFileState(store, context);
        // The remaining states take no selection from the user, so the row is worked out again
        // from the file state.
        default: return updateFromFileState(store, context);
    }
}

}  // namespace tesselcore
