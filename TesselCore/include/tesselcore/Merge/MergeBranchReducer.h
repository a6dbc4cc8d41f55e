#pragma once
// The branch-merge screen's reducer: opening a merge of a branch into the project's main branch (or a
// pull of the main branch into a branch) after the checks that tell the user why not, the preparation
// job that asks the repository service for the per-file merge input, the rows made from it, and the
// merge-commit job that hands the resolved rows to the host's commit. It never blocks: Git and host
// work runs as operations on the reducer's queue, started from background effects.
//
// A job answers only the screen that started it: a restart, a new screen or a close leaves a late
// answer without a screen, and it is dropped.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fundix/FilePath.h>
#include <fundix/ResultOperation.h>
#include <fundix/ResultOperationQueue.h>
#include <fundix/SHA.h>
#include <store/MutatingStore.h>
#include <tesselmodel/CommitItem.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/MergeInput.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/Loaders/DiffManager.h"
#include "tesselcore/Loaders/PreviewReducer.h"
#include "tesselcore/Merge/MergeBranchAction.h"

namespace ravelin {
class Ravelin;
}
namespace tesselapi {
class API;
}

namespace tesselcore {

class MergeBranchReducer : public std::enable_shared_from_this<MergeBranchReducer> {
public:
    using OptionalModel = std::optional<MergeBranchModel>;
    using View = store::DispatchingMutatingStore<OptionalModel, MergeBranchAction>;
    using ModelView = store::DispatchingMutatingStore<MergeBranchModel, MergeBranchAction>;

    // What the reducer reads besides the model, made by the host for every action.
    struct Context {
        // Lent by the host for the one action; the jobs capture only values taken from it.
        std::shared_ptr<const tessel::TesselState> tesselState;
        std::optional<bool> uploadsDiffsWithCommit;  // carried for the host, not read here
        bool isOnline = true;
    };
    using GetContext = std::function<Context(const View& view)>;
    using Reduce = std::function<void(const MergeBranchAction& action, View view)>;

    // One row of the merge commit with its merge input.
    struct MergeCommitItem {
        MergeItem item;
        tessel::MergeBranchInput input;
    };
    // What the host's merge commit is handed: the trimmed message, the rows with their inputs (in
    // the order of the screen's rows), the revisions the merge was prepared from, the target's Git
    // branch name and the pulled-back items as the preparation delivered them.
    struct MergeCommitInput {
        std::string message;
        tessel::ProjectId projectId;
        std::vector<MergeCommitItem> items;
        fundix::SHA sourceHash;
        fundix::SHA targetHash;
        std::string targetBranch;
        std::optional<std::vector<tessel::CommitItem>> pullbackItems;
    };
    // The host's merge commit: not started; the reducer adds the "upload" condition, binds it to the
    // job's cancellation, attaches its handlers and enqueues it.
    using MergeCommit = std::function<fundix::ResultOperationPtr<fundix::Unit>(MergeCommitInput input)>;

    static std::shared_ptr<MergeBranchReducer> make(tessel::FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin,
                                                    DiffManagerPtr diffManager, FileManagerServicePtr fileManager,
                                                    PreviewServicePtr previewService, std::shared_ptr<tesselapi::API> api,
                                                    fundix::OperationQueuePtr queue, MergeCommit mergeCommit);

    // The reduce function; it holds the reducer and asks `getContext` once at the start of every action.
    Reduce reducer(GetContext getContext);

    // The two jobs. A preparation start cancels the screen's earlier job; a merge commit is refused
    // while a job runs.
    void startPreparation(const View& store, const Context& context);
    void startMergeCommit(const View& store, const Context& context);

    // The row still needs the user before a merge commit.
    static bool blocksMerge(const _MergeItem& item);
    static bool hasEmptyCustomName(const _MergeItem& item);
    // The rows paired with their inputs, in the rows' order; throws `MergeBranchError` `invalidPtr`
    // for a row without input.
    static std::vector<MergeCommitItem> commitItems(const _MergeBranchModel& model);
    // The target branch's files by path; empty without a record of the branch.
    static MergeTargetFiles targetFiles(const tessel::BranchId& target, const Context& context);

    // One fresh row per input: state `unknown`, section `onSource`, the branches' short names as titles.
    static MergeItemTable makeItems(const MergeInputTable& input, const std::string& sourceName, const std::string& master,
                                    const std::string& targetName);
    // The files by path: a file's remote path wins over another file's local path.
    static MergeTargetFiles filePathIndex(const std::set<tessel::FileId>& ids, const Context& context);
    // Some file of the set has a local copy. With `checkPresence`, an id without a record is reported.
    static bool containsLocalFile(const std::set<tessel::FileId>& ids, const Context& context, bool checkPresence);
    // Some file of the set is changed locally, or its state is not known yet (then its state is asked
    // for, once per call).
    static bool hasLocalModifications(const std::set<tessel::FileId>& ids, const Context& context, const View& store);

    const tessel::FilePathFilter filter;
    const std::shared_ptr<ravelin::Ravelin> ravelin;
    const DiffManagerPtr diffManager;          // held for the host
    const FileManagerServicePtr fileManager;   // held for the host
    const PreviewServicePtr previewService;    // held for the host
    const std::shared_ptr<tesselapi::API> api;  // held for the host
    const fundix::OperationQueuePtr queue;
    const MergeCommit mergeCommit;

private:
    MergeBranchReducer(tessel::FilePathFilter filter, std::shared_ptr<ravelin::Ravelin> ravelin, DiffManagerPtr diffManager,
                       FileManagerServicePtr fileManager, PreviewServicePtr previewService, std::shared_ptr<tesselapi::API> api,
                       fundix::OperationQueuePtr queue, MergeCommit mergeCommit);
    void reduce(const MergeBranchAction& action, const View& store, const Context& context);
};

}  // namespace tesselcore
