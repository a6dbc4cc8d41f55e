#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "../../support/TestStore.h"
#include "GhostFileFixtures.h"

namespace ghost_file_reducer_tests {

using namespace ghost_fixtures;
using namespace tesselcore;
using testsupport::readFile;
using testsupport::snapshot;
using testsupport::TempFolder;
using Store = testsupport::TestStore<GhostFileAction, GhostFileEffect>;
using store::EffectDispatchMethod;
using State = GhostFileModel::GhostState;

const auto pending = [] {};

std::string json(const auto& value) { return fundix::toJson(value).dump(); }

struct GhostReducerTest : ::testing::Test, GhostWorld {
    std::unique_ptr<Store> store;

    void start(GhostFileModel model = {}) { store = std::make_unique<Store>(std::move(model), reduce()); }

    // Runs every job and effect the reducer scheduled, waits for `expected` outcomes from the jobs'
    // operations and the queue to be idle, and returns everything dispatched.
    std::vector<GhostFileEffect> drain(std::size_t expected) {
        auto sink = std::make_shared<EffectSink>();
        for (const auto& scheduled : store->reducerEffects())
            scheduled.effect.template run<GhostFileEffect>([sink](GhostFileEffect e) { sink->push(std::move(e)); });
        store->skipEffects();
        EXPECT_TRUE(sink->waitFor(expected)) << "expected " << expected << " effect(s)";
        EXPECT_TRUE(queue->waitUntilAllFinished(kGhostWait));
        auto out = sink->take();
        EXPECT_EQ(out.size(), expected);
        return out;
    }
    // Hands an outcome back to the reducer, as the host does.
    void feedBack(const GhostFileEffect& effect, const Store::Change& change) { store->send(*effect.asAction(), change); }

    // Creates the ghost file of a file through the reducer and records it; returns its bookmark.
    fundix::FileBookmark recordGhost(const std::string& id, const std::string& path) {
        store->send(GhostFileAction::updateGhosts{{FileId(id)}}, [&](GhostFileModel& m) { m.ghostFiles[FileId(id)] = {std::nullopt, pending}; });
        auto out = drain(1);
        const auto* created = out.at(0).as<GhostFileEffect::ghostFileCreated>();
        EXPECT_TRUE(created);
        EXPECT_EQ(created->url.path(), ghost(path).string());
        feedBack(out[0], [&](GhostFileModel& m) {
            m.ghostFiles[FileId(id)] = {created->bookmark, nullptr};
            m.ghostPaths[created->url.filePath()] = FileId(id);
        });
        return created->bookmark;
    }
};

TEST_F(GhostReducerTest, ADocumentAwayFromTheDiskGetsItsGhostFileAndLosesItWhenItComesBack) {
    putFile("A", "Designs/Home.sketch", remembered("Designs/Home.sketch"));
    start();
    auto bookmark = recordGhost("A", "Designs/Home.sketch");
    EXPECT_EQ(readFile(ghost("Designs/Home.sketch")), "A");

    // The same update again checks the recorded ghost file: it is valid, nothing is reported.
    store->send(GhostFileAction::updateGhosts{{FileId("A")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {bookmark, pending}; });
    drain(0);

    // The document is back on the disk: its ghost file goes.
    state.files[FileId("A")].mutate().setLocal(onDisk("Designs/Home.sketch"));
    store->send(GhostFileAction::updateGhosts{{FileId("A")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
    auto out = drain(1);
    EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("A"), ghostURL("Designs/Home.sketch")}));
    EXPECT_FALSE(fs::exists(ghost("Designs/Home.sketch")));
    EXPECT_TRUE(fs::exists(folder / "Designs/Home.sketch"));
    feedBack(out[0], [](GhostFileModel& m) { m = {}; });
}

TEST_F(GhostReducerTest, UpdateGhostsDecidesByLocalSideOriginFetchAndActiveBranch) {
    // A file with no local document in a project never fetched gets a ghost file; once the project
    // is fetched the recorded ghost goes. A remembered document with an origin keeps its ghost
    // file in a fetched project; a file of another branch loses it.
    putFile("A", "A.sketch", fundix::LocalFileRef::none());
    putFile("R", "R.sketch", remembered("R.sketch"));
    start();
    recordGhost("A", "A.sketch");
    auto rBookmark = recordGhost("R", "R.sketch");

    setFetched();
    store->send(GhostFileAction::updateGhosts{{FileId("A"), FileId("R")}}, [&](GhostFileModel& m) {
        m.ghostFiles[FileId("A")] = {std::nullopt, pending};
        m.ghostFiles[FileId("R")] = {rBookmark, pending};
    });
    auto out = drain(1);
    EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("A"), ghostURL("A.sketch")}));
    feedBack(out[0], [&](GhostFileModel& m) {
        m.ghostFiles.erase(FileId("A"));
        m.ghostPaths.erase(ghostURL("A.sketch").filePath());
    });
    EXPECT_TRUE(fs::exists(ghost("R.sketch")));

    state.projects[ProjectId("P")].mutate().branch = ActiveBranch::branch(BranchId("B2"));
    store->send(GhostFileAction::updateGhosts{{FileId("R"), FileId("Gone")}},
                [&](GhostFileModel& m) { m.ghostFiles[FileId("R")] = {std::nullopt, pending}; });
    out = drain(1);
    EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("R"), ghostURL("R.sketch")}));
    EXPECT_FALSE(fs::exists(ghost("R.sketch")));
}

TEST_F(GhostReducerTest, ACreationThatEndsAfterItsReasonWentIsUndone) {
    // The creation is still reporting when the document comes back, or when the user signs out: no
    // recorded ghost was there to remove, so the late outcome removes its own ghost file.
    struct Case {
        const char* name;
        std::function<void()> reasonGoes;
    } cases[] = {
        {"document back", [&] { state.files[FileId("A")].mutate().setLocal(onDisk("A.sketch")); }},
        {"signed out", [&] { state.user.reset(); }},
    };
    for (const auto& c : cases) {
        putFile("A", "A.sketch", remembered("A.sketch"));
        state.user = UserId("U");
        fs::remove(folder / "A.sketch");
        start();
        store->send(GhostFileAction::updateGhosts{{FileId("A")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
        auto out = drain(1);
        c.reasonGoes();
        store->send(GhostFileAction::updateGhosts{{FileId("A")}});
        const auto* created = out[0].as<GhostFileEffect::ghostFileCreated>();
        ASSERT_TRUE(created);
        feedBack(out[0], [&](GhostFileModel& m) {
            m.ghostFiles[FileId("A")] = {std::nullopt, pending};
            m.ghostPaths[created->url.filePath()] = FileId("A");
        });
        out = drain(1);
        EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("A"), ghostURL("A.sketch")})) << c.name;
        EXPECT_FALSE(fs::exists(ghost("A.sketch"))) << c.name;
    }
}

TEST_F(GhostReducerTest, RemovalsLeaveEverythingThatIsNotAGhostFileOfTheProject) {
    TempFolder outside("ghost-outside");
    auto outsideGhost = outside.write("Stray.ghostsketch", "X");
    root.write("Project/Doc.sketch", "document");
    fs::create_directory(folder / "Dir.ghostsketch");
    fs::create_symlink(folder / "Doc.sketch", folder / "Link.ghostsketch");
    root.write("Project/tesselfile.ghostsketch", "1");
    auto before = snapshot(root.path());
    auto outsideBefore = snapshot(outside.path());

    // Removals by URL (as after a restart or from a request) of a document, a folder, a link, the
    // marker and a ghost-named file outside the project, each checked against the project's folder.
    auto projectBookmark = state.projects[ProjectId("P")]->bookmark;
    const URL cases[] = {
        URL::fileURL((folder / "Doc.sketch").string()),
        URL::fileURL((folder / "Dir.ghostsketch").string()),
        URL::fileURL((folder / "Link.ghostsketch").string()),
        URL::fileURL((folder / "tesselfile.ghostsketch").string()),
        URL::fileURL(outsideGhost.string()),
    };
    // The jobs are built inside a reducer run of a small test reducer and run after it, as effects are.
    auto sink = std::make_shared<EffectSink>();
    std::vector<GhostFileReducer::Job> jobs;
    auto testRoot = store::RootStore<GhostFileAction>::make(GhostFileModel{}, [&](const GhostFileAction&, auto view) {
        auto v = view.template dispatching<GhostFileEffect>();
        for (const auto& u : cases) jobs.push_back(reducer.removeGhostJob(std::nullopt, u, std::nullopt, v, projectBookmark));
    });
    testRoot->dispatchAction(GhostFileAction::loggedOut{});
    for (const auto& job : jobs) job([sink](GhostFileEffect e) { sink->push(std::move(e)); });
    ASSERT_TRUE(sink->waitFor(4));
    EXPECT_TRUE(queue->waitUntilAllFinished(kGhostWait));
    EXPECT_EQ(snapshot(root.path()), before);
    EXPECT_EQ(snapshot(outside.path()), outsideBefore);
    // Each is forgotten by the model (reported with its URL); the marker of one byte reports nothing.
    std::set<std::string> reported;
    for (const auto& e : sink->take()) reported.insert(e.as<GhostFileEffect::ghostFileRemoved>()->url->path());
    EXPECT_EQ(reported.size(), 4u);
    EXPECT_FALSE(reported.contains((folder / "tesselfile.ghostsketch").string()));
}

TEST_F(GhostReducerTest, TheMarkerOfOneByteStaysAndOneOfAnotherSizeIsRemoved) {
    root.write("Project/tesselfile.ghostsketch", "12");
    start();
    auto sink = std::make_shared<EffectSink>();
    GhostFileReducer::Job job;
    auto testRoot = store::RootStore<GhostFileAction>::make(GhostFileModel{}, [&](const GhostFileAction&, auto view) {
        job = reducer.removeGhostJob(FileId("M"), URL::fileURL((folder / "tesselfile.ghostsketch").string()), std::nullopt,
                                     view.template dispatching<GhostFileEffect>(), state.projects[ProjectId("P")]->bookmark);
    });
    testRoot->dispatchAction(GhostFileAction::loggedOut{});
    job([sink](GhostFileEffect e) { sink->push(std::move(e)); });
    ASSERT_TRUE(sink->waitFor(1));
    EXPECT_FALSE(fs::exists(folder / "tesselfile.ghostsketch"));
}

// A bookmark finds a ghost file the user moved out of the project (to a folder beside it): removed
// through the bookmark it still has to lie in the project folder, so it stays where the user put it.
// With no project left that held it, nothing is removed either.
TEST_F(GhostReducerTest, AGhostFileMovedOutOfTheProjectIsNotRemovedThroughItsBookmark) {
    putFile("A", "A.sketch", remembered("A.sketch"));
    putFile("B", "B.sketch", remembered("B.sketch"));
    start();
    recordGhost("A", "A.sketch");
    recordGhost("B", "B.sketch");
    fs::create_directories(root.path() / "Elsewhere");
    const fs::path moved = root.path() / "Elsewhere" / "A.ghostsketch";
    fs::rename(ghost("A.sketch"), moved);

    store->send(GhostFileAction::removeGhosts{{FileId("A")}}, [](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
    auto out = drain(1);
    EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("A"), URL::fileURL(moved.string())}));
    EXPECT_TRUE(fs::exists(moved));

    // The project's records are gone: no folder to check B's ghost file against, so it stays.
    state.files.erase(FileId("B"));
    state.projects.erase(ProjectId("P"));
    store->send(GhostFileAction::removeGhosts{{FileId("B")}}, [](GhostFileModel& m) { m.ghostFiles.erase(FileId("B")); });
    drain(0);
    EXPECT_TRUE(fs::exists(ghost("B.sketch")));
}

TEST_F(GhostReducerTest, AFailedRemovalIsReportedOnceAndKeepsThePath) {
    putFile("A", "A.sketch", remembered("A.sketch"));
    start();
    recordGhost("A", "A.sketch");
    files->failRemovals = true;
    store->send(GhostFileAction::removeGhosts{{FileId("A")}}, [](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
    auto out = drain(1);
    EXPECT_EQ(json(out[0]), json(GhostFileEffect::ghostFileRemoved{FileId("A"), std::nullopt}));
    feedBack(out[0], [](GhostFileModel& m) { m.ghostFiles.clear(); });
    EXPECT_EQ(store->state().ghostPaths.size(), 1u);
    EXPECT_TRUE(fs::exists(ghost("A.sketch")));
}

TEST_F(GhostReducerTest, AJobCancelledBeforeItRanReportsNothing) {
    putFile("A", "A.sketch", remembered("A.sketch"));
    start();
    store->send(GhostFileAction::updateGhosts{{FileId("A")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
    store->state().ghostFiles.at(FileId("A")).cancel();
    drain(0);
    EXPECT_FALSE(fs::exists(ghost("A.sketch")));
}

TEST_F(GhostReducerTest, ACreationForAPathOutsideTheProjectWritesNothing) {
    putFile("A", "../Escape.sketch", remembered("../Escape.sketch"));
    start();
    store->send(GhostFileAction::updateGhosts{{FileId("A")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {std::nullopt, pending}; });
    drain(0);
    EXPECT_FALSE(fs::exists(root.path() / "Escape.ghostsketch"));
    EXPECT_TRUE(store->takeReports().empty());
}

TEST_F(GhostReducerTest, AGhostFileDamagedByTheUserIsRepairedAfterFilesModified) {
    putFile("A", "A.sketch", remembered("A.sketch"));
    start();
    auto bookmark = recordGhost("A", "A.sketch");
    std::ofstream(ghost("A.sketch"), std::ios::trunc) << "garbage";
    store->send(GhostFileAction::filesModified{{ghostURL("A.sketch"), URL::fileURL((folder / "Unknown.ghostsketch").string())}},
                [&](GhostFileModel& m) { m.ghostFiles[FileId("A")] = {bookmark, pending}; });
    auto out = drain(1);
    const auto* created = out[0].as<GhostFileEffect::ghostFileCreated>();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->oldURL, ghostURL("A.sketch"));
    EXPECT_EQ(readFile(ghost("A.sketch")), "A");
}

TEST_F(GhostReducerTest, BranchSwitchAndSignOut) {
    putFile("A", "A.sketch", remembered("A.sketch"));
    putFile("C", "C.sketch", remembered("C.sketch"));
    start();
    recordGhost("A", "A.sketch");
    // C has a creation pending when the branch switches: it is cancelled and forgotten.
    store->send(GhostFileAction::updateGhosts{{FileId("C")}}, [&](GhostFileModel& m) { m.ghostFiles[FileId("C")] = {std::nullopt, pending}; });
    store->skipEffects();
    store->send(GhostFileAction::branchSwitched{BranchId("B1"), BranchId("B2")}, [&](GhostFileModel& m) {
        m.ghostFiles[FileId("A")] = {std::nullopt, pending};
        m.ghostFiles.erase(FileId("C"));
    });
    auto out = drain(2);
    std::set<std::string> got{json(out[0]), json(out[1])};
    EXPECT_EQ(got, (std::set<std::string>{json(GhostFileEffect::ghostFileRemoved{FileId("A"), ghostURL("A.sketch")}),
                                          json(GhostFileEffect::updateGhosts{{}})}));
    EXPECT_FALSE(fs::exists(ghost("A.sketch")));
    EXPECT_FALSE(fs::exists(ghost("C.sketch")));

    // Sign-out: pending jobs cancelled, recorded ghosts removed, both maps emptied.
    start();
    recordGhost("C", "C.sketch");
    store->send(GhostFileAction::loggedOut{}, [](GhostFileModel& m) { m = {}; });
    drain(1);
    EXPECT_FALSE(fs::exists(ghost("C.sketch")));
}

TEST_F(GhostReducerTest, SignInAfterARestartRemovesGhostFilesNoLongerNeededByTheirPath) {
    // The persisted model holds paths but no bookmarks; A came back to the disk meanwhile.
    putFile("A", "A.sketch", remembered("A.sketch"));
    putFile("B", "B.sketch", remembered("B.sketch"));
    start();
    recordGhost("A", "A.sketch");
    recordGhost("B", "B.sketch");
    auto restarted = fundix::fromJson<GhostFileModel>(fundix::toJson(store->state()));
    state.files[FileId("A")].mutate().setLocal(onDisk("A.sketch"));

    start(restarted);
    store->send(GhostFileAction::loggedIn{}, [&](GhostFileModel& m) {
        m.ghostPaths.erase(ghostURL("A.sketch").filePath());
        m.ghostFiles.erase(FileId("A"));
        m.ghostFiles[FileId("B")] = {std::nullopt, pending};
    });
    drain(2);
    EXPECT_FALSE(fs::exists(ghost("A.sketch")));
    EXPECT_TRUE(fs::exists(folder / "A.sketch"));
    EXPECT_EQ(readFile(ghost("B.sketch")), "B");
}

TEST_F(GhostReducerTest, OpeningAndRevertingServeEachLocalForm) {
    putFile("D", "D.sketch", remembered("D.sketch"));  // comes back to the disk below
    putFile("R", "R.sketch", remembered("R.sketch"));
    putFile("N", "N.sketch", fundix::LocalFileRef::none());
    start();
    auto dBookmark = recordGhost("D", "D.sketch");
    recordGhost("R", "R.sketch");
    recordGhost("N", "N.sketch");
    state.files[FileId("D")].mutate().setLocal(onDisk("D.sketch"));

    store->send(GhostFileAction::openGhostFiles{{ghostURL("R.sketch"), ghostURL("N.sketch")}});
    store->receiveEffect(GhostFileEffect::routing{GhostRoutingAction::sync{ProjectId("P")}}, EffectDispatchMethod::inCurrentScope());
    store->receiveEffect(GhostFileEffect::getFile{FileId("N"), true}, EffectDispatchMethod::inCurrentScope());
    store->send(GhostFileAction::revertGhostFiles{{ghostURL("R.sketch"), ghostURL("N.sketch")}});
    store->receiveEffect(GhostFileEffect::getFile{FileId("R"), false}, EffectDispatchMethod::inCurrentScope());
    store->receiveEffect(GhostFileEffect::getFile{FileId("N"), false}, EffectDispatchMethod::inCurrentScope());

    // The document on the disk: the ghost file goes and the document opens. A second URL of the
    // same document finds no recorded ghost any more and is reported.
    store->send(GhostFileAction::openGhostFiles{{ghostURL("D.sketch"), ghostURL("D.sketch")}},
                [&](GhostFileModel& m) { m.ghostFiles[FileId("D")] = {std::nullopt, pending}; });
    EXPECT_EQ(store->takeReports().size(), 1u);
    auto out = drain(2);
    std::set<std::string> got{json(out[0]), json(out[1])};
    EXPECT_EQ(got, (std::set<std::string>{json(GhostFileEffect::openFile{FileId("D")}),
                                          json(GhostFileEffect::ghostFileRemoved{FileId("D"), ghostURL("D.sketch")})}));
    EXPECT_FALSE(fs::exists(ghost("D.sketch")));
    (void)dBookmark;
}

TEST_F(GhostReducerTest, UnservedRequestsRemoveOnlyGhostFilesInsideTheUsersProjects) {
    TempFolder outside("ghost-outside");
    auto outsideGhost = outside.write("Elsewhere.ghostsketch", "X");
    auto document = root.write("Project/Doc.sketch", "document");
    fs::create_directory(folder / "Folder");
    auto unknown = root.write("Project/Unknown.ghostsketch", "garbage");
    auto outsideBefore = snapshot(outside.path());
    start();

    std::vector<URL> urls{URL::fileURL(document.string()), URL::fileURL((folder / "Folder").string(), true),
                          URL::fileURL(outsideGhost.string()), URL::fileURL(unknown.string())};
    store->send(GhostFileAction::openGhostFiles{urls});
    auto out = drain(4);
    EXPECT_TRUE(fs::exists(document));
    EXPECT_TRUE(fs::is_directory(folder / "Folder"));
    EXPECT_EQ(snapshot(outside.path()), outsideBefore);
    EXPECT_FALSE(fs::exists(unknown));
    // The dialog names all four.
    std::string dialog;
    for (const auto& e : out)
        if (e.as<GhostFileEffect::routing>()) dialog = json(e);
    for (const char* name : {"Doc.sketch", "Folder", "Elsewhere.ghostsketch", "Unknown.ghostsketch"})
        EXPECT_NE(dialog.find(name), std::string::npos) << name;

    // The marker alone: no dialog when opening, a dialog when reverting; it stays either way.
    root.write("Project/tesselfile.ghostsketch", "1");
    URL marker = URL::fileURL((folder / "tesselfile.ghostsketch").string());
    store->send(GhostFileAction::openGhostFiles{{marker}});
    EXPECT_EQ(drain(0).size(), 0u);
    store->send(GhostFileAction::revertGhostFiles{{marker}});
    out = drain(1);
    EXPECT_TRUE(out[0].as<GhostFileEffect::routing>());
    EXPECT_EQ(readFile(folder / "tesselfile.ghostsketch"), "1");
}

}  // namespace ghost_file_reducer_tests
