/*
 * Checks which file-state actions are dispatched when users, projects, branches and files change
 * in a shared state record. Host wraps a real root store: tests edit the state through its
 * actions, while the file-state actions that come back are recorded and change nothing. The
 * observer works on the host's serial queue, so a test lets that queue finish before it takes the
 * recording. Taking it also empties it, which ties each check to the edits made since the previous
 * one. The last two tests exercise activeUserProjectIds and fileState on the same host without an
 * observer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <store/ActionCoding.h>
#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/FileState/FileStateReducerObserver.h>
#include <tesselcore/Sync/SyncPublishers.h>

#include "AssertCapture.h"
#include "FileStateFixtures.h"

namespace file_state_observer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using Ids = std::set<FileId>;

// The root action of a small host: the file-state actions (recorded, not reduced) and the edits the
// tests make to the shared state record.
struct HostAction {
    // Carries an action lifted from the fileStates part of the state, so that what the code under
    // test dispatches there reaches the host's reducer.
    struct fileState {
        FileStateAction action;
    };
    // An empty user means that nobody is signed in.
    struct setUser {
        std::optional<UserId> user;
    };
    struct putProject {
        fundix::Box<_Project> project;
    };
    struct removeProject {
        ProjectId id;
    };
    struct putBranch {
        fundix::Box<_Branch> branch;
    };
    struct putFile {
        fundix::Box<_File> file;
    };
    // Writes an entry directly, since the recorded actions are not reduced and would not produce
    // one.
    struct setFileState {
        FileId id;
        std::optional<FileStateLoadable> state;
    };
    STORE_ACTION(HostAction, TesselState, fileState, setUser, putProject, removeProject, putBranch, putFile, setFileState);
};
STORE_ACTION_DEFINE(HostAction)

template <class M>
auto entryOf(const typename M::key_type& key) {
    // M appears only inside nested type names, so it cannot be deduced and callers have to spell
    // out the map type. The path leads to an optional because the key may have no entry.
    return store::KeyPath<M, std::optional<typename M::mapped_type>>::entry(key);
}

// Tests edit and read from their own thread while the observer dispatches from the queue, so the
// recording is shared between threads and guarded by the mutex.
class Host {
public:
    Host() {
        // A function-local static runs its initializer once per process, so the lifter is
        // registered a single time although each test creates its own Host.
        static const bool lifted = [] {
            store::registerLifter(std::make_shared<store::Pullback<HostAction, FileStateAction>>(
                store::KeyPath(&TesselState::fileStates), store::casePath<HostAction, HostAction::fileState>()));
            return true;
        }();
        (void)lifted;
        // The reducer captures this, so the Host must outlive any dispatch through root. Assigning
        // root in the constructor body means the mutex and the recording, which are declared after
        // it, already exist when the reducer is installed.
        root = store::RootStore<HostAction>::make(TesselState{}, [this](const HostAction& a, store::DispatchingMutatingStore<TesselState, HostAction> s) {
            reduce(a, s);
        });
    }

    store::Store<TesselState> state() const { return {root, store::StorePath()}; }
    void send(HostAction a) { root->dispatchAction(std::move(a)); }

    // Putting a project under an id already in use replaces the record, which is how tests switch
    // a project's branch or hand it to another user. Without a branch argument the project keeps
    // what makeProject gave it.
    void putProject(const std::string& id, const std::string& user, std::optional<ActiveBranch> branch) {
        auto p = makeProject({.id = ProjectId(id), .remoteId = RemoteProjectId("R" + id), .userId = UserId(user),
                              .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = id,
                              .folderURL = fundix::URL::fileURL("/projects/" + id, true),
                              .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                              .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                              .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                              .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                              .project = std::nullopt});
        if (branch) p.mutate().branch = *branch;
        send(HostAction::putProject{p});
    }
    // The branch records name project P, which none of the tests create. What connects a project
    // to its files here is the branch id in its ActiveBranch.
    void putBranch(const std::string& id, Ids files) {
        send(HostAction::putBranch{makeBranch({.id = BranchId(id), .projectId = ProjectId("P"), .name = id,
                                               .displayName = std::nullopt, .discussionId = std::nullopt,
                                               .remoteId = std::nullopt, .fileIds = std::move(files),
                                               .head = fundix::SHA(), .origin = std::nullopt})});
    }

    // The file-state actions dispatched since the last call, once the observer's queue has delivered
    // everything that the edits so far queued there.
    std::vector<FileStateAction> dispatched() {
        // The empty block returns after the blocks queued before it have run. It has to come
        // before the lock: those blocks may dispatch into reduce, which takes the same mutex, and
        // waiting for them while holding it could deadlock.
        queue->sync([] {});
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }
    // Waits, with a deadline, for at least one recorded action.
    bool waitForDispatch() {
        // Returns at once if something is already recorded, and leaves it in place for
        // dispatched() to take. After 20 seconds without an action it gives false, so a lost
        // dispatch fails the test instead of hanging it.
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !seen.empty(); });
    }

    std::shared_ptr<store::RootStore<HostAction>> root;
    fundix::DispatchQueuePtr queue = fundix::DispatchQueue::serial("file-state-observer-tests");

private:
    // File-state actions stop at the recording, so a request from the observer cannot alter the
    // state and set off further requests. The other cases write the state and leave no trace in
    // the recording.
    void reduce(const HostAction& a, store::DispatchingMutatingStore<TesselState, HostAction> s) {
        if (auto* f = a.as<HostAction::fileState>()) {
            std::lock_guard lock(mutex);
            seen.push_back(f->action);
            changed.notify_all();
        } else if (auto* u = a.as<HostAction::setUser>()) {
            s[&TesselState::user] <<= u->user;
        } else if (auto* p = a.as<HostAction::putProject>()) {
            // The key is read from the record itself, so an entry cannot end up under an id other
            // than its own.
            s[&TesselState::projects].set(p->project, p->project->id());
        } else if (auto* r = a.as<HostAction::removeProject>()) {
            s[&TesselState::projects].removeValue(r->id);
        } else if (auto* b = a.as<HostAction::putBranch>()) {
            s[&TesselState::branches].set(b->branch, b->branch->id());
        } else if (auto* f = a.as<HostAction::putFile>()) {
            s[&TesselState::files].set(f->file, f->file->id());
        } else if (auto* st = a.as<HostAction::setFileState>()) {
            s[&TesselState::fileStates][&FileStateModel::fileStates][entryOf<std::map<FileId, FileStateLoadable>>(st->id)] <<= st->state;
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<FileStateAction> seen;
};

// Two lists are equal as text when they hold the same actions in the same order, and no actions
// give the empty string, which the tests use to mean that nothing was dispatched.
std::string describe(const std::vector<FileStateAction>& actions) {
    std::string out;
    for (const auto& a : actions) out += fundix::toJson(a).dump() + " ";
    return out;
}
// An empty outdated set and a missing one are different values: the tests expect the set when the
// followed files change and nullopt when a followed file merely needs computing again.
std::string update(Ids ids, std::optional<Ids> outdated) {
    return describe({FileStateAction::updateFileStates{std::move(ids), std::move(outdated)}});
}

ActiveBranch on(const std::string& branch) { return ActiveBranch::branch(BranchId(branch)); }

// The followed set is the union of the files on the branches of the signed-in user's projects, and
// an update carries only the difference from the previous set: files that joined, then files that
// left.
TEST(FileStateReducerObserver, FollowsTheFilesOfTheBranchesTheUsersProjectsAreOn) {
    Host host;
    host.send(HostAction::setUser{UserId("U")});
    host.putBranch("B1", {FileId("a"), FileId("b")});
    host.putBranch("B2", {FileId("c")});
    host.putProject("P1", "U", on("B1"));
    host.putProject("P2", "V", on("B2"));  // another user's

    // Created after the edits, so the first update has to come from the state as it stands. It
    // holds a and b from B1 but not c, whose project belongs to V.
    FileStateReducerObserver observer(host.state(), host.queue);
    ASSERT_TRUE(host.waitForDispatch());
    EXPECT_EQ(describe(host.dispatched()), update({FileId("a"), FileId("b")}, Ids{})) << "everything followed is new at first";

    struct Step {
        const char* name;
        std::function<void()> edit;
        std::string expected;  // empty: nothing dispatched
    };
    // Steps build on one another, so their order matters. The followed set goes from {a, b} to {a,
    // b, d}, {b, d, e}, {b, e}, {b}, {b, c} and finally to the empty set, and a step that leaves
    // it unchanged expects no action.
    const std::vector<Step> steps = {
        {"a branch nobody is on", [&] { host.putBranch("B3", {FileId("d")}); }, ""},
        {"a project added", [&] { host.putProject("P3", "U", on("B3")); }, update({FileId("d")}, Ids{})},
        {"a project switches branches", [&] {
             // B4 is stored before P1 moves to it, so the move goes straight from {a, b} to {b,
             // e}. In the other order P1 would briefly be on a branch without a record.
             host.putBranch("B4", {FileId("b"), FileId("e")});
             host.putProject("P1", "U", on("B4"));
         }, update({FileId("e")}, Ids{FileId("a")})},
        {"a project in the middle of a switch has no files",
         [&] { host.putProject("P3", "U", ActiveBranch::switching(BranchId("B3"), BranchId("B5"), BranchSwitchOptions::none)); },
         update({}, Ids{FileId("d")})},
        {"two branches holding one file follow it once", [&] {
             // P3 is still switching at this point, so storing B5 changes nothing, and completing
             // the switch adds only b, which P1 already holds through B4.
             host.putBranch("B5", {FileId("b")});
             host.putProject("P3", "U", on("B5"));
         }, ""},
        {"a file leaves its branch", [&] { host.putBranch("B4", {FileId("b")}); }, update({}, Ids{FileId("e")})},
        {"a project removed while another still holds its file", [&] { host.send(HostAction::removeProject{ProjectId("P1")}); }, ""},
        {"a project of the user appears through the user's sign-in", [&] { host.putProject("P2", "U", on("B2")); }, update({FileId("c")}, Ids{})},
        {"signing out drops everything", [&] { host.send(HostAction::setUser{std::nullopt}); }, update({}, Ids{FileId("b"), FileId("c")})},
        {"nothing followed, nothing to drop", [&] { host.putProject("P4", "U", on("B1")); }, ""},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.edit();
        // Waiting in a step that expects silence would use up the whole 20 seconds. There,
        // draining the queue in dispatched() is enough to bring out an unwanted action.
        if (!step.expected.empty()) {
            EXPECT_TRUE(host.waitForDispatch());
        }
        EXPECT_EQ(describe(host.dispatched()), step.expected);
    }
}

// The edits change one thing at a time, so a dispatch, or its absence, can be traced to the flag,
// the disk copy or the origin revision.
TEST(FileStateReducerObserver, AsksAgainOnlyForFollowedFilesWhoseCopyOrRevisionsChanged) {
    Host host;
    host.send(HostAction::setUser{UserId("U")});
    host.putBranch("B1", {FileId("a"), FileId("b")});
    host.putProject("P1", "U", on("B1"));
    const auto h = repo("a.sketch", "1111111aaa");
    host.send(HostAction::putFile{record("a", onDisk(disk("a.sketch", 1)), h, h, std::nullopt, "B1")});
    // This file is on B9, which no project is on, so its later change from size 1 to size 2 must
    // pass unnoticed.
    host.send(HostAction::putFile{record("x", onDisk(disk("x.sketch", 1)), h, h, std::nullopt, "B9")});
    FileStateReducerObserver observer(host.state(), host.queue);
    ASSERT_TRUE(host.waitForDispatch());
    // Discards the first update, which covers everything followed, so that the checks below see
    // only what the later edits cause.
    host.dispatched();

    host.send(HostAction::putFile{record("x", onDisk(disk("x.sketch", 2)), h, h, std::nullopt, "B9")});
    EXPECT_EQ(describe(host.dispatched()), "") << "a file that is not followed";

    host.send(HostAction::putFile{record("a", onDisk(disk("a.sketch", 1)), h, h, true, "B1")});
    EXPECT_EQ(describe(host.dispatched()), "") << "a flag changed, not the copy or its revisions";

    // The flag stays true as in the edit before, so the size going from 1 to 2 is the sole
    // difference that can explain the update.
    host.send(HostAction::putFile{record("a", onDisk(disk("a.sketch", 2)), h, h, true, "B1")});
    ASSERT_TRUE(host.waitForDispatch());
    EXPECT_EQ(describe(host.dispatched()), update({FileId("a")}, std::nullopt));

    host.send(HostAction::putFile{record("a", onDisk(disk("a.sketch", 2)), h, repo("a.sketch", "2222222bbb"), true, "B1")});
    ASSERT_TRUE(host.waitForDispatch());
    EXPECT_EQ(describe(host.dispatched()), update({FileId("a")}, std::nullopt));

    // The observations last as long as their tokens. The edit that follows changes both the disk
    // copy and the origin, so it would cause an update if either observation were still running.
    observer.observers.clear();
    host.send(HostAction::putFile{record("a", onDisk(disk("a.sketch", 3)), h, h, true, "B1")});
    EXPECT_EQ(describe(host.dispatched()), "") << "released tokens end both observations";
}

TEST(ActiveUserProjectIds, SendsTheSignedInUsersProjectsOnlyWhenTheSetChanges) {
    Host host;
    std::mutex mutex;
    std::vector<std::set<ProjectId>> sent;
    // The token has to stay in scope, because releasing it would end the subscription and later
    // edits would go unrecorded.
    auto token = activeUserProjectIds(host.state()).sink([&](std::set<ProjectId> ids) {
        std::lock_guard lock(mutex);
        sent.push_back(std::move(ids));
    });
    host.putProject("P1", "U", on("B1"));  // nobody signed in: still empty
    host.send(HostAction::setUser{UserId("U")});
    host.putProject("P2", "V", on("B1"));
    host.putProject("P1", "U", on("B2"));  // a change that leaves the set as it was
    host.putProject("P3", "U", std::nullopt);
    host.send(HostAction::setUser{std::nullopt});
    host.send(HostAction::setUser{std::nullopt});
    host.putProject("P4", "U", on("B1"));
    std::lock_guard lock(mutex);
    const std::set<ProjectId> none;
    // Eight edits give four sets: the empty one, P1 after sign-in, P1 with P3, and empty again
    // after sign-out. P3 counts although no branch was given for it. No queue is drained here, so
    // the comparison relies on a set being delivered before send returns.
    EXPECT_EQ(sent, (std::vector<std::set<ProjectId>>{none, {ProjectId("P1")}, {ProjectId("P1"), ProjectId("P3")}, none}));
}

TEST(FileStateAccess, AsksTheReducerOnlyForAFileWithoutAnEntry) {
    Host host;
    const auto h = repo("a.sketch", "1111111aaa");
    host.send(HostAction::putFile{record("a", {}, h, h)});
    auto files = host.state()[&TesselState::files];
    auto fileA = files[entryOf<std::map<FileId, fundix::Box<_File>>>(FileId("a"))];
    // No file is stored under this id, so the read has nothing to ask about and must return empty
    // without dispatching.
    auto missing = files[entryOf<std::map<FileId, fundix::Box<_File>>>(FileId("zz"))];

    EXPECT_FALSE(fileState(missing));
    EXPECT_EQ(describe(host.dispatched()), "");

    // The read has a side effect: finding no entry, it dispatches a request and reports loading in
    // the meantime.
    EXPECT_EQ(fileState(fileA), FileStateLoadable::loading());
    EXPECT_EQ(describe(host.dispatched()), describe({FileStateAction::fileStateUpdateNeeded{FileId("a")}}));

    const auto failure = FileStateLoadable::failure(FileStateError::diff(DiffError::broken()));
    const auto success = FileStateLoadable::success(FileState());
    // A stored failure is also reported as loading. Reading twice per entry shows that repeated
    // reads, as a redrawn view would make, do not start the computation again.
    for (const auto& entry : {FileStateLoadable::loading(), failure}) {
        host.send(HostAction::setFileState{FileId("a"), entry});
        EXPECT_EQ(fileState(fileA), FileStateLoadable::loading());
        EXPECT_EQ(fileState(fileA), FileStateLoadable::loading());
        EXPECT_EQ(describe(host.dispatched()), "") << "a loading or failed file is not asked for again on a read";
    }
    host.send(HostAction::setFileState{FileId("a"), success});
    EXPECT_EQ(fileState(fileA), success);
    EXPECT_EQ(describe(host.dispatched()), "");
}

}  // namespace file_state_observer_tests
