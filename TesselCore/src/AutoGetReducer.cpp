#include "tesselcore/AutoGetReducer.h"

#include <mutex>
#include <set>

#include <fundix/Assert.h>
#include <fundix/Atomic.h>
#include <fundix/DispatchQueue.h>
#include <fundix/Throttler.h>
#include <store/Boxed.h>
#include <store/DictionaryStore.h>

#include "tesselcore/Sync/SyncRowStates.h"

namespace tesselcore {

using tessel::_Project;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;

namespace {

enum class Setting { none, modified, removed };
struct Candidate {
    bool qualifies = false;  // the state has a row in the table at all
    Setting setting = Setting::none;
    bool waitsForRunningJob = true;
};

// Which row states are candidates, which setting admits them, and whether a running job for the file
// holds them back. A removal is listed even while a job for the file runs.
Candidate candidateFor(SyncItemState state) {
    switch (state) {
        case SyncItemState::loadingRemoteDiff:
        case SyncItemState::loadingRemoteDiffCancelled:
        case SyncItemState::loadingRemoteDiffFailed:
        case SyncItemState::remoteDiffLoaded:
        case SyncItemState::renamedRemotely:
            return {true, Setting::modified, true};
        case SyncItemState::remote:
            return {true, Setting::none, true};
        case SyncItemState::removedRemotely:
            return {true, Setting::removed, false};
        default:
            return {};
    }
}

// The signed-in user's project ids as the store holds them now.
std::set<ProjectId> currentProjectIds(const store::Store<TesselState>& tesselState) {
    std::set<ProjectId> ids;
    auto user = tesselState[&TesselState::user].value();
    if (!user) return ids;
    for (const auto& [id, project] : tesselState[&TesselState::projects].value())
        if (project->userId() == *user) ids.insert(project->id());
    return ids;
}

const _Project* projectOf(const TesselState& state, const ProjectId& id) {
    auto it = state.projects.find(id);
    return it == state.projects.end() ? nullptr : &it->second.get();
}

void projectUpdated(const ProjectId& id, const AutoGetContext& ctx, const AutoGetView& store) {
    const auto& user = ctx.tesselState.user;
    if (!user) return;
    const _Project* project = projectOf(ctx.tesselState, id);
    if (!project || !(project->userId() == *user) || !project->lastFetch) return;
    auto model = ctx.sync.find(id);
    if (model == ctx.sync.end()) return;

    std::vector<FileId> ids;
    auto visit = [&](const FileId& fileId, const SyncItem& item) {
        // The state first: most rows are in no candidate state, and their error stands further into
        // the record (one memory read less per row in a project of thousands).
        Candidate c = candidateFor(item->state);
        if (!c.qualifies) return;
        if (item->error) return;  // a row with an error waits for the user
        bool admitted = true;
        if (c.setting == Setting::modified) admitted = ctx.autoUpdateModified && ctx.autoUpdateModified();
        if (c.setting == Setting::removed) admitted = ctx.autoDeleteRemoved && ctx.autoDeleteRemoved();
        if (!admitted && !item->shouldAutoGet) return;
        if (c.waitsForRunningJob && ctx.fileProgress && ctx.fileProgress->running.count(fileId)) return;
        ids.push_back(fileId);
    };
    const auto& items = model->second->items;
    // The rows in no candidate state are passed over without a look when the observer knows which
    // rows are candidates; those rows come in key order, as the map yields them.
    if (auto candidates = ctx.candidates ? ctx.candidates->candidates(id) : std::nullopt) {
        for (const auto& fileId : *candidates)
            if (auto item = items.find(fileId); item != items.end()) visit(item->first, item->second);
    } else {
        for (const auto& [fileId, item] : items) visit(fileId, item);
    }
    if (ids.empty()) return;  // never a `get` without files
    store.dispatch(store::EffectDispatchMethod::inCurrentScope(), AutoGetEffect::get{id, std::move(ids)});
}

}  // namespace

void AutoGetCandidates::follow(const ProjectId& project) {
    std::lock_guard lock(mutex_);
    projects_.try_emplace(project);
}

void AutoGetCandidates::followed(const ProjectId& project) {
    std::lock_guard lock(mutex_);
    if (auto it = projects_.find(project); it != projects_.end()) it->second.complete = true;
}

void AutoGetCandidates::forget(const ProjectId& project) {
    std::lock_guard lock(mutex_);
    projects_.erase(project);
}

void AutoGetCandidates::rowRead(const ProjectId& project, const FileId& id, std::uint64_t ticket, std::optional<SyncItemState> state) {
    std::lock_guard lock(mutex_);
    auto rows = projects_.find(project);
    if (rows == projects_.end()) return;  // a late handling for a project no longer followed
    auto& last = rows->second.read[id];
    if (ticket < last) return;
    last = ticket;
    if (state && candidateFor(*state).qualifies)
        rows->second.candidates.insert(id);
    else
        rows->second.candidates.erase(id);
}

std::optional<std::vector<FileId>> AutoGetCandidates::candidates(const ProjectId& project) const {
    std::lock_guard lock(mutex_);
    auto rows = projects_.find(project);
    if (rows == projects_.end() || !rows->second.complete) return std::nullopt;
    return std::vector<FileId>(rows->second.candidates.begin(), rows->second.candidates.end());
}

AutoGetReduce AutoGetReducer(std::function<AutoGetContext(const AutoGetView&)> getContext) {
    return [getContext = std::move(getContext)](const AutoGetReducerAction& action, AutoGetView store) {
        const AutoGetContext ctx = getContext(store);
        const TesselState& state = ctx.tesselState;
        if (auto* a = action.as<AutoGetReducerAction::projectUpdated>()) return projectUpdated(a->id, ctx, store);
        if (auto* a = action.as<AutoGetReducerAction::projectFetched>()) {
            const _Project* project = projectOf(state, a->id);
            if (!project) {
                fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, __LINE__);
                return;
            }
            if (!state.user || !(project->userId() == *state.user)) return;
            return projectUpdated(a->id, ctx, store);
        }
        if (action.is<AutoGetReducerAction::settingActivated>()) {
            if (!state.user) return;
            for (const auto& [id, project] : state.projects)
                if (project->userId() == *state.user)
                    store.dispatch(store::EffectDispatchMethod::inCurrentScope(),
                                   AutoGetEffect::autoGetAction{AutoGetReducerAction::projectUpdated{project->id()}});
        }
    };
}

// What the handlers of the observer share. Each set lives in an atomic of its own; a section of
// `projectSubscriptions` may take `pendingProjectIds` inside it, never the other way round, and
// `knownProjectIds` is never held with another. Publications of the user's projects are handled one
// at a time (`publications`, taken before any of the three).
struct AutoGetReducerObserver::Shared : std::enable_shared_from_this<Shared> {
    Shared(Dispatch d, std::shared_ptr<fundix::Clock> clock, std::shared_ptr<AutoGetCandidates> c)
        : dispatch(std::move(d)),
          candidates(std::move(c)),
          queue(fundix::DispatchQueue::serial("Throttler.queue")),
          throttler(throttleInterval, queue, false, std::move(clock)) {}

    Dispatch dispatch;
    const std::shared_ptr<AutoGetCandidates> candidates;
    fundix::Atomic<std::set<ProjectId>> knownProjectIds;
    fundix::Atomic<std::map<ProjectId, store::CancellablePtr>> projectSubscriptions;
    fundix::Atomic<std::set<ProjectId>> pendingProjectIds;
    fundix::DispatchQueuePtr queue;
    fundix::Throttler throttler;
    std::mutex publications;

    void scheduleFlush() {
        throttler.throttle([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->flush();
        });
    }
    void flush() {
        auto ids = pendingProjectIds.exchange({});
        for (const auto& id : ids) dispatch(AutoGetReducerAction::projectUpdated{id});
    }
    void rowsChanged(const ProjectId& id) {
        pendingProjectIds.mutating([&](std::set<ProjectId>& pending) { pending.insert(id); });
        scheduleFlush();
    }
    // Publications arrive on the threads that commit, and two of them may be handled at once or out
    // of order. Handled one at a time, each against the user's projects as the store holds them
    // when it is handled (not the value it carried): handled together, the two sections of two
    // publications could interleave and leave a project known but unsubscribed (its row changes
    // never reported again), and a stale value handled last would leave the wrong set.
    void activeProjectsChanged(const store::Store<TesselState>& tesselState, const store::Store<SyncModels>& sync) {
        std::lock_guard serial(publications);
        const std::set<ProjectId> next = currentProjectIds(tesselState);
        std::vector<ProjectId> added, removed;
        knownProjectIds.mutating([&](std::set<ProjectId>& known) {
            for (const auto& id : next)
                if (!known.count(id)) added.push_back(id);
            for (const auto& id : known)
                if (!next.count(id)) removed.push_back(id);
            known = next;
        });
        std::vector<store::CancellablePtr> released;  // ended after the section
        projectSubscriptions.mutating([&](std::map<ProjectId, store::CancellablePtr>& subscriptions) {
            for (const auto& id : added) {
                SyncRowTouched touched;
                if (candidates) {
                    candidates->follow(id);
                    touched = [weak = std::weak_ptr<AutoGetCandidates>(candidates), id](const FileId& file, const auto& current) {
                        auto c = weak.lock();
                        if (!c) return;
                        auto ticket = c->ticket();
                        c->rowRead(id, file, ticket, current());
                    };
                }
                // The id captured here, not the value delivered, is what becomes pending.
                auto subscription = syncItemsUpdatedPublisher(sync, id, std::move(touched)).sink([weak = weak_from_this(), id](const ProjectId&) {
                    if (auto self = weak.lock()) self->rowsChanged(id);
                });
                if (candidates) candidates->followed(id);
                auto& slot = subscriptions[id];
                if (slot) released.push_back(std::move(slot));
                slot = std::move(subscription);
            }
            for (const auto& id : removed) {
                if (auto it = subscriptions.find(id); it != subscriptions.end()) {
                    it->second->cancel();
                    subscriptions.erase(it);
                }
                if (candidates) candidates->forget(id);
                pendingProjectIds.mutating([&](std::set<ProjectId>& pending) { pending.erase(id); });
            }
        });
    }
};

AutoGetReducerObserver::AutoGetReducerObserver(const store::Store<TesselState>& tesselState, const store::Store<SyncModels>& sync,
                                               Dispatch dispatch, std::shared_ptr<fundix::Clock> clock,
                                               std::shared_ptr<AutoGetCandidates> candidates)
    : settingsDidUpdate([dispatch] { dispatch(AutoGetReducerAction::settingActivated{}); }),
      shared_(std::make_shared<Shared>(std::move(dispatch), std::move(clock), std::move(candidates))) {
    observers.push_back(activeUserProjectIds(tesselState).sink([weak = std::weak_ptr<Shared>(shared_), tesselState, sync](const std::set<ProjectId>&) {
        if (auto self = weak.lock()) self->activeProjectsChanged(tesselState, sync);
    }));
    observers.push_back(tesselState[&TesselState::projects].anyValue().observe(
        store::boxed(&_Project::lastFetch), store::StoreObservingOptions::newValue | store::StoreObservingOptions::oldValue,
        store::StoreObservingDispatchMethod::sync(), [weak = std::weak_ptr<Shared>(shared_)](store::Observing&, const auto& change) {
            auto self = weak.lock();
            if (!self) return;
            for (const auto& [id, c] : change.modified) {
                bool known = self->knownProjectIds.reading([&](const std::set<ProjectId>& ids) { return ids.count(id) > 0; });
                if (!known) continue;
                bool hadDate = c.oldValue && *c.oldValue;
                bool hasDate = c.newValue && *c.newValue;
                if (!hadDate && hasDate) self->dispatch(AutoGetReducerAction::projectFetched{id});
            }
        }));
}

AutoGetReducerObserver::~AutoGetReducerObserver() {
    observers.clear();
    auto subscriptions = shared_->projectSubscriptions.exchange({});
    subscriptions.clear();
}

const fundix::DispatchQueuePtr& AutoGetReducerObserver::queue() const { return shared_->queue; }

}  // namespace tesselcore
