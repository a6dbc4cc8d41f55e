/*
 * Runs the sync screen of one project: it keeps the list of rows, their selection and the summary
 * counts, and starts downloads and uploads. reduce is the entry point and hands user actions to
 * viewAction and outcomes to results, while download and upload check their request, mark the rows
 * and leave the long work to a background effect. Those effects never write to the model; they
 * dispatch actions that come back through reduce. The one state kept outside the store is the
 * running commit, guarded by a mutex because the effect sets it and a cancel reads it.
 */
#include "tesselcore/Sync/ProjectSyncReducer.h"

#include <set>
#include <unordered_set>

#include <fundix/Assert.h>
#include <fundix/CancelDeferral.h>
#include <fundix/Condition.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/Overload.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

#include "tesselcore/Sync/DownloadPlan.h"
#include "tesselcore/Sync/SyncSelection.h"

namespace tesselcore {

using namespace tessel;
using store::DelayedEffectDispatchMethod;
using store::EffectDispatchMethod;
using store::entryOf;
using Items = std::map<FileId, SyncItem>;
using P = ProjectSyncAction;

namespace {

// This and the next two helpers build their dispatch method once and share it. They differ in when
// the dispatched action runs, so exchanging one for another changes the order of writes and
// follow-up actions.
const EffectDispatchMethod& now() {
    static const auto m = EffectDispatchMethod::now();
    return m;
}
const EffectDispatchMethod& inScope() {
    static const auto m = EffectDispatchMethod::inCurrentScope();
    return m;
}
const EffectDispatchMethod& after() {
    static const auto m = EffectDispatchMethod::syncAfter();
    return m;
}

// Marks a case the callers do not expect, such as a missing model. It yields void, so a handler
// can report and leave in one statement.
void report() { FUNDIX_ASSERT(false, ""); }

// Empty when the project has no sync model.
std::optional<ProjectSyncReducer::ModelView> modelOf(const ProjectSyncReducer::View& store) { return store.unwrapped(); }

// Reads the model in place (no copy of the rows' map).
template <class F>
auto readModel(const ProjectSyncReducer::ModelView& model, F&& f) {
    // The result comes back wrapped in an optional. Callers therefore dereference it once, and
    // test two levels when f itself returns an optional.
    return model.withValue([&](const ProjectSyncModel& m) { return f(*m); });
}

auto itemsPath() { return store::boxed(&_ProjectSyncModel::items); }

// Gives all listed rows one state in a single modification of the map.
void setSelection(const ProjectSyncReducer::ModelView& model, const std::vector<FileId>& ids, SyncItemSelectionState state) {
    if (ids.empty()) return;
    model[itemsPath()].modifyValues(ids, [&](const FileId&, std::optional<SyncItem>& item) {
        // Ids without a row are skipped, and a row already in the wanted state is not mutated.
        if (item && (*item)->selectionState != state) item->mutate().selectionState = state;
    });
}

using RowWalk = std::vector<FileId> (*)(const _SyncItem&, const std::map<FileId, SyncItem>&, const SyncPathIndex&);

// The row and the rows a walk from it reaches, all given one selection state; an unknown row changes nothing.
void setSelectionAlong(const ProjectSyncReducer::View& store, const FileId& id, RowWalk walk, SyncItemSelectionState state) {
    auto m = modelOf(store);
    if (!m) return report();
    // The inner optional tells an unknown row, which stops the change, from a known row whose walk
    // reaches nothing, which still changes by itself.
    auto rows = readModel(*m, [&](const _ProjectSyncModel& model) -> std::optional<std::vector<FileId>> {
        auto it = model.items.find(id);
        if (it == model.items.end()) return std::nullopt;
        return walk(*it->second, model.items, SyncPathIndex(model.items));
    });
    if (!rows || !*rows) return;
    auto all = **rows;
    // The starting row is added here, so the walk only has to name the others.
    all.insert(all.begin(), id);
    setSelection(*m, all, state);
}

// The display form of a path in a dialog: "a / b".
std::string spacedPath(const std::string& path) {
    std::string out;
    for (char c : path) {
        if (c == '/')
            out += " / ";
        else
            out += c;
    }
    return out;
}

// The failure of a commit as the screen shows it.
SyncError syncErrorOf(const fundix::Error& error) {
    // A failure that boils down to one error is shown as that error, and a cancelled run becomes
    // aborted, which results does not display. Several errors, or none, keep the original error
    // whole.
    auto list = error.summarized();
    if (list.size() == 1) {
        if (auto* run = list.front().as<fundix::RunError>(); run && run->kind() == fundix::RunError::Kind::cancelled) return SyncError::aborted();
        return SyncError(list.front());
    }
    return SyncError(error);
}

}  // namespace

ProjectSyncReducer::ProjectSyncReducer(std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager, FileManagerServicePtr fileManager,
                                       std::shared_ptr<tesselapi::API> api, PreviewServicePtr previewService, fundix::OperationQueuePtr queue,
                                       MakeCommit makeCommit)
    : ravelin(std::move(ravelin)), diffManager(std::move(diffManager)), fileManager(std::move(fileManager)), api(std::move(api)),
      previewService(std::move(previewService)), queue(std::move(queue)), makeCommit(std::move(makeCommit)) {}

// The object has to be owned by a shared_ptr: reducer and upload call shared_from_this, which
// throws std::bad_weak_ptr for an object without such an owner.
std::shared_ptr<ProjectSyncReducer> ProjectSyncReducer::make(std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager,
                                                             FileManagerServicePtr fileManager, std::shared_ptr<tesselapi::API> api,
                                                             PreviewServicePtr previewService, fundix::OperationQueuePtr queue,
                                                             MakeCommit makeCommit) {
    return std::shared_ptr<ProjectSyncReducer>(new ProjectSyncReducer(std::move(ravelin), std::move(diffManager), std::move(fileManager),
                                                                      std::move(api), std::move(previewService), std::move(queue),
                                                                      std::move(makeCommit)));
}

const DialogResponse& ProjectSyncReducer::selectAndContinueResponse() {
    static const DialogResponse response{1821};
    return response;
}

const DialogButton& ProjectSyncReducer::selectAndContinueButton() {
    static const DialogButton button("Select and continue", "\r", selectAndContinueResponse(), false);
    return button;
}

// Null when no commit was started or the last one is already gone, because only a weak reference
// is kept. The lock pairs with the one in upload's background effect.
ProjectSyncReducer::CommitOperation ProjectSyncReducer::commitOperation() const {
    std::lock_guard lock(mutex_);
    return commitOperation_.lock();
}

ProjectSyncReducer::Reduce ProjectSyncReducer::reducer(GetContext getContext) {
    // The closure holds the reducer alive for as long as the store uses it.
    return [self = shared_from_this(), getContext = std::move(getContext)](const ProjectSyncAction& action, View store) {
        // Taken once per action, so all steps of one reduction decide on the same context.
        const Context context = getContext(store);
        self->reduce(action, store, context);
    };
}

void ProjectSyncReducer::reduce(const ProjectSyncAction& action, const View& store, const Context& context) {
    const TesselState& state = *context.tesselState;
    // For actions that make sense only with a model. Handlers that may also run after the model is
    // gone call modelOf and leave quietly.
    auto needModel = [&]() {
        auto model = modelOf(store);
        if (!model) report();
        return model;
    };
    std::visit(
        fundix::Overload{
            [&](const P::setName& a) {
                if (auto m = needModel()) (*m)[store::boxed(&_ProjectSyncModel::projectName)].set(a.name);
            },
            [&](const P::initItem& a) {
                auto m = needModel();
                if (!m) return;
                // An existing row is kept with its selection and only refreshed by the updateItem
                // below. A new one starts as processing and selected, and the same updateItem
                // follows.
                bool exists = readModel(*m, [&](const _ProjectSyncModel& model) { return model.items.contains(a.id); }).value_or(false);
                if (!exists)
                    (*m)[itemsPath()].set(std::optional(makeSyncItem(a.id, std::nullopt, SyncItemState::processing, SyncItemSection::processing,
                                                                     std::nullopt, SyncItemSelectionState::on, std::nullopt, std::nullopt,
                                                                     std::nullopt, std::nullopt)),
                                          a.id);
                store.dispatch(after(), P::updateItem{a.id});
            },
            [&](const P::updateItem&) { store.dispatch(after(), P::updateUpToDate{false}); },
            [&](const P::teardownItem&) { store.dispatch(after(), P::updateUpToDate{false}); },
            [&](const P::removeItem& a) {
                auto m = modelOf(store);
                if (!m) return;
                // Torn down first, while the row is still in the model.
                store.dispatch(now(), P::teardownItem{a.id});
                (*m)[itemsPath()].removeValue(a.id);
                store.dispatch(inScope(), P::updateUpToDate{false});
            },
            [&](const P::updateUpToDate& a) {
                auto m = modelOf(store);
                if (!m) return;
                // Both flags depend on there being no rows. An empty list is loading when
                // a.isLoading is true and up to date when it is false; with even one row both
                // flags are false. The counts come from the same read, so they match the rows the
                // flags were based on.
                auto [empty, counts] = *readModel(*m, [](const _ProjectSyncModel& model) {
                    return std::pair{model.items.empty(), changeCounts(model.items)};
                });
                const auto [local, remote] = counts;
                (*m)[store::boxed(&_ProjectSyncModel::isUpToDate)].setIfNeeded(empty && !a.isLoading);
                (*m)[store::boxed(&_ProjectSyncModel::isLoading)].setIfNeeded(empty && a.isLoading);
                (*m)[store::boxed(&_ProjectSyncModel::localChanges)].setIfNeeded(local);
                (*m)[store::boxed(&_ProjectSyncModel::remoteChanges)].setIfNeeded(remote);
            },
            [&](const P::download& a) { download(a.ids, a.userInitiated, store, context); },
            [&](const P::selectAndContinue& a) {
                auto m = needModel();
                if (!m) return;
                // This only brings the selection on screen in line. What gets downloaded is
                // a.download, which the dialog filled with the asked rows and their dependencies
                // together.
                for (const auto& id : a.dependencies) selectWithDependencies(id, store);
                // The request goes through the full checks again, so it can still end in a dialog,
                // for instance about unsaved files.
                store.dispatch(now(), P::download{a.download, true});
            },
            [&](const P::upload& a) { upload(a.ids, a.comment, store, context); },
            [&](const P::syncViewAction& a) { viewAction(a.action, store, context); },
            [&](const P::setup&) {
                auto m = needModel();
                if (!m) return;
                const ProjectId id = *readModel(*m, [](const _ProjectSyncModel& model) { return model.id(); });
                auto project = state.projects.find(id);
                // A missing project, a project without an active branch and a branch without a
                // record all end up as branches.end(), so the one test below covers the three.
                const BranchId* active = project == state.projects.end() ? nullptr : project->second->branch.id();
                auto branch = active ? state.branches.find(*active) : state.branches.end();
                if (branch == state.branches.end()) return report();
                for (const auto& file : branch->second->fileIds) {
                    auto fs = state.fileStates.fileStates.find(file);
                    if (fs == state.fileStates.fileStates.end()) continue;
                    auto value = fs->second.value();
                    // Only files whose reduced state is known and not ok become rows. Files
                    // without a state or value are passed over here.
                    if (value && value->reduced() != ReducedFileState::ok) store.dispatch(inScope(), P::initItem{file});
                }
            },
            [&](const P::teardown&) {
                auto m = needModel();
                if (!m) return;
                // The ids are copied first, so no read of the rows is open while the teardown
                // actions run.
                auto ids = *readModel(*m, [](const _ProjectSyncModel& model) {
                    std::vector<FileId> out;
                    for (const auto& [id, item] : model.items) out.push_back(id);
                    return out;
                });
                for (const auto& id : ids) store.dispatch(now(), P::teardownItem{id});
            },
            [&](const P::syncProgressUpdated&) { results(action, store, context); },
            [&](const P::syncFailed&) { results(action, store, context); },
            [&](const P::branchAction&) { results(action, store, context); },
            [&](const P::fileAction&) { results(action, store, context); },
            [](const auto&) {},
        },
        action.value);
}

// Handles what the user does on the sync screen.
void ProjectSyncReducer::viewAction(const SyncViewAction& action, const View& store, const Context& context) {
    auto m = modelOf(store);
    // Only cancelProgress and itemAction may arrive without a model, and both fall to the empty
    // handler at the end. The other handlers dereference m unchecked, so an action added to this
    // exception must not touch it.
    if (!m && !action.is<SyncViewAction::cancelProgress>() && !action.is<SyncViewAction::itemAction>()) return report();
    auto ids = [&] {
        return *readModel(*m, [](const _ProjectSyncModel& model) {
            std::vector<FileId> out;
            for (const auto& [id, item] : model.items) out.push_back(id);
            return out;
        });
    };
    auto closed = [&] {
        // The rows with a diff still loading are noted before the teardown actions go out, since
        // those may change the states tested here.
        auto loading = *readModel(*m, [](const _ProjectSyncModel& model) {
            std::vector<FileId> out;
            for (const auto& [id, item] : model.items)
                if (item->state == SyncItemState::loading3wayDiff || item->state == SyncItemState::loadingLocalDiff ||
                    item->state == SyncItemState::loadingRemoteDiff)
                    out.push_back(id);
            return out;
        });
        for (const auto& id : ids()) store.dispatch(inScope(), P::teardownItem{id});
        (*m)[store::boxed(&_ProjectSyncModel::isActive)].set(false);
        // Refreshed after isActive is cleared, so the update of an interrupted row finds the
        // screen closed.
        for (const auto& id : loading) store.dispatch(inScope(), P::updateItem{id});
    };
    // Without a section all sections are covered. Rows that cannot be selected are left out, and
    // dependencies are not followed as they are for a single row.
    auto selectAll = [&](const std::optional<SyncItemSection>& section, SyncItemSelectionState to) {
        auto chosen = *readModel(*m, [&](const _ProjectSyncModel& model) {
            std::vector<FileId> out;
            for (const auto& [id, item] : model.items)
                if ((!section || *section == item->section) && item->isSelectable()) out.push_back(id);
            return out;
        });
        setSelection(*m, chosen, to);
    };
    std::visit(fundix::Overload{
                   [&](const SyncViewAction::syncStarted&) {
                       (*m)[store::boxed(&_ProjectSyncModel::isActive)].set(true);
                       // The summary is refreshed before the rows, each of which is then brought
                       // up to date by its own action.
                       store.dispatch(now(), P::updateUpToDate{false});
                       for (const auto& id : ids()) store.dispatch(inScope(), P::updateItem{id});
                   },
                   [&](const SyncViewAction::selectAll& a) { selectAll(a.in, SyncItemSelectionState::on); },
                   [&](const SyncViewAction::deselectAll& a) { selectAll(a.in, SyncItemSelectionState::off); },
                   [&](const SyncViewAction::toggleSelection& a) {
                       auto current = readModel(*m, [&](const _ProjectSyncModel& model) -> std::optional<SyncItemSelectionState> {
                           auto it = model.items.find(a.id);
                           if (it == model.items.end()) return std::nullopt;
                           return it->second->selectionState;
                       });
                       // An id without a row is not expected from the screen and is reported.
                       if (!current || !*current) return report();
                       // Any state other than on counts as not selected, so a toggle turns such a
                       // row on.
                       if (**current == SyncItemSelectionState::on)
                           deselectWithDependents(a.id, store);
                       else
                           selectWithDependencies(a.id, store);
                   },
                   [&](const SyncViewAction::commentUpdated& a) {
                       (*m)[store::boxed(&_ProjectSyncModel::defaultComment)].set(a.comment.empty() ? std::nullopt
                                                                                                     : std::optional(a.comment));
                   },
                   [&](const SyncViewAction::get&) {
                       // The selection is fixed at this moment; later changes to the rows'
                       // checkmarks do not alter the request.
                       auto selected = *readModel(*m, [](const _ProjectSyncModel& model) {
                           std::vector<FileId> out;
                           for (const auto& [id, item] : downloadSelection(model.items)) out.push_back(id);
                           return out;
                       });
                       store.dispatch(now(), P::download{selected, true});
                   },
                   [&](const SyncViewAction::upload&) {
                       // Refused before anything is marked as uploading. The download path has no
                       // such test here.
                       if (!context.isOnline) return store.dispatch(inScope(), P::route(SyncRoutingAction::displayError{SyncError::offline(), std::nullopt}));
                       // Rows and comment are taken in one read, so they belong to the same state
                       // of the model.
                       auto [selected, comment] = *readModel(*m, [](const _ProjectSyncModel& model) {
                           std::vector<FileId> out;
                           for (const auto& [id, item] : uploadSelection(model.items)) out.push_back(id);
                           return std::pair{out, model.defaultComment};
                       });
                       store.dispatch(now(), P::upload{selected, comment});
                   },
                   [&](const SyncViewAction::cancel&) {
                       // Stopped once the dispatch is over: its failure resets the upload as a dispatch of its own.
                       if (auto op = commitOperation()) fundix::CancelDeferral::cancel(op);
                       store.dispatch(after(), P::route(SyncRoutingAction::close{}));
                       closed();
                   },
                   [&](const SyncViewAction::syncClosed&) { closed(); },
                   [](const auto&) {},
               },
               action.value);
}

// A row that is turned on brings along the rows it depends on, so the selection can be carried out
// as it stands.
void ProjectSyncReducer::selectWithDependencies(const FileId& id, const View& store) {
    setSelectionAlong(store, id, forwardDependencies, SyncItemSelectionState::on);
}

// The opposite direction: once a row is off, the rows that depend on it cannot stay on.
void ProjectSyncReducer::deselectWithDependents(const FileId& id, const View& store) {
    setSelectionAlong(store, id, backwardDependents, SyncItemSelectionState::off);
}

// Checks a request in a fixed order: the project and its folder, then missing dependencies, then
// unsaved documents. Only a request that passes them all is planned and started. Where a check
// fails for a user's request a dialog explains it; an automatic one ends silently.
void ProjectSyncReducer::download(const std::vector<FileId>& ids, bool userInitiated, const View& store, const Context& context) {
    auto m = modelOf(store);
    if (!m) return report();
    const TesselState& state = *context.tesselState;
    const ProjectId projectId = *readModel(*m, [](const _ProjectSyncModel& model) { return model.id(); });
    auto project = state.projects.find(projectId);
    if (project == state.projects.end()) return report();
    // A project without a local folder has nowhere to download to, which is not treated as an
    // error.
    if (!project->second->url) return;
    const fundix::URL folder = *project->second->url;

    // What one read of the model yields. Filling stops at the first obstacle, so when dependencies
    // are present unsaved and plan are empty, and when unsaved is filled the plan is empty.
    struct Prepared {
        Items selection;
        std::set<FileId> dependencies;
        std::string dependencyText;
        std::map<FileId, DownloadStep> plan;
        std::set<fundix::FilePath> unsaved;
    };
    // Asked for before the model is read, so the callback does not run inside that read. Without a
    // callback no document counts as unsaved.
    const auto unsavedURLs = context.openAndUnsavedFiles ? context.openAndUnsavedFiles() : std::vector<fundix::URL>{};
    auto prepared = *readModel(*m, [&](const _ProjectSyncModel& model) {
        Prepared p;
        // Ids without a row are dropped, and an id given twice is taken once.
        for (const auto& id : ids)
            if (auto it = model.items.find(id); it != model.items.end()) p.selection.emplace(id, it->second);
        // Rows other than the asked ones are looked up only along the paths the asked rows free or take.
        const SyncPathIndex index(model.items);
        p.dependencies = downloadDependencies(p.selection, model.items, index);
        if (!p.dependencies.empty()) {
            bool firstLine = true;
            for (const auto& dep : p.dependencies) {
                auto it = model.items.find(dep);
                if (it == model.items.end()) continue;
                std::string path;
                // A renamed row is listed under its new path, otherwise under its current one.
                if (it->second->rename)
                    path = it->second->rename->to().text();
                else if (it->second->filePath)
                    path = it->second->filePath->text();
                // The separator goes in front of each entry but the first, so lib/a and b give
                // "lib / a,", a line break and "b".
                p.dependencyText += (firstLine ? "" : ",\n") + spacedPath(path);
                firstLine = false;
            }
            // Planning makes sense only for a complete selection, so the rest is left out.
            return p;
        }
        // The editor's URLs and the rows' paths are matched as paths: one name in two normal forms is one document.
        std::unordered_set<fundix::FilePath> selectedPaths;
        for (const auto& [id, item] : p.selection)
            if (item->filePath) selectedPaths.insert(*item->filePath);
        for (const auto& url : unsavedURLs) {
            // A document outside the project folder has no relative path and cannot block the
            // download.
            auto relative = url.relativePath(folder);
            if (relative && selectedPaths.contains(fundix::FilePath(*relative))) p.unsaved.insert(fundix::FilePath(*relative));
        }
        if (!p.unsaved.empty()) return p;
        p.plan = planDownload(p.selection, index);
        return p;
    });
    if (!prepared.dependencies.empty()) {
        if (!userInitiated) return;
        std::vector<FileId> all;
        // The set merges the two groups without duplicates: asked rows B and C with dependencies A
        // and B give A, B and C.
        std::set<FileId> both(prepared.dependencies);
        both.insert(ids.begin(), ids.end());
        all.assign(both.begin(), both.end());
        SyncDialogButtons buttons;
        buttons.append(DialogButton::abort(), std::nullopt);
        // The button carries its action with it, so nothing has to be remembered until the user
        // answers. Aborting has no action.
        buttons.append(selectAndContinueButton(), ProjectSyncAction(P::selectAndContinue{prepared.dependencies, all}));
        store.dispatch(inScope(), P::route(SyncRoutingAction::dialog{"Dependencies unsatisfied",
                                                                      "The following files should also be selected:\n" + prepared.dependencyText,
                                                                      std::move(buttons)}));
        return;
    }
    if (!prepared.unsaved.empty()) {
        // As above, only a user's request is answered with a dialog; an automatic download gives
        // up and leaves the documents alone.
        if (!userInitiated) return;
        std::string list;
        for (const auto& path : prepared.unsaved) list += (list.empty() ? "" : ",\n") + path.text();
        store.dispatch(inScope(), P::route(SyncRoutingAction::dialog{"Files modified",
                                                                      "The following files are currently modified and not saved:\n" + list +
                                                                          "\nYou should save the files or revert changes to continue.",
                                                                      std::nullopt}));
        return;
    }
    // Only the rows a chain runs a step on are announced: a row "get" cannot take would show as
    // downloading with no job to end it.
    std::set<FileId> planned;
    for (const auto& [id, step] : prepared.plan) {
        planned.insert(id);
        // The map names only the first step of each chain, so the postflights are followed to find
        // the rest. A renamed row appears twice in its chain, once for the rename and once for its
        // own action, and the set keeps it once.
        for (auto* next = step.second.other(); next; next = next->postflight.other()) planned.insert(next->fileId);
    }
    std::vector<FileId> announced;
    for (const auto& [id, item] : prepared.selection) {
        if (!planned.contains(id)) continue;
        // Sent before the background effect is queued, so the rows are marked before their work
        // starts.
        store.dispatch(now(), P::willSyncItem{id});
        announced.push_back(id);
    }
    if (!announced.empty())
        (*m)[itemsPath()].modifyValues(announced, [](const FileId&, std::optional<SyncItem>& item) {
            // Drops a handler left from earlier work, such as the one upload stores, so the row's
            // cancel is not tied to it during this download.
            if (item && (*item)->cancellationHandler) item->mutate().cancellationHandler.reset();
        });
    // The effect owns the plan and starts each chain with one action. The later steps travel
    // inside the postflight and must not be dispatched here, or they would run before the step
    // that frees their path.
    store.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                   store::Effect<ProjectSyncAction>([plan = std::move(prepared.plan), userInitiated](const store::Dispatcher<ProjectSyncAction>& dispatch) {
                       for (const auto& [id, step] : plan) dispatch(P::fileAction{id, FileAction::chained{step.first, step.second, userInitiated}});
                   }));
}

// Commits the given rows in one operation. All checks come before the first write, so a refused
// upload leaves the screen usable; after that the comment and the upload button stay disabled
// until results sees the outcome.
void ProjectSyncReducer::upload(const std::vector<FileId>& ids, const std::optional<std::string>& comment, const View& store, const Context& context) {
    auto m = modelOf(store);
    if (!m) return report();
    const TesselState& state = *context.tesselState;
    const ProjectId projectId = *readModel(*m, [](const _ProjectSyncModel& model) { return model.id(); });
    auto project = state.projects.find(projectId);
    if (project == state.projects.end()) return report();
    // The commit needs an active branch with a record and a known user for the project.
    const BranchId* branch = project->second->branch.id();
    if (!branch || !state.branches.contains(*branch)) return report();
    if (!state.users.contains(project->second->userId())) return report();
    // Nothing to commit: refused before anything is written or started.
    auto present = *readModel(*m, [&](const _ProjectSyncModel& model) {
        std::vector<FileId> out;
        // An id without a row is reported and left out, and the others are still uploaded.
        for (const auto& id : ids) {
            if (model.items.contains(id))
                out.push_back(id);
            else
                report();
        }
        return out;
    });
    if (present.empty()) return store.dispatch(inScope(), P::route(SyncRoutingAction::displayError{SyncError::noItems(), std::nullopt}));

    (*m)[store::boxed(&_ProjectSyncModel::isDefaultCommentEditingEnabled)].set(false);
    (*m)[store::boxed(&_ProjectSyncModel::isUploadEnabled)].set(false);
    (*m)[store::boxed(&_ProjectSyncModel::uploadProgress)].set(ProgressModel(-1.0));
    // One object shared by all rows and the operation, so cancelling a single row stops the whole
    // commit.
    auto cancellation = std::make_shared<fundix::DelayedCancellation>();
    std::vector<SyncItem> items;
    for (const auto& id : present) {
        // Runs before the row is read below, so its changes are part of what is handed to the
        // commit.
        store.dispatch(now(), P::willSyncItem{id});
        auto item = (*m)[itemsPath()][entryOf<SyncRows>(id)].unwrapped();
        // The row may have gone as a result of the action just dispatched.
        if (!item) continue;
        item->modify([&](SyncItem& row) {
            auto& r = row.mutate();
            r.cancellationHandler = cancellation;
            if (r.progress) r.progress->isCancellable = true;
        });
        // Copied after the change, so the commit's copy carries the shared cancellation too.
        items.push_back(item->value());
    }
    std::weak_ptr<ProjectSyncReducer> weakSelf = weak_from_this();
    store.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                   store::Effect<ProjectSyncAction>([self = shared_from_this(), text = comment.value_or(""), projectId, items = std::move(items),
                                                     cancellation](const store::Dispatcher<ProjectSyncAction>& dispatch) {
                       // An absent comment is passed on as an empty text.
                       auto op = self->makeCommit(text, projectId, items);
                       if (!op) return;
                       op->adding(fundix::Condition::mutex(fundix::UniqueIdentifier("upload")));
                       // A row's cancel stops the commit itself.
                       op->cancelled(cancellation);
                       // The failure handler is attached before the operation is queued, so even
                       // an immediate failure is reported.
                       op->fail([dispatch](const fundix::Error& error) { dispatch(P::syncFailed{syncErrorOf(error)}); });
                       // An operation without progress leaves uploadProgress at the -1 set above.
                       if (auto progress = op->progress())
                           progress->observe([dispatch](double fraction) { dispatch(P::syncProgressUpdated{fraction, std::string("Processing...")}); });
                       {
                           // This runs in the background while a cancel may call commitOperation.
                           // Storing the operation before it is queued lets a cancel find it as
                           // soon as it can run.
                           std::lock_guard lock(self->mutex_);
                           self->commitOperation_ = op;
                       }
                       op->on(self->queue);
                   }));
}

// Turns the outcome of transfers, file changes and branch changes into row actions and resets of
// the upload controls.
void ProjectSyncReducer::results(const ProjectSyncAction& action, const View& store, const Context& context) {
    const TesselState& state = *context.tesselState;
    auto needModel = [&]() {
        auto model = modelOf(store);
        if (!model) report();
        return model;
    };
    std::visit(
        fundix::Overload{
            [&](const P::syncProgressUpdated& a) {
                auto m = needModel();
                if (!m) return;
                (*m)[store::boxed(&_ProjectSyncModel::uploadProgress)].set(ProgressModel(a.completed, a.description));
                // The commit reports one fraction for all, which is passed on to each row in the
                // uploading state. The ids are collected first, so the dispatches do not run
                // inside the read.
                auto uploading = *readModel(*m, [](const _ProjectSyncModel& model) {
                    std::vector<FileId> out;
                    for (const auto& [id, item] : model.items)
                        if (item->state == SyncItemState::uploading) out.push_back(id);
                    return out;
                });
                for (const auto& id : uploading) store.dispatch(now(), P::syncItemSyncProgressUpdated{id, a.completed, a.description});
            },
            [&](const P::syncFailed& a) {
                auto m = needModel();
                if (!m) return;
                // Every selected row of the sync fails with it, downloading and uploading alike.
                auto failed = *readModel(*m, [](const _ProjectSyncModel& model) {
                    // Rows that are switched off took no part and keep their state. The ids are
                    // gathered before the failures go out, as those may change section or
                    // selection.
                    std::vector<FileId> out;
                    for (const auto& [id, item] : model.items)
                        if ((item->section == SyncItemSection::uploading || item->section == SyncItemSection::downloading) &&
                            item->selectionState != SyncItemSelectionState::off)
                            out.push_back(id);
                    return out;
                });
                (*m)[store::boxed(&_ProjectSyncModel::isDefaultCommentEditingEnabled)].set(true);
                (*m)[store::boxed(&_ProjectSyncModel::isUploadEnabled)].set(true);
                (*m)[store::boxed(&_ProjectSyncModel::uploadProgress)].set(std::nullopt);
                // A cancelled commit opens no error display, yet its rows still receive the
                // failure below and so leave the transfer state.
                if (!(a.error == SyncError::aborted())) store.dispatch(inScope(), P::route(SyncRoutingAction::displayError{a.error, std::nullopt}));
                for (const auto& id : failed) store.dispatch(inScope(), P::syncItemSyncFailed{id, a.error});
                // Put off until the rows have dealt with their failure, so the counts reflect the
                // result.
                store.dispatch(after(), P::updateUpToDate{false});
            },
            [&](const P::fileAction& a) {
                // A download, an update and a removal all count as a completed sync of the row;
                // they differ only in what happened to the document.
                std::visit(fundix::Overload{
                               [&](const FileAction::fileDownloaded&) { store.dispatch(after(), P::syncItemSyncCompleted{a.id}); },
                               [&](const FileAction::fileUpdated&) { store.dispatch(after(), P::syncItemSyncCompleted{a.id}); },
                               [&](const FileAction::fileRemoved&) { store.dispatch(after(), P::syncItemSyncCompleted{a.id}); },
                               [&](const FileAction::fileActionFailed& f) {
                                   // The file error is wrapped in a SyncError, the form in which
                                   // rows hold their failures.
                                   store.dispatch(after(), P::syncItemSyncFailed{a.id, SyncError(fundix::Error(f.error))});
                               },
                               [&](const FileAction::fileStateUpdateNeeded&) {
                                   // A file that has lost its record has no state to refresh, so
                                   // its row goes at once.
                                   if (state.files.contains(a.id))
                                       store.dispatch(inScope(), P::fileStateUpdateNeeded{a.id});
                                   else
                                       store.dispatch(now(), P::removeItem{a.id});
                               },
                               [&](const FileAction::fileStateUpdated& f) {
                                   auto file = state.files.find(a.id);
                                   // Each lookup passes a miss on as the end iterator of the next
                                   // table. A missing file, branch or project is thus caught by
                                   // the one test below, after which branch can be dereferenced.
                                   auto branch = file == state.files.end() ? state.branches.end() : state.branches.find(file->second->branchId);
                                   auto project = branch == state.branches.end() ? state.projects.end()
                                                                                  : state.projects.find(branch->second->projectId());
                                   if (project == state.projects.end()) return report();
                                   const BranchId* active = project->second->branch.id();
                                   // The screen shows only the active branch, so changes on other
                                   // branches are ignored.
                                   if (!active || *active != branch->second->id()) return;
                                   // A state that is not ok needs a row, which initItem creates or
                                   // refreshes. For an ok state no row is created; an existing one
                                   // is only told of the change.
                                   if (tessel::reduced(f.state) != ReducedFileState::ok)
                                       store.dispatch(inScope(), P::initItem{a.id});
                                   else
                                       store.dispatch(after(), P::fileStateUpdated{a.id});
                               },
                               [](const auto&) {},
                           },
                           a.action.value);
            },
            [&](const P::branchAction& a) {
                if (auto* scan = a.action.as<BranchAction::updateLocalFiles>()) {
                    auto m = needModel();
                    if (!m) return;
                    // Reads the model anew on each call, because the actions dispatched in these
                    // loops can remove rows.
                    auto has = [&](const FileId& id) {
                        return readModel(*m, [&](const _ProjectSyncModel& model) { return model.items.contains(id); }).value_or(false);
                    };
                    for (const auto& [id, bookmark] : scan->result.removed) {
                        if (!has(id)) continue;
                        auto file = state.files.find(id);
                        // A file deleted on disk that also has no origin leaves nothing to sync,
                        // so its row goes. With an origin the deletion is itself a change to sync,
                        // and the row is refreshed to show it.
                        if (file == state.files.end() || file->second->origin() == RepoFileRef::none())
                            store.dispatch(now(), P::removeItem{id});
                        else
                            store.dispatch(after(), P::updateItem{id});
                    }
                    // Modified files without a row are passed over here; new rows come from
                    // fileStateUpdated.
                    for (const auto& [id, ptr] : scan->result.modified)
                        if (has(id)) store.dispatch(after(), P::updateItem{id});
                } else if (auto* uploaded = a.action.as<BranchAction::uploaded>()) {
                    // The counterpart of what upload disabled: the controls are enabled again and
                    // the progress is cleared. Unlike after a failure, the comment is cleared too,
                    // since it went out with this commit.
                    auto m = needModel();
                    if (!m) return;
                    for (const auto& item : uploaded->updatedFiles) {
                        if (std::holds_alternative<CommitItem::Removed>(item.value())) {
                            // The row is torn down and erased directly instead of through
                            // removeItem, which would refresh the summary once for each removed
                            // file.
                            store.dispatch(now(), P::teardownItem{item.fileId()});
                            (*m)[itemsPath()].removeValue(item.fileId());
                        } else {
                            store.dispatch(after(), P::syncItemSyncCompleted{item.fileId()});
                        }
                    }
                    // A single refresh for the whole commit, which runs after the rows are
                    // settled.
                    store.dispatch(after(), P::updateUpToDate{false});
                    (*m)[store::boxed(&_ProjectSyncModel::isDefaultCommentEditingEnabled)].set(true);
                    (*m)[store::boxed(&_ProjectSyncModel::isUploadEnabled)].set(true);
                    (*m)[store::boxed(&_ProjectSyncModel::defaultComment)].set(std::nullopt);
                    (*m)[store::boxed(&_ProjectSyncModel::uploadProgress)].set(std::nullopt);
                }
            },
            [](const auto&) {},
        },
        action.value);
}

}  // namespace tesselcore
