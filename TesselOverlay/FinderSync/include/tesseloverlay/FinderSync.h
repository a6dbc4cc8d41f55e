#pragma once
// The file-manager extension: it tells the file manager which folders to watch, asks the host for
// the badge of every design document and for every menu, and sends back the entries the user picks.
// It runs on the file manager's UI thread, so nothing here may block it for long: badge and menu
// action requests go out on a sender thread of its own, and a menu waits at most `menuWait` seconds.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "tesseloverlay/FinderSyncController.h"
#include "tesseloverlay/MachClient.h"
#include "tesseloverlay/RequestCommands.h"

namespace tesseloverlay {

inline constexpr std::string_view kProjectsUrlKey = "findersync.projectsUrl";
inline constexpr std::string_view kMenuRequestIdKey = "menuRequestId";
inline constexpr std::string_view kHostKey = "host";
inline constexpr std::string_view kTimeoutItemTitle = "Could not connect to Tessel, try again, please!";
inline constexpr std::string_view kLaunchItemTitle = "Launch Tessel...";
inline constexpr std::string_view kLaunchPleaseItemTitle = "Launch Tessel, please";
inline constexpr std::string_view kSelectionTooLargeItemTitle = "Too many items selected for Tessel";
// A menu request whose selection does not fit one packet goes in parts, each carrying this key.
inline constexpr std::string_view kSelectionPartKey = "selectionPart";
// Beyond this many parts a selection is not sent at all: the menu says it is too large.
inline constexpr std::size_t kMaxSelectionParts = 32;

// The extension's folder: "Info.json" and "Resources/".
class ExtensionBundle {
public:
    // Fails (none, with the reason in `why`) when "Info.json" is missing, no JSON object, or lacks a
    // string under one of the keys the extension needs.
    static std::optional<ExtensionBundle> load(const std::string& folder, std::string* why = nullptr);

    const std::string& path() const { return path_; }
    std::string string(std::string_view key) const;  // "" when absent
    std::string identifier() const { return string("CFBundleIdentifier"); }
    // The path of a regular file "Resources/<name>", when there is one.
    std::optional<std::string> resource(std::string_view name) const;
    // An image named `name`: "Resources/<name>.svg" or "Resources/<name>.png".
    std::optional<std::string> image(std::string_view name) const;

private:
    std::string path_;
    Json info_;
};

// The per-application settings file "$XDG_CONFIG_HOME/tessel/<id>.json" ("~/.config" when unset), or
// "<id>.json" in a folder given instead. Read on every access; written whole through a temporary file
// and a rename.
class UserDefaults {
public:
    explicit UserDefaults(std::string applicationId, std::optional<std::string> folder = std::nullopt)
        : id_(std::move(applicationId)), folder_(std::move(folder)) {}
    // "<configHome>/tessel" for an absolute `configHome`, else "<home>/.config/tessel" (either may be null).
    static std::string folderFor(const char* configHome, const char* home);
    std::string path() const;
    std::optional<Json> value(std::string_view key) const;
    bool set(std::string_view key, const Json& value);

private:
    std::string id_;
    std::optional<std::string> folder_;
};

class FinderMachClient : public MachClient {
public:
    explicit FinderMachClient(Options options);

    // Runs on the main thread at each time-out, before the base's handling. Set before `start`.
    std::function<void()> didTimeout;

    using MachClient::sendObject;
    // Every message leaving the extension carries "host": the file manager's process id.
    bool sendObject(const Json& object, double timeout, std::optional<Error>* error) override;
    void timeout() override;
    // The extension lives inside the file manager: nothing ends it.
    void suicide() override {}
};

struct MenuItem {
    std::string title;
    bool enabled = false;
    std::optional<std::int64_t> tag;           // picking it runs `tags[tag]`
    std::optional<std::vector<MenuItem>> submenu;
    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
using Menu = std::vector<MenuItem>;

enum class MenuFailure { timeout, notSent, selectionTooLarge };

// The messages of one menu request: one whole `menuForKind` with "menuRequestId", or, when the
// selection does not fit one packet (with room for the envelope keys), k parts of it in order, each a
// whole `menuForKind` with its slice of the selection and "selectionPart": {"index": i, "count": k}.
// Empty when the selection needs more than `kMaxSelectionParts` parts.
std::vector<Json> menuRequestMessages(const std::optional<URL>& target, const std::vector<URL>& selected, FIMenuKind kind,
                                      std::int64_t requestId);
struct MenuAnswer {
    Menu menu;
    std::optional<MenuFailure> failure;
};

class FinderSync : public MachClientDelegate, public std::enable_shared_from_this<FinderSync> {
public:
    struct Options {
        std::shared_ptr<FinderSyncController> controller;  // required
        ExtensionBundle bundle;                            // required
        std::shared_ptr<MainLoop> mainLoop;                // required: the file manager's main thread
        std::shared_ptr<TimerSource> timerSource;          // the real clock when empty
        std::function<void(const URL&)> openURL;           // opens the launch document
        // Whether the line logged for every item asked about is wanted (always when empty): the
        // file manager asks about every item it shows, so the line is only built when it is read.
        std::function<bool()> itemLogging;
        std::int32_t hostPid = 0;                          // this process when 0
        double menuWait = 3.0;
        // Badge requests wait as bare URLs; a folder of this many documents queues without a drop.
        std::size_t sendQueueLimit = 65536;
        double clientTimeout = 5.0;
        std::int32_t heartbeatsToDie = 5;
        // The folder of the settings file; none: the one the environment names.
        std::optional<std::string> settingsFolder;
    };

    // Starts the extension: sets the monitored folders from the stored projects folder and
    // connects to the host (the hello is sent on the sender thread, so this never blocks).
    static std::shared_ptr<FinderSync> make(Options options);
    explicit FinderSync(Options options);
    ~FinderSync() override;
    FinderSync(const FinderSync&) = delete;
    FinderSync& operator=(const FinderSync&) = delete;
    // Ends the sender thread and the client; requests still queued are dropped.
    void stop();

    // --- called by the file manager, on its main thread ---
    // Whether an answer will follow: true when a badge request was queued for a design document.
    // Any other item gets the identifier "" at once.
    bool requestBadgeIdentifier(const URL& url);
    std::string toolbarItemName() const;
    std::string toolbarItemToolTip() const { return toolbarItemName(); }
    std::optional<std::string> toolbarItemImage() const { return bundle_.image("button"); }
    // The entries of every menu asked for in one refresh of the file manager (the menus it asks for
    // in one turn of its main loop: the selection's, then the background's) work until a menu of a
    // later refresh is asked for. After a request that timed out, menus are answered at once, as
    // timed out, without a request, until the host is heard from again.
    MenuAnswer menuForMenuKind(FIMenuKind kind);
    // The menu shown when a menu request failed.
    Menu failureMenu(FIMenuKind kind, MenuFailure failure);
    void itemSelectAction(std::int64_t tag);

    // --- from the client, on the main thread ---
    bool handleMessage(const Json& message, std::optional<Error>& error) override;
    void handle(const Json& message);

    std::optional<URL> projectsUrl() const;
    void setProjectsUrl(const URL& url);
    const std::optional<std::set<URL>>& directoryUrls() const { return directoryUrls_; }
    void setDirectoryUrls(std::optional<std::set<URL>> urls);
    void applyBadges(const std::vector<BadgeItem>& badges);
    void registerBadge(Badge badge);
    const std::set<std::string>& registeredBadgeIdentifiers() const { return registeredBadgeIdentifiers_; }
    std::optional<URL> launchFileURL() const;

    const std::shared_ptr<FinderMachClient>& client() const { return client_; }
    const std::string& displayName() const { return displayName_; }
    const std::string& build() const { return build_; }
    const std::string& shortVersion() const { return shortVersion_; }
    std::size_t queuedSends() const;

private:
    struct MenuSend;
    struct Outgoing {
        Json message;
        std::optional<URL> badgeURL;          // a badge request
        std::shared_ptr<MenuSend> menu;       // a menu request
    };
    struct PendingMenu {
        std::vector<MenuElement> elements;
        std::optional<std::int64_t> requestId;
    };

    void start();
    void send(const RequestCommands& request);
    void enqueue(Outgoing outgoing, bool front);
    // Puts the parts of one menu request at the front of the queue, in order.
    void enqueueMenu(std::vector<Outgoing> parts);
    void runSender();
    void updateDirectories();
    void setDirectoryURLs(const std::set<URL>& urls);
    void storeMenuElements(std::vector<MenuElement> elements, std::optional<std::int64_t> requestId);
    std::optional<std::vector<MenuElement>> takeMenuElements(std::int64_t requestId);
    // Starts a refresh unless one is open: the entries of earlier refreshes go.
    void beginRefresh();
    // Whether the host let a menu request time out and has sent nothing since, on the same connection.
    bool hostStalled();
    MenuItem makeMenuItem(std::string title, std::function<void()> action);
    Menu makeMenu(const std::vector<MenuElement>& elements, std::size_t depth = 0);
    void log(const std::string& text) const;

    Options options_;
    ExtensionBundle bundle_;
    UserDefaults defaults_;
    std::shared_ptr<FinderSyncController> controller_;
    std::shared_ptr<FinderMachClient> client_;
    std::set<std::string> registeredBadgeIdentifiers_;
    std::string displayName_, build_, shortVersion_;
    std::optional<std::set<URL>> directoryUrls_;
    std::map<std::int64_t, std::function<void()>> tags_;
    bool refreshOpen_ = false;                    // until the main loop's next turn
    std::optional<std::uint64_t> stalledAt_;      // the client's count of messages at the time-out

    // Shared with the client's thread of delivery and the sender.
    std::mutex menuMutex_;  // the menu-action queue: guards the pending answer
    std::optional<PendingMenu> pendingMenuElements_;
    std::int64_t menuRequestId_ = 0;

    mutable std::mutex sendMutex_;
    std::condition_variable sendChanged_;
    std::deque<Outgoing> outgoing_;
    std::unordered_set<std::string> queuedBadges_;  // the texts of the URLs of queued badge requests
    bool stopping_ = false;
    std::thread sender_;
};

}  // namespace tesseloverlay
