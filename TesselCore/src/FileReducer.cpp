/*
 * Applies file actions to the state: it edits a file's record in place and, on removal, may also
 * take the file out of its branch. An action arrives through the closure from reducer(), or is
 * first unpacked from a ProjectsAction by preview(), which pairs it with the store. reduce() then
 * filters it, finds the record by id and runs the matching case. Several cases write first and
 * then read the record back, so the order of their steps matters.
 */
#include "tesselcore/FileReducer.h"

#include <map>

#include <fundix/Assert.h>
#include <fundix/Overload.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>

namespace tesselcore {

STORE_STRUCT_ACTION_DEFINE(FileReducerAction)

FileReducerAction::Name decodeJson(const fundix::Decoder& d, fundix::Tag<FileReducerAction::Name>) { return {d.decode<std::string>()}; }

using fundix::Box;
using fundix::LocalFileRef;
using tessel::_Branch;
using tessel::_File;
using tessel::BranchId;
using tessel::FileId;
using tessel::RepoFileRef;
using tessel::TesselState;

namespace {

using FileTable = std::map<FileId, Box<_File>>;
using BranchTable = std::map<BranchId, Box<_Branch>>;
using FileView = store::MutatingStore<Box<_File>>;

// The condition is always false, so each call is a failed assertion; `line` makes it point at the
// caller instead of this helper.
void reportMissing(int line) {
    fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, line);
}

// `local` is written every time: it names the document on disk even when the reference is equal.
void writeLocal(const FileView& file, LocalFileRef local) {
    file.modify([&](Box<_File>& f) { f.mutate().setLocal(std::move(local)); });
}
void writeHeadIfNeeded(const FileView& file, RepoFileRef head) { file[store::boxed(&_File::head)].setIfNeeded(std::move(head)); }
void clearRemoteModificationsIfNeeded(const FileView& file) {
    file[store::boxed(&_File::hasRemoteModifications)].setIfNeeded(std::nullopt);
}
// Modifies the record only when the flag is on; a record that can't be read counts as off.
void clearAutoGetIfNeeded(const FileView& file) {
    if (file.withValue([](const Box<_File>& f) { return f->shouldAutoGet(); }).value_or(false))
        file.modify([](Box<_File>& f) { f.mutate().setShouldAutoGet(false); });
}

// Ends in one of two ways: a file with an origin keeps its record and loses its local side, while
// a local-only file disappears from the state. The branch is looked up before any write, so a
// missing branch leaves the record untouched in both cases.
void fileRemoved(const FileId& id, const FileView& file, const FileReducer::View& state) {
    BranchId branchId;
    RepoFileRef origin;
    file.withValue([&](const Box<_File>& f) {
        branchId = f->branchId;
        origin = f->origin();
    });
    auto branch = state[&TesselState::branches][store::entryOf<BranchTable>(branchId)].unwrapped();
    if (!branch) return reportMissing(__LINE__);  // the record's branch is gone
    if (!origin.isNone()) {
        // Still in the repository: only the local side goes.
        writeLocal(file, LocalFileRef::none());
        // With head empty, a later `setLocal` or `fileUpdated` takes it from the origin again.
        file[store::boxed(&_File::head)].set(RepoFileRef::none());
        clearRemoteModificationsIfNeeded(file);
        return;
    }
    // The id lives in two places, the file table and its branch's list; dropping just one would
    // leave a dangling id or an unlisted record. `file` must not be used after this.
    state[&TesselState::files].removeValue(id);
    (*branch)[store::boxed(&_Branch::fileIds)].remove(id);
}

}  // namespace

void FileReducer::reduce(const FileReducerAction& action, const View& state) const {
    const FileId& id = action.fileId;
    // Requests, progress and notices are other reducers' business; only record changes are read here.
    bool reportsMissing = false;
    // Sorts the action before the state is touched. An action type handled in the second visit
    // must also be listed here, or it is dropped as not handled, without an error.
    bool handled = std::visit(fundix::Overload{
                                  [](const FileAction::fileDownloaded&) { return true; },
                                  [](const FileAction::fileUpdated&) { return true; },
                                  [](const FileAction::setAutoget&) { return true; },
                                  [](const FileAction::fileRemoved&) { return true; },
                                  [&](const FileAction::setLocal&) { return reportsMissing = true; },
                                  [&](const FileAction::setOrigin&) { return reportsMissing = true; },
                                  [&](const FileAction::update&) { return reportsMissing = true; },
                                  [](const auto&) { return false; },
                              },
                              action.action.value);
    if (!handled) return;
    auto file = state[&TesselState::files][store::entryOf<FileTable>(id)].unwrapped();
    if (!file) {
        // Only `setLocal`, `setOrigin` and `update` treat an unknown id as an error; a download,
        // update, removal or autoget change for a file that is gone is ignored.
        if (reportsMissing) reportMissing(__LINE__);
        return;
    }
    const FileView& record = *file;
    // Returns a snapshot, so call it again after a write whose result you need. It dereferences
    // unchecked, relying on the record staying in the table; only the removal case takes it out,
    // and that case doesn't call this.
    auto current = [&] { return *record.withValue([](const Box<_File>& f) { return f; }); };

    std::visit(fundix::Overload{
                   [&](const FileAction::fileDownloaded& a) {
                       writeLocal(record, LocalFileRef::pointer(a.to));
                       writeHeadIfNeeded(record, RepoFileRef(a.from));
                       clearAutoGetIfNeeded(record);
                       // Must be read after head is written, since the test below compares the new
                       // head. If the origin is at B and the download came from A, head becomes A
                       // and the remote modifications stay; if it came from B, they are cleared.
                       Box<_File> f = current();
                       if (f->origin() == f->head) clearRemoteModificationsIfNeeded(record);
                   },
                   [&](const FileAction::fileUpdated& a) {
                       writeLocal(record, LocalFileRef::pointer(a.to));
                       Box<_File> f = current();
                       // With head at A and origin at B, a plain update keeps A and the remote
                       // modifications, while `resetHead` moves head to B and clears them. An
                       // empty head is always filled from the origin.
                       if (a.resetHead || f->head.isNone()) {
                           writeHeadIfNeeded(record, f->origin());
                           clearRemoteModificationsIfNeeded(record);
                       }
                       clearAutoGetIfNeeded(record);
                   },
                   [&](const FileAction::setLocal& a) {
                       writeLocal(record, a.local);
                       Box<_File> f = current();
                       // An existing head is kept, and unlike `fileUpdated` this leaves remote
                       // modifications and autoget alone.
                       if (f->head.isNone()) writeHeadIfNeeded(record, f->origin());
                   },
                   [&](const FileAction::setOrigin& a) {
                       // A record with a local side is expected to get its origin through
                       // `update`, which sets both together.
                       bool hasLocal = !current()->local().isEmpty();
                       FUNDIX_ASSERT(!hasLocal, "origin shouldn't be modified directly for a local file");
                       record.modify([&](Box<_File>& f) { f.mutate().setOrigin(a.origin); });
                   },
                   [&](const FileAction::setAutoget& a) {
                       record.modify([&](Box<_File>& f) { f.mutate().setShouldAutoGet(a.value); });
                   },
                   [&](const FileAction::update& a) {
                       // One check of the pair after both writes: an update that moves a record from
                       // local-only to repository-only is sound, whatever the order of its writes.
                       record.modify([&](Box<_File>& f) { f.mutate().setLocalAndOrigin(a.local, a.origin); });
                       // Head and remote modifications come straight from the action here; nothing
                       // is derived from the origin, as it is in the cases above.
                       writeHeadIfNeeded(record, a.head);
                       record[store::boxed(&_File::hasRemoteModifications)].setIfNeeded(a.hasRemoteModifications);
                   },
                   [&](const FileAction::fileRemoved&) { fileRemoved(id, record, state); },
                   [](const auto&) {},
               },
               action.action.value);
}

// The closure shares ownership, so the reducer lives as long as the returned function. The pointer
// must not be null, as it is dereferenced on each call.
std::function<void(const FileReducerAction&, FileReducer::View)> FileReducer::reducer(std::shared_ptr<const FileReducer> reducer) {
    return [reducer = std::move(reducer)](const FileReducerAction& action, View state) { reducer->reduce(action, state); };
}

std::optional<std::pair<FileReducerAction, store::DispatchingMutatingStore<FileReducerActionLifter::State, ProjectsAction>>>
FileReducerActionLifter::preview(const ProjectsAction& action, const store::DispatchingMutatingStore<State, ProjectsAction>& store) const {
    // Project actions other than `fileAction` yield nullopt; for a match, the store is handed on
    // as it came.
    auto* file = action.as<ProjectsAction::fileAction>();
    if (!file) return std::nullopt;
    return std::pair{FileReducerAction{file->id, file->action}, store};
}

}  // namespace tesselcore
