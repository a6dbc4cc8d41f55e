#pragma once
// Keeps one folder watch per project of the signed-in user and turns what the file-manager service
// reports about those folders into directory-observing actions. It never changes the state: it
// reacts to the start of a run and to sign-in and sign-out by scheduling effects, and from then on
// follows the store's projects.
//
// Made shared (`make`): the effects and handlers hold it weakly and do nothing once it is gone.
// Sign-out releases every watch (the signed-out user's folders are no longer followed); the next
// sign-in or start watches the user's projects again. A project whose problems are cleared gets its
// watch back at once.

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <fundix/Observing.h>
#include <store/MutatingStore.h>
#include <store/Reflect.h>
#include <tesselmodel/TesselState.h>

#include "tesselcore/Folders/DirObservingAction.h"
#include "tesselcore/Folders/FileManagerService.h"
#include "tesselcore/LogInAction.h"

namespace tesselcore {

class DirectoryObserver : public std::enable_shared_from_this<DirectoryObserver> {
public:
    using View = store::DispatchingMutatingStore<tessel::TesselState, DirObservingAction>;

    static std::shared_ptr<DirectoryObserver> make(std::shared_ptr<FileManagerService> fileManager);
    ~DirectoryObserver();
    DirectoryObserver(const DirectoryObserver&) = delete;
    DirectoryObserver& operator=(const DirectoryObserver&) = delete;

    // The root action's cases `started` and `logInAction` (one `LogInAction`); nothing else.
    template <class Root>
    void reduce(const Root& action, const View& view) const {
        if (action.template is<typename Root::started>()) return started(view);
        if (auto* login = action.template as<typename Root::logInAction>())
            return logInAction(std::get<0>(store::detail::tieFields(*login)), view);
    }
    void started(const View& view) const;
    void logInAction(const LogInAction& action, const View& view) const;

    bool isObserving() const;
    std::set<tessel::ProjectId> watchedProjects() const;

private:
    explicit DirectoryObserver(std::shared_ptr<FileManagerService> fileManager) : fileManager_(std::move(fileManager)) {}
    using Dispatch = store::Dispatcher<DirObservingAction>;
    using Project = fundix::Box<tessel::_Project>;

    void scheduleObservation(const tessel::UserId& user, const View& view) const;
    void observeProjects(const tessel::UserId& user, const store::Store<tessel::TesselState>& state, const Dispatch& dispatch);
    void stopObserving();
    void startMonitor(const Project& project, const Dispatch& dispatch);
    void stopMonitor(const tessel::ProjectId& id);
    void folderMoved(const Project& project, const std::optional<fundix::URL>& url, const Dispatch& dispatch);

    std::shared_ptr<FileManagerService> fileManager_;
    mutable std::mutex mutex_;  // guards both fields: the start and stop effects run on different threads
    std::shared_ptr<fundix::Observing> observer_;
    std::map<tessel::ProjectId, std::shared_ptr<fundix::Observing>> dirMonitors_;
};

}  // namespace tesselcore
