#pragma once
// Automatic download: documents changed, added, renamed or removed on the remote side are listed for
// download as soon as their project has been fetched and its sync rows show them, as the two settings
// allow. The observer turns changes of the shared state and of the sync rows into reducer actions; the
// reducer turns each of them into a `get` of the qualifying files of one project.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fundix/Clock.h>
#include <store/MutatingStore.h>
#include <store/Store.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/AutoGetActions.h"
#include "tesselcore/FileActions/DownloadRecords.h"
#include "tesselcore/Sync/SyncPublishers.h"

namespace tesselcore {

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

    AutoGetReducerObserver(const store::Store<tessel::TesselState>& tesselState, const store::Store<SyncModels>& sync, Dispatch dispatch,
                           std::shared_ptr<fundix::Clock> clock = fundix::Clock::system());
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
