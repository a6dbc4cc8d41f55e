#pragma once
// The branch-head reducer: the one writer of branch and file records from branch changes. It reads the
// whole entity record through one closure and writes through a mutating view from another; its own
// state (`BranchHeadUpdateState`) has nothing in it and only serves to dispatch. It starts no
// operation and never blocks.

#include <functional>
#include <memory>

#include <fundix/Coding.h>
#include <store/Action.h>
#include <store/MutatingStore.h>
#include <tesselmodel/Identifier.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/BranchAction.h"
#include "tesselcore/LogInAction.h"

namespace tesselcore {

// The state the branch-head reducer is registered on: no fields. Coded as {}; reading accepts anything.
struct BranchHeadUpdateState {
    static constexpr std::string_view typeName = "BranchHeadUpdateState";
    static BranchHeadUpdateState empty() { return {}; }
    friend bool operator==(const BranchHeadUpdateState&, const BranchHeadUpdateState&) = default;
};
void encodeJson(fundix::Encoder& e, const BranchHeadUpdateState& state);
BranchHeadUpdateState decodeJson(const fundix::Decoder& d, fundix::Tag<BranchHeadUpdateState>);

struct BranchHeadAction {
    struct logInAction {
        LogInAction action;
    };
    // The project id is carried along for the host; the branch id alone names the record.
    struct branchAction {
        tessel::ProjectId projectId;
        tessel::BranchId branchId;
        BranchAction action;
    };
    // A request to the host: the branch has neither origin nor any document on disk.
    struct removeBranch {
        tessel::ProjectId projectId;
        tessel::BranchId branchId;
    };
    struct started {};
    STORE_ACTION(BranchHeadAction, BranchHeadUpdateState, logInAction, branchAction, removeBranch, started);
};

class BranchHeadReducer {
public:
    using View = store::DispatchingMutatingStore<BranchHeadUpdateState, BranchHeadAction>;
    // The entity record as it stands when the action arrives (read once per action, first).
    using GetContext = std::function<std::shared_ptr<const tessel::TesselState>(const View& view)>;
    // A mutating view of the entity record.
    using GetMutableStore = std::function<store::MutatingStore<tessel::TesselState>(const View& view)>;
    using Reduce = std::function<void(const BranchHeadAction& action, View view)>;

    BranchHeadReducer() = default;

    // The reduce function holds the two closures and nothing else.
    Reduce get(GetContext getContext, GetMutableStore getMutableStore) const;

    // The closures of a host whose entity record is the member `tessel` of its root state `Root`, a
    // sibling of the reducer's own state: the record is read in place, without a copy.
    template <class Root>
    static std::pair<GetContext, GetMutableStore> siblingOf(tessel::TesselState Root::*tessel);
};

template <class Root>
std::pair<BranchHeadReducer::GetContext, BranchHeadReducer::GetMutableStore> BranchHeadReducer::siblingOf(tessel::TesselState Root::*tessel) {
    GetMutableStore mutableStore = [tessel](const View& view) { return view.template parent<Root>()[tessel]; };
    GetContext context = [mutableStore](const View& view) {
        const tessel::TesselState* state = nullptr;
        mutableStore(view).withValue([&](const tessel::TesselState& s) { state = &s; });
        if (!state) return std::make_shared<const tessel::TesselState>();
        // Borrowed: the decisions that read it are taken before the reducer writes.
        return std::shared_ptr<const tessel::TesselState>(std::shared_ptr<const tessel::TesselState>(), state);
    };
    return {std::move(context), std::move(mutableStore)};
}

}  // namespace tesselcore
