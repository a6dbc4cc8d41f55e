// What the host carries between the core's reducers (requests to the loaders and the file actions,
// results back to the rows that asked, branch changes to the records and the screens), and the
// routing requests it turns into dialogs.
#include "HostImpl.h"

#include <fundix/BlockResultOperation.h>
#include <fundix/Log.h>
#include <marbrel/DialogViewEffect.h>
#include <marbrel/TesselActionLifter.h>
#include <ravelin/Ravelin.h>
#include <store/Boxed.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Loaders/LoaderReducers.h>
#include <tesselcore/Merge/MergeBranchAction.h>

#include "tesselhost/Wording.h"

namespace tesselhost {

using namespace tesselcore;
using marbrel::AppAction;
using marbrel::AppState;
using marbrel::RoutingAction;
using store::EffectDispatchMethod;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using T = TesselAction;
using P = ProjectSyncAction;
using Files = std::map<FileId, fundix::Box<tessel::_File>>;
using Branches = std::map<BranchId, fundix::Box<tessel::_Branch>>;

namespace {

// A file action that reports what happened to a file (as opposed to one that asks for work).
bool isOutcome(const FileAction& action) {
    // The split keeps requests and reports moving in one direction each. A sync screen's file
    // action that fails this test is sent on as a request, and a projects action that passes it is
    // sent back to the screen. A new reporting case has to be listed here, or `routeCore` will not
    // deliver it to the file's row.
    return action.is<FileAction::fileDownloaded>() || action.is<FileAction::fileUpdated>() || action.is<FileAction::fileRemoved>() ||
           action.is<FileAction::fileActionFailed>() || action.is<FileAction::fileStateUpdated>() ||
           action.is<FileAction::fileStateUpdateNeeded>() || action.is<FileAction::fileProgressUpdated>() ||
           action.is<FileAction::localFilePtrUpdated>();
}

// A scan's changes of records in the log, when it made or dropped a record or moved a document: what
// the records became is the first thing a question about a document's rows needs. A plain edit of a
// document (a new size or time at the same place) is not logged.
template <class FilesView>
void logScan(const FilesView& files, const BranchId& branchId, const UpdateLocalFilesResult& result) {
    // The whole scan makes one log line. Parts are joined with "; ", so two changes read "record A
    // at x; record B lost its document".
    std::string text;
    auto add = [&](const std::string& part) { text += (text.empty() ? "" : "; ") + part; };
    for (const auto& file : result.added)
        add("new record " + file->id().rawValue + " at " + (file->local().path() ? file->local().path()->text() : std::string("?")));
    for (const auto& [id, ptr] : result.modified) {
        // `applyScan` calls this before it writes, so `before` is the record as it stood ahead of
        // the scan, or empty when the id has no record.
        auto before = files[store::entryOf<Files>(id)].value();
        auto path = before ? (*before)->local().path() : std::nullopt;
        // A record that keeps its path is still logged when it had no pointer, since that means a
        // document came back to a place that was only remembered. A record at a.txt with a pointer
        // to a.txt is skipped. One holding just the path a.txt is logged as "at a.txt (was
        // a.txt)".
        if (!path || !(*path == ptr.path) || !(*before)->local().ptrIfPresent())
            add("record " + id.rawValue + " at " + ptr.path.text() + (path ? " (was " + path->text() + ")" : std::string()));
    }
    for (const auto& [id, bookmark] : result.removed) {
        auto before = files[store::entryOf<Files>(id)].value();
        auto path = before ? (*before)->local().path() : std::nullopt;
        add("record " + id.rawValue + " lost its document" + (path ? " at " + path->text() : std::string()));
    }
    // A scan with nothing but plain edits leaves `text` empty and writes no line.
    if (!text.empty()) fundix::log(fundix::LogLevel::info, "Scan of branch " + branchId.rawValue + ": " + text);
}

// Applies a folder scan to the branch's records: new records, new local pointers, a removed
// document's path kept with its bookmark, a record that never reached the repository dropped.
void applyScan(const RootView& view, const BranchId& branchId, const UpdateLocalFilesResult& result) {
    auto tessel = view[&AppState::tesselState];
    auto files = tessel[&TesselState::files];
    auto branch = tessel[&TesselState::branches][store::entryOf<Branches>(branchId)].unwrapped();
    // For a branch that is no longer in the state the whole result is dropped, added records
    // included, so no record is made that no branch lists.
    if (!branch) return;
    logScan(files, branchId, result);
    // A record lives in two places, the shared `files` map and the branch's `fileIds`. Adding or
    // dropping one has to touch both.
    for (const auto& file : result.added) {
        files.set(std::optional(file), file->id());
        (*branch)[store::boxed(&tessel::_Branch::fileIds)].insert(file->id());
    }
    // Only the local side changes here and the origin stays. An id without a record is skipped, so
    // a scan does not bring back a record that was dropped in the meantime.
    for (const auto& [id, ptr] : result.modified) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (record) record->modify([&](fundix::Box<tessel::_File>& f) { f.mutate().setLocal(fundix::LocalFileRef::pointer(ptr)); });
    }
    for (const auto& [id, bookmark] : result.removed) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (!record) continue;
        auto file = record->value();
        // With no origin in the repository and no document left, nothing remains for the record to
        // describe, so it goes from the map and from the branch. The `continue` matters because
        // `record` refers to the entry just removed.
        if (file->origin() == tessel::RepoFileRef::none()) {
            files.removeValue(id);
            (*branch)[store::boxed(&tessel::_Branch::fileIds)].remove(id);
            continue;
        }
        // The path is read first because `setLocal` replaces the value that holds it. A record
        // without a path ends with no local side at all, and its bookmark is not kept.
        auto path = file->local().path();
        record->modify([&](fundix::Box<tessel::_File>& f) {
            f.mutate().setLocal(path ? fundix::LocalFileRef::pathOnly(*path, bookmark) : fundix::LocalFileRef::none());
        });
    }
}

// Applies the commits a fetch walked to the branch's records: the branch's head, new records, and the
// origins of the records they changed.
void applyHead(const RootView& view, const BranchId& branchId, const BranchAction::updateHead& head) {
    auto tessel = view[&AppState::tesselState];
    auto files = tessel[&TesselState::files];
    auto branch = tessel[&TesselState::branches][store::entryOf<Branches>(branchId)].unwrapped();
    // An unknown branch gets neither the new head nor the files, so the head does not move without
    // the records that belong to it.
    if (!branch) return;
    (*branch)[store::boxed(&tessel::_Branch::head)].set(head.head);
    for (const auto& [id, file] : head.updatedFiles.added) {
        files.set(std::optional(file), id);
        (*branch)[store::boxed(&tessel::_Branch::fileIds)].insert(id);
    }
    // Updates for ids without a record are skipped. New records come through `added`, handled just
    // above, so an id that is in both lists finds its record here.
    for (const auto& [id, ref] : head.updatedFiles.updated) {
        auto record = files[store::entryOf<Files>(id)].unwrapped();
        if (!record) continue;
        auto file = record->value();
        // A commit that removes a file drops its record only when there is no local side. If the
        // user still has a copy, the record stays, and a null `ref.ptr()` below gives it no
        // origin. Should that copy vanish later, `applyScan` finds a record without an origin and
        // drops it then.
        if (ref.isRemove() && file->local().isEmpty()) {
            files.removeValue(id);
            (*branch)[store::boxed(&tessel::_Branch::fileIds)].remove(id);
            continue;
        }
        tessel::RepoFileRef origin = ref.ptr() ? tessel::RepoFileRef(*ref.ptr()) : tessel::RepoFileRef::none();
        record->modify([&](fundix::Box<tessel::_File>& f) {
            auto& m = f.mutate();
            m.setOrigin(origin);
            // The flag is written for each updated record that is kept, so an id missing from
            // `modified` has an earlier true reset to false.
            m.hasRemoteModifications = head.updatedFiles.modified.contains(id);
        });
    }
}

std::string errorText(const fundix::Error& error) { return capitalized(inWords(error)); }

}  // namespace

// What the host routes between the core's reducers, and what it keeps.
void Host::Impl::route(const AppAction& a, const RootView& view) {
    // Routing requests end here and do not reach `routeCore`. Application actions that match none
    // of the cases in this method are ignored.
    if (auto* routing = a.as<AppAction::routing>()) return present(routing->action);
    if (a.is<AppAction::started>()) {
        auto send = [&](T next) { view.dispatch(EffectDispatchMethod::inCurrentScope(), wrap(std::move(next))); };
        send(T::fsEventAction{FSEventAction::started{}});
        send(T::branchHeadAction{BranchHeadAction::started{}});
        send(T::syncAction{SyncAction::started{}});
        return;
    }
    if (auto* inspected = a.as<AppAction::inspectComplete>()) {
        // The change inspector's decisions reach the screen that shows the document, whichever it is.
        auto send = [&](T next) { view.dispatch(EffectDispatchMethod::inCurrentScope(), wrap(std::move(next))); };
        send(T::syncAction{SyncAction::applySelectionModel{inspected->file, inspected->diff, inspected->selection}});
        send(T::mergeBranchAction{MergeBranchAction::applySelectionModel{inspected->file, inspected->diff, inspected->selection}});
        return;
    }
    if (auto* wrapped = a.as<AppAction::tesselAction>()) routeCore(wrapped->action, view);
}

// One action takes one branch of this chain. Requests go from a screen to a loader and results
// from the loader to the screens, and each branch tests for the kind it forwards. That test stops
// a forwarded action from being sent back where it came from, so a new action case needs a
// decision on which way it travels.
void Host::Impl::routeCore(const TesselAction& action, const RootView& view) {
    auto send = [&](T next) { view.dispatch(EffectDispatchMethod::inCurrentScope(), wrap(std::move(next))); };
    // The id is copied out inside the callback, so nothing points into the state once `withValue`
    // returns. A file that belongs to no project gives an empty result.
    auto projectOf = [&](const FileId& id) -> std::optional<ProjectId> {
        std::optional<ProjectId> out;
        view[&AppState::tesselState].withValue([&](const TesselState& state) {
            if (auto project = projectOfFile(state, id)) out = (*project)->id();
        });
        return out;
    };
    // A result can arrive after its file has left the project. No project is found then, and the
    // result is dropped without a message.
    auto toScreen = [&](const FileId& id, P screenAction) {
        if (auto project = projectOf(id)) send(T::syncAction{SyncAction::projectSyncAction{*project, std::move(screenAction)}});
    };
    // A loader's result also reaches the merge screen's row of the file, when it has one.
    auto toMergeRow = [&](const FileId& id, MergeBranchAction mergeAction) {
        // `hasRow` is false both when there is no merge model and when the model has no item for
        // the file, and the merge screen is not told in either case.
        bool hasRow = false;
        view[&AppState::mergeModel].withValue([&](const std::optional<MergeBranchModel>& model) {
            hasRow = model && (*model)->items->contains(id);
        });
        if (hasRow) send(T::mergeBranchAction{std::move(mergeAction)});
    };
    // Queued work holds the host weakly, so a waiting operation does not keep it alive. If the
    // host is gone when the operation runs, the work is skipped.
    std::weak_ptr<Impl> weak = weak_from_this();
    // Host work that touches the repository runs on the host's queue, after the dispatch.
    auto later = [&](const char* what, std::function<void(Impl&)> work) {
        // `work` runs after this call may have returned. Callers must therefore capture copies of
        // what they need, not `view`, `action` or the pointers that `as` gave them.
        fundix::BlockResultOperation<fundix::Unit>::make(what, [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
            return fundix::Unit{};
        })->on(hostQueue);
    };

    // Both reducers hear of every login action, but the api's user changes only on `logIn` and
    // `logOut`. Other cases leave the current user id as it was.
    if (auto* login = action.as<T::logInAction>()) {
        send(T::fsEventAction{FSEventAction::logInAction{login->action}});
        send(T::branchHeadAction{BranchHeadAction::logInAction{login->action}});
        if (auto* in = login->action.as<LogInAction::logIn>()) api->setCurrentUserId(in->account.id.rawValue);
        if (login->action.is<LogInAction::logOut>()) api->setCurrentUserId(std::nullopt);
    } else if (auto* dir = action.as<T::dirObservingAction>()) {
        send(T::fsEventAction{FSEventAction::dirAction{dir->action}});
    } else if (auto* s = action.as<T::syncAction>()) {
        auto* p = s->action.as<SyncAction::projectSyncAction>();
        if (!p) return;
        // An outcome that `toScreen` delivered comes past here as a sync action too. It fails this
        // test and matches none of the cases below, so it goes no further.
        if (auto* f = p->action.as<P::fileAction>(); f && !isOutcome(f->action)) {
            send(T::projectsAction{ProjectsAction::fileAction{f->id, f->action}});
        } else if (auto* d = p->action.as<P::diffAction>(); d && (d->action.is<DiffAction::diff>() || d->action.is<DiffAction::cancel>())) {
            // `diff` and `cancel` are the requests meant for the loader. A `diffLoaded` addressed
            // to this screen is already at its goal and is not forwarded. The three-way diff,
            // preview and checkmark cases follow the same rule.
            send(T::diffAction{d->action});
        } else if (auto* d3 = p->action.as<P::threeWayDiffAction>();
                   d3 && (d3->action.is<ThreeWayDiffAction::diff>() || d3->action.is<ThreeWayDiffAction::cancel>())) {
            send(T::threeWayDiffAction{d3->action});
        } else if (auto* pv = p->action.as<P::previewAction>(); pv && pv->action.is<PreviewAction::localPreview>()) {
            send(T::previewAction{pv->action});
        } else if (auto* c = p->action.as<P::checkmarksAction>(); c && c->action.is<CheckmarksAction::resolve>()) {
            send(T::checkmarksAction{c->action});
        } else if (auto* r = p->action.as<P::routing>()) {
            const auto& request = r->action.get();
            const ProjectId project = p->id;
            auto buttonsOf = [&](const std::optional<SyncDialogButtons>& buttons) {
                // Each bound action is wrapped with this project's id, so a press that comes much
                // later still reaches the screen that raised the dialog. A button without an
                // action keeps an empty entry, because buttons are matched to actions by position.
                std::vector<std::pair<std::string, std::optional<AppAction>>> out;
                if (buttons)
                    for (const auto& [button, bound] : *buttons) {
                        std::optional<AppAction> pressed;
                        if (bound) pressed = wrap(T::syncAction{SyncAction::projectSyncAction{project, *bound}});
                        out.emplace_back(button.title, std::move(pressed));
                    }
                return out;
            };
            if (auto* d = request.as<SyncRoutingAction::dialog>()) {
                showScreenDialog(project, d->title, d->message, std::nullopt, buttonsOf(d->buttons));
            } else if (auto* e = request.as<SyncRoutingAction::displayError>()) {
                // The error is used twice: as words for the message, and as a value that travels
                // with the notice if a command is waiting on this screen.
                showScreenDialog(project, "Error", capitalized(inWords(fundix::Error(e->error))), fundix::Error(e->error), buttonsOf(e->buttons));
            } else if (auto* rep = request.as<SyncRoutingAction::report>()) {
                fundix::log(fundix::Error(rep->error), "Reported by the sync screen");
            } else if (auto* inspect = request.as<SyncRoutingAction::inspect>()) {
                // The session is made after the dispatch: it makes its report folder and log as it is made.
                std::optional<fundix::Box<tessel::_File>> file;
                // The record is copied now because the queued work has no view to read the state
                // from. `file` stays empty when the id has no record.
                view[&AppState::tesselState].withValue([&](const TesselState& state) {
                    if (auto found = state.files.find(inspect->id); found != state.files.end()) file = found->second;
                });
                later("inspect", [request = *inspect, file = std::move(file)](Impl& self) { self.inspect(request, file); });
            } else if (request.is<SyncRoutingAction::close>()) {
                // Nobody looks at the screen any more: its rows stop making previews.
                syncViewers->hide(project);
            }
        }
    } else if (auto* m = action.as<T::mergeBranchAction>()) {
        // The merge screen's requests take the same loaders as the sync screen's, and results find
        // their way back by file id through `toMergeRow`.
        const auto& merge = m->action;
        if (auto* d = merge.as<MergeBranchAction::diffAction>(); d && (d->action.is<DiffAction::diff>() || d->action.is<DiffAction::cancel>())) {
            send(T::diffAction{d->action});
        } else if (auto* d3 = merge.as<MergeBranchAction::threeWayDiffAction>();
                   d3 && (d3->action.is<ThreeWayDiffAction::diff>() || d3->action.is<ThreeWayDiffAction::cancel>())) {
            send(T::threeWayDiffAction{d3->action});
        } else if (auto* pv = merge.as<MergeBranchAction::previewAction>(); pv && pv->action.is<PreviewAction::localPreview>()) {
            send(T::previewAction{pv->action});
        } else if (auto* c = merge.as<MergeBranchAction::checkmarksAction>(); c && c->action.is<CheckmarksAction::resolve>()) {
            send(T::checkmarksAction{c->action});
        } else if (auto* r = merge.as<MergeBranchAction::routing>()) {
            const auto& request = r->action.get();
            auto buttonsOf = [&](const std::optional<MergeDialogButtons>& buttons) {
                std::vector<std::pair<std::string, std::optional<AppAction>>> out;
                if (buttons)
                    for (const auto& [button, bound] : *buttons) {
                        std::optional<AppAction> pressed;
                        // Unlike the sync screen's buttons, these carry no project id, as the
                        // merge action is dispatched the way it was bound.
                        if (bound) pressed = wrap(T::mergeBranchAction{*bound});
                        out.emplace_back(button.title, std::move(pressed));
                    }
                return out;
            };
            if (auto* d = request.as<MergeRoutingAction::dialog>()) {
                // The first empty argument is the merge screen's key, where the sync screens use
                // their project id. The later one says that no error comes with the dialog.
                showScreenDialog(std::nullopt, d->title, d->message, std::nullopt, buttonsOf(d->buttons));
            } else if (auto* e = request.as<MergeRoutingAction::displayError>()) {
                showScreenDialog(std::nullopt, "Error", capitalized(inWords(fundix::Error(e->error))), fundix::Error(e->error), buttonsOf(e->buttons));
            } else if (auto* rep = request.as<MergeRoutingAction::report>()) {
                fundix::log(fundix::Error(rep->error), "Reported by the merge screen");
            } else {
                // The merge screen has no window here: the host drives it (`Host::mergeBranch`), and
                // its decisions come as resolutions, not from the change inspector.
                fundix::log(fundix::LogLevel::info, "The merge screen's request \"" + store::caseName(request) + "\" has no window in this program");
            }
        } else if (auto* sw = merge.as<MergeBranchAction::switchToBranch>()) {
            later("switch branch", [project = sw->projectId, name = sw->name](Impl& self) { self.switchBranch(project, name); });
        } else if (auto* rm = merge.as<MergeBranchAction::removeBranch>()) {
            later("remove branch", [project = rm->projectId, branch = rm->id](Impl& self) { self.removeBranch(project, branch); });
        } else if (auto* rs = merge.as<MergeBranchAction::removeBranchAndSwitch>()) {
            later("remove branch and switch", [project = rs->projectId, branch = rs->remove, name = rs->switchTo](Impl& self) {
                // The switch runs before the removal, and both are in one operation. With two
                // separate `later` calls, the order would rest on how the queue runs its work.
                self.switchBranch(project, name);
                self.removeBranch(project, branch);
            });
        }
    } else if (auto* ps = action.as<T::projectsAction>()) {
        // A file action that is not an outcome, such as the requests sent on from a sync screen,
        // matches neither this test nor the next one, so nothing more is done with it here.
        if (auto* f = ps->action.as<ProjectsAction::fileAction>(); f && isOutcome(f->action)) {
            // The file state learns what a download wrote, or where the local copy went, before the
            // record's change reaches it: the written revision needs no comparison with the copy.
            if (auto* written = f->action.as<FileAction::fileDownloaded>())
                send(T::fileStateAction{FileStateAction::fileDownloaded{f->id, written->from, written->to}});
            else if (auto* moved = f->action.as<FileAction::localFilePtrUpdated>())
                send(T::fileStateAction{FileStateAction::localFilePtrUpdated{f->id, moved->from, moved->to}});
            // Outcomes without a file state counterpart above, such as `fileProgressUpdated`, go
            // straight to the row.
            toScreen(f->id, P::fileAction{f->id, f->action});
        } else if (auto* pa = ps->action.as<ProjectsAction::projectAction>()) {
            send(T::fsEventAction{FSEventAction::projectAction{pa->id, pa->action}});
            if (auto* b = pa->action.as<ProjectAction::branchAction>()) {
                // The records are changed before the action is passed on, so the branch head and
                // sync reducers handle it with the new files and head already in the state.
                // Sending first would let them work from the old records.
                if (auto* scan = b->action.as<BranchAction::updateLocalFiles>()) applyScan(view, b->id, scan->result);
                if (auto* head = b->action.as<BranchAction::updateHead>()) applyHead(view, b->id, *head);
                send(T::branchHeadAction{BranchHeadAction::branchAction{pa->id, b->id, b->action}});
                send(T::syncAction{SyncAction::projectSyncAction{pa->id, P::branchAction{b->id, b->action}}});
                // Of the branch actions, `setOrigin` is the one the merge screen hears about. It
                // gets the enclosing project action, not the branch action alone.
                if (b->action.is<BranchAction::setOrigin>()) send(T::mergeBranchAction{MergeBranchAction::projectAction{pa->id, pa->action}});
            } else if (auto* routing = pa->action.as<ProjectAction::routing>()) {
                const auto& request = routing->action.get();
                const ProjectId project = pa->id;
                auto buttonsOf = [&](const std::optional<ProjectDialogButtons>& buttons) {
                    std::vector<std::pair<std::string, std::optional<AppAction>>> out;
                    // The project's buttons are converted with its id before they are wrapped.
                    // When the conversion gives nothing, the list is empty and the dialog has no
                    // buttons.
                    if (auto converted = marbrel::TesselActionLifter::convertButtons(buttons, project))
                        for (const auto& [button, bound] : *converted)
                            out.emplace_back(button.title, bound ? std::optional<AppAction>(wrap(*bound)) : std::nullopt);
                    return out;
                };
                if (auto* d = request.as<ProjectRoutingAction::dialog>()) showScreenDialog(project, d->title, d->message, std::nullopt, buttonsOf(d->buttons));
                else if (auto* e = request.as<ProjectRoutingAction::displayError>())
                    showScreenDialog(project, "Error", capitalized(inWords(fundix::Error(e->error))), fundix::Error(e->error), buttonsOf(e->buttons));
            } else {
                send(T::syncAction{SyncAction::projectAction{pa->id, pa->action}});
                // The sync reducer gets every project action that reaches this branch, while the
                // merge screen gets just these three.
                if (pa->action.is<ProjectAction::setName>() || pa->action.is<ProjectAction::mergeBranchIntoMaster>() ||
                    pa->action.is<ProjectAction::pullBranchFromMaster>())
                    send(T::mergeBranchAction{MergeBranchAction::projectAction{pa->id, pa->action}});
                // The screen has been told of the switch by now. The repository work follows on
                // the host's queue.
                if (auto* sw = pa->action.as<ProjectAction::switchToBranch>())
                    later("switch branch", [project = pa->id, name = sw->named](Impl& self) { self.switchBranch(project, name); });
            }
        }
    } else if (auto* fast = action.as<T::fastDiffAction>()) {
        // Stale results are dropped before they can touch the file state. Fast diffs and file
        // infos go there and not to a screen, so no project lookup is needed.
        if (fast->action.isStale()) return;
        if (auto* r = fast->action.as<FastDiffAction::diffLoaded>()) send(T::fileStateAction{FileStateAction::diffLoaded{r->id, r->from, r->to, r->state}});
        if (auto* r = fast->action.as<FastDiffAction::diffLoadingFailed>())
            send(T::fileStateAction{FileStateAction::diffLoadingFailed{r->id, r->from, r->to, r->error}});
    } else if (auto* info = action.as<T::fileInfoAction>()) {
        if (info->action.isStale()) return;
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoaded>()) send(T::fileStateAction{FileStateAction::fileInfoLoaded{r->id, r->ptr, r->info}});
        if (auto* r = info->action.as<FileInfoAction::fileInfoLoadingFailed>())
            send(T::fileStateAction{FileStateAction::fileInfoLoadingFailed{r->id, r->ptr, r->error}});
    } else if (auto* diff = action.as<T::diffAction>()) {
        if (diff->action.isStale()) return;
        // `id` also serves as the filter. Only the two result cases set it, so a `diff` or
        // `cancel` request that was sent to the loader leaves it null and stops at the check
        // below. Without that, a request would be sent back to the screens. The pointer refers
        // into the action and is used during this call only.
        const FileId* id = nullptr;
        if (auto* r = diff->action.as<DiffAction::diffLoaded>()) id = &r->id;
        if (auto* r = diff->action.as<DiffAction::diffLoadingFailed>()) id = &r->id;
        if (!id) return;
        toScreen(*id, P::diffAction{diff->action});
        toMergeRow(*id, MergeBranchAction::diffAction{diff->action});
    } else if (auto* three = action.as<T::threeWayDiffAction>()) {
        if (three->action.isStale()) return;
        const FileId* id = nullptr;
        if (auto* r = three->action.as<ThreeWayDiffAction::diffLoaded>()) id = &r->id;
        if (auto* r = three->action.as<ThreeWayDiffAction::diffLoadingFailed>()) id = &r->id;
        if (!id) return;
        toScreen(*id, P::threeWayDiffAction{three->action});
        toMergeRow(*id, MergeBranchAction::threeWayDiffAction{three->action});
    } else if (auto* preview = action.as<T::previewAction>()) {
        if (preview->action.isStale()) return;
        // A `localPreview` request leaves this null and ends here. Loaded and failed previews both
        // go on, so a row learns of a failure as well.
        const FileId* id = nullptr;
        if (auto* r = preview->action.as<PreviewAction::localPreviewLoaded>()) id = &r->id;
        if (auto* r = preview->action.as<PreviewAction::localPreviewLoadingFailed>()) id = &r->id;
        if (!id) return;
        toScreen(*id, P::previewAction{preview->action});
        toMergeRow(*id, MergeBranchAction::previewAction{preview->action});
    } else if (auto* decision = action.as<T::checkmarksAction>()) {
        if (decision->action.isStale()) return;
        // `resolve` is the request and `resolved` the answer. Only `resolved` and `resolveFailed`
        // set the id and travel back to the rows.
        const FileId* id = nullptr;
        if (auto* r = decision->action.as<CheckmarksAction::resolved>()) id = &r->id;
        if (auto* r = decision->action.as<CheckmarksAction::resolveFailed>()) id = &r->id;
        if (!id) return;
        toScreen(*id, P::checkmarksAction{decision->action});
        toMergeRow(*id, MergeBranchAction::checkmarksAction{decision->action});
    } else if (auto* head = action.as<T::branchHeadAction>()) {
        if (auto* remove = head->action.as<BranchHeadAction::removeBranch>())
            later("remove branch", [project = remove->projectId, branch = remove->branchId](Impl& self) { self.removeBranch(project, branch); });
    } else if (auto* revert = action.as<T::revertFiles>()) {
        // An empty ghost list sends nothing.
        if (!revert->ghosts.empty()) send(T::ghostFileAction{GhostFileAction::revertGhostFiles{revert->ghosts}});
    } else if (auto* report = action.as<T::report>()) {
        fundix::log(report->error.error, "Reported");
    }
}

// Routing requests of the application become dialogs; the rest of the routing (windows, sheets) has
// no place in the host's headless form and is only logged. The sync rows' requests for the change
// inspector come inside the core's actions (`routeCore`).
void Host::Impl::present(const RoutingAction& action) {
    auto buttonsOf = [](const std::optional<marbrel::DialogButtons>& buttons) {
        std::vector<std::pair<std::string, std::optional<AppAction>>> out;
        if (buttons)
            for (const auto& [button, bound] : *buttons) out.emplace_back(button.title, bound ? std::optional<AppAction>(wrap(*bound)) : std::nullopt);
        return out;
    };
    // No origin is passed here, so `showDialog` takes it from the command running on the calling
    // thread. Dialogs of the sync and merge screens go through `showScreenDialog`, which can name
    // the waiting command instead.
    if (auto* d = action.as<RoutingAction::dialog>()) return showDialog(d->title, d->message, buttonsOf(d->buttons));
    if (auto* e = action.as<RoutingAction::displayError>()) return showDialog("Error", errorText(e->error), buttonsOf(e->buttons));
    if (auto* r = action.as<RoutingAction::report>()) return fundix::log(r->error, "Reported");
    if (auto* p = action.as<RoutingAction::proxyAuthDialog>()) {
        // No one can type proxy credentials here: the operation is told the user cancelled.
        if (p->delegate) p->delegate->cancel();
        return;
    }
    fundix::log(fundix::LogLevel::info, std::string("Routing request: ") + std::string(store::caseName(action)));
}

void Host::Impl::showDialog(std::string title, std::string message, std::vector<std::pair<std::string, std::optional<AppAction>>> buttons,
                            std::optional<DialogOrigin> origin) {
    // A caller that knows the owner passes it. Otherwise the dialog belongs to the command on this
    // thread, or to the host itself when there is none.
    if (!origin) {
        const auto* command = CommandScope::current();
        origin = command ? command->origin : hostsOwn;
    }
    std::lock_guard lock(mutex);
    PendingDialog dialog;
    dialog.shown.id = nextDialog++;
    // The given origin may belong to a command that has ended. If command 7 is no longer in
    // `liveOrigins`, its late dialog is filed under `hostsOwn`, where `answerDialogs` called
    // outside a command will find it.
    dialog.shown.origin = liveOrigins.contains(*origin) ? *origin : hostsOwn;
    dialog.shown.title = std::move(title);
    dialog.shown.message = std::move(message);
    // `buttons` and `actions` grow together, so index 1 in one is index 1 in the other.
    // `answerDialogs` and `Host::answer` rely on this, and a button without an action still takes
    // its place.
    for (auto& [text, pressed] : buttons) {
        dialog.shown.buttons.push_back(std::move(text));
        dialog.actions.push_back(std::move(pressed));
    }
    fundix::log(fundix::LogLevel::info, "Dialog \"" + dialog.shown.title + "\"" +
                                            (dialog.shown.origin == hostsOwn ? std::string() : " of command " + std::to_string(dialog.shown.origin)) + ": " +
                                            dialog.shown.message);
    dialogs.push_back(std::move(dialog));
    changed.notify_all();
}

void Host::Impl::showScreenDialog(const ScreenKey& screen, std::string title, std::string message, std::optional<fundix::Error> error,
                                  std::vector<std::pair<std::string, std::optional<AppAction>>> buttons) {
    // A screen that a command waits on is that command's: its dialogs are too, whichever thread
    // raised them (an operation's result comes on a queue's).
    std::optional<DialogOrigin> origin;
    {
        // The lock covers only this block because `showDialog` takes the same mutex.
        std::lock_guard lock(mutex);
        if (auto held = heldNotices.find(screen); held != heldNotices.end() && held->second.holders > 0) {
            // A message without buttons needs no answer, so it is left as a notice for the holding
            // command and no dialog is made. One with buttons still becomes a dialog, but under
            // the holder's origin, so that the command's own `answerDialogs` picks it up.
            if (buttons.empty()) {
                // Logging comes first because the next line moves the title and message away.
                fundix::log(fundix::LogLevel::info, "Notice \"" + title + "\" for the waiting command: " + message);
                held->second.notices.push_back(Notice{std::move(title), std::move(message), std::move(error)});
                changed.notify_all();
                return;
            }
            origin = held->second.origin;
        }
    }
    showDialog(std::move(title), std::move(message), std::move(buttons), origin);
}

NoticeHold::NoticeHold(Host::Impl& impl, ScreenKey screen) : impl_(impl), screen_(std::move(screen)) {
    const auto* command = CommandScope::current();
    std::lock_guard lock(impl_.mutex);
    // The first hold on a screen creates the entry and further holds raise the count. The origin
    // is that of the latest hold, so dialogs raised under nested holds go to the command that took
    // the newest one.
    auto& held = impl_.heldNotices[screen_];
    ++held.holders;
    held.origin = command ? command->origin : hostsOwn;
}

NoticeHold::~NoticeHold() {
    std::vector<Notice> left;
    {
        // Notices are moved out under the lock and shown after it is released, since `showDialog`
        // locks the same mutex.
        std::lock_guard lock(impl_.mutex);
        auto held = impl_.heldNotices.find(screen_);
        if (held == impl_.heldNotices.end()) return;
        // Only the last hold gives up the entry. With two holders, the first to end leaves a count
        // of 1 and the notices in place; the second reaches 0 and takes what is left.
        if (--held->second.holders > 0) return;
        left = std::move(held->second.notices);
        impl_.heldNotices.erase(held);
    }
    // Notices nobody took become ordinary dialogs without buttons, so their messages are not lost.
    // Their `error` value is not carried over, only the text.
    for (auto& notice : left) impl_.showDialog(std::move(notice.title), std::move(notice.message), {});
}

bool NoticeHold::any() const {
    std::lock_guard lock(impl_.mutex);
    auto held = impl_.heldNotices.find(screen_);
    return held != impl_.heldNotices.end() && !held->second.notices.empty();
}

std::vector<Notice> NoticeHold::take() {
    std::lock_guard lock(impl_.mutex);
    auto held = impl_.heldNotices.find(screen_);
    if (held == impl_.heldNotices.end()) return {};
    // The exchange leaves an empty list behind, so a notice taken here is not shown again as a
    // dialog when the hold ends.
    return std::exchange(held->second.notices, {});
}

// Hands every new dialog of the calling thread's command to the answerer and presses what it chose.
void Host::Impl::answerDialogs() {
    const auto* command = CommandScope::current();
    const DialogOrigin origin = command ? command->origin : hostsOwn;
    // Each round looks for one dialog and starts again from the front, because pressing a button
    // can raise further dialogs. The loop ends when no unasked dialog of this origin is left.
    while (true) {
        std::optional<Dialog> next;
        {
            std::lock_guard lock(mutex);
            for (auto& dialog : dialogs)
                if (!dialog.asked && dialog.shown.origin == origin) {
                    // The mark is set under the lock, before the answerer is called, so two
                    // threads with the same origin cannot both be handed this dialog. `next` is a
                    // copy, since the list may change once the lock is released.
                    dialog.asked = true;
                    next = dialog.shown;
                    break;
                }
        }
        if (!next) return;
        // With no answerer the dialogs are still marked as asked, which lets the loop end. They
        // stay in the list unanswered, and `Host::answer` can still press their buttons.
        if (!options.answer) continue;
        // The answerer runs without the lock, as it may take long. An empty reply leaves the
        // dialog asked but not answered.
        if (auto pressed = options.answer(*next)) {
            std::optional<AppAction> action;
            {
                std::lock_guard lock(mutex);
                // The dialog is looked up again by id because the list may have grown during the
                // answer. A button index past the end matches nothing: with two buttons, 2 neither
                // marks the dialog as answered nor runs an action.
                for (auto& dialog : dialogs)
                    if (dialog.shown.id == next->id && *pressed < dialog.actions.size()) {
                        dialog.answered = true;
                        action = dialog.actions[*pressed];
                    }
            }
            // The press happens outside the lock, because the dispatched action may raise a dialog
            // and `showDialog` needs the mutex. A button without an action just counts as
            // answered.
            if (action) pressButton(marbrel::DialogViewEffect::buttonClicked{std::move(*action)});
        }
    }
}

// A pressed button comes back as the dialog view's effect; the host dispatches the action behind it.
void Host::Impl::pressButton(const marbrel::DialogViewEffect& effect) {
    if (auto* clicked = effect.as<marbrel::DialogViewEffect::buttonClicked>()) root->dispatchAction(clicked->action);
}

// Gives false for an unknown id or an index out of range, and so for any dialog without buttons.
// True means the button was found, even when no action is bound to it.
bool Host::answer(std::uint64_t id, std::size_t button) {
    std::optional<AppAction> action;
    {
        std::lock_guard lock(impl_->mutex);
        bool found = false;
        for (auto& dialog : impl_->dialogs)
            if (dialog.shown.id == id && button < dialog.actions.size()) {
                // Marking it as asked keeps `answerDialogs` from offering the same dialog to the
                // answerer afterwards.
                dialog.asked = true;
                dialog.answered = true;
                action = dialog.actions[button];
                found = true;
            }
        if (!found) return false;
    }
    // As in `answerDialogs`, the lock is released before the action is dispatched.
    if (action) impl_->pressButton(marbrel::DialogViewEffect::buttonClicked{std::move(*action)});
    return true;
}

}  // namespace tesselhost
