/*
 * Applies branch actions to the branch and file tables, and asks for a branch to be removed when
 * it has lost its origin and nothing local depends on it. The reducer is a closure over two
 * accessors: getContext gives a snapshot for decisions, getMutableStore gives the live state for
 * writes. The branch is looked up again at the moment of writing, because the snapshot may lag
 * behind. Actions other than branchAction, and branch changes without a handler, pass through
 * without effect.
 */
#include "tesselcore/Sync/BranchHeadReducer.h"

#include <fundix/Assert.h>
#include <fundix/Overload.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace tesselcore {

using namespace tessel;
using store::EffectDispatchMethod;
using store::entryOf;

// The update state has no content to store: it is written as an empty object, and decoding ignores
// its input.
void encodeJson(fundix::Encoder& e, const BranchHeadUpdateState&) { e.makeObject(); }
BranchHeadUpdateState decodeJson(const fundix::Decoder&, fundix::Tag<BranchHeadUpdateState>) { return {}; }

STORE_ACTION_DEFINE(BranchHeadAction)

namespace {

// Whether any of the branch's documents has a copy on disk (an id without a record has none).
bool hasLocalCopy(const _Branch& branch, const TesselState& state) {
    for (const auto& id : branch.fileIds) {
        auto it = state.files.find(id);
        // A listed id may lack a record, so this moves on to the next id instead of ending the
        // search.
        if (it == state.files.end()) continue;
        if (it->second->local().ptrIfPresent()) return true;
    }
    return false;
}

// Sets or clears the commit a branch stems from. Branch and project must both be in the snapshot,
// since the project tells whether the branch is active.
void setOrigin(const BranchHeadAction::branchAction& change, const BranchAction::setOrigin& origin, const TesselState& snapshot,
               const BranchHeadReducer::View& store, const BranchHeadReducer::GetMutableStore& getMutableStore) {
    auto branch = snapshot.branches.find(change.branchId);
    if (branch == snapshot.branches.end()) return FUNDIX_ASSERT(false, "");
    auto project = snapshot.projects.find(branch->second->projectId());
    if (project == snapshot.projects.end()) return FUNDIX_ASSERT(false, "");
    if (!origin.commit) {
        // A project switching branches has no active branch.
        const BranchId* active = project->second->branch.id();
        const bool isActive = active && *active == change.branchId;
        // A cleared origin removes the branch only when it is inactive and has no document on
        // disk. An active branch, or one with a single local copy, stays and just gets an empty
        // origin.
        if (!isActive && !hasLocalCopy(*branch->second, snapshot)) {
            store.dispatch(EffectDispatchMethod::inCurrentScope(), BranchHeadAction::removeBranch{project->second->id(), change.branchId});
            return;
        }
    }
    // An unchanged origin ends here, so no write reaches the store.
    if (branch->second->origin == origin.commit) return;
    auto target = getMutableStore(store)[&TesselState::branches][entryOf<std::map<BranchId, fundix::Box<_Branch>>>(change.branchId)].unwrapped();
    if (!target) return;  // gone since the snapshot: nothing to write
    (*target)[store::boxed(&_Branch::origin)].set(origin.commit);
}

}  // namespace

// The returned closure owns both accessors and can outlive this reducer object.
BranchHeadReducer::Reduce BranchHeadReducer::get(GetContext getContext, GetMutableStore getMutableStore) const {
    return [getContext = std::move(getContext), getMutableStore = std::move(getMutableStore)](const BranchHeadAction& action, View store) {
        const auto snapshot = getContext(store);
        auto* change = action.as<BranchHeadAction::branchAction>();
        if (!change) return;
        using Branches = std::map<BranchId, fundix::Box<_Branch>>;
        // Resolved on demand against the live store, and empty when the branch has no record. Only
        // the handlers that need nothing but the branch use it.
        auto branchView = [&] { return getMutableStore(store)[&TesselState::branches][entryOf<Branches>(change->branchId)].unwrapped(); };
        std::visit(fundix::Overload{
                       [&](const BranchAction::setOrigin& origin) { setOrigin(*change, origin, *snapshot, store, getMutableStore); },
                       [&](const BranchAction::setDisplayName& name) {
                           auto branch = branchView();
                           if (!branch) return FUNDIX_ASSERT(false, "");
                           (*branch)[store::boxed(&_Branch::displayName)].set(name.displayName);
                           (*branch)[store::boxed(&_Branch::discussionId)].set(name.discussionId);
                           (*branch)[store::boxed(&_Branch::isRemoved)].set(name.isRemoved);
                           (*branch)[store::boxed(&_Branch::remoteId)].set(name.remoteId);
                       },
                       [&](const BranchAction::addFile& add) {
                           // One root view serves both tables, so the file and the branch's list
                           // are changed in the same state.
                           auto root = getMutableStore(store);
                           auto branch = root[&TesselState::branches][entryOf<Branches>(change->branchId)].unwrapped();
                           // Checked before the file is stored, so a missing branch does not leave
                           // a file that no branch lists.
                           if (!branch) return FUNDIX_ASSERT(false, "");
                           const FileId id = add.file->id();
                           auto files = root[&TesselState::files];
                           bool exists = false;
                           files.withValue([&](const std::map<FileId, fundix::Box<_File>>& f) { exists = f.contains(id); });
                           if (exists) FUNDIX_ASSERT(false, "");  // replaced, and the id kept once
                           // The record is written before its id joins the branch, so the list
                           // does not name a file that is still to be stored.
                           files.set(std::optional(add.file), id);
                           (*branch)[store::boxed(&_Branch::fileIds)].insert(id);
                       },
                       [&](const BranchAction::removeFile& remove) {
                           auto root = getMutableStore(store);
                           // The record is removed before the branch is looked up, so it goes even
                           // when the branch is missing.
                           root[&TesselState::files].removeValue(remove.id);
                           auto branch = root[&TesselState::branches][entryOf<Branches>(change->branchId)].unwrapped();
                           if (!branch) return FUNDIX_ASSERT(false, "");
                           (*branch)[store::boxed(&_Branch::fileIds)].remove(remove.id);
                       },
                       [&](const BranchAction::setStashDir& stash) {
                           auto branch = branchView();
                           if (!branch) return FUNDIX_ASSERT(false, "");
                           (*branch)[store::boxed(&_Branch::stashDir)].set(stash.url);
                       },
                       [](const auto&) {},
                   },
                   change->action.value);
    };
}

}  // namespace tesselcore
