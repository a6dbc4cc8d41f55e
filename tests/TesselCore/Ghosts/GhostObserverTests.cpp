/*
 * Checks how changes in shared state become ghost file actions, real ghost files on disk and
 * progress marks on those files. The observer tests dispatch a StateEdit, let applyEdit write it
 * into a TesselState, and compare the actions the observer sends as JSON text. The lifecycle test
 * puts the reducer behind that observer, runs its effects on a serial queue, and polls folder and
 * model until the outcome shows. The progress tests feed two small stores to GhostProgressObserver
 * and read back the extended attributes it writes. In each fixture the stores exist before the
 * observer that reads them, and the observer is released before they are.
 */
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <fstream>
#include <thread>

#include <fundix/DispatchQueue.h>
#include <fundix/ExtendedAttributes.h>
#include <store/ActionCoding.h>
#include <store/KeyPath.h>
#include <store/RootStore.h>
#include <tesselcore/Ghosts/GhostFileReducerObserver.h>
#include <tesselcore/Ghosts/GhostProgressObserver.h>

#include "GhostFileFixtures.h"

namespace ghost_observer_tests {

using namespace ghost_fixtures;
using namespace tesselcore;
using tesselhost::LinuxFileManagerService;
using testsupport::readFile;
using testsupport::TempFolder;

// Actions are compared through their encoded text, so two actions count as equal here when they
// encode alike, and a failed check prints readable JSON.
std::string json(const auto& value) { return fundix::toJson(value).dump(); }

// The edits the tests make to the shared state record.
struct StateEdit {
    // A null user means signed out; the sign-in test relies on both directions.
    struct setUser {
        std::optional<UserId> user;
    };
    // Carries only the id, because applyEdit builds the user record itself with fixed values for
    // the rest.
    struct putUser {
        UserId id;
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
    struct removeFile {
        FileId id;
    };
    STORE_ACTION(StateEdit, TesselState, setUser, putUser, putProject, removeProject, putBranch, putFile, removeFile);
};
STORE_ACTION_DEFINE(StateEdit)

void applyEdit(const StateEdit& edit, store::DispatchingMutatingStore<TesselState, StateEdit> s) {
    // Builds the key path from a map of records to the optional value under one key. The member
    // pointer serves only to deduce the map type M, so one lambda covers users, projects, branches
    // and files. Because the target is an optional, the same assignment inserts, replaces or,
    // given nullopt, removes an entry.
    auto entry = [](auto member, const auto& key) {
        using M = std::remove_cvref_t<decltype(std::declval<TesselState>().*member)>;
        return store::KeyPath<M, std::optional<typename M::mapped_type>>::entry(key);
    };
    // An edit holds one case, so at most one of these branches writes. Each goes through the
    // store's key paths instead of replacing the whole state, which keeps the change confined to
    // the entry it names.
    if (auto* e = edit.as<StateEdit::setUser>()) s[&TesselState::user] <<= e->user;
    if (auto* e = edit.as<StateEdit::putUser>())
        s[&TesselState::users][entry(&TesselState::users, e->id)] <<= makeUser(e->id, Account{}, std::nullopt, std::nullopt);
    if (auto* e = edit.as<StateEdit::putProject>()) s[&TesselState::projects][entry(&TesselState::projects, e->project->id())] <<= e->project;
    // Assigning nullopt through the entry path takes the record out of the map; it does not leave
    // an empty one behind. The removal checks below depend on that difference.
    if (auto* e = edit.as<StateEdit::removeProject>()) s[&TesselState::projects][entry(&TesselState::projects, e->id)] <<= std::nullopt;
    if (auto* e = edit.as<StateEdit::putBranch>()) s[&TesselState::branches][entry(&TesselState::branches, e->branch->id())] <<= e->branch;
    if (auto* e = edit.as<StateEdit::putFile>()) s[&TesselState::files][entry(&TesselState::files, e->file->id())] <<= e->file;
    if (auto* e = edit.as<StateEdit::removeFile>()) s[&TesselState::files][entry(&TesselState::files, e->id)] <<= std::nullopt;
}

// Pins the text form of a fraction: the shortest digits that read back to the same double, with a
// decimal point kept on whole numbers (1 gives "1.0"). Small values change to exponent form
// between 0.0001, written plainly, and 0.00001, written "1e-05".
TEST(GhostProgressTest, FractionText) {
    struct Case {
        double fraction;
        const char* text;
    } cases[] = {{0, "0.0"}, {0.25, "0.25"}, {1, "1.0"}, {0.0001, "0.0001"}, {0.00001, "1e-05"}, {0.1 + 0.2, "0.30000000000000004"},
                 {0.5, "0.5"}, {1.0 / 3, "0.3333333333333333"}, {2.5e-7, "2.5e-07"}};
    for (const auto& c : cases) {
        EXPECT_EQ(progressFractionText(c.fraction), c.text);
        // Exact equality is intended, since the text must lose nothing. The sum 0.1 + 0.2 is not
        // the double 0.3, so it needs all 17 digits of 0.30000000000000004 to come back unchanged.
        EXPECT_EQ(std::stod(progressFractionText(c.fraction)), c.fraction);
    }
}

// MARK: - The observer of the shared state

struct GhostObserverTest : ::testing::Test {
    std::shared_ptr<store::RootStore<StateEdit>> root = store::RootStore<StateEdit>::make(TesselState{}, applyEdit);
    // Actions received since the last take(), encoded at the moment they arrive and in order of
    // arrival.
    std::vector<std::string> seen;
    // Declared last so that it is destroyed first: its callback writes to `seen`, and it reads
    // from `root`.
    std::unique_ptr<GhostFileReducerObserver> observer;

    // Builds the new observer before any earlier one is released by the assignment. A test that
    // wants a clean restart therefore resets the old one first, or both would exist for a moment.
    void observe() {
        observer = std::make_unique<GhostFileReducerObserver>(store::Store<TesselState>(root, store::StorePath()),
                                                              [this](const GhostFileAction& a) { seen.push_back(json(a)); });
    }
    // Hands over what was collected and leaves the list empty, so each check covers only the
    // actions since the previous one. The tests call it straight after a dispatch, without
    // waiting, and so also require that the observer reports synchronously.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
    // Puts the same project "P" each time with nothing but the active branch varying, so repeated
    // calls are changes of one record. With a null argument the branch stays as makeProject set
    // it.
    void putProject(std::optional<ActiveBranch> branch) {
        auto p = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                              .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                              .folderURL = URL::fileURL("/projects/P", true), .bookmark = fundix::FileBookmark(),
                              .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt,
                              .privilege = std::nullopt, .repo = std::nullopt, .provider = VCSProvider::tessel,
                              .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                              .owner = std::nullopt, .project = std::nullopt});
        if (branch) p.mutate().branch = *branch;
        root->dispatchAction(StateEdit::putProject{p});
    }
};

// A new observer reports the current sign-in state at once, without waiting for a change: logged
// out for the empty state, logged in when it is created while user "U" is set.
TEST_F(GhostObserverTest, SignInStateIsDispatchedAtCreationAndOnEveryChange) {
    observe();
    EXPECT_EQ(take(), std::vector<std::string>{json(GhostFileAction::loggedOut{})});
    root->dispatchAction(StateEdit::setUser{UserId("U")});
    EXPECT_EQ(take(), std::vector<std::string>{json(GhostFileAction::loggedIn{})});
    // The observer is dropped while the user stays signed in, so the next one has to take loggedIn
    // from the state itself, as no edit happens in between.
    observer.reset();
    observe();
    EXPECT_EQ(take(), std::vector<std::string>{json(GhostFileAction::loggedIn{})});
    root->dispatchAction(StateEdit::setUser{std::nullopt});
    EXPECT_EQ(take(), std::vector<std::string>{json(GhostFileAction::loggedOut{})});
}

// Each change to the files yields a pair in fixed order: first the ids to update, then the ids to
// remove. Both are sent even when one of them is empty, so the expected lists always hold two
// actions.
TEST_F(GhostObserverTest, FileChangesBecomeUpdateThenRemove) {
    observe();
    // Discards the sign-in action sent at creation, which would otherwise lead the first expected
    // list.
    take();
    // The id stays "F" and only the local reference varies, so the second put modifies the record
    // and does not add another file.
    auto file = [](fundix::LocalFileRef local) {
        return makeFile({.id = FileId("F"), .branchId = BranchId("B"), .local = std::move(local), .head = RepoFileRef(origin("F.sketch")),
                         .origin = RepoFileRef(origin("F.sketch"))});
    };
    root->dispatchAction(StateEdit::putFile{file(fundix::LocalFileRef::pathOnly(FilePath("F.sketch")))});
    EXPECT_EQ(take(), (std::vector<std::string>{json(GhostFileAction::updateGhosts{{FileId("F")}}), json(GhostFileAction::removeGhosts{{}})}));
    // Losing the local reference still counts as an update, because the record for "F" remains.
    // Only taking the record out, as in the next step, moves the id to the remove list.
    root->dispatchAction(StateEdit::putFile{file(fundix::LocalFileRef::none())});
    EXPECT_EQ(take(), (std::vector<std::string>{json(GhostFileAction::updateGhosts{{FileId("F")}}), json(GhostFileAction::removeGhosts{{}})}));
    root->dispatchAction(StateEdit::removeFile{FileId("F")});
    EXPECT_EQ(take(), (std::vector<std::string>{json(GhostFileAction::updateGhosts{{}}), json(GhostFileAction::removeGhosts{{FileId("F")}})}));
}

// A switch is reported only when the settled branch differs from the last settled one. An ongoing
// switch is passed over, yet the old branch is remembered until the new one settles.
TEST_F(GhostObserverTest, ActiveBranchChangesBecomeBranchSwitches) {
    observe();
    putProject(ActiveBranch::branch(BranchId("a")));
    // Drops the sign-in action and whatever the first project caused, so the steps start from
    // settled branch "a".
    take();
    // Gives the expected single action, with a null on the side where no branch is set.
    auto switched = [](std::optional<const char*> from, std::optional<const char*> to) {
        auto id = [](std::optional<const char*> s) { return s ? std::optional<BranchId>(BranchId(*s)) : std::nullopt; };
        return std::vector<std::string>{json(GhostFileAction::branchSwitched{id(from), id(to)})};
    };
    struct Step {
        ActiveBranch next;
        std::vector<std::string> expected;
    } steps[] = {
        {ActiveBranch::switching(BranchId("a"), BranchId("b"), BranchSwitchOptions::none), {}},
        {ActiveBranch::branch(BranchId("b")), switched("a", "b")},
        {ActiveBranch::branch(BranchId("b")), {}},
        {ActiveBranch::none(BranchSwitchError::notSet()), switched("b", std::nullopt)},
        {ActiveBranch::branch(BranchId("c")), switched(std::nullopt, "c")},
    };
    // Traced from "a": switching from a to b sends nothing, settling on b sends a to b, and b
    // again sends nothing. Losing the branch sends b to null, and c then sends null to c. The
    // steps depend on each other, so their order matters.
    for (const auto& step : steps) {
        putProject(step.next);
        EXPECT_EQ(take(), step.expected);
    }
    // The project goes while "c" is active, and that sends no switch to null: removal of a project
    // is not a branch change.
    root->dispatchAction(StateEdit::removeProject{ProjectId("P")});
    EXPECT_EQ(take(), std::vector<std::string>{});
}

// MARK: - The whole cycle on real folders

// A host: the shared state record and the ghost model in two root stores, the observer between
// them, and the routing of the reducer's effects (outcomes back to the reducer, the rest recorded).
struct GhostLifecycleTest : ::testing::Test, GhostWorld {
    std::shared_ptr<store::RootStore<StateEdit>> tessel = store::RootStore<StateEdit>::make(TesselState{}, applyEdit);
    // Left empty until SetUp, since its reducer has to be connected to the shared state store
    // first.
    std::shared_ptr<store::RootStore<GhostFileAction>> ghosts;
    // Effects run here one after another, outside the dispatch that caused them.
    fundix::DispatchQueuePtr host = fundix::DispatchQueue::serial("ghost-host");
    std::unique_ptr<GhostFileReducerObserver> observer;

    // Connects the parts in dependency order: ghost store, effect handler, records, and last the
    // observer. With the records in place beforehand, the observer starts from a complete state
    // and does not see them arrive one by one.
    void SetUp() override {
        // The context is taken from the shared store whenever the reducer asks for it, so
        // decisions rest on the records as they are then. Capturing the shared pointer by value
        // keeps that store alive as long as the reducer needs it.
        auto reduce = reducer.get([tessel = tessel](const GhostFileReducer::View&) { return GhostFileReducer::Context(tessel->state()); });
        ghosts = store::RootStore<GhostFileAction>::make(GhostFileModel{}, [reduce](const GhostFileAction& a, auto view) {
            reduce(a, view.template dispatching<GhostFileEffect>());
        });
        // The handler is kept by the ghost store itself. A strong pointer inside it would form a
        // cycle and the store would never be freed.
        std::weak_ptr<store::RootStore<GhostFileAction>> weak = ghosts;
        ghosts->setForeignEffectHandler([this, weak](const store::EffectDispatchMethod&, const store::AnyEffect& effect) {
            // Effects of another type yield nothing here and are ignored.
            auto typed = effect.template function<GhostFileEffect>();
            if (!typed) return;
            // The effect is copied into the block, since the reference given to the handler need
            // not outlive the call. Running it asynchronously lets the current dispatch finish
            // before any outcome comes back as a new action.
            host->async([typed = *typed, weak] {
                typed([weak](GhostFileEffect e) {
                    auto action = e.asAction();
                    auto root = weak.lock();
                    // Only an effect that converts to an action is sent back, and only while the
                    // store still exists; a late outcome after teardown is simply dropped.
                    if (action && root) root->dispatchAction(*action);
                });
            });
        });
        // The records as GhostWorld made them, then the observer.
        auto s = state;
        // The test begins signed out and signs in by its own edit.
        tessel->dispatchAction(StateEdit::setUser{std::nullopt});
        for (const auto& [id, p] : s.projects) tessel->dispatchAction(StateEdit::putProject{p});
        for (const auto& [id, b] : s.branches) tessel->dispatchAction(StateEdit::putBranch{b});
        // Users are passed by id alone, so the store's copies carry the fixed values from
        // applyEdit.
        for (const auto& [id, u] : s.users) tessel->dispatchAction(StateEdit::putUser{id});
        observer = std::make_unique<GhostFileReducerObserver>(store::Store<TesselState>(tessel, store::StorePath()),
                                                              [this](const GhostFileAction& a) { ghosts->dispatchAction(a); });
    }
    // The observer goes first so that no further state change can start ghost work; then the work
    // already queued gets its chance to finish before the members are destroyed.
    void TearDown() override {
        observer.reset();
        settle();
    }

    // Lets the host and the jobs run what is queued (bounded); the checks then wait for their event.
    void settle() {
        // An effect on the host may start a job, and the job's outcome may come back through the
        // host, so one pass would miss the follow-up. Three rounds cover a short chain without
        // waiting on an endless one.
        for (int round = 0; round < 3; ++round) {
            // On a serial queue the empty block runs only after the blocks queued before it, so
            // the return of sync means those are done.
            host->sync([] {});
            queue->waitUntilAllFinished(kGhostWait);
        }
    }
    // Waits, with a deadline, until `done` holds.
    static bool eventually(const std::function<bool()>& done) {
        // The steady clock is unaffected by changes to the system time. The condition is tested
        // before the deadline, so one that already holds returns true without sleeping, and one
        // that never holds returns false instead of hanging.
        auto deadline = std::chrono::steady_clock::now() + kGhostWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // The ghost file is on the disk and recorded in the model, with no job pending.
    bool recorded(const std::string& document, const std::string& id) {
        return eventually([&] {
            // A fresh snapshot is taken on each poll, and both lookups refer to that copy. The
            // chain below tests for end() before reading an entry, so its order must stay.
            // Comparing the file's text with the id is what tells a repaired ghost file from a
            // damaged one that merely exists.
            auto model = ghosts->state();
            auto path = model.ghostPaths.find(ghostURL(document).filePath());
            auto entry = model.ghostFiles.find(FileId(id));
            return path != model.ghostPaths.end() && path->second == FileId(id) && entry != model.ghostFiles.end() &&
                   entry->second.bookmark && !entry->second.cancel && fs::exists(ghost(document)) && readFile(ghost(document)) == id;
        });
    }
    // Looks only at the disk; a model entry may remain for a while after the file has gone.
    bool gone(const std::string& document) {
        return eventually([&] { return !fs::exists(ghost(document)); });
    }
    void edit(StateEdit e) {
        tessel->dispatchAction(std::move(e));
        settle();
    }
    // Hides the GhostWorld method of the same name: that one updates the local records, and this
    // one then sends them to the store. The branch is sent before the file, so the branch record
    // is current when the file change is reported.
    void putFile(const std::string& id, const std::string& path, fundix::LocalFileRef local, const std::string& branch = "B1") {
        GhostWorld::putFile(id, path, std::move(local), branch);
        tessel->dispatchAction(StateEdit::putBranch{state.branches[BranchId(branch)]});
        edit(StateEdit::putFile{state.files[FileId(id)]});
    }
    void setActiveBranch(const char* branch) {
        auto p = state.projects[ProjectId("P")];
        p.mutate().branch = ActiveBranch::branch(BranchId(branch));
        // Keeps the local record in step with the store, so a later call starts from the current
        // project.
        state.projects[ProjectId("P")] = p;
        edit(StateEdit::putProject{p});
    }
};

// One long scenario in which each step starts from the state the previous one left; steps cannot
// be reordered or taken out alone.
TEST_F(GhostLifecycleTest, GhostFilesFollowTheRecordsTheBranchAndTheUser) {
    edit(StateEdit::setUser{UserId("U")});
    // A document removed locally that has an origin gets its ghost file.
    putFile("A", "Designs/A.sketch", remembered("Designs/A.sketch"));
    EXPECT_TRUE(recorded("Designs/A.sketch", "A"));

    // The document comes back (also while the creation may still be reporting): the ghost file
    // goes; it leaves again: the ghost file is back.
    putFile("A", "Designs/A.sketch", onDisk("Designs/A.sketch"));
    EXPECT_TRUE(gone("Designs/A.sketch"));
    // The document leaves the disk before its record says so, so that both agree when the reducer
    // acts on the edit.
    fs::remove(folder / "Designs/A.sketch");
    putFile("A", "Designs/A.sketch", remembered("Designs/A.sketch"));
    EXPECT_TRUE(recorded("Designs/A.sketch", "A"));

    // The user damages it; the host reports the change: it is repaired.
    std::ofstream(ghost("Designs/A.sketch"), std::ios::trunc) << "garbage";
    // Nothing in the shared records changed, so the observer has no cause to act and the report
    // must be sent to the ghost store directly. Path, entry and file all still exist at this
    // point; the check passes only once the text is "A" again.
    ghosts->dispatchAction(GhostFileAction::filesModified{{ghostURL("Designs/A.sketch")}});
    EXPECT_TRUE(recorded("Designs/A.sketch", "A"));

    // A file of the other branch gets none until its branch is the active one; then the old
    // branch's ghost files go and the new branch's are written.
    putFile("B", "B.sketch", remembered("B.sketch"), "B2");
    setActiveBranch("B2");
    EXPECT_TRUE(gone("Designs/A.sketch"));
    EXPECT_TRUE(recorded("B.sketch", "B"));

    // Sign-out removes them all; sign-in brings back those of the active branches.
    edit(StateEdit::setUser{std::nullopt});
    EXPECT_TRUE(gone("B.sketch"));
    // Comparing with an empty model also catches leftover entries, which the disk check alone
    // would not show.
    EXPECT_TRUE(eventually([&] { return ghosts->state() == GhostFileModel{}; }));
    edit(StateEdit::setUser{UserId("U")});
    EXPECT_TRUE(recorded("B.sketch", "B"));
    // A single path means that "B" alone came back; "A" belongs to the branch that is no longer
    // active.
    EXPECT_TRUE(eventually([&] { return ghosts->state().ghostPaths.size() == 1; }));
    EXPECT_FALSE(fs::exists(ghost("Designs/A.sketch")));
}

// MARK: - Download progress on ghost files

struct DownloadEdit {
    // A null progress takes the entry for the id out of the model.
    struct set {
        FileId id;
        std::optional<GetFileModel::Progress> progress;
    };
    STORE_ACTION(DownloadEdit, GetFileModel, set);
};
STORE_ACTION_DEFINE(DownloadEdit)

struct GhostProgressObserverTest : ::testing::Test {
    TempFolder folder{"ghost-progress"};
    std::shared_ptr<store::RootStore<DownloadEdit>> downloads =
        store::RootStore<DownloadEdit>::make(GetFileModel{}, [](const DownloadEdit& e, auto view) {
            // Dereferenced without a check because `set` is the only case of this action.
            const auto& set = *e.as<DownloadEdit::set>();
            view.modify([&](GetFileModel& m) {
                // Each report replaces the whole download state of the id, whether or not one was
                // there; erasing an absent id has no effect.
                if (set.progress)
                    m.running.insert_or_assign(set.id, GetFileModel::DownloadState{*set.progress, true, nullptr});
                else
                    m.running.erase(set.id);
            });
        });
    // A minimal ghost store: it handles one action, storing the bookmark under the file id, and
    // ignores the others. No jobs run and ghostPaths stays empty, so the observer has to find the
    // file through the bookmark.
    std::shared_ptr<store::RootStore<GhostFileAction>> ghosts =
        store::RootStore<GhostFileAction>::make(GhostFileModel{}, [](const GhostFileAction& a, auto view) {
            if (auto* c = a.as<GhostFileAction::ghostFileCreated>())
                view.modify([&](GhostFileModel& m) { m.ghostFiles[c->fileId] = {c->bookmark, nullptr}; });
        });
    std::shared_ptr<FileManagerService> files = std::make_shared<LinuxFileManagerService>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("ghost-progress");
    // Declared last so that it is destroyed before the queue, the file service and both stores it
    // was given.
    std::unique_ptr<GhostProgressObserver> observer;

    // Writes a real ghost file into the temporary folder and records its bookmark, as a finished
    // creation would. For id "A" the document name is "A.sketch"; the returned URL is that of the
    // ghost file.
    URL ghostOf(const std::string& id) {
        auto made = MakeGhostFileOperation::makeGhostFile(FileId(id), FilePath(id + ".sketch"), URL::fileURL(folder.path().string(), true));
        ghosts->dispatchAction(GhostFileAction::ghostFileCreated{FileId(id), made.bookmark, made.url, std::nullopt});
        return made.url;
    }
    void observe() {
        observer = std::make_unique<GhostProgressObserver>(store::Store<GetFileModel>(downloads, store::StorePath()),
                                                           store::Store<GhostFileModel>(ghosts, store::StorePath()), files, queue);
    }
    void report(const std::string& id, std::optional<GetFileModel::Progress> progress) {
        downloads->dispatchAction(DownloadEdit::set{FileId(id), progress});
        // Without an observer there is nothing to wait for, which is the case before observe() and
        // after a reset. ASSERT_TRUE requires a function returning void, hence no result here.
        if (observer) {
            ASSERT_TRUE(observer->waitUntilIdle(kGhostWait));
        }
    }
    // Null means the attribute is absent, which keeps "never written" apart from any written text.
    static std::optional<std::string> fraction(const URL& url) {
        auto attributes = fundix::extendedAttributes(url);
        auto it = attributes.find(std::string(progressFractionAttribute));
        return it == attributes.end() ? std::nullopt : std::optional(it->second);
    }
};

TEST_F(GhostProgressObserverTest, TheFractionIsWrittenOnTheGhostFile) {
    auto url = ghostOf("A");
    // Some file systems refuse user attributes, and then nothing below could be observed, so the
    // test is skipped. The probe also serves later as an unrelated attribute that must survive.
    if (::setxattr(url.path().c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "the temporary folder keeps no user attributes";
    // Set beforehand so that its removal along with the first progress write can be seen.
    fundix::setExtendedAttribute(url, quarantineAttribute, "q");
    using Kind = GetFileModel::ProgressKind;

    // A download running when the observer starts is written at once.
    report("A", GetFileModel::Progress{Kind::waiting, std::nullopt});
    observe();
    ASSERT_TRUE(observer->waitUntilIdle(kGhostWait));
    // A waiting download has no fraction and is written as zero.
    EXPECT_EQ(fraction(url), "0.0");
    auto attributes = fundix::extendedAttributes(url);
    EXPECT_FALSE(attributes.contains(std::string(quarantineAttribute)));
    // The attribute set as "user.probe" is listed as "probe", so the "user." prefix is not part of
    // the names used here.
    EXPECT_TRUE(attributes.contains("probe"));

    report("A", GetFileModel::Progress{Kind::getting, 0.25});
    EXPECT_EQ(fraction(url), "0.25");
    // The same progress again writes nothing; a change of kind alone writes again.
    fundix::setExtendedAttribute(url, progressFractionAttribute, "marked");
    // The marker was put on the file behind the observer's back. Had this report caused a write,
    // "0.25" would have replaced it.
    report("A", GetFileModel::Progress{Kind::getting, 0.25});
    EXPECT_EQ(fraction(url), "marked");
    report("A", GetFileModel::Progress{Kind::merging, 0.25});
    EXPECT_EQ(fraction(url), "0.25");

    // Many reports in a burst: the last one is what stays.
    for (int i = 1; i <= 100; ++i)
        downloads->dispatchAction(DownloadEdit::set{FileId("A"), GetFileModel::Progress{Kind::getting, i / 100.0}});
    // The burst bypasses report(), so there is no wait between the dispatches. How many of the
    // values in between reach the file is left open; the last one, 100 / 100.0, must end up as
    // "1.0".
    ASSERT_TRUE(observer->waitUntilIdle(kGhostWait));
    EXPECT_EQ(fraction(url), "1.0");

    // Removal of the entry, and reports after the observer is gone, write nothing.
    fundix::setExtendedAttribute(url, progressFractionAttribute, "marked");
    // Erasing the entry leaves the last written value on the file; the marker would show any
    // cleanup or reset.
    report("A", std::nullopt);
    observer.reset();
    report("A", GetFileModel::Progress{Kind::getting, 0.5});
    EXPECT_EQ(fraction(url), "marked");
}

// Two cases in which nothing may be written: an id without a ghost entry, and a bookmark whose
// file now bears a document's name.
TEST_F(GhostProgressObserverTest, OnlyBookmarkedRegularGhostFilesAreWritten) {
    auto document = folder.write("Doc.sketch", "document");
    if (::setxattr(document.c_str(), "user.probe", "1", 1, 0) != 0) GTEST_SKIP() << "the temporary folder keeps no user attributes";
    // The first report below is for an id that was never recorded, so it checks that the observer
    // still becomes idle without a target.
    observe();
    // No ghost entry.
    report("X", GetFileModel::Progress{GetFileModel::ProgressKind::getting, 0.5});
    // A bookmark that leads to a document (the ghost file was renamed to a document name).
    auto url = ghostOf("B");
    // The ghost file then takes over the document's path by a rename, so it is the same file under
    // a new name and its bookmark can still lead to it.
    fs::remove(document);
    fs::rename(url.path(), document);
    report("B", GetFileModel::Progress{GetFileModel::ProgressKind::getting, 0.5});
    EXPECT_FALSE(fundix::extendedAttributes(URL::fileURL(document.string())).contains(std::string(progressFractionAttribute)));
}

}  // namespace ghost_observer_tests
