#pragma once
// The user's decisions on the changes and conflicts of one document diff, as a value kept in a
// copy-on-write box beside the diff and coded with it.

#include <string>
#include <string_view>
#include <vector>

#include <fundix/Box.h>
#include <fundix/Coding.h>
#include <fundix/Required.h>

#include "tesselmodel/CheckmarkState.h"
#include "tesselmodel/DocumentDiff.h"

namespace tessel {

struct _SelectionModel {
    bool defaultSelectableState = true;
    bool defaultSelectedState = true;
    bool defaultHiddenState = false;
    std::vector<std::string> changes;  // fixed once made
    ConflictMap conflicts;             // fixed once made
    ConflictMap state;

    bool isEmpty() const { return state.empty(); }
    // The recorded decision's `isSelected`, else the default.
    bool isDiffSelected(std::string_view id) const;
    // Conflicts without a recorded decision, or whose decision is still `conflict`.
    int numberOfConflicts() const;

    friend bool operator==(const _SelectionModel&, const _SelectionModel&) = default;
};

using SelectionModel = fundix::Box<_SelectionModel>;

// The arguments of `makeSelectionModel`; the changes and the conflicts have no default.
struct SelectionModelArguments {
    fundix::Required<std::vector<std::string>> changes;
    fundix::Required<ConflictMap> conflicts;
    bool selectableByDefault = true;
    bool selectedByDefault = true;
    bool hiddenByDefault = false;
    ConflictMap state = {};
};

SelectionModel makeSelectionModel(SelectionModelArguments arguments);

// The six fields by name, all required.
void encodeJson(fundix::Encoder& e, const _SelectionModel& model);
_SelectionModel decodeJson(const fundix::Decoder& d, fundix::Tag<_SelectionModel>);

}  // namespace tessel
