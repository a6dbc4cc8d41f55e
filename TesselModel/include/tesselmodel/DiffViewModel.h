#pragma once
// One document diff as the user interface and the change inspector see it: the rows of its trees
// (`DiffViewModel`), whose state follows the shared selection model, and the diff with its selection
// model (`SketchDocumentDiffViewModel`).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fundix/URL.h>

#include "tesselmodel/DiffSelectionModel.h"
#include "tesselmodel/DocumentDiff.h"

namespace tessel {

// Images and formatted texts are the host's; rows only keep and hand them back.
using ImageHandle = std::shared_ptr<const void>;
using AttributedTextHandle = std::shared_ptr<const void>;

class DiffViewModel final : public DiffSelectionObserver, public std::enable_shared_from_this<DiffViewModel> {
public:
    struct Arguments {
        std::string id;
        std::optional<std::string> name;
        AttributedTextHandle properties;
        ImageHandle icon;
        ImageHandle statusIcon;
        ImageHandle conflictIcon;
        std::vector<std::string> changes;
        bool hasChildren = false;
        bool conflictsOnly = false;
        std::shared_ptr<DiffSelectionModel> selectionModel;
    };

    // Made and then registered with its selection model under its id, when it has one.
    static std::shared_ptr<DiffViewModel> make(Arguments arguments);

    const std::string& id() const override { return id_; }
    const std::optional<std::string>& name() const { return name_; }
    const ImageHandle& icon() const { return icon_; }
    bool conflictsOnly() const { return conflictsOnly_; }
    bool hasChildren() const { return hasChildren_; }
    const std::vector<std::string>& changes() const { return changes_; }
    const std::shared_ptr<DiffSelectionModel>& selectionModel() const { return selectionModel_; }
    bool isEmpty() const { return changes_.empty(); }

    AttributedTextHandle properties;
    std::optional<std::string> counter;

    // The conflict image while the row's mode is `conflict`, else the status image.
    ImageHandle statusIcon() const;
    // Without a selection model: not modified, mode none, not selectable, not selected, hidden.
    bool isModified() const;
    std::int64_t mode() const override;
    bool isSelectable() const override;
    bool isSelected() const override;
    bool isHidden() const override;

    // Forward to the selection model, which announces the change to this row.
    void setMode(std::int64_t mode);
    void setIsSelectable(bool selectable);
    void setIsHidden(bool hidden);
    // The user interface binds the selection read-write, so an untick must reach the model.
    void setIsSelected(bool selected);

private:
    explicit DiffViewModel(Arguments arguments);

    std::string id_;
    std::optional<std::string> name_;
    ImageHandle icon_;
    ImageHandle statusIcon_;
    ImageHandle conflictIcon_;
    std::vector<std::string> changes_;
    bool hasChildren_;
    bool conflictsOnly_;
    std::shared_ptr<DiffSelectionModel> selectionModel_;
};

class SketchDocumentDiffViewModel {
public:
    // Without a selection model, a fresh one is made from the diff's changes and conflicts.
    SketchDocumentDiffViewModel(DocumentDiff diff, std::shared_ptr<DiffSelectionModel> selectionModel = nullptr);

    const DocumentDiff& document() const { return document_; }
    const std::shared_ptr<DiffSelectionModel>& selectionModel() const { return selectionModel_; }

    // The diff's fields and queries, unchanged.
    std::vector<std::string> changes() const { return document_->changes(); }
    const IdListMap& changesInfo() const { return document_->changesInfo; }
    const IdListMap& conflictsInfo() const { return document_->conflictsInfo; }
    const StringNode& tree() const { return document_->tree; }
    const std::optional<StringNode>& conflictsTree() const { return document_->conflictsTree; }
    const StringNode& baseTree() const { return document_->baseTree; }
    const StringNode& localTree() const { return document_->localTree; }
    const std::optional<StringNode>& remoteTree() const { return document_->remoteTree; }
    const LayerMap& baseLayers() const { return document_->baseLayers; }
    const LayerMap& localLayers() const { return document_->localLayers; }
    const LayerMap& remoteLayers() const { return document_->remoteLayers; }
    const ConflictMap& conflicts() const { return document_->conflicts; }
    const std::vector<std::string>& conflictsArray() const { return document_->conflictsArray; }
    const fundix::URL& localRawDiffUrl() const { return document_->localRawDiffUrl; }
    const std::optional<fundix::URL>& remoteRawDiffUrl() const { return document_->remoteRawDiffUrl; }
    const fundix::URL& localSummaryUrl() const { return document_->localSummaryUrl; }
    const std::optional<fundix::URL>& remoteSummaryUrl() const { return document_->remoteSummaryUrl; }
    DiffMode mode() const { return document_->mode; }
    bool isEmpty() const { return document_->isEmpty(); }
    bool visualChangesIsEmpty() const { return document_->visualChangesIsEmpty(); }

    // Every layer of the three sides; the base's wins, then the local's.
    LayerMap mergedLayers() const;
    // The greatest format description of the sides, the first of equals.
    std::optional<FileInfo> latestInfo() const;
    // The conflicts, then the stored modes, then unticked ids as `cancel`: what the diff tool gets.
    ConflictMap checkmarksState() const;
    // Conflicts without a stored mode other than `conflict`.
    int numberOfConflicts() const;
    bool hasResolvedConflicts() const;
    void resolveConflicts(ActionMode mode);
    void restartMerge();
    void resetSelection();

private:
    DocumentDiff document_;
    std::shared_ptr<DiffSelectionModel> selectionModel_;
};

}  // namespace tessel
