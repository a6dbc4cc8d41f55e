// The controller loaded from its package into the stand-in editor, against the stand-in host.
#include "PackageTestSupport.h"

namespace controller_tests {

using namespace package_test_support;
using tesseloverlay::Badge;
using tesseloverlay::OpenDocument;

// Order counts as well as content: the lists must have the same length and agree in URL and
// modified flag at each index. The length check comes first, as the loop indexes both lists.
bool sameDocuments(const std::vector<OpenDocument>& a, const std::vector<std::pair<URL, bool>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (!(a[i].url == b[i].first) || a[i].modified != b[i].second) return false;
    }
    return true;
}

using ControllerTest = PackageTest;

TEST_F(ControllerTest, LoadingTwiceKeepsOneControllerOneClientAndOneHookEach) {
    auto first = load();
    auto second = editor->loadPlugin(package);
    ASSERT_TRUE(second);
    pump();
    auto document = editor->open(logo);
    // Waits for a list that names the document, since the two lists from loading are empty and
    // would satisfy a plain count too early.
    ASSERT_TRUE(runUntil([&] { return !updates().empty() && updates().back().size() == 1; }));
    flushRequests(*second, document);

    EXPECT_EQ(host->messagesOf("hello").size(), 1u);
    // One connection: every message came from the one client.
    for (const auto& received : host->messages()) EXPECT_EQ(received.connection, host->messages().front().connection);
    // The start call made one list per load; the first file URL one more, not two, and the window
    // that became main one more.
    auto lists = updates();
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_TRUE(lists[0].empty() && lists[1].empty());
    EXPECT_TRUE(sameDocuments(lists[2], {{urlOf(logo), false}}));
    EXPECT_TRUE(sameDocuments(lists[3], {{urlOf(logo), false}}));
    EXPECT_EQ(editor->filePresenterRegistrations(*document), 1u);
    // A second file URL for the same document registers nothing more.
    editor->callSetFileURL(*document, urlOf(logo));
    EXPECT_EQ(editor->filePresenterRegistrations(*document), 1u);
    // One submenu: the package's three commands once, with the plug-in's own two items.
    EXPECT_EQ(titles(), (std::vector<std::string>{"tessel_placeholder", "Sync Changes", "---", "Revert Changes\u2026",
                                                  "Show File History"}));
}

TEST_F(ControllerTest, HelloCarriesThePackagesIdentityAndTheEditors) {
    load();
    auto hello = host->messagesOf("hello").front().message;
    // Read from the package on disk, so the expected identifier and version follow the package
    // rather than being repeated here. The log line at the end does spell out 1.0 and has to
    // change along with the package.
    auto info = Json::parse(readFile(package / "Info.json"));
    // The key must be absent altogether, not present with a null value, hence the search in the
    // dumped text.
    EXPECT_EQ(hello.dump().find("\"host\""), std::string::npos) << hello.dump();
    EXPECT_NE(hello.dump().find(info["CFBundleIdentifier"].get<std::string>()), std::string::npos) << hello.dump();
    EXPECT_NE(hello.dump().find(editor->bundleIdentifier()), std::string::npos) << hello.dump();
    EXPECT_NE(hello.dump().find(info["CFBundleShortVersionString"].get<std::string>()), std::string::npos) << hello.dump();
    auto log = editor->logLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "Tessel Plugin version is 1.0"), log.end());
}

TEST_F(ControllerTest, EnableListsTheDocumentsWithAFileAndShutdownIgnoresTheHost) {
    auto document = editor->open(logo);
    // Two documents are open, but this one has no file and so is missing from the list sent on
    // load.
    editor->newUntitled();
    auto plugin = load();
    ASSERT_TRUE(runUntil([&] { return updates().size() == 1; }));
    EXPECT_TRUE(sameDocuments(updates()[0], {{urlOf(logo), false}}));

    ASSERT_TRUE(plugin->stop());
    pump();
    // Had the plug-in still been listening, this badge would attach a panel and the request after
    // it would bring a second list. The checks below rule out both.
    host->send(tesseloverlay::toDict(RequestCommands{RequestCommands::badgeResponse{{BadgeItem{urlOf(logo), Badge::modified}}}}));
    host->send(tesseloverlay::toDict(RequestCommands{RequestCommands::requestOpenDocuments{}}));
    settle();
    flushRequests(*plugin, document);
    EXPECT_FALSE(attachedView(*document));
    EXPECT_EQ(updates().size(), 1u);

    // Enabling again sends the list anew, as loading did, and the badge sent afterwards proves
    // that messages from the host are handled again.
    ASSERT_EQ(plugin->call("enable"), 0);
    ASSERT_TRUE(runUntil([&] { return updates().size() == 2; }));
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return panelOf(*document) != nullptr; }));
}

// Five lists in all: one on load, one for the first edit, one for the save, one when the untitled
// window becomes main and one for its file URL.
TEST_F(ControllerTest, UpdatesGoOutWhenTheEditedFlagChangesOrAFirstFileURLComes) {
    auto document = editor->open(logo);
    auto plugin = load();
    ASSERT_TRUE(runUntil([&] { return updates().size() == 1; }));

    // The first edit turns the flag on and sends a list; the second finds it on already. A surplus
    // list could arrive after the wait for two, so it is the exact count of five at the end that
    // settles this.
    editor->edit(document, "a");
    editor->edit(document, "b");  // still edited: no news
    ASSERT_TRUE(runUntil([&] { return updates().size() == 2; }));
    document->saveDocument(nullptr);
    ASSERT_TRUE(runUntil([&] { return updates().size() == 3; }));

    // A new document becomes main (one list without it), then gets its first file URL.
    auto untitled = editor->newUntitled();
    // Lets the list for the new window go out before the file URL is set. Otherwise that list
    // could already contain the new document, and the expected fourth one would be wrong.
    pump();
    auto named = folder / "New.sketch";
    editor->callSetFileURL(*untitled, urlOf(named));
    ASSERT_TRUE(runUntil([&] { return updates().size() == 5; }));
    flushRequests(*plugin, document);

    auto lists = updates();
    ASSERT_EQ(lists.size(), 5u);
    EXPECT_TRUE(sameDocuments(lists[1], {{urlOf(logo), true}}));
    EXPECT_TRUE(sameDocuments(lists[2], {{urlOf(logo), false}}));
    EXPECT_TRUE(sameDocuments(lists[3], {{urlOf(logo), false}}));
    EXPECT_TRUE(sameDocuments(lists[4], {{urlOf(logo), false}, {urlOf(named), false}}));
    EXPECT_TRUE(editor->isFilePresenter(*untitled));
    // The file URL made the document a file presenter, and closing has to end that registration.
    untitled->close();
    EXPECT_FALSE(editor->isFilePresenter(*untitled));
}

TEST_F(ControllerTest, HooksAreLeftOutForAMissingClassOrMethod) {
    // Has to come before load, as the plug-in places its hooks while it starts.
    editor->removeDocumentMethod("updateChangeCount:");
    auto document = editor->open(logo);
    auto plugin = load();
    ASSERT_TRUE(runUntil([&] { return updates().size() == 1; }));
    editor->edit(document, "a");
    auto untitled = editor->newUntitled();
    pump();
    editor->callSetFileURL(*untitled, urlOf(folder / "New.sketch"));
    // Three instead of four: the list on load, the one for the new window and the one for the file
    // URL. The edit before them adds none.
    ASSERT_TRUE(runUntil([&] { return updates().size() == 3; }));
    flushRequests(*plugin, document);
    // The edit went unreported; the new window and the file URL hook still report.
    auto lists = updates();
    ASSERT_EQ(lists.size(), 3u);
    // This list was caused by the new window, yet it shows the logo as modified, because the flag
    // is read when a list is built. The edit is late, not lost.
    EXPECT_TRUE(sameDocuments(lists[1], {{urlOf(logo), true}}));
    EXPECT_EQ(lists[2].size(), 2u);
}

TEST_F(ControllerTest, BadgeResponsesShowUpdateAndRemoveThePanel) {
    auto document = editor->open(logo);
    load();
    // Looks the panel up afresh at each call, so the waits below see it appear, change and go.
    auto panel = [&] { return panelOf(*document); };
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return panel() && panel()->state == Badge::modified; }));
    // Kept to compare with the panel after the next badge: a new state has to update this one, not
    // replace it.
    auto shown = panel();
    EXPECT_EQ(shown->projectName->title(), "Website: main");
    ASSERT_TRUE(sendBadge(logo, Badge::conflict, [&] { return panel() && panel()->state == Badge::conflict; }));
    EXPECT_EQ(panel(), shown);  // the same panel, updated
    ASSERT_TRUE(sendBadge(logo, std::nullopt, [&] { return !attachedView(*document); }));
    // The state went with it: the current document shows the placeholder.
    EXPECT_EQ(placeholderTitle(), "No Project Found");

    // A badge for a file that is not open changes nothing, but the menu learns of the sign-in.
    ASSERT_TRUE(sendBadge(icons, Badge::modified, [] { return true; }));
    // The condition passed above is true at once, so this wait is what gives a wrongly attached
    // panel time to appear.
    settle();
    EXPECT_FALSE(attachedView(*document));
}

TEST_F(ControllerTest, SignOutForgetsEveryBadgeAndPanel) {
    auto document = editor->open(logo);
    load();
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return attachedView(*document) != nullptr; }));
    EXPECT_EQ(placeholderTitle(), "");
    // Signing in while a panel shows must leave it alone; the sign-out after it is what clears
    // badges and panels.
    ASSERT_TRUE(deliver(RequestCommands::userLogin{true}, [] { return true; }));
    settle();
    EXPECT_TRUE(attachedView(*document));
    ASSERT_TRUE(deliver(RequestCommands::userLogin{false}, [&] { return !attachedView(*document); }));
    EXPECT_EQ(placeholderTitle(), "You are not signed in");
}

TEST_F(ControllerTest, ASilentHostTimesOutAtTheSixthHeartbeatAndAMessageRecovers) {
    auto document = editor->open(logo);
    load();
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return attachedView(*document) != nullptr; }));
    // Heartbeats go unanswered from here on, while messages the test sends itself still arrive.
    // That is how the last badge can bring the host back.
    host->setAnswerControl(false);
    // A clock the test moves by hand, so fifteen seconds of heartbeats pass without waiting.
    auto& clock = editor->heartbeatClock();
    // The first heartbeat 5 s after the hello, then every 2 s; the sixth in a row unanswered times out.
    clock.advance(5);
    // Four steps of 2 s after the first 5 s reach 13 s, with five heartbeats unanswered. The
    // single step further down makes it 15 s and brings the sixth.
    for (int tick = 2; tick <= 5; ++tick) clock.advance(2);
    pump();  // (a message from the host would start the count again)
    EXPECT_TRUE(attachedView(*document)) << "timed out before the sixth heartbeat";
    clock.advance(2);
    ASSERT_TRUE(runUntil([&] { return !attachedView(*document); }));
    EXPECT_EQ(placeholderTitle(), "Tessel is not running");
    // The placeholder does nothing while the host is away.
    EXPECT_TRUE(editorhost::chooseMenuItem(*item("tessel_placeholder")));
    pump();
    EXPECT_TRUE(editor->shownAlerts().empty());

    // Any message brings the host back; the badge answer shows the panel again.
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return attachedView(*document) != nullptr; }));
    EXPECT_EQ(placeholderTitle(), "");
}

TEST_F(ControllerTest, AChangedVersionOnDiskShowsTheNoticeUntilTheStatesAreCleared) {
    auto document = editor->open(logo);
    auto other = editor->open(icons);
    load();
    auto unsupported = [&](const std::shared_ptr<StandInDocument>& d) { return showsNotice(*d); };
    // With the version on disk unchanged, a window becoming main shows no notice. This is the
    // baseline for the same step after the change.
    editor->makeMain(document);
    pump();
    EXPECT_FALSE(unsupported(document));

    // Changes the package while the plug-in is loaded. The difference is noticed when a window
    // next becomes main, so makeMain has to follow.
    setInfo("CFBundleShortVersionString", "2.0");
    editor->makeMain(document);
    pump();
    EXPECT_TRUE(unsupported(document));
    // The notice goes to the other open document too, not just to the one that became main.
    EXPECT_TRUE(unsupported(other));
    // A badge keeps its state but leaves the notice in place.
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [] { return true; }));
    settle();
    EXPECT_TRUE(unsupported(document));
    ASSERT_TRUE(deliver(RequestCommands::userLogin{false}, [&] { return !attachedView(*document); }));
    // Signing out took the notice away, but the version still differs, so the next window to
    // become main brings it back, on this document as well.
    editor->makeMain(other);
    pump();
    EXPECT_TRUE(unsupported(document));
}

TEST_F(ControllerTest, HooksAndNotificationsOffTheMainThreadActOnTheMainThread) {
    auto document = editor->open(logo);
    load();
    ASSERT_TRUE(runUntil([&] { return updates().size() == 1; }));
    // Gives the window notification a visible effect, the notice, whose views must be made on the
    // main thread.
    setInfo("CFBundleShortVersionString", "2.0");
    std::thread([&] {
        editor->edit(document, "a");
        editor->postNotification(Notification{std::string(kWindowDidBecomeMainNotification), document->window});
    }).join();
    // At least three lists: one from loading, one for the edit and one for the window. Waiting for
    // the notice too makes sure both pieces of work have reached the main thread.
    ASSERT_TRUE(runUntil([&] { return showsNotice(*document) && updates().size() >= 3; }));
    // The second list is the one the edit caused, so its single document is already marked as
    // modified.
    EXPECT_TRUE(updates()[1][0].modified);
    EXPECT_EQ(editor->offMainThreadViewChanges(), 0u);
}

TEST_F(ControllerTest, AnEditorOfAnotherInterfaceVersionIsRefused) {
    StandInEditor::Options options;
    // One above the version the plug-in is built for; the check has to refuse a newer editor.
    options.interfaceVersion = kEditorHostInterfaceVersion + 1;
    editor = StandInEditor::make(options);
    std::string error;
    EXPECT_FALSE(editor->loadPlugin(package, &error));
    EXPECT_EQ(error, "the plug-in refused to start");
    // The refusal comes before any contact with the host, so not even a hello was sent.
    EXPECT_TRUE(host->messages().empty());
}

TEST_F(ControllerTest, WithoutAPortNameThePluginRunsAndLogsEverySend) {
    auto info = Json::parse(readFile(package / "Info.json"));
    // Without this entry the plug-in has no port to send to. The file has to be rewritten before
    // loading, because this load is expected to succeed without it.
    info.erase("MachServer");
    std::ofstream(package / "Info.json", std::ios::trunc) << info.dump();
    auto document = editor->open(logo);
    std::string error;
    auto plugin = editor->loadPlugin(package, &error);
    ASSERT_TRUE(plugin) << error;
    // Counts the failure lines in the whole log, so the number can only grow and the waits use "at
    // least".
    auto failures = [&] {
        auto log = editor->logLines();
        return std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.starts_with("communication error: "); });
    };
    // The open documents (twice: the start call, the window) go nowhere, each with a log line.
    ASSERT_TRUE(runUntil([&] { return failures() >= 1; }));
    // The call itself still reports success with 0; the failure to send appears in the log alone.
    ASSERT_EQ(plugin->call("showHistoryForDocument:", document), 0);
    ASSERT_TRUE(runUntil([&] { return failures() >= 2; }));
    EXPECT_TRUE(host->messages().empty());
}

TEST_F(ControllerTest, MalformedMessagesAndSuicideChangeNothing) {
    auto document = editor->open(logo);
    load();
    // A visible panel gives the packets something to spoil: a sign-out accepted by mistake would
    // remove it and change the placeholder.
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [&] { return attachedView(*document) != nullptr; }));
    // Wrong types, missing fields, a list instead of an object and text that is not JSON. The
    // second packet holds two commands at once, and acting on its userLogin half would sign the
    // user out, so it has to be dropped as a whole.
    const std::vector<std::string> packets = {
        R"({"badgeResponse": {"badges": [{"url": 7}]}})",
        R"({"badgeResponse": {}, "userLogin": {"loggedIn": false}})",
        R"({"userLogin": {"loggedIn": "no"}})",
        R"({"closeDocument": {"url": "not a url"}})",
        R"({"reloadDocument": {}})",
        R"([1, 2])",
        R"(not json)",
        R"({"cmd": "suicide"})",
    };
    // Sent as raw text, since toDict, used for the proper messages, builds only from valid
    // commands.
    for (const auto& packet : packets) host->sendRaw(packet);
    // Nothing is expected to happen, so there is no condition to wait for; this gives every packet
    // time to arrive before the checks.
    settle();
    EXPECT_TRUE(attachedView(*document));
    EXPECT_FALSE(document->closed());
    EXPECT_EQ(placeholderTitle(), "");
}

}  // namespace controller_tests
