#pragma once
// The plug-in's controller: one per process, made the first time the package asks for it and never
// released. It owns the client of the host application's port, keeps the badge of every open
// document, tells the host which documents are open and edited, carries out what the host asks,
// keeps the plug-in's submenu in step with the current document and runs the document commands.
//
// Everything but `send` runs on the editor's main thread; every way in from another thread hops
// there first, holding the controller weakly. Requests go out on `sendQueue`, so the editor's main
// thread never waits for the host.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tesseloverlay/Badge.h>
#include <tesseloverlay/MachClient.h>
#include <tesseloverlay/RequestCommands.h>

#include "tesselsketchplugin/EditorHost.h"
#include "tesselsketchplugin/PluginClient.h"
#include "tesselsketchplugin/PluginHost.h"
#include "tesselsketchplugin/SerialQueue.h"

namespace tesselsketchplugin {

using tesseloverlay::Badge;
using tesseloverlay::RequestCommands;

inline constexpr std::string_view kDocumentClassName = "MSDocument";
inline constexpr std::string_view kSendQueueLabel = "io.kelvane.TesselSketchPlugin.sendQueue";
inline constexpr std::string_view kPlaceholderTitle = "tessel_placeholder";
inline constexpr std::int64_t kSeparatorTag = 1;
inline constexpr double kMenuRetryDelay = 1.0;
inline constexpr double kCloseAfterSaveDelay = 0.1;

class TesselPlugin final : public Object,
                           public PanelController,
                           public tesseloverlay::MachClientDelegate,
                           public PluginClientDelegate {
public:
    // The one controller. The first call (from any thread, once per process) installs the document
    // hooks and then makes it; none while no editor is installed.
    static std::shared_ptr<TesselPlugin> sharedInstance();
    // The controller if it was made, without making it.
    static std::shared_ptr<TesselPlugin> existingInstance();
    // On the main queue: carry out the host's commands again and report the open documents.
    static void enable();
    // On the main queue: ignore the host's commands and forget every badge and strip.
    static void shutdown();
    // Wraps the document class's `updateChangeCount:` and then `setFileURL:`, once per process; a
    // missing class or method leaves that hook out without a word.
    static void installDocumentHooks();

    // Use `sharedInstance`; `start` finishes what needs the controller's own pointer.
    explicit TesselPlugin(std::shared_ptr<EditorHost> editor);
    ~TesselPlugin() override;

    std::string className() const override { return "TesselPlugin"; }

    // Fields, main thread.
    bool appIsNotResponding() const { return appIsNotResponding_; }
    bool userIsLoggedIn() const { return userIsLoggedIn_; }
    const std::map<tesseloverlay::URL, Badge>& states() const { return states_; }
    bool isEnabled() const { return isEnabled_; }
    // Set once at start, never cleared; none when the package's Info.json lacks what it needs.
    const std::shared_ptr<PluginClient>& client() const { return client_; }
    const SerialQueue& sendQueue() const { return sendQueue_; }
    // The plug-in's own short version, as it was when the plug-in was loaded.
    std::string version() const;

    // The first open document with this file URL.
    std::shared_ptr<Document> document(const tesseloverlay::URL& url) const;
    // A newer package on disk than the one loaded: every document shows the notice.
    void checkVersion();
    void clientDidTimeout() override;
    void clearStates();
    // Queues the request on `sendQueue`; any thread, returns at once. A failed send is logged.
    void send(const RequestCommands& request) override;
    // A message of the host (main thread): always accepted.
    bool handleMessage(const tesseloverlay::Json& message, std::optional<tesseloverlay::Error>& error) override;
    void handle(const tesseloverlay::Json& message);
    void handleCommand(const RequestCommands& command);
    void sendOpenDocuments();
    void sendUpdate(const std::shared_ptr<Document>& document);

    // The plug-in submenu ("Plugins > Tessel") and its items.
    std::shared_ptr<Menu> pluginSubmenu() const;
    std::shared_ptr<MenuItem> menuItem(std::string_view titlePrefix) const;
    void refreshMenu();
    void showPlaceholder(bool show);
    void placeholderAction(MenuItem& sender);

    // The document commands.
    void syncDocument(const std::shared_ptr<Document>& document) override;
    void revertDocument(const std::shared_ptr<Document>& document);
    void showHistoryForDocument(const std::shared_ptr<Document>& document);

    // Closing and reloading on the host's request: only an open document with that file URL, and
    // unsaved changes are never dropped without the user's word.
    void closeDocument(const tesseloverlay::URL& url);
    void reloadDocument(const tesseloverlay::URL& url);
    // The save's completion: closes the document shortly after a save that succeeded, then runs
    // `afterClose`; a failed save leaves it open.
    void didSaveWithDocument(const std::shared_ptr<Document>& document, bool successfully, std::function<void()> afterClose);

private:
    void start();
    std::weak_ptr<TesselPlugin> weakSelf();
    void onMain(std::function<void(TesselPlugin&)> block);
    // The client of the package's port, as Info.json names it, for the editor this process is.
    std::shared_ptr<PluginClient> makeClient(const std::weak_ptr<tesseloverlay::MachClientDelegate>& delegate);
    void closeAsking(const std::shared_ptr<Document>& document, std::function<void()> afterClose);
    void setEnabled(bool enabled);

    std::shared_ptr<EditorHost> editor_;
    bool appIsNotResponding_ = false;
    bool userIsLoggedIn_ = false;
    SerialQueue sendQueue_;
    std::map<tesseloverlay::URL, Badge> states_;
    std::shared_ptr<PluginClient> client_;
    std::vector<NotificationObserverId> observers_;
    bool isEnabled_ = true;

    // The Info.json read at load.
    std::optional<std::string> loadedVersion_;
    // At most one retry of the menu refresh waits at a time.
    bool menuRetryPending_ = false;
};

}  // namespace tesselsketchplugin
