/*
 * Presents one diff as a row and a whole document diff as a merge view, both backed by a
 * DiffSelectionModel that holds the changeable state. A row stores its own texts and icons but
 * reads and writes its flags and mode through the model by id. The document view combines the
 * fixed conflicts of the diff with the model's stored modes to tell which conflicts are still
 * open.
 */
#include "tesselmodel/DiffViewModel.h"

namespace tessel {

DiffViewModel::DiffViewModel(Arguments a)
    : properties(std::move(a.properties)), id_(std::move(a.id)), name_(std::move(a.name)), icon_(std::move(a.icon)),
      statusIcon_(std::move(a.statusIcon)), conflictIcon_(std::move(a.conflictIcon)), changes_(std::move(a.changes)),
      hasChildren_(a.hasChildren), conflictsOnly_(a.conflictsOnly), selectionModel_(std::move(a.selectionModel)) {}

std::shared_ptr<DiffViewModel> DiffViewModel::make(Arguments arguments) {
    std::shared_ptr<DiffViewModel> row(new DiffViewModel(std::move(arguments)));
    // Registration needs the owning shared_ptr, which does not exist yet inside the constructor.
    if (row->selectionModel_) row->selectionModel_->addObserver(row);
    return row;
}

ImageHandle DiffViewModel::statusIcon() const {
    if (selectionModel_ && selectionModel_->diffActionMode(id_) == ActionMode::conflict) return conflictIcon_;
    return statusIcon_;
}

bool DiffViewModel::isModified() const { return selectionModel_ && selectionModel_->isModified(id_); }

std::int64_t DiffViewModel::mode() const {
    return rawValue(selectionModel_ ? selectionModel_->diffActionMode(id_) : ActionMode::none);
}

bool DiffViewModel::isSelectable() const { return selectionModel_ && selectionModel_->isDiffSelectable(id_); }
bool DiffViewModel::isSelected() const { return selectionModel_ && selectionModel_->isDiffSelected(id_); }
// Without a model a row counts as hidden, whereas the other flags read false.
bool DiffViewModel::isHidden() const { return !selectionModel_ || selectionModel_->isDiffHidden(id_); }

void DiffViewModel::setMode(std::int64_t mode) {
    // While this row is the registered one, setActionMode announces "statusIcon" to it as well, so
    // the notifications nest and each will needs its did.
    willChangeValue("statusIcon");
    if (selectionModel_) selectionModel_->setActionMode(static_cast<ActionMode>(mode), id_);
    didChangeValue("statusIcon");
}

// Like the two setters below, stores an explicit entry for true and false alike, so it cannot
// bring the default back.
void DiffViewModel::setIsSelectable(bool selectable) {
    if (selectionModel_) selectionModel_->setDiffSelectable(id_, selectable);
}
void DiffViewModel::setIsHidden(bool hidden) {
    if (selectionModel_) selectionModel_->setDiffHidden(id_, hidden);
}
void DiffViewModel::setIsSelected(bool selected) {
    if (selectionModel_) selectionModel_->setDiffSelected(id_, selected);
}

SketchDocumentDiffViewModel::SketchDocumentDiffViewModel(DocumentDiff diff,
                                                         std::shared_ptr<DiffSelectionModel> selectionModel)
    : document_(std::move(diff)), selectionModel_(std::move(selectionModel)) {
    // Reads from document_ because diff has already been moved from.
    if (!selectionModel_)
        selectionModel_ = DiffSelectionModel::make({.changes = document_->changes(), .conflicts = document_->conflicts});
}

LayerMap SketchDocumentDiffViewModel::mergedLayers() const {
    LayerMap merged = document_->baseLayers;
    // insert keeps entries that exist, so base wins over local and local over remote: an id in all
    // three maps yields the base layer.
    merged.insert(document_->localLayers.begin(), document_->localLayers.end());
    merged.insert(document_->remoteLayers.begin(), document_->remoteLayers.end());
    return merged;
}

std::optional<FileInfo> SketchDocumentDiffViewModel::latestInfo() const {
    std::optional<FileInfo> latest;
    // A migrated side counts with its target info. The strict comparison keeps the earlier side on
    // a tie, in the order base, local, remote.
    for (const auto* side : {&document_->base, &document_->local, &document_->remote})
        if (auto info = side->info(); info && (!latest || *info > *latest)) latest = std::move(info);
    return latest;
}

ConflictMap SketchDocumentDiffViewModel::checkmarksState() const {
    // Later steps override earlier ones: the document's state, then a stored mode that maps to a
    // checkmark, then cancel for an id explicitly deselected. An id that is deselected only by
    // default is not touched.
    ConflictMap state = document_->conflicts;
    for (const auto& [id, raw] : selectionModel_->modes())
        if (auto checkmark = checkmarkStateAt(raw)) state[id] = *checkmark;
    for (const auto& [id, selected] : selectionModel_->selectedIds())
        if (!selected) state[id] = CheckmarkState::cancel;
    return state;
}

namespace {
// A stored mode that is a mode and not `conflict` resolves its conflict.
bool resolves(const DiffSelectionModel::Modes& modes, const std::string& id) {
    auto it = modes.find(id);
    if (it == modes.end()) return false;
    auto mode = actionModeFromRawValue(it->second);
    return mode && *mode != ActionMode::conflict;
}
}  // namespace

// Of three conflicts, one stored with a resolving mode, one stored as `conflict` and one without
// an entry, two are open.
int SketchDocumentDiffViewModel::numberOfConflicts() const {
    int open = 0;
    for (const auto& [id, state] : document_->conflicts)
        if (!resolves(selectionModel_->modes(), id)) ++open;
    return open;
}

bool SketchDocumentDiffViewModel::hasResolvedConflicts() const {
    for (const auto& [id, state] : document_->conflicts)
        if (resolves(selectionModel_->modes(), id)) return true;
    return false;
}

// Overwrites modes already chosen for these ids, and notifies once per conflict, not once for the
// whole batch.
void SketchDocumentDiffViewModel::resolveConflicts(ActionMode mode) {
    for (const auto& [id, state] : document_->conflicts) selectionModel_->setActionMode(mode, id);
}

// Drops the stored modes of ids outside the conflicts too; afterwards every conflict of the
// document counts as open again.
void SketchDocumentDiffViewModel::restartMerge() { selectionModel_->resetActionModes(); }
void SketchDocumentDiffViewModel::resetSelection() { selectionModel_->resetSelection(); }

}  // namespace tessel
