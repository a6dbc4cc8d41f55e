// The fast-diff and file-information loaders: both find the file's project through the shared state.
#include "LoaderRun.h"
#include "tesselcore/Loaders/LoaderReducers.h"

namespace tesselcore {

using namespace tessel;
using fundix::Box;
using store::DelayedEffectDispatchMethod;
using store::Dispatcher;

std::optional<Box<_Project>> projectOfFile(const TesselState& state, const FileId& id) {
    auto file = state.files.find(id);
    if (file == state.files.end()) return std::nullopt;
    auto branch = state.branches.find(file->second->branchId);
    if (branch == state.branches.end()) return std::nullopt;
    auto project = state.projects.find(branch->second->projectId());
    if (project == state.projects.end()) return std::nullopt;
    return project->second;
}

namespace {

// The file-state reducer sends its requests in the background, each after its own dispatch has
// committed, so a request can reach the loader after a later one for the same file. One whose key is
// not the file's loading marker any more is stale: started, it would cancel the load the file waits
// for and report a result nobody waits for, and the file would stay loading. A file without a marker
// is left to the request, as a loader asked directly has none.
template <class Key>
bool supersededRequest(const std::map<FileId, Key>& markers, const FileId& id, const Key& key) {
    auto marker = markers.find(id);
    return marker != markers.end() && !(marker->second == key);
}

}  // namespace

FastDiffReducer::FastDiffReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue)
    : diffManager(std::move(diffManager)), queue(std::move(queue)) {}

FastDiffReducer::Reduce FastDiffReducer::get(GetContext getContext) const {
    return [self = *this, getContext = std::move(getContext)](const FastDiffAction& action, View view) {
        if (const auto* request = action.as<FastDiffAction::loadDiff>()) {
            auto state = getContext(view);
            if (!state || !state->files.contains(request->id)) return;  // not followed (any more): no report
            if (supersededRequest(state->fileStates.loadingDiffs, request->id, diffStateCacheKey(request->from, request->to))) return;
            auto project = projectOfFile(*state, request->id);
            if (!project) return loader::check(false, __FILE__, __LINE__);
            // A document on disk with no revision of its own is compared with the remote's: it may be
            // that revision, written by a download that ended before its record was.
            const auto* local = request->to.localPtr();
            const bool unrecorded = local && state->files.at(request->id)->head.isNone();
            auto job = loader::start(view, request->id);
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          [diffManager = self.diffManager, request = *request, project = *project, job, queue = self.queue,
                           unrecorded](const Dispatcher<FastDiffAction>& dispatch) {
                              const auto info = project->info();
                              loader::run(
                                  unrecorded ? diffManager->documentHoldsRevision(request.from, *request.to.localPtr(), info)
                                             : diffManager->fastDiff(request.from, request.to, info),
                                  job, queue, dispatch,
                                  [request](const FileDiffState& state) {
                                      return std::optional(FastDiffAction::diffLoaded{request.id, request.from, request.to, state});
                                  },
                                  [request](const fundix::Error& error) -> std::optional<FastDiffAction::diffLoadingFailed> {
                                      auto failure = loader::diffFailure(error);
                                      if (!failure) return std::nullopt;
                                      return FastDiffAction::diffLoadingFailed{request.id, request.from, request.to, *failure};
                                  });
                          });
        } else if (const auto* c = action.as<FastDiffAction::cancelDiffLoading>()) {
            loader::cancel(view, c->id);
        } else if (const auto* loaded = action.as<FastDiffAction::diffLoaded>()) {
            loader::finish(view, loaded->id, action);
        } else if (const auto* failed = action.as<FastDiffAction::diffLoadingFailed>()) {
            loader::finish(view, failed->id, action);
        } else if (action.is<FastDiffAction::cancelAll>()) {
            loader::cancelAll(view.mutatingStore());
        }
    };
}

FileInfoReducer::FileInfoReducer(DiffManagerPtr diffManager, fundix::OperationQueuePtr queue)
    : diffManager(std::move(diffManager)), queue(std::move(queue)) {}

FileInfoReducer::Reduce FileInfoReducer::get(GetContext getContext) const {
    return [self = *this, getContext = std::move(getContext)](const FileInfoAction& action, View view) {
        if (const auto* request = action.as<FileInfoAction::loadFileInfo>()) {
            auto state = getContext(view);
            // The request left the file-state reducer in the background, so the record may have been
            // removed since: nothing to read for, and nothing inconsistent to report.
            if (!state || !state->files.contains(request->id)) return;
            if (supersededRequest(state->fileStates.loadingInfos, request->id, cacheKey(request->ptr))) return;
            auto project = projectOfFile(*state, request->id);
            if (!project) return;  // the file's branch or project went away: nothing to read for
            // Unlike a plain overwrite, the earlier load of the file is cancelled: it could otherwise
            // neither be cancelled nor kept from reporting after this one.
            auto job = loader::start(view, request->id);
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          [diffManager = self.diffManager, request = *request, project = *project, job, queue = self.queue](
                              const Dispatcher<FileInfoAction>& dispatch) {
                              loader::run(
                                  diffManager->info(ResolvedFileRevision::local(request.ptr), project->info()), job, queue, dispatch,
                                  [request](const FileInfo& info) {
                                      return std::optional(FileInfoAction::fileInfoLoaded{request.id, request.ptr, info});
                                  },
                                  [request](const fundix::Error& error) -> std::optional<FileInfoAction::fileInfoLoadingFailed> {
                                      auto failure = loader::fileInfoFailure(error);
                                      if (!failure) return std::nullopt;
                                      return FileInfoAction::fileInfoLoadingFailed{request.id, request.ptr, *failure};
                                  });
                          });
        } else if (const auto* c = action.as<FileInfoAction::cancelFileInfo>()) {
            loader::cancel(view, c->id);
        } else if (const auto* loaded = action.as<FileInfoAction::fileInfoLoaded>()) {
            loader::finish(view, loaded->id, action);
        } else if (const auto* failed = action.as<FileInfoAction::fileInfoLoadingFailed>()) {
            loader::finish(view, failed->id, action);
        } else if (action.is<FileInfoAction::cancelAll>()) {
            loader::cancelAll(view.mutatingStore());
        }
    };
}

}  // namespace tesselcore
