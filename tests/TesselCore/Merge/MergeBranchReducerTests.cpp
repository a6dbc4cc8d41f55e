// The merge-branch reducer as scripts: opening a merge or a pull with every check that refuses it,
// the answers of the jobs, the screen's own actions, branch and project requests, the start of a
// merge commit and the functions it builds on.

#include <tesselcore/Merge/MergeBranchReducer.h>

#include <atomic>
#include <future>
#include <thread>

#include <fundix/Condition.h>

#include <fundix/BlockResultOperation.h>
#include <fundix/DispatchQueue.h>
#include <gtest/gtest.h>
#include <store/ActionCoding.h>
#include <tesselmodel/BranchName.h>
#include <tesselmodel/RepoError.h>

#include "../FileState/FileStateFixtures.h"
#include "../support/SameRecords.h"
#include "../ProjectFixtures.h"
#include "TestStore.h"

namespace merge_branch_reducer_tests {

using namespace tesselcore;
using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using store::EffectDispatchMethod;
using MB = MergeBranchAction;
using MV = MergeViewAction;
using MR = MergeRoutingAction;
using Model = std::optional<MergeBranchModel>;
using S = MergeItemState;

// Actions are journaled and compared as their JSON text, so two actions count as equal when their
// encodings match, and a failed expectation prints the action in readable form.
std::string dump(const MB& action) { return fundix::toJson(action).dump(); }

// Only the hash varies. Message, author and date are fixed, so two commits made from the same hash
// carry the same values and a test can speak of a branch head by hash alone.
Commit commitAt(const std::string& hash) { return Commit::make(SHA(hash), "c", {}, Author{}, fundix::Date(0.0)); }

// Project "P" of user "U": main branch "main" (id "M", active, file "m1") and "feature" (id "F",
// file "f1"), both on the remote at "aaa" and "bbb"; both files' states are known and unchanged.
TesselState records() {
    // The default state is one from which a merge opens without any refusal. Tests break one part
    // of it at a time, so a new default that trips a check would make many of them fail for the
    // wrong reason.
    TesselState s;
    // The branch head is left as an empty SHA and only the origin gets a commit. The revisions
    // expected on the screens, "bbb" and "aaa", can therefore come only from the origin.
    auto branch = [](const char* id, const char* name, const char* file, const char* origin) {
        return makeBranch({.id = BranchId(id), .projectId = ProjectId("P"), .name = name, .displayName = std::nullopt,
                           .discussionId = std::nullopt, .remoteId = std::nullopt, .fileIds = {FileId(file)},
                           .head = fundix::SHA(), .origin = commitAt(origin)});
    };
    auto main = branch("M", "main", "m1", "aaa");
    auto feature = branch("F", "feature", "f1", "bbb");
    // The project finds its branches by name, while the state below holds branch records by id.
    // These are two separate lookups, and the opening tests remove an entry from one of them while
    // the other still has it.
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                .branches = {main, feature}, .mainBranch = "main", .name = "Project",
                                .folderURL = fundix::URL::fileURL("/projects/P", true),
                                .bookmark = fundix::FileBookmark(), .webURL = std::nullopt,
                                .relativeWebURL = std::nullopt, .htmlURL = std::nullopt, .privilege = std::nullopt,
                                .repo = std::nullopt, .provider = VCSProvider::tessel, .createdAt = std::nullopt,
                                .updatedAt = std::nullopt, .user = std::nullopt, .owner = std::nullopt,
                                .project = std::nullopt});
    // Main is the active branch. A merge into it therefore goes through the check for local
    // changes, while a pull into "feature" goes through the check for a local copy on an inactive
    // branch.
    project.mutate().branch = ActiveBranch::branch(BranchId("M"));
    s.projects.emplace(ProjectId("P"), project);
    s.branches.emplace(BranchId("M"), main);
    s.branches.emplace(BranchId("F"), feature);
    s.files.emplace(FileId("m1"), project_fixtures::fileRecord("m1", BranchId("M")));
    s.files.emplace(FileId("f1"), project_fixtures::fileRecord("f1", BranchId("F")));
    // An empty FileState means known and unchanged. Without an entry for "m1" a merge into the
    // active main branch is refused, as the "not known at all" case of HasLocalModifications
    // shows.
    s.fileStates.fileStates.emplace(FileId("m1"), FileStateLoadable::success(FileState()));
    s.fileStates.fileStates.emplace(FileId("f1"), FileStateLoadable::success(FileState()));
    // The merge commit looks up the project's user and fails with invalidState when there is no
    // record, so the default state has to hold one.
    s.users.emplace(UserId("U"), project_fixtures::userRecord("U"));
    return s;
}

// Equals the screen that openMerge() produces from records(): source "F" at "bbb", target "M" at
// "aaa". Tests use it both as a starting point and as the expected result, so the hashes and the
// comment must stay in step with records().
MergeBranchModel mergeScreen(const std::string& comment = "Merged branch feature into main") {
    return _MergeBranchModel::make(ProjectId("P"), BranchId("F"), SHA("bbb"), BranchId("M"), SHA("aaa"), "Project", comment);
}

// The input depends only on the path, so a test can build it a second time and compare it with
// what reached the host. The revision "bbb" is the source head of mergeScreen().
MergeBranchInput inputOf(const std::string& path) {
    return MergeBranchInput(FilePath(path), MergeModification::addedOnSource(filestate_fixtures::repo(path, "bbb")), std::nullopt,
                            RepoFileRef(filestate_fixtures::repo(path, "bbb")));
}

// The default state `added` does not block a merge commit, so a row made with only an id and a
// path is ready to merge.
_MergeItem row(const std::string& id, const std::string& path, S state = S::added) {
    return _MergeItem(FileId(id), FilePath(path), state, MergeItemSection::onSource, "feature", "main");
}

// A screen with rows (each with its input unless `withoutInput` names it).
MergeBranchModel screenWithRows(std::vector<_MergeItem> rows, std::set<std::string> withoutInput = {}) {
    auto model = mergeScreen();
    auto& m = model.mutate();
    for (auto& r : rows) {
        // The id is copied out first because the row is moved into the item map two lines below,
        // and the id serves as the key in both maps.
        const FileId id = r.id();
        // Leaving the input out while the row is still added gives the mismatched screen that the
        // "a row without input" refusal needs.
        if (!withoutInput.contains(id.rawValue)) m.input.mutate().emplace(id, inputOf(r.filePath.text()));
        m.items.mutate().emplace(id, MergeItem(std::move(r)));
    }
    return model;
}

// A test store of the reducer over `records()`, journaling the actions reduced within a dispatch after
// the one sent (the nested and in-scope ones) and every merge commit the host is asked for.
struct Fixture {
    // Members are initialised in the order they are declared: the reducer's initialiser uses
    // `queue`, and the store's uses `reducer`, so neither may move above what it uses. Several
    // lambdas capture `this`, so a fixture must stay where it was built.
    TesselState tessel = records();
    // Read again each time the reducer asks for its context, so a test can go offline between two
    // sends.
    bool online = true;
    std::vector<std::string> journal;
    std::vector<MergeBranchReducer::MergeCommitInput> commits;
    // Called when the merge-commit job asks the host for its operation. A test that wants its own
    // operation must assign it before that job's effect runs; otherwise the commit succeeds at
    // once.
    std::function<fundix::ResultOperationPtr<fundix::Unit>()> commitOperation = [] { return fundix::success(); };
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("merge-reducer-tests");
    // The collaborators passed as nullptr are not reached by these tests: the effect of a
    // preparation is recorded and then skipped, so its job never runs here.
    std::shared_ptr<MergeBranchReducer> reducer =
        MergeBranchReducer::make(FilePathFilter({FSOType::folder}, "^(.*\\.sketch)/.*$"), nullptr, nullptr, nullptr, nullptr, nullptr, queue,
                                 [this](MergeBranchReducer::MergeCommitInput input) {
                                     // The input is recorded before the operation is made, so
                                     // `commits` shows what the host was asked for whatever the
                                     // operation does later. An empty `commits` means the host was
                                     // not asked at all.
                                     commits.push_back(std::move(input));
                                     return commitOperation();
                                 });
    testsupport::TestStore<MB> store;

    // The store's reduce function wraps the real reducer to keep the journal. The context is built
    // anew on each request from the fixture's current members, so changes to `tessel` and `online`
    // take effect with the next action.
    explicit Fixture(Model model = std::nullopt)
        : store(std::move(model), [this, reduce = reducer->reducer([this](const MergeBranchReducer::View&) {
                                      // The aliasing constructor with an empty owner gives a
                                      // shared_ptr that points at `tessel` but owns nothing. It
                                      // will not delete the member, and it is valid only while the
                                      // fixture lives.
                                      return MergeBranchReducer::Context{std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tessel),
                                                                         std::nullopt, online};
                                  })](const MB& a, MergeBranchReducer::View v) {
              // Journaled before reducing. Nested actions are reduced inside the call below, so
              // this order puts the sent action first and the nested ones after it, which send()
              // relies on when it drops the first entry.
              journal.push_back(dump(a));
              reduce(a, v);
          }) {}

    // Sends the action; answers what was reduced after it within the dispatch.
    std::vector<std::string> send(MB action, const testsupport::TestStore<MB>::Change& change = {}) {
        // Cleared for each send, so the answer covers this dispatch only and not actions that were
        // received from effects before it.
        journal.clear();
        store.send(std::move(action), change);
        // Guards the `begin() + 1` below, which would be undefined on an empty vector.
        if (journal.empty()) return {};
        // The first entry is the sent action itself. What is left are the actions reduced within
        // the same dispatch, in their order.
        return {journal.begin() + 1, journal.end()};
    }
    std::vector<std::string> view(MV action, const testsupport::TestStore<MB>::Change& change = {}) {
        return send(MB::mergeViewAction{std::move(action)}, change);
    }
    // The next effects after the dispatch, each run and its action received.
    void receiveAfter(const std::vector<MB>& actions) {
        // Effects are taken in the order they were recorded. The list must name the follow-up
        // actions in exactly that order, and any cancellation effect recorded among them has to be
        // run separately by the test.
        for (const auto& a : actions) {
            store.runEffect(EffectDispatchMethod::syncAfter());
            store.receive(a);
        }
    }
    // Counts the reports made since the last call and takes them out of the store, so a second
    // call starts from zero. It also checks that each report names the reducer as its origin.
    std::size_t reports() {
        auto taken = store.takeFailures();
        for (const auto& r : taken) EXPECT_EQ(r.file, "MergeBranchReducer") << r.message;
        return taken.size();
    }
    // The same non-owning context as the reducer gets, for tests that call the reducer's static
    // functions directly without sending an action.
    MergeBranchReducer::Context context() const {
        return {std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tessel), std::nullopt, online};
    }
};

std::vector<std::string> dumps(const std::vector<MB>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(dump(a));
    return out;
}

// Used in both forms: dumped to text for a dialog raised within the dispatch, or passed to
// receiveAfter() for one that arrives as an effect after it.
MB displayError(SyncError error, std::optional<MergeDialogButtons> buttons = std::nullopt) {
    return MB::route(MR::displayError{std::move(error), std::move(buttons)});
}

// The id is the source of the merge; the target is not part of the request and comes from the
// project's main branch.
MB openMerge(const char* branch = "F") { return MB::projectAction{ProjectId("P"), ProjectAction::mergeBranchIntoMaster{BranchId(branch)}}; }
// Here the id is the branch that receives the changes, and the main branch is the source, the
// reverse of openMerge().
MB openPull(const char* branch = "F") { return MB::projectAction{ProjectId("P"), ProjectAction::pullBranchFromMaster{BranchId(branch)}}; }

// MARK: Opening a merge or a pull

TEST(MergeBranchReducer, OpeningChecksRefuseInTheirOrder) {
    using Setup = std::function<void(TesselState&)>;
    // Reaches the branch record held by id in the state. Cases that need the project's own map by
    // name changed do that through `s.projects`.
    auto branch = [](TesselState& s, const char* id) -> _Branch& { return s.branches.at(BranchId(id)).mutate(); };
    // The two dialogs for a branch gone from the remote differ in their last button. An active
    // branch cannot simply be removed, so that button also switches to "main"; an inactive one is
    // just removed.
    const MergeDialogButtons removedActive{{DialogButton::abort(), std::nullopt},
                                           {DialogButton::recreateBranch(), MB(MB::recreateBranch{ProjectId("P"), BranchId("F")})},
                                           {DialogButton::removeAndSwitch(), MB(MB::removeBranchAndSwitch{ProjectId("P"), BranchId("F"), "main"})}};
    const MergeDialogButtons removedOther{{DialogButton::abort(), std::nullopt},
                                          {DialogButton::recreateBranch(), MB(MB::recreateBranch{ProjectId("P"), BranchId("F")})},
                                          {DialogButton::removeBranch(), MB(MB::removeBranch{ProjectId("P"), BranchId("F")})}};
    struct Case {
        const char* name;
        MB request;
        // An empty function stands for no change to the default state, so the loop checks it
        // before calling.
        Setup setup;
        std::size_t reports = 0;
        std::vector<std::string> inScope;  // actions reduced within the dispatch
        std::vector<MB> after;             // actions dispatched after it, in order
    };
    // Each case breaks one condition and names how the refusal shows. Records that are missing
    // where the state should have them give a report and no dialog; conditions the user can act on
    // give a dialog and no report. The missing main branch is the one dialog here raised within
    // the dispatch instead of after it.
    const std::vector<Case> cases{
        {"a project the state does not hold", MB::projectAction{ProjectId("X"), ProjectAction::mergeBranchIntoMaster{BranchId("F")}}, {}, 1},
        {"no main branch in the project's map (merge)", openMerge(),
         [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().branches.erase("main"); }, 0,
         {dump(displayError(SyncError::other(MergeBranchError(MergeBranchError::Kind::noMaster))))}},
        {"no main branch in the project's map (pull)", openPull(),
         [](TesselState& s) { s.projects.at(ProjectId("P")).mutate().mainBranch = "trunk"; }, 0,
         {dump(displayError(SyncError::other(MergeBranchError(MergeBranchError::Kind::noMaster))))}},
        {"pull: no record of the main branch", openPull(), [](TesselState& s) { s.branches.erase(BranchId("M")); }, 1},
        {"pull: the main branch is gone from the remote", openPull(), [&](TesselState& s) { branch(s, "M").origin.reset(); }, 1},
        {"no record of the given branch", openMerge("G"), {}, 1},
        {"the given branch is gone from the remote and is not active", openMerge(), [&](TesselState& s) { branch(s, "F").origin.reset(); }, 0, {},
         {displayError(SyncError::branchRemovedRemotely(), removedOther)}},
        {"the given branch is gone from the remote and is active", openMerge(),
         [&](TesselState& s) {
             // A branch without an origin commit counts as removed from the remote. Its record and
             // its entry in the project stay.
             branch(s, "F").origin.reset();
             // Making "F" active is the only difference from the case before. It changes the error
             // to currentBranchRemovedRemotely and the last button to removeAndSwitch.
             s.projects.at(ProjectId("P")).mutate().branch = ActiveBranch::branch(BranchId("F"));
         },
         0, {}, {displayError(SyncError::currentBranchRemovedRemotely(), removedActive)}},
        {"merge: the main branch is gone from the remote", openMerge(), [&](TesselState& s) { branch(s, "M").origin.reset(); }, 1},
        {"merge into the active main branch with a file whose state is not known", openMerge(),
         [](TesselState& s) { s.fileStates.fileStates.erase(FileId("m1")); }, 0, {},
         {MB::fileStateUpdateNeeded{FileId("m1")}, displayError(SyncError::hasUncommitedChanges("main"))}},
        {"merge into the active main branch with a changed file", openMerge(),
         [](TesselState& s) {
             // The first argument of FileState is the local modification. A known local change
             // refuses the merge without asking for a file state update, unlike the unknown state
             // in the case above.
             s.fileStates.fileStates.insert_or_assign(FileId("m1"), FileStateLoadable::success(FileState(FileModification(ModificationState::modified),
                                                                                                           std::nullopt, std::nullopt)));
             // The error names the branch by its display name when it has one. The case above has
             // none and expects the plain name "main".
             s.branches.at(BranchId("M")).mutate().displayName = "Main line";
         },
         0, {}, {displayError(SyncError::hasUncommitedChanges("Main line"))}},
        {"pull into a branch that is not active but has a local copy", openPull(),
         [](TesselState& s) {
             // "F" is not the active branch, so a copy on disk counts as stashed changes. The
             // dialog offers to switch to the branch, where the user can deal with them.
             s.files.at(FileId("f1")).mutate().setLocal(filestate_fixtures::onDisk(filestate_fixtures::disk("f1.sketch", 10)));
         },
         0, {},
         {displayError(SyncError::hasStashedChanges("feature"),
                       MergeDialogButtons{{DialogButton::cancel(), std::nullopt},
                                          {DialogButton::switchTo("feature"), MB(MB::switchToBranchNeeded{BranchId("F")})}})}},
    };
    // Every case gets its own fixture because the setup changes the state in place.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.setup) c.setup(f.tessel);
        // Compared even when the expected list is empty, so a dialog that moves from after the
        // dispatch into it, or back, makes the case fail.
        EXPECT_EQ(f.send(c.request), c.inScope);
        EXPECT_EQ(f.reports(), c.reports);
        f.receiveAfter(c.after);
        // Checked after the follow-up actions were reduced too: neither the refusal nor its dialog
        // leaves a screen behind.
        EXPECT_FALSE(f.store.state().has_value());
    }
}

TEST(MergeBranchReducer, OpeningMakesTheScreenWithItsDefaultComment) {
    struct Case {
        const char* name;
        MB request;
        std::function<void(TesselState&)> setup;
        BranchId source, target;
        SHA sourceSHA, targetSHA;
        std::string comment;
    };
    // Source and target swap between merge and pull, and the hashes go with them: a merge of "F"
    // runs from "bbb" to "aaa", a pull into "F" from "aaa" to "bbb". The comment of a pull still
    // begins with the branch that was asked for.
    const std::vector<Case> cases{
        {"merge", openMerge(), {}, BranchId("F"), BranchId("M"), SHA("bbb"), SHA("aaa"), "Merged branch feature into main"},
        {"pull names the receiving branch first", openPull(), {}, BranchId("M"), BranchId("F"), SHA("aaa"), SHA("bbb"), "Pulled branch feature from main"},
        {"display names stand for the branches", openMerge(),
         [](TesselState& s) { s.branches.at(BranchId("F")).mutate().displayName = "Big/Idea"; }, BranchId("F"), BranchId("M"), SHA("bbb"),
         SHA("aaa"), "Merged branch " + BranchName::fromGitRepresentation("Big/Idea", "main").fullNameWithoutEmoji() + " into main"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.setup) c.setup(f.tessel);
        // The whole model is given as the expected change, so a field the reducer fills beyond
        // these shows up as a difference.
        auto journal = f.send(c.request, [&](Model& m) {
            m = _MergeBranchModel::make(ProjectId("P"), c.source, c.sourceSHA, c.target, c.targetSHA, "Project", c.comment);
        });
        // The screen is opened by a route reduced within the same dispatch, when the model is
        // already in place.
        EXPECT_EQ(journal, std::vector<std::string>{dump(MB::route(MR::mergeBranch{}))});
    }
}

// A request over an open screen puts its new model in place of the old one: the old rows are not
// torn down and the old job is not stopped (its answers are another job's, which the screen drops).
TEST(MergeBranchReducer, ANewRequestReplacesTheOpenScreen) {
    auto handler = std::make_shared<fundix::DelayedCancellation>();
    auto open = screenWithRows({row("r1", "a.sketch"), row("r2", "b.sketch")});
    // The handler stands for a job still running for the old screen. It lets the test tell whether
    // replacing the screen stops that job.
    open.mutate().cancellationHandler = handler;
    Fixture f(open);
    // A pull over an open screen is taken without a report; the merge request further down gives
    // one. In both cases the new model replaces the old one completely, rows and handler included.
    auto journal = f.send(openPull(), [&](Model& m) {
        m = _MergeBranchModel::make(ProjectId("P"), BranchId("M"), SHA("aaa"), BranchId("F"), SHA("bbb"), "Project", "Pulled branch feature from main");
    });
    EXPECT_EQ(journal, std::vector<std::string>{dump(MB::route(MR::mergeBranch{}))});
    // An empty effect list shows that neither a cancellation nor a teardown was put off until
    // after the dispatch.
    EXPECT_TRUE(f.store.effects().empty());
    EXPECT_FALSE(handler->isCancelled());
    EXPECT_EQ(f.reports(), 0u);
    // A merge request over an open screen is reported as well, and replaces it the same way.
    f.send(openMerge(), [&](Model& m) { m = mergeScreen(); });
    EXPECT_EQ(f.reports(), 1u);
}

// MARK: Answers of the jobs

// The new rows take the place of an earlier preparation's, which are not torn down.
TEST(MergeBranchReducer, InputLoadedBuildsTheRows) {
    auto earlier = screenWithRows({row("r1", "old.sketch")});
    // The expected change below does not touch the comment, so the words the user typed must
    // survive the arrival of new input.
    earlier.mutate().defaultComment = "my words";
    Fixture f(earlier);
    // "F" gets a display name and "M" keeps none. The expected titles are "feature" for the source
    // side and the plain word "target" for the other.
    f.tessel.branches.at(BranchId("F")).mutate().displayName = "feature";
    // Gives "m1" a remote path, which becomes its key in the target file table expected below.
    f.tessel.files.at(FileId("m1")).mutate().setOrigin(RepoFileRef(filestate_fixtures::repo("m1.sketch", "aaa")));
    std::map<FileId, MergeBranchInput> input{{FileId("x"), inputOf("x.sketch")}, {FileId("y"), inputOf("dir/y.sketch")}};
    // An empty list, not an absent one: the screen must keep an engaged but empty value, while the
    // next test passes std::nullopt.
    std::vector<CommitItem> pullback;
    auto journal = f.send(MB::inputLoaded{MergeInput(input, pullback)}, [&](Model& m) {
        auto& s = m->mutate();
        s.input = fundix::Box<MergeInputTable>(input);
        // The expected rows come from the function the reducer itself builds on, so this test
        // covers how it is called and not how it works. MakeItems checks the function on its own.
        s.items = fundix::Box<MergeItemTable>(MergeBranchReducer::makeItems(input, "feature", "main", "target"));
        s.targetFiles = fundix::Box<MergeTargetFiles>(MergeTargetFiles{{FilePath("m1.sketch"), FileId("m1")}});
        s.pullbackItems = pullback;
    });
    // One reset for each new row, in the order of the file ids since the input is a std::map.
    // There is no teardown for "r1", although its row is gone.
    EXPECT_EQ(journal, (std::vector<std::string>{dump(MB::resetItem{FileId("x")}), dump(MB::resetItem{FileId("y")})}));
    EXPECT_EQ(f.store.state().value()->items->at(FileId("x"))->sourceTitle, "feature");
    EXPECT_EQ(f.store.state().value()->items->at(FileId("x"))->targetTitle, "target");
}

TEST(MergeBranchReducer, InputLoadedWithoutRowsIsUpToDate) {
    // With no input there are no rows to title, so the missing project and target branch must not
    // get in the way: the screen just becomes up to date.
    Fixture f(mergeScreen());
    f.tessel.projects.clear();  // no main branch name for the titles
    f.tessel.branches.erase(BranchId("M"));
    EXPECT_TRUE(f.send(MB::inputLoaded{MergeInput({}, std::nullopt)}, [](Model& m) { m->mutate().isUpToDate = true; }).empty());
}

TEST(MergeBranchReducer, JobAnswersChangeTheScreen) {
    // Two kinds of preparation failure are told apart. A missing common parent means there is
    // nothing to merge and ends as up to date; the other error stays on the screen as an error.
    const SyncError other = SyncError(fundix::Error(RepoError::commonParentNotFound("a", "b")));
    const SyncError broken = SyncError::other(MergeBranchError(MergeBranchError::Kind::noFile));
    struct Case {
        const char* name;
        MB answer;
        // `before` prepares the screen ahead of the answer, and `change` is the difference
        // expected from it. Fields that `change` leaves out must come through untouched.
        std::function<void(_MergeBranchModel&)> before;
        std::function<void(_MergeBranchModel&)> change;
        std::vector<MB> after = {};
    };
    // Sets both running flags and an old error, so that each case has to show what becomes of all
    // three.
    auto busy = [](_MergeBranchModel& m) {
        m.isLoading = true;
        m.isMerging = true;
        m.error = fundix::Error(SyncError::invalidState());
    };
    const std::vector<Case> cases{
        {"no common parent: nothing to merge", MB::prepareFailed{other}, busy,
         [](_MergeBranchModel& m) {
             // The old error is cleared and the missing common parent is not stored in its place.
             m.isLoading = m.isMerging = false;
             m.isUpToDate = true;
             m.error.reset();
         }},
        {"a failed preparation keeps its error and shows no dialog", MB::prepareFailed{broken}, busy,
         [&](_MergeBranchModel& m) {
             // The new error replaces the one set by `busy`, and nothing is dispatched: the
             // failure is shown in the screen itself.
             m.isLoading = m.isMerging = false;
             m.error = fundix::Error(broken);
         }},
        {"a stopped preparation keeps its error too", MB::prepareFailed{SyncError::aborted()}, busy,
         [](_MergeBranchModel& m) {
             // An aborted preparation keeps its error, whereas the aborted merge commit in the
             // next case clears it. The same SyncError is thus handled by which job it comes from.
             m.isLoading = m.isMerging = false;
             m.error = fundix::Error(SyncError::aborted());
         }},
        {"a stopped merge commit shows nothing", MB::mergeFailed{SyncError::aborted()}, busy,
         [](_MergeBranchModel& m) {
             m.isLoading = m.isMerging = false;
             m.error.reset();
         }},
        {"a failed merge commit is shown after the dispatch", MB::mergeFailed{SyncError::noCommitMessage()},
         [](_MergeBranchModel& m) {
             // The flag starts as true to show that a failed merge commit takes it back: after the
             // failure the screen is no longer up to date.
             m.isUpToDate = true;
             m.isMerging = true;
         },
         [](_MergeBranchModel& m) {
             m.isUpToDate = m.isMerging = false;
         },
         {displayError(SyncError::noCommitMessage())}},
        {"progress", MB::mergeProgressUpdated{0.25, std::string("Processing...")}, {},
         [](_MergeBranchModel& m) { m.uploadProgress = ProgressModel(0.25, std::string("Processing...")); }},
        {"the last row removed", MB::removeItem{FileId("r1")}, {},
         [](_MergeBranchModel& m) {
             // Removing the only row leaves nothing to merge, so the screen turns up to date. The
             // input of the row stays in its table, and the next case shows that an unknown id
             // changes nothing.
             m.items.mutate().clear();
             m.isUpToDate = true;
         }},
        {"a row that is not there removed", MB::removeItem{FileId("zz")}, {}, [](_MergeBranchModel&) {}},
        {"merge done", MB::mergeDone{},
         [&](_MergeBranchModel& m) {
             // Starts busy and with a filled target file table, so that the case proves every one
             // of these is reset and not just found empty.
             busy(m);
             m.targetFiles = fundix::Box<MergeTargetFiles>(MergeTargetFiles{{FilePath("m1.sketch"), FileId("m1")}});
         },
         [](_MergeBranchModel& m) {
             m.targetFiles.mutate().clear();
             m.items.mutate().clear();
             m.input.mutate().clear();
             m.isLoading = m.isMerging = false;
             m.isUpToDate = true;
             m.error.reset();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto start = screenWithRows({row("r1", "a.sketch")});
        if (c.before) c.before(start.mutate());
        Fixture f(start);
        // Rows leave only a closed screen through their teardown: no answer tears one down.
        EXPECT_EQ(f.send(c.answer, [&](Model& m) { c.change(m->mutate()); }), std::vector<std::string>{});
        // Most cases list no follow-up, and only the failed merge commit has a dialog to receive.
        f.receiveAfter(c.after);
    }
}

TEST(MergeBranchReducer, WithoutAScreenAnswersAreReportedOrIgnored) {
    struct Case {
        const char* name;
        MB action;
        std::size_t reports;
        std::vector<MB> after = {};
    };
    // Two groups: answers and actions that make sense only on an open screen are reported once,
    // and those that may come without one are passed over in silence. The latter include project
    // and branch changes sent for other reasons, a failed preparation and a second closing.
    const std::vector<Case> cases{
        {"inputLoaded", MB::inputLoaded{MergeInput({}, std::nullopt)}, 1},
        {"removeItem", MB::removeItem{FileId("a")}, 1},
        {"mergeFailed", MB::mergeFailed{SyncError::offline()}, 1},
        {"mergeProgressUpdated", MB::mergeProgressUpdated{0.5, std::nullopt}, 1},
        {"mergeDone", MB::mergeDone{}, 1},
        {"commentUpdated", MB::mergeViewAction{MV::commentUpdated{"x"}}, 1},
        {"cancelMerge", MB::mergeViewAction{MV::cancelMerge{}}, 1},
        {"mergeStarted", MB::mergeViewAction{MV::mergeStarted{}}, 1},
        {"restartMerge", MB::restartMerge{}, 1},
        {"merge", MB::mergeViewAction{MV::merge{}}, 1},
        {"prepareFailed", MB::prepareFailed{SyncError::offline()}, 0},
        {"mergeClosed", MB::mergeViewAction{MV::mergeClosed{}}, 0},
        {"setName", MB::projectAction{ProjectId("P"), ProjectAction::setName{"New"}}, 0},
        {"setOrigin", MB::projectAction{ProjectId("P"), ProjectAction::branchAction{BranchId("M"), BranchAction::setOrigin{std::nullopt}}}, 0},
        {"applySelectionModel", MB::applySelectionModel{FileId("m1"), filestate_fixtures::someDiff(), std::nullopt}, 0},
        {"cancel still closes", MB::mergeViewAction{MV::cancel{}}, 0, {MB::route(MR::close{})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // No case reduces anything further within the dispatch; the close route of "cancel" comes
        // as an effect.
        EXPECT_TRUE(f.send(c.action).empty());
        EXPECT_EQ(f.reports(), c.reports);
        f.receiveAfter(c.after);
    }
}

// MARK: The screen's own actions and requests

TEST(MergeBranchReducer, ClosingStopsTheJobAndTearsTheRowsDown) {
    // Both ways of closing drop the model and tear down the rows. They differ in one thing: cancel
    // also asks for the screen to be closed, while mergeClosed tells of a screen already closed.
    for (bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancel" : "mergeClosed");
        auto handler = std::make_shared<fundix::DelayedCancellation>();
        auto open = screenWithRows({row("r1", "a.sketch"), row("r2", "b.sketch")});
        open.mutate().cancellationHandler = handler;
        Fixture f(open);
        auto journal = f.view(cancel ? MV(MV::cancel{}) : MV(MV::mergeClosed{}), [](Model& m) { m.reset(); });
        // Teardowns are reduced within the dispatch, in the order of the file ids. Both are
        // expected although the model is gone once the dispatch ends.
        EXPECT_EQ(journal, (std::vector<std::string>{dump(MB::teardownItem{FileId("r1")}), dump(MB::teardownItem{FileId("r2")})}));
        // The close route is recorded ahead of the cancellation, so it has to be received before
        // the effect below is run.
        if (cancel) f.receiveAfter({MB::route(MR::close{})});
        // The cancellation itself is an effect after the dispatch, so the handler is checked only
        // once this effect has run.
        f.store.runEffect(EffectDispatchMethod::syncAfter());
        EXPECT_TRUE(handler->isCancelled());
    }
}

TEST(MergeBranchReducer, ScreenActions) {
    auto handler = std::make_shared<fundix::DelayedCancellation>();
    auto open = mergeScreen();
    open.mutate().cancellationHandler = handler;
    // Set so that cancelMerge below has a flag it could wrongly clear: the expected change there
    // drops the handler and nothing else.
    open.mutate().isLoading = true;
    Fixture f(open);
    f.view(MV::commentUpdated{"Hello"}, [](Model& m) { m->mutate().defaultComment = "Hello"; });
    // Stopping leaves the flags to the job's own end.
    f.view(MV::cancelMerge{}, [](Model& m) { m->mutate().cancellationHandler.reset(); });
    // The handler leaves the model at once, yet it is cancelled only by this effect, which
    // therefore must hold the handler on its own.
    f.store.runEffect(EffectDispatchMethod::syncAfter());
    EXPECT_TRUE(handler->isCancelled());
    // Offline, a merge is refused before anything starts.
    f.online = false;
    // The refusal is reduced within the dispatch, as the returned journal shows, and no change is
    // given because the screen stays as it was.
    EXPECT_EQ(f.view(MV::merge{}), std::vector<std::string>{dump(displayError(SyncError::offline()))});
}

TEST(MergeBranchReducer, BranchAndProjectRequests) {
    Fixture f(mergeScreen());
    // Turns a branch id into the project id and the branch's name, which the switch needs. An id
    // without a record, in the next send, is reported instead.
    EXPECT_EQ(f.send(MB::switchToBranchNeeded{BranchId("F")}), std::vector<std::string>{dump(MB::switchToBranch{ProjectId("P"), "feature"})});
    f.send(MB::switchToBranchNeeded{BranchId("nope")});
    EXPECT_EQ(f.reports(), 1u);
    // Carried out by the host as dispatched: nothing is changed or dispatched again.
    for (MB request : {MB(MB::removeBranch{ProjectId("P"), BranchId("F")}), MB(MB::removeBranchAndSwitch{ProjectId("P"), BranchId("F"), "main"}),
                       MB(MB::recreateBranch{ProjectId("P"), BranchId("F")})})
        EXPECT_TRUE(f.send(request).empty());
    // The screen belongs to "P", so a rename of "Q" leaves it alone; the same action for "P" then
    // updates the name shown.
    f.send(MB::projectAction{ProjectId("Q"), ProjectAction::setName{"Other"}});
    f.send(MB::projectAction{ProjectId("P"), ProjectAction::setName{"Renamed"}}, [](Model& m) { m->mutate().projectName = "Renamed"; });
}

TEST(MergeBranchReducer, ASelectionReachesTheRowOfAFileOfTheMergedProject) {
    auto diff = filestate_fixtures::someDiff();
    struct Case {
        const char* name;
        std::function<void(TesselState&)> setup;
        bool reaches;
    };
    // The selection is passed on only if a chain of lookups holds: from the file to its branch,
    // from the branch to its project, and that project must be the merged one. Each case after the
    // first breaks one link.
    const std::vector<Case> cases{
        {"a file of the project", {}, true},
        {"a file the state does not hold", [](TesselState& s) { s.files.erase(FileId("f1")); }, false},
        {"a file of a branch the state does not hold", [](TesselState& s) { s.branches.erase(BranchId("F")); }, false},
        {"a file of another project",
         [](TesselState& s) {
             // The file still leads to a branch record under the id "F", but that record now
             // belongs to "Q", so the last link fails.
             s.branches.insert_or_assign(BranchId("F"), makeBranch({.id = BranchId("F"), .projectId = ProjectId("Q"),
                                                                    .name = "feature", .displayName = std::nullopt,
                                                                    .discussionId = std::nullopt,
                                                                    .remoteId = std::nullopt, .head = fundix::SHA(),
                                                                    .origin = std::nullopt}));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fx(mergeScreen());
        if (c.setup) c.setup(fx.tessel);
        auto journal = fx.send(MB::applySelectionModel{FileId("f1"), diff, std::nullopt});
        EXPECT_EQ(journal.size(), c.reaches ? 1u : 0u);
        // Guards the access to the first entry, since the size check above does not stop the test
        // when it fails.
        if (c.reaches) {
            EXPECT_EQ(journal[0], dump(MB::itemApplySelectionModel{FileId("f1"), diff, std::nullopt}));
        }
    }
}

TEST(MergeBranchReducer, ATargetThatMovedOnOffersARestart) {
    // Restart and cancel carry ordinary actions: cancel is the same action as the screen's own, so
    // both ways of leaving take the same path.
    const MB dialog = MB::route(MR::dialog{"Target branch has been updated", "Would you like to restart branch merge or cancel?",
                                           MergeDialogButtons{{DialogButton::restart(), MB(MB::restartMerge{})},
                                                              {DialogButton::cancel(), MB(MB::mergeViewAction{MV::cancel{}})}}});
    // The action is sent under the project id "elsewhere", which shows that the offer depends on
    // the branch id and the commit, not on the project the action names.
    auto setOrigin = [](const char* branch, std::optional<Commit> commit) {
        return MB::projectAction{ProjectId("elsewhere"), ProjectAction::branchAction{BranchId(branch), BranchAction::setOrigin{std::move(commit)}}};
    };
    struct Case {
        const char* name;
        MB action;
        bool upToDate;
        bool offers;
    };
    // The new origin is compared with the target revision the screen was prepared for, "aaa". A
    // commit "ccc" differs and so does no origin at all, while "aaa" again changes nothing. A
    // screen that is up to date has no merge to restart.
    const std::vector<Case> cases{
        {"a new head of the target", setOrigin("M", commitAt("ccc")), false, true},
        {"the target without origin", setOrigin("M", std::nullopt), false, true},
        {"the same head", setOrigin("M", commitAt("aaa")), false, false},
        {"another branch", setOrigin("F", commitAt("ccc")), false, false},
        {"an up-to-date screen", setOrigin("M", commitAt("ccc")), true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto open = mergeScreen();
        open.mutate().isUpToDate = c.upToDate;
        Fixture f(open);
        f.send(c.action);
        // In the other cases nothing is received, and the send above must leave the screen
        // unchanged in all of them.
        if (c.offers) f.receiveAfter({dialog});
    }
}

// MARK: Preparation start (the job itself runs against a real repository elsewhere)

TEST(MergeBranchReducer, PreparationStartTakesTheRemoteHeadsAfresh) {
    auto earlier = std::make_shared<fundix::DelayedCancellation>();
    auto open = mergeScreen();
    open.mutate().cancellationHandler = earlier;
    Fixture f(open);
    // The target moves from "aaa" to "ccc" after the screen was made, so a restart that reused the
    // screen's own revisions would be caught by setRevisions below.
    f.tessel.branches.at(BranchId("M")).mutate().origin = commitAt("ccc");
    f.send(MB::restartMerge{}, [&](Model& m) {
        auto& s = m->mutate();
        s.isLoading = true;
        s.setRevisions(SHA("bbb"), SHA("ccc"));
        // The handler and the job are made by the reducer and cannot be foreseen, so the expected
        // model takes them over from the actual one. That makes this comparison blind to them,
        // which is why the handler is checked separately below.
        s.cancellationHandler = f.store.state().value()->cancellationHandler;
        s.job = f.store.state().value()->job;
    });
    // The first effect cancels the earlier job. It comes before the new job's effect, so the old
    // job is told to stop before the new one could start.
    f.store.runEffect(EffectDispatchMethod::syncAfter());
    EXPECT_TRUE(earlier->isCancelled());
    ASSERT_TRUE(f.store.state().value()->cancellationHandler);
    EXPECT_NE(f.store.state().value()->cancellationHandler, earlier);
    // One effect is left, the preparation job itself. It is skipped because this fixture has no
    // collaborators for it.
    EXPECT_EQ(f.store.effects().size(), 1u);
    f.store.skipEffects();
}

TEST(MergeBranchReducer, PreparationStartRefusals) {
    const MergeDialogButtons removedOther{{DialogButton::abort(), std::nullopt},
                                          {DialogButton::recreateBranch(), MB(MB::recreateBranch{ProjectId("P"), BranchId("F")})},
                                          {DialogButton::removeBranch(), MB(MB::removeBranch{ProjectId("P"), BranchId("F")})}};
    struct Case {
        const char* name;
        std::function<void(TesselState&)> setup;
        std::size_t reports;
        std::vector<MB> after = {};
    };
    // The same split as when opening: a missing record or a main branch gone from the remote is
    // reported, while the merged branch gone from the remote gives the user a dialog with ways
    // out.
    const std::vector<Case> cases{
        {"no record of the source branch", [](TesselState& s) { s.branches.erase(BranchId("F")); }, 1},
        {"no record of the project", [](TesselState& s) { s.projects.clear(); }, 1},
        {"the main branch gone from the remote", [](TesselState& s) { s.branches.at(BranchId("M")).mutate().origin.reset(); }, 1},
        {"the merged branch gone from the remote", [](TesselState& s) { s.branches.at(BranchId("F")).mutate().origin.reset(); }, 0,
         {displayError(SyncError::branchRemovedRemotely(), removedOther)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto earlier = std::make_shared<fundix::DelayedCancellation>();
        auto open = mergeScreen();
        open.mutate().cancellationHandler = earlier;
        Fixture f(open);
        c.setup(f.tessel);
        // The earlier handler is cancelled and dropped; nothing else changes and no job starts.
        f.view(MV::mergeStarted{}, [](Model& m) { m->mutate().cancellationHandler.reset(); });
        // The cancellation is recorded ahead of the dialog, so it has to run before the follow-up
        // actions are received.
        f.store.runEffect(EffectDispatchMethod::syncAfter());
        EXPECT_TRUE(earlier->isCancelled());
        EXPECT_EQ(f.reports(), c.reports);
        f.receiveAfter(c.after);
        // Nothing is left in the list, so no preparation job was recorded after the refusal.
        EXPECT_TRUE(f.store.effects().empty());
    }
}

// MARK: Merge commit

TEST(MergeBranchReducer, MergeCommitRefusals) {
    // Blocked by its selection: the change "L1" is a conflict and no decision for it is given.
    auto conflicted = row("c", "dir/sub/c.sketch", S::conflict);
    conflicted.selection = makeSelectionModel({.changes = {"L1"}, .conflicts = {{"L1", CheckmarkState::conflict}}});
    auto named = row("n", "n.sketch");
    // Blocked by its name. The rename also shows which path is listed: the new one, "new /
    // n.sketch", and not the path the row is stored under.
    named.nameError = MergeItemNameError::invalid();
    named.rename = Rename(FilePath("n.sketch"), FilePath("new/n.sketch"));
    struct Case {
        const char* name;
        MergeBranchModel model;
        std::function<void(TesselState&)> setup;
        std::size_t reports;
        std::vector<MB> after;
    };
    // Takes the model by value and hands it back changed, so the cases below can be written as
    // single expressions.
    auto withComment = [](MergeBranchModel m, std::optional<std::string> comment) {
        m.mutate().defaultComment = std::move(comment);
        return m;
    };
    // Sets one of the two running flags, loading for true and merging for false, since either one
    // must keep a merge commit from starting.
    auto flagged = [](MergeBranchModel m, bool loading) {
        (loading ? m.mutate().isLoading : m.mutate().isMerging) = true;
        return m;
    };
    // Refusals the user can mend come back as mergeFailed without a report. Missing records give
    // both a report and mergeFailed. A job already running gives only a report, since a
    // mergeFailed would clear the flags of that job. The row "ok" of the first case is not listed
    // among the blocking ones.
    const std::vector<Case> cases{
        {"blocking rows are listed by their shown paths", screenWithRows({conflicted, named, row("ok", "ok.sketch")}), {}, 0,
         {MB::mergeFailed{SyncError::conflict({"dir / sub / c.sketch", "new / n.sketch"})}}},
        {"a blank comment", withComment(screenWithRows({row("ok", "ok.sketch")}), " \n\t "), {}, 0, {MB::mergeFailed{SyncError::noCommitMessage()}}},
        {"no comment", withComment(screenWithRows({row("ok", "ok.sketch")}), std::nullopt), {}, 0, {MB::mergeFailed{SyncError::noCommitMessage()}}},
        {"a row without input", screenWithRows({row("ok", "ok.sketch"), row("lost", "lost.sketch")}, {"lost"}), {}, 0,
         {MB::mergeFailed{SyncError::invalidState()}}},
        {"no record of the target branch", screenWithRows({row("ok", "ok.sketch")}), [](TesselState& s) { s.branches.erase(BranchId("M")); }, 1,
         {MB::mergeFailed{SyncError::invalidState()}}},
        {"no record of the project's user", screenWithRows({row("ok", "ok.sketch")}), [](TesselState& s) { s.users.clear(); }, 1,
         {MB::mergeFailed{SyncError::invalidState()}}},
        {"a preparation runs", flagged(screenWithRows({row("ok", "ok.sketch")}), true), {}, 1, {}},
        {"a merge commit runs", flagged(screenWithRows({row("ok", "ok.sketch")}), false), {}, 1, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.model);
        if (c.setup) c.setup(f.tessel);
        f.view(MV::merge{});  // the screen is left as it was: no flag, no handler
        EXPECT_EQ(f.reports(), c.reports);
        // The refusal arrives as an action after the dispatch and is reduced in turn, which
        // records the dialog as a further effect. That is why the two are received in separate
        // rounds.
        f.receiveAfter(c.after);
        // The refusal is shown like any failed merge commit.
        for (const auto& refusal : c.after) f.receiveAfter({displayError(refusal.as<MB::mergeFailed>()->error)});
        EXPECT_TRUE(f.store.effects().empty());
        // The host is not asked in any of the cases, so a refusal leaves no trace in the
        // repository.
        EXPECT_TRUE(f.commits.empty());
    }
}

// Presses merge: the screen is merging, with the job and the cancellation handler the reducer made.
void pressMerge(Fixture& f) {
    f.view(MV::merge{}, [&](Model& m) {
        m->mutate().isMerging = true;
        // Handler and job are created while reducing, so the expected model copies them from the
        // actual one. Tests that depend on the handler check for it themselves.
        m->mutate().cancellationHandler = f.store.state().value()->cancellationHandler;
        m->mutate().job = f.store.state().value()->job;
    });
}

// Runs the recorded merge-commit job and waits for its operation to end.
void runCommitJob(Fixture& f, const fundix::ResultOperationPtr<fundix::Unit>& op) {
    // The job was only recorded by the dispatch. Running it here is what asks the host for its
    // operation, so commitOperation must be set by now.
    f.store.runEffect(EffectDispatchMethod::defaultBackground());
    // A failed ASSERT returns from this helper only, and the calling test goes on. The time limit
    // keeps an operation that never ends from hanging the run.
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
}

TEST(MergeBranchReducer, MergeCommitHandsTheRowsToTheHost) {
    // The rows are given as "b" then "a" to show that the host receives them in the order of their
    // ids.
    auto open = screenWithRows({row("b", "b.sketch", S::diffLoaded), row("a", "a.sketch", S::added)});
    // The blanks around the text are taken off for the commit message, which is expected as
    // "Merged it" below. The comment in the model is not changed by this.
    open.mutate().defaultComment = "  Merged it\n";
    std::vector<CommitItem> pullback{CommitItem::Removed{FileId("g"), FilePath("gone.sketch")}};
    open.mutate().pullbackItems = pullback;
    Fixture f(open);
    // Declared ahead of the operation because the block captures it by reference, while the
    // progress object can be had only once the operation exists. It is filled in right after.
    std::shared_ptr<fundix::OperationProgress> progress;
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("commit", [&] {
        // The block runs later, when `progress` has been assigned, and reports the halfway point
        // that is received below as 0.5.
        if (auto p = progress) p->setFraction(0.5);
        return fundix::Unit{};
    });
    progress = op->progress();
    f.commitOperation = [&] { return op; };
    pressMerge(f);
    // The screen needs a handler from the moment the merge starts, as this is what cancelMerge
    // uses.
    ASSERT_TRUE(f.store.state().value()->cancellationHandler);
    runCommitJob(f, op);
    ASSERT_EQ(f.commits.size(), 1u);
    const auto& input = f.commits[0];
    EXPECT_EQ(input.message, "Merged it");
    EXPECT_EQ(input.projectId, ProjectId("P"));
    // The target is handed over by its branch name, while the screen knows it by the id "M".
    EXPECT_EQ(input.targetBranch, "main");
    EXPECT_EQ(input.sourceHash, SHA("bbb"));
    EXPECT_EQ(input.targetHash, SHA("aaa"));
    EXPECT_EQ(input.pullbackItems, pullback);
    ASSERT_EQ(input.items.size(), 2u);
    EXPECT_EQ(input.items[0].item->id(), FileId("a"));
    // Each row travels with the input stored under its id, so "a" must come with the input built
    // for "a.sketch".
    EXPECT_EQ(input.items[0].input, inputOf("a.sketch"));
    // The progress is reported; the success comes on the main thread.
    fundix::MainExecutor::runUntilIdle();
    f.store.receive(MB::mergeProgressUpdated{0.5, std::string("Processing...")},
                    [](Model& m) { m->mutate().uploadProgress = ProgressModel(0.5, std::string("Processing...")); });
    // The block sets only 0.5; the full 1.0 comes with the end of the operation and is received
    // before mergeDone.
    f.store.receive(MB::mergeProgressUpdated{1.0, std::string("Processing...")},
                    [](Model& m) { m->mutate().uploadProgress = ProgressModel(1.0, std::string("Processing...")); });
    // Rows and inputs go and the screen becomes up to date. The last progress stays in the model,
    // as the expected change does not reset it.
    f.store.receive(MB::mergeDone{}, [](Model& m) {
        auto& s = m->mutate();
        s.items.mutate().clear();
        s.input.mutate().clear();
        s.isMerging = false;
        s.isUpToDate = true;
    });
}

TEST(MergeBranchReducer, MergeCommitFailuresAsTheScreenTakesThem) {
    const fundix::Error broken = RepoError::commonParentNotFound("x", "y");
    for (bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "stopped through the screen's handler" : "a failure");
        Fixture f(screenWithRows({row("a", "a.sketch")}));
        // The gate holds the commit back until the test has sent the stop. The wait in the block
        // has a time limit, so a test that ends early does not block the queue for good.
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        // When stopped, the block still returns normally. The aborted answer expected below must
        // therefore come from the operation having been cancelled and not from an error in the
        // block.
        auto op = fundix::BlockResultOperation<fundix::Unit>::make("commit", [&, opened, stopped] {
            if (!stopped) broken.raise();
            opened.wait_for(std::chrono::seconds(60));
            return fundix::Unit{};
        });
        f.commitOperation = [&] { return op; };
        pressMerge(f);
        if (stopped) {
            // Sent before the job's effect has run, so the stop is recorded behind it. The effects
            // then run in that order: first the job starts the commit, then the stop cancels it.
            f.view(MV::cancelMerge{}, [](Model& m) { m->mutate().cancellationHandler.reset(); });
            f.store.runEffect(EffectDispatchMethod::defaultBackground());  // the job: its commit starts and waits
            f.store.runEffect(EffectDispatchMethod::syncAfter());          // the stop
            // Opened only after the stop has run; otherwise the commit could finish first and the
            // answer would be a success.
            gate.set_value();
            ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        } else {
            // The failing block raises without waiting, so here the gate plays no part.
            gate.set_value();
            runCommitJob(f, op);
        }
        // The error of the operation reaches the screen wrapped as a SyncError, while a stop
        // becomes aborted() whatever the block returned.
        const SyncError answer = stopped ? SyncError::aborted() : SyncError(broken);
        // The stopped job still ends the screen's merge.
        f.store.receive(MB::mergeFailed{answer}, [](Model& m) { m->mutate().isMerging = false; });
        // Only the failure brings a dialog. A stop was the user's own wish and ends in silence.
        if (!stopped) f.receiveAfter({displayError(answer)});
    }
}

// "Target branch has been updated" can be answered while the merge commit runs (the commit's own push
// moves the target): a new preparation then is refused, and the commit's outcome ends the merge.
TEST(MergeBranchReducer, APreparationIsRefusedWhileTheMergeCommitRuns) {
    const fundix::Error broken = RepoError::commonParentNotFound("x", "y");
    // Both actions that start a preparation are tried, since either can arrive while the commit
    // runs.
    for (const MB& restart : {MB(MB::restartMerge{}), MB(MB::mergeViewAction{MV::mergeStarted{}})}) {
        SCOPED_TRACE(dump(restart));
        Fixture f(screenWithRows({row("a", "a.sketch")}));
        std::promise<void> gate;
        auto opened = gate.get_future().share();
        auto op = fundix::BlockResultOperation<fundix::Unit>::make("commit", [&, opened] {
            // Waits so that the commit is still running when the restart is sent, then fails, so
            // that its outcome can be told from anything the refused restart might do.
            opened.wait_for(std::chrono::seconds(60));
            broken.raise();
            return fundix::Unit{};
        });
        f.commitOperation = [&] { return op; };
        pressMerge(f);
        f.store.runEffect(EffectDispatchMethod::defaultBackground());  // the commit starts and waits
        // The send gives no change, so the flags, the handler and the job of the running merge
        // commit must all be the same afterwards.
        f.send(restart);                                                 // nothing changes, nothing starts
        EXPECT_TRUE(f.store.effects().empty());
        // An accepted preparation would cancel the handler before it, which here belongs to the
        // running commit.
        EXPECT_FALSE(op->isCancelled());
        gate.set_value();
        ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
        // The answer still finds the screen merging and ends it, just as it would have without the
        // restart.
        f.store.receive(MB::mergeFailed{SyncError(broken)}, [](Model& m) { m->mutate().isMerging = false; });
        f.receiveAfter({displayError(SyncError(broken))});
    }
}

TEST(MergeBranchReducer, AMergeCommitAndAnUploadNeverOverlap) {
    Fixture f(screenWithRows({row("a", "a.sketch")}));
    // Counts the blocks running at this moment. If the commit is inside (1) and the upload enters
    // too, the count reaches 2 and the overlap is recorded.
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // Set when the upload's block starts, so the commit can end its wait early once an overlap has
    // already happened.
    std::promise<void> uploadStarted;
    auto started = uploadStarted.get_future().share();
    auto commit = fundix::BlockResultOperation<fundix::Unit>::make("merge commit", [&] {
        // The increment and the test are one atomic step, so whichever block enters second sees
        // the value 2.
        if (++inside > 1) overlapped = true;
        // Long enough for an upload that does not wait to start beside it.
        started.wait_for(std::chrono::seconds(2));
        --inside;
        return fundix::Unit{};
    });
    f.commitOperation = [&] { return commit; };
    pressMerge(f);
    f.store.runEffect(EffectDispatchMethod::defaultBackground());
    // The upload, under the condition the project-sync reducer gives it, once the merge commit runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (inside == 0 && !commit->isFinished() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // Built only once the commit is inside its block, so the upload is always the one that has to
    // wait.
    auto upload = fundix::BlockResultOperation<fundix::Unit>::make("upload", [&] {
        if (++inside > 1) overlapped = true;
        uploadStarted.set_value();
        --inside;
        return fundix::Unit{};
    });
    // Exclusion goes by this name, so the merge commit must be given a mutex of the same name by
    // the reducer. If either name changes, the two can run side by side.
    upload->adding(fundix::Condition::mutex(fundix::UniqueIdentifier("upload")));
    // A queue of its own, so that the order within one queue cannot be what keeps the two apart.
    upload->on(fundix::ResultOperationQueue::make("uploads"));
    // The commit is awaited first because the upload can start only after it. The flag is read
    // when both have ended.
    ASSERT_TRUE(commit->waitUntilFinished(std::chrono::seconds(60)));
    ASSERT_TRUE(upload->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_FALSE(overlapped);
    fundix::MainExecutor::runUntilIdle();
    // This block sets no progress of its own, so only the final 1.0 arrives before mergeDone.
    f.store.receive(MB::mergeProgressUpdated{1.0, std::string("Processing...")},
                    [](Model& m) { m->mutate().uploadProgress = ProgressModel(1.0, std::string("Processing...")); });
    f.store.receive(MB::mergeDone{}, [](Model& m) {
        auto& s = m->mutate();
        s.items.mutate().clear();
        s.input.mutate().clear();
        s.isMerging = false;
        s.isUpToDate = true;
    });
}

// MARK: The functions the reducer builds on

TEST(MergeBranchReducer, BlocksMerge) {
    // Starts from a row in a state that does not block by itself, so that the one change made by
    // the case decides the result. Cases about the state pass their own.
    auto with = [](std::function<void(_MergeItem&)> change, S state = S::diffLoaded) {
        auto item = row("a", "a.sketch", state);
        change(item);
        return item;
    };
    // One rename serves all name conflict cases, so they differ only in the resolution.
    const Rename clash(FilePath("a.sketch"), FilePath("b.sketch"));
    struct Case {
        const char* name;
        _MergeItem item;
        bool blocks;
    };
    // A row blocks while something about it is undecided, wrong or still being worked out: open
    // conflicts, a name conflict or a removed-or-modified state without resolution, a name error
    // or an empty custom name, and a three-way diff that is loading, cancelled or failed.
    const std::vector<Case> cases{
        {"a plain row", with([](_MergeItem&) {}), false},
        {"open conflicts in the selection",
         with([](_MergeItem& i) { i.selection = makeSelectionModel({.changes = {"L"}, .conflicts = {{"L", CheckmarkState::conflict}}}); }), true},
        {"decided conflicts",
         with([](_MergeItem& i) {
             // The same conflict on "L" as in the case above, now with a decision for the local
             // side, which is what lifts the block.
             i.selection = makeSelectionModel({.changes = {"L"}, .conflicts = {{"L", CheckmarkState::conflict}}, .state = {{"L", CheckmarkState::local}}});
         },
              S::conflictResolved),
         false},
        {"a name conflict without resolution", with([&](_MergeItem& i) { i.nameConflict = clash; }), true},
        {"a name conflict taking the source", with([&](_MergeItem& i) {
             // A resolution is enough whichever side it takes; the conflict itself stays recorded
             // in the row.
             i.nameConflict = clash;
             i.nameConflictResolution = RenameConflictResolution::takeSource();
         }),
         false},
        {"a name conflict taking the target", with([&](_MergeItem& i) {
             i.nameConflict = clash;
             i.nameConflictResolution = RenameConflictResolution::takeTarget();
         }),
         false},
        {"a custom name", with([&](_MergeItem& i) { i.nameConflictResolution = RenameConflictResolution::takeCustom("c.sketch"); }), false},
        {"an empty custom name", with([&](_MergeItem& i) { i.nameConflictResolution = RenameConflictResolution::takeCustom(""); }), true},
        {"a name error", with([](_MergeItem& i) { i.nameError = MergeItemNameError::invalidCharacters(); }), true},
        {"modified on one side, removed on the other", with([](_MergeItem&) {}, S::modifiedOnSourceRemoved), true},
        {"removed on one side, modified on the other, decided",
         with([](_MergeItem& i) { i.removedModifiedResolution = RemovedModifiedResolution::remove; }, S::removedOnSourceModified), false},
        {"loading its three-way diff", with([](_MergeItem&) {}, S::loading3wayDiff), true},
        {"its three-way diff cancelled", with([](_MergeItem&) {}, S::loading3wayDiffCancelled), true},
        {"its three-way diff failed", with([](_MergeItem&) {}, S::loading3wayDiffFailed), true},
    };
    // The case name is added to the message because this loop has no scoped trace.
    for (const auto& c : cases) EXPECT_EQ(MergeBranchReducer::blocksMerge(c.item), c.blocks) << c.name;
}

TEST(MergeBranchReducer, MakeItems) {
    EXPECT_TRUE(MergeBranchReducer::makeItems({}, "feature", "main", "main").empty());
    // A branch name with a slash shows that the titles are the short names and not the names as
    // git has them.
    auto items = MergeBranchReducer::makeItems({{FileId("a"), inputOf("dir/a.sketch")}}, "team/feature", "main", "main");
    ASSERT_EQ(items.size(), 1u);
    // A new row starts as `unknown`, whatever its input says. The section follows from the
    // modification in the input, which inputOf() makes an addition on the source.
    EXPECT_TRUE(same_records::same(*items.at(FileId("a")),
                                   _MergeItem(FileId("a"), FilePath("dir/a.sketch"), S::unknown, MergeItemSection::onSource,
                                              BranchName::fromGitRepresentation("team/feature", "main").shortName(),
                                              BranchName::fromGitRepresentation("main", "main").shortName())));
}

TEST(MergeBranchReducer, FileLookupsOfABranch) {
    using filestate_fixtures::disk;
    using filestate_fixtures::onDisk;
    using filestate_fixtures::pathOnly;
    using filestate_fixtures::record;
    using filestate_fixtures::repo;
    Fixture f;
    auto& files = f.tessel.files;
    // The default files are removed so that the table and the lookups see only the records below.
    // "missing" is never added.
    files.clear();
    // "a" is on the remote at x.sketch; "b"'s local copy sits at x.sketch too, and at y.sketch remotely.
    files.emplace(FileId("a"), record("a", fundix::LocalFileRef::none(), RepoFileRef(repo("x.sketch", "1")), RepoFileRef(repo("x.sketch", "1"))));
    // "b" has two different paths to show which one counts: its remote path is used, so it does
    // not clash with "a" over x.sketch.
    files.emplace(FileId("b"), record("b", onDisk(disk("x.sketch", 3)), RepoFileRef::none(), RepoFileRef(repo("y.sketch", "1"))));
    // Without any path there is nothing to index, so "c" is absent from the table expected below.
    files.emplace(FileId("c"), record("c", fundix::LocalFileRef::none(), RepoFileRef::none(), RepoFileRef::none()));
    files.emplace(FileId("d"), record("d", pathOnly("z.sketch"), RepoFileRef::none(), RepoFileRef::none()));
    const auto context = f.context();
    // The remote path comes first and the local path is the fallback, which is how "d" gets in
    // under z.sketch. An id without a record is left out without a report, as the first count in
    // the loop below would otherwise not be 0.
    EXPECT_EQ(MergeBranchReducer::filePathIndex({FileId("a"), FileId("b"), FileId("c"), FileId("d"), FileId("missing")}, context),
              (MergeTargetFiles{{FilePath("x.sketch"), FileId("a")}, {FilePath("y.sketch"), FileId("b")}, {FilePath("z.sketch"), FileId("d")}}));
    EXPECT_TRUE(MergeBranchReducer::targetFiles(BranchId("nope"), context).empty());

    struct Case {
        std::set<FileId> ids;
        // Decides whether an id without a record is reported. It does not change the answer for
        // the ids that are known.
        bool checkPresence;
        bool contains;
        std::size_t reports;
    };
    // "b" counts as local through its file on disk and "d" through its path alone. "a" and "c"
    // have no local side. A missing file counts as not local in either mode.
    const std::vector<Case> cases{
        {{}, true, false, 0},
        {{FileId("a"), FileId("c")}, true, false, 0},
        {{FileId("a"), FileId("b")}, false, true, 0},
        {{FileId("d")}, false, true, 0},
        {{FileId("missing"), FileId("a")}, true, false, 1},
        {{FileId("missing")}, false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MergeBranchReducer::containsLocalFile(c.ids, context, c.checkPresence), c.contains);
        // Read in every round, so reports from one case cannot be counted in the next.
        EXPECT_EQ(f.reports(), c.reports);
    }
}

// Seen through a merge into the active main branch, whose one file "m1" is in the given state.
TEST(MergeBranchReducer, HasLocalModifications) {
    // The first modification is the local one and the second the remote one. Either may be absent,
    // which stands for no change on that side.
    auto stateOf = [](std::optional<ModificationState> local, std::optional<ModificationState> remote) {
        std::optional<FileModification> l, r;
        if (local) l = FileModification(*local);
        if (remote) r = FileModification(*remote);
        return FileState(l, r, std::nullopt);
    };
    struct Case {
        const char* name;
        std::optional<FileStateLoadable> state;
        bool modified;
        // Whether the reducer also asks for the file's state to be updated, which it does only
        // when that state is not known.
        bool asks;
    };
    // Only changes made here can be lost, so changes on the remote alone let the merge open. A
    // state that is loading, failed or absent is treated as modified, since nothing shows that the
    // file is unchanged.
    const std::vector<Case> cases{
        {"unchanged", FileStateLoadable::success(FileState()), false, false},
        {"changed on the remote", FileStateLoadable::success(stateOf(std::nullopt, ModificationState::modified)), false, false},
        {"removed on the remote", FileStateLoadable::success(stateOf(std::nullopt, ModificationState::removed)), false, false},
        {"changed here", FileStateLoadable::success(stateOf(ModificationState::modified, std::nullopt)), true, false},
        {"added here", FileStateLoadable::success(stateOf(ModificationState::added, std::nullopt)), true, false},
        {"still loading", FileStateLoadable::loading(), true, true},
        {"failed to load", FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken)), true, true},
        {"not known at all", std::nullopt, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The default entry has to go first, because emplace leaves an existing key as it is. For
        // the last case it simply stays away.
        f.tessel.fileStates.fileStates.erase(FileId("m1"));
        if (c.state) f.tessel.fileStates.fileStates.emplace(FileId("m1"), *c.state);
        // An unmodified file shows itself by the screen opening; there is no dialog to receive.
        if (!c.modified) {
            f.send(openMerge(), [](Model& m) { m = mergeScreen(); });
            continue;
        }
        f.send(openMerge());
        std::vector<MB> after;
        // The request for the state comes ahead of the dialog, and both arrive after the dispatch.
        if (c.asks) after.push_back(MB::fileStateUpdateNeeded{FileId("m1")});
        after.push_back(displayError(SyncError::hasUncommitedChanges("main")));
        f.receiveAfter(after);
    }
    // A branch without files has nothing to lose.
    Fixture f;
    // With no files on the branch, the emptied table of states must not count as unknown, and the
    // merge opens.
    f.tessel.branches.at(BranchId("M")).mutate().fileIds.clear();
    f.tessel.fileStates.fileStates.clear();
    f.send(openMerge(), [](Model& m) { m = mergeScreen(); });
}

}  // namespace merge_branch_reducer_tests
