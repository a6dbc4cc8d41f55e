#pragma once
// A test application's root: the fields on which a host registers the core's reducers, an action that
// carries the core's root action (and the application's start), the lifter between the two, and the
// host lifter of one case of the core's action onto its field.

#include <optional>
#include <type_traits>
#include <utility>

#include <store/Lifter.h>
#include <tesselcore/AutoGetReducer.h>
#include <tesselcore/Loaders/LoaderJobs.h>
#include <tesselcore/Merge/MergeBranchModel.h>
#include <tesselcore/TesselAction.h>

namespace app_root {

struct AppState {
    tessel::TesselState tesselState;
    tesselcore::FSEventState fsEventState;
    tesselcore::FileInfoState fileInfoState;
    tesselcore::FastDiffModel fastDiffState;
    tesselcore::DiffModel diffState;
    tesselcore::ThreeWayDiffModel threeWayDiffState;
    tesselcore::BranchHeadUpdateState branchHeads;
    tesselcore::GetFileModel downloads;
    tesselcore::GhostFileModel ghosts;
    tesselcore::SyncModels syncModel;
    tesselcore::PreviewModel previewState;
    tesselcore::CheckmarksModel checkmarksState;
    std::optional<tesselcore::MergeBranchModel> mergeModel;
    tesselcore::AutoGetState autoGet;
};

struct AppAction {
    struct started {
        bool hidden = false;
    };
    struct tesselAction {
        tesselcore::TesselAction action;
    };
    STORE_ACTION(AppAction, AppState, started, tesselAction);
};

// The application's lifter: the start and the core's actions come down on the shared state, and every
// core action goes up wrapped.
class AppTesselLifter final : public store::Lifter<AppAction, tesselcore::TesselAction> {
public:
    std::optional<std::pair<tesselcore::TesselAction, store::DispatchingMutatingStore<tessel::TesselState, tesselcore::TesselAction>>> preview(
        const AppAction& action, const store::DispatchingMutatingStore<AppState, AppAction>& store) const override;
    std::optional<std::pair<AppAction, store::Store<AppState>>> review(const tesselcore::TesselAction& action,
                                                                       const store::Store<tessel::TesselState>& store) const override;
    std::optional<store::Effect<AppAction>> flatMap(store::Effect<tesselcore::TesselAction> effect, const tessel::TesselState&) const override;
};

// The root action of a core action.
inline AppAction wrap(tesselcore::TesselAction action) { return AppAction(AppAction::tesselAction{std::move(action)}); }

// A host lifter's case path: the case `Case` of the core's action, inside the application's action.
template <class Case>
auto viaTessel() {
    auto inner = store::casePath<tesselcore::TesselAction, Case>();
    using Child = std::remove_cvref_t<decltype(*inner.extract(std::declval<tesselcore::TesselAction>()))>;
    return store::CasePath<AppAction, Child>{
        [inner](Child c) { return wrap(inner.embed(std::move(c))); },
        [inner](const AppAction& a) -> std::optional<Child> {
            if (auto* t = a.as<AppAction::tesselAction>()) return inner.extract(t->action);
            return std::nullopt;
        }};
}

}  // namespace app_root
