// The `tessel` program killed with SIGKILL at each stage of an upload, then run again: the next run
// needs nobody's help. The kill comes from a library preloaded into the program (testing/kill-at),
// which stands before the call that marks the stage; the repository and the folder are checked with
// stock git.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <tesselhost/HostFolders.h>
#include <tesseloverlay/Coding.h>
#include <tesseloverlay/RequestCommands.h>

#include "ClientSupport.h"
#include "GitSandbox.h"
#include "ProgramSupport.h"

namespace program_kill_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::logTail;
using program_support::ProgramRun;
using program_support::writeDocument;

// One kill: where it lands, whether the killed run's commit is then on the remote, what the designer
// does next, and whether she saves a document again before that.
struct KillCase {
    std::string stage;  // TESSEL_KILL_AT
    bool reachedRemote;
    std::string next;  // "sync" (the same upload again), "fetch" or "status"
    bool savedAgain = false;
};

std::ostream& operator<<(std::ostream& out, const KillCase& c) {
    return out << c.stage << " then " << c.next << (c.savedAgain ? " after a save" : "");
}

class UploadKills : public program_support::TwoDesigners {
protected:
    // The preload that kills the program at `stage` (at its `pass`th pass).
    static std::map<std::string, std::string> killAt(const std::string& stage, int pass = 1) {
        auto environment = fixtures::preloadEnvironment(fixtures::testingBin() / "libtessel-kill-at.so");
        environment["TESSEL_KILL_AT"] = stage;
        environment["TESSEL_KILL_AT_PASS"] = std::to_string(pass);
        return environment;
    }

    // Runs `tessel sync demo --upload comment [paths]` as Ann, killed at `stage`; fails the test unless
    // the kill came there.
    void killedUpload(const std::string& stage, const std::string& comment, const std::vector<std::string>& paths = {}) {
        std::vector<std::string> arguments{"sync", "demo", "--upload", comment};
        arguments.insert(arguments.end(), paths.begin(), paths.end());
        const auto killed = ann->tesselWith(killAt(stage), arguments);
        ASSERT_EQ(killed.status, -SIGKILL) << killed.text() << logs();
        ASSERT_NE(killed.err.find("kill-at: killed " + stage), std::string::npos) << killed.text();
    }

    std::string logs() const { return "\n--- Ann's log\n" + logTail(ann->home(), true); }

    // Stock git on Ann's own repository of the project (the one repository of her home).
    std::string annsGit(const std::string& args) const {
        for (const auto& entry : fs::directory_iterator(ann->home() / ".local/share/tessel/repositories"))
            if (entry.is_directory()) return testsupport::git(entry.path(), args);
        ADD_FAILURE() << "Ann has no repository";
        return {};
    }

    static std::string bytesOf(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Ann's two documents, uploaded as "Base"; its commit.
    std::string uploadBase() {
        writeDocument(ann->folder() / "Home.sketch", "Welcome");
        writeDocument(ann->folder() / "About.sketch", "About us");
        return commitIn(ann->ok({"sync", "demo", "--upload", "Base"}));
    }

    // After a fetch every document of Ann's is up to date, her folder holds the main branch's head,
    // and a later upload goes on from `head`.
    void expectSettledOn(const std::string& head) {
        ann->ok({"fetch", "demo"});
        const auto status = ann->ok({"status", "demo"});
        EXPECT_EQ(notOk(status.out), (std::vector<std::string>{})) << status.out << logs();
        expectFolderAsMaster();
        EXPECT_EQ(git("rev-parse master"), head);
        writeDocument(ann->folder() / "About.sketch", "About us, later");
        const auto later = commitIn(ann->ok({"sync", "demo", "--upload", "Later"}));
        if (later.empty()) return;
        EXPECT_EQ(git("rev-parse " + later + "^"), head);
        EXPECT_EQ(trailers(later), "Tessel-Modified: \"About.sketch\"");
    }


    // The documents of the main branch's head, as stock git lists them.
    std::set<std::string> documentsOfMaster() const {
        std::set<std::string> out;
        std::istringstream listed(git("ls-tree -r --name-only master"));
        for (std::string line; std::getline(listed, line);) {
            const auto end = line.find(".sketch/");
            if (end != std::string::npos) out.insert(line.substr(0, end + 7));
        }
        return out;
    }

    // Every document of Ann's folder holds, entry by entry and byte for byte, what stock git shows of
    // the main branch's head, and the folder holds every document the head has and no other.
    void expectFolderAsMaster() const {
        std::set<std::string> inFolder;
        for (const auto& entry : fs::recursive_directory_iterator(ann->folder())) {
            const auto relative = fs::relative(entry.path(), ann->folder()).string();
            if (relative.front() == '.' || entry.path().extension() != ".sketch" || !entry.is_regular_file()) continue;
            inFolder.insert(relative);
            SCOPED_TRACE(relative);
            const auto entries = fixtures::readArchive(entry.path());
            std::istringstream listed(git("ls-tree -r --name-only master " + testsupport::shellQuote(relative + "/")));
            std::size_t count = 0;
            for (std::string line; std::getline(listed, line);) {
                ++count;
                const auto name = line.substr(relative.size() + 1);
                ASSERT_TRUE(entries.contains(name)) << name;
                EXPECT_TRUE(entries.at(name) == testsupport::runGit(origin, "show " + testsupport::shellQuote("master:" + line)).out) << name;
            }
            EXPECT_EQ(entries.size(), count);
        }
        EXPECT_EQ(inFolder, documentsOfMaster());
    }

    // The document lines of `tessel status` whose state is not "ok", and the errors.
    std::vector<std::string> notOk(const std::string& status) const {
        std::vector<std::string> out;
        for (const auto& line : documentLines(status))
            if (stateOf(line) != "ok") out.push_back(line);
        return out;
    }

    // The lines of `tessel status` after the project's: a document's ("  <words>  <path>  [<state>]"),
    // and the error of the one before, if it has one ("      <error>").
    static std::vector<std::string> documentLines(const std::string& status) {
        std::vector<std::string> out;
        std::istringstream lines(status);
        std::string line;
        std::getline(lines, line);  // the project
        while (std::getline(lines, line)) out.push_back(line);
        return out;
    }

    // The state a document line names in its brackets; none for any other line.
    static std::string stateOf(const std::string& line) {
        if (line.empty() || line.back() != ']') return {};
        const auto open = line.rfind("  [");
        return open == std::string::npos ? std::string() : line.substr(open + 3, line.size() - open - 4);
    }

    // The document lines of `tessel status` whose state is neither "ok" nor a change of this folder
    // alone, and the errors.
    std::vector<std::string> notLocalChanges(const std::string& status) const {
        static const std::set<std::string> local{"ok", "added", "localChanged", "localDeleted", "localRenamed"};
        std::vector<std::string> out;
        for (const auto& line : documentLines(status))
            if (!local.contains(stateOf(line))) out.push_back(line);
        return out;
    }
};

class KilledUpload : public UploadKills, public ::testing::WithParamInterface<KillCase> {};

TEST_P(KilledUpload, TheNextRunCompletesTheUploadOnceAndLosesNothing) {
    const auto& c = GetParam();
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    writeDocument(ann->folder() / "About.sketch", "About us");
    writeDocument(ann->folder() / "Old.sketch", "To go");
    const auto base = commitIn(ann->ok({"sync", "demo", "--upload", "Base"}));

    // A change of every kind: one document modified, one removed, one moved, several added.
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    fs::remove(ann->folder() / "Old.sketch");
    fs::create_directories(ann->folder() / "pages");
    fs::rename(ann->folder() / "About.sketch", ann->folder() / "pages/About.sketch");
    for (int i = 1; i <= 6; ++i) writeDocument(ann->folder() / ("batch/Doc " + std::to_string(i) + ".sketch"), "Page " + std::to_string(i));
    std::string expected;
    {
        std::vector<std::string> lines{"Tessel-Modified: \"Home.sketch\"", "Tessel-Removed: \"Old.sketch\"",
                                       "Tessel-Renamed: \"About.sketch\" to \"pages/About.sketch\""};
        for (int i = 1; i <= 6; ++i) lines.push_back("Tessel-Added: \"batch/Doc " + std::to_string(i) + ".sketch\"");
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) expected += (expected.empty() ? "" : "\n") + line;
    }

    killedUpload(c.stage, "Second");
    if (HasFatalFailure()) return;
    // What the killed run left on the remote: nothing, or its whole commit on the base.
    std::string pushed;
    if (c.reachedRemote) {
        pushed = git("rev-parse master");
        EXPECT_EQ(git("rev-parse master^"), base);
        EXPECT_EQ(trailers(pushed), expected);
    } else {
        EXPECT_EQ(git("rev-parse master"), base);
    }
    if (c.savedAgain) writeDocument(ann->folder() / "Home.sketch", "Welcome back again", "#0000ff");

    // The next run needs nobody's help.
    const bool upToDate = c.stage == "after-state";
    ProgramRun first;
    if (c.next == "sync") {
        first = ann->tessel({"sync", "demo", "--upload", "Second"});
        if (upToDate) {
            EXPECT_EQ(first.status, 1) << first.text() << logs();
            EXPECT_NE(first.err.find("There is nothing to upload"), std::string::npos) << first.text();
        } else {
            ASSERT_EQ(first.status, 0) << first.text() << logs();
            const auto commit = commitIn(first);
            EXPECT_EQ(commit, git("rev-parse master"));
            if (c.reachedRemote && !c.savedAgain) {
                EXPECT_EQ(commit, pushed) << "the killed run's upload is this one";
            }
        }
    } else {
        first = ann->ok({c.next, "demo"});
        if (!c.reachedRemote) {
            // Nothing reached the remote: every document the killed run held is still this folder's
            // own change, never one of both sides, and the upload goes on from there.
            const auto status = ann->ok({"status", "demo"});
            EXPECT_EQ(notLocalChanges(status.out), (std::vector<std::string>{})) << status.out << logs();
            const auto upload = ann->ok({"sync", "demo", "--upload", "Second"});
            EXPECT_EQ(commitIn(upload), git("rev-parse master"));
        }
    }
    // The run says what it took up, whatever the command.
    const bool takenUp = c.reachedRemote && !upToDate;
    EXPECT_EQ(first.err.find("reached the remote before that run ended (commit " + pushed + ")") != std::string::npos, takenUp)
        << first.text();

    // The history holds each change once, on the base.
    const bool onTop = c.reachedRemote && c.savedAgain;
    EXPECT_EQ(git("log --format=%s master"), onTop ? "Second\nSecond\nBase" : "Second\nBase") << logs();
    const auto second = git("rev-parse " + std::string(onTop ? "master^" : "master"));
    EXPECT_EQ(git("rev-parse " + second + "^"), base);
    EXPECT_EQ(trailers(second), expected);
    if (c.reachedRemote) {
        EXPECT_EQ(second, pushed);
    }
    if (onTop) {
        EXPECT_EQ(trailers("master"), "Tessel-Modified: \"Home.sketch\"") << "only the document saved since";
    }
    // The save after the kill is kept, and uploaded (the folder is checked against the head below).
    if (c.savedAgain) {
        EXPECT_EQ(program_support::layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Welcome back again");
    }

    // Where the designer went on from there, her documents are up to date, never changed on both sides.
    if (c.next != "sync") {
        const auto status = ann->ok({"status", "demo"});
        EXPECT_EQ(notOk(status.out), (std::vector<std::string>{})) << status.out << logs();
    }
    ann->ok({"fetch", "demo"});
    const auto status = ann->ok({"status", "demo"});
    EXPECT_EQ(notOk(status.out), (std::vector<std::string>{})) << status.out << logs();
    expectFolderAsMaster();

    // Every later upload works.
    const auto before = git("rev-parse master");
    writeDocument(ann->folder() / "pages/About.sketch", "About us, again");
    const auto third = commitIn(ann->ok({"sync", "demo", "--upload", "Third"}));
    EXPECT_EQ(git("rev-parse " + third + "^"), before);
    EXPECT_EQ(trailers(third), "Tessel-Modified: \"pages/About.sketch\"");
}

INSTANTIATE_TEST_SUITE_P(Stages, KilledUpload,
                         ::testing::Values(KillCase{"before-commit", false, "sync"}, KillCase{"after-commit", false, "sync"},
                                           KillCase{"after-commit", false, "sync", true}, KillCase{"after-commit", false, "fetch"},
                                           KillCase{"before-commit", false, "status"}, KillCase{"after-push", true, "sync"},
                                           KillCase{"after-push", true, "sync", true}, KillCase{"after-push", true, "fetch"},
                                           KillCase{"after-tracking", true, "status"}, KillCase{"after-state", true, "sync"}),
                         [](const auto& info) {
                             std::string name;
                             for (char ch : info.param.stage + "_" + info.param.next + (info.param.savedAgain ? "_savedAgain" : ""))
                                 if (ch != '-') name += ch;
                             return name;
                         });

// The project's first upload, killed once it reached the remote: the branch had no commit to record,
// and the documents had no record in the saved state (the killed run was the first to see them).
TEST_F(UploadKills, AFirstUploadThatReachedTheRemoteIsTakenUpByTheNextRun) {
    for (int i = 1; i <= 4; ++i) writeDocument(ann->folder() / ("Doc " + std::to_string(i) + ".sketch"), "Page " + std::to_string(i));
    killedUpload("after-push", "First");
    if (HasFatalFailure()) return;
    const auto pushed = git("rev-parse master");
    EXPECT_EQ(git("rev-list --count master"), "1");

    const auto rerun = ann->ok({"sync", "demo", "--upload", "First"});
    EXPECT_EQ(commitIn(rerun), pushed) << rerun.text() << logs();
    EXPECT_EQ(git("rev-list --count master"), "1");
    EXPECT_EQ(notOk(ann->ok({"status", "demo"}).out), (std::vector<std::string>{})) << logs();
    expectFolderAsMaster();
    writeDocument(ann->folder() / "Doc 1.sketch", "Page one");
    const auto second = commitIn(ann->ok({"sync", "demo", "--upload", "Second"}));
    EXPECT_EQ(git("rev-parse " + second + "^"), pushed);
}

// A Ctrl-C that comes while an upload goes on does not take it back: the upload ends before the
// program does, and the stopped run names its commit (run again, the command finds nothing left).
TEST_F(UploadKills, AnUploadStoppedByAnInterruptNamesTheCommitItMade) {
    uploadBase();
    for (const std::string stage : {"after-commit", "after-push", "after-tracking"}) {
        SCOPED_TRACE(stage);
        writeDocument(ann->folder() / "Home.sketch", "Welcome, " + stage);
        auto environment = killAt(stage);
        environment["TESSEL_KILL_SIGNAL"] = "INT";
        const auto stopped = ann->tesselWith(environment, {"sync", "demo", "--upload", stage});
        ASSERT_EQ(stopped.status, 128 + SIGINT) << stopped.text() << logs();
        ASSERT_NE(stopped.err.find("kill-at: killed " + stage), std::string::npos) << stopped.text();
        EXPECT_NE(stopped.err.find("tessel: stopped by an interrupt"), std::string::npos) << stopped.text();
        EXPECT_EQ(git("log -1 --format=%s master"), stage);
        EXPECT_EQ(commitIn(stopped), git("rev-parse master")) << stopped.text() << logs();
        EXPECT_EQ(notOk(ann->ok({"status", "demo"}).out), (std::vector<std::string>{})) << logs();
    }
}

// A run killed in the middle of an upload leaves the documents it unpacked in its working folders;
// the next run clears them before it starts, and gives back its own.
TEST_F(UploadKills, TheNextRunClearsTheWorkingFoldersAKilledRunLeft) {
    uploadBase();
    const auto work = tesselhost::HostFolders::underHome(ann->home()).workFolders();
    auto left = [&] {
        std::string out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(work, ec), end; !ec && it != end; it.increment(ec)) out += it->path().string() + "\n";
        return out;
    };
    ASSERT_EQ(left(), "");
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    killedUpload("before-commit", "Second");
    if (HasFatalFailure()) return;
    ASSERT_NE(left(), "") << "the killed run left nothing to clear";

    const auto status = ann->ok({"status", "demo"});
    EXPECT_EQ(left(), "") << status.text() << logs();
    const auto second = commitIn(ann->ok({"sync", "demo", "--upload", "Second"}));
    EXPECT_FALSE(second.empty());
    EXPECT_EQ(left(), "") << logs();
}

// Run 1's upload reached the remote; run 2 cannot reach the remote (its bare repository is away) and
// so cannot tell whether it did: it commits nothing on the recorded head, says why, and leaves the
// folder and the repository as they were. Run 3, online, takes run 1's upload up as its own.
TEST_F(UploadKills, AnUploadWhoseOutcomeIsUnknownIsDecidedBeforeAnotherAndOnlyOnline) {
    const auto base = uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    killedUpload("after-push", "Second");
    if (HasFatalFailure()) return;
    const auto pushed = git("rev-parse master");
    ASSERT_EQ(git("rev-parse master^"), base);
    const auto saved = bytesOf(ann->folder() / "Home.sketch");

    const fs::path away = root / "origin-away.git";
    fs::rename(origin, away);
    const auto offline = ann->tessel({"sync", "demo", "--upload", "Second"});
    fs::rename(away, origin);
    EXPECT_EQ(offline.status, 1) << offline.text() << logs();
    EXPECT_NE(offline.err.find("The upload of Demo did not happen: an earlier upload, \"Second\" (commit " + pushed +
                               "), may have reached the remote"),
              std::string::npos)
        << offline.text();
    EXPECT_EQ(annsGit("rev-parse master"), pushed) << "the repository's branch still holds run 1's upload";
    EXPECT_EQ(bytesOf(ann->folder() / "Home.sketch"), saved);
    EXPECT_EQ(git("rev-parse master"), pushed);

    const auto online = ann->tessel({"sync", "demo", "--upload", "Second"});
    ASSERT_EQ(online.status, 0) << online.text() << logs();
    EXPECT_EQ(commitIn(online), pushed) << "run 1's upload is this one";
    EXPECT_NE(online.err.find("reached the remote before that run ended (commit " + pushed + ")"), std::string::npos) << online.text();
    EXPECT_EQ(git("log --format=%s master"), "Second\nBase");
    expectSettledOn(pushed);
}

// Run 1's upload reached the remote; a watch starts while the remote cannot be reached, so its start
// cannot take the upload up. Once the remote is back, what comes first takes it up as this designer's
// own: the periodic fetch (before, it read the upload in as a teammate's change, and the document read
// "changed here and by a teammate" from then on), or the editor's sync of the document (before, the
// upload took the earlier one up and then refused the row it had read before: "not ready to upload").
struct OfflineWatch {
    std::string name;
    bool editorSyncs;  // the editor asks for the sync; else the periodic fetch comes first
};

void PrintTo(const OfflineWatch& c, std::ostream* out) { *out << c.name; }

class WatchStartedOffline : public UploadKills, public ::testing::WithParamInterface<OfflineWatch> {};

TEST_P(WatchStartedOffline, TakesTheUploadUpOnceTheRemoteIsBack) {
    const auto& c = GetParam();
    uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    killedUpload("after-push", "Second");
    if (HasFatalFailure()) return;
    const auto pushed = git("rev-parse master");
    const std::string port = "tessel-offline-" + std::to_string(::getpid());
    ann->ok({"settings", "machServer", port});
    ann->ok({"settings", "fetchInterval", c.editorSyncs ? "3600" : "1"});

    const fs::path away = root / "origin-away.git";
    fs::rename(origin, away);
    auto watch = ann->start({"watch"});
    const bool failedOffline = watch->waitForOutput(
        [](const std::string&, const std::string& err) { return err.find("tessel: Fetching Demo failed") != std::string::npos; });
    fs::rename(away, origin);
    ASSERT_TRUE(failedOffline) << watch->err() << logs();
    const std::string tookUp = "reached the remote before that run ended (commit " + pushed + ")";
    if (c.editorSyncs) {
        client_support::RawClient editor(port);
        ASSERT_TRUE(editor.send(tesseloverlay::toDict(tesseloverlay::RequestCommands(
            tesseloverlay::RequestCommands::syncDocument{*tesseloverlay::URL::fileURL((ann->folder() / "Home.sketch").string())}))));
        EXPECT_TRUE(watch->waitForOutput([&](const std::string& out, const std::string&) {
            return out.find("Demo: uploaded Home.sketch in commit " + pushed) != std::string::npos || out.find("not ready") != std::string::npos;
        }));
        EXPECT_NE(watch->out().find("Demo: uploaded Home.sketch in commit " + pushed), std::string::npos) << watch->out() << logs();
    } else {
        // The offline fetches said why they did not happen, each in one line.
        EXPECT_NE(watch->err().find("an earlier upload, \"Second\" (commit " + pushed + "), may have reached the remote"), std::string::npos)
            << watch->err();
    }
    EXPECT_TRUE(watch->waitForOutput([&](const std::string&, const std::string& err) { return err.find(tookUp) != std::string::npos; }))
        << watch->err() << logs();
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
    EXPECT_EQ(git("log --format=%s master"), "Second\nBase");
    expectSettledOn(pushed);
}

INSTANTIATE_TEST_SUITE_P(FirstOnline, WatchStartedOffline,
                         ::testing::Values(OfflineWatch{"PeriodicFetch", false}, OfflineWatch{"EditorSync", true}),
                         [](const auto& info) { return info.param.name; });

// A run killed while it held the branch's reference lock leaves the lock behind. The next upload's
// take-back of a commit that never reached the remote removes a lock nobody can be using (before, it
// failed on it, every time, saying the commit "may have reached the remote"); a lock still in use stops
// the upload, which says the failure is this machine's, not the remote's.
class LockLeftBehind : public UploadKills, public ::testing::WithParamInterface<bool> {};

TEST_P(LockLeftBehind, TheTakeBackClearsAStaleLockAndTellsALocalFailure) {
    const bool inUse = GetParam();
    const auto base = uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    killedUpload("after-commit", "Second");
    if (HasFatalFailure()) return;
    ASSERT_EQ(git("rev-parse master"), base);
    const auto unpushed = annsGit("rev-parse master");
    const fs::path lock = fs::path(annsGit("rev-parse --absolute-git-dir")) / "refs/heads/master.lock";
    std::ofstream holder(lock);
    holder << unpushed << '\n' << std::flush;
    if (!inUse) {
        holder.close();
        fs::last_write_time(lock, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    }

    const auto run = ann->tessel({"sync", "demo", "--upload", "Second"});
    if (inUse) {
        EXPECT_EQ(run.status, 1) << run.text() << logs();
        EXPECT_NE(run.err.find("The upload of Demo did not happen: an earlier upload, \"Second\" (commit " + unpushed +
                               "), is not recorded yet, and taking it up failed on this machine, not on the remote"),
                  std::string::npos)
            << run.text();
        EXPECT_EQ(run.err.find("may have reached the remote"), std::string::npos) << run.text();
        EXPECT_EQ(annsGit("rev-parse master"), unpushed);
        holder.close();
        fs::remove(lock);
        return;
    }
    ASSERT_EQ(run.status, 0) << run.text() << logs();
    EXPECT_FALSE(fs::exists(lock));
    const auto second = commitIn(run);
    EXPECT_EQ(git("rev-parse master"), second);
    EXPECT_EQ(git("rev-parse " + second + "^"), base);
    EXPECT_EQ(trailers(second), "Tessel-Modified: \"Home.sketch\"");
    expectSettledOn(second);
}

INSTANTIATE_TEST_SUITE_P(Locks, LockLeftBehind, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("InUse") : std::string("LeftBehind"); });

// A document the killed upload added, deleted before the next run: taken up, it reads as deleted here
// (as a modified document deleted the same way does), and the next upload removes it from the remote.
// Before, it read "new from a teammate", and a download brought it back.
TEST_F(UploadKills, ADocumentTheUploadAddedAndDeletedSinceReadsAsDeletedHere) {
    uploadBase();
    writeDocument(ann->folder() / "New.sketch", "New page");
    killedUpload("after-push", "Second");
    if (HasFatalFailure()) return;
    const auto pushed = git("rev-parse master");
    ASSERT_EQ(trailers(pushed), "Tessel-Added: \"New.sketch\"");
    fs::remove(ann->folder() / "New.sketch");

    const auto status = ann->ok({"status", "demo"});
    EXPECT_NE(status.err.find("(commit " + pushed + ")"), std::string::npos) << status.text();
    const auto changed = notOk(status.out);
    ASSERT_EQ(changed.size(), 1u) << status.out << logs();
    EXPECT_NE(changed[0].find("New.sketch"), std::string::npos) << status.out;
    EXPECT_EQ(stateOf(changed[0]), "localDeleted") << status.out;

    const auto removal = commitIn(ann->ok({"sync", "demo", "--upload", "Remove New"}));
    EXPECT_EQ(git("rev-parse " + removal + "^"), pushed);
    EXPECT_EQ(trailers(removal), "Tessel-Removed: \"New.sketch\"");
    EXPECT_FALSE(fs::exists(ann->folder() / "New.sketch"));
    expectSettledOn(removal);
}

// A re-run naming its documents after its upload reached the remote: a named document that upload
// took has no row any more, and is that upload's; a named document changed since is uploaded on top.
struct NamedRerun {
    std::string name;
    std::vector<std::string> named;  // the re-run's paths
    bool uploadsAgain;               // About.sketch is named and uploaded as a commit of its own
};

void PrintTo(const NamedRerun& c, std::ostream* out) { *out << c.name; }

class NamedRerunAfterKill : public UploadKills, public ::testing::WithParamInterface<NamedRerun> {};

TEST_P(NamedRerunAfterKill, ReportsTheEarlierUploadAndUploadsOnlyWhatIsLeft) {
    const auto& c = GetParam();
    const auto base = uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    writeDocument(ann->folder() / "About.sketch", "About us, again");
    killedUpload("after-push", "Second", {"Home.sketch"});
    if (HasFatalFailure()) return;
    const auto pushed = git("rev-parse master");
    ASSERT_EQ(trailers(pushed), "Tessel-Modified: \"Home.sketch\"");

    std::vector<std::string> arguments{"sync", "demo", "--upload", "Second"};
    arguments.insert(arguments.end(), c.named.begin(), c.named.end());
    const auto rerun = ann->tessel(arguments);
    ASSERT_EQ(rerun.status, 0) << rerun.text() << logs();
    EXPECT_NE(rerun.err.find("reached the remote before that run ended (commit " + pushed + ")"), std::string::npos) << rerun.text();
    const auto commit = commitIn(rerun);
    if (c.uploadsAgain) {
        EXPECT_EQ(git("rev-parse " + commit + "^"), pushed);
        EXPECT_EQ(trailers(commit), "Tessel-Modified: \"About.sketch\"");
    } else {
        EXPECT_EQ(commit, pushed) << "the earlier upload is this one";
        // The document it did not name is still this folder's own change.
        const auto status = ann->ok({"status", "demo"});
        EXPECT_EQ(notOk(status.out).size(), 1u) << status.out;
        EXPECT_EQ(notLocalChanges(status.out), (std::vector<std::string>{})) << status.out << logs();
    }
    EXPECT_EQ(git("rev-parse master"), commit);
    EXPECT_EQ(git("rev-parse " + pushed + "^"), base);
}

INSTANTIATE_TEST_SUITE_P(Paths, NamedRerunAfterKill,
                         ::testing::Values(NamedRerun{"TheSameDocument", {"Home.sketch"}, false},
                                           NamedRerun{"ItAndAnotherChanged", {"Home.sketch", "About.sketch"}, true}),
                         [](const auto& info) { return info.param.name; });

// A named re-run after a chain of two uploads the records never took (the state file is of before
// both): one named document was taken up by the first of them, the other is changed on both sides.
// The run names the commit that took the first, and fails naming the other. Before, it said "Uploaded
// commit" with the last commit of the chain and ended as if both were uploaded.
TEST_F(UploadKills, ANamedReRunNamesTheCommitThatTookADocumentAndTheDocumentItDidNotUpload) {
    uploadBase();
    writeDocument(ann->folder() / "Old.sketch", "Old page");
    ann->ok({"sync", "demo", "--upload", "Old"});
    // Ben changes Old.sketch; Ann changes it too, and fetches: it is changed on both sides.
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "Old.sketch", "Ben's old page", "#0000ff");
    ben->ok({"sync", "demo", "--upload", "Ben's old"});
    writeDocument(ann->folder() / "Old.sketch", "Ann's old page", "#00ff00");
    ann->ok({"fetch", "demo"});
    {
        const auto status = ann->ok({"status", "demo"});
        const auto lines = documentLines(status.out);
        const auto old = std::find_if(lines.begin(), lines.end(), [](const auto& line) { return line.find("Old.sketch") != std::string::npos; });
        ASSERT_NE(old, lines.end()) << status.out;
        ASSERT_TRUE(stateOf(*old) == "bothChanged" || stateOf(*old) == "conflict") << status.out << logs();
    }
    const auto stateFile = ann->home() / ".local/state/tessel/state.json";
    const auto before = bytesOf(stateFile);

    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "First", "Home.sketch"}));
    writeDocument(ann->folder() / "About.sketch", "About us, again");
    killedUpload("after-push", "Second", {"About.sketch"});
    if (HasFatalFailure()) return;
    const auto second = git("rev-parse master");
    ASSERT_EQ(git("rev-parse master^"), first);
    std::ofstream(stateFile, std::ios::binary | std::ios::trunc) << before;

    const auto rerun = ann->tessel({"sync", "demo", "--upload", "Again", "Home.sketch", "Old.sketch"});
    EXPECT_NE(rerun.err.find("(commit " + first + ")"), std::string::npos) << rerun.text();
    EXPECT_NE(rerun.err.find("(commit " + second + ")"), std::string::npos) << rerun.text();
    EXPECT_EQ(rerun.status, 1) << rerun.text() << logs();
    EXPECT_EQ(commitIn(rerun), first) << rerun.text();
    EXPECT_NE(rerun.err.find("Not uploaded: Old.sketch is changed on both sides: settle it with \"tessel resolve Demo Old.sketch"), std::string::npos) << rerun.text();
    EXPECT_EQ(git("rev-parse master"), second);
}

// An upload the watch took up as it started (killed after its push, unrecorded) is no outcome of a
// later command typed beside the watch: a named upload of the same document, changed on both sides
// since, fails as it fails alone. Before, it printed the commit the watch had taken up and ended with 0.
TEST_F(UploadKills, AnUploadTheWatchTookUpIsNoOutcomeOfALaterCommand) {
    uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    killedUpload("after-push", "Killed", {"Home.sketch"});
    if (HasFatalFailure()) return;
    const auto killed = git("rev-parse master");
    const std::string port = "tessel-taken-" + std::to_string(::getpid());
    ann->ok({"settings", "machServer", port});
    ann->ok({"settings", "fetchInterval", "3600"});
    auto watch = ann->start({"watch"});
    ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
        << watch->err();
    EXPECT_NE(watch->err().find("(commit " + killed + ")"), std::string::npos) << watch->err() << logs();

    // Ben changes the document, and so does Ann: it is changed on both sides.
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
    ben->ok({"sync", "demo", "--upload", "Ben's"});
    writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
    ann->ok({"fetch", "demo"});
    const auto beside = ann->tessel({"sync", "demo", "--upload", "Mine", "Home.sketch"});
    EXPECT_EQ(beside.status, 1) << beside.text() << logs();
    EXPECT_EQ(beside.out.find("Uploaded commit"), std::string::npos) << beside.text();
    EXPECT_NE(beside.err.find("tessel: None of the documents has changes to upload"), std::string::npos) << beside.text();
    EXPECT_EQ(watch->stop().status, 0);
    const auto alone = ann->tessel({"sync", "demo", "--upload", "Mine", "Home.sketch"});
    EXPECT_EQ(beside.status, alone.status) << alone.text();
    EXPECT_EQ(beside.out, alone.out);
    EXPECT_EQ(beside.err, alone.err);
}

// `watch` runs the syncs its clients ask for back to back, and a kill at the second push leaves that
// upload unrecorded. With the state file of before both uploads (as a run whose state writes failed
// leaves it) the first is unrecorded too: the next run takes up each, in order.
class WatchedUploadsKilled : public UploadKills, public ::testing::WithParamInterface<bool> {};

TEST_P(WatchedUploadsKilled, TheNextRunTakesUpEveryUploadTheRecordsNeverTook) {
    const bool stateOfBefore = GetParam();
    const auto base = uploadBase();
    writeDocument(ann->folder() / "Home.sketch", "Welcome back", "#00ff00");
    writeDocument(ann->folder() / "About.sketch", "About us, again");
    const auto stateFile = ann->home() / ".local/state/tessel/state.json";
    const auto before = bytesOf(stateFile);
    const std::string port = "tessel-kill-" + std::to_string(::getpid());
    ann->ok({"settings", "machServer", port});

    auto watch = ann->startWith(killAt("after-push", 2), {"watch"});
    ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
        << watch->err();
    client_support::RawClient editor(port);
    for (const auto* name : {"Home.sketch", "About.sketch"})
        ASSERT_TRUE(editor.send(tesseloverlay::toDict(tesseloverlay::RequestCommands(
            tesseloverlay::RequestCommands::syncDocument{*tesseloverlay::URL::fileURL((ann->folder() / name).string())}))));
    ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("kill-at: killed after-push") != std::string::npos; },
                                     std::chrono::seconds(120)))
        << watch->out() << watch->err() << logs();
    const auto killed = watch->stop();
    ASSERT_EQ(killed.status, -SIGKILL) << killed.text();
    const auto second = git("rev-parse master");
    const auto first = git("rev-parse master^");
    ASSERT_EQ(git("rev-parse master^^"), base);
    EXPECT_EQ(git("log --format=%s master"), "Update About.sketch\nUpdate Home.sketch\nBase");
    if (stateOfBefore) {
        std::ofstream out(stateFile, std::ios::binary | std::ios::trunc);
        out << before;
    }

    const auto next = ann->ok({"status", "demo"});
    EXPECT_NE(next.err.find("(commit " + second + ")"), std::string::npos) << next.text() << logs();
    EXPECT_EQ(next.err.find("(commit " + first + ")") != std::string::npos, stateOfBefore) << next.text();
    EXPECT_EQ(notOk(next.out), (std::vector<std::string>{})) << next.out << logs();
    expectSettledOn(second);
}

INSTANTIATE_TEST_SUITE_P(States, WatchedUploadsKilled, ::testing::Bool(),
                         [](const auto& info) { return info.param ? std::string("StateOfBeforeBoth") : std::string("StateAsWritten"); });

}  // namespace program_kill_tests
