/*
 * Watches the folders of the signed-in user's projects and dispatches what the watches report as
 * DirObservingAction values. A start with a user present, or a login, schedules observeProjects,
 * which follows the store's project map and starts or stops one watch per project id; a logout
 * drops them. Deferred work and callbacks hold the observer weakly, so they don't keep it alive.
 * The mutex guards observer_ and dirMonitors_, and tokens are moved out under it and let go after
 * it is released.
 */
#include "tesselcore/Folders/DirectoryObserver.h"

#include <utility>
#include <vector>

#include <store/Boxed.h>
#include <store/DictionaryStore.h>

namespace tesselcore {

using tessel::_Project;
using tessel::ProjectId;
using tessel::ProjectProblem;
using tessel::TesselState;
using tessel::UserId;

// Creation goes through a shared_ptr because the methods below call shared_from_this and
// weak_from_this, which need a shared owner.
std::shared_ptr<DirectoryObserver> DirectoryObserver::make(std::shared_ptr<FileManagerService> fileManager) {
    return std::shared_ptr<DirectoryObserver>(new DirectoryObserver(std::move(fileManager)));
}

DirectoryObserver::~DirectoryObserver() {
    std::shared_ptr<fundix::Observing> observer;
    std::map<ProjectId, std::shared_ptr<fundix::Observing>> monitors;
    {
        std::lock_guard lock(mutex_);
        observer = std::move(observer_);
        monitors = std::move(dirMonitors_);
    }
    if (observer) observer->invalidate();
}

void DirectoryObserver::started(const View& view) const {
    if (auto user = view[&TesselState::user].value()) scheduleObservation(*user, view);
}

void DirectoryObserver::logInAction(const LogInAction& action, const View& view) const {
    if (auto* in = action.as<LogInAction::loggedIn>()) return scheduleObservation(in->id, view);
    if (action.is<LogInAction::logOut>()) {
        // In a const method shared_from_this yields a pointer to const, while stopObserving
        // changes the members, hence the cast.
        std::weak_ptr<DirectoryObserver> weak = std::const_pointer_cast<DirectoryObserver>(shared_from_this());
        view.dispatch(store::DelayedEffectDispatchMethod::defaultBackground(),
                      store::Effect<DirObservingAction>([weak](const Dispatch&) {
                          if (auto self = weak.lock()) self->stopObserving();
                      }));
    }
}

void DirectoryObserver::scheduleObservation(const UserId& user, const View& view) const {
    std::weak_ptr<DirectoryObserver> weak = std::const_pointer_cast<DirectoryObserver>(shared_from_this());
    view.dispatch(store::DelayedEffectDispatchMethod::syncAfter(),
                  store::Effect<DirObservingAction>([weak, user, state = view.getStore()](const Dispatch& dispatch) {
                      // A store may run the effect after the observer is gone: then nothing happens.
                      if (auto self = weak.lock()) self->observeProjects(user, state, dispatch);
                  }));
}

void DirectoryObserver::observeProjects(const UserId& user, const store::Store<TesselState>& state, const Dispatch& dispatch) {
    // A new observation replaces the old one with its watches: a sign-in of another user never
    // leaves the previous user's folders watched.
    stopObserving();
    std::weak_ptr<DirectoryObserver> weak = weak_from_this();
    store::StoreObservingOptions options = store::StoreObservingOptions::initial;
    options.insert(store::StoreObservingOptions::newValue);
    options.insert(store::StoreObservingOptions::oldValue);
    auto token = state[&TesselState::projects].anyValue().observe(
        store::KeyPath<Project, std::optional<ProjectProblem>>(store::boxed(&_Project::problems)), options,
        store::StoreObservingDispatchMethod::sync(), [weak, user, dispatch](store::Observing& observing, const auto& change) {
            auto self = weak.lock();
            if (!self) return observing.invalidate();
            for (const auto& [id, entry] : change.added) {
                auto project = entry.value();
                // Projects of other users stay in the store but get no watch.
                if (project && (*project)->userId() == user) self->startMonitor(*project, dispatch);
            }
            // No user check is needed here, since stopMonitor ignores an id without a watch.
            for (const auto& id : change.removed) self->stopMonitor(id);
            for (const auto& [id, modified] : change.modified) {
                std::optional<ProjectProblem> problems;
                // An absent new value leaves the optional empty, which counts below as having no
                // problems.
                if (modified.newValue) problems = *modified.newValue;
                if (problems && !problems->isEmpty()) {
                    self->stopMonitor(id);
                    continue;
                }
                // Problems cleared: the folder is followed again, as for an added project.
                bool watched = false;
                {
                    // The lock covers the lookup alone: startMonitor takes the same mutex, so it
                    // must be free again before that call.
                    std::lock_guard lock(self->mutex_);
                    watched = self->dirMonitors_.count(id) > 0;
                }
                auto project = modified.store.value();
                if (!watched && project && (*project)->userId() == user) self->startMonitor(*project, dispatch);
            }
        });
    // The token is stored only once observe has returned. If another call stored its own in
    // between, the exchange hands that one back, and it is invalidated outside the lock.
    std::shared_ptr<fundix::Observing> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(observer_, std::move(token));
    }
    if (previous) previous->invalidate();
}

void DirectoryObserver::stopObserving() {
    std::shared_ptr<fundix::Observing> observer;
    std::map<ProjectId, std::shared_ptr<fundix::Observing>> monitors;
    {
        std::lock_guard lock(mutex_);
        observer = std::move(observer_);
        monitors = std::move(dirMonitors_);
        observer_.reset();
        // A moved-from map is valid but not guaranteed to be empty, so it is cleared explicitly.
        dirMonitors_.clear();
    }
    if (observer) observer->invalidate();
    // The watches end as `monitors` goes, outside the lock.
}

void DirectoryObserver::startMonitor(const Project& project, const Dispatch& dispatch) {
    const ProjectId id = project->id();
    std::weak_ptr<DirectoryObserver> weak = weak_from_this();
    std::shared_ptr<fundix::Observing> token;
    // A failure to set up the watch becomes a problemDetected action instead of reaching the
    // caller. It returns before dirMonitors_ is touched, so a watch already held for this id stays
    // in place.
    try {
        token = fileManager_->monitorDirectory(
            project->bookmark, true, [dispatch, id](const std::vector<fundix::URL>& urls) { dispatch(DirObservingAction::touchURLs{id, urls}); },
            [dispatch, weak, project](const std::optional<fundix::URL>& url) {
                // The new watch is in place before the move is reported: nothing written into the
                // folder after the report goes unseen.
                if (auto self = weak.lock()) self->folderMoved(project, url, dispatch);
                dispatch(DirObservingAction::urlUpdated{project->id(), url});
            });
    } catch (...) {
        dispatch(DirObservingAction::problemDetected{id, fundix::Error::current()});
        return;
    }
    std::shared_ptr<fundix::Observing> previous;
    {
        std::lock_guard lock(mutex_);
        // For a new id this creates an empty slot, and the exchange yields null. For a known id it
        // yields the old token, which is released at the end of the function, after the lock.
        auto& slot = dirMonitors_[id];
        previous = std::exchange(slot, std::move(token));
    }
}

void DirectoryObserver::stopMonitor(const ProjectId& id) {
    // Declared before the lock so that it is destroyed after it: locals go in reverse order, and
    // the watch therefore ends with the mutex free.
    std::shared_ptr<fundix::Observing> previous;
    std::lock_guard lock(mutex_);
    if (auto it = dirMonitors_.find(id); it != dirMonitors_.end()) {
        previous = std::move(it->second);
        dirMonitors_.erase(it);
    }
}

// The reported URL isn't needed, because the project captured with the old watch carries the
// bookmark. If the restart fails, problemDetected has been dispatched before the caller sends
// urlUpdated.
void DirectoryObserver::folderMoved(const Project& project, const std::optional<fundix::URL>&, const Dispatch& dispatch) {
    stopMonitor(project->id());
    startMonitor(project, dispatch);  // the same bookmark finds the folder at its new place
}

bool DirectoryObserver::isObserving() const {
    std::lock_guard lock(mutex_);
    return observer_ != nullptr;
}

// Returns a copy taken under the lock, so the caller's set does not follow later changes.
std::set<ProjectId> DirectoryObserver::watchedProjects() const {
    std::set<ProjectId> out;
    std::lock_guard lock(mutex_);
    for (const auto& [id, token] : dirMonitors_) out.insert(id);
    return out;
}

}  // namespace tesselcore
