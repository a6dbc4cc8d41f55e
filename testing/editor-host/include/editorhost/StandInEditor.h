#pragma once
// The design editor in tests: an `EditorHost` that the plug-in runs in, in the test's process. It
// opens documents from files and new untitled ones, edits, saves and closes them, builds a window
// for each with the editor's canvas, rebuilds that canvas, makes windows main, answers alerts from a
// per-test script and runs a main queue that the test pumps, on a clock that moves only when told.

#include <atomic>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tesseloverlay/MainLoop.h>
#include <tesseloverlay/TimerSource.h>
#include <tesselsketchplugin/EditorHost.h>

namespace editorhost {

using namespace tesselsketchplugin;

// The main queue: posted blocks and watched descriptors run when the test pumps; delayed blocks
// when the test advances the clock. The main thread is the one that made the queue.
class StandInMainQueue final : public MainQueue {
public:
    StandInMainQueue();
    void post(std::function<void()> block) override;
    WatchId watch(int fd, std::function<void()> readable) override;
    void unwatch(WatchId id) override;
    void postAfter(double seconds, std::function<void()> block) override;
    bool isMainThread() const override;

    // Runs what is due now, including what that posts, without waiting.
    void pump();
    // Moves the clock, running each delayed block when its time comes (and pumping after each).
    void advance(double seconds);
    double now() const;
    std::size_t pendingDelayed() const;
    // Pumps (waiting for descriptors too) until `done` holds or `timeout` passed; gives `done()`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    tesseloverlay::PumpedMainLoop loop_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    double now_ = 0;
    std::uint64_t sequence_ = 0;
    std::map<std::pair<double, std::uint64_t>, std::function<void()>> delayed_;
};

struct AlertAnswer {
    std::string button;               // the title to press; no such button ends the dialog otherwise
    std::vector<std::string> edits;   // texts typed into the accessory field first, one edit each
};

// An alert as it was when shown.
struct ShownAlert {
    AlertStyle style = AlertStyle::warning;
    std::string message;
    std::string information;
    std::vector<std::string> buttons;
    std::vector<bool> destructive;
    std::optional<std::string> icon;  // the image's name
    std::string accessoryClass;       // "" without one
    bool sheet = false;
    std::shared_ptr<Window> window;   // the sheet's window
    long response = kModalResponseStop;
};

class StandInDocument;
class StandInWindow;
class StandInEditor;

// A plug-in package the editor loaded: its library (never unloaded: the plug-in's threads and
// its controller live as long as the process), its entry points by the manifest's names, and the
// submenu built from its commands.
class LoadedPlugin {
public:
    const std::filesystem::path& package() const { return package_; }
    // Calls the entry point as the package's script would, on the calling (main) thread; none when
    // the manifest names no such entry.
    std::optional<int> call(std::string_view entry, const std::shared_ptr<Document>& document = nullptr);
    // The script's start calls, then its stop calls; each gives whether every call succeeded.
    bool start();
    bool stop();
    // "Plugins > <name>".
    std::shared_ptr<Menu> submenu() const { return submenu_; }

private:
    friend class StandInEditor;
    std::weak_ptr<StandInEditor> editor_;
    std::filesystem::path package_;
    void* handle_ = nullptr;
    std::map<std::string, PluginEntryPoint, std::less<>> entries_;
    std::vector<std::string> startup_, shutdown_;
    std::shared_ptr<Menu> submenu_;
};

class StandInEditor final : public EditorHost, public std::enable_shared_from_this<StandInEditor> {
public:
    struct Options {
        std::string bundleIdentifier = "org.tessel.fake.editor";
        std::string documentClassName = "MSDocument";
        int interfaceVersion = kEditorHostInterfaceVersion;
    };
    static std::shared_ptr<StandInEditor> make();
    static std::shared_ptr<StandInEditor> make(Options options);
    explicit StandInEditor(Options options);
    ~StandInEditor() override;

    // --- EditorHost
    int interfaceVersion() const override { return options_.interfaceVersion; }
    std::shared_ptr<Menu> mainMenu() const override;
    std::shared_ptr<Window> mainWindow() const override;
    void activateIgnoringOtherApps() override;
    std::int32_t processIdentifier() const override;
    std::string bundleIdentifier() const override { return options_.bundleIdentifier; }
    MainQueue& mainQueue() override { return queue_; }
    std::shared_ptr<tesseloverlay::TimerSource> timerSource() override { return heartbeatClock_; }
    NotificationCenter& notificationCenter() override;
    void log(std::string_view line) override;
    std::vector<std::shared_ptr<Document>> documents() const override;
    std::shared_ptr<Document> currentDocument() const override;
    void openDocument(const URL& url, bool display,
                      std::function<void(std::shared_ptr<Document>, std::optional<std::string>)> completion) override;
    void addFilePresenter(const std::shared_ptr<Document>& document) override;
    void removeFilePresenter(const std::shared_ptr<Document>& document) override;
    MethodRegistry& methodRegistry() override;
    std::shared_ptr<View> makeView(std::string className, Rect frame) override;
    std::shared_ptr<Box> makeBox(std::string className, Rect frame) override;
    std::shared_ptr<Button> makeButton(Rect frame) override;
    std::shared_ptr<TextField> makeTextField(Rect frame) override;
    std::shared_ptr<TextField> makeLabel(std::string text) override;
    double smallSystemFontSize() const override { return 11; }
    std::shared_ptr<MenuItem> makeMenuItem(std::string title) override;
    std::shared_ptr<MenuItem> makeSeparatorItem() override;
    std::shared_ptr<Alert> makeAlert() override;

    // --- What tests do as the user or the editor
    StandInMainQueue& queue() { return queue_; }
    // The clock of the timers the editor gives plug-ins (the IPC client's heartbeat).
    tesseloverlay::ManualTimerSource& heartbeatClock() { return *heartbeatClock_; }
    // Loads a plug-in package: reads its "manifest.json", opens its library, resolves every entry
    // point, adds its submenu under "Plugins" (once: a package loaded again keeps it) and makes the
    // start calls. None, with the reason in `error`, when the package cannot be loaded.
    std::shared_ptr<LoadedPlugin> loadPlugin(const std::filesystem::path& package, std::string* error = nullptr);
    // Opens a file at once (made current and main); none when it is not a readable regular file.
    std::shared_ptr<StandInDocument> open(const std::filesystem::path& path);
    std::shared_ptr<StandInDocument> newUntitled();
    // Edits the document's content: a change through `updateChangeCount:`.
    void edit(const std::shared_ptr<StandInDocument>& document, const std::string& text);
    // The document's window becomes main: current document, notification.
    void makeMain(const std::shared_ptr<StandInDocument>& document);
    // Gives the document a new content view (and canvas) in place of the old one, then tells the
    // old one's observers that its rendered page changed.
    void rebuildCanvas(const std::shared_ptr<StandInDocument>& document);
    // Tells the observers of the document's canvas that its rendered page changed, on the calling thread.
    void renderPage(const std::shared_ptr<StandInDocument>& document);
    void setFailSaves(bool fail) { failSaves_ = fail; }
    bool failSaves() const { return failSaves_; }
    // Removes the document class's method (or the whole class) before the plug-in wraps it.
    void removeDocumentMethod(std::string_view selector);
    void removeDocumentClass();

    // Alerts: answers in order; without one a dialog ends with no button.
    void answerAlerts(std::vector<AlertAnswer> answers);
    std::vector<ShownAlert> shownAlerts() const;
    std::size_t pendingSheets() const;

    // Records.
    std::vector<std::string> logLines() const;
    std::size_t activations() const { return activations_; }
    std::size_t filePresenterRegistrations(const Document& document) const;
    bool isFilePresenter(const Document& document) const;
    // Changes made to views off the main thread: none is ever right.
    std::size_t offMainThreadViewChanges() const { return offMain_->load(); }
    // Posts a notification on the calling thread.
    void postNotification(const Notification& notification);

    // The document class's methods, through the wrappers.
    void callSetFileURL(StandInDocument& document, const std::optional<URL>& url);
    void callUpdateChangeCount(StandInDocument& document, DocumentChangeType change);

private:
    friend class StandInDocument;
    friend class StandInAlertImpl;
    class Notifications;
    class Methods;

    std::shared_ptr<StandInDocument> adopt(std::shared_ptr<StandInDocument> document);
    void buildWindow(const std::shared_ptr<StandInDocument>& document);
    void documentClosed(StandInDocument& document);
    long answer(ShownAlert shown, Alert& alert);

    Options options_;
    StandInMainQueue queue_;
    std::shared_ptr<tesseloverlay::ManualTimerSource> heartbeatClock_ = std::make_shared<tesseloverlay::ManualTimerSource>();
    std::shared_ptr<std::atomic<std::size_t>> offMain_;
    std::unique_ptr<Notifications> notifications_;
    std::unique_ptr<Methods> methods_;
    std::shared_ptr<Menu> mainMenu_;
    std::weak_ptr<Window> mainWindow_;

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<StandInDocument>> documents_;
    std::weak_ptr<StandInDocument> current_;
    std::map<const Document*, std::size_t> presenterRegistrations_;
    std::map<const Document*, bool> presenters_;
    std::vector<std::string> log_;
    std::vector<std::shared_ptr<LoadedPlugin>> plugins_;  // the menu items call them
    std::deque<AlertAnswer> answers_;
    std::vector<ShownAlert> shown_;
    std::size_t pendingSheets_ = 0;
    std::size_t activations_ = 0;
    bool failSaves_ = false;
    int untitled_ = 0;
};

class StandInWindow final : public Window {
public:
    std::string className() const override { return "MSDocumentWindow"; }
    bool isVisible() const override { return visible; }
    std::shared_ptr<View> contentView() const override { return content; }
    void setContentView(std::shared_ptr<View> view);

    bool visible = true;
    std::shared_ptr<View> content;
};

class StandInDocument final : public Document {
public:
    StandInDocument(std::weak_ptr<StandInEditor> editor, std::string className);
    std::string className() const override { return className_; }
    std::optional<URL> fileURL() const override;
    bool isDocumentEdited() const override;
    bool hasUnautosavedChanges() const override;
    void close() override;
    void saveDocument(std::function<void(bool)> completion) override;
    std::shared_ptr<Window> firstWindowControllerWindow() const override { return window; }
    std::shared_ptr<Object> valueForKey(std::string_view key) const override;

    // The editor's own methods, which the plug-in may wrap.
    void setFileURL(const std::optional<URL>& url);
    void updateChangeCount(DocumentChangeType change);

    // What the test sees and sets.
    std::string content;
    std::shared_ptr<StandInWindow> window;
    // Answers "documentWindow" with this instead of the window, when set (the editor changed).
    std::optional<std::shared_ptr<Object>> documentWindowOverride;
    bool closed() const { return closed_; }
    int changeCount() const { return changeCount_; }
    std::size_t saves() const { return saves_; }
    // The views of the window that the canvas lives in.
    std::shared_ptr<View> contentView() const;     // "MSContentView"
    std::shared_ptr<View> canvas() const;          // "MSCanvasView"

private:
    friend class StandInEditor;
    std::weak_ptr<StandInEditor> editor_;
    std::string className_;
    mutable std::mutex mutex_;
    std::optional<URL> url_;
    int changeCount_ = 0;
    bool closed_ = false;
    std::size_t saves_ = 0;
};

// Pieces of the view model tests look at.
std::size_t observerCount(const View& view, std::string_view keyPath);
// Types text into a field as the user would: the field's text-change callback runs once per call.
void typeText(TextField& field, const std::string& text);
// A menu with a title, for building menus in tests.
std::shared_ptr<Menu> makeMenu(std::string title);
// The user chooses the item: its action runs, unless it is disabled or hidden. Gives whether it ran.
bool chooseMenuItem(MenuItem& item);

}  // namespace editorhost
