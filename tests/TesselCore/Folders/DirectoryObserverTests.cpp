// The directory observer on a real root store and the Linux file-manager service, over real folders:
// which projects are watched as users sign in and out and projects come, go and get problems, and
// what the watches report. Every wait is bounded.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/inotify.h>
#include <mutex>

#include <gtest/gtest.h>

#include <fundix/FileBookmark.h>
#include <store/ActionCoding.h>
#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/Folders/DirectoryObserver.h>
#include <tesselhost/LinuxFileManagerService.h>

#include "../../support/TempFolder.h"
#include "../ProjectFixtures.h"

namespace directory_observer_tests {

namespace fs = std::filesystem;
using namespace project_fixtures;
using fundix::URL;
using tessel::ProjectProblem;
using tessel::TesselState;
using tesselcore::DirectoryObserver;
using tesselcore::DirObservingAction;
using tesselcore::LogInAction;

// Bounds each wait rather than a whole test. A wait ends as soon as its condition holds, so only a
// failing one takes the full 20 seconds.
constexpr auto kWait = std::chrono::seconds(20);

// The root cases the observer reads, its reports, and the writes the tests make.
struct ObserverRoot {
    struct started {};
    struct logInAction {
        LogInAction action;
    };
    struct dirAction {
        DirObservingAction action;
    };
    struct putProject {
        Box<_Project> project;
    };
    struct dropProject {
        ProjectId id;
    };
    struct setProblems {
        ProjectId id;
        std::optional<ProjectProblem> problems;
    };
    struct setUser {
        std::optional<UserId> user;
    };
    STORE_ACTION(ObserverRoot, TesselState, started, logInAction, dirAction, putProject, dropProject, setProblems, setUser);
};
STORE_ACTION_DEFINE(ObserverRoot)

using ProjectTable = std::map<ProjectId, Box<_Project>>;

struct Host {
    testsupport::TempFolder folders{"dir-observer"};
    testsupport::TempFolder cache{"dir-observer-cache"};
    // Matched as exact text against the path the service passes for a new watch, at the moment the
    // watch is added. An entry must therefore be in place before the project can be watched.
    std::set<std::string> refused;  // folders whose watch the kernel refuses
    std::shared_ptr<tesselhost::LinuxFileManagerService> service;
    std::shared_ptr<DirectoryObserver> observer;
    std::shared_ptr<store::RootStore<ObserverRoot>> root;
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<DirObservingAction> reports;

    Host() {
        tesselhost::LinuxFileManagerService::Options options;
        options.cacheFolder = cache.path();
        options.coalescingWindow = std::chrono::milliseconds(20);
        // Stands in for the system call and keeps its contract: a refusal is -1 with errno set, so
        // the service sees what it would see from the kernel. Other paths get a real inotify
        // watch.
        options.addWatch = [this](int fd, const char* path, std::uint32_t mask) {
            if (refused.count(path)) {
                errno = EACCES;
                return -1;
            }
            return ::inotify_add_watch(fd, path, mask);
        };
        service = std::make_shared<tesselhost::LinuxFileManagerService>(options);
        observer = DirectoryObserver::make(service);
        // Ties the observer's own action type to the dirAction case, over the whole unchanged
        // state. This is how a report the observer sends comes back through reduce below, where it
        // is recorded.
        store::registerLifter(std::make_shared<store::Pullback<ObserverRoot, DirObservingAction>>(
            store::KeyPath<TesselState, TesselState>::identity(), store::casePath<ObserverRoot, ObserverRoot::dirAction>()));
        root = store::RootStore<ObserverRoot>::make(TesselState{}, [this](const ObserverRoot& a, store::DispatchingMutatingStore<TesselState, ObserverRoot> s) {
            reduce(a, s);
        });
    }
    // Runs before the members are destroyed. Left to reverse declaration order, reports, cv and
    // mutex would go before the root whose reducer uses them.
    ~Host() {
        observer.reset();
        root.reset();
    }

    // The observer gets each action first, while the state still lacks what the action is about to
    // write: on putProject the project is not yet in the table when the observer is called.
    void reduce(const ObserverRoot& a, const store::DispatchingMutatingStore<TesselState, ObserverRoot>& s) {
        observer->reduce(a, s.dispatching<DirObservingAction>());
        if (auto* d = a.as<ObserverRoot::dirAction>()) {
            // Reports are read from the test's thread too, so they are added under the lock; the
            // notification makes waitFor test its condition again.
            std::lock_guard lock(mutex);
            reports.push_back(d->action);
            cv.notify_all();
        }
        if (auto* p = a.as<ObserverRoot::putProject>()) s[&TesselState::projects][store::entryOf<ProjectTable>(p->project->id())].set(p->project);
        if (auto* p = a.as<ObserverRoot::dropProject>()) s[&TesselState::projects][store::entryOf<ProjectTable>(p->id)].set(std::nullopt);
        // An id without a project gives no entry, and the action then changes nothing.
        if (auto* p = a.as<ObserverRoot::setProblems>())
            if (auto entry = s[&TesselState::projects][store::entryOf<ProjectTable>(p->id)].unwrapped())
                (*entry)[store::boxed(&_Project::problems)].set(p->problems);
        if (auto* u = a.as<ObserverRoot::setUser>()) s[&TesselState::user].set(u->user);
    }
    void send(ObserverRoot a) { root->dispatchAction(std::move(a)); }

    // A project of `user` whose folder exists under the test folder.
    Box<_Project> project(const std::string& id, const std::string& user) {
        // The folder has to be on disk before the bookmark to it is made. The project itself
        // reaches the store only when the test sends putProject.
        fs::create_directories(folders / id);
        auto p = projectRecords(id, user).project;
        p.mutate().bookmark = fundix::FileBookmark::make(URL::fileURL((folders / id).string(), true), {});
        return p;
    }

    // The condition is called with the mutex held, so it reads reports directly; calling reportsOf
    // from it would lock the same mutex twice. It is tested before the first wait, so a report
    // that came earlier counts.
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, done);
    }
    // Returns copies in order of arrival, so the caller can go on using them without the lock
    // while further reports come in.
    template <class Case>
    std::vector<Case> reportsOf() {
        std::lock_guard lock(mutex);
        std::vector<Case> out;
        for (const auto& r : reports)
            if (auto* c = r.as<Case>()) out.push_back(*c);
        return out;
    }
    // Waits until the watches are exactly `ids` (the stop effect runs on the store's background queue).
    bool watching(const std::set<std::string>& ids) {
        std::set<ProjectId> wanted;
        for (const auto& id : ids) wanted.insert(ProjectId(id));
        auto deadline = std::chrono::steady_clock::now() + kWait;
        // Polled, because a change of the watches signals nothing the test could wait on. The sets
        // must be equal: one watch too many fails just like a missing one. A set that already
        // matches returns at once.
        while (observer->watchedProjects() != wanted) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST(DirectoryObserverTest, WatchesTheSignedInUsersProjectsAsTheyComeAndGo) {
    Host host;
    host.send(ObserverRoot::putProject{host.project("P", "U")});
    host.send(ObserverRoot::putProject{host.project("O", "V")});
    // A start without a user, and a sign-in alone, watch nothing.
    host.send(ObserverRoot::started{});
    // The host's reducer writes the user only on setUser, so the state still has none after this
    // action.
    host.send(ObserverRoot::logInAction{LogInAction::logIn{account("U"), std::nullopt, std::nullopt}});
    EXPECT_FALSE(host.observer->isObserving());
    EXPECT_TRUE(host.observer->watchedProjects().empty());

    host.send(ObserverRoot::setUser{UserId("U")});
    host.send(ObserverRoot::started{});
    EXPECT_TRUE(host.watching({"P"}));  // never another user's project
    // No second start is sent: the running observer has to notice the table's change by itself.
    host.send(ObserverRoot::putProject{host.project("Q", "U")});
    EXPECT_TRUE(host.watching({"P", "Q"}));
    host.send(ObserverRoot::dropProject{ProjectId("Q")});
    EXPECT_TRUE(host.watching({"P"}));

    // A project with problems loses its watch; clearing them brings it back.
    host.send(ObserverRoot::setProblems{ProjectId("P"), ProjectProblem::missing()});
    EXPECT_TRUE(host.watching({}));
    host.send(ObserverRoot::setProblems{ProjectId("P"), ProjectProblem::none()});
    EXPECT_TRUE(host.watching({"P"}));

    // The watch reports what changes in the folder.
    std::ofstream(host.folders / "P" / "a.sketch") << "A";
    EXPECT_TRUE(host.waitFor([&] {
        for (const auto& r : host.reports)
            if (auto* t = r.as<DirObservingAction::touchURLs>(); t && t->id == ProjectId("P")) return true;
        return false;
    }));

    // Signing out releases every watch; signing in again as another user watches only theirs.
    host.send(ObserverRoot::logInAction{LogInAction::logOut{false}});
    EXPECT_TRUE(host.watching({}));
    // The state's user is still U here, since nothing in this host changes it on signing in or
    // out. That O gets watched shows the user is taken from the action.
    host.send(ObserverRoot::logInAction{LogInAction::loggedIn{UserId("V")}});
    EXPECT_TRUE(host.watching({"O"}));
    // A sign-in without a sign-out between replaces the watches too.
    host.send(ObserverRoot::logInAction{LogInAction::loggedIn{UserId("U")}});
    EXPECT_TRUE(host.watching({"P"}));
    host.send(ObserverRoot::logInAction{LogInAction::loggedIn{UserId("V")}});
    EXPECT_TRUE(host.watching({"O"}));
    EXPECT_TRUE(host.observer->isObserving());
    EXPECT_TRUE(host.reportsOf<DirObservingAction::problemDetected>().empty());
}

TEST(DirectoryObserverTest, AFailedWatchIsOneProblemAndAMoveOneUpdateAndANewWatch) {
    Host host;
    host.send(ObserverRoot::setUser{UserId("U")});
    auto bad = host.project("B", "U");
    // Set before the start, so the first attempt to watch B already fails, while P beside it must
    // still get its watch.
    host.refused.insert((host.folders / "B").string());
    host.send(ObserverRoot::putProject{bad});
    host.send(ObserverRoot::putProject{host.project("P", "U")});
    host.send(ObserverRoot::started{});
    EXPECT_TRUE(host.watching({"P"}));
    auto problems = host.reportsOf<DirObservingAction::problemDetected>();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].id, ProjectId("B"));

    fs::rename(host.folders / "P", host.folders / "P2");
    // The problem of B is already in the list, so the wait is for the newest report to be the
    // move.
    ASSERT_TRUE(host.waitFor([&] { return !host.reports.empty() && host.reports.back().is<DirObservingAction::urlUpdated>(); }));
    auto moves = host.reportsOf<DirObservingAction::urlUpdated>();
    ASSERT_EQ(moves.size(), 1u);
    ASSERT_TRUE(moves[0].url);
    EXPECT_EQ(fs::path(moves[0].url->path()).lexically_normal(), (host.folders / "P2").lexically_normal());
    // The new watch follows the folder at its new place.
    EXPECT_TRUE(host.watching({"P"}));
    // The id stays P though the folder is now P2, so the check above cannot tell the old place
    // from the new. A file written in P2 and reported can.
    std::ofstream(host.folders / "P2" / "b.sketch") << "B";
    EXPECT_TRUE(host.waitFor([&] {
        for (const auto& r : host.reports)
            if (auto* t = r.as<DirObservingAction::touchURLs>())
                for (const auto& u : t->urls)
                    if (u.lastPathComponent() == "b.sketch") return true;
        return false;
    }));
}

TEST(DirectoryObserverTest, EffectsThatOutliveTheObserverDoNothing) {
    Host host;
    host.send(ObserverRoot::setUser{UserId("U")});
    host.send(ObserverRoot::putProject{host.project("P", "U")});
    // The store holds the start's effect; the observer goes before it runs.
    std::vector<store::AnyEffect> held;
    host.root->setAfterCommitHandler([&](const store::EffectDispatchMethod&, const store::AnyEffect& e) { held.push_back(e); });
    host.send(ObserverRoot::started{});
    ASSERT_EQ(held.size(), 1u);
    std::weak_ptr<DirectoryObserver> first = host.observer;
    // Drops the last owner of the first observer. That it expires shows that neither the store nor
    // the held effect keeps it alive.
    host.observer = DirectoryObserver::make(host.service);
    EXPECT_TRUE(first.expired());
    std::vector<std::string> sent;
    // Runs the held effect by hand and collects whatever it sends as text, so an unexpected action
    // would show in a failure.
    held.front().run<ObserverRoot>([&](ObserverRoot a) { sent.push_back(fundix::toJson(a).dump()); });
    EXPECT_TRUE(sent.empty());
    // The replacement never saw the start, so the old effect must not have set it observing
    // either.
    EXPECT_FALSE(host.observer->isObserving());
    EXPECT_TRUE(host.observer->watchedProjects().empty());
}

}  // namespace directory_observer_tests
