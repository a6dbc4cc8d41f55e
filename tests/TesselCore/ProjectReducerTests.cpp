// One project record following its actions, scripted on a root store through the project lifter:
// the exact record after each action, the nested actions, the writes observers hear of, and the
// assertion reports.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <store/Boxed.h>
#include <store/KeyPath.h>
#include <store/StoreObservation.h>

#include "../support/TestStore.h"
#include "ProjectScriptSupport.h"

namespace project_tests {

using namespace project_fixtures;
using namespace project_scripts;
using fundix::Date;
using fundix::RoundedDate;
using tessel::_RemoteProject;
using tessel::ActiveBranch;
using tessel::FetchError;
using tessel::ProjectProblem;
using tessel::TesselState;
using tesselcore::BranchAction;
using tesselcore::ProjectAction;
using tesselcore::ProjectsAction;

using ProjectTable = std::map<ProjectId, Box<_Project>>;

// `journal` has to stay declared before `store`: members are initialised in declaration order, and
// the store's reducer is built from the journal.
struct Script {
    Journal journal = std::make_shared<std::vector<std::string>>();
    testsupport::TestStore<ScriptAction> store;
    explicit Script(TesselState initial) : store(std::move(initial), scriptReducer(journal)) {}
    // Empties the vector but keeps the pointer, because the reducer holds its own copy of that
    // pointer and must go on writing to the same vector. A second call in a row returns an empty
    // list.
    std::vector<std::string> take() { return std::exchange(*journal, {}); }
};

// Q stands beside P in the initial and the expected states, so a reducer that wrote to the wrong
// project would not match.
TesselState oneProject() {
    TesselState s;
    insert(s, projectRecords("P"));
    insert(s, projectRecords("Q"));
    return s;
}

// Serves the initial states as well as the expected ones. `at` throws for an id the state lacks,
// so a mistyped id fails the test instead of adding an empty record.
_Project& record(TesselState& s, const std::string& id = "P") { return s.projects.at(ProjectId(id)).mutate(); }

// Counts the writes observers of one field of project P are told of.
template <class V>
struct Writes {
    // Declared before `token`, so the counter exists before the subscription can call back, and
    // the token is destroyed first.
    int count = 0;
    store::ObservingToken token;
    // The callback captures `this`, so a `Writes` must stay where it was constructed: a copy's own
    // count would not move. Dispatch is synchronous, which lets the tests read the count right
    // after `send`.
    Writes(const testsupport::TestStore<ScriptAction>& store, V _Project::*member)
        : token(store.store()[&TesselState::projects][store::entryOf<ProjectTable>(ProjectId("P"))].observe(
              store::KeyPath<Box<_Project>, V>(store::boxed(member)), store::StoreObservingOptions{},
              store::StoreObservingDispatchMethod::sync(), [this](store::Observing&, const auto&) { ++count; })) {}
};

// The name equals the project's own, so an `update` with the unchanged record causes no nested
// `setName`. The date has a fraction to make the truncation visible.
Box<_RemoteProject> remote(std::function<void(_RemoteProject&)> change = nullptr) {
    _RemoteProject r{.id = tessel::RemoteProjectId("RP"), .name = "P", .url = *fundix::URL::parse("https://example.com/p")};
    r.mainBranch = tessel::RemoteProjectBranch{"main"};
    r.updatedAt = Date(5.7);
    r.privilege = tessel::Privilege::write;
    // Runs last so that a test can override the defaults above. The check is needed because
    // calling an empty `std::function` throws.
    if (change) change(r);
    return Box<_RemoteProject>(std::move(r));
}

// The fields `update` mirrors from the remote record above.
void mirrored(TesselState& s, const _RemoteProject& r) {
    auto& p = record(s);
    p.user = r.user;
    p.owner = r.owner;
    p.createdAt = r.createdAt;
    p.webURL = r.url;
    p.relativeWebURL = r.relativeUrl;
    p.htmlURL = r.htmlUrl;
    p.privilege = r.privilege;
    p.updatedAt = r.updatedAt ? RoundedDate::checked(*r.updatedAt) : std::nullopt;
    // Without a remote main branch the project keeps the one it had, whereas a missing `updatedAt`
    // empties the project's date.
    if (r.mainBranch) p.mainBranch = r.mainBranch->name;
    p.project = r.project;
}

TEST(ProjectReducerTest, UpdateMirrorsTheRemoteRecordTruncatingItsDate) {
    Script script(oneProject());
    Writes privilege(script.store, &_Project::privilege);
    Writes updatedAt(script.store, &_Project::updatedAt);
    auto first = remote();
    script.store.send(project("P", ProjectAction::update{first}), [&](TesselState& s) { mirrored(s, *first); });
    // `mirrored` rounds with `RoundedDate::checked` itself, so this literal pins the outcome
    // independently: 5.7 is stored as second 5.
    EXPECT_EQ(script.store.state().projects.at(ProjectId("P"))->updatedAt, RoundedDate::fromSeconds(5));

    // The same whole second and no main branch: neither the date nor the main branch is written,
    // the privilege always is.
    auto again = remote([](_RemoteProject& r) {
        r.updatedAt = Date(5.2);
        r.mainBranch.reset();
    });
    // No state change is expected: 5.2 truncates to the stored 5, and the absent main branch
    // leaves "main" in place. Only the write counters can show what was written.
    script.store.send(project("P", ProjectAction::update{again}));
    EXPECT_EQ(privilege.count, 2);
    // The one write is the first update's, since 5.7 and 5.2 both give second 5.
    EXPECT_EQ(updatedAt.count, 1);

    auto negative = remote([](_RemoteProject& r) { r.updatedAt = Date(-12.9); });
    // Truncation goes toward zero: -12.9 becomes -12, where rounding down would give -13.
    script.store.send(project("P", ProjectAction::update{negative}),
                      [](TesselState& s) { record(s).updatedAt = RoundedDate::fromSeconds(-12); });
    // One entry for each of the three updates sent, so none of them led to a nested action.
    EXPECT_EQ(script.take().size(), 3u);
}

TEST(ProjectReducerTest, UpdateStoresNoDateForADateWithoutARoundedForm) {
    // NaN and infinity have no whole second at all; 1e300 is finite but far larger than a 64-bit
    // integer can hold.
    const double dates[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(), 1e300};
    for (double d : dates) {
        SCOPED_TRACE(d);
        auto initial = oneProject();
        // Starting from a stored date tells a cleared field apart from one left alone.
        record(initial).updatedAt = RoundedDate::fromSeconds(3);
        Script script(initial);
        auto r = remote([d](_RemoteProject& r) { r.updatedAt = Date(d); });
        script.store.send(project("P", ProjectAction::update{r}), [&](TesselState& s) {
            mirrored(s, *r);
            record(s).updatedAt.reset();
        });
        // One report per bad date; the other fields are still mirrored, so the bad date does not
        // stop the update.
        EXPECT_EQ(script.store.takeReports().size(), 1u);
        script.take();
    }
}

TEST(ProjectReducerTest, UpdateClearsOnlyAProviderFetchErrorAndRenamesThroughANestedAction) {
    struct Case {
        FetchError::Kind kind;
        bool cleared;
    };
    // Both cases send the same successful update; the kind of the stored error alone decides
    // whether it survives.
    for (auto c : {Case{FetchError::Kind::provider, true}, Case{FetchError::Kind::access, false}}) {
        auto initial = oneProject();
        record(initial).fetchError = FetchError(c.kind, "failed");
        Script script(initial);
        auto r = remote([](_RemoteProject& r) { r.name = "Renamed"; });
        script.store.send(project("P", ProjectAction::update{r}), [&](TesselState& s) {
            mirrored(s, *r);
            if (c.cleared) record(s).fetchError.reset();
            // The nested `setName` is reduced within the same `send`, so the state compared after
            // `update` already has the new name.
            record(s).name = "Renamed";
        });
        auto journal = script.take();
        // Stops on a wrong length, because the next check indexes the second entry. The first is
        // the `update` itself, recorded before its nested action.
        ASSERT_EQ(journal.size(), 2u);
        EXPECT_EQ(journal[1], entry(project("P", ProjectAction::setName{"Renamed"})));
    }
}

TEST(ProjectReducerTest, UpdateSetsTheOriginAgainOfBranchesWhoseHeadMovedAndReportsMissingOnes) {
    auto origin = tessel::Commit::make(fundix::SHA("aaaaaaa"), "m", {}, {}, Date(0));
    auto initial = oneProject();
    // Both branches share one origin commit, "aaaaaaa", and differ in their head: P-main's equals
    // the commit's hash, P-feature's does not. A nested action is therefore due for P-feature
    // alone.
    initial.branches.at(BranchId("P-main")).mutate().origin = origin;
    initial.branches.at(BranchId("P-main")).mutate().head = fundix::SHA("aaaaaaa");  // in step: nothing
    initial.branches.at(BranchId("P-feature")).mutate().origin = origin;
    initial.branches.at(BranchId("P-feature")).mutate().head = fundix::SHA("bbbbbbb");
    // A name in the project's map whose branch has no record: the update reports it and goes on
    // with the others.
    record(initial).branches["gone"] = BranchId("P-gone");
    Script script(initial);
    auto r = remote();
    // The expected state has no branch change, because `scriptReducer` contains no reducer for
    // branch actions. The nested `setOrigin` shows in the journal only.
    script.store.send(project("P", ProjectAction::update{r}), [&](TesselState& s) { mirrored(s, *r); });
    EXPECT_EQ(script.store.takeReports().size(), 1u);
    auto journal = script.take();
    ASSERT_EQ(journal.size(), 2u);
    // The action carries the origin the branch already has, not a new one.
    EXPECT_EQ(journal[1], entry(project("P", ProjectAction::branchAction{BranchId("P-feature"), BranchAction::setOrigin{origin, false}})));
}

TEST(ProjectReducerTest, FetchedRecordsOnlyAFetchOfTheListedDate) {
    auto initial = oneProject();
    record(initial).updatedAt = RoundedDate::fromSeconds(100);
    // A connectivity error and a failure count are stored so that the accepted fetch below has
    // something to clear.
    record(initial).fetchError = FetchError(FetchError::Kind::connectivity, "offline");
    record(initial).fetchFailures = 3;
    Script script(initial);
    Writes lastFetch(script.store, &_Project::lastFetch);
    // 101.5 truncates to 101, which is not the listed 100, so the fetch date, the error and the
    // failure count all stay.
    script.store.send(project("P", ProjectAction::fetched{Date(101.5)}));
    EXPECT_EQ(lastFetch.count, 0);
    // 100.9 truncates to 100 and matches the listed date. The whole second is stored, and error
    // and failure count are reset together with it.
    script.store.send(project("P", ProjectAction::fetched{Date(100.9)}), [](TesselState& s) {
        record(s).lastFetch = RoundedDate::fromSeconds(100);
        record(s).fetchError.reset();
        record(s).fetchFailures = 0;
    });
    script.take();
}

TEST(ProjectReducerTest, FieldActionsWriteTheirFieldAsTheyAlwaysHave) {
    Script script(oneProject());
    Writes name(script.store, &_Project::name);
    Writes repo(script.store, &_Project::repo);
    Writes url(script.store, &_Project::url);
    // The project is called "P" already, so the state stays equal and the write is visible only to
    // the observer.
    script.store.send(project("P", ProjectAction::setName{"P"}));
    script.store.send(project("P", ProjectAction::setRepoName{"repo"}), [](TesselState& s) { record(s).repo = "repo"; });
    script.store.send(project("P", ProjectAction::setRepoName{"repo"}));
    EXPECT_EQ(name.count, 1);  // an equal name is still a write
    EXPECT_EQ(repo.count, 1);  // an equal repository name is not

    script.store.send(project("P", ProjectAction::setFavorite{true}), [](TesselState& s) { record(s).isFavorited = true; });
    auto folder = fundix::URL::fileURL("/elsewhere/P", true);
    script.store.send(project("P", ProjectAction::updateURL{folder}), [&](TesselState& s) { record(s).url = folder; });
    // Sending the same folder again must not notify observers, as the count of one below confirms.
    script.store.send(project("P", ProjectAction::updateURL{folder}));
    // Checked here because `addProblem` further down resets the URL, which would be a further
    // write.
    EXPECT_EQ(url.count, 1);
    auto switching = ActiveBranch::switching(BranchId("P-main"), BranchId("P-feature"), tessel::BranchSwitchOptions::stashChanges);
    script.store.send(project("P", ProjectAction::setActiveBranch{switching}), [&](TesselState& s) { record(s).branch = switching; });
    script.store.send(project("P", ProjectAction::setProviderWantsAnonymizedUpload{}),
                      [](TesselState& s) { record(s).anonymizedUpload = true; });

    // Problems add up and clear the folder's URL.
    script.store.send(project("P", ProjectAction::addProblem{ProjectProblem::deletedLocally()}), [](TesselState& s) {
        record(s).problems = ProjectProblem::deletedLocally();
        record(s).url.reset();
    });
    // The second problem joins the first instead of replacing it. The URL was emptied by the first
    // one, so it needs no mention in the expected change.
    script.store.send(project("P", ProjectAction::addProblem{ProjectProblem::missing()}),
                      [](TesselState& s) { record(s).problems = ProjectProblem::of({ProjectProblem::deletedLocally(), ProjectProblem::missing()}); });

    // What other reducers act on leaves the record as it is.
    const ProjectAction untouched[] = {
        ProjectAction::switchToBranch{"feature", tessel::BranchSwitchOptions::none},
        ProjectAction::mergeBranchIntoMaster{BranchId("P-feature")},
        ProjectAction::pullBranchFromMaster{BranchId("P-feature")},
        ProjectAction::route(tesselcore::ProjectRoutingAction::dialog{"t", "m", std::nullopt}),
        ProjectAction::branchAction{BranchId("P-main"), BranchAction::setOrigin{std::nullopt, true}},
        ProjectAction::projectAdded{},
    };
    // No expected change is passed to any of these sends, so the state must come out equal.
    for (const auto& a : untouched) {
        if (a.is<ProjectAction::projectAdded>()) {
            script.store.send(project("P", a));  // the collection asks for the active branch's file states
            continue;
        }
        script.store.send(project("P", a));
    }
    script.take();
}

TEST(ProjectReducerTest, AddBranchWritesItsFilesAndTheBranchListingThem) {
    auto initial = oneProject();
    Script script(initial);
    // "kept" is listed on the branch although no such file is passed along: ids the branch brings
    // with it must survive next to the added ones.
    auto branch = tessel::makeBranch({.id = BranchId("P-new"), .projectId = ProjectId("P"), .name = "new",
                                      .displayName = std::nullopt, .discussionId = std::nullopt,
                                      .remoteId = std::nullopt, .fileIds = {FileId("kept")}, .head = fundix::SHA(),
                                      .origin = std::nullopt});
    std::vector<Box<_File>> files{fileRecord("n1", BranchId("P-new")), fileRecord("n2", BranchId("P-new"))};
    script.store.send(project("P", ProjectAction::addBranch{branch, files}), [&](TesselState& s) {
        // Works on a copy, so the action's `branch` still lists one file for the check after the
        // send. The record stored has three: "kept", "n1" and "n2".
        auto added = branch;
        added.mutate().fileIds.insert({FileId("n1"), FileId("n2")});
        s.branches.insert_or_assign(added->id(), added);
        for (const auto& f : files) s.files.insert_or_assign(f->id(), f);
        record(s).branches["new"] = BranchId("P-new");
    });
    EXPECT_EQ(branch->fileIds.size(), 1u);  // the action's record is not changed

    // A name the project has already: reported, then the name points to the new branch.
    auto clash = tessel::makeBranch({.id = BranchId("P-main2"), .projectId = ProjectId("P"), .name = "main",
                                     .displayName = std::nullopt, .discussionId = std::nullopt,
                                     .remoteId = std::nullopt, .head = fundix::SHA(), .origin = std::nullopt});
    // P-main's own record stays in the state; only the project's name entry moves from P-main to
    // P-main2.
    script.store.send(project("P", ProjectAction::addBranch{clash, {}}), [&](TesselState& s) {
        s.branches.insert_or_assign(clash->id(), clash);
        record(s).branches["main"] = BranchId("P-main2");
    });
    EXPECT_EQ(script.store.takeReports().size(), 1u);
    script.take();
}

TEST(ProjectReducerTest, RemoveBranchKeepsItsFilesAndReportsTheActiveOrAMissingBranch) {
    struct Case {
        const char* name;
        std::string id;
        std::function<void(TesselState&)> prepare;
        std::function<void(TesselState&)> change;
        std::size_t reports;
    };
    // No expected change touches `s.files`, so in each case the files of the removed branch must
    // remain.
    const Case cases[] = {
        {"an existing branch", "P-feature", nullptr,
         [](TesselState& s) {
             s.branches.erase(BranchId("P-feature"));
             record(s).branches.erase("feature");
         },
         0},
        {"the active branch", "P-main", nullptr,
         [](TesselState& s) {
             // The removal goes through in spite of the report, and the project's `branch` field
             // still names P-main afterwards.
             s.branches.erase(BranchId("P-main"));
             record(s).branches.erase("main");
         },
         1},
        {"no record: every name mapping to it", "P-feature",
         [](TesselState& s) {
             s.branches.erase(BranchId("P-feature"));
             // Adds a second name for the same id, so that the removal has to look through the map
             // by id: "feature" and "alias" both go.
             record(s).branches["alias"] = BranchId("P-feature");
         },
         [](TesselState& s) {
             record(s).branches.erase("feature");
             record(s).branches.erase("alias");
         },
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto initial = oneProject();
        if (c.prepare) c.prepare(initial);
        Script script(initial);
        script.store.send(project("P", ProjectAction::removeBranch{BranchId(c.id)}), c.change);
        EXPECT_EQ(script.store.takeReports().size(), c.reports);
        script.take();
    }
}

TEST(ProjectLifterTest, ActionsOfAbsentProjectsAreDroppedAndEffectsKeepTheirProject) {
    tesselcore::ProjectActionLifterFor<ScriptAction> lifter;
    Script script(oneProject());
    // The record for X does not exist, so both actions must leave the state as it is.
    script.store.send(project("X", ProjectAction::setName{"x"}));
    script.store.send(projects(ProjectsAction::removeProject{ProjectId("X")}));

    auto entryStore = script.store.store()[&TesselState::projects][store::entryOf<ProjectTable>(ProjectId("P"))].unwrapped();
    // `setFavorite` carries no project id; the lifter takes it from the record behind the store it
    // is given, here P's.
    auto up = lifter.review(ProjectAction::setFavorite{true}, entryStore);
    ASSERT_TRUE(up);
    EXPECT_EQ(entry(up->first), entry(project("P", ProjectAction::setFavorite{true})));
    // An empty path means the returned store is the root store again, matching the root action it
    // is paired with.
    EXPECT_TRUE(up->second.path().empty());
    auto absent = script.store.store()[&TesselState::projects][store::entryOf<ProjectTable>(ProjectId("X"))].unwrapped();
    // Without a record there is no id to wrap the action with, so the lifter returns nothing.
    EXPECT_FALSE(lifter.review(ProjectAction::setFavorite{true}, absent));

    // The id is the one read when the effect was lifted.
    auto effect = lifter.flatMap(
        [](const store::Dispatcher<ProjectAction>& d) {
            d(ProjectAction::setName{"n"});
            d(ProjectAction::projectAdded{});
        },
        script.store.state().projects.at(ProjectId("P")));
    ASSERT_TRUE(effect);
    std::vector<std::string> sent;
    (*effect)([&](ScriptAction a) { sent.push_back(entry(a)); });
    // Both actions the effect dispatches come out wrapped for P and in the order they were sent.
    // They go to the lambda above, not to the store.
    EXPECT_EQ(sent, (std::vector<std::string>{entry(project("P", ProjectAction::setName{"n"})),
                                              entry(project("P", ProjectAction::projectAdded{}))}));
    script.take();
}

// The user record's account, through its own lifter.
TEST(UserReducerTest, UpdateAccountReplacesExactlyTheAccountOfAnExistingRecord) {
    TesselState initial;
    initial.users.insert_or_assign(UserId("U"), tessel::makeUser(UserId("U"), account("U"), fundix::URL::fileURL("/slo"), true));
    Script script(initial);
    auto changed = account("U", "changed@example.com");
    script.store.send(ScriptAction::userAction{UserId("U"), tesselcore::UserAction::updateAccount{changed}}, [&](TesselState& s) {
        // Built again with the same URL and flag as the initial record, so any change besides the
        // account would fail the comparison.
        s.users.insert_or_assign(UserId("U"), tessel::makeUser(UserId("U"), changed, fundix::URL::fileURL("/slo"), true));
    });
    // V has no record: the action must not create one.
    script.store.send(ScriptAction::userAction{UserId("V"), tesselcore::UserAction::updateAccount{changed}});

    tesselcore::UserActionLifterFor<ScriptAction> lifter;
    using UserTable = std::map<UserId, Box<tessel::_User>>;
    auto user = script.store.store()[&TesselState::users][store::entryOf<UserTable>(UserId("U"))].unwrapped();
    auto up = lifter.review(tesselcore::UserAction::updateAccount{changed}, user);
    ASSERT_TRUE(up);
    EXPECT_EQ(entry(up->first), entry(ScriptAction::userAction{UserId("U"), tesselcore::UserAction::updateAccount{changed}}));
    // The same rule as for projects: the id comes from the record, so the absent V gives no root
    // action.
    auto none = script.store.store()[&TesselState::users][store::entryOf<UserTable>(UserId("V"))].unwrapped();
    EXPECT_FALSE(lifter.review(tesselcore::UserAction::updateAccount{changed}, none));
    auto effect = lifter.flatMap([&](const store::Dispatcher<tesselcore::UserAction>& d) { d(tesselcore::UserAction::updateAccount{changed}); },
                                 script.store.state().users.at(UserId("U")));
    std::vector<std::string> sent;
    (*effect)([&](ScriptAction a) { sent.push_back(entry(a)); });
    // The lifted effect names U, read from the record passed to `flatMap`, though the action
    // itself carries no user id.
    EXPECT_EQ(sent, std::vector<std::string>{entry(ScriptAction::userAction{UserId("U"), tesselcore::UserAction::updateAccount{changed}})});
    script.take();
}

}  // namespace project_tests
