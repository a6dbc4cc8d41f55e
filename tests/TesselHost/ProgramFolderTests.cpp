// The `tessel` program with a project folder that goes away or moves, with documents it cannot take
// (a name that is not UTF-8, a document kept in the repository as a single file), and with the
// automatic download after a fetch: two designers share a project through the web service's stand-in
// and a bare repository made with stock git.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include <tesselhost/HostFolders.h>

#include "GitSandbox.h"
#include "ProgramSupport.h"

namespace program_folder_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::eventually;
using program_support::layerProperty;
using program_support::logLines;
using program_support::logTail;
using program_support::ProgramRun;
using program_support::writeDocument;

bool says(const ProgramRun& run, const std::string& text) { return (run.out + run.err).find(text) != std::string::npos; }

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ProjectFolders : public program_support::TwoDesigners {
protected:
    // Ann uploads Home and Ben downloads it.
    void shareHome() {
        writeDocument(ann->folder() / "Home.sketch", "Home");
        ann->ok({"sync", "demo", "--upload", "Home"});
        ben->ok({"fetch", "demo"});
        ben->ok({"sync", "demo", "--download"});
        ASSERT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Home");
    }
    std::string logs() const { return "\n--- Ben's log\n" + logTail(ben->home()); }
};

// A folder renamed or deleted while the program did not run is told as missing by `status` and by
// the sync screen's commands, which fail at once; `move-project` keeps the project in its new folder,
// and `remove-project` forgets it here, leaving the remote as it was.
TEST_F(ProjectFolders, AMissingFolderIsToldAndTheProjectMovesOrIsForgotten) {
    shareHome();
    writeDocument(ann->folder() / "Home.sketch", "Home, again");
    const auto annsChange = commitIn(ann->ok({"sync", "demo", "--upload", "Again"}));

    // Renamed.
    const fs::path moved = root / "ben-moved";
    fs::rename(ben->folder(), moved);
    const auto status = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(status, "is missing")) << status.text() << logs();
    EXPECT_TRUE(says(status, "tessel move-project")) << status.text();
    EXPECT_FALSE(says(status, "up to date")) << status.text();
    const auto sync = ben->tessel({"sync", "demo", "--download"});
    EXPECT_EQ(sync.status, 1) << sync.text();
    EXPECT_TRUE(says(sync, "is missing")) << sync.text();
    const auto again = ben->tessel({"add-project", "demo", moved.string()});
    EXPECT_EQ(again.status, 1) << again.text();
    EXPECT_TRUE(says(again, "tessel move-project")) << again.text();

    // Followed to its new place: the teammate's change downloads there.
    ben->ok({"move-project", "demo", moved.string()});
    const auto after = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(after, moved.string())) << after.text();
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(moved / "Home.sketch", "L1", "text"), "Home, again") << logs();
    EXPECT_FALSE(fs::exists(ben->folder()));

    // Deleted: the download fails at once, saying why.
    fs::remove_all(moved);
    const auto gone = ben->tessel({"sync", "demo", "--download"});
    EXPECT_EQ(gone.status, 1) << gone.text();
    EXPECT_TRUE(says(gone, "is missing")) << gone.text();
    const auto refused = ben->tessel({"move-project", "demo", (root / "nowhere").string()});
    EXPECT_EQ(refused.status, 1) << refused.text();

    // Forgotten here; the remote keeps it, and it can be added again.
    const auto repositories = ben->home() / ".local/share/tessel/repositories";
    ASSERT_FALSE(fs::is_empty(repositories));
    ben->ok({"remove-project", "demo"});
    EXPECT_TRUE(says(ben->ok({"status"}), "No project here")) << logs();
    EXPECT_TRUE(fs::is_empty(repositories));
    EXPECT_EQ(git("rev-parse master"), annsChange);
    ben->ok({"add-project", "demo", ben->folder().string()});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Home, again") << logs();
}

// A folder deleted while `watch` runs and made again at its place is followed again: a document
// saved into it is seen by the watch.
TEST_F(ProjectFolders, AFolderMadeAgainWhileWatchingIsFollowed) {
    shareHome();
    ben->ok({"settings", "fetchInterval", "1"});
    auto watch = ben->startWith({{"TESSEL_TRACE_ACTIONS", "1"}}, {"watch"});
    auto logged = [&](const std::vector<std::string>& texts) { return !logLines(ben->home(), texts).empty(); };
    ASSERT_TRUE(eventually([&] { return logged({"\"updateLocalFiles\""}); })) << watch->err() << logs();

    fs::remove_all(ben->folder());
    ASSERT_TRUE(eventually([&] { return logged({"addProblem"}); })) << "the deletion went unseen" << logs();
    fs::create_directories(ben->folder());
    ASSERT_TRUE(eventually([&] { return logged({"The folder of Demo is at", "again"}); })) << "not followed again" << logs();
    writeDocument(ben->folder() / "News.sketch", "News");
    EXPECT_TRUE(eventually([&] { return logged({"\"updateLocalFiles\"", "News.sketch"}); })) << "the save went unseen" << logs();
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
    EXPECT_TRUE(says(ben->ok({"status", "demo"}), "News.sketch")) << logs();
}

// The program's own folders (state, settings, cache, repositories) are never a project's folder:
// `add-project` and `move-project` refuse one that is such a folder, lies inside one or holds one,
// saying why, and make nothing there; a project folder moved into one while `watch` runs is not
// followed. `remove-project` of a project whose folder an earlier version let be the repository's
// takes away only the repository, never the designer's documents beside it.
class OwnFolders : public ProjectFolders {
protected:
    OwnFolders() { moreProjects = {"extra"}; }
};

TEST_F(OwnFolders, AreNeverAProjectsFolderAndRemovingAProjectKeepsItsDocuments) {
    const auto own = tesselhost::HostFolders::underHome(ben->home());
    const fs::path repository = own.repositories / "Demo";
    ASSERT_TRUE(fs::is_directory(repository / ".git"));
    struct Case {
        fs::path folder;
        std::string reason;
    };
    // The working folders are cleared as each run starts: only added into.
    const fs::path working = own.workFolders() / "Mine";
    const std::vector<Case> cases{
        {working, "lies inside the program's own cache folder"},
        {own.cache / "Mine", "lies inside the program's own cache folder"},
        {repository, "lies inside the program's own repositories folder"},
        {own.state, "is the program's own state folder"},
        {own.settings / "Mine", "lies inside the program's own settings folder"},
        {ben->home(), "holds the program's own state folder"},
        {ben->home() / ".local", "holds the program's own state folder"},
    };
    for (const auto& [folder, reason] : cases) {
        SCOPED_TRACE(folder);
        const bool existed = fs::exists(folder);
        const auto added = ben->tessel({"add-project", "extra", folder.string()});
        EXPECT_EQ(added.status, 1) << added.text();
        EXPECT_TRUE(says(added, reason)) << added.text();
        EXPECT_EQ(fs::exists(folder), existed) << "made by a refused add-project";
        if (folder == working) continue;
        fs::create_directories(folder);
        const auto moved = ben->tessel({"move-project", "demo", folder.string()});
        EXPECT_EQ(moved.status, 1) << moved.text();
        EXPECT_TRUE(says(moved, reason)) << moved.text();
    }
    const auto status = ben->ok({"status"});
    EXPECT_TRUE(says(status, "Demo [master] " + ben->folder().string())) << status.text();
    EXPECT_FALSE(says(status, "Extra")) << status.text();

    // Moved into the cache while watched: not followed there.
    writeDocument(ben->folder() / "Home.sketch", "Home");
    ben->ok({"settings", "fetchInterval", "1"});
    {
        auto watch = ben->startWith({{"TESSEL_TRACE_ACTIONS", "1"}}, {"watch"});
        ASSERT_TRUE(eventually([&] { return !logLines(ben->home(), {"\"updateLocalFiles\"", "Home.sketch"}).empty(); })) << watch->err() << logs();
        fs::rename(ben->folder(), own.cache / "Moved");
        EXPECT_TRUE(eventually([&] { return !logLines(ben->home(), {"addProblem"}).empty(); })) << "the move went unseen" << logs();
        EXPECT_EQ(watch->stop().status, 0);
    }
    const auto after = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(after, "cannot be followed")) << after.text() << logs();
    EXPECT_FALSE(says(after, (own.cache / "Moved").string())) << after.text();
    // Moved back, it is the project's folder again.
    fs::rename(own.cache / "Moved", ben->folder());
    ASSERT_TRUE(says(ben->ok({"status", "demo"}), "Home.sketch")) << logs();

    // A state an earlier version wrote, whose project folder is the project's repository folder, with
    // a document of the designer's in it.
    const auto stateFile = own.stateFile();
    std::string state = slurp(stateFile);
    for (const std::string end : {"\"", "/\""})
        for (std::size_t at; (at = state.find(ben->folder().string() + end)) != std::string::npos;)
            state.replace(at, ben->folder().string().size(), repository.string());
    std::ofstream(stateFile, std::ios::binary | std::ios::trunc) << state;
    writeDocument(repository / "Plan.sketch", "Ben's plan");
    ASSERT_TRUE(says(ben->ok({"status", "demo"}), repository.string()));
    ben->ok({"remove-project", "demo"});
    EXPECT_EQ(layerProperty(repository / "Plan.sketch", "L1", "text"), "Ben's plan") << logs();
    EXPECT_FALSE(fs::exists(repository / ".git")) << logs();
    EXPECT_TRUE(says(ben->ok({"status"}), "No project here")) << logs();
}

// A document whose name is not UTF-8 is listed as one that cannot be uploaded, and logged.
TEST_F(ProjectFolders, ADocumentNamedOutsideUTF8IsListedAsNotUploadable) {
    writeDocument(ann->folder() / "Plan\xff.sketch", "Plan");
    writeDocument(ann->folder() / "Home.sketch", "Home");
    for (const auto& command : {std::vector<std::string>{"status", "demo"}, std::vector<std::string>{"sync", "demo"}}) {
        const auto run = ann->ok(command);
        EXPECT_TRUE(says(run, "cannot be uploaded")) << run.text();
        EXPECT_TRUE(says(run, "Plan\\xFF.sketch")) << run.text();
        EXPECT_TRUE(says(run, "not valid UTF-8")) << run.text();
    }
    EXPECT_FALSE(logLines(ann->home(), {"Plan\\xFF.sketch", "not UTF-8"}).empty()) << logTail(ann->home());
}

// A teammate adds a document with plain git as a single file: it is listed as a document the system
// cannot read, and an upload under its name does not replace it.
TEST_F(ProjectFolders, ADocumentKeptAsASingleFileIsListedAndNeverReplaced) {
    shareHome();
    const fs::path work = root / "by-hand";
    testsupport::cloneRepo(origin, work);
    testsupport::commitFiles(work, {{"Plan.sketch", "not a folder of parts"}}, "A plan, by hand");
    testsupport::git(work, "push -q origin HEAD:master");
    const auto plain = git("rev-parse master");

    ben->ok({"fetch", "demo"});
    const auto status = ben->ok({"status", "demo"});
    EXPECT_TRUE(says(status, "cannot be read")) << status.text() << logs();
    EXPECT_TRUE(says(status, "Plan.sketch")) << status.text();

    writeDocument(ben->folder() / "Plan.sketch", "Ben's plan");
    const auto upload = ben->tessel({"sync", "demo", "--upload", "Ben's plan"});
    EXPECT_EQ(upload.status, 1) << upload.text() << logs();
    EXPECT_TRUE(says(upload, "single file")) << upload.text();
    EXPECT_EQ(git("rev-parse master"), plain);
    EXPECT_EQ(git("cat-file -t master:Plan.sketch"), "blob");
}

// The automatic download after a fetch, of `watch` or of `tessel fetch`: with the settings on, a
// teammate's addition, change and removal arrive with no command; with them off, only the addition
// does, and the documents changed and removed stay as they were.
struct AutoCase {
    const char* name;
    bool watch;
    bool settingsOn;
};

class AutomaticDownload : public ProjectFolders, public ::testing::WithParamInterface<AutoCase> {};

TEST_P(AutomaticDownload, ATeammatesChangesArriveAsTheSettingsSay) {
    const auto& param = GetParam();
    for (const auto& name : {"Home.sketch", "Old.sketch"}) writeDocument(ann->folder() / name, name);
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    ASSERT_TRUE(fs::exists(ben->folder() / "Old.sketch"));
    const std::string on = param.settingsOn ? "true" : "false";
    ben->ok({"settings", "autoUpdateModified", on});
    ben->ok({"settings", "autoDeleteRemoved", on});
    ben->ok({"settings", "fetchInterval", "1"});

    writeDocument(ann->folder() / "Home.sketch", "Home, by Ann");
    fs::remove(ann->folder() / "Old.sketch");
    writeDocument(ann->folder() / "News.sketch", "News");
    const auto changes = commitIn(ann->ok({"sync", "demo", "--upload", "Changes"}));

    const auto news = ben->folder() / "News.sketch";
    if (param.watch) {
        auto watch = ben->startWith({{"TESSEL_TRACE_ACTIONS", "1"}}, {"watch"});
        if (param.settingsOn) {
            EXPECT_TRUE(eventually([&] {
                return fs::exists(news) && !fs::exists(ben->folder() / "Old.sketch") &&
                       layerProperty(ben->folder() / "Home.sketch", "L1", "text") == "Home, by Ann";
            })) << watch->err() << logs();
        } else {
            // The addition comes down in the same download as any change would.
            EXPECT_TRUE(eventually([&] { return !logLines(ben->home(), {"updateHead", changes}).empty() && fs::exists(news); }))
                << watch->err() << logs();
        }
        const auto stopped = watch->stop();
        EXPECT_EQ(stopped.status, 0) << stopped.text();
    } else {
        ben->ok({"fetch", "demo"});
    }
    EXPECT_TRUE(fs::exists(news)) << logs();
    EXPECT_EQ(fs::exists(ben->folder() / "Old.sketch"), !param.settingsOn) << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), param.settingsOn ? "Home, by Ann" : "Home.sketch") << logs();
}

INSTANTIATE_TEST_SUITE_P(Cases, AutomaticDownload,
                         ::testing::Values(AutoCase{"WatchWithTheSettingsOn", true, true}, AutoCase{"WatchWithTheSettingsOff", true, false},
                                           AutoCase{"FetchWithTheSettingsOn", false, true}, AutoCase{"FetchWithTheSettingsOff", false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace program_folder_tests
