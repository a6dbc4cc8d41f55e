// The plug-in's submenu and document commands, and closing or reloading on the host's request.
#include "PackageTestSupport.h"

namespace menu_command_tests {

using namespace package_test_support;
using editorhost::AlertAnswer;
using editorhost::chooseMenuItem;
using tesseloverlay::Badge;
using tesseloverlay::MenuElement;

// Loading is left to each test instead of SetUp, because the state of the editor at load time
// matters: one test below loads with no document open.
class MenuCommandTest : public PackageTest {
protected:
    std::shared_ptr<LoadedPlugin> plugin;
    std::shared_ptr<StandInDocument> document;

    // The document is opened before the plug-in loads, so the first refresh finds it and no retry
    // is left waiting on the delayed queue.
    void openAndLoad() {
        document = editor->open(logo);
        plugin = load();
    }
    // The callback returns true at once, so sendBadge does not wait for any effect. The wait is in
    // settle: its ping is answered after the badge message, and the pump then runs the work hopped
    // to the main queue.
    void badge(std::optional<Badge> value) {
        ASSERT_TRUE(sendBadge(logo, value, [] { return true; }));
        settle();
    }
    struct Enabled {
        bool sync, revert, history;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    // Items are found by title prefix, so "Sync" matches "Sync Changes" and "Revert Changes"
    // matches the title that includes the file name. The three items must exist, since item()
    // returns null when nothing matches.
    Enabled enabled() const {
        return {item("Sync")->isEnabled(), item("Revert Changes")->isEnabled(), item("Show File History")->isEnabled()};
    }
};

TEST_F(MenuCommandTest, TheSubmenuFollowsTheCurrentDocumentsBadge) {
    openAndLoad();
    struct Case {
        Badge badge;
        Enabled expected;
    };
    // Four outcomes: ok leaves only history, processing leaves nothing, notTracked leaves only
    // sync, and the remaining badges enable all three.
    const std::vector<Case> cases = {
        {Badge::ok, {false, false, true}},        {Badge::processing, {false, false, false}},
        {Badge::notTracked, {true, false, false}}, {Badge::modified, {true, true, true}},
        {Badge::conflict, {true, true, true}},     {Badge::bothChanged, {true, true, true}},
        {Badge::deleted, {true, true, true}},      {Badge::outdated, {true, true, true}},
        {Badge::ghost, {true, true, true}},        {Badge::broken, {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tesseloverlay::rawValue(c.badge)));
        // From the opposite states, so every flag is really set by this refresh.
        for (const auto& item : submenu()->items()) item->setEnabled(!item->isEnabled());
        badge(c.badge);
        auto e = enabled();
        EXPECT_EQ(e.sync, c.expected.sync);
        EXPECT_EQ(e.revert, c.expected.revert);
        EXPECT_EQ(e.history, c.expected.history);
        // The badge changes only the flags; titles and order stay the same, with the revert title
        // taking its name from the current document.
        EXPECT_EQ(titles(), (std::vector<std::string>{"Sync Changes", "---", "Revert Changes in \"Logo.sketch\"",
                                                      "Show File History"}));
        // If the menu enabled its items automatically, it would recompute the flags itself and
        // override those the plug-in sets.
        EXPECT_FALSE(submenu()->autoenablesItems());
        for (const auto& item : submenu()->items()) EXPECT_FALSE(item->isHidden()) << item->title();
    }
}

TEST_F(MenuCommandTest, WithoutADocumentTheItemsAreDisabledAndOneRetryWaitsAtATime) {
    // Loads directly instead of through openAndLoad, so there is no document for the plug-in to
    // find.
    plugin = load();
    // Each of these refreshes finds no document.
    for (bool loggedIn : {true, true, false, true}) {
        // Four refreshes are forced, including a repeated value. If each one scheduled its own
        // retry, the count checked below would be at least four instead of one.
        ASSERT_TRUE(deliver(RequestCommands::userLogin{loggedIn}, [] { return true; }));
        settle();
    }
    EXPECT_EQ(enabled(), (Enabled{false, false, false}));
    EXPECT_EQ(editor->queue().pendingDelayed(), 1u);
    editor->queue().advance(1.0);
    EXPECT_EQ(editor->queue().pendingDelayed(), 1u);  // refreshed, and again in a second

    document = editor->open(logo);
    pump();
    // The retry that was already waiting fires here, finds the document and schedules no
    // successor.
    editor->queue().advance(1.0);
    EXPECT_EQ(editor->queue().pendingDelayed(), 0u);  // the chain ended at the document
    // No badge was sent for this document, so the submenu shows the placeholder.
    EXPECT_EQ(item("tessel_placeholder") != nullptr, true);
}

TEST_F(MenuCommandTest, ThePlaceholderTakesTheSyncShortcutAndExplainsItself) {
    openAndLoad();
    auto untitled = editor->newUntitled();
    pump();
    // Kept from before the badge changes, so the checks at the end show that the same item object
    // gets its shortcut back.
    auto sync = item("Sync");
    // Not signed in.
    ASSERT_EQ(placeholderTitle(), "You are not signed in");
    auto placeholder = submenu()->items().front();
    EXPECT_EQ(placeholder->title(), "tessel_placeholder");
    EXPECT_EQ(placeholder->keyEquivalent(), "s");
    EXPECT_EQ(placeholder->keyEquivalentModifierMask(), modifierCommand | modifierControl);
    // The shortcut belongs to one item at a time; left on both, Command-Control-S would be
    // ambiguous.
    EXPECT_EQ(sync->keyEquivalent(), "");
    for (auto prefix : {"Sync", "Revert Changes", "Show File History"}) EXPECT_TRUE(item(prefix)->isHidden()) << prefix;
    for (const auto& i : submenu()->items()) {
        // The separator has no title to look up by prefix, so it is checked on its own; left
        // visible, it would be a stray line under the placeholder.
        if (i->isSeparatorItem()) {
            EXPECT_TRUE(i->isHidden());
        }
    }
    ASSERT_TRUE(chooseMenuItem(*placeholder));
    ASSERT_TRUE(runUntil([&] { return editor->shownAlerts().size() == 1; }));

    // A badge means someone is signed in: the no-project form, still one placeholder.
    ASSERT_TRUE(sendBadge(icons, Badge::ok, [] { return true; }));
    settle();
    EXPECT_EQ(placeholderTitle(), "No Project Found");
    auto items = submenu()->items();
    EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const auto& i) { return i->title() == "tessel_placeholder"; }), 1);
    EXPECT_EQ(submenu()->items().front()->keyEquivalent(), "s");
    // Fetched again instead of reusing the earlier pointer, since the refresh may have put a
    // different item in its place.
    ASSERT_TRUE(chooseMenuItem(*submenu()->items().front()));
    ASSERT_TRUE(runUntil([&] { return editor->shownAlerts().size() == 2; }));

    auto alerts = editor->shownAlerts();
    EXPECT_EQ(alerts[0].message, "You are not signed in");
    EXPECT_EQ(alerts[0].information,
              "Please sign in to Tessel account to start tracking changes you and your teammates make to this file.");
    // The alert has its own wording: "No project found" here, against "No Project Found" in the
    // view.
    EXPECT_EQ(alerts[1].message, "No project found");
    EXPECT_EQ(alerts[1].information, "This file is not yet added to any project in Tessel. Please add it to a project "
                                     "to track history of file modifications.");
    for (const auto& alert : alerts) {
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(alert.icon, "tessel-64");
        EXPECT_EQ(alert.style, AlertStyle::informational);
        EXPECT_EQ(alert.window, untitled->window);  // the main window
    }

    // Back to a document with a badge: the shortcut returns to Sync and the items show again.
    ASSERT_TRUE(sendBadge(logo, Badge::modified, [] { return true; }));
    // The badge for this document arrived while the untitled one was still the main document, so
    // it has to be remembered until the switch.
    editor->makeMain(document);
    pump();
    EXPECT_EQ(placeholderTitle(), "");
    EXPECT_EQ(sync->keyEquivalent(), "s");
    EXPECT_EQ(sync->keyEquivalentModifierMask(), modifierCommand | modifierControl);
    for (const auto& i : submenu()->items()) EXPECT_FALSE(i->isHidden()) << i->title();
}

TEST_F(MenuCommandTest, SyncSendsUnlessTheDocumentIsUpToDate) {
    openAndLoad();
    badge(Badge::ok);
    // With the ok badge the Sync item is disabled, so the command is called by its entry name to
    // reach the up-to-date answer.
    ASSERT_EQ(plugin->call("syncDocument:", document), 0);
    ASSERT_TRUE(runUntil([&] { return editor->shownAlerts().size() == 1; }));
    auto alert = editor->shownAlerts().front();
    EXPECT_EQ(alert.message, "Document is up to date. There are no changes to sync.");
    EXPECT_EQ(alert.information, "");
    EXPECT_TRUE(alert.sheet);
    EXPECT_EQ(alert.window, document->window);

    badge(Badge::modified);
    ASSERT_TRUE(chooseMenuItem(*item("Sync")));
    ASSERT_EQ(host->waitForCount("syncDocument", 1), 1u);
    // Sends a history request behind whatever is queued, so a surplus sync request would have
    // arrived before the count below.
    flushRequests(*plugin, document);
    auto syncs = requestsOf("syncDocument");
    // Exactly one: the call under the ok badge showed its alert and sent nothing.
    ASSERT_EQ(syncs.size(), 1u);
    EXPECT_EQ(syncs[0].as<RequestCommands::syncDocument>()->url, urlOf(logo));
    EXPECT_EQ(editor->shownAlerts().size(), 1u);
}

TEST_F(MenuCommandTest, RevertAsksFirstAndHistoryGoesStraightOut) {
    openAndLoad();
    badge(Badge::modified);
    // Answers are used in order, so the first revert is cancelled and the second goes ahead. An
    // answer has to equal the button's label, which is spelled "Revet".
    editor->answerAlerts({AlertAnswer{"Cancel"}, AlertAnswer{"Revet"}});
    ASSERT_TRUE(chooseMenuItem(*item("Revert Changes")));
    ASSERT_TRUE(runUntil([&] { return editor->shownAlerts().size() == 1; }));
    ASSERT_TRUE(chooseMenuItem(*item("Revert Changes")));
    ASSERT_TRUE(runUntil([&] { return editor->shownAlerts().size() == 2; }));
    ASSERT_TRUE(chooseMenuItem(*item("Show File History")));
    // Two requests are expected from three menu choices, as the cancelled revert sends none. The
    // flush then adds a third and would expose an extra one.
    ASSERT_EQ(host->waitForCount("menuAction", 2), 2u);
    flushRequests(*plugin, document);

    auto alert = editor->shownAlerts().front();
    EXPECT_EQ(alert.message, "Are you sure you want to revert this document to the latest remote revision?");
    EXPECT_EQ(alert.information, "This file will be reverted to a remote version. You can\u2019t undo this action.");
    EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Revet", "Cancel"}));
    auto actions = requestsOf("menuAction");
    ASSERT_EQ(actions.size(), 3u);  // the revert, the history, and the flush's history
    // The queue is serial, so the revert comes first. get_if gives null for another kind of
    // action, and the fatal check guards the dereferences after it.
    auto discard = std::get_if<MenuElement::discardChanges>(&actions[0].as<RequestCommands::menuAction>()->element.value);
    ASSERT_TRUE(discard);
    EXPECT_EQ(discard->urls, std::vector<URL>{urlOf(logo)});
    EXPECT_FALSE(discard->confirmation);
    auto history = std::get_if<MenuElement::showFileHistory>(&actions[1].as<RequestCommands::menuAction>()->element.value);
    ASSERT_TRUE(history);
    EXPECT_EQ(history->url, urlOf(logo));
}

TEST_F(MenuCommandTest, CommandsForADocumentWithoutAFileDoNothing) {
    openAndLoad();
    auto untitled = editor->newUntitled();
    pump();
    // Having no file is not an error: the entry points still return 0.
    for (auto entry : {"syncDocument:", "revertDocument:", "showHistoryForDocument:"}) EXPECT_EQ(plugin->call(entry, untitled), 0);
    // The flush goes through the document that has a file, since the untitled one would send
    // nothing and the wait would fail.
    flushRequests(*plugin, document);
    EXPECT_TRUE(host->messagesOf("syncDocument").empty());
    EXPECT_EQ(host->messagesOf("menuAction").size(), 1u);  // the flush's own
    EXPECT_TRUE(editor->shownAlerts().empty());
}

// The host asks to close or reload the document; the user answers the save question.
struct CloseCase {
    // Becomes the suffix of the test's name, so GoogleTest needs it to be unique and free of
    // spaces and punctuation.
    const char* name;
    bool reload;
    bool edited;
    std::optional<std::string> answer;  // none: no question expected
    bool failSave;
    bool closed;    // the document ends closed
    bool reopened;  // a new document for the file is open afterwards
    // The file starts as "logo", so "logo+edit" here means that the edit was saved.
    std::string onDisk;
};

class CloseTest : public MenuCommandTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseTest, ClosesOrReloadsOnlyWithTheUsersWord) {
    const auto& c = GetParam();
    openAndLoad();
    if (c.edited) editor->edit(document, "+edit");
    pump();
    // Queued before the command goes out, because the question can come up while settle is still
    // pumping.
    if (c.answer) editor->answerAlerts({AlertAnswer{*c.answer}});
    editor->setFailSaves(c.failSave);
    // Taken before the command, so the check at the end measures only the activation that comes
    // with the question.
    auto activations = editor->activations();
    // Both branches are wrapped in RequestCommands because a conditional expression needs one
    // common type.
    RequestCommands command = c.reload ? RequestCommands{RequestCommands::reloadDocument{urlOf(logo)}}
                                       : RequestCommands{RequestCommands::closeDocument{urlOf(logo)}};
    ASSERT_TRUE(host->send(tesseloverlay::toDict(command)));
    settle();
    // settle only shows that the message was handled; the answered sheet may still have to finish.
    ASSERT_TRUE(runUntil([&] { return editor->pendingSheets() == 0; }));
    pump();
    if (c.answer == "Save" && !c.failSave) {
        // Closed only once the save is done, a moment later.
        EXPECT_FALSE(document->closed());
        // 0.05 seconds on, the document must still be open, so a close that ran straight after the
        // answer fails here. The full second below leaves room for the delayed close and for a
        // reopening.
        editor->queue().advance(0.05);
        EXPECT_FALSE(document->closed());
    }
    editor->queue().advance(1.0);
    pump();

    EXPECT_EQ(document->closed(), c.closed);
    std::shared_ptr<Document> reopened;
    for (const auto& open : editor->documents()) {
        // A reload produces a new document object for the same URL, so the original pointer is
        // excluded from the search.
        if (open != document && open->fileURL() == urlOf(logo)) reopened = open;
    }
    EXPECT_EQ(reopened != nullptr, c.reopened);
    EXPECT_EQ(readFile(logo), c.onDisk);
    auto alerts = editor->shownAlerts();
    // A document without edits must close or reload with no question at all.
    ASSERT_EQ(alerts.size(), c.answer ? 1u : 0u);
    if (c.answer) {
        EXPECT_EQ(alerts[0].message, "Do you want to save the changes made to the document \u201CLogo.sketch\u201D?");
        EXPECT_EQ(alerts[0].information, "Your changes will be lost if you don\u2019t save them.");
        EXPECT_EQ(alerts[0].buttons, (std::vector<std::string>{"Save", "Don't Save", "Cancel"}));
        EXPECT_EQ(alerts[0].window, document->window);
        // Exactly one activation, which brings the editor forward for the question.
        EXPECT_EQ(editor->activations(), activations + 1);
    }
}

// A failed save ends like Cancel. In CloseSaveFails the user answers "Save", the save fails, the
// document stays open and the disk keeps "logo". In ReloadSave the same answer succeeds: the old
// document closes, a new one opens and the disk holds "logo+edit".
INSTANTIATE_TEST_SUITE_P(
    Answers, CloseTest,
    ::testing::Values(CloseCase{"CloseClean", false, false, std::nullopt, false, true, false, "logo"},
                      CloseCase{"CloseDontSave", false, true, "Don't Save", false, true, false, "logo"},
                      CloseCase{"CloseSave", false, true, "Save", false, true, false, "logo+edit"},
                      CloseCase{"CloseCancel", false, true, "Cancel", false, false, false, "logo"},
                      CloseCase{"CloseSaveFails", false, true, "Save", true, false, false, "logo"},
                      CloseCase{"ReloadClean", true, false, std::nullopt, false, true, true, "logo"},
                      CloseCase{"ReloadDontSave", true, true, "Don't Save", false, true, true, "logo"},
                      CloseCase{"ReloadSave", true, true, "Save", false, true, true, "logo+edit"},
                      CloseCase{"ReloadCancel", true, true, "Cancel", false, false, false, "logo"},
                      CloseCase{"ReloadSaveFails", true, true, "Save", true, false, false, "logo"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuCommandTest, CloseAndReloadActOnlyOnAnOpenDocumentWithThatURL) {
    openAndLoad();
    // Exists on disk but is not open in the editor, so a reload request that simply opened its URL
    // would be noticed.
    auto other = folder / "Other.sketch";
    std::ofstream(other) << "other";
    // The last URL ends in the open document's file name under another scheme and host, so
    // comparing names alone would wrongly close the document.
    for (const auto& url : {urlOf(other), *URL::make("file:///etc/passwd"), *URL::make("https://example.invalid/Logo.sketch")}) {
        ASSERT_TRUE(host->send(tesseloverlay::toDict(RequestCommands{RequestCommands::closeDocument{url}})));
        ASSERT_TRUE(host->send(tesseloverlay::toDict(RequestCommands{RequestCommands::reloadDocument{url}})));
    }
    // One settle covers all six messages, because the ping is answered only after those sent
    // before it.
    settle();
    pump();
    EXPECT_FALSE(document->closed());
    // Still one document: nothing was closed, and no reload opened a new one.
    EXPECT_EQ(editor->documents().size(), 1u);
    EXPECT_TRUE(editor->shownAlerts().empty());
}

}  // namespace menu_command_tests
