// The `tessel` program as a desktop session runs it for weeks: stopped while a tool works, its log
// kept to a bounded size, documents with entries of every kind merged on download, and the keychain's
// session going away and coming back.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/Png.h>
#include <nlohmann/json.hpp>
#include <tesselhost/HostFolders.h>
#include <tesselmodel/BundleId.h>

#include "ProgramSupport.h"

namespace program_session_tests {

namespace fs = std::filesystem;
using program_support::commitIn;
using program_support::layerProperty;
using program_support::logTail;
using program_support::writeDocument;

// Waits (bounded) until `done` holds, looking every 20 ms.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Whether the process `pid` exists and has not ended (a zombie has ended).
bool processRuns(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

class SessionProject : public program_support::TwoDesigners {
protected:
    std::string logs() const {
        return "\n--- Ann's log\n" + logTail(ann->home(), true) + "--- Ben's log\n" + logTail(ben->home(), true);
    }

    // Home.sketch changed by both: Ann's change uploaded, Ben's still only in his folder, fetched.
    void changedOnBothSides() {
        writeDocument(ann->folder() / "Home.sketch", "Welcome");
        ann->ok({"sync", "demo", "--upload", "First"});
        ben->ok({"fetch", "demo"});
        ben->ok({"sync", "demo", "--download"});
        writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
        writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
        ann->ok({"sync", "demo", "--upload", "Ann's title"});
        ben->ok({"fetch", "demo"});
        ben->ok({"sync", "demo"});
    }
};

// A command stopped by a signal while the document tool merges for it ends the tool and waits for it:
// no tool is left behind writing into the caches.
TEST_F(SessionProject, AStoppedCommandEndsTheToolItStarted) {
    changedOnBothSides();
    const auto decisions = root / "decisions.json";
    std::ofstream(decisions) << R"({"L1": "remote", "L2": "local"})";
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const auto record = root / ("runs-" + std::to_string(signal) + ".jsonl");
        const auto gate = root / ("gate-" + std::to_string(signal));
        // The merge waits at the gate until the test opens it, or for two minutes.
        auto resolving = ben->startWith({{"FAKE_DIFFTOOL_RECORD", record.string()},
                                         {"FAKE_DIFFTOOL_ONLY", "merge"},
                                         {"FAKE_DIFFTOOL_WAIT_FOR", gate.string()}},
                                        {"resolve", "demo", "Home.sketch", "--decisions", decisions.string()});
        int merger = 0;
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(record);
            for (std::string line; std::getline(in, line);) {
                const auto run = nlohmann::json::parse(line);
                if (run["argv"][0] == "merge") merger = run["pid"].get<int>();
            }
            return merger > 0;
        })) << logs();
        const auto stopped = resolving->stop(signal);
        EXPECT_TRUE(stopped.status == -signal || stopped.status == 128 + signal) << stopped.text();
        const bool left = processRuns(merger);
        std::ofstream(gate).put('\n');
        EXPECT_FALSE(left) << "the merge outlived the program" << logs();
        EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ben");
    }
    // The next run finds nothing in its way.
    ben->ok({"resolve", "demo", "Home.sketch", "--decisions", decisions.string()});
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann") << logs();
}


// The first line of a file ("" when it cannot be read).
std::string firstLine(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// A watch that fetches every second, for long enough to fill its log several times over at a small
// `logLimit`: the log moves aside at the limit, three old logs are kept, and older ones are dropped.
TEST_F(SessionProject, TheLogIsMovedAsideAtItsLimitAndThreeOldOnesAreKept) {
    constexpr std::uintmax_t limit = 4000;
    writeDocument(ann->folder() / "Home.sketch", "Home");
    ann->ok({"sync", "demo", "--upload", "First"});
    ann->ok({"settings", "fetchInterval", "1"});
    ann->ok({"settings", "logLimit", std::to_string(limit)});
    const auto state = tesselhost::HostFolders::underHome(ann->home()).state;
    const auto log = [&](int index) { return state / (index == 0 ? std::string("tessel.log") : "tessel.log." + std::to_string(index)); };

    auto watch = ann->start({"watch"});
    // The third old log appears, and then moves out of the way of a newer one: at least four turns.
    std::string oldest;
    ASSERT_TRUE(eventually([&] { return (oldest = firstLine(log(3))) != ""; }, std::chrono::seconds(120))) << watch->err() << logs();
    ASSERT_TRUE(eventually([&] { return firstLine(log(3)) != oldest; }, std::chrono::seconds(120))) << watch->err() << logs();
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();

    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(state))
        if (entry.path().filename().string().starts_with("tessel.log")) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"tessel.log", "tessel.log.1", "tessel.log.2", "tessel.log.3"}));
    for (int index = 0; index <= 3; ++index) {
        EXPECT_LE(fs::file_size(log(index)), limit) << log(index);
        // Each file goes on where the older one stopped (their lines start with the time, to the millisecond).
        if (index < 3) {
            EXPECT_LE(firstLine(log(index + 1)).substr(0, 24), firstLine(log(index)).substr(0, 24)) << index;
        }
    }
    // What was dropped is in none of them.
    for (int index = 0; index <= 3; ++index) {
        std::ifstream in(log(index));
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(text.find(oldest), std::string::npos) << log(index);
    }
}

// A document with entries the diff tool does not read (an image here). A download that merges a
// teammate's change into it keeps them; a tool that loses them fails the download with the reason,
// and the designer's document stays as it was.
TEST_F(SessionProject, AMergeOnDownloadKeepsTheImagesOfADocument) {
    const std::string image = fixtures::solidPng(4, 4, 200, 10, 10);
    auto writeWithImage = [&](const fs::path& path, const std::string& title, const std::string& fill) {
        auto document = fixtures::sampleDocument();
        document.meta.app = tessel::BundleId::sketch().rawValue;
        document.find("L1")->properties["text"] = title;
        document.find("L2")->properties["fill"] = fill;
        document.otherEntries["images/photo.png"] = image;
        fixtures::writeDocument(document, path);
    };
    writeWithImage(ann->folder() / "Home.sketch", "Welcome", "#ff0000");
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    ASSERT_EQ(fixtures::readArchive(ben->folder() / "Home.sketch").count("images/photo.png"), 1u) << logs();

    // Ann changes the title, Ben the box: no conflict, merged on Ben's download.
    writeWithImage(ann->folder() / "Home.sketch", "Welcome, Ann", "#ff0000");
    ann->ok({"sync", "demo", "--upload", "Ann's title"});
    writeWithImage(ben->folder() / "Home.sketch", "Welcome", "#0000ff");
    const auto bensOwn = fixtures::readArchive(ben->folder() / "Home.sketch");
    ben->ok({"fetch", "demo"});

    const auto lossy = ben->tesselWith({{"FAKE_DIFFTOOL_DROP_ENTRIES", "1"}}, {"sync", "demo", "--download"});
    EXPECT_NE(lossy.status, 0) << lossy.text();
    EXPECT_NE(lossy.err.find("images/photo.png"), std::string::npos) << lossy.text() << logs();
    EXPECT_TRUE(fixtures::readArchive(ben->folder() / "Home.sketch") == bensOwn) << "Ben's document was replaced";
    EXPECT_EQ(ben->ok({"status", "demo"}).out.find("up to date"), std::string::npos);

    ben->ok({"sync", "demo", "--download"});
    const auto merged = fixtures::readArchive(ben->folder() / "Home.sketch");
    ASSERT_EQ(merged.count("images/photo.png"), 1u) << logs();
    EXPECT_TRUE(merged.at("images/photo.png") == image);
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann") << logs();
    EXPECT_EQ(layerProperty(ben->folder() / "Home.sketch", "L2", "fill"), "#0000ff") << logs();
    // His upload keeps the image in the repository for everyone.
    ben->ok({"sync", "demo", "--upload", "Ben's box"});
    EXPECT_NE(git("ls-tree -r --name-only master Home.sketch/").find("Home.sketch/images/photo.png"), std::string::npos);
}

// The Secret Service's session goes away while `watch` runs, and comes back. Meanwhile the fetches say
// that the keychain cannot be read, not that the web service refused the sign-in, which it never did;
// once the session is back, the watch fetches again with the same sign-in.
TEST_F(SessionProject, AKeychainOutageIsNamedAndTheSignInOutlivesIt) {
    writeDocument(ann->folder() / "Home.sketch", "Home");
    ann->ok({"sync", "demo", "--upload", "First"});
    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    ann->ok({"settings", "fetchInterval", "1"});
    // Ann's desktop session: a copy of her keyring on a bus that can end and start again at one address.
    const auto desktop = root / "desktop-session";
    fs::create_directories(desktop);
    fs::copy(root / "ann-keyring" / "keyrings", desktop / "keyrings", fs::copy_options::recursive);
    const auto socket = desktop / "bus";
    auto session = std::make_unique<program_support::PrivateSession>(desktop, socket);
    auto watch = ann->startWith({{"DBUS_SESSION_BUS_ADDRESS", session->address()}, {"TESSEL_TRACE_ACTIONS", "1"}}, {"watch"});
    auto logged = [&](const std::vector<std::string>& texts) { return !program_support::logLines(ann->home(), texts).empty(); };
    ASSERT_TRUE(eventually([&] { return logged({"\"updateLocalFiles\""}); })) << watch->err();

    session.reset();
    ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("keychain") != std::string::npos; }))
        << watch->err() << logs();
    EXPECT_NE(watch->err().find("The keychain (the Secret Service of your session) cannot be read"), std::string::npos) << watch->err();

    session = std::make_unique<program_support::PrivateSession>(desktop, socket);
    writeDocument(ben->folder() / "News.sketch", "News");
    const std::string commit = commitIn(ben->ok({"sync", "demo", "--upload", "News"}));
    EXPECT_TRUE(eventually([&] { return logged({"updateHead", commit}); })) << "the watch did not fetch again" << watch->err() << logs();
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
    for (const auto& text : {stopped.out, stopped.err, logTail(ann->home(), true)}) {
        EXPECT_EQ(text.find("Signed out"), std::string::npos) << text;
        EXPECT_EQ(text.find("no longer accepts your sign-in"), std::string::npos) << text;
    }
    ann->ok({"fetch", "demo"});
}

}  // namespace program_session_tests
