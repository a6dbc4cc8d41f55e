#pragma once
// The sync screen of one project: its rows and counts, the selection and the comment, the "get" and
// "upload" commands with the download's checks and chains and the hand-over of an upload to the
// host's commit, and the results that come back. It never blocks: the file actions, the loaders and
// the host's commit do the work, reached through dispatched actions and effects.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fundix/ResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/URL.h>
#include <store/MutatingStore.h>
#include <tesselmodel/DialogButton.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Loaders/DiffManager.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/Sync/SyncActions.h"

namespace ravelin {
class Ravelin;
}
namespace tesselapi {
class API;
}

namespace tesselcore {

class ProjectSyncReducer : public std::enable_shared_from_this<ProjectSyncReducer> {
public:
    using OptionalModel = std::optional<ProjectSyncModel>;
    using View = store::DispatchingMutatingStore<OptionalModel, ProjectSyncAction>;
    using ModelView = store::DispatchingMutatingStore<ProjectSyncModel, ProjectSyncAction>;
    using CommitOperation = fundix::ResultOperationPtr<fundix::Unit>;
    // The host's commit of the rows: not started; the rows carry the upload's shared cancellation.
    using MakeCommit = std::function<CommitOperation(std::string comment, tessel::ProjectId project, std::vector<SyncItem> items)>;

    // What the reducer reads besides the model, made by the host for every action.
    struct Context {
        // Lent in place by the host for the one action (an aliasing pointer without owner).
        std::shared_ptr<const tessel::TesselState> tesselState;
        // The documents open with unsaved changes. Called under the store's write lock: the host
        // answers from its own memory and never blocks.
        std::function<std::vector<fundix::URL>()> openAndUnsavedFiles;
        std::optional<bool> uploadsDiffsWithCommit;
        bool isOnline = true;
    };
    using GetContext = std::function<Context(const View& view)>;
    using Reduce = std::function<void(const ProjectSyncAction& action, View view)>;

    static std::shared_ptr<ProjectSyncReducer> make(std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager,
                                                    FileManagerServicePtr fileManager, std::shared_ptr<tesselapi::API> api,
                                                    PreviewServicePtr previewService, fundix::OperationQueuePtr queue, MakeCommit makeCommit);

    // The reduce function holds the reducer and `getContext`.
    Reduce reducer(GetContext getContext);

    // The commands the "get" and "upload" actions run.
    void download(const std::vector<tessel::FileId>& ids, bool userInitiated, const View& store, const Context& context);
    void upload(const std::vector<tessel::FileId>& ids, const std::optional<std::string>& comment, const View& store, const Context& context);

    // Selecting a row selects the unselected rows it needs; deselecting it deselects the rows that need it.
    static void selectWithDependencies(const tessel::FileId& id, const View& store);
    static void deselectWithDependents(const tessel::FileId& id, const View& store);

    // The running commit, if any.
    CommitOperation commitOperation() const;

    static const tessel::DialogResponse& selectAndContinueResponse();
    static const tessel::DialogButton& selectAndContinueButton();

    const std::shared_ptr<ravelin::Ravelin> ravelin;
    const DiffManagerPtr diffManager;
    const FileManagerServicePtr fileManager;
    const std::shared_ptr<tesselapi::API> api;
    const PreviewServicePtr previewService;
    const fundix::OperationQueuePtr queue;
    const MakeCommit makeCommit;

private:
    ProjectSyncReducer(std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager, FileManagerServicePtr fileManager,
                       std::shared_ptr<tesselapi::API> api, PreviewServicePtr previewService, fundix::OperationQueuePtr queue,
                       MakeCommit makeCommit);
    void reduce(const ProjectSyncAction& action, const View& store, const Context& context);
    void viewAction(const SyncViewAction& action, const View& store, const Context& context);
    void results(const ProjectSyncAction& action, const View& store, const Context& context);

    mutable std::mutex mutex_;
    std::weak_ptr<fundix::ResultOperation<fundix::Unit>> commitOperation_;
};

}  // namespace tesselcore
