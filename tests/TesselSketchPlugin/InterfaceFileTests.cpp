/*
 * Checks how views are built from JSON interface files, what the finished views contain, and how
 * unusable input ends in a null view. Tests that need special files take a folder from
 * copyResources, write or remove files in it, and then load through loadFromNib or a view's
 * factory, so the change has to come before the load. They run on the EditorTest fixture, which
 * supplies the editor. The last test installs and removes an editor host of its own, because that
 * host is shared state that the view factories depend on.
 */
#include "PluginTestSupport.h"

namespace interface_file_tests {

using namespace plugin_test_support;

// The temporary stream is destroyed at the end of the statement, which flushes and closes the
// file, so a load in the next statement reads the whole text. An existing file is truncated, and
// binary mode keeps the bytes as given.
void write(const std::filesystem::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

TEST_F(EditorTest, TheThreePlaceholders) {
    struct Case {
        std::string name;
        // Holds the factory rather than its result, so the view is made inside the loop, under the
        // SCOPED_TRACE that names the case.
        std::function<std::shared_ptr<PlaceholderView>()> make;
        std::string title, details;
    };
    const std::vector<Case> cases{
        {"noProject", &PlaceholderView::noProject, "No Project Found",
         "This file is not yet added to any project in Tessel. Please add it to a project to track history of file "
         "modifications"},
        {"notSignedIn", &PlaceholderView::notSignedIn, "You are not signed in",
         "Please sign in to Tessel account to start tracking changes you and your teammates make to this file"},
        {"appNotRunning", &PlaceholderView::appNotRunning, "Tessel is not running",
         "Please launch Tessel.app to start tracking changes you and your teammates make to this file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = c.make();
        ASSERT_TRUE(view);
        EXPECT_EQ(view->node().className(), "TesselSketchPlugin.PlaceholderView");
        EXPECT_EQ(view->title->stringValue(), c.title);
        EXPECT_EQ(view->details->stringValue(), c.details);
        // The outlets have to be the labels inside this view's own tree, as direct children, not
        // loose fields that carry the right text.
        EXPECT_EQ(view->title->superview(), view->nodePointer());
    }
}

TEST_F(EditorTest, TheUpdateNoticeBuildsItsContent) {
    auto notice = UnsupportedView::make();
    ASSERT_TRUE(notice);
    auto box = notice->box();
    EXPECT_EQ(box->className(), "TesselSketchPlugin.UnsupportedView");
    EXPECT_EQ(box->frame(), Rect{});
    EXPECT_EQ(box->boxType(), BoxType::custom);
    EXPECT_EQ(box->cornerRadius(), 0);
    EXPECT_EQ(box->borderWidth(), 0);
    EXPECT_EQ(box->contentViewMargins(), Rect{});
    EXPECT_EQ(box->fillColor(), "textBackgroundColor");

    auto subviews = box->subviews();
    // Fatal because both elements are indexed below; the label comes first and the separator
    // second.
    ASSERT_EQ(subviews.size(), 2u);
    auto label = std::dynamic_pointer_cast<TextField>(subviews[0]);
    ASSERT_TRUE(label);
    EXPECT_FALSE(label->isEditable());
    EXPECT_EQ(label->stringValue(), "Tessel Plugin is updated. Please, restart Sketch.");
    EXPECT_EQ(label->textColor(), "secondaryLabelColor");
    EXPECT_EQ(label->font(), (Font{"system", editor->smallSystemFontSize()}));
    // With the autoresizing mask translated, the layout system would add constraints of its own
    // that can conflict with the ones compared below.
    EXPECT_FALSE(label->translatesAutoresizingMaskIntoConstraints());
    auto separator = std::dynamic_pointer_cast<Box>(subviews[1]);
    ASSERT_TRUE(separator);
    EXPECT_EQ(separator->boxType(), BoxType::separator);
    EXPECT_FALSE(separator->translatesAutoresizingMaskIntoConstraints());

    using A = LayoutAttribute;
    // A comparable copy of a constraint. The defaulted equality compares the two views by pointer,
    // so a tie to a different view with equal content does not match.
    struct Tie {
        std::shared_ptr<View> first;
        A firstAttribute;
        std::shared_ptr<View> second;
        A secondAttribute;
        double constant;
        bool operator==(const Tie&) const = default;
    };
    std::vector<Tie> ties;
    // The items are weak references. Locking one that refers to nothing gives null, which is how
    // the fixed height, having no second item, matches the nullptr in the expected list.
    for (const auto& c : box->constraints()) {
        ties.push_back({c->firstItem.lock(), c->firstAttribute, c->secondItem.lock(), c->secondAttribute, c->constant});
    }
    std::shared_ptr<View> node = box;
    // The vectors compare in order, so the sequence of constraints counts too. The constants 15
    // and -15 inset the label on both sides: in a box 200 wide it runs from 15 to 185.
    EXPECT_EQ(ties, (std::vector<Tie>{{label, A::left, node, A::left, 15},
                                      {label, A::right, node, A::right, -15},
                                      {label, A::centerY, node, A::centerY, 0},
                                      {node, A::height, nullptr, A::notAnAttribute, 30},
                                      {node, A::left, separator, A::left, 0},
                                      {node, A::right, separator, A::right, 0},
                                      {node, A::top, separator, A::top, 0}}));
}

// Of the file's top-level objects: the first of the class with the name as identifier, else the last.
TEST_F(EditorTest, LoadingChoosesByClassAndIdentifier) {
    auto resources = copyResources();
    auto field = [](const char* id) {
        return std::string(R"({"class": "NSTextField", "identifier": ")") + id + R"(", "editable": false})";
    };
    // The outlets refer to subviews by identifier, so "t" and "d" have to match the two fields
    // made here; without them the object would not load as a PlaceholderView.
    auto placeholder = [&](const char* id) {
        return std::string(R"({"class": "PlaceholderView", "identifier": ")") + id + R"(", "subviews": [)" + field("t") +
               "," + field("d") + R"(], "outlets": {"title": "t", "details": "d"}})";
    };
    // The NSView with the wanted identifier comes first, so matching by identifier alone would
    // pick the wrong object. The right placeholder stands between two others, so taking the first
    // or the last of the class would fail as well.
    write(resources / "Choice.json", R"({"objects": [{"class": "NSView", "identifier": "Choice"}, )" + placeholder("first") +
                                         "," + placeholder("Choice") + "," + placeholder("last") + "]}");
    auto named = loadFromNib<PlaceholderView>("Choice");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->node().identifier(), "Choice");

    // Passing an object as the second argument must not change which view is chosen.
    auto owned = loadFromNib<PlaceholderView>("Choice", editor->makeView("NSObject", {}));
    ASSERT_TRUE(owned);
    EXPECT_EQ(owned->node().identifier(), "Choice");
    // Neither identifier equals the file's name here, so the choice falls to the last placeholder.
    write(resources / "Other.json", R"({"objects": [)" + placeholder("first") + "," + placeholder("last") + "]}");
    auto last = loadFromNib<PlaceholderView>("Other");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->node().identifier(), "last");
    // No object of the class.
    EXPECT_EQ(loadFromNib<PanelView>("Other"), nullptr);
    // The same lookup reports failure in two ways: loadFromNib returns null, while
    // instantiateFromNib throws.
    EXPECT_THROW(instantiateFromNib<PanelView>("Other"), std::runtime_error);
}

// A missing or malformed interface file gives no view, never a crash.
TEST_F(EditorTest, BadInterfaceFilesGiveNoView) {
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: no file
    };
    std::string deep;
    // Opens 5000 nested views and closes none, so a reader that recursed once per level would go
    // that deep before it met the end of the text.
    for (int i = 0; i < 5000; ++i) deep += R"({"class": "NSView", "subviews": [)";
    // One bad outlet is enough to lose the whole view: in "outlet of the wrong kind" the details
    // outlet names a proper text field and only title names a button.
    const std::vector<Case> cases{
        {"missing", std::nullopt},
        {"empty", ""},
        {"not JSON", "<nib/>"},
        {"no objects", R"({"objects": []})"},
        {"objects not a list", R"({"objects": {}})"},
        {"unknown class", R"({"objects": [{"class": "NSWebView"}]})"},
        {"outlet to nothing",
         R"({"objects": [{"class": "PlaceholderView", "outlets": {"title": "nowhere", "details": "nowhere"}}]})"},
        {"outlet the class lacks",
         R"({"objects": [{"class": "PlaceholderView", "subviews": [{"class": "NSTextField", "identifier": "t"}],
             "outlets": {"subtitle": "t"}}]})"},
        {"outlet of the wrong kind",
         R"({"objects": [{"class": "PlaceholderView", "subviews": [{"class": "NSButton", "identifier": "t"},
             {"class": "NSTextField", "identifier": "d"}], "outlets": {"title": "t", "details": "d"}}]})"},
        {"outlets missing", R"({"objects": [{"class": "PlaceholderView"}]})"},
        {"a wrong type", R"({"objects": [{"class": "PlaceholderView", "frame": "wide"}]})"},
        {"views nested too deep", deep},
        {"too large", R"({"objects": [], "padding": ")" + std::string(300 * 1024, 'x') + "\"}"},
    };
    auto resources = copyResources();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first keeps one case's text from reaching the next, and it is all that
        // the "missing" case needs.
        std::filesystem::remove(resources / "PlaceholderView.json");
        if (c.text) write(resources / "PlaceholderView.json", *c.text);
        EXPECT_EQ(PlaceholderView::noProject(), nullptr);
    }

    // The same for the panel: no strip is attached.
    std::filesystem::remove(resources / "PanelView.json");
    // attachView gets its view from the function passed in; when that returns null, the document
    // must be left with nothing attached.
    auto document = openLogo();
    EXPECT_EQ(attachView<PanelView>(document, [] { return loadFromNib<PanelView>(); }), nullptr);
    EXPECT_EQ(attachedView(*document), nullptr);
}

TEST_F(EditorTest, ResourceNamesNeverLeaveTheResources) {
    auto resources = copyResources();
    write(folder / "outside.svg", "<svg/>");
    write(folder / "outside.json", R"({"objects": [{"class": "PanelView"}]})");
    // "linked" is a harmless-looking name for an entry inside the folder that leads out of it, so
    // a check of the name's characters alone would accept it.
    std::filesystem::create_symlink(folder / "outside.svg", resources / "linked.svg");
    for (std::string name : {"../outside", "/etc/hosts", "", "..", "linked"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(PluginBundle::image(name), std::nullopt);
        EXPECT_EQ(PluginBundle::interfaceFile(name), std::nullopt);
    }
    EXPECT_EQ(loadFromNib<PanelView>("../outside"), nullptr);
    // The plug-in's own images still load from the same folder, so the refusals above do not come
    // from a lookup that fails for everything.
    EXPECT_TRUE(ImageResource::tessel64.image());
    EXPECT_TRUE(ImageResource::tessel24.image());
}

// Uses plain TEST, without the EditorTest fixture, because it needs to start with no host
// installed.
TEST(PluginHostTest, RefusesAnEditorOfAnotherInterfaceVersion) {
    StandInEditor::Options options;
    // One above the constant is a mismatch whatever the current version is, so the test survives a
    // version change.
    options.interfaceVersion = kEditorHostInterfaceVersion + 1;
    EXPECT_FALSE(installEditorHost(StandInEditor::make(options)));
    EXPECT_EQ(editorHost(), nullptr);

    auto editor = StandInEditor::make();
    EXPECT_TRUE(installEditorHost(editor));
    EXPECT_EQ(editorHost(), editor);
    // Clears the shared host, both for the null checks that follow and so that later tests do not
    // inherit this editor.
    uninstallEditorHost();
    EXPECT_EQ(editorHost(), nullptr);
    // Without an editor the views are not made, and nothing breaks.
    EXPECT_EQ(UnsupportedView::make(), nullptr);
    EXPECT_EQ(PlaceholderView::noProject(), nullptr);
}

}  // namespace interface_file_tests
