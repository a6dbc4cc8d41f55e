#include <stdexcept>

#include <tesselsketchplugin/Alerts.h>

#include "PluginTestSupport.h"

namespace alert_tests {

using namespace plugin_test_support;
using editorhost::AlertAnswer;
using editorhost::ShownAlert;

class AlertTest : public EditorTest {
protected:
    // The returned function captures the fixture itself, so it must not be called after the test
    // ends. It appends to ran, which lets a test check both which button ran and that it ran just
    // once.
    std::function<void()> record(const std::string& name) {
        return [this, name] { ran.push_back(name); };
    }
    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. A wrong count
    // therefore fails the test but goes on, and the empty case returns a default record because
    // front() on an empty vector is undefined.
    ShownAlert onlyAlert() const {
        auto shown = editor->shownAlerts();
        EXPECT_EQ(shown.size(), 1u);
        return shown.empty() ? ShownAlert{} : shown.front();
    }
    std::vector<std::string> ran;
};

TEST_F(AlertTest, Defaults) {
    editor->answerAlerts({{"OK"}});
    presentAlert({.message = "Document is up to date. There are no changes to sync."});
    auto shown = onlyAlert();
    EXPECT_EQ(shown.style, AlertStyle::informational);
    EXPECT_EQ(shown.message, "Document is up to date. There are no changes to sync.");
    EXPECT_EQ(shown.information, "");
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(shown.sheet);
    // 1000 is the platform's response for an alert's first button; each later button adds one.
    EXPECT_EQ(shown.response, 1000);
}

// Which button runs, by the buttons given, Cancel, and the answer.
TEST_F(AlertTest, TheAnswerRunsItsButtonAndCancelComesLast) {
    struct Case {
        std::string name;
        std::vector<std::string> given;
        bool addsCancel;
        std::string press;
        std::vector<std::string> buttons;
        // The first button answers 1000 and each next one adds 1, counted in the order shown. With
        // Save, Don't Save and Cancel, Cancel is at index 2 and answers 1002; standing alone it is
        // at index 0 and answers 1000.
        long response;
        // Stays empty when Cancel is pressed, as the Cancel that addsCancel puts in has no
        // function from the caller.
        std::vector<std::string> ran;
    };
    const std::vector<Case> cases{
        {"first of two", {"Save", "Don't Save"}, true, "Save", {"Save", "Don't Save", "Cancel"}, 1000, {"Save"}},
        {"second", {"Save", "Don't Save"}, true, "Don't Save", {"Save", "Don't Save", "Cancel"}, 1001, {"Don't Save"}},
        {"cancel after the given ones", {"Save", "Don't Save"}, true, "Cancel", {"Save", "Don't Save", "Cancel"}, 1002, {}},
        {"only cancel", {}, true, "Cancel", {"Cancel"}, 1000, {}},
        {"no cancel", {"Revet"}, false, "Revet", {"Revet"}, 1000, {"Revet"}},
        {"ended otherwise", {"Revet"}, true, "", {"Revet", "Cancel"}, kModalResponseStop, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        // onlyAlert demands exactly one recorded alert, so each case needs an editor with an empty
        // record. It must also be installed as the host, or the plug-in would go on talking to the
        // previous one.
        editor = StandInEditor::make();
        installEditorHost(editor);
        std::vector<AlertButton> buttons;
        for (const auto& title : c.given) buttons.push_back({title, record(title)});
        editor->answerAlerts({{c.press}});
        presentAlert({.message = "Question", .addsCancel = c.addsCancel, .buttons = buttons});
        auto shown = onlyAlert();
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(shown.response, c.response);
        EXPECT_EQ(ran, c.ran);
    }
}

// The match takes case and spaces into account: "delete" and "Delete " with a trailing space both
// stay ordinary buttons.
TEST_F(AlertTest, OnlyAButtonTitledExactlyDeleteIsDestructive) {
    editor->answerAlerts({{"Cancel"}});
    presentAlert({.message = "Remove?", .addsCancel = true, .buttons = {{"Delete", nullptr}, {"delete", nullptr}, {"Delete ", nullptr}}});
    // There are four flags for three given buttons, since the added Cancel has one too, in last
    // place.
    EXPECT_EQ(onlyAlert().destructive, (std::vector<bool>{true, false, false, false}));
}

TEST_F(AlertTest, ConfigureRunsAfterTheButtonsAndBeforeShowing) {
    std::vector<std::string> seenButtons;
    editor->answerAlerts({{"OK"}});
    // Leaving the buttons out gives an OK button, whereas an explicitly empty list gives none, as
    // the "only cancel" case above shows. Hence OK and Cancel are expected here.
    presentAlert({.message = "m", .addsCancel = true,
                  .configure = [&](PluginAlert& alert) {
                      for (const auto& b : alert.alert()->buttons()) seenButtons.push_back(b->title());
                      // An empty record at this point proves that the alert has not been shown
                      // yet, so changes made here still reach the user. The icon set below is
                      // checked in the record afterwards.
                      EXPECT_TRUE(editor->shownAlerts().empty());
                      alert.alert()->setIcon(ImageResource::tessel64.image());
                  }});
    EXPECT_EQ(seenButtons, (std::vector<std::string>{"OK", "Cancel"}));
    EXPECT_EQ(onlyAlert().icon, "tessel-64");
}

// A sheet on a visible window answers later; any other window gives a modal dialog at once.
TEST_F(AlertTest, SheetOnAVisibleWindowElseModal) {
    auto document = openLogo();
    struct Case {
        std::string name;
        // A function rather than a pointer, because the "hidden window" case has to change the
        // window just before the alert is presented, after the loop has made it visible again.
        std::function<std::shared_ptr<Window>()> window;
        bool sheet;
    };
    const std::vector<Case> cases{
        {"visible window", [&] { return document->window; }, true},
        {"hidden window", [&] { document->window->visible = false; return document->window; }, false},
        {"no window", [] { return nullptr; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        editor = StandInEditor::make();
        installEditorHost(editor);
        // Undoes what a "hidden window" case left behind, so the result of a case does not depend
        // on its place in the table.
        document->window->visible = true;
        editor->answerAlerts({{"Revet"}});
        presentAlert({.message = "Revert?", .addsCancel = true, .buttons = {{"Revet", record("Revet")}}, .window = c.window()});
        if (c.sheet) {
            EXPECT_TRUE(ran.empty()) << "a sheet runs its action when it ends";
            // The queued answer is already there, yet the sheet stays pending until the pump below
            // ends it and runs the button's function. A modal alert skips this block because its
            // function has already run.
            EXPECT_EQ(editor->pendingSheets(), 1u);
            editor->queue().pump();
        }
        EXPECT_EQ(ran, std::vector<std::string>{"Revet"});
        auto shown = onlyAlert();
        EXPECT_EQ(shown.sheet, c.sheet);
        if (c.sheet) {
            EXPECT_EQ(shown.window, document->window);
        }
    }
}

// The caller's function runs once before the alert shows and after every edit; the buttons get the field.
TEST_F(AlertTest, TextFieldAlertReportsEveryEdit) {
    // Modal and sheet must report the same calls, so the checks after the pump are shared and just
    // the last one looks at the kind.
    for (bool sheet : {false, true}) {
        SCOPED_TRACE(sheet ? "sheet" : "modal");
        editor = StandInEditor::make();
        installEditorHost(editor);
        auto document = openLogo();
        // Taken inside the callback, because the alert, its field and its button have moved on by
        // the time the checks run.
        struct Call {
            std::size_t shownBefore;
            std::string text;
            bool okEnabled;
        };
        std::vector<Call> calls;
        std::string confirmed;
        editor->answerAlerts({AlertAnswer{"Rename", {"n", "ne", "new"}}});
        presentTextFieldAlert({
            .message = "Rename branch",
            .textFieldBlock =
                [&](PluginAlert& alert, TextField& field) {
                    // The caller enables its button for acceptable text only.
                    auto rename = alert.alert()->buttons().front();
                    // With a minimum of two characters, "" and "n" leave the button disabled,
                    // while "ne" and "new" enable it.
                    rename->setEnabled(field.stringValue().size() >= 2);
                    calls.push_back({editor->shownAlerts().size(), field.stringValue(), rename->isEnabled()});
                },
            .buttons = {{"Rename", [&](const std::shared_ptr<TextField>& field) { confirmed = field->stringValue(); }}},
            .window = sheet ? document->window : nullptr,
        });
        editor->queue().pump();
        // One call before showing plus one for each of the three edits makes four. ASSERT stops
        // here on a mismatch, since the lines below index into the list.
        ASSERT_EQ(calls.size(), 4u);
        EXPECT_EQ(calls[0].shownBefore, 0u);
        EXPECT_EQ(calls[0].text, "");
        EXPECT_FALSE(calls[0].okEnabled);
        EXPECT_EQ(calls[1].text, "n");
        EXPECT_FALSE(calls[1].okEnabled);
        EXPECT_EQ(calls[3].text, "new");
        EXPECT_TRUE(calls[3].okEnabled);
        EXPECT_EQ(confirmed, "new");
        auto shown = onlyAlert();
        // Cancel appears although the call did not ask for it, unlike presentAlert, where
        // addsCancel has to be set.
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Rename", "Cancel"}));
        EXPECT_EQ(shown.accessoryClass, "NSTextField");
        EXPECT_EQ(shown.sheet, sheet);
    }
}

TEST_F(AlertTest, TextChangesFromOtherFieldsAreIgnored) {
    int calls = 0;
    // Keeps the alert alive after it has been answered, so that the test can hand it notifications
    // directly.
    std::shared_ptr<PluginAlert> kept;
    editor->answerAlerts({{"Cancel"}});
    presentTextFieldAlert({.message = "m",
                           .textFieldBlock =
                               [&](PluginAlert& alert, TextField&) {
                                   ++calls;
                                   kept = alert.shared_from_this();
                               }});
    ASSERT_TRUE(kept);
    // The queued answer types nothing, which leaves the single call made before showing.
    ASSERT_EQ(calls, 1);
    auto other = editor->makeTextField({});
    // Three senders that must not count as an edit: a different text field, no object at all and a
    // control that is not a text field.
    kept->controlTextDidChange(Notification{"NSControlTextDidChangeNotification", other});
    kept->controlTextDidChange(Notification{"NSControlTextDidChangeNotification", nullptr});
    kept->controlTextDidChange(Notification{"NSControlTextDidChangeNotification", editor->makeButton({})});
    EXPECT_EQ(calls, 1);
    // An alert without a kept function ignores its own field too.
    kept->textFieldBlock = nullptr;
    // The accessory view is the alert's own field, so the sender matches this time and it is the
    // cleared function that stops the call.
    kept->controlTextDidChange(Notification{"NSControlTextDidChangeNotification", kept->alert()->accessoryView()});
    EXPECT_EQ(calls, 1);
}

TEST_F(AlertTest, ErrorAlert) {
    auto document = openLogo();  // a visible main window: still modal
    editor->answerAlerts({{"OK"}});
    // The exception's what() text becomes the information line, and the second argument becomes
    // the bold message above it.
    presentErrorAlert(std::runtime_error("The repository is locked."), "Sync failed");
    auto shown = onlyAlert();
    EXPECT_EQ(shown.style, AlertStyle::critical);
    EXPECT_EQ(shown.message, "Sync failed");
    EXPECT_EQ(shown.information, "The repository is locked.");
    EXPECT_EQ(shown.buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(shown.sheet);
}

}  // namespace alert_tests
