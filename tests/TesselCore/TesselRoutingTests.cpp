/*
 * Checks which reducers run for a core action and at which place in the application's state they
 * run. The tests build a tree of recording reducers on the core's lifters and the test
 * application's root, send one action at a time, and read back the log of reducer names, action
 * names and store paths. The recorders share that log, and it is emptied before a send, so its
 * content belongs to the latest action. The expected name lists follow the order in which the
 * reducers are combined, so moving a reducer in the tree changes those lists too.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <store/Lifter.h>
#include <store/RootStore.h>
#include <tesselcore/FileActions/FileActionLifter.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/Loaders/LoaderJobs.h>
#include <tesselcore/Merge/MergeBranchModel.h>
#include <tesselcore/TesselAction.h>

#include "../support/AssertCapture.h"
#include "support/AppRoot.h"
#include "ProjectFixtures.h"

namespace tessel_action_tests {
// Order and length matter here: the first routing test pairs these cases by index with its table
// of expected reducers.
std::vector<tesselcore::TesselAction> everyCase();
}

namespace tessel_routing_tests {

using namespace tesselcore;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using tessel::UserId;

using app_root::AppAction;
using app_root::AppState;
using app_root::AppTesselLifter;
using app_root::viaTessel;

// What one recorder saw: its own name, the name of the action that arrived after lifting, and the
// store path it was run at.
struct Hit {
    std::string reducer;
    std::string action;
    store::StorePath path;
};
using Log = std::shared_ptr<std::vector<Hit>>;

// The reducer captures the shared pointer by value, so it writes to the same vector the host
// reads. It neither changes state nor dispatches, which keeps a recorder from causing further
// hits.
template <class A>
store::Reducer<A> recorder(Log log, std::string name) {
    return store::Reducer<A>([log, name](const A& a, store::DispatchingMutatingStore<typename A::StateType, A> view) {
        log->push_back({name, store::actionName(a), view.path()});
    });
}

// Builds the path a reducer on this field should report, by appending the field's key path to an
// empty root path. A hit's path can then be compared with it directly.
template <class V>
store::StorePath pathOf(V AppState::*field) {
    return store::StorePath().appending(store::KeyPath<AppState, V>(field).components());
}

// Hooks a recorder up the way a host would register a reducer: actions are narrowed to one core
// case and the store to one field of the application's state.
template <class Case, class V>
store::Reducer<AppAction> onSlice(Log log, std::string name, V AppState::*field) {
    using Child = std::remove_cvref_t<decltype(*store::casePath<TesselAction, Case>().extract(std::declval<TesselAction>()))>;
    // The payload type is worked out from what the case path extracts, inside an unevaluated
    // decltype, so no action is built for it. It becomes the recorder's action type.
    return recorder<Child>(log, std::move(name)) ^ store::Pullback<AppAction, Child>(store::KeyPath<AppState, V>(field), viaTessel<Case>());
}

// Owns the log and a root store running the whole reducer tree. The log is initialised before the
// constructor body, which hands copies of its pointer to the recorders.
struct Host {
    Log log = std::make_shared<std::vector<Hit>>();
    std::shared_ptr<store::RootStore<AppAction>> root;

    Host() {
        using T = TesselAction;
        // The real file reducer runs beside the recorders, so a test can also see that a file
        // action changed the record. In these chains ^ binds tighter than |: a reducer is lifted
        // first and combined afterwards.
        auto projects = recorder<ProjectsAction>(log, "projects") | (recorder<FileAction>(log, "file") ^ FileActionLifter()) |
                        (store::Reducer<FileReducerAction, ProjectsAction>(FileReducer::reducer()) ^ FileReducerActionLifter());
        // The observer comes first and unlifted, so it heads the expected lists and still runs
        // when a later lifter finds no record for the action.
        auto core = recorder<TesselAction>(log, "observer") | (recorder<UserAction>(log, "user") ^ UserActionLifter()) |
                    (projects ^ ProjectsActionLifter()) | (recorder<ProjectAction>(log, "project") ^ ProjectActionLifter()) |
                    (recorder<LogInAction>(log, "logIn") ^
                     store::Pullback<T, LogInAction>(store::KeyPath<TesselState, TesselState>::identity(), store::casePath<T, T::logInAction>())) |
                    (recorder<FileStateAction>(log, "fileState") ^
                     store::Pullback<T, FileStateAction>(&TesselState::fileStates, store::casePath<T, T::fileStateAction>()));
        // The core tree is lifted onto the shared state, while the slice recorders sit next to it
        // on fields of the application's state. A case such as a diff action therefore reaches the
        // observer as well as its slice.
        auto app = (core ^ AppTesselLifter()) | onSlice<T::fsEventAction>(log, "fsEvent", &AppState::fsEventState) |
                   onSlice<T::fileInfoAction>(log, "fileInfo", &AppState::fileInfoState) |
                   onSlice<T::fastDiffAction>(log, "fastDiff", &AppState::fastDiffState) |
                   onSlice<T::diffAction>(log, "diff", &AppState::diffState) |
                   onSlice<T::threeWayDiffAction>(log, "threeWayDiff", &AppState::threeWayDiffState) |
                   onSlice<T::previewAction>(log, "preview", &AppState::previewState) |
                   onSlice<T::checkmarksAction>(log, "checkmarks", &AppState::checkmarksState) |
                   onSlice<T::branchHeadAction>(log, "branchHead", &AppState::branchHeads) |
                   onSlice<T::ghostFileAction>(log, "ghosts", &AppState::ghosts) |
                   onSlice<T::syncAction>(log, "sync", &AppState::syncModel) |
                   onSlice<T::mergeBranchAction>(log, "merge", &AppState::mergeModel) |
                   onSlice<T::autoGetAction>(log, "autoGet", &AppState::autoGet) |
                   // The host hands a branch's cancellation to the file-action reducer on the downloads.
                   store::Reducer<AppAction>([log = log](const AppAction& a, store::DispatchingMutatingStore<AppState, AppAction> view) {
                       // The application's start is no core action, so the cast gives null for it
                       // and the test below short-circuits.
                       auto* t = a.as<AppAction::tesselAction>();
                       if (t && t->action.is<T::cancelGetBranchFiles>())
                           log->push_back({"downloads", "cancelGetBranchFiles", view[&AppState::downloads].path()});
                   });
        AppState initial;
        // The lifters look records up by id, so user U and project P must exist before an action
        // addressed to them can reach a recorder below.
        initial.tesselState.user = UserId("U");
        initial.tesselState.users.emplace(UserId("U"), project_fixtures::userRecord("U"));
        project_fixtures::insert(initial.tesselState, project_fixtures::projectRecords("P"));
        root = store::RootStore<AppAction>::make(std::move(initial), app);
    }

    // Returns the reducer names in the order they ran. Clearing the log also ends the life of any
    // pointer that hit() returned earlier.
    std::vector<std::string> send(AppAction a) {
        log->clear();
        root->dispatchAction(std::move(a));
        std::vector<std::string> names;
        for (const auto& h : *log) names.push_back(h.reducer);
        return names;
    }
    std::vector<std::string> send(TesselAction a) { return send(AppAction(AppAction::tesselAction{std::move(a)})); }
    // Finds the first hit of that reducer in the latest send, or null when it did not run. The
    // pointer leads into the log and holds until the next send.
    const Hit* hit(const std::string& reducer) const {
        for (const auto& h : *log)
            if (h.reducer == reducer) return &h;
        return nullptr;
    }
};

// Sends the cases one after another through the same host and compares the run reducers, their
// paths and the action name the observer saw.
TEST(TesselRoutingTest, EveryCaseReachesItsReducerOnItsSlice) {
    // Declared before the host, so the capture is in place while the host is built and is
    // destroyed after it.
    testsupport::AssertCapture reports;
    Host host;
    using V = std::vector<std::string>;
    // What runs besides the folder observer, which sees every core action whole.
    const std::vector<V> expected{
        {"logIn"}, {"user"}, {"projects"}, {"fsEvent"}, {}, {"fileInfo"}, {"fastDiff"}, {"diff"}, {"threeWayDiff"}, {"preview"},
        {"checkmarks"}, {"branchHead"}, {"downloads"}, {"fileState"}, {"ghosts"}, {"sync"}, {"merge"}, {"autoGet"}, {"projects"}, {}, {},
    };
    const auto cases = tessel_action_tests::everyCase();
    // Fatal on purpose: the loop indexes both lists with the same counter, so unequal lengths must
    // stop the test first.
    ASSERT_EQ(cases.size(), expected.size());
    // The places to check. Reducers not named here, such as user, logIn and fileState, are checked
    // by name alone.
    const std::vector<std::pair<std::string, store::StorePath>> slices{
        {"fsEvent", pathOf(&AppState::fsEventState)},   {"fileInfo", pathOf(&AppState::fileInfoState)},
        {"fastDiff", pathOf(&AppState::fastDiffState)}, {"diff", pathOf(&AppState::diffState)},
        {"threeWayDiff", pathOf(&AppState::threeWayDiffState)}, {"preview", pathOf(&AppState::previewState)},
        {"checkmarks", pathOf(&AppState::checkmarksState)}, {"branchHead", pathOf(&AppState::branchHeads)},
        {"downloads", pathOf(&AppState::downloads)},    {"ghosts", pathOf(&AppState::ghosts)},
        {"sync", pathOf(&AppState::syncModel)},         {"merge", pathOf(&AppState::mergeModel)},
        {"autoGet", pathOf(&AppState::autoGet)},        {"projects", pathOf(&AppState::tesselState)},
        {"observer", pathOf(&AppState::tesselState)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string name = store::caseName(cases[i]);
        SCOPED_TRACE(name);
        // The observer is put in front of the table's entry: at index 12 the entry {downloads}
        // becomes {observer, downloads}, and an empty entry leaves the observer alone.
        V want{"observer"};
        want.insert(want.end(), expected[i].begin(), expected[i].end());
        EXPECT_EQ(host.send(cases[i]), want);
        for (const auto& [reducer, path] : slices)
            if (auto* h = host.hit(reducer)) {
                EXPECT_TRUE(h->path == path) << reducer;
            }
        if (auto* o = host.hit("observer")) {
            EXPECT_EQ(o->action, name);
        }
    }
    EXPECT_TRUE(reports.failures().empty());
}

// An action addressed to a record that does not exist stops at the lifter looking for it, while
// the reducers above that lifter still run. Known and unknown ids are sent in turn to show both
// outcomes.
TEST(TesselRoutingTest, TheCoreLiftersPickTheirRecordsAndTheOthersStillRun) {
    testsupport::AssertCapture reports;
    Host host;
    using V = std::vector<std::string>;
    auto account = project_fixtures::account("U");
    // No user record has the id "nobody", so the user recorder stays silent.
    EXPECT_EQ(host.send(TesselAction::userAction{UserId("nobody"), UserAction::updateAccount{account}}), V{"observer"});
    EXPECT_EQ(host.send(TesselAction::projectsAction{ProjectsAction::projectAction{ProjectId("P"), ProjectAction::setFavorite{true}}}),
              (V{"observer", "projects", "project"}));
    // Project X is absent: the projects recorder takes the action whole, and the project recorder
    // behind the id lookup is not reached.
    EXPECT_EQ(host.send(TesselAction::projectsAction{ProjectsAction::projectAction{ProjectId("X"), ProjectAction::setFavorite{true}}}),
              (V{"observer", "projects"}));
    EXPECT_EQ(host.send(TesselAction::projectsAction{ProjectsAction::fileAction{FileId("P-m1"), FileAction::setAutoget{false}}}),
              (V{"observer", "projects", "file"}));
    EXPECT_FALSE(host.root->state().tesselState.files.at(FileId("P-m1"))->shouldAutoGet());  // the file reducer ran
    EXPECT_EQ(host.send(TesselAction::projectsAction{ProjectsAction::fileAction{FileId("X"), FileAction::setAutoget{false}}}),
              (V{"observer", "projects"}));

    // A revert reaches the projects reducer without the ghost files' addresses.
    host.send(TesselAction::revertFiles{{FileId("P-m1")}, {fundix::URL::fileURL("/ghosts/a.sketch", false)}, {}});
    auto* revert = host.hit("projects");
    // Fatal, because the next line dereferences the pointer.
    ASSERT_TRUE(revert);
    EXPECT_EQ(revert->action, "revertFiles");

    // The application's start comes down as `started`.
    EXPECT_EQ(host.send(AppAction::started{true}), V{"observer"});
    EXPECT_EQ(host.hit("observer")->action, "started");
    EXPECT_TRUE(reports.failures().empty());
}

}  // namespace tessel_routing_tests
