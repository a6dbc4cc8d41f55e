#pragma once
// What the plug-in uses of the editor it is loaded into, and nothing more. The editor implements
// these interfaces and hands the plug-in one `EditorHost`; both are built with the same compiler, so
// the interfaces are plain C++ classes. `kEditorHostInterfaceVersion` changes with every change here.
//
// The interfaces are header-only, so the editor needs none of the plug-in's code to implement
// them, and their type information is the same on both sides.
//
// Views are headless view models: the editor owns the nodes, lays them out and draws them; the
// plug-in builds and arranges them. Every call is made on the editor's main thread unless it says
// otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tesseloverlay/MainLoop.h>
#include <tesseloverlay/TimerSource.h>
#include <tesseloverlay/URL.h>

namespace tesselsketchplugin {

inline constexpr int kEditorHostInterfaceVersion = 2;

using tesseloverlay::URL;

// Notification names.
inline constexpr std::string_view kDocumentWillCloseNotification = "MSDocumentWillCloseNotification";
inline constexpr std::string_view kWindowDidBecomeMainNotification = "NSWindowDidBecomeMainNotification";
inline constexpr std::string_view kControlTextDidChangeNotification = "NSControlTextDidChangeNotification";

// Anything of the editor's that has a class name.
class Object : public std::enable_shared_from_this<Object> {
public:
    virtual ~Object() = default;
    // The name the editor's object runtime gives the object's class ("MSCanvasView",
    // "TesselSketchPlugin.PanelView").
    virtual std::string className() const = 0;
};

// ---------------------------------------------------------------------------------------------------
// Geometry and constraints

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

class View;

enum class LayoutAttribute { notAnAttribute, left, right, top, bottom, leading, trailing, width, height, centerX, centerY };
enum class LayoutRelation { lessThanOrEqual = -1, equal = 0, greaterThanOrEqual = 1 };

inline constexpr float kLayoutPriorityRequired = 1000;

// A layout constraint as a record: first item's attribute (relation) second item's attribute times
// the multiplier plus the constant. Its owner view holds it; changing the priority reprioritises it.
struct LayoutConstraint {
    std::weak_ptr<View> firstItem;
    LayoutAttribute firstAttribute = LayoutAttribute::notAnAttribute;
    LayoutRelation relation = LayoutRelation::equal;
    std::weak_ptr<View> secondItem;  // empty for a constant (a height)
    LayoutAttribute secondAttribute = LayoutAttribute::notAnAttribute;
    double multiplier = 1;
    double constant = 0;
    float priority = kLayoutPriorityRequired;
};

// ---------------------------------------------------------------------------------------------------
// Views

struct Image {
    std::string name;
    std::string path;  // the resource file
    friend bool operator==(const Image&, const Image&) = default;
};

struct Font {
    std::string name;  // "system", "boldSystem"
    double size = 0;
    friend bool operator==(const Font&, const Font&) = default;
};

// A view's own extension object: the plug-in's class behind a node the editor made for it. The node
// owns it, so it lives exactly as long as the node.
class ViewExtension {
public:
    virtual ~ViewExtension() = default;
};

class Window;

// What a key-value observer is told. The plug-in looks at none of it, but the editor says it.
struct KeyValueChange {
    std::string keyPath;
    std::shared_ptr<Object> object;
};
using ObservationId = std::uint64_t;
inline constexpr int kKeyValueObservingOptionNew = 1;
inline constexpr int kKeyValueObservingOptionOld = 2;

class View : public Object {
public:
    virtual std::shared_ptr<View> superview() const = 0;
    virtual std::vector<std::shared_ptr<View>> subviews() const = 0;
    virtual std::shared_ptr<Window> window() const = 0;
    virtual void addSubview(const std::shared_ptr<View>& view) = 0;
    // Also drops every constraint of the former ancestors that refers to the view or its subviews.
    virtual void removeFromSuperview() = 0;

    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual Rect frame() const = 0;
    virtual void setFrame(Rect frame) = 0;
    virtual Rect bounds() const = 0;
    virtual bool translatesAutoresizingMaskIntoConstraints() const = 0;
    virtual void setTranslatesAutoresizingMaskIntoConstraints(bool value) = 0;
    // The user-interface identifier.
    virtual std::string identifier() const = 0;
    virtual void setIdentifier(std::string identifier) = 0;

    virtual std::vector<std::shared_ptr<LayoutConstraint>> constraints() const = 0;
    virtual void addConstraint(const std::shared_ptr<LayoutConstraint>& constraint) = 0;
    virtual void removeConstraint(const std::shared_ptr<LayoutConstraint>& constraint) = 0;

    // Key-value observation. The callback runs on the thread that changes the value, which need
    // not be the main thread; both calls may be made from any thread.
    virtual ObservationId addObserver(std::string keyPath, int options,
                                      std::function<void(const KeyValueChange&)> callback) = 0;
    virtual void removeObserver(ObservationId id) = 0;

    virtual ViewExtension* extension() const = 0;
    virtual void setExtension(std::unique_ptr<ViewExtension> extension) = 0;
};

// A button; the action runs on the main thread when it is pressed.
class Button : public View {
public:
    virtual std::string title() const = 0;
    virtual void setTitle(std::string title) = 0;
    virtual std::string toolTip() const = 0;
    virtual void setToolTip(std::string toolTip) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual bool isBordered() const = 0;
    virtual void setBordered(bool bordered) = 0;
    virtual std::optional<Image> image() const = 0;
    virtual void setImage(std::optional<Image> image) = 0;
    virtual bool hasDestructiveAction() const = 0;
    virtual void setHasDestructiveAction(bool destructive) = 0;
    // The selector's name says what the action is ("syncAction:"); the function is what it does.
    virtual std::string actionName() const = 0;
    virtual void setAction(std::string name, std::function<void(Button& sender)> action) = 0;
    virtual void performClick() = 0;
};

// A text field, editable or a label.
class TextField : public View {
public:
    virtual std::string stringValue() const = 0;
    virtual void setStringValue(std::string value) = 0;
    virtual bool isEditable() const = 0;
    virtual std::optional<std::string> textColor() const = 0;
    virtual void setTextColor(std::optional<std::string> colorName) = 0;
    virtual std::optional<Font> font() const = 0;
    virtual void setFont(std::optional<Font> font) = 0;
    // Called on the main thread after each edit the user makes (not after `setStringValue`).
    virtual void setTextDidChange(std::function<void(TextField& field)> callback) = 0;
};

enum class BoxType { primary = 0, separator = 2, custom = 4 };

class Box : public View {
public:
    virtual BoxType boxType() const = 0;
    virtual void setBoxType(BoxType type) = 0;
    virtual double cornerRadius() const = 0;
    virtual void setCornerRadius(double radius) = 0;
    virtual double borderWidth() const = 0;
    virtual void setBorderWidth(double width) = 0;
    virtual Rect contentViewMargins() const = 0;  // width and height are the margins
    virtual void setContentViewMargins(double width, double height) = 0;
    virtual std::optional<std::string> fillColor() const = 0;
    virtual void setFillColor(std::optional<std::string> colorName) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Windows and documents

class Window : public Object {
public:
    virtual bool isVisible() const = 0;
    virtual std::shared_ptr<View> contentView() const = 0;
};

// How a document's change count changes.
enum class DocumentChangeType : unsigned {
    changeDone = 0,
    changeUndone = 1,
    changeCleared = 2,
    changeReadOtherContents = 3,
    changeAutosaved = 4,
    changeRedone = 5,
    changeDiscardable = 256,
};

class Document : public Object {
public:
    virtual std::optional<URL> fileURL() const = 0;
    virtual bool isDocumentEdited() const = 0;
    virtual bool hasUnautosavedChanges() const = 0;
    virtual void close() = 0;
    // Saves to the file URL; `completion` runs on the main thread once the save is over, with
    // whether it succeeded (a cancelled save did not).
    virtual void saveDocument(std::function<void(bool succeeded)> completion) = 0;
    // The window of the document's first window controller.
    virtual std::shared_ptr<Window> firstWindowControllerWindow() const = 0;
    // The value for a key of the document's class; none when the class does not answer the key.
    virtual std::shared_ptr<Object> valueForKey(std::string_view key) const = 0;
};

// The editor's own implementations behind a wrapped method, and the wrappers that replace them.
using SetFileURLImplementation = std::function<void(Document&, const std::optional<URL>&)>;
using UpdateChangeCountImplementation = std::function<void(Document&, DocumentChangeType)>;
using SetFileURLWrapper =
    std::function<void(Document&, const std::optional<URL>&, const SetFileURLImplementation& original)>;
using UpdateChangeCountWrapper =
    std::function<void(Document&, DocumentChangeType, const UpdateChangeCountImplementation& original)>;

enum class WrapResult { wrapped, missingClass, missingMethod };

// Replaces methods of a document class by name. A wrapper may run on any thread the editor calls the
// method on.
class MethodRegistry {
public:
    virtual ~MethodRegistry() = default;
    virtual WrapResult wrapSetFileURL(std::string_view className, SetFileURLWrapper wrapper) = 0;
    virtual WrapResult wrapUpdateChangeCount(std::string_view className, UpdateChangeCountWrapper wrapper) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Menus

enum ModifierFlags : std::uint64_t {
    modifierShift = 1u << 17,
    modifierControl = 1u << 18,
    modifierOption = 1u << 19,
    modifierCommand = 1u << 20,
};

class Menu;

class MenuItem : public Object {
public:
    virtual std::string title() const = 0;
    virtual void setTitle(std::string title) = 0;
    virtual std::int64_t tag() const = 0;
    virtual void setTag(std::int64_t tag) = 0;
    virtual bool isHidden() const = 0;
    virtual void setHidden(bool hidden) = 0;
    virtual bool isEnabled() const = 0;
    virtual void setEnabled(bool enabled) = 0;
    virtual std::string keyEquivalent() const = 0;
    virtual void setKeyEquivalent(std::string key) = 0;
    virtual std::uint64_t keyEquivalentModifierMask() const = 0;
    virtual void setKeyEquivalentModifierMask(std::uint64_t mask) = 0;
    virtual bool isSeparatorItem() const = 0;
    virtual std::shared_ptr<Menu> submenu() const = 0;
    virtual void setSubmenu(std::shared_ptr<Menu> submenu) = 0;
    virtual std::shared_ptr<View> view() const = 0;
    virtual void setView(std::shared_ptr<View> view) = 0;
    // The selector's name and its target; the function is what the item does when chosen.
    virtual std::string actionName() const = 0;
    virtual std::shared_ptr<Object> target() const = 0;
    virtual void setAction(std::string name, std::weak_ptr<Object> target, std::function<void(MenuItem& sender)> action) = 0;
};

class Menu : public Object {
public:
    virtual std::vector<std::shared_ptr<MenuItem>> items() const = 0;
    virtual void insertItem(const std::shared_ptr<MenuItem>& item, std::size_t index) = 0;
    virtual void removeItem(const std::shared_ptr<MenuItem>& item) = 0;
    virtual bool autoenablesItems() const = 0;
    virtual void setAutoenablesItems(bool autoenables) = 0;
};

// ---------------------------------------------------------------------------------------------------
// Alerts

enum class AlertStyle { warning = 0, informational = 1, critical = 2 };

// The response of the first button; the next ones count up from it.
inline constexpr long kAlertFirstButtonReturn = 1000;
// A dialog ended by other means than a button.
inline constexpr long kModalResponseStop = -1000;

class Alert : public Object {
public:
    virtual AlertStyle alertStyle() const = 0;
    virtual void setAlertStyle(AlertStyle style) = 0;
    virtual std::string messageText() const = 0;
    virtual void setMessageText(std::string text) = 0;
    virtual std::string informativeText() const = 0;
    virtual void setInformativeText(std::string text) = 0;
    virtual std::shared_ptr<Button> addButton(std::string title) = 0;
    virtual std::vector<std::shared_ptr<Button>> buttons() const = 0;
    virtual std::optional<Image> icon() const = 0;
    virtual void setIcon(std::optional<Image> icon) = 0;
    virtual std::shared_ptr<View> accessoryView() const = 0;
    virtual void setAccessoryView(std::shared_ptr<View> view) = 0;
    // Runs the alert as a modal dialog and gives its response.
    virtual long runModal() = 0;
    // Shows the alert as a sheet on the window and returns at once; `completion` gets the response
    // on the main thread when the sheet ends.
    virtual void beginSheetModal(const std::shared_ptr<Window>& window, std::function<void(long response)> completion) = 0;
};

// ---------------------------------------------------------------------------------------------------
// The application

// The editor's main queue. Also the main loop the IPC client runs on.
class MainQueue : public tesseloverlay::MainLoop {
public:
    virtual void postAfter(double seconds, std::function<void()> block) = 0;  // any thread
    virtual bool isMainThread() const = 0;
};

struct Notification {
    std::string name;
    std::shared_ptr<Object> object;
};
using NotificationObserverId = std::uint64_t;

class NotificationCenter {
public:
    virtual ~NotificationCenter() = default;
    // The block runs on the posting thread.
    virtual NotificationObserverId addObserver(std::string name, std::function<void(const Notification&)> block) = 0;
    virtual void removeObserver(NotificationObserverId id) = 0;
};

class EditorHost {
public:
    virtual ~EditorHost() = default;
    virtual int interfaceVersion() const = 0;  // kEditorHostInterfaceVersion of the editor's build

    // Application.
    virtual std::shared_ptr<Menu> mainMenu() const = 0;
    virtual std::shared_ptr<Window> mainWindow() const = 0;
    virtual void activateIgnoringOtherApps() = 0;
    virtual std::int32_t processIdentifier() const = 0;
    virtual std::string bundleIdentifier() const = 0;
    virtual MainQueue& mainQueue() = 0;
    // Timers that fire off the main thread (the IPC client's heartbeat); none means real time.
    virtual std::shared_ptr<tesseloverlay::TimerSource> timerSource() { return nullptr; }
    virtual NotificationCenter& notificationCenter() = 0;
    virtual void log(std::string_view line) = 0;  // the editor's log; any thread

    // Documents.
    virtual std::vector<std::shared_ptr<Document>> documents() const = 0;
    virtual std::shared_ptr<Document> currentDocument() const = 0;
    // `completion` gets the document, or none and the reason.
    virtual void openDocument(const URL& url, bool display,
                              std::function<void(std::shared_ptr<Document>, std::optional<std::string> error)> completion) = 0;
    // The file coordinator's presenters.
    virtual void addFilePresenter(const std::shared_ptr<Document>& document) = 0;
    virtual void removeFilePresenter(const std::shared_ptr<Document>& document) = 0;
    virtual MethodRegistry& methodRegistry() = 0;

    // Views, made by the editor. `className` is the class name the node reports.
    virtual std::shared_ptr<View> makeView(std::string className, Rect frame) = 0;
    virtual std::shared_ptr<Box> makeBox(std::string className, Rect frame) = 0;
    virtual std::shared_ptr<Button> makeButton(Rect frame) = 0;
    virtual std::shared_ptr<TextField> makeTextField(Rect frame) = 0;  // editable
    virtual std::shared_ptr<TextField> makeLabel(std::string text) = 0;
    virtual double smallSystemFontSize() const = 0;

    // Menus.
    virtual std::shared_ptr<MenuItem> makeMenuItem(std::string title) = 0;
    virtual std::shared_ptr<MenuItem> makeSeparatorItem() = 0;

    // Alerts.
    virtual std::shared_ptr<Alert> makeAlert() = 0;
};

// ---------------------------------------------------------------------------------------------------
// Plug-in packages

// What a package's library exports for each of its entry points, under the symbol its manifest
// names: called on the main thread with the editor and, for a command, the current document (none
// for the start and stop calls). Gives 0, or non-zero when the plug-in refused the call.
using PluginEntryPoint = int (*)(const std::shared_ptr<EditorHost>& editor, const std::shared_ptr<Document>& document);

}  // namespace tesselsketchplugin
