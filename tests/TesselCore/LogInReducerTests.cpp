// Signing in and out of the shared state, scripted with the test store: the exact writes, the effects
// with their methods, and the assertion reports.

#include <gtest/gtest.h>

#include <fundix/URL.h>
#include <tesselcore/LogInAction.h>

#include "../support/TestStore.h"
#include "ProjectFixtures.h"

namespace login_tests {

using namespace project_fixtures;
using store::EffectDispatchMethod;
using tesselcore::LogInAction;
using tesselcore::LogInActionReducer;
using tesselcore::LogInEffect;
using tessel::TesselState;

using LogInStore = testsupport::TestStore<LogInAction, LogInEffect>;

const fundix::URL kSlo = *fundix::URL::parse("https://sso.example.com/logout");

// Replaces any earlier record of that user as a whole. The account is built from the name alone,
// so an address changed by an action does not end up in the expected record.
void setRecord(TesselState& s, const std::string& user, std::optional<fundix::URL> slo, std::optional<bool> canCreate) {
    s.users.insert_or_assign(UserId(user), tessel::makeUser(UserId(user), account(user), std::move(slo), canCreate));
}

TEST(LogInReducerTest, LogInOfANewAccountMakesItsRecordWithTheExtrasOnlyWhenBothCome) {
    struct Case {
        const char* name;
        std::optional<fundix::URL> slo;
        std::optional<bool> canCreate;
        bool stored;
    };
    // The two extras are stored as a pair or not at all: with only one, the record is made as if
    // neither had come. A permission of false still counts as given, because the optional holds a
    // value.
    const Case cases[] = {{"neither", std::nullopt, std::nullopt, false},
                          {"both", kSlo, false, true},
                          {"only the sign-on URL", kSlo, std::nullopt, false},
                          {"only the permission", std::nullopt, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new store with an empty state, so the record is created every time and
        // never updated.
        LogInStore store(TesselState{}, LogInActionReducer());
        store.send(LogInAction::logIn{account("U"), c.slo, c.canCreate}, [&](TesselState& s) {
            s.user = UserId("U");
            if (c.stored)
                setRecord(s, "U", c.slo, c.canCreate);
            else
                setRecord(s, "U", std::nullopt, std::nullopt);
        });
        store.receiveEffect(LogInEffect::loggedIn{UserId("U")}, EffectDispatchMethod::syncAfter());
    }
}

TEST(LogInReducerTest, LogInOfAnExistingRecordAsksForTheAccountUpdateInScopeThenReportsTheSignInAfterTheCommit) {
    TesselState initial;
    // U starts with a permission but no URL, which would reveal a lone extra overwriting the
    // record. V is the current user, so signing in also has to switch users.
    setRecord(initial, "U", std::nullopt, true);
    setRecord(initial, "V", std::nullopt, std::nullopt);
    initial.user = UserId("V");
    auto changed = account("U", "new@example.com");

    // Only one of the extras: the record keeps what it had, its account is left to the user reducer.
    LogInStore store(initial, LogInActionReducer());
    store.send(LogInAction::logIn{changed, kSlo, std::nullopt}, [](TesselState& s) { s.user = UserId("U"); });
    store.receiveEffect(LogInEffect::updateAccount{changed}, EffectDispatchMethod::inCurrentScope());
    store.receiveEffect(LogInEffect::loggedIn{UserId("U")}, EffectDispatchMethod::syncAfter());

    // Both extras: stored on the existing record too.
    store.send(LogInAction::logIn{changed, kSlo, false}, [](TesselState& s) { setRecord(s, "U", kSlo, false); });
    store.receiveEffect(LogInEffect::updateAccount{changed}, EffectDispatchMethod::inCurrentScope());
    store.receiveEffect(LogInEffect::loggedIn{UserId("U")}, EffectDispatchMethod::syncAfter());

    // No expected writes are given: the report that follows a sign-in leaves this state as it is.
    store.send(LogInAction::loggedIn{UserId("U")});
}

// Two users with one project each, and a per-file state entry that sign-out must leave alone.
TesselState twoUsers() {
    TesselState s;
    insert(s, projectRecords("P", "U"));
    insert(s, projectRecords("Q", "U"));
    insert(s, projectRecords("O", "V"));
    s.users.insert_or_assign(UserId("U"), userRecord("U"));
    s.users.insert_or_assign(UserId("V"), userRecord("V"));
    // The entry belongs to a file of project P, which is deleted in a test below, so a sign-out
    // that also cleaned file states would be noticed.
    s.fileStates.loadingInfos.insert_or_assign(FileId("P-m1"), tessel::ResolvedFileRevisionKey{"k"});
    s.user = UserId("U");
    return s;
}

// Builds the fixture's records again just to learn their ids, then erases the files, the branches
// and the project. The owner does not matter here, so it is not passed.
void removeProject(TesselState& s, const std::string& id) {
    auto records = projectRecords(id);
    for (const auto& f : records.files) s.files.erase(f->id());
    for (const auto& b : records.branches) s.branches.erase(b->id());
    s.projects.erase(ProjectId(id));
}

TEST(LogInReducerTest, LogOutClearsTheUserAndDeletesExactlyTheirDataOnRequest) {
    {
        SCOPED_TRACE("keeping the data");
        LogInStore store(twoUsers(), LogInActionReducer());
        // Without the request to delete, only the current user is cleared; the records of U and
        // the projects stay.
        store.send(LogInAction::logOut{false}, [](TesselState& s) { s.user.reset(); });
        store.receiveEffect(LogInEffect::loggedOut{}, EffectDispatchMethod::syncAfter());
    }
    {
        SCOPED_TRACE("deleting the data");
        LogInStore store(twoUsers(), LogInActionReducer());
        store.send(LogInAction::logOut{true}, [](TesselState& s) {
            s.user.reset();
            removeProject(s, "P");
            removeProject(s, "Q");
            s.users.erase(UserId("U"));
        });
        store.receiveEffect(LogInEffect::loggedOut{}, EffectDispatchMethod::syncAfter());
        // Looks at what has to survive: the project of V with one of its files, and the state
        // entry of P although the file it belongs to is gone.
        auto after = store.state();
        EXPECT_EQ(after.projects.count(ProjectId("O")), 1u);
        EXPECT_EQ(after.files.count(FileId("O-f2")), 1u);
        EXPECT_EQ(after.fileStates.loadingInfos.count(FileId("P-m1")), 1u);
    }
    {
        SCOPED_TRACE("nobody signed in");
        auto initial = twoUsers();
        initial.user.reset();
        LogInStore store(initial, LogInActionReducer());
        // With no current user there is no one whose data could be deleted, so even true is
        // expected to change nothing and no effect is listed.
        store.send(LogInAction::logOut{true});
    }
}

TEST(LogInReducerTest, LogOutReportsARecordOrBranchThatIsMissingAndGoesOn) {
    {
        SCOPED_TRACE("no user record");
        auto initial = twoUsers();
        initial.users.erase(UserId("U"));
        LogInStore store(initial, LogInActionReducer());
        // The user's projects are not deleted when the record is missing, although deletion was
        // asked for. Only the current user is cleared, loggedOut still follows, and one report is
        // made.
        store.send(LogInAction::logOut{true}, [](TesselState& s) { s.user.reset(); });
        store.receiveEffect(LogInEffect::loggedOut{}, EffectDispatchMethod::syncAfter());
        auto reports = store.takeReports();
        EXPECT_EQ(reports.size(), 1u);
    }
    {
        SCOPED_TRACE("a project names a branch without a record");
        auto initial = twoUsers();
        // Removes the branch record alone. The project still names the branch and the files on it
        // are still in the state, so the deletion meets an id it cannot look up.
        initial.branches.erase(BranchId("P-feature"));
        LogInStore store(initial, LogInActionReducer());
        store.send(LogInAction::logOut{true}, [](TesselState& s) {
            s.user.reset();
            removeProject(s, "P");
            removeProject(s, "Q");
            s.users.erase(UserId("U"));
            // The files of the branch without a record are not found from it, so they stay.
            auto records = projectRecords("P");
            // The removeProject call above took every file of P out of the expected state, so
            // those on P-feature are put back here.
            for (const auto& f : records.files)
                if (f->branchId == BranchId("P-feature")) s.files.insert_or_assign(f->id(), f);
        });
        store.receiveEffect(LogInEffect::loggedOut{}, EffectDispatchMethod::syncAfter());
        EXPECT_EQ(store.takeReports().size(), 1u);
    }
}

}  // namespace login_tests
