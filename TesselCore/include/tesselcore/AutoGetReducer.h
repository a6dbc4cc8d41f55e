#pragma once
// Automatic download: documents changed, added, renamed or removed on the remote side are listed for
// download as soon as their project has been fetched and its sync rows show them, as the two settings
// allow. The observer turns changes of the shared state and of the sync rows into reducer actions; the
// reducer turns each of them into a `get` of the qualifying files of one project.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include <fundix/Clock.h>
#include <store/MutatingStore.h>
#include <store/Store.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/AutoGetActions.h"
#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Sync/SyncPublishers.h"

namespace tesselcore {

// The rows of the watched projects whose state is one the automatic download looks at, kept by the
// observer from its observation of the rows' states, so that an update visits those rows instead of
// every row of its project. A row's entry is set from the state the store holds when the row's change
// is handled, under a ticket taken before that read: a handling that read earlier never overwrites
// one that read later, so every entry ends as the row's last change left it, and it is set before
// that change makes its project pending.
class AutoGetCandidates {
public:
    // The ticket of one handling of a row; taken before the row's state is read.
    std::uint64_t ticket() { return ++tickets_; }
    // A project whose rows are about to be followed: not answered for until `followed`.
    void follow(const tessel::ProjectId& project);
    // Every row of the project has been read once.
    void followed(const tessel::ProjectId& project);
    void forget(const tessel::ProjectId& project);
    // A row's state as read under `ticket` (none: the row is not there).
    void rowRead(const tessel::ProjectId& project, const tessel::FileId& id, std::uint64_t ticket, std::optional<SyncItemState> state);
    // The project's rows in a candidate state, in key order; none while the project is not followed.
    std::optional<std::vector<tessel::FileId>> candidates(const tessel::ProjectId& project) const;

private:
    struct Rows {
        bool complete = false;
        std::map<tessel::FileId, std::uint64_t> read;  // the ticket of each row's last read
        std::set<tessel::FileId> candidates;
    };
    std::atomic<std::uint64_t> tickets_{0};
    mutable std::mutex mutex_;
    std::map<tessel::ProjectId, Rows> projects_;
};

// Everything one reduction reads, taken from the application state at the time of the action.
// Read during one reduction only: the state and the sync models are borrowed (a copy of the records of
// a large project per action cost more than the action's work).
struct AutoGetContext {
    const tessel::TesselState& tesselState;
    // The settings: files changed or renamed remotely, files removed remotely. Asked at each candidate.
    std::function<bool()> autoUpdateModified;
    std::function<bool()> autoDeleteRemoved;
    const SyncModels& sync;
    std::optional<GetFileModel> fileProgress;  // none: no download runs
    // The observer's candidate rows: an update visits only those (each still judged on its row in
    // `sync`). None, or a project they do not answer for: every row of the project is visited.
    std::shared_ptr<const AutoGetCandidates> candidates;
};

using AutoGetView = store::DispatchingMutatingStore<AutoGetState, AutoGetEffect>;
using AutoGetReduce = std::function<void(const AutoGetReducerAction&, AutoGetView)>;

// The reducer; `getContext` is asked once per action, before the action is looked at.
AutoGetReduce AutoGetReducer(std::function<AutoGetContext(const AutoGetView&)> getContext);

// Watches the signed-in user's projects: a change of the states of a project's sync rows becomes
// `projectUpdated` (many changes within one throttle interval: one), a first fetch of a project
// becomes `projectFetched`, and `settingsDidUpdate` sends `settingActivated`. `dispatch` is called
// from the thread that commits a change, from the throttle queue and from the caller of
// `settingsDidUpdate`. Releasing the observer ends its subscriptions; a flush that is already
// scheduled then dispatches nothing.
class AutoGetReducerObserver {
public:
    using Dispatch = std::function<void(const AutoGetReducerAction&)>;

    static constexpr fundix::Duration throttleInterval = std::chrono::milliseconds(100);

    // With `candidates`, the observer keeps in it the candidate rows of the projects it watches.
    AutoGetReducerObserver(const store::Store<tessel::TesselState>& tesselState, const store::Store<SyncModels>& sync, Dispatch dispatch,
                           std::shared_ptr<fundix::Clock> clock = fundix::Clock::system(),
                           std::shared_ptr<AutoGetCandidates> candidates = nullptr);
    ~AutoGetReducerObserver();
    AutoGetReducerObserver(const AutoGetReducerObserver&) = delete;
    AutoGetReducerObserver& operator=(const AutoGetReducerObserver&) = delete;

    // The subscription to the user's project ids, then the observation of the projects' fetch dates.
    std::vector<store::ObservingToken> observers;
    const std::function<void()> settingsDidUpdate;

    // The throttle queue, on which `flush` runs (for tests that wait for it).
    const fundix::DispatchQueuePtr& queue() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace tesselcore
