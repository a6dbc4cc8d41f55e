// The `tessel` program with a project folder that goes away or moves, with documents it cannot take
// (a name that is not UTF-8, a document kept in the repository as a single file), and with the
// automatic download after a fetch: two designers share a project through the web service's stand-in
// and a bare repository made with stock git.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <tesselhost/HostFolders.h>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fundix/Text.h>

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
    std::string state = program_support::fileText(stateFile);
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

// The closing list of `sync --download` is of the folder as it is at the end. Ben changes Home while
// the download of Ann's change to Other runs (held at the document diff tool's compression of it),
// through a second name of the file outside the folder: the folder watch does not see that change,
// as it has not yet seen a save made a moment before the end. Home is listed as changed here.
TEST_F(ProjectFolders, TheClosingListOfADownloadShowsTheFolderAsItIsAtTheEnd) {
    writeDocument(ann->folder() / "Home.sketch", "Home");
    writeDocument(ann->folder() / "Other.sketch", "Other");
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ASSERT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Home") << logs();
    writeDocument(ann->folder() / "Other.sketch", "Other, by Ann");
    ann->ok({"sync", "demo", "--upload", "Ann's"});
    ben->ok({"fetch", "demo"});
    const fs::path secondName = root / "Home, second name.sketch";
    fs::create_hard_link(ben->folder() / "Home.sketch", secondName);
    writeDocument(root / "Home, saved.sketch", "Home, saved by Ben");
    const auto saved = program_support::fileText(root / "Home, saved.sketch");

    const auto runs = root / "runs.jsonl", go = root / "go";
    const std::map<std::string, std::string> environment{
        {"FAKE_DIFFTOOL_ONLY", "compress"}, {"FAKE_DIFFTOOL_WAIT_FOR", go.string()}, {"FAKE_DIFFTOOL_RECORD", runs.string()}};
    ProgramRun download;
    std::thread downloading([&] { download = ben->tesselWith(environment, {"sync", "demo", "--download"}); });
    const bool held = eventually([&] { return program_support::fileText(runs).find(R"("argv":["compress")") != std::string::npos; });
    std::ofstream(secondName, std::ios::binary | std::ios::trunc) << saved;
    std::ofstream(go).put('x');
    downloading.join();
    ASSERT_TRUE(held) << "the download was never held" << download.text() << logs();
    EXPECT_EQ(download.status, 0) << download.text() << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Other.sketch", "L1", "text"), "Other, by Ann") << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Home, saved by Ben");
    const auto line = download.out.find("Home.sketch  [");
    ASSERT_NE(line, std::string::npos) << "Home is not listed" << download.text() << logs();
    EXPECT_EQ(download.out.substr(download.out.rfind('\n', line) + 1, 14), "  changed here") << download.text() << logs();
}

// Each document the system leaves out of a folder is listed by `status` and the sync screen with why,
// and logged: a name that is not UTF-8, an extension not in lower case, a hidden name, a document
// kept as the folder of its entries, a symbolic link. A document the tools cannot read is named as the
// designer's own file, not as the program's copy of it.
TEST_F(ProjectFolders, DocumentsPassedOverAreListedWithWhy) {
    writeDocument(ann->folder() / "Home.sketch", "Home");
    writeDocument(ann->folder() / "Broken.sketch", "Broken");
    ann->ok({"sync", "demo", "--upload", "Home"});
    std::ofstream(ann->folder() / "Broken.sketch", std::ios::trunc) << "not a zip archive";
    writeDocument(ann->folder() / "Plan\xff.sketch", "Plan");
    writeDocument(ann->folder() / "UPPER.SKETCH", "Upper");
    writeDocument(ann->folder() / "Pages/.hidden.sketch", "Hidden");
    fixtures::writeDocument(fixtures::sampleDocument(), ann->folder() / "Unpacked.sketch", {.form = fixtures::DocumentForm::folder});
    fs::create_symlink(ann->folder() / "Home.sketch", ann->folder() / "Link.sketch");

    struct Listed {
        const char* path;
        const char* reason;
    };
    const Listed listed[] = {
        {"Plan\\xFF.sketch", "not valid UTF-8"},
        {"UPPER.SKETCH", "only \".sketch\" in lower case names a document"},
        {"Pages/.hidden.sketch", "begins with a dot"},
        {"Unpacked.sketch", "is a folder"},
        {"Link.sketch", "is a symbolic link"},
    };
    for (const auto& command : {std::vector<std::string>{"status", "demo"}, std::vector<std::string>{"sync", "demo"}}) {
        const auto run = ann->ok(command);
        for (const auto& document : listed) {
            SCOPED_TRACE(document.path);
            const auto line = run.out.find("  cannot be uploaded                " + std::string(document.path) + "  [unreadable]\n");
            ASSERT_NE(line, std::string::npos) << run.text();
            const auto reason = run.out.find('\n', line) + 1;
            EXPECT_NE(run.out.substr(reason, run.out.find('\n', reason) - reason).find(document.reason), std::string::npos) << run.text();
        }
        // The damaged document as the designer knows it.
        EXPECT_NE(run.out.find((ann->folder() / "Broken.sketch").string()), std::string::npos) << run.text() << logTail(ann->home());
        EXPECT_EQ(run.out.find(".cache"), std::string::npos) << run.text();
    }
    EXPECT_NE(ann->ok({"status", "demo"}).out.find("up to date                        Home.sketch  [ok]"), std::string::npos);
    for (const auto& document : listed)
        EXPECT_FALSE(logLines(ann->home(), {document.path, "is not uploaded"}).empty()) << document.path << logTail(ann->home());

    // The damaged document is the only change: an upload names it and why, whether all rows or the
    // document itself are asked for.
    for (const auto& [command, opening] :
         {std::pair{std::vector<std::string>{"sync", "demo", "--upload", "Broken"}, "There is nothing to upload in Demo: "},
          std::pair{std::vector<std::string>{"sync", "demo", "--upload", "Broken", "Broken.sketch"}, "None of the documents has changes to upload: "}}) {
        const auto refused = ann->tessel(command);
        EXPECT_EQ(refused.status, 1) << refused.text();
        EXPECT_NE(refused.err.find(std::string(opening) + "Broken.sketch (damaged) cannot be uploaded: \"" + (ann->folder() / "Broken.sketch").string() +
                                   "\" is not a readable zip archive"),
                  std::string::npos)
            << refused.text();
    }
}

// The entries of the main branch's tree whose names are `name` in NFC, in whatever form.
std::vector<std::string> treeEntriesNamed(const std::string& listing, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);)
        if (fundix::nfc(line) == fundix::nfc(name)) out.push_back(line);
    return out;
}

// Two names that differ only in their Unicode form (NFC and NFD) are two files to the disk and to git
// but one path to the records. A teammate's document under the name of one added here is shown as one
// document added on both sides, never placed beside it nor left out: `resolve` keeps one, and the
// remote keeps one path. Two such names in one folder: one is the document, the other is named as
// one that cannot be kept.
TEST_F(ProjectFolders, NamesThatDifferOnlyInTheirUnicodeFormAreOneDocumentOrNamed) {
    const std::string nfc = "Caf\xc3\xa9.sketch", nfd = "Cafe\xcc\x81.sketch";
    writeDocument(ann->folder() / nfc, "Ann's caf\xc3\xa9");
    ann->ok({"sync", "demo", "--upload", "Ann's"});
    writeDocument(ben->folder() / nfd, "Ben's caf\xc3\xa9");
    ben->ok({"fetch", "demo"});
    EXPECT_FALSE(fs::exists(ben->folder() / nfc)) << "the teammate's copy beside Ben's" << logs();
    EXPECT_EQ(layerProperty(ben->folder() / nfd, "L1", "text"), "Ben's caf\xc3\xa9") << logs();
    const auto status = ben->ok({"status", "demo"});
    EXPECT_NE(status.out.find(nfd + "  [bothChanged]\n      added here and by a teammate under one name"), std::string::npos) << status.text() << logs();
    for (const auto& command : {std::vector<std::string>{"sync", "demo", "--upload", "Ben's"}, std::vector<std::string>{"sync", "demo", "--download"}}) {
        const auto refused = ben->tessel(command);
        EXPECT_EQ(refused.status, 1) << refused.text();
        EXPECT_NE(refused.err.find("tessel resolve Demo"), std::string::npos) << refused.text();
        EXPECT_NE(refused.err.find("--mine|--theirs"), std::string::npos) << refused.text();
    }
    ben->ok({"resolve", "demo", nfd, "--mine"});
    ben->ok({"sync", "demo", "--upload", "Ben's"});
    EXPECT_EQ(treeEntriesNamed(git("-c core.quotePath=false ls-tree --name-only master"), nfc), std::vector<std::string>{nfc}) << logs();
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ann->folder() / nfc, "L1", "text"), "Ben's caf\xc3\xa9");

    // Both forms in one folder.
    const std::string composed = "No\xc3\xabl.sketch", decomposed = "Noe\xcc\x88l.sketch";
    writeDocument(ann->folder() / composed, "Composed");
    writeDocument(ann->folder() / decomposed, "Decomposed");
    const auto both = ann->ok({"status", "demo"});
    const auto passedOver = both.out.find("another Unicode form (U+0065 U+0308 where the other has U+00EB)");
    const auto otherWay = both.out.find("another Unicode form (U+00EB where the other has U+0065 U+0308)");
    EXPECT_TRUE((passedOver == std::string::npos) != (otherWay == std::string::npos)) << both.text();
    const auto uploaded = ann->ok({"sync", "demo", "--upload", "No\xc3\xabl"});
    EXPECT_NE(uploaded.out.find("cannot be uploaded"), std::string::npos) << uploaded.text();
    EXPECT_EQ(treeEntriesNamed(git("-c core.quotePath=false ls-tree --name-only master"), composed).size(), 1u) << uploaded.text();
    EXPECT_TRUE(fs::exists(ann->folder() / composed) && fs::exists(ann->folder() / decomposed));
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
