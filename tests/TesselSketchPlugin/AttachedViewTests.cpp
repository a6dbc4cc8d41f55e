#include <thread>

#include "PluginTestSupport.h"

namespace attached_view_tests {

using namespace plugin_test_support;
using editorhost::observerCount;

// The key the strip observes on the canvas. Counting the observers for it shows whether a
// registration was doubled or left behind.
constexpr std::string_view kKey = "previouslyRenderedPage";

// A view tree written as nested nodes; each node's identifier is its label.
struct Node {
    std::string label;
    std::string className;
    std::vector<Node> children;
};

// Recursive, and adds the children in the order they are written. The search cases depend on that
// order, since they expect the earlier branch to win.
std::shared_ptr<View> build(StandInEditor& editor, const Node& node) {
    auto view = editor.makeView(node.className, Rect{});
    view->setIdentifier(node.label);
    for (const auto& child : node.children) view->addSubview(build(editor, child));
    return view;
}

struct CanvasCase {
    std::string name;
    Node tree;
    std::string expected;  // the label found, "" for none
};

class CanvasSearchTest : public EditorTest, public ::testing::WithParamInterface<CanvasCase> {};

// Pre-order means a parent before its children and an earlier branch before a later one. So a root
// MSContentView wins over the MSCanvasView inside it, and a canvas deep in the first branch wins
// over a content view in the second. A module prefix such as "Editor." is ignored, but the rest of
// the class name has to match in full.
TEST_P(CanvasSearchTest, FindsTheFirstCanvasInPreOrder) {
    auto found = canvasView(build(*editor, GetParam().tree));
    EXPECT_EQ(found ? found->identifier() : "", GetParam().expected);
}

// The last argument turns each case's name into the test's name, so names have to be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Trees, CanvasSearchTest,
    ::testing::Values(
        CanvasCase{"RootIsContentView", {"root", "MSContentView", {{"c", "MSCanvasView", {}}}}, "root"},
        CanvasCase{"RootIsCanvas", {"root", "MSCanvasView", {}}, "root"},
        CanvasCase{"CanvasBranchFirst",
                   {"root", "NSView", {{"a", "NSView", {{"canvas", "MSCanvasView", {}}}}, {"content", "MSContentView", {}}}},
                   "canvas"},
        CanvasCase{"ContentBranchFirst",
                   {"root", "NSView", {{"content", "MSContentView", {}}, {"b", "NSView", {{"canvas", "MSCanvasView", {}}}}}},
                   "content"},
        CanvasCase{"ModuleQualifiedName", {"root", "NSView", {{"x", "NSView", {}}, {"canvas", "Editor.MSCanvasView", {}}}}, "canvas"},
        CanvasCase{"NameMustMatchWhole", {"root", "NSView", {{"x", "MSCanvasViewController", {}}, {"y", "MSCanvas", {}}}}, ""},
        CanvasCase{"NoCanvas", {"root", "NSView", {{"x", "NSView", {}}}}, ""}),
    [](const auto& info) { return info.param.name; });

// Documents whose window or canvas the plug-in cannot reach get no strip, and nothing breaks.
TEST_F(EditorTest, NoStripWithoutWindowCanvasOrContainer) {
    struct Case {
        std::string name;
        // Applied after the document is open and before attaching, so each case breaks one link in
        // an otherwise complete document.
        std::function<void(StandInDocument&)> change;
    };
    const std::vector<Case> cases{
        {"does not answer documentWindow", [](StandInDocument& d) { d.documentWindowOverride = nullptr; }},
        {"documentWindow is no window", [&](StandInDocument& d) { d.documentWindowOverride = editor->makeView("NSWindow", {}); }},
        {"no content view", [](StandInDocument& d) { d.window->setContentView(nullptr); }},
        {"no canvas", [&](StandInDocument& d) { d.window->setContentView(editor->makeView("NSView", {})); }},
        {"canvas without container", [&](StandInDocument& d) { d.window->setContentView(editor->makeView("MSContentView", {})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = openLogo();
        c.change(*document);
        int made = 0;
        // The factory counts its calls: the plug-in has to find the place for a strip before it
        // makes one, so made stays 0.
        auto strip = attachView<PanelView>(document, [&] {
            ++made;
            return loadFromNib<PanelView>();
        });
        EXPECT_EQ(strip, nullptr);
        EXPECT_EQ(made, 0);
        EXPECT_EQ(attachedView(*document), nullptr);
        // Removing where nothing is attached has to be harmless; the loop just goes on to the next
        // case.
        removeAttachedView(*document);
    }
}

class StripTest : public EditorTest {
protected:
    // The base set-up comes first, because openLogo needs the editor. The container is the
    // window's content view and outlasts canvas rebuilds, whereas document->contentView() is the
    // canvas and changes with each one, so tests read the latter afresh.
    void SetUp() override {
        EditorTest::SetUp();
        document = openLogo();
        container = document->window->contentView();
    }

    // Counts the factory's calls, which tells a reused strip from a newly made one.
    std::shared_ptr<PanelView> attachPanel() {
        return attachView<PanelView>(document, [this] {
            ++panelsMade;
            return loadFromNib<PanelView>();
        });
    }
    // Asks for the base type AttachedView, so a panel and a notice both count and a leftover of
    // either class is noticed.
    std::size_t stripsInContainer() const {
        std::size_t count = 0;
        for (const auto& view : container->subviews()) count += viewOf<AttachedView>(view) ? 1 : 0;
        return count;
    }
    // The container's constraints that tie it to the canvas's bottom.
    std::vector<float> bottomPriorities() const {
        std::vector<float> out;
        for (const auto& c : container->constraints()) {
            if (c->firstItem.lock() == container && c->firstAttribute == LayoutAttribute::bottom &&
                c->secondItem.lock() == document->contentView()) {
                out.push_back(c->priority);
            }
        }
        return out;
    }
    // The strip's four constraints, and where its top is tied.
    void expectUnderCanvas(const std::shared_ptr<AttachedView>& strip) {
        auto node = strip->nodePointer();
        ASSERT_EQ(node->superview(), container);
        EXPECT_FALSE(node->translatesAutoresizingMaskIntoConstraints());
        std::vector<std::pair<LayoutAttribute, std::shared_ptr<View>>> ties;
        for (const auto& c : container->constraints()) {
            if (c->firstItem.lock() == node) ties.emplace_back(c->firstAttribute, c->secondItem.lock());
        }
        using A = LayoutAttribute;
        // Compares the order as well: top, left, right, bottom, as the constraints stand in the
        // container. Only the top is tied to the canvas; the other three go to the container.
        EXPECT_EQ(ties, (std::vector<std::pair<A, std::shared_ptr<View>>>{
                            {A::top, document->contentView()}, {A::left, container}, {A::right, container}, {A::bottom, container}}));
        // Exactly one tie from the container's bottom to the canvas's bottom may exist. Its
        // priority of 999 is just below the required 1000, so it gives way to required constraints
        // instead of conflicting with them.
        EXPECT_EQ(bottomPriorities(), std::vector<float>{999});
        EXPECT_EQ(strip->observedCanvas(), document->contentView());
        EXPECT_EQ(observerCount(*document->contentView(), kKey), 1u);
    }

    std::shared_ptr<StandInDocument> document;
    std::shared_ptr<View> container;
    int panelsMade = 0;
};

TEST_F(StripTest, AttachingTwiceKeepsOneStripAndOneObservation) {
    auto panel = attachPanel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(simpleClassName(panel->node()), "PanelView");
    EXPECT_EQ(panel->node().className(), "TesselSketchPlugin.PanelView");
    // Taken after the first attach. Attaching again may swap constraints but must leave this
    // number as it was.
    auto constraints = container->constraints().size();
    panel->attach();
    panel->attach();
    EXPECT_EQ(stripsInContainer(), 1u);
    EXPECT_EQ(container->constraints().size(), constraints);
    expectUnderCanvas(panel);
    EXPECT_EQ(attachedView(*document), panel);
}

TEST_F(StripTest, ReusesAStripOfTheWantedClassAndReplacesAnother) {
    auto panel = attachPanel();
    EXPECT_EQ(attachPanel(), panel);
    EXPECT_EQ(panelsMade, 1);

    // A strip of another class cannot be reused, so the panel is taken out and the notice takes
    // its place, canvas observation included.
    auto notice = attachView<UnsupportedView>(document, [] { return UnsupportedView::make(); });
    ASSERT_TRUE(notice);
    EXPECT_EQ(attachedView(*document), notice);
    EXPECT_EQ(panel->node().superview(), nullptr);
    EXPECT_EQ(stripsInContainer(), 1u);
    // The replaced panel, still held here, no longer follows the canvas.
    EXPECT_EQ(panel->observedCanvas(), nullptr);
    expectUnderCanvas(notice);

    // A factory that gives nothing gives nothing, and the old strip is gone.
    EXPECT_EQ(attachView<PanelView>(document, [] { return std::shared_ptr<PanelView>(); }), nullptr);
    EXPECT_EQ(stripsInContainer(), 0u);
}

TEST_F(StripTest, FollowsTheCanvasWhenTheEditorRebuildsIt) {
    auto panel = attachPanel();
    auto constraints = container->constraints().size();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto old = document->contentView();
        // The rebuild just replaces the canvas; the strip follows when the queue runs. Three
        // rounds would show constraints or observers that pile up with each move.
        editor->rebuildCanvas(document);
        editor->queue().pump();
        EXPECT_NE(document->contentView(), old);
        expectUnderCanvas(panel);
        // The registration moved with the strip: none is left on the old canvas.
        EXPECT_EQ(observerCount(*old, kKey), 0u);
        EXPECT_EQ(container->constraints().size(), constraints);
        EXPECT_EQ(stripsInContainer(), 1u);
    }
    // The same strip moved each time, without the factory being called again.
    EXPECT_EQ(panelsMade, 1);
}

TEST_F(StripTest, ACanvasChangeOnAnotherThreadIsHandledOnTheMainQueue) {
    auto panel = attachPanel();
    auto before = container->constraints();
    // Joining first makes sure the change has happened, so the unchanged constraints below really
    // mean the work is waiting on the main queue.
    std::thread([&] { editor->renderPage(document); }).join();
    EXPECT_EQ(editor->offMainThreadViewChanges(), 0u);
    EXPECT_EQ(container->constraints(), before) << "nothing moves until the main queue runs";

    editor->queue().pump();
    EXPECT_EQ(editor->offMainThreadViewChanges(), 0u);
    // Re-attaching puts in new constraints, so the list differs from the earlier one although
    // expectUnderCanvas still finds the same four ties.
    EXPECT_NE(container->constraints(), before) << "re-attached";
    expectUnderCanvas(panel);
}

TEST_F(StripTest, ARemovedStripLetsGoOfTheCanvasItWasMadeOn) {
    auto canvas = document->contentView();
    attachPanel();
    // Rebuilt, and the strip taken out before it could follow: the registration was on the old one.
    editor->rebuildCanvas(document);
    // The strip has to unregister from the canvas it observed, not from the document's current
    // one, which it never reached.
    removeAttachedView(*document);
    EXPECT_EQ(observerCount(*canvas, kKey), 0u);
    EXPECT_EQ(observerCount(*document->contentView(), kKey), 0u);
    // The follow-up to the rebuild may still be queued; when it runs, it must not put the removed
    // strip back.
    editor->queue().pump();
    EXPECT_EQ(stripsInContainer(), 0u);
}

TEST_F(StripTest, AStripThatOutlivesItsDocumentLetsGoOfTheCanvas) {
    // Held by the test so that its observers can still be counted once the document is gone.
    auto canvas = document->contentView();
    auto panel = attachPanel();
    std::weak_ptr<Document> weakDocument = document;
    document->close();
    document.reset();
    container.reset();
    // Makes sure the document really is gone; with a forgotten owner the rest would test an
    // ordinary removal.
    ASSERT_TRUE(weakDocument.expired());
    EXPECT_EQ(observerCount(*canvas, kKey), 1u);
    panel.reset();  // the last owner of the window's views
    EXPECT_EQ(observerCount(*canvas, kKey), 0u);
}

TEST_F(StripTest, ReattachOutsideAWindowDoesNothing) {
    auto panel = attachPanel();
    panel->detach();
    // A detached strip has no superview or window from which to find a canvas, so it stays out
    // instead of returning to where it was.
    panel->reattach();
    EXPECT_EQ(panel->node().superview(), nullptr);
    EXPECT_EQ(stripsInContainer(), 0u);
}

}  // namespace attached_view_tests
