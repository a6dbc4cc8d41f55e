// `tessel` beside a running `tessel watch` on the same home: every command runs in the watch, as its
// client, and ends with the words and the exit status it has alone; a dialog goes to whoever can
// answer it, and where nobody can, what it would have done is not done and the watch says why.

#include <unistd.h>

#include <gtest/gtest.h>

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
    // Ann's watch, on a port of this test, fetching only as it starts; `options` go before the command.
    void startWatch(std::vector<std::string> options = {}) {
        ann->ok({"settings", "machServer", port});
        ann->ok({"settings", "fetchInterval", "3600"});
        options.push_back("watch");
        watch = ann->start(options);
        ASSERT_TRUE(watch->waitForOutput([](const std::string&, const std::string& err) { return err.find("Watching") != std::string::npos; }))
            << watch->err();
    }
    std::string logs() const { return "\n--- Ann's log\n" + logTail(ann->home(), true); }

    const std::string port = "tessel-beside-" + std::to_string(::getpid());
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

}  // namespace program_beside_watch_tests
