#include "tesselcore/SyncItemReducer.h"

#include <fundix/Assert.h>

namespace tesselcore {

bool isRunningLoad(SyncItemState state) {
    using S = SyncItemState;
    return state == S::generatingLocalPreviews || state == S::loading3wayDiff || state == S::loadingLocalDiff || state == S::loadingRemoteDiff;
}

store::Reducer<SyncItemReducerAction, SyncItemEffect> SyncItemReducer::reducer(GetContext getContext) const {
    return store::Reducer<SyncItemReducerAction, SyncItemEffect>([getContext = std::move(getContext)](const SyncItemReducerAction&, View store) {
        auto context = getContext(store);
        FUNDIX_ASSERT(false, "not built yet");
    });
}

void SyncItemReducer::enterState(SyncItemState, View&, const Context&) { FUNDIX_ASSERT(false, "not built yet"); }
void SyncItemReducer::updateFromFileState(View&, const Context&) { FUNDIX_ASSERT(false, "not built yet"); }
void SyncItemReducer::cancelRunningWork(View&, const Context&) { FUNDIX_ASSERT(false, "not built yet"); }
void SyncItemReducer::applySelectionModel(const fundix::Box<tessel::_DocumentDiff>&, const std::optional<fundix::Box<tessel::_SelectionModel>>&,
                                          View&, const Context&) {
    FUNDIX_ASSERT(false, "not built yet");
}

SyncItemSelectionState SyncItemReducer::selectionState(const tessel::_SelectionModel& selection) {
    if (selection.changes.empty()) return SyncItemSelectionState::off;
    bool first = selection.isDiffSelected(selection.changes.front());
    for (const auto& id : selection.changes)
        if (selection.isDiffSelected(id) != first) return SyncItemSelectionState::mixed;
    return first ? SyncItemSelectionState::on : SyncItemSelectionState::off;
}

}  // namespace tesselcore
