#include "PluginTestSupport.h"

namespace panel_view_tests {

using namespace plugin_test_support;
using tesseloverlay::Badge;
using tesseloverlay::BadgeItem;
using tesseloverlay::MenuElement;
using tesseloverlay::RequestCommands;

class PanelTest : public EditorTest {
protected:
    void SetUp() override {
        // Must come first: the base installs the editor host and the controller and writes the
        // file that openLogo opens.
        EditorTest::SetUp();
        document = openLogo();
        panel = attachView<PanelView>(document, [] { return loadFromNib<PanelView>(); });
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // panel and both outlets without checking them again.
        ASSERT_TRUE(panel);
        ASSERT_TRUE(panel->projectName);
        ASSERT_TRUE(panel->actionButton);
    }

    // A badge of nullopt hides the action button, a project of nullopt the project button. Tests
    // about one button can leave the other's values at their defaults.
    BadgeItem item(std::optional<Badge> badge, std::optional<std::string> project = "Brand",
                   std::optional<std::string> branch = "main") const {
        // BadgeItem takes the branch before the project, the reverse of this helper's parameters.
        // Both are optional strings, so a swap would compile and show up merely as wrong titles.
        return BadgeItem{*document->fileURL(), badge, std::move(branch), std::move(project)};
    }
    URL url() const { return *document->fileURL(); }

    std::shared_ptr<StandInDocument> document;
    std::shared_ptr<PanelView> panel;
};

TEST_F(PanelTest, TheInterfaceFileConnectsOutletsAndActions) {
    EXPECT_EQ(panel->node().identifier(), "PanelView");
    EXPECT_EQ(panel->projectName->superview(), panel->nodePointer());
    EXPECT_EQ(panel->actionButton->superview(), panel->nodePointer());
    EXPECT_EQ(panel->projectName->actionName(), "openProjectHistory:");
    EXPECT_EQ(panel->actionButton->actionName(), "syncAction:");
    EXPECT_EQ(panel->state, std::nullopt);
    // The panel's height comes from its content.
    bool hasHeight = false;
    // One height constraint on the panel's own node is enough; firstItem is a weak reference and
    // has to be locked before it can be compared.
    for (const auto& c : panel->node().constraints()) {
        hasHeight |= c->firstItem.lock() == panel->nodePointer() && c->firstAttribute == LayoutAttribute::height;
    }
    EXPECT_TRUE(hasHeight);
}

TEST_F(PanelTest, TheActionButtonFollowsTheBadge) {
    struct Row {
        Badge badge;
        std::string title;
        bool active;
    };
    const std::vector<Row> rows{
        {Badge::conflict, "Resolve Conflict", true},        {Badge::bothChanged, "Sync Changes", true},
        {Badge::deleted, "Unknown file state", false},      {Badge::modified, "Sync Changes", true},
        {Badge::outdated, "Get Remote Changes", true},      {Badge::notTracked, "Add File to Project", true},
        {Badge::ghost, "Unknown file state", false},        {Badge::ok, "File is up to date", false},
        {Badge::processing, "File is being processed", false}, {Badge::broken, "File Versioning is Broken", true},
    };
    // Fails as soon as a badge is added without a row here, so a new state cannot go untested.
    ASSERT_EQ(rows.size(), tesseloverlay::allBadges.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(tesseloverlay::rawValue(row.badge)));
        panel->update(item(std::nullopt));  // hidden in between, so every row shows it again
        panel->update(item(row.badge));
        const auto& button = *panel->actionButton;
        EXPECT_EQ(panel->state, row.badge);
        EXPECT_FALSE(button.isHidden());
        EXPECT_EQ(button.title(), row.title);
        EXPECT_EQ(button.isEnabled(), row.active);
        // An inactive state loses its border along with its click, so the button reads as a plain
        // label.
        EXPECT_EQ(button.isBordered(), row.active);
        if (row.active) {
            ASSERT_TRUE(button.image());
            // The image is named after the badge's raw value, and the file behind it has to exist
            // in the resources: conflict uses conflict.svg.
            EXPECT_EQ(button.image()->name, tesseloverlay::rawValue(row.badge));
            EXPECT_TRUE(std::filesystem::is_regular_file(button.image()->path));
        } else {
            EXPECT_EQ(button.image(), std::nullopt);
        }
    }
    // Clearing the badge after the last row has to undo the broken state and its active button,
    // not merely leave an initially hidden button hidden.
    panel->update(item(std::nullopt));
    EXPECT_TRUE(panel->actionButton->isHidden());
    EXPECT_EQ(panel->state, std::nullopt);
}

TEST_F(PanelTest, AMissingImageLeavesTheButtonWithoutOne) {
    // The bundle now points to a copy in the test's own folder, so the removal leaves the real
    // resources alone. It precedes the update that picks the image; TearDown resets the folder.
    auto resources = copyResources();
    std::filesystem::remove(resources / "conflict.svg");
    panel->update(item(Badge::conflict));
    EXPECT_EQ(panel->actionButton->title(), "Resolve Conflict");
    EXPECT_TRUE(panel->actionButton->isEnabled());
    EXPECT_EQ(panel->actionButton->image(), std::nullopt);
}

TEST_F(PanelTest, TheProjectButtonNamesProjectAndBranch) {
    struct Case {
        std::string name;
        std::optional<std::string> project, branch;
        std::string title, toolTip;
        bool hidden;
    };
    // The title is project, colon, blank, branch, so a missing branch leaves "Brand Book: " with
    // its trailing blank. The order of rows matters: they share one panel, and the last expects
    // the texts that the row before it set.
    const std::vector<Case> cases{
        {"both", "Brand Book", "feature/logo", "Brand Book: feature/logo", "Open history for project \"Brand Book\"", false},
        {"no branch", "Brand Book", std::nullopt, "Brand Book: ", "Open history for project \"Brand Book\"", false},
        // Names are text: one that looks like a path is shown as it is and names no file.
        {"path-like names", "../../etc", "../passwd", "../../etc: ../passwd", "Open history for project \"../../etc\"", false},
        // Without a project the button keeps its texts and hides.
        {"no project", std::nullopt, "main", "../../etc: ../passwd", "Open history for project \"../../etc\"", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        panel->update(item(Badge::modified, c.project, c.branch));
        EXPECT_EQ(panel->projectName->title(), c.title);
        EXPECT_EQ(panel->projectName->toolTip(), c.toolTip);
        EXPECT_EQ(panel->projectName->isHidden(), c.hidden);
    }
}

TEST_F(PanelTest, TheProjectButtonAsksForTheProjectHistory) {
    // With the ok badge the action button is disabled, yet the history button still has to work.
    panel->update(item(Badge::ok));
    panel->projectName->performClick();
    ASSERT_EQ(controller->calls.size(), 1u);
    auto* action = controller->calls[0].request->as<RequestCommands::menuAction>();
    ASSERT_TRUE(action);
    auto* history = action->element.as<MenuElement::showProjectHistory>();
    ASSERT_TRUE(history);
    EXPECT_EQ(history->url, url());
}

// What the action button asks for, by state and unsaved changes, and when.
TEST_F(PanelTest, TheActionButtonSyncsOrReportsOnceTheDocumentIsSaved) {
    struct Case {
        std::string name;
        std::optional<Badge> state;
        bool edited;
        bool report;
    };
    const std::vector<Case> cases{
        {"modified, saved", Badge::modified, false, false},
        {"not tracked, saved", Badge::notTracked, false, false},
        {"broken, saved", Badge::broken, false, true},
        {"modified, unsaved", Badge::modified, true, false},
        {"broken, unsaved", Badge::broken, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one panel, document and controller, so earlier calls are dropped here
        // and saves are compared with a count taken just before the click.
        controller->calls.clear();
        panel->update(item(c.state));
        if (c.edited) editor->edit(document, "+" + c.name);
        // Taken after the edit, so for an unsaved case this is the text that the save still has to
        // write.
        auto expectedContent = document->content;
        auto saves = document->saves();

        panel->actionButton->performClick();
        if (c.edited) {
            EXPECT_EQ(document->saves(), saves + 1);
            EXPECT_TRUE(controller->calls.empty()) << "nothing goes out before the save has written the file";
            // Lets the pending save finish; the request follows from its completion.
            editor->queue().pump();
        } else {
            EXPECT_EQ(document->saves(), saves);
        }
        ASSERT_EQ(controller->calls.size(), 1u);
        const auto& call = controller->calls[0];
        // The controller read the file from disk when it was called, so a match proves that the
        // new content was written before the request went out.
        EXPECT_EQ(call.fileContent, expectedContent);
        if (c.report) {
            // The recorder fills request for send and synced for syncDocument. Just the broken
            // badge leads to a report; the other states here sync.
            ASSERT_TRUE(call.request);
            auto* report = call.request->as<RequestCommands::menuAction>()->element.as<MenuElement::report>();
            ASSERT_TRUE(report);
            EXPECT_EQ(report->urls, std::vector<URL>{url()});
        } else {
            EXPECT_EQ(call.synced, document);
        }
    }
}

TEST_F(PanelTest, AFailedSaveAsksForNothing) {
    for (auto state : {Badge::modified, Badge::broken}) {
        SCOPED_TRACE(std::string(tesseloverlay::rawValue(state)));
        panel->update(item(state));
        editor->edit(document, "+unsaved");
        editor->setFailSaves(true);
        panel->sync(panel->actionButton.get());
        // Runs the save to its failure, so the empty call list means that the request was dropped
        // and not that it is still waiting.
        editor->queue().pump();
        EXPECT_TRUE(controller->calls.empty());
        EXPECT_TRUE(document->isDocumentEdited());
    }
}

TEST_F(PanelTest, NothingHappensWithoutADocumentOrItsFile) {
    // Gives the fixture's panel an active button while its document still exists. The clicks after
    // the close then test the missing document, not a hidden button.
    panel->update(item(Badge::modified));
    auto untitled = editor->newUntitled();
    editor->edit(untitled, "draft");
    auto untitledPanel = attachView<PanelView>(untitled, [] { return loadFromNib<PanelView>(); });
    ASSERT_TRUE(untitledPanel);
    untitledPanel->update(item(Badge::modified));
    untitledPanel->actionButton->performClick();
    untitledPanel->projectName->performClick();
    // An untitled document has no file to sync, so the click must not even start a save, although
    // the draft is unsaved.
    EXPECT_EQ(untitled->saves(), 0u);

    document->close();
    // Drops the fixture's own reference as well. From here on item() and url() must not be called,
    // since both dereference document.
    document.reset();
    panel->actionButton->performClick();
    panel->projectName->performClick();
    editor->queue().pump();
    EXPECT_TRUE(controller->calls.empty());
}

}  // namespace panel_view_tests
