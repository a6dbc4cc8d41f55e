#include "editorhost/StandInEditor.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace editorhost {

// ===================================================================================================
// Main queue

StandInMainQueue::StandInMainQueue() : mainThread_(std::this_thread::get_id()) {}

void StandInMainQueue::post(std::function<void()> block) { loop_.post(std::move(block)); }
MainQueue::WatchId StandInMainQueue::watch(int fd, std::function<void()> readable) { return loop_.watch(fd, std::move(readable)); }
void StandInMainQueue::unwatch(WatchId id) { loop_.unwatch(id); }
bool StandInMainQueue::isMainThread() const { return std::this_thread::get_id() == mainThread_; }

void StandInMainQueue::postAfter(double seconds, std::function<void()> block) {
    std::lock_guard lock(mutex_);
    delayed_.emplace(std::make_pair(now_ + std::max(0.0, seconds), sequence_++), std::move(block));
}

void StandInMainQueue::pump() { loop_.drain(); }

void StandInMainQueue::advance(double seconds) {
    double target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + seconds;
    }
    pump();
    for (;;) {
        std::function<void()> block;
        {
            std::lock_guard lock(mutex_);
            auto it = delayed_.begin();
            if (it == delayed_.end() || it->first.first > target) break;
            now_ = it->first.first;
            block = std::move(it->second);
            delayed_.erase(it);
        }
        block();
        pump();
    }
    std::lock_guard lock(mutex_);
    now_ = target;
}

double StandInMainQueue::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

std::size_t StandInMainQueue::pendingDelayed() const {
    std::lock_guard lock(mutex_);
    return delayed_.size();
}

bool StandInMainQueue::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return loop_.runUntil(done, timeout);
}

// ===================================================================================================
// Views

namespace {

struct Observer {
    std::string keyPath;
    std::shared_ptr<std::function<void(const KeyValueChange&)>> callback;
};

// What every node of the stand-in keeps, whatever its kind.
struct NodeState {
    std::string className;
    std::shared_ptr<std::atomic<std::size_t>> offMain;
    StandInMainQueue* queue = nullptr;
    std::weak_ptr<View> superview;
    std::vector<std::shared_ptr<View>> subviews;
    std::weak_ptr<Window> window;  // of a window's content view
    bool hidden = false;
    Rect frame;
    bool autoresizing = true;
    std::string identifier;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    std::unique_ptr<ViewExtension> extension;

    std::mutex observerMutex;
    std::map<ObservationId, Observer> observers;
};

std::atomic<ObservationId> nextObservation{1};

class NodeAccess {
public:
    virtual ~NodeAccess() = default;
    virtual NodeState& node() = 0;
};

NodeState& stateOf(View& view) { return dynamic_cast<NodeAccess&>(view).node(); }

bool isWithin(const std::shared_ptr<View>& view, const View& root) {
    for (auto v = view; v; v = v->superview()) {
        if (v.get() == &root) return true;
    }
    return false;
}

template <class Base>
class ViewNode : public Base, public NodeAccess {
public:
    ViewNode(std::string className, Rect frame, std::shared_ptr<std::atomic<std::size_t>> offMain, StandInMainQueue* queue) {
        state_.className = std::move(className);
        state_.frame = frame;
        state_.offMain = std::move(offMain);
        state_.queue = queue;
    }
    ~ViewNode() override {
        // The extension goes first, while the node is still whole.
        state_.extension.reset();
    }

    NodeState& node() override { return state_; }
    std::string className() const override { return state_.className; }

    std::shared_ptr<View> superview() const override { return state_.superview.lock(); }
    std::vector<std::shared_ptr<View>> subviews() const override { return state_.subviews; }
    std::shared_ptr<Window> window() const override {
        std::shared_ptr<View> root = std::static_pointer_cast<View>(std::const_pointer_cast<Object>(this->shared_from_this()));
        while (auto up = root->superview()) root = up;
        return stateOf(*root).window.lock();
    }
    void addSubview(const std::shared_ptr<View>& view) override {
        changed();
        if (view->superview()) view->removeFromSuperview();
        stateOf(*view).superview = std::static_pointer_cast<View>(this->shared_from_this());
        state_.subviews.push_back(view);
    }
    void removeFromSuperview() override {
        changed();
        auto parent = superview();
        if (!parent) return;
        auto self = std::static_pointer_cast<View>(this->shared_from_this());
        auto& siblings = stateOf(*parent).subviews;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), self), siblings.end());
        // Constraints that refer to the view or to anything inside it go with it.
        for (auto ancestor = parent; ancestor; ancestor = ancestor->superview()) {
            auto& constraints = stateOf(*ancestor).constraints;
            std::erase_if(constraints, [&](const std::shared_ptr<LayoutConstraint>& c) {
                auto first = c->firstItem.lock();
                auto second = c->secondItem.lock();
                return (first && isWithin(first, *self)) || (second && isWithin(second, *self));
            });
        }
        state_.superview.reset();
    }
    bool isHidden() const override { return state_.hidden; }
    void setHidden(bool hidden) override { changed(), state_.hidden = hidden; }
    Rect frame() const override { return state_.frame; }
    void setFrame(Rect frame) override { changed(), state_.frame = frame; }
    Rect bounds() const override { return Rect{0, 0, state_.frame.width, state_.frame.height}; }
    bool translatesAutoresizingMaskIntoConstraints() const override { return state_.autoresizing; }
    void setTranslatesAutoresizingMaskIntoConstraints(bool value) override { changed(), state_.autoresizing = value; }
    std::string identifier() const override { return state_.identifier; }
    void setIdentifier(std::string identifier) override { changed(), state_.identifier = std::move(identifier); }
    std::vector<std::shared_ptr<LayoutConstraint>> constraints() const override { return state_.constraints; }
    void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) override {
        changed();
        state_.constraints.push_back(constraint);
    }
    void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) override {
        changed();
        std::erase(state_.constraints, constraint);
    }
    ObservationId addObserver(std::string keyPath, int, std::function<void(const KeyValueChange&)> callback) override {
        auto id = nextObservation++;
        std::lock_guard lock(state_.observerMutex);
        state_.observers[id] = Observer{std::move(keyPath), std::make_shared<std::function<void(const KeyValueChange&)>>(std::move(callback))};
        return id;
    }
    void removeObserver(ObservationId id) override {
        std::shared_ptr<std::function<void(const KeyValueChange&)>> released;
        std::lock_guard lock(state_.observerMutex);
        auto it = state_.observers.find(id);
        if (it == state_.observers.end()) return;
        released = std::move(it->second.callback);
        state_.observers.erase(it);
    }
    ViewExtension* extension() const override { return state_.extension.get(); }
    void setExtension(std::unique_ptr<ViewExtension> extension) override { state_.extension = std::move(extension); }

protected:
    void changed() const {
        if (!state_.queue->isMainThread()) ++*state_.offMain;
    }
    NodeState state_;
};

class PlainView final : public ViewNode<View> {
    using ViewNode::ViewNode;
};

class BoxNode final : public ViewNode<Box> {
public:
    using ViewNode::ViewNode;
    BoxType boxType() const override { return type_; }
    void setBoxType(BoxType type) override { changed(), type_ = type; }
    double cornerRadius() const override { return radius_; }
    void setCornerRadius(double radius) override { changed(), radius_ = radius; }
    double borderWidth() const override { return border_; }
    void setBorderWidth(double width) override { changed(), border_ = width; }
    Rect contentViewMargins() const override { return Rect{0, 0, marginWidth_, marginHeight_}; }
    void setContentViewMargins(double width, double height) override { changed(), marginWidth_ = width, marginHeight_ = height; }
    std::optional<std::string> fillColor() const override { return fill_; }
    void setFillColor(std::optional<std::string> color) override { changed(), fill_ = std::move(color); }

private:
    BoxType type_ = BoxType::primary;
    double radius_ = 5, border_ = 1, marginWidth_ = 5, marginHeight_ = 5;
    std::optional<std::string> fill_;
};

class ButtonNode final : public ViewNode<Button> {
public:
    using ViewNode::ViewNode;
    std::string title() const override { return title_; }
    void setTitle(std::string title) override { changed(), title_ = std::move(title); }
    std::string toolTip() const override { return toolTip_; }
    void setToolTip(std::string toolTip) override { changed(), toolTip_ = std::move(toolTip); }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { changed(), enabled_ = enabled; }
    bool isBordered() const override { return bordered_; }
    void setBordered(bool bordered) override { changed(), bordered_ = bordered; }
    std::optional<Image> image() const override { return image_; }
    void setImage(std::optional<Image> image) override { changed(), image_ = std::move(image); }
    bool hasDestructiveAction() const override { return destructive_; }
    void setHasDestructiveAction(bool destructive) override { changed(), destructive_ = destructive; }
    std::string actionName() const override { return actionName_; }
    void setAction(std::string name, std::function<void(Button&)> action) override {
        actionName_ = std::move(name);
        action_ = std::move(action);
    }
    void performClick() override {
        // As a user's click: nothing on a disabled or hidden button.
        if (!enabled_ || state_.hidden || !action_) return;
        auto action = action_;
        action(*this);
    }

private:
    std::string title_ = "Button", toolTip_, actionName_;
    bool enabled_ = true, bordered_ = true, destructive_ = false;
    std::optional<Image> image_;
    std::function<void(Button&)> action_;
};

class TextFieldNode final : public ViewNode<TextField> {
public:
    TextFieldNode(bool editable, Rect frame, std::shared_ptr<std::atomic<std::size_t>> offMain, StandInMainQueue* queue)
        : ViewNode("NSTextField", frame, std::move(offMain), queue), editable_(editable) {}
    std::string stringValue() const override { return value_; }
    void setStringValue(std::string value) override { changed(), value_ = std::move(value); }
    bool isEditable() const override { return editable_; }
    std::optional<std::string> textColor() const override { return color_; }
    void setTextColor(std::optional<std::string> color) override { changed(), color_ = std::move(color); }
    std::optional<Font> font() const override { return font_; }
    void setFont(std::optional<Font> font) override { changed(), font_ = std::move(font); }
    void setTextDidChange(std::function<void(TextField&)> callback) override { didChange_ = std::move(callback); }
    void typed(const std::string& text) {
        value_ = text;
        if (auto callback = didChange_) callback(*this);
    }

private:
    bool editable_;
    std::string value_;
    std::optional<std::string> color_;
    std::optional<Font> font_;
    std::function<void(TextField&)> didChange_;
};

// Builds the canvas part of a document window: the content view of the editor holding a canvas
// container with the canvas, each tied to its container's bottom edge.
std::shared_ptr<View> buildContentView(StandInEditor& editor) {
    auto contentView = editor.makeView("MSContentView", Rect{0, 0, 1200, 760});
    auto container = editor.makeView("NSView", Rect{0, 0, 1200, 760});
    auto canvas = editor.makeView("MSCanvasView", Rect{0, 0, 1200, 760});
    contentView->addSubview(container);
    container->addSubview(canvas);
    auto bottom = std::make_shared<LayoutConstraint>();
    bottom->firstItem = container;
    bottom->firstAttribute = LayoutAttribute::bottom;
    bottom->secondItem = canvas;
    bottom->secondAttribute = LayoutAttribute::bottom;
    container->addConstraint(bottom);
    return contentView;
}

std::shared_ptr<LayoutConstraint> tieBottom(const std::shared_ptr<View>& container, const std::shared_ptr<View>& view) {
    auto bottom = std::make_shared<LayoutConstraint>();
    bottom->firstItem = container;
    bottom->firstAttribute = LayoutAttribute::bottom;
    bottom->secondItem = view;
    bottom->secondAttribute = LayoutAttribute::bottom;
    container->addConstraint(bottom);
    return bottom;
}

void fireChange(View& view, std::string_view keyPath) {
    std::vector<std::shared_ptr<std::function<void(const KeyValueChange&)>>> callbacks;
    auto& state = stateOf(view);
    {
        std::lock_guard lock(state.observerMutex);
        for (const auto& [id, observer] : state.observers) {
            if (observer.keyPath == keyPath) callbacks.push_back(observer.callback);
        }
    }
    KeyValueChange change{std::string(keyPath), view.shared_from_this()};
    for (const auto& callback : callbacks) (*callback)(change);
}

// ===================================================================================================
// Menus

class MenuNode final : public Menu {
public:
    explicit MenuNode(std::string title) : title_(std::move(title)) {}
    std::string className() const override { return "NSMenu"; }
    std::vector<std::shared_ptr<MenuItem>> items() const override { return items_; }
    void insertItem(const std::shared_ptr<MenuItem>& item, std::size_t index) override {
        items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(std::min(index, items_.size())), item);
    }
    void removeItem(const std::shared_ptr<MenuItem>& item) override { std::erase(items_, item); }
    bool autoenablesItems() const override { return autoenables_; }
    void setAutoenablesItems(bool autoenables) override { autoenables_ = autoenables; }

private:
    std::string title_;
    std::vector<std::shared_ptr<MenuItem>> items_;
    bool autoenables_ = true;
};

class MenuItemNode final : public MenuItem {
public:
    MenuItemNode(std::string title, bool separator) : title_(std::move(title)), separator_(separator) {}
    std::string className() const override { return "NSMenuItem"; }
    std::string title() const override { return title_; }
    void setTitle(std::string title) override { title_ = std::move(title); }
    std::int64_t tag() const override { return tag_; }
    void setTag(std::int64_t tag) override { tag_ = tag; }
    bool isHidden() const override { return hidden_; }
    void setHidden(bool hidden) override { hidden_ = hidden; }
    bool isEnabled() const override { return enabled_; }
    void setEnabled(bool enabled) override { enabled_ = enabled; }
    std::string keyEquivalent() const override { return key_; }
    void setKeyEquivalent(std::string key) override { key_ = std::move(key); }
    std::uint64_t keyEquivalentModifierMask() const override { return mask_; }
    void setKeyEquivalentModifierMask(std::uint64_t mask) override { mask_ = mask; }
    bool isSeparatorItem() const override { return separator_; }
    std::shared_ptr<Menu> submenu() const override { return submenu_; }
    void setSubmenu(std::shared_ptr<Menu> submenu) override { submenu_ = std::move(submenu); }
    std::shared_ptr<View> view() const override { return view_; }
    void setView(std::shared_ptr<View> view) override { view_ = std::move(view); }
    std::string actionName() const override { return actionName_; }
    std::shared_ptr<Object> target() const override { return target_.lock(); }
    void setAction(std::string name, std::weak_ptr<Object> target, std::function<void(MenuItem&)> action) override {
        actionName_ = std::move(name);
        target_ = std::move(target);
        action_ = std::move(action);
    }
    bool choose() {
        if (!enabled_ || hidden_ || !action_) return false;
        auto action = action_;
        action(*this);
        return true;
    }

private:
    std::string title_;
    bool separator_;
    std::int64_t tag_ = 0;
    bool hidden_ = false, enabled_ = true;
    std::string key_;
    std::uint64_t mask_ = modifierCommand;
    std::shared_ptr<Menu> submenu_;
    std::shared_ptr<View> view_;
    std::string actionName_;
    std::weak_ptr<Object> target_;
    std::function<void(MenuItem&)> action_;
};

}  // namespace

std::size_t observerCount(const View& view, std::string_view keyPath) {
    auto& state = stateOf(const_cast<View&>(view));
    std::lock_guard lock(state.observerMutex);
    return static_cast<std::size_t>(std::count_if(state.observers.begin(), state.observers.end(),
                                                  [&](const auto& entry) { return entry.second.keyPath == keyPath; }));
}

void typeText(TextField& field, const std::string& text) { dynamic_cast<TextFieldNode&>(field).typed(text); }

std::shared_ptr<Menu> makeMenu(std::string title) { return std::make_shared<MenuNode>(std::move(title)); }

bool chooseMenuItem(MenuItem& item) { return dynamic_cast<MenuItemNode&>(item).choose(); }

// ===================================================================================================
// Notifications and the document class's methods

class StandInEditor::Notifications final : public NotificationCenter {
public:
    NotificationObserverId addObserver(std::string name, std::function<void(const Notification&)> block) override {
        std::lock_guard lock(mutex_);
        auto id = next_++;
        observers_[id] = {std::move(name), std::make_shared<std::function<void(const Notification&)>>(std::move(block))};
        return id;
    }
    void removeObserver(NotificationObserverId id) override {
        std::lock_guard lock(mutex_);
        observers_.erase(id);
    }
    void post(const Notification& notification) {
        std::vector<std::shared_ptr<std::function<void(const Notification&)>>> blocks;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, observer] : observers_) {
                if (observer.first == notification.name) blocks.push_back(observer.second);
            }
        }
        for (const auto& block : blocks) (*block)(notification);
    }

private:
    std::mutex mutex_;
    NotificationObserverId next_ = 1;
    std::map<NotificationObserverId, std::pair<std::string, std::shared_ptr<std::function<void(const Notification&)>>>> observers_;
};

class StandInEditor::Methods final : public MethodRegistry {
public:
    explicit Methods(std::string className) : className_(std::move(className)) {
        setFileURL_ = [](Document& document, const std::optional<URL>& url) {
            dynamic_cast<StandInDocument&>(document).setFileURL(url);
        };
        updateChangeCount_ = [](Document& document, DocumentChangeType change) {
            dynamic_cast<StandInDocument&>(document).updateChangeCount(change);
        };
    }

    WrapResult wrapSetFileURL(std::string_view className, SetFileURLWrapper wrapper) override {
        std::lock_guard lock(mutex_);
        if (!hasClass_ || className != className_) return WrapResult::missingClass;
        if (!setFileURL_) return WrapResult::missingMethod;
        auto original = setFileURL_;
        setFileURL_ = [wrapper = std::move(wrapper), original](Document& document, const std::optional<URL>& url) {
            wrapper(document, url, original);
        };
        return WrapResult::wrapped;
    }
    WrapResult wrapUpdateChangeCount(std::string_view className, UpdateChangeCountWrapper wrapper) override {
        std::lock_guard lock(mutex_);
        if (!hasClass_ || className != className_) return WrapResult::missingClass;
        if (!updateChangeCount_) return WrapResult::missingMethod;
        auto original = updateChangeCount_;
        updateChangeCount_ = [wrapper = std::move(wrapper), original](Document& document, DocumentChangeType change) {
            wrapper(document, change, original);
        };
        return WrapResult::wrapped;
    }

    SetFileURLImplementation setFileURL() {
        std::lock_guard lock(mutex_);
        return setFileURL_ ? setFileURL_ : [](Document& d, const std::optional<URL>& url) {
            dynamic_cast<StandInDocument&>(d).setFileURL(url);
        };
    }
    UpdateChangeCountImplementation updateChangeCount() {
        std::lock_guard lock(mutex_);
        return updateChangeCount_ ? updateChangeCount_ : [](Document& d, DocumentChangeType change) {
            dynamic_cast<StandInDocument&>(d).updateChangeCount(change);
        };
    }
    // Without the method the class still does what it does, only nobody can wrap it.
    void removeMethod(std::string_view selector) {
        std::lock_guard lock(mutex_);
        if (selector == "setFileURL:") setFileURL_ = nullptr;
        if (selector == "updateChangeCount:") updateChangeCount_ = nullptr;
    }
    void removeClass() {
        std::lock_guard lock(mutex_);
        hasClass_ = false;
    }

private:
    std::mutex mutex_;
    std::string className_;
    bool hasClass_ = true;
    SetFileURLImplementation setFileURL_;
    UpdateChangeCountImplementation updateChangeCount_;
};

// ===================================================================================================
// Windows and documents

void StandInWindow::setContentView(std::shared_ptr<View> view) {
    if (content) stateOf(*content).window.reset();
    content = std::move(view);
    if (content) stateOf(*content).window = std::static_pointer_cast<Window>(shared_from_this());
}

StandInDocument::StandInDocument(std::weak_ptr<StandInEditor> editor, std::string className)
    : editor_(std::move(editor)), className_(std::move(className)) {}

std::optional<URL> StandInDocument::fileURL() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool StandInDocument::isDocumentEdited() const {
    std::lock_guard lock(mutex_);
    return changeCount_ != 0;
}

bool StandInDocument::hasUnautosavedChanges() const { return isDocumentEdited(); }

void StandInDocument::setFileURL(const std::optional<URL>& url) {
    std::lock_guard lock(mutex_);
    url_ = url;
}

void StandInDocument::updateChangeCount(DocumentChangeType change) {
    std::lock_guard lock(mutex_);
    switch (change) {
        case DocumentChangeType::changeDone:
        case DocumentChangeType::changeRedone: ++changeCount_; break;
        case DocumentChangeType::changeUndone: --changeCount_; break;
        case DocumentChangeType::changeCleared:
        case DocumentChangeType::changeReadOtherContents: changeCount_ = 0; break;
        default: break;
    }
}

std::shared_ptr<Object> StandInDocument::valueForKey(std::string_view key) const {
    if (key != "documentWindow") return nullptr;
    if (documentWindowOverride) return *documentWindowOverride;
    return window;
}

std::shared_ptr<View> StandInDocument::contentView() const {
    if (!window || !window->content) return nullptr;
    for (const auto& view : window->content->subviews()) {
        if (view->className() == "MSContentView") return view;
    }
    return nullptr;
}

std::shared_ptr<View> StandInDocument::canvas() const {
    auto content = contentView();
    if (!content || content->subviews().empty() || content->subviews().front()->subviews().empty()) return nullptr;
    return content->subviews().front()->subviews().front();
}

void StandInDocument::close() {
    auto editor = editor_.lock();
    if (!editor || closed_) return;
    editor->postNotification(Notification{std::string(kDocumentWillCloseNotification), shared_from_this()});
    closed_ = true;
    if (window) window->visible = false;
    editor->documentClosed(*this);
}

void StandInDocument::saveDocument(std::function<void(bool)> completion) {
    auto editor = editor_.lock();
    if (!editor) return;
    ++saves_;
    auto self = std::static_pointer_cast<StandInDocument>(shared_from_this());
    // The file is written later, on the main queue, as a real save is not done when it starts.
    editor->queue().post([self, editor, completion = std::move(completion)] {
        auto url = self->fileURL();
        auto path = url ? url->path() : std::nullopt;
        bool ok = path && !editor->failSaves();
        if (ok) {
            std::filesystem::path target(*path);
            auto temporary = target;
            temporary += ".saving";
            {
                std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
                out << self->content;
                ok = static_cast<bool>(out.flush());
            }
            std::error_code ec;
            if (ok) std::filesystem::rename(temporary, target, ec);
            ok = ok && !ec;
        }
        if (ok) editor->callUpdateChangeCount(*self, DocumentChangeType::changeCleared);
        if (completion) completion(ok);
    });
}

// ===================================================================================================
// Alerts

class StandInAlertImpl final : public Alert {
public:
    explicit StandInAlertImpl(std::weak_ptr<StandInEditor> editor) : editor_(std::move(editor)) {}
    std::string className() const override { return "NSAlert"; }
    AlertStyle alertStyle() const override { return style_; }
    void setAlertStyle(AlertStyle style) override { style_ = style; }
    std::string messageText() const override { return message_; }
    void setMessageText(std::string text) override { message_ = std::move(text); }
    std::string informativeText() const override { return information_; }
    void setInformativeText(std::string text) override { information_ = std::move(text); }
    std::shared_ptr<Button> addButton(std::string title) override {
        auto editor = editor_.lock();
        auto button = editor->makeButton(Rect{});
        button->setTitle(std::move(title));
        buttons_.push_back(button);
        return button;
    }
    std::vector<std::shared_ptr<Button>> buttons() const override { return buttons_; }
    std::optional<Image> icon() const override { return icon_; }
    void setIcon(std::optional<Image> icon) override { icon_ = std::move(icon); }
    std::shared_ptr<View> accessoryView() const override { return accessory_; }
    void setAccessoryView(std::shared_ptr<View> view) override { accessory_ = std::move(view); }

    ShownAlert snapshot() const {
        ShownAlert shown;
        shown.style = style_;
        shown.message = message_;
        shown.information = information_;
        for (const auto& button : buttons_) {
            shown.buttons.push_back(button->title());
            shown.destructive.push_back(button->hasDestructiveAction());
        }
        if (icon_) shown.icon = icon_->name;
        if (accessory_) shown.accessoryClass = accessory_->className();
        return shown;
    }

    long runModal() override {
        auto editor = editor_.lock();
        return editor ? editor->answer(snapshot(), *this) : kModalResponseStop;
    }
    void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long)> completion) override {
        auto editor = editor_.lock();
        if (!editor) return;
        auto shown = snapshot();
        shown.sheet = true;
        shown.window = window;
        {
            std::lock_guard lock(editor->mutex_);
            ++editor->pendingSheets_;
        }
        // A sheet answers later, on the main queue.
        auto self = std::static_pointer_cast<StandInAlertImpl>(shared_from_this());
        editor->queue().post([self, editor, shown, completion = std::move(completion)] {
            long response = editor->answer(shown, *self);
            {
                std::lock_guard lock(editor->mutex_);
                --editor->pendingSheets_;
            }
            if (completion) completion(response);
        });
    }

private:
    std::weak_ptr<StandInEditor> editor_;
    AlertStyle style_ = AlertStyle::warning;
    std::string message_, information_;
    std::vector<std::shared_ptr<Button>> buttons_;
    std::optional<Image> icon_;
    std::shared_ptr<View> accessory_;
};

long StandInEditor::answer(ShownAlert shown, Alert& alert) {
    std::optional<AlertAnswer> next;
    {
        std::lock_guard lock(mutex_);
        if (!answers_.empty()) {
            next = std::move(answers_.front());
            answers_.pop_front();
        }
    }
    long response = kModalResponseStop;
    if (next) {
        if (auto field = std::dynamic_pointer_cast<TextField>(alert.accessoryView())) {
            for (const auto& text : next->edits) typeText(*field, text);
        }
        auto buttons = alert.buttons();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i]->title() == next->button) {
                response = kAlertFirstButtonReturn + static_cast<long>(i);
                break;
            }
        }
    }
    shown.response = response;
    std::lock_guard lock(mutex_);
    shown_.push_back(std::move(shown));
    return response;
}

void StandInEditor::answerAlerts(std::vector<AlertAnswer> answers) {
    std::lock_guard lock(mutex_);
    for (auto& answer : answers) answers_.push_back(std::move(answer));
}

std::vector<ShownAlert> StandInEditor::shownAlerts() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

std::size_t StandInEditor::pendingSheets() const {
    std::lock_guard lock(mutex_);
    return pendingSheets_;
}

// ===================================================================================================
// The editor

std::shared_ptr<StandInEditor> StandInEditor::make() { return make(Options{}); }
std::shared_ptr<StandInEditor> StandInEditor::make(Options options) { return std::make_shared<StandInEditor>(std::move(options)); }

StandInEditor::StandInEditor(Options options)
    : options_(std::move(options)),
      offMain_(std::make_shared<std::atomic<std::size_t>>(0)),
      notifications_(std::make_unique<Notifications>()),
      methods_(std::make_unique<Methods>(options_.documentClassName)) {
    mainMenu_ = makeMenu("Main");
    auto plugins = makeMenuItem("Plugins");
    plugins->setSubmenu(makeMenu("Plugins"));
    mainMenu_->insertItem(plugins, 0);
}

StandInEditor::~StandInEditor() = default;

std::shared_ptr<Menu> StandInEditor::mainMenu() const { return mainMenu_; }
std::shared_ptr<Window> StandInEditor::mainWindow() const { return mainWindow_.lock(); }

void StandInEditor::activateIgnoringOtherApps() {
    std::lock_guard lock(mutex_);
    ++activations_;
}

std::int32_t StandInEditor::processIdentifier() const { return static_cast<std::int32_t>(::getpid()); }
NotificationCenter& StandInEditor::notificationCenter() { return *notifications_; }

void StandInEditor::log(std::string_view line) {
    std::lock_guard lock(mutex_);
    log_.emplace_back(line);
}

std::vector<std::string> StandInEditor::logLines() const {
    std::lock_guard lock(mutex_);
    return log_;
}

std::vector<std::shared_ptr<Document>> StandInEditor::documents() const {
    std::lock_guard lock(mutex_);
    return {documents_.begin(), documents_.end()};
}

std::shared_ptr<Document> StandInEditor::currentDocument() const {
    std::lock_guard lock(mutex_);
    return current_.lock();
}

void StandInEditor::openDocument(const URL& url, bool display,
                                 std::function<void(std::shared_ptr<Document>, std::optional<std::string>)> completion) {
    auto self = shared_from_this();
    (void)display;
    queue_.post([self, url, completion = std::move(completion)] {
        auto path = url.path();
        auto document = path ? self->open(*path) : nullptr;
        if (!completion) return;
        if (document) completion(document, std::nullopt);
        else completion(nullptr, "The file couldn't be opened.");
    });
}

void StandInEditor::addFilePresenter(const std::shared_ptr<Document>& document) {
    std::lock_guard lock(mutex_);
    ++presenterRegistrations_[document.get()];
    presenters_[document.get()] = true;
}

void StandInEditor::removeFilePresenter(const std::shared_ptr<Document>& document) {
    std::lock_guard lock(mutex_);
    presenters_[document.get()] = false;
}

std::size_t StandInEditor::filePresenterRegistrations(const Document& document) const {
    std::lock_guard lock(mutex_);
    auto it = presenterRegistrations_.find(&document);
    return it == presenterRegistrations_.end() ? 0 : it->second;
}

bool StandInEditor::isFilePresenter(const Document& document) const {
    std::lock_guard lock(mutex_);
    auto it = presenters_.find(&document);
    return it != presenters_.end() && it->second;
}

MethodRegistry& StandInEditor::methodRegistry() { return *methods_; }

std::shared_ptr<View> StandInEditor::makeView(std::string className, Rect frame) {
    return std::make_shared<PlainView>(std::move(className), frame, offMain_, &queue_);
}
std::shared_ptr<Box> StandInEditor::makeBox(std::string className, Rect frame) {
    return std::make_shared<BoxNode>(std::move(className), frame, offMain_, &queue_);
}
std::shared_ptr<Button> StandInEditor::makeButton(Rect frame) {
    return std::make_shared<ButtonNode>("NSButton", frame, offMain_, &queue_);
}
std::shared_ptr<TextField> StandInEditor::makeTextField(Rect frame) {
    return std::make_shared<TextFieldNode>(true, frame, offMain_, &queue_);
}
std::shared_ptr<TextField> StandInEditor::makeLabel(std::string text) {
    auto label = std::make_shared<TextFieldNode>(false, Rect{}, offMain_, &queue_);
    label->setStringValue(std::move(text));
    return label;
}
std::shared_ptr<MenuItem> StandInEditor::makeMenuItem(std::string title) {
    return std::make_shared<MenuItemNode>(std::move(title), false);
}
std::shared_ptr<MenuItem> StandInEditor::makeSeparatorItem() { return std::make_shared<MenuItemNode>("", true); }
std::shared_ptr<Alert> StandInEditor::makeAlert() { return std::make_shared<StandInAlertImpl>(weak_from_this()); }

void StandInEditor::postNotification(const Notification& notification) { notifications_->post(notification); }

void StandInEditor::callSetFileURL(StandInDocument& document, const std::optional<URL>& url) {
    methods_->setFileURL()(document, url);
}

void StandInEditor::callUpdateChangeCount(StandInDocument& document, DocumentChangeType change) {
    methods_->updateChangeCount()(document, change);
}

void StandInEditor::removeDocumentMethod(std::string_view selector) { methods_->removeMethod(selector); }
void StandInEditor::removeDocumentClass() { methods_->removeClass(); }

void StandInEditor::buildWindow(const std::shared_ptr<StandInDocument>& document) {
    auto window = std::make_shared<StandInWindow>();
    auto root = makeView("NSView", Rect{0, 0, 1200, 800});
    auto toolbar = makeView("MSToolbarView", Rect{0, 760, 1200, 40});
    auto content = buildContentView(*this);
    root->addSubview(toolbar);
    root->addSubview(content);
    tieBottom(root, content);
    window->setContentView(root);
    document->window = window;
}

std::shared_ptr<StandInDocument> StandInEditor::adopt(std::shared_ptr<StandInDocument> document) {
    buildWindow(document);
    {
        std::lock_guard lock(mutex_);
        documents_.push_back(document);
    }
    makeMain(document);
    return document;
}

std::shared_ptr<StandInDocument> StandInEditor::open(const std::filesystem::path& path) {
    std::error_code ec;
    auto absolute = std::filesystem::absolute(path, ec);
    if (ec || !std::filesystem::is_regular_file(absolute, ec)) return nullptr;
    std::ifstream in(absolute, std::ios::binary);
    if (!in) return nullptr;
    std::ostringstream text;
    text << in.rdbuf();
    auto document = std::make_shared<StandInDocument>(weak_from_this(), options_.documentClassName);
    document->content = text.str();
    callSetFileURL(*document, URL::fileURL(absolute.string()));
    return adopt(document);
}

std::shared_ptr<StandInDocument> StandInEditor::newUntitled() {
    auto document = std::make_shared<StandInDocument>(weak_from_this(), options_.documentClassName);
    return adopt(document);
}

void StandInEditor::edit(const std::shared_ptr<StandInDocument>& document, const std::string& text) {
    document->content += text;
    callUpdateChangeCount(*document, DocumentChangeType::changeDone);
}

void StandInEditor::makeMain(const std::shared_ptr<StandInDocument>& document) {
    {
        std::lock_guard lock(mutex_);
        current_ = document;
    }
    mainWindow_ = document->window;
    postNotification(Notification{std::string(kWindowDidBecomeMainNotification), document->window});
}

void StandInEditor::documentClosed(StandInDocument& document) {
    std::lock_guard lock(mutex_);
    std::erase_if(documents_, [&](const auto& d) { return d.get() == &document; });
    if (current_.lock().get() == &document) current_ = documents_.empty() ? nullptr : documents_.back();
    if (mainWindow_.lock() == document.window) mainWindow_.reset();
}

void StandInEditor::rebuildCanvas(const std::shared_ptr<StandInDocument>& document) {
    auto old = document->contentView();
    if (!old || !document->window) return;
    auto root = document->window->content;
    old->removeFromSuperview();
    auto content = buildContentView(*this);
    root->addSubview(content);
    tieBottom(root, content);
    fireChange(*old, "previouslyRenderedPage");
}

void StandInEditor::renderPage(const std::shared_ptr<StandInDocument>& document) {
    if (auto content = document->contentView()) fireChange(*content, "previouslyRenderedPage");
}

}  // namespace editorhost
