#include <tesselsketchplugin/PluginHost.h>
#include <tesselsketchplugin/Views.h>

namespace tesselsketchplugin {

std::string simpleClassName(std::string_view className) {
    auto dot = className.rfind('.');
    return std::string(dot == std::string_view::npos ? className : className.substr(dot + 1));
}

std::string simpleClassName(const Object& object) { return simpleClassName(object.className()); }

std::shared_ptr<View> PluginView::nodePointer() const {
    return std::static_pointer_cast<View>(node_->shared_from_this());
}

bool PluginView::setOutlet(std::string_view, const std::shared_ptr<View>&) { return false; }
bool PluginView::hasAction(std::string_view) const { return false; }
void PluginView::performAction(std::string_view, Button&) {}

// ---------------------------------------------------------------------------------------------------

std::shared_ptr<View> canvasView(const std::shared_ptr<View>& root) {
    if (!root) return nullptr;
    // An explicit stack: the editor's tree is not ours, so its depth must not decide our stack's.
    std::vector<std::shared_ptr<View>> pending{root};
    while (!pending.empty()) {
        auto view = std::move(pending.back());
        pending.pop_back();
        auto name = simpleClassName(*view);
        if (name == kContentViewClassName || name == kCanvasViewClassName) return view;
        auto subviews = view->subviews();
        for (auto it = subviews.rbegin(); it != subviews.rend(); ++it) pending.push_back(*it);
    }
    return nullptr;
}

std::shared_ptr<View> canvasView(const Document& document) {
    auto window = std::dynamic_pointer_cast<Window>(document.valueForKey(kDocumentWindowKey));
    if (!window) return nullptr;
    return canvasView(window->contentView());
}

namespace {

std::shared_ptr<View> canvasContainer(const Document& document, std::shared_ptr<View>* canvas = nullptr) {
    auto found = canvasView(document);
    if (canvas) *canvas = found;
    return found ? found->superview() : nullptr;
}

std::shared_ptr<LayoutConstraint> makeConstraint(const std::shared_ptr<View>& first, LayoutAttribute firstAttribute,
                                                 const std::shared_ptr<View>& second, LayoutAttribute secondAttribute,
                                                 double constant = 0) {
    auto constraint = std::make_shared<LayoutConstraint>();
    constraint->firstItem = first;
    constraint->firstAttribute = firstAttribute;
    constraint->secondItem = second;
    constraint->secondAttribute = secondAttribute;
    constraint->constant = constant;
    return constraint;
}

// The container's constraint that ties its bottom edge to the canvas, either way round.
std::shared_ptr<LayoutConstraint> bottomConstraint(const std::shared_ptr<View>& container, const std::shared_ptr<View>& canvas) {
    for (const auto& constraint : container->constraints()) {
        auto first = constraint->firstItem.lock();
        auto second = constraint->secondItem.lock();
        bool containerFirst = first == container && constraint->firstAttribute == LayoutAttribute::bottom && second == canvas;
        bool canvasFirst = first == canvas && second == container && constraint->secondAttribute == LayoutAttribute::bottom;
        if (containerFirst || canvasFirst) return constraint;
    }
    return nullptr;
}

}  // namespace

std::shared_ptr<AttachedView> attachedView(const Document& document) {
    auto container = canvasContainer(document);
    if (!container) return nullptr;
    for (const auto& subview : container->subviews()) {
        if (auto strip = viewOf<AttachedView>(subview)) return strip;
    }
    return nullptr;
}

void removeAttachedView(const Document& document) {
    if (auto strip = attachedView(document)) strip->detach();
}

std::shared_ptr<AttachedView> attachViewImpl(const std::shared_ptr<Document>& document,
                                             const std::function<bool(const AttachedView&)>& isWanted,
                                             const std::function<std::shared_ptr<AttachedView>()>& make) {
    if (!document || !canvasContainer(*document)) return nullptr;
    auto current = attachedView(*document);
    if (current && isWanted(*current)) return current;
    if (current) current->detach();
    auto strip = make();
    if (!strip) return nullptr;
    strip->document = document;
    strip->attach();
    return strip;
}

void pinToEdges(const std::shared_ptr<View>& view, const std::shared_ptr<View>& container) {
    if (!view || !container) return;
    view->setTranslatesAutoresizingMaskIntoConstraints(false);
    container->addSubview(view);
    view->setFrame(container->bounds());
    for (auto attribute : {LayoutAttribute::left, LayoutAttribute::right, LayoutAttribute::top, LayoutAttribute::bottom}) {
        container->addConstraint(makeConstraint(container, attribute, view, attribute));
    }
}

// ---------------------------------------------------------------------------------------------------

AttachedView::~AttachedView() { stopObserving(); }

std::shared_ptr<Box> AttachedView::box() const { return std::dynamic_pointer_cast<Box>(nodePointer()); }

std::shared_ptr<View> AttachedView::observedCanvas() const { return observation_ ? observedCanvas_.lock() : nullptr; }

std::shared_ptr<Box> AttachedView::makeNode(std::string_view className, Rect frame) {
    auto host = editorHost();
    if (!host) return nullptr;
    return host->makeBox(std::string(kPluginModuleName) + "." + std::string(className), frame);
}

void AttachedView::attach() {
    auto owner = document.lock();
    if (!owner) return;
    std::shared_ptr<View> canvas;
    auto container = canvasContainer(*owner, &canvas);
    if (!container) return;
    auto self = nodePointer();
    if (self->superview() == container) return;

    self->setTranslatesAutoresizingMaskIntoConstraints(false);
    if (auto constraint = bottomConstraint(container, canvas); constraint && constraint->priority > 999) {
        // One below required, so the canvas gives way to the strip.
        constraint->priority = 999;
    }
    container->addSubview(self);
    observe(canvas);
    container->addConstraint(makeConstraint(self, LayoutAttribute::top, canvas, LayoutAttribute::bottom));
    container->addConstraint(makeConstraint(self, LayoutAttribute::left, container, LayoutAttribute::left));
    container->addConstraint(makeConstraint(self, LayoutAttribute::right, container, LayoutAttribute::right));
    container->addConstraint(makeConstraint(self, LayoutAttribute::bottom, container, LayoutAttribute::bottom));
}

void AttachedView::detach() {
    stopObserving();
    nodePointer()->removeFromSuperview();
}

void AttachedView::reattach() {
    auto self = nodePointer();
    if (!self->superview() || !self->window()) return;
    self->removeFromSuperview();
    attach();
}

namespace {

// Re-attaches the strip behind the node, if the node still carries it, on the main queue: the
// editor may change its canvas on any thread, and the strip's views are touched on the main thread
// only. Nothing here keeps the strip alive, so it never goes away on the editor's thread.
void reattachOnMainQueue(std::weak_ptr<View> weakNode, const AttachedView* strip) {
    auto host = editorHost();
    if (!host) return;
    host->mainQueue().post([weakNode = std::move(weakNode), strip] {
        auto self = viewOf<AttachedView>(weakNode.lock());
        if (self && self.get() == strip) self->reattach();
    });
}

}  // namespace

void AttachedView::observeValueForKeyPath(const KeyValueChange&) { reattachOnMainQueue(nodePointer(), this); }

void AttachedView::observe(const std::shared_ptr<View>& canvas) {
    if (observation_ && observedCanvas_.lock() == canvas) return;
    stopObserving();
    std::weak_ptr<View> weakNode = nodePointer();
    const AttachedView* strip = this;
    observation_ = canvas->addObserver(std::string(kPreviouslyRenderedPageKeyPath),
                                       kKeyValueObservingOptionNew | kKeyValueObservingOptionOld,
                                       [weakNode, strip](const KeyValueChange&) { reattachOnMainQueue(weakNode, strip); });
    observedCanvas_ = canvas;
}

void AttachedView::stopObserving() {
    if (!observation_) return;
    // Removed from the canvas it was made on, whichever canvas the document has now.
    if (auto canvas = observedCanvas_.lock()) canvas->removeObserver(observation_);
    observation_ = 0;
    observedCanvas_.reset();
}

}  // namespace tesselsketchplugin
