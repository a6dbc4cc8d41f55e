// The preview and checkmark loaders. Both report every failure but the cancellation value as `other`
// of the error as raised.
#include "LoaderRun.h"
#include "tesselcore/Loaders/CheckmarksReducer.h"
#include "tesselcore/Loaders/PreviewReducer.h"

namespace tesselcore {

using namespace tessel;
using store::DelayedEffectDispatchMethod;
using store::Dispatcher;

namespace {

// None for the cancellation value alone; one error of any kind, or several, is `other` of the error
// as raised.
template <class E>
std::optional<E> wrappedLoaderFailure(const fundix::Error& error) {
    // Cancellation is recognised only when it is the single summarized error. A cancellation
    // joined by one other error gives a summary of two, fails the size test and is reported as
    // `other`.
    auto summary = error.summarized();
    if (summary.size() == 1 && fundix::isCancellation(summary.front())) return std::nullopt;
    return E::other(error);
}

}  // namespace

PreviewReducer::PreviewReducer(FileManagerServicePtr fileManager, PreviewServicePtr previewService, fundix::OperationQueuePtr queue)
    : fileManager(std::move(fileManager)), previewService(std::move(previewService)), queue(std::move(queue)) {}

// The returned closure holds a copy of the reducer, so it can outlive the object it was made from.
// A request starts a job and hands the work to a background effect; that effect answers with a
// loaded or failed action, which comes back through the same closure and finishes the job.
PreviewReducer::Reduce PreviewReducer::reducer(GetContext getContext) const {
    return [self = *this, getContext = std::move(getContext)](const PreviewAction& action, View view) {
        auto context = getContext(view);
        if (const auto* request = action.as<PreviewAction::localPreview>()) {
            std::optional<fundix::Box<_Project>> project;
            // The state may be absent, and then the project counts as not found. The box is copied
            // out, because the effect below uses it after this reduction has returned.
            if (context.tesselState) {
                auto found = context.tesselState->projects.find(request->projectId);
                if (found != context.tesselState->projects.end()) project = found->second;
            }
            // Comes before `loader::start`, so a request for an unknown project leaves no job
            // behind that nobody would end.
            if (!project) return loader::check(false, __FILE__, __LINE__);
            auto job = loader::start(view, request->id);
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          [fileManager = self.fileManager, previewService = self.previewService, queue = self.queue, request = *request,
                           project = *project, job](const Dispatcher<PreviewAction>& dispatch) {
                              // Shared by the two ways a job can fail: an exception while the
                              // operation is being made, and an error of the operation itself. It
                              // holds the id by value, since it is also handed to `loader::run`.
                              // An empty result stands for cancellation, for which no failure
                              // action is built.
                              auto failed = [id = request.id](const fundix::Error& error) -> std::optional<PreviewAction::localPreviewLoadingFailed> {
                                  auto failure = wrappedLoaderFailure<PreviewError>(error);
                                  if (!failure) return std::nullopt;
                                  return PreviewAction::localPreviewLoadingFailed{id, *failure};
                              };
                              fundix::ResultOperationPtr<std::vector<PreviewSection>> operation;
                              try {
                                  // A fresh folder for every job: the host decides where and when it is cleaned.
                                  auto output = fileManager->temporaryDirectory(std::nullopt);
                                  // Assigned inside the `try` but declared outside, as
                                  // `loader::run` needs it afterwards. An exception from the
                                  // folder request is handled like one from the service.
                                  operation = previewService->preview(request.diff, project->info(), output);
                              } catch (...) {
                                  // A job that cannot start still ends, or its file would wait for it forever.
                                  if (auto result = failed(fundix::Error::current())) loader::send(dispatch, job, std::move(*result));
                                  // There is no operation to run at this point, so the effect must
                                  // end here.
                                  return;
                              }
                              loader::run(
                                  operation, job, queue, dispatch,
                                  [id = request.id](const std::vector<PreviewSection>& sections) {
                                      return std::optional(PreviewAction::localPreviewLoaded{id, sections});
                                  },
                                  failed);
                          });
        } else if (const auto* loaded = action.as<PreviewAction::localPreviewLoaded>()) {
            // The loaded and failed actions end the job in the same way, found by the id that the
            // request's closures copied into them.
            loader::finish(view, loaded->id, action);
        } else if (const auto* failed = action.as<PreviewAction::localPreviewLoadingFailed>()) {
            loader::finish(view, failed->id, action);
        }
    };
}

CheckmarksReducer::CheckmarksReducer(FileManagerServicePtr fileManager, CheckmarksServicePtr checkmarksService, fundix::OperationQueuePtr queue)
    : fileManager(std::move(fileManager)), checkmarksService(std::move(checkmarksService)), queue(std::move(queue)) {}

// Follows the same path as the preview: start, background effect, answer, finish. It needs no
// project, because the request itself carries the state and the diff.
void CheckmarksReducer::reduce(const CheckmarksAction& action, View view) const {
    if (const auto* request = action.as<CheckmarksAction::resolve>()) {
        auto job = loader::start(view, request->id);
        // The service, queue, request and job are copied into the effect, which must not refer to
        // this reducer or to the action once the reduction is over.
        view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                      [service = checkmarksService, queue = queue, request = *request, job](const Dispatcher<CheckmarksAction>& dispatch) {
                          auto failed = [id = request.id](const fundix::Error& error) -> std::optional<CheckmarksAction::resolveFailed> {
                              auto failure = wrappedLoaderFailure<CheckmarksError>(error);
                              if (!failure) return std::nullopt;
                              return CheckmarksAction::resolveFailed{id, *failure};
                          };
                          fundix::ResultOperationPtr<CheckmarkResponse> operation;
                          try {
                              // The decisions per change are never passed: the service starts from the diff's own.
                              operation = service->batchResolve(request.state, std::nullopt, request.diff->localRawDiffUrl,
                                                                request.diff->remoteRawDiffUrl);
                          } catch (...) {
                              // A cancellation thrown here sends nothing; another exception
                              // becomes `resolveFailed` with the request's id.
                              if (auto result = failed(fundix::Error::current())) loader::send(dispatch, job, std::move(*result));
                              return;
                          }
                          // Reached only with an operation that was made without an exception.
                          // Success is wrapped as `resolved`, and errors go through the same
                          // `failed` closure as above.
                          loader::run(
                              operation, job, queue, dispatch,
                              [id = request.id](const CheckmarkResponse& response) { return std::optional(CheckmarksAction::resolved{id, response}); },
                              failed);
                      });
    } else if (const auto* resolved = action.as<CheckmarksAction::resolved>()) {
        loader::finish(view, resolved->id, action);
    } else if (const auto* failed = action.as<CheckmarksAction::resolveFailed>()) {
        loader::finish(view, failed->id, action);
    }
}

}  // namespace tesselcore
