/*
 * Tells the file state reducer which files to update. One subscription follows the set of files on
 * the active branches and sends the files that joined and left it; the other watches file records
 * and sends those whose local file, head or origin changed. Both share the tracked set, which the
 * first replaces and the second reads, and both do their work on the given queue. fileState is the
 * reading side: it returns what the reducer has published and asks for an update when there is
 * nothing yet.
 */
#include "tesselcore/FileState/FileStateReducerObserver.h"

#include <fundix/Atomic.h>
#include <store/Boxed.h>
#include <store/DictionaryStore.h>
#include <store/StorePublisher.h>
#include <store/ZipMany.h>

#include "tesselcore/FileState/FileStateAction.h"
#include "tesselcore/Sync/SyncPublishers.h"

namespace tesselcore {

using namespace tessel;
using store::entryOf;
using store::AnyPublisher;
using store::KeyPath;
using store::Never;

namespace {

using FileSet = std::set<FileId>;
using Tracked = fundix::Atomic<FileSet>;

// local() is an accessor and not a data member, so the path is built by hand and is read-only.
KeyPath<fundix::Box<_File>, fundix::LocalFileRef> fileLocal() {
    return store::boxed<_File>().appending(KeyPath<_File, fundix::LocalFileRef>::readOnly(
        "_File.local", [](const _File& f) -> const fundix::LocalFileRef& { return f.local(); }));
}
KeyPath<fundix::Box<_File>, RepoFileRef> fileOrigin() {
    return store::boxed<_File>().appending(
        KeyPath<_File, RepoFileRef>::readOnly("_File.origin", [](const _File& f) -> const RepoFileRef& { return f.origin(); }));
}

// The union of the files of the branches the user's projects are on, after every change of it.
AnyPublisher<FileSet, Never> followedFiles(const store::Store<TesselState>& state) {
    // Goes in two stages, from project ids to branches and from branches to file ids.
    // flatMapLatest drops the subscriptions made for the previous ids whenever new ids arrive.
    return activeUserProjectIds(state)
        .flatMapLatest([state](const std::set<ProjectId>& ids) {
            std::vector<AnyPublisher<std::optional<ActiveBranch>, Never>> branches;
            for (const auto& id : ids)
                branches.push_back(state[&TesselState::projects][entryOf<std::map<ProjectId, fundix::Box<_Project>>>(id)]
                                        [store::boxed(&_Project::branch)]
                                            .publisher());
            return store::zip(std::move(branches)).erased();
        })
        .map([](const std::vector<std::optional<ActiveBranch>>& branches) {
            // A project switching branches, or on none, contributes nothing.
            std::vector<BranchId> ids;
            for (const auto& b : branches)
                if (b && b->id()) ids.push_back(*b->id());
            return ids;
        })
        .flatMapLatest([state](const std::vector<BranchId>& ids) {
            std::vector<AnyPublisher<std::optional<FileSet>, Never>> files;
            for (const auto& id : ids)
                files.push_back(state[&TesselState::branches][entryOf<std::map<BranchId, fundix::Box<_Branch>>>(id)]
                                     [store::boxed(&_Branch::fileIds)]
                                         .publisher());
            return store::zip(std::move(files)).erased();
        })
        .map([](const std::vector<std::optional<FileSet>>& sets) {
            // A set, so a file that is on two branches is counted once.
            FileSet all;
            for (const auto& s : sets)
                if (s) all.insert(s->begin(), s->end());
            return all;
        });
}

}  // namespace

FileStateReducerObserver::FileStateReducerObserver(const store::Store<TesselState>& state, fundix::DispatchQueuePtr queue) {
    // Shared by the closures of both subscriptions, which keep it alive.
    auto tracked = std::make_shared<Tracked>();
    auto model = state[&TesselState::fileStates];

    auto chain = followedFiles(state).sink([queue, tracked, model](FileSet next) {
        queue->async([tracked, model, next = std::move(next)] {
            FileStateAction::updateFileStates update;
            bool changed = tracked->mutating([&](FileSet& current) {
                // Set even when nothing has left, unlike in the record observer below, which
                // passes no outdated set.
                update.outdated.emplace();
                // set_difference needs sorted input, which std::set gives. With {1, 2, 3} tracked
                // and {2, 3, 4} arriving, ids becomes {4} and outdated {1}.
                std::set_difference(next.begin(), next.end(), current.begin(), current.end(), std::inserter(update.ids, update.ids.end()));
                std::set_difference(current.begin(), current.end(), next.begin(), next.end(),
                                    std::inserter(*update.outdated, update.outdated->end()));
                // Replaced in the same mutating call as the comparison, so each update is measured
                // against the set the previous one left.
                current = next;
                return !update.ids.empty() || !update.outdated->empty();
            });
            // Dispatched after the tracked set has been released, and not at all when the two sets
            // are equal.
            if (changed) model.dispatch(FileStateAction(std::move(update)));
        });
    });
    observers.push_back(chain);

    // The observed values come with each change, so a write of a file record that leaves all three
    // as they were (its flags, its uploads) asks for nothing.
    auto options = store::StoreObservingOptions::oldValue | store::StoreObservingOptions::newValue;
    auto records = state[&TesselState::files].anyValue().observe(
        fileLocal(), KeyPath<fundix::Box<_File>, RepoFileRef>(store::boxed(&_File::head)), fileOrigin(), options,
        store::StoreObservingDispatchMethod::async(queue), [tracked, model](store::Observing&, const auto& change) {
            if (change.modified.empty()) return;
            FileSet ids;
            tracked->reading([&](const FileSet& current) {
                // Changes to files that are not tracked are dropped here; such a file is sent as
                // new once it joins the set.
                for (const auto& [id, c] : change.modified)
                    if (current.contains(id) && !(c.oldValue == c.newValue)) ids.insert(id);
            });
            if (ids.empty()) return;
            model.dispatch(FileStateAction(FileStateAction::updateFileStates{std::move(ids), std::nullopt}));
        });
    observers.push_back(records);
}

// Gives nothing when there is no record. Reading can have a side effect: a file without a
// published entry gets an update requested and is reported as loading meanwhile.
std::optional<FileStateLoadable> fileState(const store::Store<std::optional<fundix::Box<_File>>>& file) {
    auto record = file.value();
    if (!record) return std::nullopt;
    // Refers into `record`, the local copy, which therefore has to live until the end of the
    // function.
    const FileId& id = (*record)->id();
    auto model = file.template parent<TesselState>()[&TesselState::fileStates];
    auto entry = model[&FileStateModel::fileStates][entryOf<std::map<FileId, FileStateLoadable>>(id)].value();
    if (!entry) {
        model.dispatch(FileStateAction(FileStateAction::fileStateUpdateNeeded{id}));
        return FileStateLoadable::loading();
    }
    // Only a successful result is passed on; a published failure reads as loading to the caller.
    if (entry->result() && entry->result()->isSuccess()) return entry;
    return FileStateLoadable::loading();
}

}  // namespace tesselcore
