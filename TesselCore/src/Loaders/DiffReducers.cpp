// The two-way and three-way diff loaders.
#include "LoaderRun.h"
#include "tesselcore/Loaders/LoaderReducers.h"

namespace tesselcore {

using namespace tessel;
using fundix::Box;
using store::DelayedEffectDispatchMethod;
using store::Dispatcher;

namespace {

// Gives nothing both when there are no records at all and when the project is not among them. The
// box is returned by value, so the result does not depend on the iterator.
std::optional<Box<_Project>> findProject(const std::shared_ptr<const ProjectRecords>& records, const ProjectId& id) {
    if (!records) return std::nullopt;
    auto it = records->find(id);
    if (it == records->end()) return std::nullopt;
    return it->second;
}

// The diff's side carries the requested revision.
bool sideMatches(const _DocumentDiff::Info& side, const ResolvedFileRevision& requested) {
    // A side without a revision never matches.
    auto revision = side.revision();
    return revision && revision->matches(requested);
}

}  // namespace

// The two queues keep background requests apart from the others; `get` picks one for each request.
DiffReducer::DiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue, fundix::OperationQueuePtr backgroundQueue)
    : diffManager(std::move(diffManager)), queue(std::move(queue)), backgroundQueue(std::move(backgroundQueue)) {}

DiffReducer::Reduce DiffReducer::get(GetContext getContext) const {
    // The reducer is captured by value, so the returned function does not depend on the life of
    // this object.
    return [self = *this, getContext = std::move(getContext)](const DiffAction& action, View view) {
        if (const auto* request = action.as<DiffAction::diff>()) {
            auto project = findProject(getContext(view), request->projectId);
            // An unknown project is reported through the assertion hook and ends the request
            // before `start`, so an earlier load of the file goes on and no job entry is left
            // behind.
            if (!project) return loader::check(false, __FILE__, __LINE__);
            // Cancels the file's earlier load and enters the new job before the effect is
            // dispatched, so that the result finds its own job in the table.
            auto job = loader::start(view, request->id);
            auto queue = request->background ? self.backgroundQueue : self.queue;
            // The service is called in an effect, outside the reducer. The effect owns copies of
            // the request, project and job, because `request` points into the action, which need
            // not live that long.
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          [diffManager = self.diffManager, request = *request, project = *project, job, queue](const Dispatcher<DiffAction>& dispatch) {
                              // The background flag counts twice: it chose the queue above and
                              // sets the priority given to the diff manager here.
                              auto priority = request.background ? DiffPriority::background : DiffPriority::normal;
                              // If the diff manager gives no operation, `run` calls the error
                              // handler below at once, so the job still ends with a failure.
                              loader::run(
                                  diffManager->diff(request.from, request.to, project->info(), priority), job, queue, dispatch,
                                  [request](const DocumentDiff& diff) {
                                      // The checks only report a mismatch. The result is sent in
                                      // either case, labelled with the revisions of the request
                                      // and not with those found in the diff.
                                      loader::check(sideMatches(diff->base, ResolvedFileRevision::remote(request.from)), __FILE__, __LINE__);
                                      loader::check(sideMatches(diff->local, request.to), __FILE__, __LINE__);
                                      // The two-way diff passes its state through
                                      // `localDiffState`; the three-way loader sends the state as
                                      // it is.
                                      return std::optional(DiffAction::diffLoaded{request.id, request.from, request.to, diff,
                                                                                  localDiffState(diff->diffState())});
                                  },
                                  [request](const fundix::Error& error) -> std::optional<DiffAction::diffLoadingFailed> {
                                      auto failure = loader::diffFailure(error);
                                      // A cancellation is not a failure, so no action is sent. The
                                      // table needs none: `start` and `cancel` change the file's
                                      // entry themselves when they cancel a job.
                                      if (!failure) return std::nullopt;
                                      return DiffAction::diffLoadingFailed{request.id, request.from, request.to, *failure};
                                  });
                          });
        } else if (const auto* c = action.as<DiffAction::cancel>()) {
            loader::cancel(view, c->id);
        } else if (const auto* loaded = action.as<DiffAction::diffLoaded>()) {
            // Only the job table is touched here; the diff itself is not stored. If job A was
            // replaced by job B for the same file, a late result of A does not match the entry and
            // B stays in it.
            loader::finish(view, loaded->id, action);
        } else if (const auto* failed = action.as<DiffAction::diffLoadingFailed>()) {
            loader::finish(view, failed->id, action);
        }
    };
}

// As in `DiffReducer`, the queue is chosen per request; `userQueue` takes those not marked as
// background.
ThreeWayDiffReducer::ThreeWayDiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr userQueue, fundix::OperationQueuePtr backgroundQueue)
    : diffManager(std::move(diffManager)), userQueue(std::move(userQueue)), backgroundQueue(std::move(backgroundQueue)) {}

// Follows the same course as `DiffReducer::get`, with a third revision. Its job table is that of
// its own model, so the entries are looked up in the view given here.
ThreeWayDiffReducer::Reduce ThreeWayDiffReducer::get(GetContext getContext) const {
    return [self = *this, getContext = std::move(getContext)](const ThreeWayDiffAction& action, View view) {
        if (const auto* request = action.as<ThreeWayDiffAction::diff>()) {
            auto project = findProject(getContext(view), request->projectId);
            // Must come before `start`: returning later would leave an entry that no result ever
            // ends.
            if (!project) return loader::check(false, __FILE__, __LINE__);
            auto job = loader::start(view, request->id);
            auto queue = request->background ? self.backgroundQueue : self.userQueue;
            // The job travels with the effect, and `run` tags the result with it; `finish` ignores
            // a result without a job.
            view.dispatch(
                DelayedEffectDispatchMethod::defaultBackground(),
                [diffManager = self.diffManager, request = *request, project = *project, job, queue](const Dispatcher<ThreeWayDiffAction>& dispatch) {
                    auto priority = request.background ? DiffPriority::background : DiffPriority::normal;
                    loader::run(
                        diffManager->diff(request.base, request.local, request.remote, project->info(), priority), job, queue, dispatch,
                        [request](const DocumentDiff& diff) {
                            // Base and remote are requested as plain remote revisions and wrapped
                            // for the comparison, while `local` is already a resolved revision and
                            // is compared directly.
                            loader::check(sideMatches(diff->base, ResolvedFileRevision::remote(request.base)), __FILE__, __LINE__);
                            loader::check(sideMatches(diff->local, request.local), __FILE__, __LINE__);
                            loader::check(sideMatches(diff->remote, ResolvedFileRevision::remote(request.remote)), __FILE__, __LINE__);
                            return std::optional(ThreeWayDiffAction::diffLoaded{request.id, request.base, request.local, request.remote, diff,
                                                                                diff->diffState()});
                        },
                        [request](const fundix::Error& error) -> std::optional<ThreeWayDiffAction::diffLoadingFailed> {
                            auto failure = loader::diffFailure(error);
                            // Returning nothing keeps a cancelled load from showing up as a failed
                            // one.
                            if (!failure) return std::nullopt;
                            return ThreeWayDiffAction::diffLoadingFailed{request.id, request.base, request.local, request.remote, *failure};
                        });
                });
        } else if (const auto* c = action.as<ThreeWayDiffAction::cancel>()) {
            // Cancelling a file that has no job is harmless: `loader::cancel` finds no entry and
            // writes nothing.
            loader::cancel(view, c->id);
        } else if (const auto* loaded = action.as<ThreeWayDiffAction::diffLoaded>()) {
            loader::finish(view, loaded->id, action);
        } else if (const auto* failed = action.as<ThreeWayDiffAction::diffLoadingFailed>()) {
            // A failure ends the job just as a result does, so the file can be requested again
            // with a clean entry.
            loader::finish(view, failed->id, action);
        }
    };
}

}  // namespace tesselcore
