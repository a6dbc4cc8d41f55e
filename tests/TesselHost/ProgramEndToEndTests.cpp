// The `tessel` program end to end, a process per command: two designers with homes of their own
// share a project through the web service's stand-in and a bare repository made with stock git. Every
// command starts the program afresh, so every step also reloads the state the previous one saved.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/DiskCacheContext.h>
#include <tesselhost/HostFolders.h>
#include <tesselmodel/BundleId.h>
#include <tesselmodel/FileInfo.h>
#include <tesselmodel/FilePointers.h>
#include <webservice/DataFolder.h>
#include <webservice/WebService.h>

#include "GitSandbox.h"
#include "ProgramSupport.h"
#include "TempFolder.h"

namespace program_end_to_end_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::eventually;
using program_support::Designer;
using program_support::ProgramRun;
using program_support::layerProperty;
using program_support::logTail;
using program_support::writeDocument;

// The shared project, with what the tests check of the bare repository.
class SharedProject : public program_support::TwoDesigners {
protected:
    std::string logs() const { return "\n--- Ben's log\n" + logTail(ben->home()); }
    // Home changed on both sides: Ann's title uploaded, Ben's title and box not, and fetched by Ben.
    void changeHomeOnBothSides() {
        writeDocument(ann->folder() / "Home.sketch", "Welcome");
        ann->ok({"sync", "demo", "--upload", "First"});
        ben->ok({"fetch", "demo"});
        ben->ok({"sync", "demo", "--download"});
        writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
        writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
        ann->ok({"sync", "demo", "--upload", "Ann's title"});
        ben->ok({"fetch", "demo"});
    }
    // The document in `folder` holds, entry by entry and byte for byte, what stock git shows of the
    // document's folder at the main branch's head.
    void expectAsOrigin(const fs::path& folder, const std::string& relative) const {
        SCOPED_TRACE(relative);
        ASSERT_TRUE(fs::is_regular_file(folder / relative));
        auto entries = fixtures::readArchive(folder / relative);
        std::istringstream listed(git("ls-tree -r --name-only master " + relative + "/"));
        std::size_t count = 0;
        for (std::string line; std::getline(listed, line);) {
            ++count;
            const auto name = line.substr(relative.size() + 1);
            ASSERT_TRUE(entries.contains(name)) << name;
            EXPECT_TRUE(entries.at(name) == testsupport::runGit(origin, "show master:" + line).out) << name;
        }
        EXPECT_GT(count, 0u);
        EXPECT_EQ(entries.size(), count);
    }
};

TEST_F(SharedProject, TwoDesignersUploadDownloadAndResolveAConflictLayerByLayer) {
    // What both programs logged, for a failure's message.
    auto logs = [&] { return "\n--- Ann's log\n" + logTail(ann->home(), true) + "--- Ben's log\n" + logTail(ben->home(), true); };
    // Ann adds two documents and uploads them.
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    writeDocument(ann->folder() / "About.sketch", "About us");
    const auto status = ann->ok({"status", "demo"});
    EXPECT_NE(status.out.find("new here, not uploaded            Home.sketch  [added]"), std::string::npos) << status.out << logs();
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "Two first documents"}));
    EXPECT_EQ(git("rev-parse master"), first) << logs();
    EXPECT_EQ(trailers(first), "Tessel-Added: \"About.sketch\"\nTessel-Added: \"Home.sketch\"") << logs();

    // Ben downloads them.
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    expectAsOrigin(ben->folder(), "Home.sketch");
    expectAsOrigin(ben->folder(), "About.sketch");
    EXPECT_NE(ben->ok({"status", "demo"}).out.find("up to date                        Home.sketch  [ok]"), std::string::npos) << logs();

    // Both change Home: Ann its title, Ben its title and its box. Ann uploads first.
    writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
    const auto annsTitle = commitIn(ann->ok({"sync", "demo", "--upload", "Ann's title", "Home.sketch"}));
    EXPECT_EQ(trailers(annsTitle), "Tessel-Modified: \"Home.sketch\"") << logs();

    // Ben's screen shows the conflict; he takes Ann's title and keeps his box, decided layer by layer
    // and merged by the document diff tool, and uploads the result on top of Ann's commit.
    ben->ok({"fetch", "demo"});
    const auto screen = ben->ok({"sync", "demo"});
    EXPECT_NE(screen.out.find("changed on both sides, to settle  Home.sketch  [conflict]"), std::string::npos) << screen.out << logs();
    const auto conflicted = ben->ok({"status", "demo"});
    EXPECT_NE(conflicted.out.find("changed here and by a teammate    Home.sketch  [bothChanged]"), std::string::npos) << conflicted.out << logs();
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    ben->ok({"resolve", "demo", "Home.sketch", "--decisions", decisions.string()});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann") << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L2", "fill"), "#0000ff") << logs();
    const auto merged = commitIn(ben->ok({"sync", "demo", "--upload", "Ann's title with Ben's box"}));
    EXPECT_EQ(git("rev-parse master"), merged) << logs();
    EXPECT_EQ(git("rev-parse master^"), annsTitle) << "Ann's commit is the parent" << logs();
    EXPECT_EQ(trailers(merged), "Tessel-Modified: \"Home.sketch\"") << logs();
    EXPECT_EQ(git("log -1 --format=%an master"), "Ben Ode") << logs();

    // Ann downloads Ben's merge: her document is the repository's, byte for byte.
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    expectAsOrigin(ann->folder(), "Home.sketch");
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L2", "fill"), "#0000ff") << logs();
    // The saved state names the merge as the branch's head.
    EXPECT_NE(ann->ok({"state"}).out.find(merged), std::string::npos) << logs();
}

// A disk cache for diffs far smaller than one diff: the diffs just computed for a conflicted document
// stay on disk for as long as the diffs that read them live, so the conflict is shown and resolved
// layer by layer as with room to spare.
TEST_F(SharedProject, AConflictIsResolvedWithADiffCacheSmallerThanOneDiff) {
    ben->ok({"settings", "cacheLimit", "1"});
    changeHomeOnBothSides();
    const auto screen = ben->ok({"sync", "demo"});
    EXPECT_NE(screen.out.find("changed on both sides, to settle  Home.sketch  [conflict]"), std::string::npos) << screen.out << logs();
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    ben->ok({"resolve", "demo", "Home.sketch", "--decisions", decisions.string()});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann") << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L2", "fill"), "#0000ff") << logs();
}

// A save made while `resolve` runs stops the resolution: the save is kept, the document is still
// changed on both sides, and the command says so, with status 1. The document diff tool's merge is
// held until the program has seen the save, as the merge of a large document would last that long.
TEST_F(SharedProject, ASaveDuringAResolutionStopsItAndIsTold) {
    changeHomeOnBothSides();
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    const auto runs = root / "runs.jsonl", go = root / "go";
    const std::map<std::string, std::string> environment{{"FAKE_DIFFTOOL_ONLY", "merge"}, {"FAKE_DIFFTOOL_WAIT_FOR", go.string()},
                                                         {"FAKE_DIFFTOOL_RECORD", runs.string()}, {"TESSEL_TRACE_ACTIONS", "1"}};
    const std::vector<std::string> seen{"\"updateLocalFiles\"", "Home.sketch"};
    ProgramRun resolved;
    std::thread resolving([&] { resolved = ben->tesselWith(environment, {"resolve", "demo", "Home.sketch", "--decisions", decisions.string()}); });
    const bool merging = eventually([&] { return program_support::fileText(runs).find(R"("argv":["merge")") != std::string::npos; });
    const auto looks = program_support::logLines(ben->home(), seen).size();
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben, saved", "#0000ff");
    const bool noticed = eventually([&] { return program_support::logLines(ben->home(), seen).size() > looks; });
    std::ofstream(go).put('x');
    resolving.join();
    ASSERT_TRUE(merging) << "the merge never ran" << resolved.text() << logs();
    EXPECT_TRUE(noticed) << "the save went unseen" << logs();
    EXPECT_EQ(resolved.status, 1) << resolved.text() << logs();
    EXPECT_EQ(resolved.out.find("Resolved"), std::string::npos) << resolved.text();
    EXPECT_NE(resolved.err.find("stopped"), std::string::npos) << resolved.text();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ben, saved") << logs();
    const auto status = ben->ok({"status", "demo"});
    EXPECT_NE(status.out.find("Home.sketch  [bothChanged]"), std::string::npos) << status.out << logs();
}

TEST_F(SharedProject, ABranchIsMergedIntoTheMainBranchWithADocumentChangedOnBoth) {
    writeDocument(ann->folder() / "Home.sketch", "Base");
    const auto base = commitIn(ann->ok({"sync", "demo", "--upload", "Base"}));

    // On a new branch Ann changes the title and the box; on the main branch, the title.
    ann->ok({"branch", "demo", "create", "feature"});
    ann->ok({"branch", "demo", "switch", "feature"});
    EXPECT_NE(ann->ok({"branch", "demo", "list"}).out.find("* feature"), std::string::npos);
    writeDocument(ann->folder() / "Home.sketch", "Feature title", "#0000ff");
    const auto feature = commitIn(ann->ok({"sync", "demo", "--upload", "Feature"}));
    EXPECT_EQ(git("rev-parse feature"), feature);
    ann->ok({"branch", "demo", "switch", "master"});
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Base") << "the main branch's document is back";
    writeDocument(ann->folder() / "Home.sketch", "Main title");
    const auto main = commitIn(ann->ok({"sync", "demo", "--upload", "Main"}));

    // The merge keeps the main branch's title and takes the branch's box.
    const auto decisions = root / "merge-decisions.json";
    std::ofstream(decisions) << R"({"L1": "local"})";
    const auto merge = commitIn(ann->ok({"merge-branch", "demo", "feature", "--into-main", "--message", "Merge feature", "--resolve",
                                          "Home.sketch=" + decisions.string()}));
    EXPECT_EQ(git("rev-parse master"), merge);
    EXPECT_EQ(git("rev-parse master^1"), main);
    EXPECT_EQ(git("rev-parse master^2"), feature);
    EXPECT_EQ(git("merge-base master^1 master^2"), base);
    EXPECT_EQ(git("log -1 --format=%s master"), "Merge feature");
    EXPECT_EQ(trailers(merge), "Tessel-Modified: \"Home.sketch\"");

    // Ben sees the merge on the main branch.
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    expectAsOrigin(ben->folder(), "Home.sketch");
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Main title");
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L2", "fill"), "#0000ff");
}

// A document carries entries besides its data: a font kept under a name with no extension, a file of
// the designer's. Each goes up and comes down byte for byte, and a change to one of them alone is a
// change of the document: it is uploaded, and a teammate's download brings it.
TEST_F(SharedProject, EveryEntryOfADocumentGoesBothWays) {
    auto logs = [&] { return "\n--- Ann's log\n" + logTail(ann->home()) + "--- Ben's log\n" + logTail(ben->home()); };
    auto document = fixtures::sampleDocument();
    document.meta.app = tessel::BundleId::sketch().rawValue;
    std::string font(10485, '\0');
    for (std::size_t i = 0; i < font.size(); ++i) font[i] = static_cast<char>(i * 7 % 251);
    document.otherEntries = {{"fonts/Brand", font}, {"images/x.bin", "designer's own bytes"}};
    fixtures::writeDocument(document, ann->folder() / "Pic.sketch");
    ann->ok({"sync", "demo", "--upload", "A picture with its font"});
    EXPECT_EQ(git("cat-file -s master:Pic.sketch/fonts/Brand"), "10485") << logs();

    // The fetch's automatic download brings the new document whole.
    ben->ok({"fetch", "demo"});
    expectAsOrigin(ben->folder(), "Pic.sketch");
    const auto status = ben->ok({"status", "demo"});
    EXPECT_NE(status.out.find("up to date                        Pic.sketch  [ok]"), std::string::npos) << status.out << logs();

    // Ben's font changes, nothing else: an upload of it.
    font[100] = 'x';
    document.otherEntries["fonts/Brand"] = font;
    fixtures::writeDocument(document, ben->folder() / "Pic.sketch");
    const auto changed = ben->ok({"status", "demo"});
    EXPECT_NE(changed.out.find("changed here                      Pic.sketch  [localChanged]"), std::string::npos) << changed.out << logs();
    const auto fontCommit = commitIn(ben->ok({"sync", "demo", "--upload", "The new font"}));
    EXPECT_EQ(trailers(fontCommit), "Tessel-Modified: \"Pic.sketch\"") << logs();
    EXPECT_EQ(git("diff --name-only " + fontCommit + "^ " + fontCommit), "Pic.sketch/fonts/Brand") << logs();
    expectAsOrigin(ben->folder(), "Pic.sketch");

    // Ann's download brings it.
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    expectAsOrigin(ann->folder(), "Pic.sketch");
    EXPECT_EQ(fixtures::readArchive(ann->folder() / "Pic.sketch").at("fonts/Brand"), font) << logs();
}

// The lines of the program's standard error that tell something (the progress lines left out).
std::vector<std::string> toldLines(const ProgramRun& run) {
    std::vector<std::string> out;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && !line.ends_with("...")) out.push_back(line);
    return out;
}

// Each failure is told once, in words, by the project when it is the project's, with the next step;
// the names of the cases inside (`repoError(...)`, `other(...)`, `APIResponseError 403`) stay in the log.
TEST_F(SharedProject, AFailureIsToldOnceInWordsWithTheNextStep) {
    auto logs = [&] { return "\n--- Ann's log\n" + logTail(ann->home(), true) + "--- Ben's log\n" + logTail(ben->home(), true); };
    auto expectTold = [&](const ProgramRun& run, const std::vector<std::string>& says, const std::string& what) {
        SCOPED_TRACE(what);
        EXPECT_EQ(run.status, 1) << run.text() << logs();
        const auto told = toldLines(run);
        ASSERT_EQ(told.size(), 1u) << run.text();
        for (const auto& words : says) EXPECT_NE(told.front().find(words), std::string::npos) << words << "\n" << run.text();
        for (const auto* inside : {"repoError", "referenceNotFastForwardable", "other(", "APIResponseError", "invalid_grant", "Error:"})
            EXPECT_EQ(told.front().find(inside), std::string::npos) << inside << "\n" << run.text();
    };

    // A teammate uploaded first: the project's upload fails, whichever of its documents it held.
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    const auto annsFirst = commitIn(ann->ok({"sync", "demo", "--upload", "Ann's first"}));
    writeDocument(ben->folder() / "About.sketch", "About us");
    writeDocument(ben->folder() / "Team.sketch", "The team");
    const auto late = ben->tessel({"sync", "demo", "--upload", "Ben's first"});
    expectTold(late, {"The upload of Demo failed: a teammate uploaded to the branch \"master\" first.", "\"tessel fetch Demo\"", "\"tessel sync Demo --download\""},
               "an upload after a teammate's");
    EXPECT_EQ(late.err.find("About.sketch"), std::string::npos) << late.text();
    EXPECT_EQ(late.err.find("Team.sketch"), std::string::npos) << late.text();
    // The next step it names leads to the upload.
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    const auto uploaded = commitIn(ben->ok({"sync", "demo", "--upload", "Ben's first"}));
    EXPECT_EQ(git("rev-parse master"), uploaded) << logs();
    EXPECT_EQ(git("rev-parse master^"), annsFirst) << logs();

    // The rows of `status` and of the sync screen in words, the state's own name in brackets.
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
    ann->ok({"sync", "demo", "--upload", "Ann's title"});
    ben->ok({"fetch", "demo"});
    const auto status = ben->ok({"status", "demo"});
    EXPECT_NE(status.out.find("  changed here and by a teammate    Home.sketch  [bothChanged]\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("  up to date                        About.sketch  [ok]\n"), std::string::npos) << status.out;
    const auto rows = ben->ok({"sync", "demo"});
    EXPECT_NE(rows.out.find("  changed on both sides, to settle  Home.sketch  [conflict]\n"), std::string::npos) << rows.out;
    // Nothing to upload but a document changed on both sides: the way to settle it.
    const auto unsettled = ben->tessel({"sync", "demo", "--upload", "Ben's title"});
    expectTold(unsettled, {"Home.sketch is changed on both sides", "\"tessel resolve Demo Home.sketch"}, "an upload of a conflict");

    // A wrong password.
    expectTold(ann->tessel({"login", "--user", "ann@example.com"}, "not-the-secret\n"), {"The sign-in failed: Invalid email or password."},
               "a wrong password");

    // The service is down: the project's upload and its fetch fail, saying what to check.
    service.reset();
    writeDocument(ann->folder() / "News.sketch", "News");
    expectTold(ann->tessel({"sync", "demo", "--upload", "News"}),
               {"The upload of Demo failed: the web service cannot be reached", "Check the network connection"}, "an upload with the service down");
    // The commit of that upload may have reached the remote for all the fetch can tell: the fetch says
    // so, with the same cause and next step, whether it names the project or not.
    const std::vector<std::string> fetchSays{"Fetching Demo failed: an earlier upload, \"News\"", "may have reached the remote",
                                             "the web service cannot be reached", "fetch again", "Check the network connection"};
    expectTold(ann->tessel({"fetch", "demo"}), fetchSays, "a fetch with the service down");
    const auto all = ann->tessel({"fetch"});
    expectTold(all, fetchSays, "a fetch of every project with the service down");
    EXPECT_EQ(all.out.find("Fetched"), std::string::npos) << all.text();
}

// A document named on the command line: a relative path from the current folder when that folder is
// inside the project, else from the project's folder; a path that names a file outside the project,
// through a symbolic link too, is refused and never stands for the project's document of that name.
TEST_F(SharedProject, APathOnTheCommandLineNamesADocumentOfTheProjectOrIsRefused) {
    for (const auto& name : {"Home.sketch", "About.sketch", "Pages/Deep.sketch"}) writeDocument(ann->folder() / name, name);
    ann->ok({"sync", "demo", "--upload", "First"});
    writeDocument(ann->folder() / "Home.sketch", "Home, changed");
    writeDocument(ann->folder() / "Pages/Deep.sketch", "Deep, changed");
    // A folder of the user's own beside the project, with a document of the same name, and a link
    // from the project into it.
    const auto elsewhere = root / "elsewhere";
    writeDocument(elsewhere / "Home.sketch", "Not the project's");
    fs::create_directory_symlink(elsewhere, ann->folder() / "Linked");
    const auto head = git("rev-parse master");

    // The help states the rule.
    std::string help;
    for (const char c : ann->ok({"--help"}).out)
        if (!std::isspace(static_cast<unsigned char>(c)) || (!help.empty() && help.back() != ' ')) help += std::isspace(static_cast<unsigned char>(c)) ? ' ' : c;
    EXPECT_NE(help.find("taken from the current folder when that folder is inside the project, else from the project's folder"), std::string::npos) << help;

    struct Case {
        fs::path from;
        std::string path;
        bool taken;
    };
    for (const auto& c : std::vector<Case>{
             {elsewhere, "Home.sketch", false},
             {elsewhere, (elsewhere / "Home.sketch").string(), false},
             {elsewhere, "./Home.sketch", false},
             {elsewhere, "Pages/Deep.sketch", true},
             {elsewhere, (ann->folder() / "Home.sketch").string(), true},
             {elsewhere, "Linked/Home.sketch", false},
             {root.path(), "Home.sketch", true},
             {ann->folder(), "Home.sketch", true},
             {ann->folder(), "Linked/Home.sketch", false},
             {ann->folder() / "Pages", "Deep.sketch", true},
             {ann->folder() / "Pages", "../Home.sketch", true},
             {ann->folder() / "Pages", "../../elsewhere/Home.sketch", false},
             {ann->folder() / "Linked", "Home.sketch", false},
         }) {
        SCOPED_TRACE(c.from.string() + ": " + c.path);
        const auto run = ann->tesselIn(c.from, {"sync", "demo", c.path});
        EXPECT_EQ(run.status, c.taken ? 0 : 1) << run.text();
        if (!c.taken) {
            EXPECT_NE(run.err.find("tessel: \"" + c.path + "\" is "), std::string::npos) << run.text();
            EXPECT_NE(run.err.find("outside the project"), std::string::npos) << run.text();
        }
    }

    // The upload of a file outside the project uploads nothing, least of all the project's namesake.
    const auto refused = ann->tesselIn(elsewhere, {"sync", "demo", "--upload", "From elsewhere", "Home.sketch"});
    EXPECT_EQ(refused.status, 1) << refused.text();
    EXPECT_NE(refused.err.find(elsewhere.string()), std::string::npos) << refused.text();
    EXPECT_EQ(git("rev-parse master"), head);
    // Named from inside the project, the same document is uploaded.
    const auto uploaded = commitIn(ann->tesselIn(ann->folder(), {"sync", "demo", "--upload", "Home", "Home.sketch"}));
    EXPECT_EQ(trailers(uploaded), "Tessel-Modified: \"Home.sketch\"");

    // A document whose name begins with "--" is named after "--", which ends the options; without it,
    // the name is refused as an option.
    writeDocument(ann->folder() / "--y.sketch", "Odd");
    // The sync screen and the status say a state in the same words.
    const std::string added = "  new here, not uploaded            --y.sketch  [added]\n";
    EXPECT_NE(ann->ok({"sync", "demo"}).out.find(added), std::string::npos);
    EXPECT_NE(ann->ok({"status", "demo"}).out.find(added), std::string::npos);
    const auto asOption = ann->tesselIn(ann->folder(), {"sync", "demo", "--upload", "Odd", "--y.sketch"});
    EXPECT_EQ(asOption.status, 2) << asOption.text();
    EXPECT_NE(asOption.err.find("tessel sync: unknown option --y.sketch"), std::string::npos) << asOption.text();
    const auto odd = commitIn(ann->tesselIn(ann->folder(), {"sync", "demo", "--upload", "Odd", "--", "--y.sketch"}));
    EXPECT_EQ(trailers(odd), "Tessel-Added: \"--y.sketch\"");
}

// A long upload and a long download say on their progress line how far they have come: the count of
// the documents done of the whole, and the one at hand. Without a terminal the line is written as it
// changes its heading (and every few seconds), not at each document.
TEST_F(SharedProject, ALongRunSaysHowFarItHasCome) {
    constexpr int documents = 60;
    for (int i = 0; i < documents; ++i) writeDocument(ann->folder() / ("Page " + std::to_string(i) + ".sketch"), "Page " + std::to_string(i));
    const auto uploaded = ann->ok({"sync", "demo", "--upload", "Pages"});
    const std::regex uploading("Uploading [0-9]+ of " + std::to_string(documents) + "( \\(Page [0-9]+\\.sketch\\))?\\.\\.\\.\n");
    EXPECT_TRUE(std::regex_search(uploaded.err, uploading)) << uploaded.text();
    const auto fetched = ben->ok({"fetch", "demo"});
    const std::regex downloading("Downloading [0-9]+ of " + std::to_string(documents) + "( \\(Page [0-9]+\\.sketch\\))?\\.\\.\\.\n");
    EXPECT_TRUE(std::regex_search(fetched.err, downloading)) << fetched.text();
    EXPECT_LT(std::count(fetched.err.begin(), fetched.err.end(), '\n'), 10) << fetched.text();
    EXPECT_TRUE(fs::exists(ben->folder() / ("Page " + std::to_string(documents - 1) + ".sketch")));
}

// The modes of the documents and ghost files below `folder` (hidden items left out) that differ from
// `mode`, one per line: "" when all have it.
std::string otherModes(const fs::path& folder, fs::perms mode) {
    std::string out;
    std::size_t seen = 0;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const auto name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        ++seen;
        const auto perms = it->status().permissions() & fs::perms::mask;
        if (perms != mode) {
            std::ostringstream line;
            line << std::oct << static_cast<unsigned>(perms) << " " << fs::relative(it->path(), folder).string() << "\n";
            out += line.str();
        }
    }
    return seen == 0 ? "no document in " + folder.string() : out;
}

// The umask of this process, which the programs it runs inherit, for the scope of a test.
class UmaskScope {
public:
    explicit UmaskScope(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskScope() { ::umask(saved_); }

private:
    mode_t saved_;
};

// Every document the program writes into a folder (downloaded first or again, new in a later fetch,
// merged by a resolution) and every ghost file gets the mode a file the user makes gets: 0666 less
// the umask, as git's checkout writes them.
TEST_F(SharedProject, WrittenDocumentsTakeTheModeOfTheUsersOwnFiles) {
    // A umask that lets the group write: neither 0644 nor 0600 is the mode the user's files get.
    UmaskScope mask(002);
    const auto userMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write | fs::perms::others_read;
    auto logs = [&] { return "\n--- Ben's log\n" + logTail(ben->home(), true); };
    for (const auto& name : {"Home.sketch", "About.sketch", "Team.sketch", "Pages/Deep.sketch"}) writeDocument(ann->folder() / name, name);
    ann->ok({"sync", "demo", "--upload", "First documents"});
    ASSERT_EQ(otherModes(ann->folder(), userMode), "") << "the fixture writes with the umask";

    // Ghost files stand for the documents until they are downloaded.
    ben->ok({"fetch", "demo"});
    EXPECT_EQ(otherModes(ben->folder(), userMode), "") << "ghost files" << logs();
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(otherModes(ben->folder(), userMode), "") << "a first download" << logs();

    // Replaced by a later version, and new after a later fetch.
    writeDocument(ann->folder() / "Home.sketch", "Home, again");
    writeDocument(ann->folder() / "News.sketch", "News");
    ann->ok({"sync", "demo", "--upload", "Second"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Home, again") << logs();
    EXPECT_EQ(otherModes(ben->folder(), userMode), "") << "a download over a document, and a new one" << logs();

    // A document changed on both sides, merged change by change.
    writeDocument(ann->folder() / "About.sketch", "About, Ann");
    writeDocument(ben->folder() / "About.sketch", "About, Ben", "#0000ff");
    ann->ok({"sync", "demo", "--upload", "Ann's about"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo"});
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    ben->ok({"resolve", "demo", "About.sketch", "--decisions", decisions.string()});
    EXPECT_EQ(layerProperty(ben->folder() / "About.sketch", "L1", "text"), "About, Ann") << logs();
    EXPECT_EQ(otherModes(ben->folder(), userMode), "") << "a merged document" << logs();
}

// A document uploaded is the base of its next change: what the upload read of it is known under its
// new revision, so the next upload reads the format of the new copy only, not of the base again.
TEST_F(SharedProject, AnUploadedDocumentIsNotReadAgainAsTheNextBase) {
    const auto record = root / "runs.jsonl";
    auto metaRuns = [&] {
        std::ifstream in(record);
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find(R"("argv":["meta",)") != std::string::npos;
        return count;
    };
    writeDocument(ann->folder() / "Home.sketch", "Home");
    ann->ok({"sync", "demo", "--upload", "First"});
    writeDocument(ann->folder() / "Home.sketch", "Home, again");
    auto run = ann->tesselWith({{"FAKE_DIFFTOOL_RECORD", record.string()}}, {"sync", "demo", "--upload", "Second"});
    ASSERT_EQ(run.status, 0) << run.err << logTail(ann->home());
    EXPECT_EQ(metaRuns(), 1) << logTail(ann->home());
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Home, again");
    EXPECT_EQ(git("log -1 --format=%s master"), "Second");
}

// Two documents of one size and modification time share the cache key of their local copies: the
// format information an upload read of each reaches only its own committed revision, never the other's.
TEST_F(SharedProject, TwoDocumentsOfOneSizeAndTimeKeepTheirOwnFormatInformation) {
    const std::map<std::string, std::int64_t> builds{{"Left.sketch", 9001}, {"Right.sketch", 9002}};
    for (const auto& [name, build] : builds) {
        auto document = fixtures::sampleDocument();
        document.meta.app = tessel::BundleId::sketch().rawValue;
        document.meta.build = build;
        fixtures::writeDocument(document, ann->folder() / name, {.compress = false});
    }
    ASSERT_EQ(fs::file_size(ann->folder() / "Left.sketch"), fs::file_size(ann->folder() / "Right.sketch"));
    fs::last_write_time(ann->folder() / "Right.sketch", fs::last_write_time(ann->folder() / "Left.sketch"));
    const auto upload = ann->ok({"sync", "demo", "--upload", "Both"});
    const std::string commit = commitIn(upload);

    // What Ann's cache holds of each committed revision: that document's own, where it holds any.
    const auto cache = tesselhost::HostFolders::underHome(ann->home()).cache / "diffs";
    int kept = 0;
    for (const auto& [name, build] : builds) {
        SCOPED_TRACE(name);
        const tessel::RepoFilePtr revision{fundix::FilePath(name), fundix::SHA(commit), std::nullopt, std::nullopt};
        const auto suffix = fundix::FolderDiskCache::fileName(":" + revision.cacheKey().rawValue + ".info");
        for (const auto& entry : fs::directory_iterator(cache)) {
            const auto file = entry.path().filename().string();
            if (!file.ends_with(suffix)) continue;
            std::ifstream in(entry.path());
            const auto info = fundix::decodeFromString<tessel::FileInfo>(std::string(std::istreambuf_iterator<char>(in), {}));
            EXPECT_EQ(info.build, build) << logTail(ann->home());
            ++kept;
        }
    }
    EXPECT_GE(kept, 1) << "the upload's reading is kept for the next diff";
}


// A save in a watched folder is being scanned when a teammate's upload, fetched by the watch, gives
// the branch a new head, which stops the scan. The scan was asked for all the same: it runs again
// and the save reaches the document's record with no further report. The order is made by a library
// preloaded into the watch that holds the scan at its look at the saved document until the new head
// has come (the folder watch's own look at it, the first, goes by); the watch logs every action.
TEST_F(SharedProject, ASaveWhoseScanANewHeadStoppedIsStillSeenByTheWatch) {
    writeDocument(ann->folder() / "Home.sketch", "Home");
    ann->ok({"sync", "demo", "--upload", "First"});
    ann->ok({"settings", "fetchInterval", "1"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    const fs::path stall = root / "stall";
    fs::create_directories(stall);
    auto environment = fixtures::preloadEnvironment(fixtures::testingBin() / "libtessel-stall-at.so");
    environment["TESSEL_STALL_NAME"] = "Home.sketch";
    environment["TESSEL_STALL_FOLDER"] = stall.string();
    environment["TESSEL_TRACE_ACTIONS"] = "1";
    auto watch = ann->startWith(environment, {"watch"});
    auto logged = [&](const std::vector<std::string>& texts) { return !program_support::logLines(ann->home(), texts).empty(); };
    // The scan of the start has landed.
    ASSERT_TRUE(eventually([&] { return logged({"\"updateLocalFiles\""}); })) << watch->err();

    // Ann saves the document; it is moved into place whole, so the folder watch looks at it once.
    std::ofstream(stall / "armed") << 1;
    writeDocument(root / "Home.sketch.saved", "Home, saved by Ann");
    fs::rename(root / "Home.sketch.saved", ann->folder() / "Home.sketch");
    ASSERT_TRUE(eventually([&] { return fs::exists(stall / "stalled"); })) << "nothing looked at the saved document";
    // The folder watch reported the save and the scan holds: the held look is the scan's.
    ASSERT_TRUE(logged({"touchURLs", "Home.sketch"})) << "the folder watch was held, not the scan";
    ASSERT_FALSE(logged({"\"updateLocalFiles\"", "Home.sketch"})) << "a scan of the save landed before the new head";

    // Ben's upload: the watch fetches it and the branch gets a new head while the scan holds.
    writeDocument(ben->folder() / "News.sketch", "News");
    const std::string commit = commitIn(ben->ok({"sync", "demo", "--upload", "News"}));
    ASSERT_FALSE(commit.empty());
    ASSERT_TRUE(eventually([&] { return logged({"updateHead", commit}); })) << "the watch did not fetch the new head";
    std::ofstream(stall / "release");

    // The save reaches the record.
    EXPECT_TRUE(eventually([&] { return logged({"\"updateLocalFiles\"", "Home.sketch"}); }, std::chrono::seconds(30)))
        << "the save stayed unseen";
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
}

// What is left in a designer's working folders, one entry a line ("" when nothing is), or what a run
// found left there as it ended (it clears them, and logs it).
std::string workLeft(const Designer& designer) {
    std::string left;
    for (const auto& line : program_support::logLines(designer.home(), {"still held as the run ended"})) left += line + "\n";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tesselhost::HostFolders::underHome(designer.home()).workFolders(), ec), end; !ec && it != end;
         it.increment(ec))
        left += it->path().string() + "\n";
    return left;
}

// Every run gives its working folders back: an upload, a download, a conflict resolved layer by layer
// and uploaded, a branch merged with a document decided layer by layer, and a watch stopped while the
// document tool works for it.
TEST_F(SharedProject, NoRunLeavesItsWorkingFoldersBehind) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    writeDocument(ann->folder() / "About.sketch", "About us");
    ann->ok({"sync", "demo", "--upload", "Two first documents"});
    EXPECT_EQ(workLeft(*ann), "") << "after an upload";
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(workLeft(*ben), "") << "after a download";

    writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
    ann->ok({"sync", "demo", "--upload", "Ann's title", "Home.sketch"});
    ben->ok({"fetch", "demo"});
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    ben->ok({"resolve", "demo", "Home.sketch", "--decisions", decisions.string()});
    ASSERT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann");
    EXPECT_EQ(workLeft(*ben), "") << "after a conflict resolved layer by layer";
    ben->ok({"sync", "demo", "--upload", "Ann's title with Ben's box"});
    EXPECT_EQ(workLeft(*ben), "") << "after the merged document's upload";

    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});
    ann->ok({"branch", "demo", "create", "feature"});
    ann->ok({"branch", "demo", "switch", "feature"});
    writeDocument(ann->folder() / "Home.sketch", "Feature title", "#00ff00");
    ann->ok({"sync", "demo", "--upload", "Feature"});
    ann->ok({"branch", "demo", "switch", "master"});
    writeDocument(ann->folder() / "Home.sketch", "Main title", "#0000ff");
    ann->ok({"sync", "demo", "--upload", "Main"});
    const auto mergeDecisions = root / "merge-decisions.json";
    std::ofstream(mergeDecisions) << R"({"L1": "local"})";
    ann->ok({"merge-branch", "demo", "feature", "--into-main", "--message", "Merge feature", "--resolve", "Home.sketch=" + mergeDecisions.string()});
    ASSERT_EQ(layerProperty(ann->folder() / "Home.sketch", "L2", "fill"), "#00ff00");
    EXPECT_EQ(workLeft(*ann), "") << "after a branch merged layer by layer";

    // A watch stopped while the tool compares Ann's next save for it: the run is cancelled. (The save
    // comes once the watch watches: a signal before that ends the program at once, as a kill would.)
    const auto runs = root / "tool-runs.jsonl";
    auto watch = ann->startWith({{"FAKE_DIFFTOOL_RECORD", runs.string()}, {"FAKE_DIFFTOOL_WAIT_FOR", (root / "never").string()}}, {"watch"});
    ASSERT_TRUE(eventually([&] { return watch->err().find("Watching the project folders") != std::string::npos; })) << watch->err();
    writeDocument(ann->folder() / "Home.sketch", "Main title, again");
    ASSERT_TRUE(eventually([&] { return fs::exists(runs) && fs::file_size(runs) > 0; })) << watch->err();
    EXPECT_NE(workLeft(*ann), "") << "the tool's run has a folder while it works";
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
    EXPECT_EQ(workLeft(*ann), "") << "after a cancelled run";
}

// Whether the process `pid` has ended (gone, or a zombie waiting for its parent), waiting for that up
// to 20 s.
bool processEnds(int pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        const auto close = line.rfind(')');
        if (close != std::string::npos && line.substr(close + 1, 3) == " Z ") return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A private session that cannot start says why (the bus's or the keyring's own words), and leaves no
// bus or keyring running behind it.
TEST(PrivateSession, AStartThatFailsSaysWhyAndLeavesNothingRunning) {
    if (!program_support::privateSessionsAvailable()) GTEST_SKIP() << "needs a Secret Service: run through scripts/test";
    testsupport::TempFolder root{"tessel-private"};
    struct Case {
        fs::path folder;
        std::string says;
        std::string why;
    };
    // A socket path longer than a socket address holds; a keyring folder where gnome-keyring cannot
    // keep its keyrings, so that no default collection comes up.
    const auto unusable = root / "no-keyrings";
    fs::create_directories(unusable);
    std::ofstream(unusable / "keyrings") << "not a folder";
    for (const auto& c : std::vector<Case>{
             {root / std::string(120, 'a'), "the session bus did not start", "Socket name too long"},
             {unusable, "gnome-keyring did not come up unlocked", "default collection is not unlocked"}}) {
        SCOPED_TRACE(c.folder.string());
        std::string message;
        try {
            program_support::PrivateSession session(c.folder);
            ADD_FAILURE() << "the session started";
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
        EXPECT_NE(message.find(c.says), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
        std::ifstream pidfile(c.folder / "dbus.pid");
        int pid = 0;
        if (pidfile >> pid) {
            EXPECT_TRUE(processEnds(pid)) << "the bus " << pid << " still runs";
        }
    }
}

// What the program answers besides its work: its exit statuses, one program per home, and a state
// file it cannot read.
TEST(TesselProgram, ExitStatusesLockAndAnUnreadableState) {
    testsupport::TempFolder root{"tessel-program"};
    const auto home = root / "home";
    auto tessel = [&](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"--home", home.string()});
        return program_support::runProgram(program_support::tesselProgram(), arguments, {});
    };
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    for (const auto& c : std::vector<Case>{{{}, 2, "no command"},
                                           {{"frobnicate"}, 2, "\"frobnicate\" is not a tessel command"},
                                           {{"status", "--what"}, 2, "unknown option --what"},
                                           {{"settings", "fetchInterval", "soon"}, 2, "whole number"},
                                           {{"projects"}, 1, "No web service is set"},
                                           {{"sync", "nowhere"}, 1, "Nobody is signed in"},
                                           {{"status"}, 0, "No project here"}}) {
        auto run = tessel(c.arguments);
        EXPECT_EQ(run.status, c.status) << run.text();
        EXPECT_NE((run.out + run.err).find(c.says), std::string::npos) << run.text();
    }

    // A second program on the home is refused while the first holds it.
    const auto lock = home / ".local/state/tessel/tessel.lock";
    int fd = ::open(lock.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    auto refused = tessel({"status"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("Another tessel runs on this home"), std::string::npos) << refused.text();
    ::close(fd);

    // A state file that does not decode is moved aside, never overwritten, and the run goes on.
    const auto state = home / ".local/state/tessel/state.json";
    std::ofstream(state) << R"({"users": 12})";
    auto fresh = tessel({"status"});
    EXPECT_EQ(fresh.status, 0) << fresh.text();
    EXPECT_NE(fresh.err.find("could not be read"), std::string::npos) << fresh.text();
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(state.parent_path()))
        if (entry.path().filename().string().rfind("state.json.unreadable-", 0) == 0) aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u);
    std::ifstream kept(aside.front());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), R"({"users": 12})");
}

}  // namespace program_end_to_end_tests
