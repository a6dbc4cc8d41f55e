/*
 * Drives the merge screen from opening to the finished commit. Opening checks both branches and
 * stores a model; `mergeStarted` then prepares the change set in the background, whose answer
 * fills the rows, and `merge` commits them. The preparation and the commit each store a
 * cancellation object as the model's `job`, and their answers are dispatched under that identity,
 * so an answer from a replaced job is dropped. Handlers read the records from the context and
 * write to the model; refusals and errors leave as routing actions or as `mergeFailed`.
 */
#include "tesselcore/Merge/MergeBranchReducer.h"

#include <utility>

#include <fundix/Assert.h>
#include <fundix/Condition.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/Overload.h>
#include <fundix/Text.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <tesselmodel/BranchName.h>
#include <tesselmodel/RepoError.h>

namespace tesselcore {

using namespace tessel;
using store::DelayedEffectDispatchMethod;
using store::EffectDispatchMethod;
using ModelView = MergeBranchReducer::ModelView;
using MB = MergeBranchAction;
using MV = MergeViewAction;
using MR = MergeRoutingAction;

namespace merge_branch_reducer {

// Inconsistencies of the state are reported with the reducer's own tag; the step that needed the
// missing value then changes nothing.
void reportAt(int line, std::string_view message = {}) {
    // The closure keeps a view, not a copy, of the message. The callers here pass string literals,
    // which outlive any use of it.
    fundix::AssertFundix::assertClosure([] { return false; }, [message] { return std::string(message); }, "Reducers/MergeBranchReducer",
                                        line);
}

// The three dispatch methods are function-local statics: each is built on first use, which the
// language makes thread-safe, and then shared by reference.
const EffectDispatchMethod& mergeNow() {
    static const auto m = EffectDispatchMethod::now();
    return m;
}
const EffectDispatchMethod& mergeInScope() {
    static const auto m = EffectDispatchMethod::inCurrentScope();
    return m;
}
const EffectDispatchMethod& mergeAfter() {
    static const auto m = EffectDispatchMethod::syncAfter();
    return m;
}

// The job whose answer the current thread is dispatching, if any. Set only around a job's own
// dispatches, so the reduction of that answer (which runs on the same thread, under the store's lock)
// can tell whether the job still belongs to the open screen.
thread_local const void* answeringJob = nullptr;

// Sends a job's answers under the job's identity. It shares ownership of the job object, so that
// address cannot be reused by a newer job while an answer can still arrive; comparing bare
// pointers in `isStaleAnswer` depends on this.
struct JobDispatch {
    store::Dispatcher<MB> dispatch;
    std::shared_ptr<const void> job;

    void operator()(MB action) const {
        // Puts the previous value back when the dispatch ends, also by an exception. Without it,
        // later actions on this thread would be taken for answers of this job. Keeping the outer
        // value lets dispatches nest.
        struct Restore {
            const void* outer;
            ~Restore() { answeringJob = outer; }
        } restore{std::exchange(answeringJob, job.get())};
        dispatch(std::move(action));
    }
};

// Narrows the store to one member of the boxed model, so that a step can set a single field.
template <class T>
store::MutatingStore<T> field(const ModelView& model, T _MergeBranchModel::*member) {
    return model[store::boxed(member)];
}

// Reads the model in place.
template <class F>
auto readModel(const ModelView& model, F&& f) {
    // The result is returned by value, so callers get copies that stay valid when the model
    // changes or is removed. A raw pointer returned from here, such as the one in `isStaleAnswer`,
    // is fit for comparison only.
    return *model.withValue([&](const MergeBranchModel& m) { return f(*m); });
}

// An answer of a job that no longer belongs to the screen: a restart, a new screen or a close came
// after it started.
bool isStaleAnswer(const std::optional<ModelView>& model) {
    // Actions that do not come from a job are not stale, for example the `mergeFailed` that
    // `startMergeCommit` dispatches when it refuses to start.
    if (!answeringJob) return false;
    // With the screen closed, an answer counts as stale. The handlers test this before they report
    // a missing model, so a late answer after closing stays silent.
    if (!model) return true;
    return readModel(*model, [](const _MergeBranchModel& m) { return m.job.get(); }) != answeringJob;
}

// The pointer leads into the state's own table and is valid only as long as that state. Background
// effects therefore copy what they need from a record.
const _Branch* branchRecord(const TesselState& state, const BranchId& id) {
    auto found = state.branches.find(id);
    return found == state.branches.end() ? nullptr : &*found->second;
}

const _Project* projectRecord(const TesselState& state, const ProjectId& id) {
    auto found = state.projects.find(id);
    return found == state.projects.end() ? nullptr : &*found->second;
}

// The id the project's branch map gives its main branch.
std::optional<BranchId> mainBranchId(const _Project& project) {
    auto found = project.branches.find(project.mainBranch);
    if (found == project.branches.end()) return std::nullopt;
    return found->second;
}

// `id()` may give null, and then no branch of the project counts as active.
bool isActive(const _Project& project, const BranchId& id) {
    const BranchId* active = project.branch.id();
    return active && active->rawValue == id.rawValue;
}

// A branch that no longer exists on the remote: the error with the ways out that fit it.
MB removedRemotelyError(const _Project& project, const _Branch& branch) {
    const ProjectId projectId = project.id();
    const BranchId id = branch.id();
    // For the active branch the offered removal also switches to the main branch; for another
    // branch plain removal is enough. Recreating is offered in both cases, and the abort button
    // carries no action.
    if (isActive(project, id))
        return MB::route(MR::displayError{SyncError::currentBranchRemovedRemotely(),
                                          MergeDialogButtons{{DialogButton::abort(), std::nullopt},
                                                             {DialogButton::recreateBranch(), MB(MB::recreateBranch{projectId, id})},
                                                             {DialogButton::removeAndSwitch(),
                                                              MB(MB::removeBranchAndSwitch{projectId, id, project.mainBranch})}}});
    return MB::route(MR::displayError{SyncError::branchRemovedRemotely(),
                                      MergeDialogButtons{{DialogButton::abort(), std::nullopt},
                                                         {DialogButton::recreateBranch(), MB(MB::recreateBranch{projectId, id})},
                                                         {DialogButton::removeBranch(), MB(MB::removeBranch{projectId, id})}}});
}

// A branch as the default comment names it.
std::string commentName(const _Branch& branch, const std::string& master) {
    // The display name is preferred, and the plain name stands in when there is none.
    return BranchName::fromGitRepresentation(branch.displayName.value_or(branch.name()), master).fullNameWithoutEmoji();
}

// Looks through two layers: the sync error must be a `repoError` that wraps something, and the
// wrapped error must be a `RepoError` with the right name. `prepareFailed` shows such a failure as
// "up to date".
bool isCommonParentNotFound(const SyncError& error) {
    if (error.name() != SyncError::Name::repoError || !error.wrapped()) return false;
    const auto* repo = error.wrapped()->as<RepoError>();
    return repo && repo->name() == RepoError::Names::commonParentNotFound;
}

// The failure of a merge commit as the screen answers it: a cancelled run alone is `aborted`.
SyncError mergeFailureOf(const fundix::Error& error) {
    auto list = error.summarized();
    if (list.size() == 1) {
        // `aborted` makes `mergeFailed` reset the screen without a dialog. A cancellation among
        // two or more errors does not come here: the whole error is kept and shown.
        if (auto* run = list.front().as<fundix::RunError>(); run && run->kind() == fundix::RunError::Kind::cancelled) return SyncError::aborted();
        return SyncError(list.front());
    }
    return SyncError(error);
}

std::optional<std::string> localPathOf(const _File& file) {
    // Tested first, so a file without a local copy gives no path.
    if (file.local().isEmpty()) return std::nullopt;
    if (auto path = file.local().path()) return path->text();
    return std::nullopt;
}

// A job is stopped after the dispatch that asks for it: stopping finishes its operation at once, and
// the job's answer (which resets the screen's flags) must reach the store as a dispatch of its own,
// not from inside this reduction, where the store would refuse it.
void cancelAfterDispatch(const MergeBranchReducer::View& store, std::shared_ptr<fundix::DelayedCancellation> handler) {
    // Screens without a running job have no handler, and nothing is dispatched.
    if (!handler) return;
    store.dispatch(DelayedEffectDispatchMethod::syncAfter(),
                   store::Effect<MB>([handler = std::move(handler)](const store::Dispatcher<MB>&) { handler->cancel(); }));
}

// Rows leave a closed screen through their own teardown (their loads are cancelled), dispatched at
// once so each row is still in the model when it is reached.
void tearRowsDown(const ModelView& model) {
    // The ids are copied out first, because each teardown is dispatched at once and may change the
    // table that would otherwise be being walked.
    auto ids = readModel(model, [](const _MergeBranchModel& m) {
        std::vector<FileId> out;
        for (const auto& [id, item] : *m.items) out.push_back(id);
        return out;
    });
    for (const auto& id : ids) model.dispatch(mergeNow(), MB::teardownItem{id});
}

// What closing a screen does: the running job is cancelled, the rows torn down, the model removed.
void closeScreen(const MergeBranchReducer::View& store) {
    auto model = store.unwrapped();
    // Closing twice is harmless to the state: the second call finds no model and ends here, as
    // when `mergeClosed` follows `cancel`.
    if (!model) return;
    // The handler has to be read before the model is removed below. The effect then holds its own
    // reference, so the job can be cancelled after the model is gone.
    cancelAfterDispatch(store, readModel(*model, [](const _MergeBranchModel& m) { return m.cancellationHandler; }));
    tearRowsDown(*model);
    store.set(std::nullopt);
}

}  // namespace merge_branch_reducer

using namespace merge_branch_reducer;

// `__LINE__` expands at the place of use, so the report names the failing step. The call gives
// void, which lets a step write `return MERGE_BRANCH_REPORT(...)`; `__VA_OPT__` drops the comma
// when there is no message.
#define MERGE_BRANCH_REPORT(...) ::tesselcore::merge_branch_reducer::reportAt(__LINE__ __VA_OPT__(, ) __VA_ARGS__)

MergeBranchReducer::MergeBranchReducer(FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager,
                                       FileManagerServicePtr fileManager, PreviewServicePtr previewService, std::shared_ptr<tesselapi::API> api,
                                       fundix::OperationQueuePtr queue, MergeCommit mergeCommit)
    : filter(std::move(filter)), ravelin(std::move(ravelin)), diffManager(std::move(diffManager)), fileManager(std::move(fileManager)),
      previewService(std::move(previewService)), api(std::move(api)), queue(std::move(queue)), mergeCommit(std::move(mergeCommit)) {}

// The reducer must be owned by a shared pointer, because `reducer` and `startMergeCommit` call
// `shared_from_this`.
std::shared_ptr<MergeBranchReducer> MergeBranchReducer::make(FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin,
                                                             DiffManagerPtr diffManager, FileManagerServicePtr fileManager,
                                                             PreviewServicePtr previewService, std::shared_ptr<tesselapi::API> api,
                                                             fundix::OperationQueuePtr queue, MergeCommit mergeCommit) {
    return std::shared_ptr<MergeBranchReducer>(new MergeBranchReducer(std::move(filter), std::move(ravelin), std::move(diffManager),
                                                                      std::move(fileManager), std::move(previewService), std::move(api),
                                                                      std::move(queue), std::move(mergeCommit)));
}

MergeBranchReducer::Reduce MergeBranchReducer::reducer(GetContext getContext) {
    // The closure shares ownership of the reducer, so it stays usable after the caller lets go of
    // the pointer.
    return [self = shared_from_this(), getContext = std::move(getContext)](const MergeBranchAction& action, View store) {
        const Context context = getContext(store);
        // `merge` is taken out here, ahead of `reduce`, so that the online check comes before the
        // commit. When offline, the screen keeps its state and just a dialog is shown.
        if (const auto* view = action.as<MB::mergeViewAction>(); view && view->action.is<MV::merge>()) {
            // Whether the machine is online is asked at the moment of the merge.
            if (!getContext(store).isOnline)
                return store.dispatch(mergeInScope(), MB::route(MR::displayError{SyncError::offline(), std::nullopt}));
            return self->startMergeCommit(store, context);
        }
        self->reduce(action, store, context);
    };
}

void MergeBranchReducer::reduce(const MergeBranchAction& action, const View& store, const Context& context) {
    // The context must outlive this call: `state` and the record pointers found through it refer
    // into the context's state.
    const TesselState& state = *context.tesselState;
    auto model = store.unwrapped();

    // With `merge` the given branch is the source and the main branch the target; without it the
    // two change places. The model is stored only after all checks have passed, so a refusal
    // leaves an open screen as it was.
    auto openScreen = [&](const ProjectId& projectId, const BranchId& given, bool merge) {
        const _Project* project = projectRecord(state, projectId);
        if (!project) return MERGE_BRANCH_REPORT("no such project");
        auto mainId = mainBranchId(*project);
        if (!mainId)
            return store.dispatch(mergeInScope(), MB::route(MR::displayError{SyncError::other(MergeBranchError(MergeBranchError::Kind::noMaster)),
                                                                        std::nullopt}));
        const _Branch* main = branchRecord(state, *mainId);
        // The order of checks differs by direction. A pull tests the main branch first; a merge
        // tests the given branch first, so a source gone from the remote brings up its dialog
        // before anything is reported about the main branch. Either way both origins are known to
        // exist below, where their hashes are read.
        if (!merge) {
            if (!main) return MERGE_BRANCH_REPORT("no main branch record");
            if (!main->origin) return MERGE_BRANCH_REPORT("the main branch has no origin");
        }
        const _Branch* branch = branchRecord(state, given);
        if (!branch) return MERGE_BRANCH_REPORT("no such branch");
        if (!branch->origin) return store.dispatch(mergeAfter(), removedRemotelyError(*project, *branch));
        if (merge) {
            if (!main) return MERGE_BRANCH_REPORT("no main branch record");
            if (!main->origin) return MERGE_BRANCH_REPORT("the main branch has no origin");
        }
        const _Branch& source = merge ? *branch : *main;
        const _Branch& target = merge ? *main : *branch;

        const std::string targetName = target.displayName.value_or(target.name());
        // An active target is judged by the states of its files, another target by whether any of
        // its files has a local copy. The second dialog therefore offers to switch to that branch.
        if (isActive(*project, target.id())) {
            if (hasLocalModifications(target.fileIds, context, store))
                return store.dispatch(mergeAfter(), MB::route(MR::displayError{SyncError::hasUncommitedChanges(targetName), std::nullopt}));
        } else if (containsLocalFile(target.fileIds, context, merge)) {
            return store.dispatch(mergeAfter(), MB::route(MR::displayError{
                                               SyncError::hasStashedChanges(targetName),
                                               MergeDialogButtons{{DialogButton::cancel(), std::nullopt},
                                                                  {DialogButton::switchTo(targetName), MB(MB::switchToBranchNeeded{target.id()})}}}));
        }

        // The new model replaces an open one; the old rows are not torn down, and the old job's
        // answers are another job's, which the screen drops.
        if (model && merge) MERGE_BRANCH_REPORT("a merge screen is open already");
        const std::string& master = project->mainBranch;
        // For branches named feature and main this gives "Merged branch feature into main", or
        // "Pulled branch feature from main". The user can change the text later through
        // `commentUpdated`.
        std::string comment = merge ? "Merged branch " + commentName(source, master) + " into " + commentName(target, master)
                                    : "Pulled branch " + commentName(target, master) + " from " + commentName(source, master);
        // The hashes are those of the remote heads at opening; `startPreparation` replaces them
        // with the heads of its own moment.
        store.set(_MergeBranchModel::make(projectId, source.id(), source.origin->hash, target.id(), target.origin->hash, project->name,
                                          std::move(comment)));
        // Shows the screen without starting a job: preparation waits for `mergeStarted`.
        store.dispatch(mergeInScope(), MB::route(MR::mergeBranch{}));
    };

    auto viewAction = [&](const MergeViewAction& view) {
        std::visit(fundix::Overload{
                       [&](const MV::commentUpdated& a) {
                           if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                           field(*model, &_MergeBranchModel::defaultComment).set(a.comment);
                       },
                       [&](const MV::mergeStarted&) { startPreparation(store, context); },
                       [&](const MV::merge&) { startMergeCommit(store, context); },
                       [&](const MV::cancel&) {
                           // The close route is dispatched with `syncAfter`, while the model is
                           // removed within this reduction.
                           store.dispatch(mergeAfter(), MB::route(MR::close{}));
                           closeScreen(store);
                       },
                       [&](const MV::mergeClosed&) { closeScreen(store); },
                       [&](const MV::cancelMerge&) {
                           if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                           auto handler = field(*model, &_MergeBranchModel::cancellationHandler);
                           // Only the handler is cleared. `job` keeps naming the cancelled job, so
                           // its answer is still accepted and can reset the loading and merging
                           // flags; clearing `job` too would leave them set.
                           cancelAfterDispatch(store, handler.value());
                           handler.set(nullptr);
                       },
                       // The rows' own actions reach them through the row lifter.
                       [&](const auto&) {},
                   },
                   view.value);
    };

    std::visit(
        fundix::Overload{
            [&](const MB::inputLoaded& a) {
                // Must come first: an answer of an earlier preparation would otherwise overwrite
                // the rows of the current one.
                if (isStaleAnswer(model)) return;
                if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                auto [source, target, projectId] = readModel(*model, [](const _MergeBranchModel& m) {
                    return std::tuple{m.source(), m.target(), m.projectId()};
                });
                // The fallback word is used when the branch has no record any more or has no
                // display name.
                auto title = [&](const BranchId& id, const char* fallback) {
                    const _Branch* branch = branchRecord(state, id);
                    return branch && branch->displayName ? *branch->displayName : std::string(fallback);
                };
                const _Project* project = projectRecord(state, projectId);
                auto rows = makeItems(a.input.input(), title(source, "source"), project ? project->mainBranch : std::string(),
                                      title(target, "target"));
                // Collected before `rows` is moved into the model, for the resets at the end.
                std::vector<FileId> ids;
                for (const auto& [id, row] : rows) ids.push_back(id);
                // `commitItems` later looks up each row's input by id, so the input must hold an
                // entry for every row. Both tables are made from the same answer here, and
                // `removeItem` takes entries from the rows alone.
                field(*model, &_MergeBranchModel::input).set(fundix::Box<MergeInputTable>(a.input.input()));
                field(*model, &_MergeBranchModel::items).set(fundix::Box<MergeItemTable>(std::move(rows)));
                field(*model, &_MergeBranchModel::targetFiles).set(fundix::Box<MergeTargetFiles>(targetFiles(target, context)));
                field(*model, &_MergeBranchModel::isLoading).set(false);
                // No rows means that there is nothing to merge.
                field(*model, &_MergeBranchModel::isUpToDate).set(ids.empty());
                field(*model, &_MergeBranchModel::isDefaultCommentEditingEnabled).set(true);
                field(*model, &_MergeBranchModel::isUploadEnabled).set(true);
                field(*model, &_MergeBranchModel::pullbackItems).set(a.input.pullbackItems());
                // Sent after the tables are set, so that each reset finds its row in the model.
                for (const auto& id : ids) store.dispatch(mergeInScope(), MB::resetItem{id});
            },
            [&](const MB::removeItem& a) {
                if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                // An unknown id leaves the table as it is.
                field(*model, &_MergeBranchModel::items).modify([&](fundix::Box<MergeItemTable>& items) {
                    if (items->contains(a.id)) items.mutate().erase(a.id);
                });
                // Taken from the table after the removal: when the last row goes, the screen
                // becomes up to date.
                field(*model, &_MergeBranchModel::isUpToDate).set(readModel(*model, [](const _MergeBranchModel& m) { return m.items->empty(); }));
            },
            [&](const MB::prepareFailed& a) {
                // A failure that arrives after closing is dropped quietly.
                if (isStaleAnswer(model) || !model) return;
                field(*model, &_MergeBranchModel::isLoading).set(false);
                field(*model, &_MergeBranchModel::isMerging).set(false);
                if (isCommonParentNotFound(a.error)) {
                    // Nothing to merge: the branches share no history.
                    field(*model, &_MergeBranchModel::isUpToDate).set(true);
                    field(*model, &_MergeBranchModel::error).set(std::nullopt);
                    return;
                }
                // Unlike a failed commit, which opens a dialog, a failed preparation stays in the
                // model as its error.
                field(*model, &_MergeBranchModel::isUpToDate).set(false);
                field(*model, &_MergeBranchModel::error).set(fundix::Error(a.error));
            },
            [&](const MB::mergeFailed& a) {
                // Also receives the refusals of `startMergeCommit`, which belong to no job and so
                // pass this test.
                if (isStaleAnswer(model)) return;
                if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                field(*model, &_MergeBranchModel::isLoading).set(false);
                field(*model, &_MergeBranchModel::isUpToDate).set(false);
                field(*model, &_MergeBranchModel::isMerging).set(false);
                // The rows and the comment are left in place, so the user can correct them and
                // merge again.
                field(*model, &_MergeBranchModel::error).set(std::nullopt);
                if (a.error.name() != SyncError::Name::aborted) store.dispatch(mergeAfter(), MB::route(MR::displayError{a.error, std::nullopt}));
            },
            [&](const MB::mergeProgressUpdated& a) {
                // Progress of a replaced job must not move the bar of the current one.
                if (isStaleAnswer(model)) return;
                if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                field(*model, &_MergeBranchModel::uploadProgress).set(ProgressModel(a.completed, a.description));
            },
            [&](const MB::mergeDone&) {
                if (isStaleAnswer(model)) return;
                if (!model) return MERGE_BRANCH_REPORT("no merge screen");
                // The tables are emptied together, leaving no row without its input. `isUpToDate`
                // set below also keeps a later change of the target's origin from offering a
                // restart.
                field(*model, &_MergeBranchModel::targetFiles).set(fundix::Box<MergeTargetFiles>());
                field(*model, &_MergeBranchModel::input).set(fundix::Box<MergeInputTable>());
                field(*model, &_MergeBranchModel::items).set(fundix::Box<MergeItemTable>());
                field(*model, &_MergeBranchModel::isLoading).set(false);
                field(*model, &_MergeBranchModel::isMerging).set(false);
                field(*model, &_MergeBranchModel::isUpToDate).set(true);
                field(*model, &_MergeBranchModel::error).set(std::nullopt);
            },
            [&](const MB::restartMerge&) { startPreparation(store, context); },
            [&](const MB::mergeViewAction& a) { viewAction(a.action); },
            [&](const MB::applySelectionModel& a) {
                // The action can concern a file outside this merge, so a missing screen, file or
                // branch record, or another project, is ignored without a report.
                if (!model) return;
                auto file = state.files.find(a.id);
                if (file == state.files.end()) return;
                const _Branch* branch = branchRecord(state, file->second->branchId);
                if (!branch) return;
                if (branch->projectId() != readModel(*model, [](const _MergeBranchModel& m) { return m.projectId(); })) return;
                store.dispatch(mergeNow(), MB::itemApplySelectionModel{a.id, a.diff, a.selection});
            },
            [&](const MB::switchToBranchNeeded& a) {
                // The dialog button knows just the branch id; the project and the branch name that
                // `switchToBranch` needs are looked up when it is pressed.
                const _Branch* branch = branchRecord(state, a.id);
                if (!branch) return MERGE_BRANCH_REPORT("no such branch");
                store.dispatch(mergeInScope(), MB::switchToBranch{branch->projectId(), branch->name()});
            },
            [&](const MB::projectAction& a) {
                std::visit(fundix::Overload{
                               [&](const ProjectAction::setName& p) {
                                   if (!model) return;
                                   // Names of other projects do not touch the screen.
                                   if (readModel(*model, [](const _MergeBranchModel& m) { return m.projectId(); }) != a.id) return;
                                   field(*model, &_MergeBranchModel::projectName).setIfNeeded(p.name);
                               },
                               [&](const ProjectAction::mergeBranchIntoMaster& p) { openScreen(a.id, p.id, true); },
                               [&](const ProjectAction::pullBranchFromMaster& p) { openScreen(a.id, p.id, false); },
                               [&](const ProjectAction::branchAction& p) {
                                   const auto* origin = p.action.as<BranchAction::setOrigin>();
                                   if (!origin || !model) return;
                                   auto [upToDate, target, targetSHA] = readModel(*model, [](const _MergeBranchModel& m) {
                                       return std::tuple{m.isUpToDate, m.target(), m.targetSHA()};
                                   });
                                   // Only a move of the target branch matters, and only while
                                   // there is something left to merge.
                                   if (upToDate || p.id.rawValue != target.rawValue) return;
                                   // The head the merge was prepared for is not news: with a
                                   // stored hash a1, an origin at a1 is ignored and one at b2
                                   // opens the dialog. An origin without a commit opens it as
                                   // well.
                                   if (origin->commit && origin->commit->hash == targetSHA) return;
                                   store.dispatch(mergeAfter(), MB::route(MR::dialog{"Target branch has been updated",
                                                                                "Would you like to restart branch merge or cancel?",
                                                                                MergeDialogButtons{{DialogButton::restart(), MB(MB::restartMerge{})},
                                                                                                   {DialogButton::cancel(),
                                                                                                    MB(MB::mergeViewAction{MV::cancel{}})}}}));
                               },
                               [&](const auto&) {},
                           },
                           a.action.value);
            },
            // The host carries these out as dispatched; repeating them here would only bring them back.
            [&](const MB::removeBranch&) {},
            [&](const MB::removeBranchAndSwitch&) {},
            [&](const MB::recreateBranch&) {},
            // Rows, loaders, routing and the host's own requests are handled elsewhere.
            [&](const auto&) {},
        },
        action.value);
}

// Serves both the first start and a restart. The earlier job is given up, the records are checked,
// the new job is entered in the model, and the work goes to a background effect that answers with
// `inputLoaded` or `prepareFailed`.
void MergeBranchReducer::startPreparation(const View& store, const Context& context) {
    const TesselState& state = *context.tesselState;
    auto model = store.unwrapped();
    if (!model) return MERGE_BRANCH_REPORT("no merge screen");
    // A merge commit that has started is not given up for a new preparation: it ends with its own
    // answer, which resets the screen (taken as another job's, that answer would be dropped and the
    // screen would stay merging). The offer to restart comes while merging when the commit's own push
    // moves the target branch.
    if (readModel(*model, [](const _MergeBranchModel& m) { return m.isMerging; })) return;
    auto handler = field(*model, &_MergeBranchModel::cancellationHandler);
    if (auto earlier = handler.value()) {
        // The cancellation runs after this dispatch, when `job` already names the new preparation,
        // so the earlier job's answer is dropped. If a check below ends the step first, `job` is
        // unchanged and that answer resets the screen as usual.
        cancelAfterDispatch(store, earlier);
        handler.set(nullptr);
    }
    auto [modelProject, sourceId, targetId] = readModel(*model, [](const _MergeBranchModel& m) {
        return std::tuple{m.projectId(), m.source(), m.target()};
    });
    const _Branch* source = branchRecord(state, sourceId);
    const _Branch* target = branchRecord(state, targetId);
    if (!source || !target) return MERGE_BRANCH_REPORT("no record of a merged branch");
    // These two mismatches are reported without stopping the preparation, which goes on with the
    // project of the source branch.
    if (modelProject != source->projectId()) MERGE_BRANCH_REPORT("the screen and its source branch name different projects");
    if (source->projectId() != target->projectId()) MERGE_BRANCH_REPORT("the merged branches belong to different projects");
    const _Project* project = projectRecord(state, source->projectId());
    if (!project) return MERGE_BRANCH_REPORT("no record of the project");

    // The merge is prepared from the branches' remote heads as they are now, not as they were when
    // the screen opened; a branch gone from the remote answers as it does at opening.
    const auto mainId = mainBranchId(*project);
    for (const _Branch* branch : {source, target}) {
        // Past this loop both origins exist, as the hashes and the effect below require. The
        // source is tested first, so its dialog is the one shown when both are gone.
        if (branch->origin) continue;
        if (mainId && mainId->rawValue == branch->id().rawValue) return MERGE_BRANCH_REPORT("the main branch has no origin");
        return store.dispatch(mergeAfter(), removedRemotelyError(*project, *branch));
    }

    field(*model, &_MergeBranchModel::isLoading).set(true);
    // One object plays two parts: as handler it stops the job, and as `job` its address tells
    // which job an answer belongs to.
    auto cancellation = std::make_shared<fundix::DelayedCancellation>();
    handler.set(cancellation);
    field(*model, &_MergeBranchModel::job).set(cancellation);
    // Keeps the model in step with the heads being prepared. `setOrigin` compares later moves of
    // the target with this hash, and the commit passes both on.
    model->modify([&](MergeBranchModel& m) { m.mutate().setRevisions(source->origin->hash, target->origin->hash); });

    // Everything is captured by value, because the effect runs when the state's records may no
    // longer be there. The index of the target's files is also built now, from the state of this
    // moment.
    store.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                   store::Effect<MB>([ravelin = ravelin, info = project->info(), sourceName = source->name(), targetName = target->name(),
                                      master = project->mainBranch, targetId, filter = filter, files = targetFiles(targetId, context),
                                      cancellation, queue = queue](const store::Dispatcher<MB>& dispatch) {
                       JobDispatch answer{dispatch, cancellation};
                       // The operation is started by the last line of the effect. The completion
                       // block and the cancellation are attached before that, so a quick result
                       // cannot slip past them.
                       auto op = ravelin->repo(info)->mergeChangeSet(sourceName, targetName, master, targetId, filter, files);
                       op->addCompletionBlock([answer](const fundix::OperationResult<MergeInput>& result) {
                           if (const auto* input = result.value())
                               answer(MB::inputLoaded{*input});
                           else
                               answer(MB::prepareFailed{SyncError(*result.error())});
                       });
                       op->cancelled(cancellation);
                       op->on(queue);
                   }));
}

// Refuses in a fixed order: a running job, blocked rows, an empty message, missing records, rows
// without input. Except for the missing screen and the running job, which are just reported, a
// refusal is sent as `mergeFailed`, which resets the flags and shows the error.
void MergeBranchReducer::startMergeCommit(const View& store, const Context& context) {
    const TesselState& state = *context.tesselState;
    auto model = store.unwrapped();
    if (!model) return MERGE_BRANCH_REPORT("no merge screen");
    // One job at a time: a second start would leave the running one without a way to stop it.
    if (readModel(*model, [](const _MergeBranchModel& m) { return m.isMerging || m.isLoading; }))
        return MERGE_BRANCH_REPORT("a merge job is running already");

    // Collects the file names of all blocked rows, so that the conflict error can list them
    // together.
    auto blocking = readModel(*model, [](const _MergeBranchModel& m) {
        std::vector<std::string> names;
        for (const auto& [id, item] : *m.items)
            if (blocksMerge(*item)) names.push_back(item->fileName());
        return names;
    });
    if (!blocking.empty()) return store.dispatch(mergeAfter(), MB::mergeFailed{SyncError::conflict(std::move(blocking))});

    // A comment of nothing but whitespace counts as empty, and a missing one is treated likewise.
    // The trimmed text is what gets committed.
    const std::string message =
        fundix::trimmed(readModel(*model, [](const _MergeBranchModel& m) { return m.defaultComment.value_or(std::string()); }));
    if (message.empty()) return store.dispatch(mergeAfter(), MB::mergeFailed{SyncError::noCommitMessage()});

    // Everything the job needs is checked before the screen changes, so a refusal leaves no flag set.
    const BranchId targetId = readModel(*model, [](const _MergeBranchModel& m) { return m.target(); });
    const _Branch* target = branchRecord(state, targetId);
    // The project is looked up only for a known target; the test below relies on the null left
    // otherwise.
    const _Project* project = target ? projectRecord(state, target->projectId()) : nullptr;
    if (!target || !project || !state.users.contains(project->userId())) {
        MERGE_BRANCH_REPORT("no record of the target branch, its project or its user");
        return store.dispatch(mergeAfter(), MB::mergeFailed{SyncError::invalidState()});
    }
    std::vector<MergeCommitItem> items;
    // `commitItems` throws when a row has no input; the exception is turned into a failure here,
    // before a flag is set.
    try {
        items = readModel(*model, [](const _MergeBranchModel& m) { return commitItems(m); });
    } catch (const MergeBranchError&) {
        return store.dispatch(mergeAfter(), MB::mergeFailed{SyncError::invalidState()});
    }

    // As in the preparation, the same object is both the handler and the identity of the job.
    // Setting `job` makes answers of the finished preparation stale from here on.
    auto cancellation = std::make_shared<fundix::DelayedCancellation>();
    field(*model, &_MergeBranchModel::cancellationHandler).set(cancellation);
    field(*model, &_MergeBranchModel::job).set(cancellation);
    field(*model, &_MergeBranchModel::isMerging).set(true);
    // The hashes come from the model, not from the branch records, so the commit names the heads
    // the rows were prepared from, even if a branch has moved since.
    auto input = readModel(*model, [&](const _MergeBranchModel& m) {
        return MergeCommitInput{message, target->projectId(), std::move(items), m.sourceSHA(), m.targetSHA(), target->name(), m.pullbackItems};
    });

    store.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                   store::Effect<MB>([self = shared_from_this(), input = std::move(input), cancellation](const store::Dispatcher<MB>& dispatch) mutable {
                       JobDispatch answer{dispatch, cancellation};
                       auto op = self->mergeCommit ? self->mergeCommit(std::move(input)) : nullptr;
                       // Covers both a reducer made without a commit function and a function that
                       // gives no operation. Sent as the job's own answer, so that `isMerging` is
                       // cleared again.
                       if (!op) return answer(MB::mergeFailed{SyncError::invalidState()});
                       op->adding(fundix::Condition::mutex(fundix::UniqueIdentifier("upload")));
                       op->cancelled(cancellation);
                       // The handlers, like the cancellation above, are attached before the
                       // operation is handed to the queue on the last line.
                       op->fail([answer](const fundix::Error& error) { answer(MB::mergeFailed{mergeFailureOf(error)}); });
                       op->successOnMain([answer](const fundix::Unit&) { answer(MB::mergeDone{}); });
                       // Progress is optional: without it the merge runs the same, just without
                       // updates.
                       if (auto progress = op->progress())
                           progress->observe([answer](double fraction) { answer(MB::mergeProgressUpdated{fraction, std::string("Processing...")}); });
                       op->on(self->queue);
                   }));
}

// True only for a custom name that was chosen and left empty. A conflict resolved in another way
// has no custom text and does not count; a name made of spaces is not empty here.
bool MergeBranchReducer::hasEmptyCustomName(const _MergeItem& item) {
    const std::string* custom = item.nameConflictResolution ? item.nameConflictResolution->customText() : nullptr;
    return custom && custom->empty();
}

// Decides whether a row still needs the user or a running load. Open conflicts, an unresolved or
// invalid name, and a file modified on one side and deleted on the other without a decision all
// block. A row with no selection has no conflicts to count.
bool MergeBranchReducer::blocksMerge(const _MergeItem& item) {
    using S = MergeItemState;
    if (item.selection && (*item.selection)->numberOfConflicts() > 0) return true;
    if (item.nameConflict && !item.nameConflictResolution) return true;
    if (hasEmptyCustomName(item)) return true;
    if (item.nameError) return true;
    if (item.isModifiedAndDeleted() && !item.removedModifiedResolution) return true;
    // A three-way diff that was cancelled or failed blocks as well as one still loading, since its
    // conflicts are not known. The initial `unknown` state does not block by itself.
    return item.state == S::loading3wayDiff || item.state == S::loading3wayDiffCancelled || item.state == S::loading3wayDiffFailed;
}

// Pairs each row with the input it was made from, in the order of the rows' table. Input whose row
// was removed is left out of the commit; a row without input throws, as a commit with a gap would
// be incomplete.
std::vector<MergeBranchReducer::MergeCommitItem> MergeBranchReducer::commitItems(const _MergeBranchModel& model) {
    std::vector<MergeCommitItem> out;
    out.reserve(model.items->size());
    for (const auto& [id, item] : *model.items) {
        auto input = model.input->find(id);
        if (input == model.input->end()) throw MergeBranchError(MergeBranchError::Kind::invalidPtr);
        out.push_back({item, input->second});
    }
    return out;
}

// An unknown branch gives an empty index rather than an error.
MergeTargetFiles MergeBranchReducer::targetFiles(const BranchId& target, const Context& context) {
    const _Branch* branch = branchRecord(*context.tesselState, target);
    if (!branch) return {};
    return filePathIndex(branch->fileIds, context);
}

// Makes one row for each input file, under the same id. The rows start as `unknown` on the source
// side; `inputLoaded` then resets each one.
MergeItemTable MergeBranchReducer::makeItems(const MergeInputTable& input, const std::string& sourceName, const std::string& master,
                                             const std::string& targetName) {
    const std::string sourceTitle = BranchName::fromGitRepresentation(sourceName, master).shortName();
    const std::string targetTitle = BranchName::fromGitRepresentation(targetName, master).shortName();
    MergeItemTable out;
    for (const auto& [id, file] : input)
        out.emplace(id, MergeItem(_MergeItem(id, file.filePath(), MergeItemState::unknown, MergeItemSection::onSource, sourceTitle, targetTitle)));
    return out;
}

// Maps paths to file ids, so a file can be found by its remote or its local path. Ids without a
// record are skipped.
MergeTargetFiles MergeBranchReducer::filePathIndex(const std::set<FileId>& ids, const Context& context) {
    const TesselState& state = *context.tesselState;
    MergeTargetFiles out;
    for (const auto& id : ids) {
        auto file = state.files.find(id);
        if (file == state.files.end()) continue;
        // A remote path takes precedence over a local one, whatever the order of ids: it replaces
        // an entry already there, while `emplace` for the local path leaves one alone. If file 1
        // is at a.txt locally and file 2 remotely, a.txt leads to file 2. Between two remote paths
        // the later id wins, between two local ones the earlier.
        if (auto path = file->second->origin().path()) out.insert_or_assign(*path, id);
        if (auto local = localPathOf(*file->second)) out.emplace(fundix::FilePath(*local), id);
    }
    return out;
}

// Answers true at the first file with a local copy.
bool MergeBranchReducer::containsLocalFile(const std::set<FileId>& ids, const Context& context, bool checkPresence) {
    const TesselState& state = *context.tesselState;
    // A separate pass, so that all missing records are reported before the search below can end
    // early. Such files do not count as local.
    if (checkPresence)
        for (const auto& id : ids)
            if (!state.files.contains(id)) MERGE_BRANCH_REPORT("no record of a file of the branch");
    for (const auto& id : ids) {
        auto file = state.files.find(id);
        if (file != state.files.end() && !file->second->local().isEmpty()) return true;
    }
    return false;
}

// Answers whether the files of the active target forbid the merge. An empty set gives false.
bool MergeBranchReducer::hasLocalModifications(const std::set<FileId>& ids, const Context& context, const View& store) {
    const auto& states = context.tesselState->fileStates.fileStates;
    for (const auto& id : ids) {
        auto found = states.find(id);
        std::optional<FileState> fileState;
        if (found != states.end()) fileState = found->second.value();
        // A file whose state is not known counts as modified: the merge is refused for now and the
        // state is requested, so a later attempt can be decided on it. The search stops here, so
        // one call requests at most one state.
        if (!fileState) {
            store.dispatch(mergeAfter(), MB::fileStateUpdateNeeded{id});
            return true;
        }
        // These four states let the merge go on. The default covers the rest, so a state added
        // later blocks until it is listed here.
        switch (fileState->reduced()) {
            case ReducedFileState::ok:
            case ReducedFileState::remote:
            case ReducedFileState::remoteChanged:
            case ReducedFileState::deleted:
                break;
            default:
                return true;
        }
    }
    return false;
}

}  // namespace tesselcore
