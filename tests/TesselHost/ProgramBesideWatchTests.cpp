// `tessel` beside a running `tessel watch` on the same home: every command runs in the watch, as its
// client, and ends with the words and the exit status it has alone; a dialog goes to whoever can
// answer it, and where nobody can, what it would have done is not done and the watch says why.

#include <unistd.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include <fixtures/TestingPrograms.h>
#include <tesseloverlay/MenuElement.h>
#include <tesseloverlay/RequestCommands.h>
#include <tesselmodel/BundleId.h>

#include "ClientSupport.h"
#include "ProgramSupport.h"

namespace program_beside_watch_tests {

namespace fs = std::filesystem;
using client_support::RawClient;
using program_support::commitIn;
using program_support::layerProperty;
using program_support::logTail;
using program_support::ProgramRun;
using program_support::RunningProgram;
using program_support::writeDocument;
using tesseloverlay::Json;
using tesseloverlay::MenuElement;
using tesseloverlay::RequestCommands;

class BesideAWatch : public program_support::TwoDesigners {
protected:
    // Ann's watch, on a port of this test, fetching only as it starts; `options` go before the command,
    // `environment` is added to the watch's.
    void startWatch(std::vector<std::string> options = {}, const std::map<std::string, std::string>& environment = {}) {
        ann->ok({"settings", "machServer", port});
        ann->ok({"settings", "fetchInterval", "3600"});
        options.push_back("watch");
        watch = ann->startWith(environment, options);
        ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
            << watch->err();
    }
    std::string logs() const { return "\n--- Ann's log\n" + logTail(ann->home(), true); }

    // A library preloaded into the watch holds the thread that looks at the document `name` (the first
    // look after `pass` others, once armed) until the test releases it: the watch is then busy with
    // work for as long as the test wants (at most a minute).
    std::map<std::string, std::string> stallAt(const std::string& name) {
        fs::create_directories(stall);
        auto environment = fixtures::preloadEnvironment(fixtures::testingBin() / "libtessel-stall-at.so");
        environment["TESSEL_STALL_NAME"] = name;
        environment["TESSEL_STALL_FOLDER"] = stall.string();
        return environment;
    }
    // Arms the stall once the watch's first turn (its fetch and automatic download) is over: a command
    // that changes something waits for it, as this fetch does.
    void arm(int pass = 0) const {
        ann->ok({"fetch", "demo"});
        std::ofstream(stall / "armed") << pass;
    }
    bool stalled() const { return program_support::eventually([&] { return fs::exists(stall / "stalled"); }, std::chrono::seconds(30)); }
    void release() const { std::ofstream(stall / "release"); }
    // The watch logged that `times` commands `name` of its clients ended.
    bool commandsEnded(const std::string& name, std::size_t times) const {
        return program_support::eventually(
            [&] { return program_support::logLines(ann->home(), {"The command \"tessel " + name + "\" of a client", "ended"}).size() >= times; },
            std::chrono::seconds(60));
    }

    const std::string port = "tessel-beside-" + std::to_string(::getpid());
    const fs::path stall = root / "stall";
    std::unique_ptr<RunningProgram> watch;
};

TEST_F(BesideAWatch, CommandsRunInTheWatchWithTheWordsAndStatusTheyHaveAlone) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    startWatch();
    if (HasFatalFailure()) return;

    // Ann's status, upload, fetch and resolve, with the watch serving her home.
    const auto added = ann->ok({"status", "demo"});
    EXPECT_NE(added.out.find("new here, not uploaded            Home.sketch  [added]"), std::string::npos) << added.text() << logs();
    const auto first = commitIn(ann->ok({"sync", "demo", "--upload", "First"}));
    EXPECT_EQ(git("rev-parse master"), first) << logs();

    ben->ok({"fetch", "demo"});
    ben->ok({"sync", "demo", "--download"});
    writeDocument(ben->folder() / "Home.sketch", "Welcome, Ben", "#0000ff");
    const auto bens = commitIn(ben->ok({"sync", "demo", "--upload", "Ben's"}));
    writeDocument(ann->folder() / "Home.sketch", "Welcome, Ann");
    const auto fetched = ann->ok({"fetch", "demo"});
    EXPECT_NE(fetched.out.find("Fetched Demo [master]"), std::string::npos) << fetched.text() << logs();
    const auto screen = ann->ok({"sync", "demo"});
    EXPECT_NE(screen.out.find("changed on both sides, to settle  Home.sketch  [conflict]"), std::string::npos) << screen.text() << logs();
    // The document's path is taken from the folder the command was typed in, not the watch's.
    const auto resolved = ann->tesselIn(ann->folder(), {"resolve", "demo", "Home.sketch", "--mine"});
    EXPECT_EQ(resolved.status, 0) << resolved.text() << logs();
    EXPECT_NE(resolved.out.find("Resolved Home.sketch; \"tessel sync demo --upload COMMENT\" uploads it"), std::string::npos) << resolved.text();
    const auto merged = commitIn(ann->ok({"sync", "demo", "--upload", "Ann's over Ben's"}));
    EXPECT_EQ(git("rev-parse master"), merged) << logs();
    EXPECT_EQ(git("rev-parse master^"), bens) << logs();
    EXPECT_EQ(layerProperty(ann->folder() / "Home.sketch", "L1", "text"), "Welcome, Ann");

    // The same commands give the same output and status beside the watch as alone, failures and
    // usage errors included.
    const std::vector<std::vector<std::string>> commands{{"status", "demo"},
                                                         {"sync", "demo"},
                                                         {"sync", "nowhere"},
                                                         {"status", "--what"},
                                                         {"diff", "demo", "Missing.sketch"},
                                                         {"resolve", "demo", "Home.sketch"},
                                                         {"settings", "fetchInterval"}};
    std::vector<ProgramRun> beside;
    for (const auto& command : commands) beside.push_back(ann->tessel(command));
    // A second watch is refused by the first.
    const auto second = ann->tessel({"watch"});
    EXPECT_EQ(second.status, 1) << second.text();
    EXPECT_NE(second.err.find("A watch serves this home already"), std::string::npos) << second.text();
    const auto stopped = watch->stop();
    EXPECT_EQ(stopped.status, 0) << stopped.text();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i].front() + " " + (commands[i].size() > 1 ? commands[i][1] : ""));
        const auto alone = ann->tessel(commands[i]);
        EXPECT_EQ(beside[i].status, alone.status) << beside[i].text() << "\n--- alone\n" << alone.text();
        EXPECT_EQ(beside[i].out, alone.out);
        EXPECT_EQ(beside[i].err, alone.err);
    }
}

TEST_F(BesideAWatch, AConfirmationOfTheFileManagerIsAnsweredAsToldOrNotDoneWithAReason) {
    const auto home = ann->folder() / "Home.sketch";
    writeDocument(home, "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    writeDocument(home, "Welcome, changed");
    const Json hello{{"cmd", "hello"}, {"bundleId", "org.tessel.test.overlay"}, {"hostBundleId", tessel::BundleId::finder().rawValue}, {"clientId", 1}};
    const auto revert = tesseloverlay::toDict(
        RequestCommands(RequestCommands::menuAction{MenuElement(MenuElement::discardChanges{{*tesseloverlay::URL::fileURL(home.string())}, true})}));

    // The watch has no terminal and was given no answer: the revert is not done, and the watch says why.
    startWatch();
    if (HasFatalFailure()) return;
    {
        RawClient fileManager(port);
        ASSERT_TRUE(fileManager.send(hello));
        ASSERT_TRUE(fileManager.send(revert));
        ASSERT_TRUE(watch->waitForOutput([](const std::string& out, const std::string&) { return out.find("Not done: \"Revert Changes\"") != std::string::npos; }))
            << watch->out() << watch->err() << logs();
    }
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome, changed");
    // The dialog stays unanswered, and the watch's status says so as it ends.
    EXPECT_EQ(watch->stop().status, 3);

    // Given the button to press, as `--answer` takes it, the watch reverts the document.
    startWatch({"--answer", "Revert"});
    if (HasFatalFailure()) return;
    RawClient fileManager(port);
    ASSERT_TRUE(fileManager.send(hello));
    ASSERT_TRUE(fileManager.send(revert));
    ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("-> Revert") != std::string::npos; }))
        << watch->out() << watch->err() << logs();
    const auto status = ann->ok({"status", "demo"});
    EXPECT_NE(status.out.find("Home.sketch  [ok]"), std::string::npos) << status.text();
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome");
    EXPECT_EQ(watch->stop().status, 0);
}

// The file manager's confirmation goes to the watch, never to a command typed beside it: with the
// watch unable to answer it (no terminal, no --answer), the revert is not done, though the command
// that runs meanwhile was given --yes. Before, the dialog went to whichever command waited next, and
// `tessel --yes ...` reverted the designer's change on an answer she never gave.
TEST_F(BesideAWatch, AFileManagersConfirmationGoesToTheWatchNotToACommandThatRunsMeanwhile) {
    const auto home = ann->folder() / "Home.sketch";
    writeDocument(home, "Welcome");
    writeDocument(ann->folder() / "Other.sketch", "Other");
    ann->ok({"sync", "demo", "--upload", "First"});
    writeDocument(home, "Welcome, changed");
    startWatch({}, stallAt("Other.sketch"));
    if (HasFatalFailure()) return;

    // A command with --yes, held in the watch while its sync screen looks at the folder.
    arm();
    auto command = ann->start({"--yes", "sync", "demo"});
    ASSERT_TRUE(stalled()) << command->err() << logs();
    RawClient fileManager(port);
    ASSERT_TRUE(fileManager.send(Json{{"cmd", "hello"}, {"bundleId", "org.tessel.test.overlay"}, {"hostBundleId", tessel::BundleId::finder().rawValue}, {"clientId", 1}}));
    ASSERT_TRUE(fileManager.send(tesseloverlay::toDict(
        RequestCommands(RequestCommands::menuAction{MenuElement(MenuElement::discardChanges{{*tesseloverlay::URL::fileURL(home.string())}, true})}))));
    EXPECT_TRUE(watch->waitForOutput([](const std::string& out, const std::string&) { return out.find("Not done: \"Revert Changes\"") != std::string::npos; },
                                     std::chrono::seconds(20)))
        << watch->out() << watch->err() << logs();
    release();
    const auto ran = command->waitForExit();
    ASSERT_TRUE(ran) << logs();
    EXPECT_EQ(ran->status, 0) << ran->text();
    EXPECT_EQ(ran->err.find("Revert Changes"), std::string::npos) << ran->text();
    EXPECT_EQ(layerProperty(home, "L1", "text"), "Welcome, changed");
}

// An interrupt of a command typed beside the watch stops it there, as it stops a command run alone:
// the same words, status 130, nothing uploaded, and the command run again goes on; a client killed
// outright stops its command too. Before, the first interrupt did nothing, and the watch ran the
// command to its end after the client was gone: an upload the designer believed stopped went up.
TEST_F(BesideAWatch, AnInterruptStopsACommandRunThroughTheWatchAsItStopsOneAlone) {
    writeDocument(ann->folder() / "Other.sketch", "Other");
    ann->ok({"sync", "demo", "--upload", "First"});
    const auto head = git("rev-parse master");
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    std::size_t ended = 0;
    for (const int signal : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signal);
        fs::remove_all(stall);
        startWatch({}, stallAt("Other.sketch"));
        if (HasFatalFailure()) return;
        arm();
        auto command = ann->start({"sync", "demo", "--upload", "Not wanted"});
        ASSERT_TRUE(stalled()) << command->err() << logs();
        command->signal(signal);
        // The watch heard of the stop while the command's work was held: it stops there.
        EXPECT_TRUE(program_support::eventually(
            [&] {
                return !program_support::logLines(ann->home(), {signal == SIGINT ? "asks its command to stop" : "went away while its command ran"}).empty();
            },
            std::chrono::seconds(20)))
            << logs();
        release();
        const auto stopped = command->waitForExit(std::chrono::seconds(60));
        ASSERT_TRUE(stopped) << "the command did not stop" << logs();
        if (signal == SIGINT) {
            EXPECT_EQ(stopped->status, 130) << stopped->text();
            const std::string words = "tessel: stopped by an interrupt; what was done is kept, and the command run again goes on from there\n";
            EXPECT_TRUE(stopped->err.size() >= words.size() && stopped->err.substr(stopped->err.size() - words.size()) == words) << stopped->text();
            EXPECT_EQ(stopped->out, "");
        } else {
            EXPECT_EQ(stopped->status, -SIGKILL) << stopped->text();
        }
        ASSERT_TRUE(commandsEnded("sync", ++ended)) << logs();
        EXPECT_EQ(git("rev-parse master"), head) << logs();
        // The watch goes on serving.
        const auto status = ann->ok({"status", "demo"});
        EXPECT_NE(status.out.find("new here, not uploaded            Home.sketch  [added]"), std::string::npos) << status.text();
        EXPECT_EQ(watch->stop().status, 0);
    }
    // Run again, the command goes on from there.
    startWatch();
    if (HasFatalFailure()) return;
    const auto uploaded = commitIn(ann->ok({"sync", "demo", "--upload", "Wanted"}));
    EXPECT_EQ(git("rev-parse master"), uploaded);
    EXPECT_EQ(trailers(uploaded), "Tessel-Added: \"Home.sketch\"");
}

// A command waiting for its user (`login` at its "Email:" prompt) holds up nobody: another command is
// answered, and the watch saves the state as it changes. A command that only reads answers from the
// state as it stands while the watch is busy with its own work. Before, the one waited for the other.
TEST_F(BesideAWatch, ACommandWaitingForItsUserOrTheWatchsOwnWorkHoldsUpNoOtherCommand) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    startWatch({}, stallAt("Slow.sketch"));
    if (HasFatalFailure()) return;
    // Answered within a bound, while something else waits.
    auto answered = [&](const std::vector<std::string>& arguments) {
        auto run = ann->start(arguments)->waitForExit(std::chrono::seconds(15));
        return run ? *run : ProgramRun{};
    };

    auto login = ann->startWith({}, {"login"}, true);
    ASSERT_TRUE(program_support::eventually(
        [&] { return !program_support::logLines(ann->home(), {"The command \"tessel login\" of a client", "runs here"}).empty(); }))
        << logs();
    const auto setting = answered({"settings", "fetchInterval"});
    EXPECT_EQ(setting.status, 0) << setting.text() << logs();
    EXPECT_EQ(setting.out, "3600\n");
    const auto listed = answered({"status", "demo"});
    EXPECT_EQ(listed.status, 0) << listed.text() << logs();
    const auto fetched = answered({"fetch", "demo"});
    EXPECT_EQ(fetched.status, 0) << fetched.text() << logs();
    // What the watch learns meanwhile reaches the state file: a kill of the watch would keep it.
    writeDocument(ann->folder() / "New.sketch", "New");
    const auto stateFile = ann->home() / ".local/state/tessel/state.json";
    EXPECT_TRUE(program_support::eventually(
        [&] {
            std::ifstream in(stateFile);
            return std::string(std::istreambuf_iterator<char>(in), {}).find("New.sketch") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << logs();
    // Interrupted at its prompt, it stops as a command alone does: the e-mail it never got is no
    // usage error of the designer's.
    login->signal(SIGINT);
    const auto ended = login->waitForExit(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << logs();
    EXPECT_EQ(ended->status, 130) << ended->text();
    EXPECT_EQ(ended->err, "tessel: stopped by an interrupt; what was done is kept, and the command run again goes on from there\n") << ended->text();

    // The watch's own scan of a new document is held: `status` answers from the state as it stands.
    arm(1);
    writeDocument(ann->folder() / "Slow.sketch", "Slow");
    ASSERT_TRUE(stalled()) << logs();
    const auto meanwhile = answered({"status", "demo"});
    release();
    EXPECT_EQ(meanwhile.status, 0) << meanwhile.text() << logs();
    EXPECT_NE(meanwhile.out.find("Home.sketch  [ok]"), std::string::npos) << meanwhile.text();
}

// A command that does not fit one packet (a long list of documents) is carried, and tells what it tells
// alone; a connection that asks for a second command while one runs is told why it is refused, and is
// served its next command once the first has ended. Before, the long one was dropped and its client
// waited for ever, and a second command on a connection was never answered.
TEST_F(BesideAWatch, ALongCommandIsCarriedAndAConnectionIsAnsweredForEachCommand) {
    writeDocument(ann->folder() / "Home.sketch", "Welcome");
    ann->ok({"sync", "demo", "--upload", "First"});
    std::vector<std::string> longOne{"sync", "demo"};
    for (int i = 0; i < 4000; ++i) longOne.push_back("Pages/A page of the long list, number " + std::to_string(i) + ".sketch");
    startWatch();
    if (HasFatalFailure()) return;
    const auto carried = ann->start(longOne)->waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(carried) << "the long command was never answered" << logs();

    const auto asked = [&](RawClient& client, std::size_t from) {
        return client.await([](const Json& m) { return m.value("cmd", "") == "exit" || m.value("cmd", "") == "refused"; }, from);
    };
    RawClient client(port);
    const Json status{{"cmd", "command"}, {"home", (ann->home() / ".local/state/tessel").string()}, {"folder", ann->folder().string()},
                      {"words", {"status", "demo"}}};
    ASSERT_TRUE(client.send(status));
    const auto first = asked(client, 0);
    ASSERT_TRUE(first) << logs();
    EXPECT_EQ((*first)["cmd"], "exit");
    ASSERT_TRUE(client.send(status));
    const auto second = asked(client, client.next);
    ASSERT_TRUE(second) << "the second command on the connection was not answered" << logs();
    EXPECT_EQ((*second)["cmd"], "exit");
    EXPECT_EQ((*second)["status"], 0);
    // Two at once: the second is refused with its reason, the first still runs to its end.
    ASSERT_TRUE(client.send(Json{{"cmd", "command"}, {"home", (ann->home() / ".local/state/tessel").string()}, {"folder", ann->folder().string()},
                                 {"words", {"login"}}}));
    ASSERT_TRUE(client.await([](const Json& m) { return m.value("cmd", "") == "readLine"; }, client.next)) << logs();
    ASSERT_TRUE(client.send(status));
    const auto refused = client.await([](const Json& m) { return m.value("cmd", "") == "refused"; }, client.next);
    ASSERT_TRUE(refused) << logs();
    EXPECT_NE(refused->value("reason", "").find("a command runs on this connection already"), std::string::npos) << refused->dump();
    ASSERT_TRUE(client.send(Json{{"cmd", "reply"}, {"line", nullptr}}));
    const auto login = asked(client, client.next);
    ASSERT_TRUE(login) << logs();
    EXPECT_EQ((*login)["status"], 2);

    EXPECT_EQ(watch->stop().status, 0);
    const auto alone = ann->tessel(longOne);
    EXPECT_EQ(carried->status, alone.status) << carried->text() << "\n--- alone\n" << alone.text();
    EXPECT_EQ(carried->out, alone.out);
    EXPECT_EQ(carried->err, alone.err);
}

// Two homes of one user, their ports left as they are: each home's watch serves a port of its own and
// each home's commands run in their own watch. A command that a watch refuses says why. Before, the
// second watch could not serve the one port, and its home's commands were refused with only "Another
// tessel runs on this home".
TEST_F(BesideAWatch, TwoHomesOfOneUserHaveAPortEachAndARefusalSaysWhy) {
    std::vector<std::unique_ptr<RunningProgram>> watches;
    for (auto* designer : {ann.get(), ben.get()}) {
        designer->ok({"settings", "fetchInterval", "3600"});
        watches.push_back(designer->start({"watch"}));
        ASSERT_TRUE(watches.back()->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
            << watches.back()->err();
    }
    const auto annsPort = ann->ok({"settings", "machServer"}).out;
    EXPECT_NE(annsPort, ben->ok({"settings", "machServer"}).out);
    for (auto* designer : {ann.get(), ben.get()}) {
        SCOPED_TRACE(designer->name());
        const auto status = designer->ok({"status", "demo"});
        EXPECT_FALSE(program_support::logLines(designer->home(), {"The command \"tessel status\" of a client", "runs here"}).empty())
            << logTail(designer->home());
    }
    for (auto& running : watches) {
        const auto stopped = running->stop();
        EXPECT_EQ(stopped.status, 0) << stopped.text();
        EXPECT_EQ(stopped.err.find("cannot reach this host"), std::string::npos) << stopped.text();
    }

    // Ben's home given Ann's port: his watch cannot serve it, and his commands say why they are refused.
    watches.clear();
    watches.push_back(ann->start({"watch"}));
    ASSERT_TRUE(watches.back()->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }));
    ben->ok({"settings", "machServer", annsPort.substr(0, annsPort.size() - 1)});
    watches.push_back(ben->start({"watch"}));
    ASSERT_TRUE(watches.back()->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }));
    EXPECT_NE(watches.back()->err().find("The file manager and the editor cannot reach this host"), std::string::npos) << watches.back()->err();
    const auto refused = ben->tessel({"status", "demo"});
    EXPECT_EQ(refused.status, 1) << refused.text();
    EXPECT_NE(refused.err.find("Another tessel runs on this home"), std::string::npos) << refused.text();
    EXPECT_NE(refused.err.find("did not take the command: the watch on this port serves another home"), std::string::npos) << refused.text();
}

}  // namespace program_beside_watch_tests
