#pragma once
// The ghost-file reducer keeps a ghost file in the place of every document that the repository has
// on its project's active branch and the disk does not: it writes, checks and removes them through
// cancellable jobs, one per file, and turns requests to open or revert a ghost file into requests
// for the real document.
//
// The reducer never touches the disk: a builder writes the file's pending entry and returns a job,
// which the store runs after the commit and which enqueues its operations on `queue`. Only regular
// files with the ghost extension are ever removed, and a request from outside removes one only
// inside a folder of a project of the signed-in user.

#include <functional>
#include <memory>
#include <optional>

#include <fundix/FileBookmark.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/Effect.h>
#include <store/MutatingStore.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/FileManagerService.h"
#include "tesselcore/GhostFileModel.h"

namespace tesselcore {

class GhostFileReducer {
public:
    // The shared state record, as the host reads it for one action.
    class Context {
    public:
        explicit Context(tessel::TesselState tesselState);
        // The state in place, without a copy; it must outlive the context (a reducer run does).
        static Context borrowing(const tessel::TesselState& tesselState);
        const tessel::TesselState& tesselState() const { return *state_; }

    private:
        explicit Context(std::shared_ptr<const tessel::TesselState> state) : state_(std::move(state)) {}
        std::shared_ptr<const tessel::TesselState> state_;
    };

    using View = store::DispatchingMutatingStore<GhostFileModel, GhostFileEffect>;
    using GetContext = std::function<Context(const View& view)>;
    using Reduce = std::function<void(const GhostFileAction& action, View view)>;
    // A job: given the store's effect dispatcher, builds one operation chain and enqueues it. An
    // empty job has nothing to do and is never launched.
    using Job = store::Effect<GhostFileEffect>;

    GhostFileReducer(fundix::OperationQueuePtr queue, FileManagerServicePtr fileManager);

    Reduce get(GetContext getContext) const;

    // The job builders; each writes the file's pending entry as it returns its job.
    //
    // Removes one ghost file named by its URL or, without one, by its bookmark, only when it lies
    // below the project folder `within` (its bookmark), reached without following a link, whatever
    // gave the place: a bookmark finds a file the user moved out of the project too.
    Job removeGhostJob(const std::optional<tessel::FileId>& fileId, const std::optional<fundix::URL>& url,
                       const std::optional<fundix::FileBookmark>& bookmark, const View& store,
                       const fundix::FileBookmark& within) const;
    Job createGhostJob(const tessel::FileId& fileId, const View& store, const Context& context) const;
    Job refreshGhostJob(const std::optional<fundix::URL>& url, const tessel::FileId& fileId, const tessel::RepoFilePtr& origin,
                        const fundix::FileBookmark& bookmark, const View& store, bool fsEventInitiated,
                        const Context& context) const;

    // Hands a job to the store, to run after the commit.
    static void launch(const View& store, Job job);

    const fundix::OperationQueuePtr queue;
    const FileManagerServicePtr fileManager;
};

}  // namespace tesselcore
