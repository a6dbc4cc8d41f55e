#pragma once
// The plug-in's views inside the editor: the strip under a document's canvas (the panel with the
// document's project, branch and action, or the notice that the plug-in was updated) and the
// placeholder of the plug-in's menu.
//
// Each view owns nothing but its state: the editor's view node owns the view, and a
// `std::shared_ptr` to a view shares the node's ownership, so a view lives exactly as long as its
// node (in a view tree or held by the plug-in).

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <tesseloverlay/Badge.h>
#include <tesseloverlay/RequestCommands.h>

#include "tesselsketchplugin/EditorHost.h"

namespace tesselsketchplugin {

inline constexpr std::string_view kDocumentWindowKey = "documentWindow";
inline constexpr std::string_view kContentViewClassName = "MSContentView";
inline constexpr std::string_view kCanvasViewClassName = "MSCanvasView";
inline constexpr std::string_view kPreviouslyRenderedPageKeyPath = "previouslyRenderedPage";
// The plug-in's classes are named "<module>.<class>" by the runtime.
inline constexpr std::string_view kPluginModuleName = "TesselSketchPlugin";

// The class name cut after its last ".": "PanelView" for "TesselSketchPlugin.PanelView".
std::string simpleClassName(std::string_view className);
std::string simpleClassName(const Object& object);

// The base of the plug-in's classes behind editor view nodes.
class PluginView : public ViewExtension {
public:
    View& node() const { return *node_; }
    std::shared_ptr<View> nodePointer() const;

    // Interface files connect outlets and actions by name; false for a name the class lacks.
    virtual bool setOutlet(std::string_view name, const std::shared_ptr<View>& view);
    virtual bool hasAction(std::string_view selector) const;
    virtual void performAction(std::string_view selector, Button& sender);

    // Makes the node's extension a new `V` and gives the view, sharing the node's ownership.
    template <class V, class... Args>
    static std::shared_ptr<V> create(const std::shared_ptr<View>& node, Args&&... args) {
        auto view = std::make_unique<V>(std::forward<Args>(args)...);
        V* raw = view.get();
        raw->node_ = node.get();
        node->setExtension(std::move(view));
        return std::shared_ptr<V>(node, raw);
    }

private:
    View* node_ = nullptr;  // the owner
};

// The plug-in's view of class `V` behind a node; none when the node carries another.
template <class V>
std::shared_ptr<V> viewOf(const std::shared_ptr<View>& node) {
    if (!node) return nullptr;
    auto* view = dynamic_cast<V*>(node->extension());
    return view ? std::shared_ptr<V>(node, view) : nullptr;
}

// ---------------------------------------------------------------------------------------------------
// Finding the canvas and the strip

// Depth first, pre-order: the first view named "MSContentView" or "MSCanvasView".
std::shared_ptr<View> canvasView(const std::shared_ptr<View>& root);
// From the document's "documentWindow" (a window) and its content view.
std::shared_ptr<View> canvasView(const Document& document);

class AttachedView;
// The first strip among the subviews of the canvas view's superview.
std::shared_ptr<AttachedView> attachedView(const Document& document);
// Takes that strip out (`detach`).
void removeAttachedView(const Document& document);

// A strip under a document's canvas; the base of the panel and the notice. Its node is a box.
class AttachedView : public PluginView {
public:
    ~AttachedView() override;

    std::weak_ptr<Document> document;

    // Puts the strip under its document's canvas and follows that canvas.
    virtual void attach();
    // Takes the strip out and attaches it again, when it is in a window.
    void reattach();
    // Takes the strip out for good: it no longer follows the canvas.
    void detach();
    // The canvas changed, on whatever thread the editor changed it.
    void observeValueForKeyPath(const KeyValueChange& change);

    std::shared_ptr<Box> box() const;
    // The canvas the strip follows, if any (one registration at most).
    std::shared_ptr<View> observedCanvas() const;

protected:
    // Makes a box node named after the class, for a strip made in code.
    static std::shared_ptr<Box> makeNode(std::string_view className, Rect frame);

private:
    void observe(const std::shared_ptr<View>& canvas);
    void stopObserving();

    std::weak_ptr<View> observedCanvas_;
    ObservationId observation_ = 0;
};

// The strip of `V` for the document: the current one when it is a `V`, else a new one from `make`
// in its place. None without a canvas and its container, or when `make` gives none.
std::shared_ptr<AttachedView> attachViewImpl(const std::shared_ptr<Document>& document,
                                             const std::function<bool(const AttachedView&)>& isWanted,
                                             const std::function<std::shared_ptr<AttachedView>()>& make);
template <class V>
std::shared_ptr<V> attachView(const std::shared_ptr<Document>& document, const std::function<std::shared_ptr<V>()>& make) {
    auto strip = attachViewImpl(
        document, [](const AttachedView& view) { return dynamic_cast<const V*>(&view) != nullptr; },
        [&]() -> std::shared_ptr<AttachedView> { return make(); });
    return std::dynamic_pointer_cast<V>(strip);
}

// ---------------------------------------------------------------------------------------------------
// Loading from interface files

// The top-level objects of the resources' interface file `name`; empty when it cannot be read, is
// malformed, or holds no objects. `owner` is the file's owner, which the files do not connect.
std::vector<std::shared_ptr<View>> instantiateInterfaceFile(std::string_view name, const std::shared_ptr<Object>& owner);

// Of the top-level objects: the first `V` whose identifier is the name, else the last `V`.
template <class V>
std::shared_ptr<V> loadFromNib(std::optional<std::string> name = std::nullopt, const std::shared_ptr<Object>& owner = nullptr) {
    std::string fileName = name.value_or(std::string(V::simpleName));
    std::shared_ptr<V> last;
    for (const auto& node : instantiateInterfaceFile(fileName, owner)) {
        auto view = viewOf<V>(node);
        if (!view) continue;
        if (node->identifier() == fileName) return view;
        last = view;
    }
    return last;
}
// The same for callers that cannot go on without the view: throws `std::runtime_error` instead.
template <class V>
std::shared_ptr<V> instantiateFromNib(std::optional<std::string> name = std::nullopt, const std::shared_ptr<Object>& owner = nullptr) {
    auto view = loadFromNib<V>(name, owner);
    if (!view) throw std::runtime_error("no " + std::string(V::simpleName) + " in its interface file");
    return view;
}

// Fills the container with the view, edge to edge.
void pinToEdges(const std::shared_ptr<View>& view, const std::shared_ptr<View>& container);

// ---------------------------------------------------------------------------------------------------
// The views

class PanelView : public AttachedView {
public:
    static constexpr std::string_view simpleName = "PanelView";

    std::shared_ptr<Button> projectName;   // outlet; sends openProjectHistory:
    std::shared_ptr<Button> actionButton;  // outlet; sends syncAction:
    std::optional<tesseloverlay::Badge> state;

    void update(const tesseloverlay::BadgeItem& item);
    void openProjectHistory();
    void sync(Button* sender);

    bool setOutlet(std::string_view name, const std::shared_ptr<View>& view) override;
    bool hasAction(std::string_view selector) const override;
    void performAction(std::string_view selector, Button& sender) override;
};

// The notice that a newer plug-in is installed; a box of 30 points built in code.
class UnsupportedView : public AttachedView {
public:
    static constexpr std::string_view simpleName = "UnsupportedView";
    static constexpr std::string_view message = "Tessel Plugin is updated. Please, restart Sketch.";

    // None without an editor.
    static std::shared_ptr<UnsupportedView> make(Rect frame = {});
};

// The view of the plug-in menu's placeholder item.
class PlaceholderView : public PluginView {
public:
    static constexpr std::string_view simpleName = "PlaceholderView";

    std::shared_ptr<TextField> title;    // outlet
    std::shared_ptr<TextField> details;  // outlet

    // None when the interface file gives no placeholder with both outlets.
    static std::shared_ptr<PlaceholderView> make(const std::string& title, const std::string& details);
    static std::shared_ptr<PlaceholderView> noProject();
    static std::shared_ptr<PlaceholderView> notSignedIn();
    static std::shared_ptr<PlaceholderView> appNotRunning();

    bool setOutlet(std::string_view name, const std::shared_ptr<View>& view) override;
};

// The action button's title and look for a badge.
struct BadgeAction {
    std::string_view title;
    bool active;  // enabled, bordered and with the badge's image
};
BadgeAction badgeAction(tesseloverlay::Badge badge);

}  // namespace tesselsketchplugin
