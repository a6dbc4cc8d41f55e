// Navigation between the core's records through the process-wide coordinator and its registered store.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <marbrel/TesselModelLegacyCoordinator.h>
#include <store/RootStore.h>
#include <tesselcore/TesselAction.h>

#include "../TesselCore/ProjectFixtures.h"
#include "AssertCapture.h"

namespace coordinator_tests {

using namespace project_fixtures;
using marbrel::TesselModelLegacyCoordinator;
using tessel::TesselState;

// User U with projects P1 (on its main branch; its map also names a branch without a record) and
// P2 (switching), user V with project Q, and a project of U without a folder.
TesselState fixtureState() {
    // The records are inserted one set at a time, and each set is edited before it goes in, except
    // P2, which is changed inside the map afterwards.
    TesselState s;
    s.user = UserId("U");
    s.users.emplace(UserId("U"), userRecord("U"));
    s.users.emplace(UserId("V"), userRecord("V"));
    auto p1 = projectRecords("P1");
    // Only P1's files get a local path, docs/ plus the id plus .sketch, so P1-m3 is found at
    // docs/P1-m3.sketch while a lookup by path among P2's files finds nothing.
    for (auto& f : p1.files) f.mutate().setLocal(fundix::LocalFileRef::pathOnly(fundix::FilePath("docs/" + f->id().rawValue + ".sketch")));
    // The branch map gains a third entry, but no record P1-gone is ever inserted. Queries that
    // list records must skip it, and queries that list stores must return one without a value.
    p1.project.mutate().branches.emplace("gone", BranchId("P1-gone"));
    insert(s, p1);
    auto p2 = projectRecords("P2");
    insert(s, p2);
    s.projects.at(ProjectId("P2")).mutate().branch = tessel::ActiveBranch::switching(BranchId("P2-main"), BranchId("P2-feature"), {});
    insert(s, projectRecords("Q", "V"));
    auto loose = projectRecords("L");
    // L still belongs to U and is listed among U's projects, but without a URL no folder or file
    // can be matched to it.
    loose.project.mutate().url = std::nullopt;
    insert(s, loose);
    return s;
}

// The reducer does nothing, so a store keeps the state it was built from. A test that needs a
// changed state builds a second store from an edited copy.
store::Store<TesselState> makeStore(TesselState state) {
    return store::Store<TesselState>::make<tesselcore::TesselAction>(std::move(state), [](const tesselcore::TesselAction&, auto) {});
}

fundix::URL folder(const std::string& path) {
    return fundix::URL::fileURL(path, true);
}

// Sorted, so that expectations do not depend on the order in which a query returns its records.
std::vector<std::string> ids(const auto& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b->id().rawValue);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace coordinator_tests

// Runs in a fresh process of its own, where no store was ever registered.
TEST(LegacyCoordinatorDeathTest, QueriesWithoutARegisteredStoreReportTheMisuseAndAnswerNothing) {
    using namespace coordinator_tests;
    // The threadsafe style starts the test binary again for the child. A plain fork would inherit
    // whatever store an earlier test in this process had registered, and the queries would then
    // find records.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Failures noted by expectations in the child would not reach the parent, so the checks are
    // folded into one flag that becomes the exit code. The report count is cumulative: four record
    // queries make 4, two store queries make 6, and the lookup of a missing name leaves it at 6.
    EXPECT_EXIT(
        {
            testsupport::AssertCapture reports;
            auto state = fixtureState();
            const auto& p1 = state.projects.at(ProjectId("P1"));
            const auto& user = state.users.at(UserId("U"));
            bool ok = !marbrel::activeBranch(p1) && reports.failures().empty();  // no report for this one
            ok = ok && !marbrel::branch(state.files.begin()->second) && marbrel::getProjects(user).empty() &&
                 !marbrel::projectForFolderAt(user, folder("/projects/P1")) && marbrel::localBranches(p1).empty();
            ok = ok && reports.failures().size() == 4;
            // A store query that needs the registered store answers nothing too.
            auto own = makeStore(state);
            auto projectStore = own[&TesselState::projects][store::entryOf<decltype(state.projects)>(ProjectId("P1"))];
            ok = ok && !marbrel::activeBranch(projectStore) && !marbrel::getBranches(projectStore) && reports.failures().size() == 6;
            // A lookup that ends before the registered state is needed is not affected.
            ok = ok && !marbrel::getBranch(p1, "missing") && reports.failures().size() == 6;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LegacyCoordinator, RecordQueriesLookIdsUpInTheRegisteredState) {
    using namespace coordinator_tests;
    auto state = fixtureState();
    // The queries below take only a record, so related records come from the store registered
    // here. The registration is process-wide and outlasts the test, which is why each test from
    // here on registers its own store first.
    TesselModelLegacyCoordinator::shared().registerStore(makeStore(state));
    const auto& p1 = state.projects.at(ProjectId("P1"));
    const auto& p1main = state.branches.at(BranchId("P1-main"));

    EXPECT_EQ((*marbrel::branch(state.files.at(FileId("P1-m2"))))->id(), BranchId("P1-main"));
    EXPECT_EQ((*marbrel::project(p1main))->id(), ProjectId("P1"));
    EXPECT_EQ(ids(marbrel::files(p1main)), (std::vector<std::string>{"P1-m1", "P1-m2", "P1-m3"}));
    // Ids without records are left out.
    auto orphan = p1main;
    // The id goes into a copy, not into the registered state. The ids therefore come from the
    // record passed in and the files from the registered store: four ids give three files.
    orphan.mutate().fileIds.insert(FileId("nowhere"));
    EXPECT_EQ(marbrel::files(orphan).size(), 3u);
    EXPECT_EQ(ids(marbrel::localBranches(p1)), (std::vector<std::string>{"P1-feature", "P1-main"}));

    // The path must equal the file's whole local path; the bare file name on the next line does
    // not match.
    EXPECT_EQ((*marbrel::file(p1main, fundix::FilePath("docs/P1-m3.sketch")))->id(), FileId("P1-m3"));
    EXPECT_FALSE(marbrel::file(p1main, fundix::FilePath("P1-m3.sketch")));
    EXPECT_FALSE(marbrel::file(state.branches.at(BranchId("P2-main")), fundix::FilePath("P2-m1.sketch")));  // no local path

    EXPECT_EQ((*marbrel::activeBranch(p1))->id(), BranchId("P1-main"));
    EXPECT_FALSE(marbrel::activeBranch(state.projects.at(ProjectId("P2"))));  // switching
    auto none = p1;
    none.mutate().branch = tessel::ActiveBranch::none(tessel::BranchSwitchError::notSet());
    EXPECT_FALSE(marbrel::activeBranch(none));

    EXPECT_EQ((*marbrel::getBranch(p1, "feature"))->id(), BranchId("P1-feature"));
    // Each name misses for its own reason: case counts, so "Feature" is not "feature"; "gone" is
    // in the map but has no record; "nothing" is not in the map.
    for (const char* name : {"Feature", "gone", "nothing"}) EXPECT_FALSE(marbrel::getBranch(p1, name)) << name;

    EXPECT_EQ(ids(marbrel::getProjects(state.users.at(UserId("U")))), (std::vector<std::string>{"L", "P1", "P2"}));
    // A user the state does not know has no projects, which is an empty list and not an error.
    EXPECT_TRUE(marbrel::getProjects(userRecord("W")).empty());
}

TEST(LegacyCoordinator, AFolderBelongsToAProjectByWholeResolvedComponents) {
    using namespace coordinator_tests;
    auto state = fixtureState();
    TesselModelLegacyCoordinator::shared().registerStore(makeStore(state));
    const auto& u = state.users.at(UserId("U"));
    struct Case {
        std::string folder;
        std::optional<std::string> project;
    };
    // Dot components are resolved before comparing, and components must match whole and in case.
    // So /projects/P2/../P1/docs becomes /projects/P1/docs and belongs to P1, /projects/P1/..
    // becomes /projects and belongs to nothing, and /projects/P1x shares only leading characters
    // with P1.
    const std::vector<Case> cases{
        {"/projects/P1", "P1"},
        {"/projects/P1/docs/deep", "P1"},
        {"/projects/P1/./docs", "P1"},
        {"/projects/P2/../P1/docs", "P1"},
        {"/projects/P1/../other", std::nullopt},  // taken for a folder of P1 by a plain prefix test
        {"/projects/P1/..", std::nullopt},
        {"/projects/P1x", std::nullopt},
        {"/projects", std::nullopt},
        {"/projects/p1", std::nullopt},
        {"/projects/Q", std::nullopt},  // another user's project
        {"/projects/L", std::nullopt},  // U's project without a folder
    };
    for (const auto& c : cases) {
        auto found = marbrel::projectForFolderAt(u, folder(c.folder));
        EXPECT_EQ(found ? std::optional((*found)->id().rawValue) : std::nullopt, c.project) << c.folder;
    }
    // Through stores of the user.
    auto registered = makeStore(state);
    auto userStore = marbrel::activeUser(registered);
    // The query accepts the user's store both as it is, with a value that may be absent, and
    // unwrapped, as on the next line.
    EXPECT_EQ((*marbrel::projectForFolderAt(userStore, folder("/projects/P2/x")))->id(), ProjectId("P2"));
    EXPECT_EQ((*marbrel::projectForFolderAt(userStore.unwrapped(), folder("/projects/P1")))->id(), ProjectId("P1"));
}

TEST(LegacyCoordinator, AFileIsFoundByItsURLInsideTheProjectFolderOnTheActiveBranch) {
    using namespace coordinator_tests;
    auto state = fixtureState();
    TesselModelLegacyCoordinator::shared().registerStore(makeStore(state));
    const auto& p1 = state.projects.at(ProjectId("P1"));
    auto url = [](const std::string& path) { return fundix::URL::fileURL(path); };
    EXPECT_EQ((*marbrel::file(p1, url("/projects/P1/docs/P1-m1.sketch")))->id(), FileId("P1-m1"));
    EXPECT_EQ((*marbrel::file(p1, url("/projects/P1/x/../docs/P1-m1.sketch")))->id(), FileId("P1-m1"));
    // This file has a local path like the others of P1, so only its branch keeps it from being
    // found.
    EXPECT_FALSE(marbrel::file(p1, url("/projects/P1/docs/P1-f1.sketch")));  // on the other branch
    EXPECT_FALSE(marbrel::file(p1, url("/elsewhere/docs/P1-m1.sketch")));
    EXPECT_FALSE(marbrel::file(state.projects.at(ProjectId("L")), url("/projects/L/L-m1.sketch")));  // no folder
    EXPECT_FALSE(marbrel::file(state.projects.at(ProjectId("P2")), url("/projects/P2/P2-m1.sketch")));  // switching
}

TEST(LegacyCoordinator, StoreQueriesFollowTheIdTheyWereMadeFor) {
    using namespace coordinator_tests;
    auto registered = makeStore(fixtureState());
    TesselModelLegacyCoordinator::shared().registerStore(registered);
    using Projects = decltype(TesselState::projects);
    // An entry for an id that is not in the map still gives a store, one whose value is nothing.
    // That is how "absent" can be queried below.
    auto projectStore = [&](const char* id) { return registered[&TesselState::projects][store::entryOf<Projects>(ProjectId(id))]; };

    // The active user's store keeps showing U after V signs in.
    auto user = marbrel::activeUser(registered);
    EXPECT_EQ((*user.value())->id(), UserId("U"));
    // The cast relies on makeStore using the same action type; the state read through it is the
    // starting point for the edited copies.
    auto root = std::static_pointer_cast<store::RootStore<tesselcore::TesselAction>>(registered.rootStore());
    auto withV = root->state();
    withV.user = UserId("V");
    auto second = makeStore(withV);
    EXPECT_EQ((*marbrel::activeUser(second).value())->id(), UserId("V"));
    auto nobody = withV;
    nobody.user = std::nullopt;
    EXPECT_FALSE(marbrel::activeUser(makeStore(nobody)).value());

    // Active branch stores: the branch, or the empty id's store while switching or without a project.
    auto p1Branch = marbrel::activeBranch(projectStore("P1").unwrapped());
    // Absence has two levels here: the optional store is empty when nothing is registered, while
    // the value inside the store is empty when the project has no active branch.
    EXPECT_EQ((*p1Branch->value())->id(), BranchId("P1-main"));
    EXPECT_FALSE(marbrel::activeBranch(projectStore("P2").unwrapped())->value());
    EXPECT_FALSE(marbrel::activeBranch(projectStore("absent"))->value());
    EXPECT_EQ((*(*marbrel::project(*p1Branch)).value())->id(), ProjectId("P1"));

    auto branches = marbrel::getBranches(projectStore("P1").unwrapped());
    ASSERT_EQ(branches.size(), 3u);  // the id without a record gives a store of nothing
    // The entries are main, feature and gone; the first two have records, so exactly one store is
    // without a value.
    EXPECT_EQ(std::count_if(branches.begin(), branches.end(), [](const auto& s) { return !s.value(); }), 1);
    EXPECT_FALSE(marbrel::getBranches(projectStore("absent")));
    EXPECT_EQ((*marbrel::getBranch(projectStore("P1"), "main"))->id(), BranchId("P1-main"));
    EXPECT_FALSE(marbrel::getBranch(projectStore("absent"), "main"));

    // A second registration: later queries read it, stores returned before keep the first.
    auto changed = root->state();
    // Only the second store has P1 on its feature branch, so the branch id in an answer tells
    // which store was read.
    changed.projects.at(ProjectId("P1")).mutate().branch = tessel::ActiveBranch::branch(BranchId("P1-feature"));
    TesselModelLegacyCoordinator::shared().registerStore(makeStore(changed));
    EXPECT_EQ((*marbrel::activeBranch(changed.projects.at(ProjectId("P1"))))->id(), BranchId("P1-feature"));
    EXPECT_EQ((*p1Branch->value())->id(), BranchId("P1-main"));
    EXPECT_TRUE(p1Branch->rootStore() == registered.rootStore());
}

TEST(LegacyCoordinator, RegisteringAnotherStoreWhileQueriesRunIsSafe) {
    using namespace coordinator_tests;
    auto state = fixtureState();
    // Both stores hold equal states, so a query has one right answer, three projects, whichever
    // store is registered at that moment.
    auto first = makeStore(state);
    auto second = makeStore(state);
    TesselModelLegacyCoordinator::shared().registerStore(first);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    const auto& u = state.users.at(UserId("U"));
    for (int t = 0; t < 2; ++t)
        readers.emplace_back([&] {
            while (!stop)
                if (marbrel::getProjects(u).size() != 3) ++wrong;
        });
    // Even rounds register the second store and odd rounds the first. As the first is registered
    // beforehand, every round really swaps.
    for (int i = 0; i < 500; ++i) TesselModelLegacyCoordinator::shared().registerStore(i % 2 ? first : second);
    stop = true;
    // The flag must be set before joining, or the readers would never leave their loops. Joining
    // comes before the count is read and before the locals the threads hold by reference go away.
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, 0);
}
