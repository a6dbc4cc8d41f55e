/*
 * Keeps selected, selectable, hidden and action-mode entries keyed by diff id, and falls back to
 * defaults or to the document's conflicts where an id has no entry. Edits change a copy of a map,
 * or build a new one, and pass it to a setter that brackets the swap with change notifications on
 * the model. Edits by id, the two resets and the switch over all rows also notify the rows
 * concerned, which are held weakly and found by id.
 */
#include "tesselmodel/DiffSelectionModel.h"

#include <algorithm>

namespace tessel {

namespace {
// Builds a std::string to search by key type; the returned iterator points into the map, so it
// outlives that temporary.
template <class Map>
auto find(const Map& map, std::string_view id) {
    return map.find(std::string(id));
}
}  // namespace

std::shared_ptr<DiffSelectionModel> DiffSelectionModel::make(Arguments arguments) {
    return std::make_shared<DiffSelectionModel>(std::move(arguments));
}

DiffSelectionModel::DiffSelectionModel(Arguments a)
    : defaultSelectableState(a.selectableByDefault), defaultSelectedState(a.selectedByDefault),
      defaultHiddenState(a.hiddenByDefault), changes_(std::move(a.changes)), conflicts_(std::move(a.conflicts)),
      selectedIds_(std::move(a.selectedIds)), selectableIds_(std::move(a.selectableIds)),
      hiddenIds_(std::move(a.hiddenIds)), modes_(std::move(a.modes)) {}

void DiffSelectionModel::setSelectedIds(Flags flags) {
    willChangeValue("selectedIds");
    selectedIds_ = std::move(flags);
    didChangeValue("selectedIds");
}
void DiffSelectionModel::setSelectableIds(Flags flags) {
    willChangeValue("selectableIds");
    selectableIds_ = std::move(flags);
    didChangeValue("selectableIds");
}
void DiffSelectionModel::setHiddenIds(Flags flags) {
    willChangeValue("hiddenIds");
    hiddenIds_ = std::move(flags);
    didChangeValue("hiddenIds");
}
void DiffSelectionModel::setModes(Modes modes) {
    willChangeValue("modes");
    modes_ = std::move(modes);
    didChangeValue("modes");
}

bool DiffSelectionModel::isModified(std::string_view id) const {
    return std::find(changes_.begin(), changes_.end(), id) != changes_.end();
}

// A stored entry beats the default: with defaultSelectedState true, an entry of false gives false
// and no entry gives true.
bool DiffSelectionModel::isDiffSelected(std::string_view id) const {
    auto it = find(selectedIds_, id);
    return it != selectedIds_.end() ? it->second : defaultSelectedState;
}
bool DiffSelectionModel::isDiffSelectable(std::string_view id) const {
    auto it = find(selectableIds_, id);
    return it != selectableIds_.end() ? it->second : defaultSelectableState;
}
bool DiffSelectionModel::isDiffHidden(std::string_view id) const {
    auto it = find(hiddenIds_, id);
    return it != hiddenIds_.end() ? it->second : defaultHiddenState;
}

ActionMode DiffSelectionModel::diffActionMode(std::string_view id) const {
    // A stored raw value that names no mode ends here as none; it does not go on to the conflict
    // lookup.
    if (auto it = find(modes_, id); it != modes_.end()) return actionModeFromRawValue(it->second).value_or(ActionMode::none);
    if (auto it = find(conflicts_, id); it != conflicts_.end()) return actionModeAtPositionOf(it->second);
    return ActionMode::none;
}

std::shared_ptr<DiffSelectionObserver> DiffSelectionModel::observer(std::string_view id) const {
    auto it = observers_.find(id);
    return it == observers_.end() ? nullptr : it->second.lock();
}

// Each announcement looks the row up afresh: a row may be released or replaced in between.
void DiffSelectionModel::announceWill(std::string_view id, std::string_view key) const {
    if (auto row = observer(id)) row->willChangeValue(key);
}
void DiffSelectionModel::announceDid(std::string_view id, std::string_view key) const {
    if (auto row = observer(id)) row->didChangeValue(key);
}

// An absent value erases the entry, which brings the default back, while false is stored as an
// entry of its own. The row's notifications enclose the model's: row will, model will, swap, model
// did, row did.
void DiffSelectionModel::setFlag(Flags DiffSelectionModel::*map, void (DiffSelectionModel::*assign)(Flags),
                                 std::string_view key, std::string_view id, std::optional<bool> value) {
    announceWill(id, key);
    // Read after the row's announcement, so that a change its handler makes to the map is not
    // overwritten.
    Flags flags = this->*map;
    if (value)
        flags[std::string(id)] = *value;
    else
        flags.erase(std::string(id));
    (this->*assign)(std::move(flags));
    announceDid(id, key);
}

void DiffSelectionModel::setDiffSelected(std::string_view id, std::optional<bool> selected) {
    setFlag(&DiffSelectionModel::selectedIds_, &DiffSelectionModel::setSelectedIds, "isSelected", id, selected);
}
void DiffSelectionModel::setDiffSelectable(std::string_view id, std::optional<bool> selectable) {
    setFlag(&DiffSelectionModel::selectableIds_, &DiffSelectionModel::setSelectableIds, "isSelectable", id, selectable);
}
void DiffSelectionModel::setDiffHidden(std::string_view id, std::optional<bool> hidden) {
    setFlag(&DiffSelectionModel::hiddenIds_, &DiffSelectionModel::setHiddenIds, "isHidden", id, hidden);
}

void DiffSelectionModel::setActionMode(std::optional<ActionMode> mode, std::string_view id) {
    announceWill(id, "mode");
    // A row derives its statusIcon from its mode, so both keys are announced together.
    announceWill(id, "statusIcon");
    Modes modes = modes_;
    if (mode)
        modes[std::string(id)] = rawValue(*mode);
    else
        modes.erase(std::string(id));
    setModes(std::move(modes));
    announceDid(id, "mode");
    announceDid(id, "statusIcon");
}

void DiffSelectionModel::resetSelection() {
    // The ids are copied first because the swap discards the map they come from and the closing
    // announcements still need them. Ids without an entry already read as the default.
    std::vector<std::string> ids;
    for (const auto& [id, flag] : selectedIds_) ids.push_back(id);
    for (const auto& id : ids) announceWill(id, "isSelected");
    setSelectedIds({});
    for (const auto& id : ids) announceDid(id, "isSelected");
}

void DiffSelectionModel::resetActionModes() {
    std::vector<std::string> ids;
    for (const auto& [id, mode] : modes_) ids.push_back(id);
    for (const auto& id : ids) {
        announceWill(id, "mode");
        announceWill(id, "statusIcon");
    }
    setModes({});
    for (const auto& id : ids) {
        announceDid(id, "mode");
        announceDid(id, "statusIcon");
    }
}

void DiffSelectionModel::setAllSelectable(bool value) {
    // Strong references are collected first, so the rows live through the loop and a handler that
    // registers another row cannot disturb the iteration over observers_. Ids without a live row
    // get no entry, and defaultSelectableState stays as it is.
    std::vector<std::shared_ptr<DiffSelectionObserver>> rows;
    for (const auto& [id, weak] : observers_)
        if (auto row = weak.lock()) rows.push_back(std::move(row));
    for (const auto& row : rows) {
        row->willChangeValue("isSelectable");
        Flags flags = selectableIds_;
        flags[row->id()] = value;
        setSelectableIds(std::move(flags));
        row->didChangeValue("isSelectable");
    }
}

void DiffSelectionModel::enableSelection() { setAllSelectable(true); }
void DiffSelectionModel::disableSelection() { setAllSelectable(false); }

// Takes over the entries alone. Defaults, changes and conflicts stay this model's own, so an id
// without an entry can read differently in the two models.
void DiffSelectionModel::applyState(const DiffSelectionModel& other) {
    setSelectedIds(other.selectedIds_);
    setSelectableIds(other.selectableIds_);
    setHiddenIds(other.hiddenIds_);
    setModes(other.modes_);
}

void DiffSelectionModel::addObserver(const std::shared_ptr<DiffSelectionObserver>& row) {
    // Entries of released rows are dropped on the way; they would read as absent anyway.
    std::erase_if(observers_, [](const auto& entry) { return entry.second.expired(); });
    // A second row with the same id replaces the first, which then gets no more announcements.
    observers_.insert_or_assign(row->id(), row);
}

}  // namespace tessel
