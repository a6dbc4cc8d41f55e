#pragma once
// Decides when file states are brought up to date: follows the files of the branch each project of
// the signed-in user is on, and dispatches `updateFileStates` with the files that came into that set,
// those that left it, and followed files whose `local`, `head` or `origin` changed. Also the read of
// one file's decided state for the user interface.

#include <optional>
#include <vector>

#include <fundix/Box.h>
#include <fundix/DispatchQueue.h>
#include <store/Store.h>
#include <tesselmodel/File.h>
#include <tesselmodel/TesselState.h>

namespace tesselcore {

struct FileStateReducerObserver {
    // The chain's subscription, then the observation of the file records; releasing ends both.
    std::vector<store::ObservingToken> observers;

    // Every delivery reaches `queue` first; nothing is dispatched from here.
    FileStateReducerObserver(const store::Store<tessel::TesselState>& store, fundix::DispatchQueuePtr queue);
};

// The decided state of the file for display: a decided success as it is; `loading` for a file that
// is loading or whose state is an error; none without a record. Only a file without any entry asks
// the reducer (`fileStateUpdateNeeded`): asking on every read of a loading or failed file would
// reload a view that reads on each announcement forever. Outside reducers only.
std::optional<tessel::FileStateLoadable> fileState(const store::Store<std::optional<fundix::Box<tessel::_File>>>& file);

}  // namespace tesselcore
