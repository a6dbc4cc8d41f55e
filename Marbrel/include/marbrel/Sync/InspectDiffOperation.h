#pragma once
// One inspection session of one document's changes: it shows its own window through the host's
// presenter, looks up the commits of the compared revisions, renders the selected layer of each
// revision and of the merged document, applies the user's decisions with the document diff tool,
// opens the working copy, packs its logs for support, and closes its window when what it shows
// becomes outdated. It ends when its window is closed (`cancel`) or rejected as outdated.
//
// Superseded work never reaches the window: every preview load and every decision carries its own
// number, and a result is written only while its number is the latest, checked and written under one
// lock.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <cli/CLIContext.h>
#include <cli/CheckmarkOperations.h>
#include <fundix/ArchiverContext.h>
#include <fundix/Atomic.h>
#include <fundix/DiskCacheContext.h>
#include <fundix/GroupOperation.h>
#include <store/Store.h>
#include <tesselmodel/ApplicationLocator.h>
#include <tesselmodel/DiffViewModel.h>
#include <tesselmodel/KeyValueObserving.h>

#include "marbrel/AppState.h"
#include "marbrel/DiffContext.h"
#include "marbrel/DiffManager/FileInfoCache.h"
#include "marbrel/FileManagerContext.h"
#include "marbrel/InspectMode.h"
#include "marbrel/InspectorViewControllerDelegate.h"
#include "marbrel/PresenterContext.h"
#include "marbrel/RepoContext.h"
#include "marbrel/StoreContext.h"
#include "marbrel/Sync/InspectorVocabulary.h"
#include "marbrel/URLContext.h"

namespace marbrel {

class UIOperation;

// Opens a working copy in the design editor, centred on a layer when one is given. The host has its
// own; a headless host prints the path and the layer.
class DocumentOpener {
public:
    virtual ~DocumentOpener() = default;
    virtual void open(const fundix::URL& document, const std::optional<std::string>& centerOnLayer) = 0;
};

class DocumentOpenerContext : public virtual ContextProtocol {
public:
    virtual std::shared_ptr<DocumentOpener> documentOpener() const = 0;
};

// Hands one document to the context's opener.
class OpenSketchFileOperation final : public fundix::ResultOperation<fundix::Unit> {
public:
    OpenSketchFileOperation(fundix::URL url, std::optional<std::string> centerOnLayer,
                            std::shared_ptr<DocumentOpener> opener);
    const fundix::URL url;
    const std::optional<std::string> centerOnLayer;

protected:
    fundix::Unit executeSync() override;

private:
    std::shared_ptr<DocumentOpener> opener_;
};

// Everything a session asks of the host.
class InspectorContext : public DiffContext,
                         public FileManagerContext,
                         public PresenterContext,
                         public RepoContext,
                         public StoreContext,
                         public URLContext,
                         public DocumentOpenerContext,
                         public cli::OperationContext,
                         public fundix::ArchiverContext,
                         public fundix::DiskCacheContext {
public:
    // Finds the sketchtool of the preview runs; none: the default locations.
    virtual std::shared_ptr<const tessel::ApplicationLocator> applicationLocator() const { return nullptr; }
    // Where a support archive goes: the user's Downloads folder (`InspectorArchive::downloadsFolder`).
    virtual fundix::URL downloadsFolder() const;
};

// Applies a checkmarks answer to the selection model: the ids to select, then those to deselect, then
// each resolution.
void applyCheckmarkResponse(tessel::DiffSelectionModel& model, const tessel::CheckmarkResponse& response);
// The conflicts of the diff still waiting for a decision.
int remainingConflictCount(const tessel::SketchDocumentDiffViewModel& diff);

class InspectDiffOperation final : public fundix::GroupVoidOperation,
                                   public InspectorViewControllerDelegate,
                                   public tessel::KeyValueObservable {
public:
    using ProjectStore = store::Store<std::optional<fundix::Box<tessel::_Project>>>;
    using FileBox = fundix::Box<tessel::_File>;

    // Starts nothing: reads the diff and asks the context for the report folder only.
    InspectDiffOperation(std::optional<std::string> selectedId, std::shared_ptr<tessel::SketchDocumentDiffViewModel> diff,
                         ProjectStore project, std::optional<FileBox> file, InspectMode mode,
                         std::shared_ptr<InspectorContext> context);
    ~InspectDiffOperation() override;

    const ProjectStore project;
    const InspectMode mode;
    const fundix::URL reportUrl;

    // Displayed properties.
    std::shared_ptr<const tessel::KVBCommit> baseCommitInfo() const override;
    std::shared_ptr<const tessel::KVBCommit> localCommitInfo() const override;
    std::shared_ptr<const tessel::KVBCommit> remoteCommitInfo() const override;
    // Announced to observers of "baseCommitInfo" and the others.
    void setBaseCommitInfo(std::shared_ptr<const tessel::KVBCommit> commit);
    void setLocalCommitInfo(std::shared_ptr<const tessel::KVBCommit> commit);
    void setRemoteCommitInfo(std::shared_ptr<const tessel::KVBCommit> commit);
    std::string basePaneTitle() const override;
    std::string localPaneTitle() const override;
    std::string remotePaneTitle() const override;
    std::string mineResolutionTitle() const override;
    std::string revertResolutionTitle() const override;
    std::string theirsResolutionTitle() const override;
    std::string fileName() const override;
    // The project's name; none without a project.
    std::optional<std::string> screenTitle() const;

    // View state.
    IdCell& currentId() override { return currentId_; }
    IdCell& currentTreeId() override { return currentTreeId_; }
    ConflictsCell& remainingConflicts() override { return remainingConflicts_; }
    FlagCell& conflictsOnly() override { return conflictsOnly_; }
    FlagCell& highlightEnabled() override { return highlightEnabled_; }
    bool openInSketchEnabled() const override;
    ImageCell& leftImage() override { return leftImage_; }
    ImageCell& middleImage() override { return middleImage_; }
    ImageCell& rightImage() override { return rightImage_; }
    const tessel::SketchDocumentDiffViewModel& diff() const override { return *diff_; }

    // Window reports and commands.
    void selectionDidChange(std::optional<std::string> id) override;
    void stateDidChange(std::optional<std::string> id, std::optional<tessel::CheckmarkState> state) override;
    void treeSelectionDidChange(std::optional<std::string> id) override;
    // Registered on the path "itself." and the property's name.
    ObservationToken observe(const std::string& property, ObservationOptions options, ChangeHandler changeHandler,
                             fundix::DispatchQueuePtr queue = nullptr) override;
    // The session as the window sees its displayed properties: the first component of every
    // observed path.
    ObjCInspectorViewControllerDelegate& itself() { return *this; }
    std::shared_ptr<fundix::ResultOperation<fundix::Unit>> reveal() override;
    void openInSketch() override;
    void cancel() override;

    // The merge of the current decisions: cancels the preview loads and the previous merge, builds a
    // new one and loads the previews of the selected layer again. Runs on the main queue, which owns
    // the decisions.
    void reloadMerge();
    // The report files of the newest merge run, the one whose document the window shows: a superseded
    // run that ends later never replaces them. The decisions that run merged with are kept beside the
    // log as "state.json".
    std::map<std::string, fundix::URL> reportFiles() const { return reportFiles_.value(); }
    fundix::ResultOperationPtr<fundix::URL> mergeOperation() const { return mergeOperation_.value(); }
    // The decision run in flight, or the last one.
    fundix::ResultOperationPtr<tessel::CheckmarkResponse> checkmarksOperation() const {
        return checkmarksOperation_.value();
    }
    std::shared_ptr<UIOperation> uiOperation() const;
    bool hasFileObservers() const;

protected:
    void execute() override;
    // Only a failure of the window reaches the user, as an error dialog; a bare cancellation does not.
    void aggregateError(const fundix::Error& error, const fundix::OperationPtr& operation) override;

private:
    struct PreviewLoad {
        std::uint64_t key = 0;
        std::function<void()> cancel;
    };

    std::weak_ptr<InspectDiffOperation> weakSelf() const;
    std::optional<fundix::Box<tessel::_Project>> projectValue() const;
    void setupFileObservers();
    void addCommitLookup(const std::shared_ptr<ravelin::RepoRequestService>& repo, InspectorRevision side,
                         const fundix::Box<tessel::_Project>& project);
    void setCommitInfo(InspectorRevision side, std::shared_ptr<const tessel::KVBCommit> commit);
    // The branch a side's commit is shown on: the merge's source or target, else the project's
    // active branch as it is now.
    std::optional<tessel::BranchName> commitBranch(InspectorRevision side, const fundix::Box<tessel::_Project>& project) const;
    void loadPreview(const std::string& id, InspectorRevision revision);
    fundix::ResultOperationPtr<fundix::URL> previewImage(const std::string& id, InspectorRevision revision,
                                                         const fundix::Box<tessel::_Project>& project,
                                                         const fundix::ResultOperationPtr<fundix::URL>& merge);
    fundix::ResultOperationPtr<fundix::URL> buildMerge(std::uint64_t generation, cli::CheckmarkStates states);
    void mergeRunEnded(std::uint64_t generation, std::map<std::string, fundix::URL> files,
                       const cli::CheckmarkStates& states, const std::optional<fundix::Error>& error);
    void checkmarksFinished(const fundix::OperationResult<tessel::CheckmarkResponse>& result);
    std::vector<InspectorRevision> usedSlots() const;
    ImageCell& pane(InspectorRevision revision);
    void addChild(const fundix::OperationPtr& child);

    std::shared_ptr<InspectorContext> context_;
    // The host's context for the tool runs, logging to the session's log.
    std::shared_ptr<cli::OperationContext> toolContext_;
    std::shared_ptr<tessel::SketchDocumentDiffViewModel> diff_;
    std::optional<FileBox> file_;

    mutable std::mutex mutex_;
    std::shared_ptr<const tessel::KVBCommit> baseCommitInfo_;
    std::shared_ptr<const tessel::KVBCommit> localCommitInfo_;
    std::shared_ptr<const tessel::KVBCommit> remoteCommitInfo_;
    std::optional<std::vector<store::ObservingToken>> fileObservers_;
    std::shared_ptr<UIOperation> uiOperation_;

    IdCell currentId_;
    IdCell currentTreeId_;
    ConflictsCell remainingConflicts_;
    FlagCell conflictsOnly_;
    FlagCell highlightEnabled_{false};
    fundix::RWAtomic<std::map<std::string, fundix::URL>> reportFiles_;
    ImageCell leftImage_;
    ImageCell middleImage_;
    ImageCell rightImage_;
    std::shared_ptr<InspectorCache> previewCache_;
    fundix::Atomic<fundix::ResultOperationPtr<fundix::URL>> mergeOperation_;
    fundix::Atomic<fundix::ResultOperationPtr<tessel::CheckmarkResponse>> checkmarksOperation_;
    fundix::Atomic<std::map<InspectorRevision, PreviewLoad>> images_;
    std::atomic<std::uint64_t> nextLoadKey_{0};
    // Numbers the merges; the report files follow the newest one only. Numbered and swapped in under
    // `mergeMutex_`.
    std::atomic<std::uint64_t> mergeGeneration_{0};
    std::mutex mergeMutex_;
    std::mutex reportMutex_;
};

}  // namespace marbrel
