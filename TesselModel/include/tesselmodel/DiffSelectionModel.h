#pragma once
// What the user decided, item by item, while looking at one document diff: selected, selectable,
// hidden and the action mode. Shared by the diff view models, their rows and the change inspector;
// each change of an item is announced to the row registered for the item's id, and each assignment
// of one of the four maps to the model's own listeners under the map's name.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesselmodel/CheckmarkState.h"
#include "tesselmodel/KeyValueObserving.h"

namespace tessel {

// A row of a diff as the selection model sees it: its id, and the keys it is told about ("mode",
// "statusIcon", "isSelected", "isSelectable", "isHidden").
class DiffSelectionObserver : public KeyValueObservable {
public:
    virtual const std::string& id() const = 0;
    virtual std::int64_t mode() const = 0;
    virtual bool isSelected() const = 0;
    virtual bool isSelectable() const = 0;
    virtual bool isHidden() const = 0;
};

class DiffSelectionModel : public KeyValueObservable {
public:
    using Flags = std::map<std::string, bool>;
    using Modes = std::map<std::string, std::int64_t>;

    struct Arguments {
        std::vector<std::string> changes;
        ConflictMap conflicts;
        Flags selectedIds = {};
        Flags selectableIds = {};
        Flags hiddenIds = {};
        Modes modes = {};
        bool selectableByDefault = true;
        bool selectedByDefault = true;
        bool hiddenByDefault = false;
    };

    static std::shared_ptr<DiffSelectionModel> make(Arguments arguments);
    explicit DiffSelectionModel(Arguments arguments);

    const std::vector<std::string>& changes() const { return changes_; }
    const ConflictMap& conflicts() const { return conflicts_; }

    bool defaultSelectableState = true;
    bool defaultSelectedState = true;
    bool defaultHiddenState = false;

    // The observable maps: each assignment is announced to the model's listeners under its name
    // ("selectedIds", "selectableIds", "hiddenIds", "modes"), and to no row.
    const Flags& selectedIds() const { return selectedIds_; }
    const Flags& selectableIds() const { return selectableIds_; }
    const Flags& hiddenIds() const { return hiddenIds_; }
    const Modes& modes() const { return modes_; }
    void setSelectedIds(Flags flags);
    void setSelectableIds(Flags flags);
    void setHiddenIds(Flags flags);
    void setModes(Modes modes);

    bool isModified(std::string_view id) const;
    bool isDiffSelected(std::string_view id) const;
    bool isDiffSelectable(std::string_view id) const;
    bool isDiffHidden(std::string_view id) const;
    // The stored mode (none when it is no mode), else the conflict's state by position, else none.
    ActionMode diffActionMode(std::string_view id) const;

    // Store the flag, or with none remove it so the default applies; announced to the id's row.
    void setDiffSelected(std::string_view id, std::optional<bool> selected);
    void setDiffSelectable(std::string_view id, std::optional<bool> selectable);
    void setDiffHidden(std::string_view id, std::optional<bool> hidden);
    // Store the mode (`none` as 13), or with none remove it; announces "mode" and "statusIcon".
    void setActionMode(std::optional<ActionMode> mode, std::string_view id);

    void resetSelection();
    void resetActionModes();
    // Every registered row becomes selectable (or not), one assignment per row.
    void enableSelection();
    void disableSelection();
    // Copies the other model's four maps; nothing is announced to the rows.
    void applyState(const DiffSelectionModel& other);

    // Registers the row under its id, replacing any row registered there; held weakly.
    void addObserver(const std::shared_ptr<DiffSelectionObserver>& observer);

private:
    std::shared_ptr<DiffSelectionObserver> observer(std::string_view id) const;
    void announceWill(std::string_view id, std::string_view key) const;
    void announceDid(std::string_view id, std::string_view key) const;
    void setFlag(Flags DiffSelectionModel::*map, void (DiffSelectionModel::*assign)(Flags), std::string_view key,
                 std::string_view id, std::optional<bool> value);
    void setAllSelectable(bool value);

    std::vector<std::string> changes_;
    ConflictMap conflicts_;
    Flags selectedIds_;
    Flags selectableIds_;
    Flags hiddenIds_;
    Modes modes_;
    std::map<std::string, std::weak_ptr<DiffSelectionObserver>, std::less<>> observers_;
};

}  // namespace tessel
