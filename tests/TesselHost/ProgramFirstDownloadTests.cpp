// The `tessel` program over documents a download wrote without recording them: a first download
// stopped by a signal or killed after some of a teammate's documents were in their place, and a
// project added again over documents already in its folder. The next command takes each document
// that holds exactly the remote's revision as that revision; one that differs is settled by `resolve`,
// and a download never reports success while such a document keeps a row from coming down.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <tesselhost/HostFolders.h>

#include "GitSandbox.h"
#include "ProgramSupport.h"

namespace program_first_download_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::fileText;
using program_support::logTail;
using program_support::ProgramRun;
using program_support::writeDocument;

class FirstDownload : public program_support::TwoDesigners {
protected:
    // Ben's documents "pages/Page <i>.sketch", uploaded in one commit.
    std::vector<std::string> benUploads(int count) {
        std::vector<std::string> paths;
        for (int i = 1; i <= count; ++i) {
            paths.push_back("pages/Page " + std::to_string(i) + ".sketch");
            writeDocument(ben->folder() / paths.back(), "Page " + std::to_string(i));
        }
        commitIn(ben->ok({"sync", "demo", "--upload", "Pages"}));
        return paths;
    }

    // Whether Ann's document holds, entry by entry and byte for byte, what stock git shows of it at
    // the main branch's head.
    bool asOrigin(const std::string& relative) const {
        if (!fs::is_regular_file(ann->folder() / relative)) return false;
        const auto entries = fixtures::readArchive(ann->folder() / relative);
        std::istringstream listed(git("ls-tree -r --name-only master " + testsupport::shellQuote(relative + "/")));
        std::size_t count = 0;
        for (std::string line; std::getline(listed, line);) {
            ++count;
            const auto name = line.substr(relative.size() + 1);
            if (!entries.contains(name) || entries.at(name) != testsupport::runGit(origin, "show " + testsupport::shellQuote("master:" + line)).out)
                return false;
        }
        return count > 0 && entries.size() == count;
    }

    // The document lines of `tessel status demo` by their state in brackets.
    std::map<std::string, std::set<std::string>> statesOf(const ProgramRun& status) const {
        std::map<std::string, std::set<std::string>> out;
        std::istringstream lines(status.out);
        std::string line;
        std::getline(lines, line);  // the project
        while (std::getline(lines, line)) {
            // "  <words>  <padding><path>  [<state>]"
            const auto open = line.rfind("  [");
            if (line.empty() || line.back() != ']' || open == std::string::npos || open == 0) continue;
            const auto padding = line.rfind("  ", open - 1);
            if (padding == std::string::npos) continue;
            out[line.substr(open + 3, line.size() - open - 4)].insert(line.substr(padding + 2, open - padding - 2));
        }
        return out;
    }

    std::string logs() const { return "\n--- Ann's log\n" + logTail(ann->home(), true); }
    fs::path annsDownloads() const { return ann->home() / ".cache/tessel/downloads"; }
};

// How the first download ends: a signal the program takes, or a kill.
struct Stop {
    std::string signal;  // TESSEL_KILL_SIGNAL: "INT", "TERM", or "" for SIGKILL
    int status;
};

std::ostream& operator<<(std::ostream& out, const Stop& stop) { return out << (stop.signal.empty() ? "KILL" : stop.signal); }

class StoppedDownload : public FirstDownload, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedDownload, TheDocumentsWrittenAreRecordedAndTheNextRunDownloadsTheRest) {
    const auto& stop = GetParam();
    const auto paths = benUploads(8);
    // What a killed run of an earlier download left in the folder of downloads in progress.
    fs::create_directories(annsDownloads());
    std::ofstream(annsDownloads() / "Xk2p9.io.kelvane.tessel.tmp.download").put('x');
    std::ofstream(annsDownloads() / "notes.txt").put('x');

    auto environment = fixtures::preloadEnvironment(fixtures::testingBin() / "libtessel-kill-at.so");
    environment["TESSEL_KILL_AT"] = "after-document";
    environment["TESSEL_KILL_AT_PASS"] = "3";
    environment["TESSEL_KILL_AT_FOLDER"] = ann->folder().string();
    if (!stop.signal.empty()) environment["TESSEL_KILL_SIGNAL"] = stop.signal;
    // The fetch brings a teammate's added documents down by itself.
    const auto stopped = ann->tesselWith(environment, {"fetch", "demo"});
    ASSERT_EQ(stopped.status, stop.status) << stopped.text() << logs();
    ASSERT_NE(stopped.err.find("kill-at: killed after-document"), std::string::npos) << stopped.text();
    if (!stop.signal.empty()) {
        EXPECT_NE(stopped.err.find("tessel: stopped by"), std::string::npos) << stopped.text();
        EXPECT_EQ(stopped.err.find("fatal signal"), std::string::npos) << stopped.text();
    }
    EXPECT_FALSE(fs::exists(annsDownloads() / "Xk2p9.io.kelvane.tessel.tmp.download"));
    EXPECT_TRUE(fs::exists(annsDownloads() / "notes.txt"));

    // Each document in the folder is the remote's revision, recorded so; none is left as changed on
    // both sides. A killed run saved nothing of its fetch: the documents it wrote are taken as
    // downloaded by the fetch run again.
    std::set<std::string> written;
    for (const auto& path : paths)
        if (fs::exists(ann->folder() / path)) written.insert(path);
    EXPECT_GE(written.size(), 3u);
    if (stop.signal.empty()) ann->ok({"fetch", "demo"});
    const auto states = statesOf(ann->ok({"status", "demo"}));
    EXPECT_EQ(states.count("bothChanged"), 0u) << ann->ok({"status", "demo"}).out << logs();
    for (const auto& path : written) {
        EXPECT_TRUE(asOrigin(path)) << path;
        EXPECT_TRUE(states.count("ok") && states.at("ok").contains(path)) << path << "\n" << ann->ok({"status", "demo"}).out << logs();
    }

    const auto again = ann->ok({"sync", "demo", "--download"});
    EXPECT_NE(again.out.find("up to date"), std::string::npos) << again.text();
    for (const auto& path : paths) EXPECT_TRUE(asOrigin(path)) << path;
    const auto after = statesOf(ann->ok({"status", "demo"}));
    EXPECT_EQ(after.size(), 1u) << ann->ok({"status", "demo"}).out;
    EXPECT_EQ(after.count("ok") ? after.at("ok").size() : 0u, paths.size());
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedDownload,
                         ::testing::Values(Stop{"INT", 128 + SIGINT}, Stop{"TERM", 128 + SIGTERM}, Stop{"", -SIGKILL}),
                         [](const ::testing::TestParamInfo<Stop>& info) { return info.param.signal.empty() ? std::string("KILL") : info.param.signal; });

TEST_F(FirstDownload, AProjectAddedOverItsDocumentsTakesTheSameAsDownloadedAndSettlesTheOthers) {
    writeDocument(ben->folder() / "Same.sketch", "Same");
    writeDocument(ben->folder() / "Mine.sketch", "Ben's");
    writeDocument(ben->folder() / "Theirs.sketch", "Ben's");
    commitIn(ben->ok({"sync", "demo", "--upload", "Three"}));
    ann->ok({"fetch", "demo"});
    ann->ok({"sync", "demo", "--download"});

    // Ann signs out forgetting her projects, changes two documents, and adds the project again.
    ann->ok({"logout", "--delete-data"});
    writeDocument(ann->folder() / "Mine.sketch", "Ann's");
    writeDocument(ann->folder() / "Theirs.sketch", "Ann's");
    ann->ok({"login", "--user", "ann@example.com"}, "ann-secret\n");
    ann->ok({"add-project", "demo", ann->folder().string()});

    // The download brings nothing down for the two and says so; the same document is up to date.
    const auto download = ann->tessel({"sync", "demo", "--download"});
    EXPECT_EQ(download.status, 1) << download.text() << logs();
    EXPECT_NE(download.err.find("Mine.sketch"), std::string::npos) << download.text();
    EXPECT_NE(download.err.find("Theirs.sketch"), std::string::npos) << download.text();
    EXPECT_EQ(download.err.find("Same.sketch"), std::string::npos) << download.text();
    EXPECT_NE(download.err.find("tessel resolve Demo PATH --mine|--theirs"), std::string::npos) << download.text();
    auto states = statesOf(ann->ok({"status", "demo"}));
    EXPECT_TRUE(states.count("ok") && states.at("ok").contains("Same.sketch")) << ann->ok({"status", "demo"}).out << logs();
    EXPECT_TRUE(asOrigin("Same.sketch"));

    // Her version of one goes aside for Ben's; hers of the other goes up over Ben's.
    const auto theirs = ann->ok({"resolve", "demo", "Theirs.sketch", "--theirs"});
    EXPECT_NE(theirs.out.find("Theirs (yours).sketch"), std::string::npos) << theirs.text();
    EXPECT_TRUE(asOrigin("Theirs.sketch"));
    EXPECT_EQ(program_support::layerProperty(ann->folder() / "Theirs (yours).sketch", "L1", "text"), "Ann's");
    const auto decided = root / "decisions.json";
    std::ofstream(decided) << R"({"L1": "local"})";
    const auto decisions = ann->tessel({"resolve", "demo", "Mine.sketch", "--decisions", decided.string()});
    EXPECT_EQ(decisions.status, 1) << decisions.text();
    EXPECT_NE(decisions.err.find("--mine"), std::string::npos) << decisions.text();
    ann->ok({"resolve", "demo", "Mine.sketch", "--mine"});
    const auto upload = commitIn(ann->ok({"sync", "demo", "--upload", "Ann's versions"}));
    EXPECT_EQ(trailers(upload), "Tessel-Added: \"Theirs (yours).sketch\"\nTessel-Modified: \"Mine.sketch\"") << logs();
    EXPECT_EQ(ann->ok({"sync", "demo", "--download"}).status, 0);
    states = statesOf(ann->ok({"status", "demo"}));
    EXPECT_EQ(states.size(), 1u) << ann->ok({"status", "demo"}).out;
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    EXPECT_EQ(program_support::layerProperty(ben->folder() / "Mine.sketch", "L1", "text"), "Ann's");
}

// `add-project` fetches, and its automatic download runs as after any fetch: a project added into an
// empty folder has the teammates' documents in it. `status` only reports: with a teammate's change
// fetched and not downloaded, and the setting that downloads such changes by itself turned on since,
// it lists the change and leaves the folder and the saved state as they were, however often it runs.
TEST_F(FirstDownload, AddingAProjectDownloadsAsAFetchDoesAndStatusWritesNothing) {
    const auto paths = benUploads(2);
    ann->ok({"remove-project", "demo"});
    const fs::path folder = root / "ann-again";
    ann->ok({"add-project", "demo", folder.string()});
    for (const auto& path : paths) EXPECT_EQ(program_support::layerProperty(folder / path, "L1", "text"), fs::path(path).stem().string()) << logs();

    writeDocument(ben->folder() / paths.front(), "Page 1, by Ben");
    ben->ok({"sync", "demo", "--upload", "Ben's page"});
    ann->ok({"fetch", "demo"});
    ann->ok({"settings", "autoUpdateModified", "true"});
    const auto document = fileText(folder / paths.front());
    const auto stateFile = tesselhost::HostFolders::underHome(ann->home()).stateFile();
    const auto saved = fileText(stateFile);
    for (int run = 0; run < 3; ++run) {
        const auto status = ann->ok({"status", "demo"});
        EXPECT_NE(status.out.find(paths.front() + "  [remoteChanged]"), std::string::npos) << status.out << logs();
        EXPECT_TRUE(fileText(folder / paths.front()) == document) << "the document written by status" << logs();
        EXPECT_TRUE(fileText(stateFile) == saved) << "the state written by status";
    }
    ann->ok({"sync", "demo", "--download"});
    EXPECT_EQ(program_support::layerProperty(folder / paths.front(), "L1", "text"), "Page 1, by Ben") << logs();
}
}  // namespace program_first_download_tests
