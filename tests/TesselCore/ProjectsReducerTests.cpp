// The projects collection, scripted on a root store: the records written and removed, and every
// nested action in the order it was reduced.

#include <gtest/gtest.h>

#include "../support/TestStore.h"
#include "ProjectScriptSupport.h"

namespace projects_tests {

using namespace project_fixtures;
using namespace project_scripts;
using tessel::ActiveBranch;
using tessel::TesselState;
using tesselcore::ChainedFileAction;
using tesselcore::DownloadFilesPostflightAction;
using tesselcore::FileAction;
using tesselcore::ProjectAction;
using tesselcore::ProjectsAction;

struct Script {
    // Must precede `store`, whose reducer is built from it during construction.
    Journal journal = std::make_shared<std::vector<std::string>>();
    testsupport::TestStore<ScriptAction> store;
    explicit Script(TesselState initial) : store(std::move(initial), scriptReducer(journal)) {}
    // The actions reduced since the last call, the sent one first.
    std::vector<std::string> take() { return std::exchange(*journal, {}); }
};

ScriptAction fileStateUpdateNeeded(const std::string& id) {
    return projects(ProjectsAction::fileAction{FileId(id), FileAction::fileStateUpdateNeeded{}});
}

// The records as `addProject` leaves them: the project on `active`, that branch's files marked for
// automatic download.
void written(TesselState& s, ProjectRecords r, const BranchId& active) {
    r.project.mutate().branch = ActiveBranch::branch(active);
    s.projects.insert_or_assign(r.project->id(), r.project);
    for (const auto& b : r.branches) s.branches.insert_or_assign(b->id(), b);
    for (auto f : r.files) {
        if (f->branchId == active) f.mutate().setShouldAutoGet(true);
        s.files.insert_or_assign(f->id(), f);
    }
}

TEST(ProjectsReducerTest, AddProjectChoosesTheActiveBranchWritesTheRecordsAndAnnouncesTheProject) {
    // `prepare` may alter the records to be added as well as the state they are added to; `active`
    // is the branch the reducer should pick.
    struct Case {
        const char* name;
        std::function<void(ProjectRecords&, TesselState&)> prepare;
        std::string active;
        std::vector<std::string> announced;  // files asked for a new state
        std::size_t reports;
    };
    // Listing P-main second shows that the name decides and not the position.
    auto swapBranches = [](ProjectRecords& r, TesselState&) { std::swap(r.branches[0], r.branches[1]); };
    const Case cases[] = {
        {"the branch named like the main branch", nullptr, "P-main", {"P-m1", "P-m2", "P-m3"}, 0},
        {"listed second", swapBranches, "P-main", {"P-m1", "P-m2", "P-m3"}, 0},
        {"no branch of the main branch's name: the first listed",
         [](ProjectRecords& r, TesselState&) {
             // With P-feature listed first and "trunk" matching no branch, the choice falls back
             // to the first in the list.
             std::swap(r.branches[0], r.branches[1]);
             r.project.mutate().mainBranch = "trunk";
         },
         "P-feature", {"P-f1", "P-f2"}, 0},
        {"two of that name: the first listed",
         [](ProjectRecords& r, TesselState&) {
             // A second "main" the project's map does not list (one report).
             auto other = tessel::makeBranch({.id = BranchId("P-main2"), .projectId = ProjectId("P"), .name = "main",
                                              .displayName = std::nullopt, .discussionId = std::nullopt,
                                              .remoteId = std::nullopt, .head = fundix::SHA(), .origin = std::nullopt});
             // Put in front of P-main, so it wins as the first "main". It has no files, hence
             // nothing is announced for it.
             r.branches.insert(r.branches.begin(), other);
         },
         "P-main2", {}, 1},
        {"an id already in the state replaces the records",
         [](ProjectRecords& r, TesselState& s) {
             // The state already holds the project, its two branches and its five files, and each
             // replaced record gives one report: 1 + 2 + 5 = 8.
             insert(s, r);
             // The old name makes the replacement visible: it has to give way to the name in the
             // added record.
             s.projects.at(ProjectId("P")).mutate().name = "old";
         },
         "P-main", {"P-m1", "P-m2", "P-m3"}, 1 + 2 + 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto records = projectRecords("P");
        TesselState initial;
        // Has to run before the script is built and the action is made, since both take their
        // values from what it changes.
        if (c.prepare) c.prepare(records, initial);
        Script script(initial);
        script.store.send(projects(ProjectsAction::addProject{records.project, records.branches, records.files}),
                          [&](TesselState& s) { written(s, records, BranchId(c.active)); });
        EXPECT_EQ(script.store.takeReports().size(), c.reports);
        auto journal = script.take();
        // The expected order is the sent action, the nested `projectAdded`, then one request per
        // file of the active branch, in the order given by `announced`.
        std::vector<std::string> expected{entry(projects(ProjectsAction::addProject{records.project, records.branches, records.files})),
                                          entry(project("P", ProjectAction::projectAdded{}))};
        for (const auto& id : c.announced) expected.push_back(entry(fileStateUpdateNeeded(id)));
        EXPECT_EQ(journal, expected);
        // The action's own records are not changed by the reducer's writes.
        EXPECT_FALSE(records.files.front()->shouldAutoGet());
    }
}

TEST(ProjectsReducerTest, AddProjectWithoutBranchesKeepsTheGivenActiveBranch) {
    auto records = projectRecords("P");
    TesselState initial;
    // The branches are in the state beforehand, as the action passes none. `written` stores the
    // same records again, which changes nothing.
    for (const auto& b : records.branches) initial.branches.insert_or_assign(b->id(), b);
    records.project.mutate().branch = ActiveBranch::branch(BranchId("P-feature"));
    Script script(initial);
    script.store.send(projects(ProjectsAction::addProject{records.project, {}, records.files}),
                      [&](TesselState& s) { written(s, records, BranchId("P-feature")); });
    auto journal = script.take();
    // Four entries: `addProject`, `projectAdded` and the two files of P-feature. P-main's three
    // files are not asked for, though that is the main branch.
    ASSERT_EQ(journal.size(), 4u);
    EXPECT_EQ(journal[2], entry(fileStateUpdateNeeded("P-f1")));
    EXPECT_EQ(journal[3], entry(fileStateUpdateNeeded("P-f2")));

    // Announcing a project that is switching, or on no branch, asks for nothing.
    for (auto branch : {ActiveBranch::switching(BranchId("P-main"), BranchId("P-feature"), tessel::BranchSwitchOptions::none),
                        ActiveBranch::none(tessel::BranchSwitchError::notSet())}) {
        // Continues from the state reached above, with the active branch as the one difference.
        TesselState s = script.store.state();
        s.projects.at(ProjectId("P")).mutate().branch = branch;
        Script quiet(s);
        quiet.store.send(project("P", ProjectAction::projectAdded{}));
        // The single entry is the `projectAdded` just sent.
        EXPECT_EQ(quiet.take().size(), 1u);
    }
}

TEST(ProjectsReducerTest, ProjectAddedReportsAMissingProjectOrBranch) {
    TesselState s;
    insert(s, projectRecords("P"));
    // P-main is P's active branch, so announcing P finds the project but not the branch whose
    // files it needs.
    s.branches.erase(BranchId("P-main"));
    Script script(s);
    script.store.send(project("P", ProjectAction::projectAdded{}));
    // No record: the project lifter drops it, the collection reports it.
    script.store.send(project("X", ProjectAction::projectAdded{}));
    // One report for the missing branch of P and one for the missing project X. The journal's two
    // entries are the sent actions, with nothing nested.
    EXPECT_EQ(script.store.takeReports().size(), 2u);
    EXPECT_EQ(script.take().size(), 2u);
}

TEST(ProjectsReducerTest, RemoveProjectTakesEveryRecordThatBelongsToIt) {
    struct Case {
        const char* name;
        bool signedIn;
        std::function<void(TesselState&)> prepare;
        std::function<void(TesselState&)> change;
    };
    // Builds P's records afresh just for their ids. Q's records are not touched, so they must
    // survive the removal.
    auto dropAll = [](TesselState& s) {
        auto r = projectRecords("P");
        for (const auto& f : r.files) s.files.erase(f->id());
        for (const auto& b : r.branches) s.branches.erase(b->id());
        s.projects.erase(ProjectId("P"));
    };
    // Without a project record the outcome depends on `signedIn`: signed out, the state stays as
    // it is; signed in, P's branches and files go too. In the last case P-feature's files must be
    // found without its branch record.
    const Case cases[] = {
        {"with its record", false, nullptr, dropAll},
        {"no record, signed out: nothing", false, [](TesselState& s) { s.projects.erase(ProjectId("P")); }, nullptr},
        {"no record, signed in: the branches left behind", true, [](TesselState& s) { s.projects.erase(ProjectId("P")); }, dropAll},
        {"a branch record missing: its files by their branch", false, [](TesselState& s) { s.branches.erase(BranchId("P-feature")); },
         dropAll},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TesselState s;
        insert(s, projectRecords("P"));
        insert(s, projectRecords("Q"));
        if (c.signedIn) s.user = UserId("U");
        if (c.prepare) c.prepare(s);
        Script script(s);
        script.store.send(projects(ProjectsAction::removeProject{ProjectId("P")}), c.change);
        // The removal is done in one reduction, with no nested actions for the branches or files.
        EXPECT_EQ(script.take().size(), 1u);
    }
}

TEST(ProjectsReducerTest, RevertFilesBecomesOneUserInitiatedChainedRevertPerFile) {
    TesselState s;
    insert(s, projectRecords("P"));
    Script script(s);
    auto postflight = DownloadFilesPostflightAction::open();
    // From the root's own case: the ghost URLs are lost on the way.
    script.store.send(ScriptAction::revertFiles{{FileId("P-m1"), FileId("P-f2"), FileId("absent")},
                                                {fundix::URL::fileURL("/projects/P/ghost.sketch")}, postflight});
    auto journal = script.take();
    // A set, so the order of the reverts does not matter; the first entry is skipped because it is
    // the sent action.
    std::set<std::string> reverts(journal.begin() + 1, journal.end());
    std::set<std::string> expected;
    // "absent" has no file record and still gets its revert: the ids are passed on without a
    // lookup.
    for (const char* id : {"P-m1", "P-f2", "absent"})
        expected.insert(entry(projects(ProjectsAction::fileAction{FileId(id), FileAction::chained{ChainedFileAction::revert(), postflight, true}})));
    // One sent action and three reverts. The count also catches a revert sent twice, which the set
    // would hide.
    EXPECT_EQ(journal.size(), 4u);
    EXPECT_EQ(reverts, expected);

    script.store.send(projects(ProjectsAction::revertFiles{{}, postflight}));
    EXPECT_EQ(script.take().size(), 1u);
    // A ghost URL alone leads to no revert.
    script.store.send(ScriptAction::revertFiles{{}, {fundix::URL::fileURL("/projects/P/ghost.sketch")}, postflight});
    EXPECT_EQ(script.take().size(), 1u);
}

TEST(ProjectsLifterTest, PreviewReviewAndEffectsWrapProjectsActions) {
    tesselcore::ProjectsActionLifterFor<ScriptAction> lifter;
    Script script(TesselState{});
    auto root = script.store.store();
    auto postflight = DownloadFilesPostflightAction::revealInFinder();

    // Going up, a revert is a projects action, never the root's own revert.
    auto up = lifter.review(ProjectsAction::revertFiles{{FileId("F")}, postflight}, root);
    ASSERT_TRUE(up);
    EXPECT_EQ(entry(up->first), entry(projects(ProjectsAction::revertFiles{{FileId("F")}, postflight})));
    EXPECT_TRUE(up->second.path().empty());

    std::vector<std::string> sent;
    auto effect = lifter.flatMap([](const store::Dispatcher<ProjectsAction>& d) { d(ProjectsAction::removeProject{ProjectId("P")}); },
                                 TesselState{});
    ASSERT_TRUE(effect);
    (*effect)([&](ScriptAction a) { sent.push_back(entry(a)); });
    // The dispatched `removeProject` arrives wrapped in the root's projects case, and it is
    // collected here without being reduced.
    EXPECT_EQ(sent, std::vector<std::string>{entry(projects(ProjectsAction::removeProject{ProjectId("P")}))});

    // Root actions of other cases do not reach the collection.
    script.store.send(ScriptAction::other{});
    // This one does reach the collection, but opening a file through it neither changes the state
    // nor sends anything further.
    script.store.send(projects(ProjectsAction::fileAction{FileId("F"), FileAction::open{}}));
    EXPECT_EQ(script.take().size(), 2u);
}

}  // namespace projects_tests
