/*
 * Answers which changes are selected and how many conflicts are open, and codes the model as JSON.
 * The state map holds explicit choices by id, and an id missing there falls back to a default.
 */
#include "tesselmodel/SelectionModel.h"

namespace tessel {

bool _SelectionModel::isDiffSelected(std::string_view id) const {
    auto it = state.find(std::string(id));
    return it != state.end() ? isSelected(it->second) : defaultSelectedState;
}

int _SelectionModel::numberOfConflicts() const {
    int open = 0;
    for (const auto& [id, ignored] : conflicts) {
        auto it = state.find(id);
        // A conflict is open until its state says otherwise. With conflicts a, b and c, and states
        // a = conflict and b = another value, a and c count, giving 2.
        if (it == state.end() || it->second == CheckmarkState::conflict) ++open;
    }
    return open;
}

SelectionModel makeSelectionModel(SelectionModelArguments a) {
    // Both changes and conflicts must be set, as they are dereferenced unchecked. The three flags
    // are positional, so swapping them would still compile.
    return SelectionModel(_SelectionModel{a.selectableByDefault, a.selectedByDefault, a.hiddenByDefault,
                                          std::move(*a.changes), std::move(*a.conflicts), std::move(a.state)});
}

void encodeJson(fundix::Encoder& e, const _SelectionModel& m) {
    e.encode("defaultSelectableState", m.defaultSelectableState);
    e.encode("defaultSelectedState", m.defaultSelectedState);
    e.encode("defaultHiddenState", m.defaultHiddenState);
    e.encode("changes", m.changes);
    e.encode("conflicts", m.conflicts);
    e.encode("state", m.state);
}

_SelectionModel decodeJson(const fundix::Decoder& d, fundix::Tag<_SelectionModel>) {
    return _SelectionModel{d.decode<bool>("defaultSelectableState"),
                           d.decode<bool>("defaultSelectedState"),
                           d.decode<bool>("defaultHiddenState"),
                           d.decode<std::vector<std::string>>("changes"),
                           d.decode<ConflictMap>("conflicts"),
                           d.decode<ConflictMap>("state")};
}

}  // namespace tessel
