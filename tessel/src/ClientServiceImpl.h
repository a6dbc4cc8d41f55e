#pragma once
// The inside of the clients' service, shared by its sources: the connections and what each client
// told, the index of documents, the changes gathered per dispatch and the queued work.

#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>

#include <fundix/DispatchQueue.h>
#include <store/Store.h>
#include <tesseloverlay/MachBootstrapServer.h>
#include <tesselmodel/TesselState.h>

#include "ClientIndex.h"
#include "tesselhost/ClientService.h"
#include "tesselhost/Host.h"

namespace tesselhost {

namespace clients {

using ConnectionId = tesseloverlay::MachServer::ConnectionId;

// The packets on their way to one client, sent in order on a thread of their own: a client that
// stops reading holds up only its own packets.
class Outbox {
public:
    Outbox(std::weak_ptr<tesseloverlay::MachServer> server, ConnectionId connection);
    ~Outbox();
    Outbox(const Outbox&) = delete;
    Outbox& operator=(const Outbox&) = delete;
    void post(std::string packet);
    // Waits until every packet posted so far has gone out (or failed).
    void drain();

private:
    void run();

    std::weak_ptr<tesseloverlay::MachServer> server_;
    ConnectionId connection_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::string> packets_;
    bool busy_ = false;
    bool stopping_ = false;
    bool dropping_ = false;  // the last packet failed: logged once until one goes out again
    std::thread thread_;
};

// A menu request whose selection comes in parts.
struct PartialMenu {
    tesseloverlay::Json requestId;
    std::optional<tesseloverlay::URL> url;
    tesseloverlay::FIMenuKind kind = tesseloverlay::FIMenuKind::contextualMenuForItems;
    std::vector<std::optional<std::vector<tesseloverlay::URL>>> parts;
};

// The documents of a menu the client was given, for its sync entry.
struct MenuSelection {
    std::string token;
    tessel::ProjectId project;
    std::vector<tessel::FileId> files;
};

// A command of the program whose words come in parts: a long list of documents does not fit one packet.
struct PartialCommand {
    std::string home;
    std::string folder;
    std::vector<std::string> words;
    std::size_t partsLeft = 0;
};

// A document open in the editor: the URL the editor gave, and whether it has unsaved changes.
struct OpenDocument {
    tesseloverlay::URL url;
    bool modified = false;
};

struct Connection {
    ConnectionId id = 0;
    ClientKind kind = ClientKind::unknown;  // the record's, read under the service's lock of connections
    std::mutex mutex;                       // guards the fields below
    ClientRecord record;
    bool introduced = false;               // its first message came: its kind is known and it was greeted
    std::set<std::string> faults;          // kinds of faults already logged
    std::size_t reports = 0;               // error reports logged
    std::map<std::string, OpenDocument> documents;  // the editor's open documents in the user's projects, by place
    std::uint32_t heartbeatsSinceBadges = 0;        // the editor's, since it was last given all their badges
    std::optional<PartialMenu> partialMenu;
    std::deque<MenuSelection> selections;  // of the latest menus, oldest first
    std::uint64_t menus = 0;               // menus given, for the selections' tokens
    std::shared_ptr<Outbox> outbox;
    std::shared_ptr<CommandChannel> command;  // the program's command that runs for this client
    std::optional<PartialCommand> partialCommand;
};

// The way back to a client whose command runs here: packets go out at once, in order, from the thread
// that runs the command; the client's answers come in on the port's thread.
struct CommandChannel {
    std::weak_ptr<tesseloverlay::MachServer> server;
    ConnectionId connection = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<tesseloverlay::Json> reply;  // the client's latest answer, not yet taken
    bool gone = false;                         // the client went away, or stopped reading
    std::atomic<int> stopped{0};               // the signal of the stop the client (or the watch) asked for
    std::function<bool()> stopping;            // the program's: no more waiting for answers
    // Sends `message`; false (and the channel is gone) when it does not go out.
    bool send(const tesseloverlay::Json& message);
    // Sends `question` and waits for the client's answer; none when the client went away.
    std::optional<tesseloverlay::Json> ask(const tesseloverlay::Json& question);
    void answered(tesseloverlay::Json message);
    // The command is asked to stop, as `signal` stops a command alone.
    void stop(int signal);
    void close();
};

// A client's command and the thread it runs on.
struct CommandRun {
    std::shared_ptr<CommandChannel> channel;
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

// A piece of work a client asked for, run on the thread that waits on the host.
struct Work {
    std::string what;
    std::function<void(Host&)> run;
};

}  // namespace clients

struct ClientService::Impl : std::enable_shared_from_this<ClientService::Impl> {
    using Connection = clients::Connection;
    using ConnectionId = clients::ConnectionId;
    using Json = tesseloverlay::Json;

    std::shared_ptr<Host> host;
    ClientServiceOptions options;
    std::shared_ptr<tesseloverlay::MachServer> server;
    std::optional<store::Store<tessel::TesselState>> tessel;
    std::string projectsFolder;

    mutable std::shared_mutex indexMutex;
    clients::DocumentIndex index;

    // What the observers saw during dispatches; taken after each dispatch.
    std::mutex pendingMutex;
    std::set<tessel::FileId> pendingFiles;
    std::set<tessel::FileId> removedFiles;  // removed from the disk by a download
    bool projectsChanged = true;
    std::vector<store::ObservingToken> observers;
    fundix::DispatchQueuePtr updates;

    mutable std::mutex connectionsMutex;
    std::map<ConnectionId, std::shared_ptr<Connection>> connections;

    mutable std::mutex workMutex;
    std::deque<clients::Work> work;
    mutable std::mutex runsMutex;
    std::list<clients::CommandRun> runs;  // the clients' commands, until their threads are joined
    std::mutex sayMutex;
    std::atomic<bool> stopped{false};

    // The state and the pushes (ClientService.cpp).
    void observe();
    void afterDispatch();
    void update(std::set<tessel::FileId> files, std::set<tessel::FileId> removed, bool projects);
    clients::FileSnapshot read(const tessel::FileId& id) const;
    void pushBadges(const std::set<std::string>& places);
    void pushFolders(const std::vector<std::shared_ptr<Connection>>& to);
    void pushLogin(const std::vector<std::shared_ptr<Connection>>& to);
    void documentReplaced(const fundix::URL& url);
    std::vector<std::shared_ptr<Connection>> connectionsOf(ClientKind kind) const;

    // The port (ClientService.cpp).
    void connected(ConnectionId id, const tesseloverlay::PeerCredentials& peer);
    void received(ConnectionId id, const Json& message);
    void closed(ConnectionId id);
    void dropped(ConnectionId id, tesseloverlay::DroppedPacket why, const std::string& detail);
    // The functions below take a connection whose lock the caller holds.
    void fault(Connection& connection, const std::string& kind, const std::string& detail);
    void send(Connection& connection, const tesseloverlay::RequestCommands& request, const Json& extra = Json::object());
    void sendBadges(Connection& connection, const std::vector<tesseloverlay::BadgeItem>& badges);
    void introduce(Connection& connection, const Json& message);
    void becomes(Connection& connection, ClientKind kind);
    void greet(Connection& connection);
    void sendSyncFolder(Connection& connection);
    void sendFolders(Connection& connection);
    void sendLogin(Connection& connection);
    void openDocuments(Connection& connection, const std::vector<tesseloverlay::OpenDocument>& documents);
    // Sends the editor the badges of all its open documents, when a user is signed in and it has any;
    // whether it did.
    bool sendOpenBadges(Connection& connection);
    void unsavedChanged();
    void say(const std::string& line);
    void queue(std::string what, std::function<void(Host&)> run);

    // Menus and the work they ask for (ClientMenus.cpp).
    void menuRequest(Connection& connection, const tesseloverlay::RequestCommands::menuForKind& request, const Json& message);
    std::vector<tesseloverlay::MenuElement> menu(Connection& connection, const std::optional<tesseloverlay::URL>& url,
                                                 const std::vector<tesseloverlay::URL>& selected, tesseloverlay::FIMenuKind kind);
    void menuAction(Connection& connection, const tesseloverlay::MenuElement& element);
    void syncDocument(Connection& connection, const tesseloverlay::URL& url);

    // The program's commands run for clients (ClientCommands.cpp).
    void commandMessage(Connection& connection, const std::string& kind, const Json& message);
    void startCommand(Connection& connection, std::string home, const std::string& folder, std::vector<std::string> words);
    void joinEndedCommands();
};

}  // namespace tesselhost
