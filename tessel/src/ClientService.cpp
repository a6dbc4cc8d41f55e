// The clients' service: the port, the connections, the index kept up to date per dispatch, and the
// pushes of badges, folders and the sign-in state.
#include "ClientServiceImpl.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include <fundix/Log.h>
#include <marbrel/AppAction.h>
#include <marbrel/AppState.h>
#include <store/Boxed.h>
#include <store/DictionaryStore.h>
#include <tesselcore/TesselAction.h>
#include <tesselmodel/BundleId.h>

namespace tesselhost {

namespace fs = std::filesystem;
using clients::Connection;
using clients::ConnectionId;
using store::KeyPath;
using store::StoreObservingDispatchMethod;
using store::StoreObservingOptions;
using tessel::FileId;
using tessel::TesselState;
using tesseloverlay::BadgeItem;
using tesseloverlay::Json;
using tesseloverlay::RequestCommands;

namespace {

// A client's packets waiting to go out; past this the oldest are dropped (badges are asked again).
constexpr std::size_t maxQueuedPackets = 4096;
// How long a packet may wait for a client that does not read.
constexpr double sendTimeout = 5.0;
// Connections served at once; further ones are closed.
constexpr std::size_t maxConnections = 64;
// Documents one editor may report as open.
constexpr std::size_t maxOpenDocuments = 10000;
// Error reports of one client written to the log.
constexpr std::size_t maxReports = 20;
// An editor's heartbeats after which the next is answered with the badges of its open documents.
constexpr std::uint32_t badgeRefreshHeartbeats = 5;

// This and fileOrigin() name the two parts of a file that observe() watches. They are read-only
// paths through the box the state keeps its files in.
KeyPath<fundix::Box<tessel::_File>, fundix::LocalFileRef> fileLocal() {
    return store::boxed<tessel::_File>().appending(KeyPath<tessel::_File, fundix::LocalFileRef>::readOnly(
        "_File.local", [](const tessel::_File& f) -> const fundix::LocalFileRef& { return f.local(); }));
}
KeyPath<fundix::Box<tessel::_File>, tessel::RepoFileRef> fileOrigin() {
    return store::boxed<tessel::_File>().appending(
        KeyPath<tessel::_File, tessel::RepoFileRef>::readOnly("_File.origin", [](const tessel::_File& f) -> const tessel::RepoFileRef& { return f.origin(); }));
}
KeyPath<fundix::Box<tessel::_Branch>, std::string> branchName() {
    return store::boxed<tessel::_Branch>().appending(
        KeyPath<tessel::_Branch, std::string>::readOnly("_Branch.name", [](const tessel::_Branch& b) -> const std::string& { return b.name(); }));
}

// A member of another type is treated like a missing one, so introduce() can read whatever a
// client sends without throwing.
std::string stringMember(const Json& message, const char* key) {
    auto it = message.find(key);
    return it != message.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// For log lines. A program without a bundle id and with pid 512 reads "command (unnamed) (pid
// 512)".
std::string describe(const ClientRecord& record) {
    std::string kind = record.kind == ClientKind::fileManager    ? "file manager"
                       : record.kind == ClientKind::editorPlugin ? "editor"
                       : record.kind == ClientKind::program      ? "command"
                                                                 : "client";
    return kind + " " + (record.bundleId.empty() ? std::string("(unnamed)") : record.bundleId) + " (pid " + std::to_string(record.pid) + ")";
}

// With TESSEL_TRACE_ACTIONS set, the badges asked for and pushed are logged.
bool tracing() {
    // The environment is read at the first call and the answer kept, so setting the variable later
    // has no effect. Being set is enough, even to an empty value.
    static const bool on = std::getenv("TESSEL_TRACE_ACTIONS") != nullptr;
    return on;
}

std::string badgeText(const BadgeItem& item) { return item.badge ? std::string(tesseloverlay::rawValue(*item.badge)) : std::string("none"); }

// lstat() looks at the entry itself, so a symbolic link counts as there even when its target is
// gone. An error of any kind reads as not there.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

namespace clients {

// The outbox holds the server weakly: it does not keep it alive, and once the server is gone its
// sends simply fail.
Outbox::Outbox(std::weak_ptr<tesseloverlay::MachServer> server, ConnectionId connection)
    : server_(std::move(server)), connection_(connection) {
    // The thread is started in the constructor's body, when the mutex, the queue and the flags
    // that run() uses are all constructed, whatever their order in the class.
    thread_ = std::thread([this] { run(); });
}

// Packets still waiting are discarded; whoever needs them sent calls drain() first. The join waits
// for a send in progress, which can take up to `sendTimeout`, so an outbox should not be destroyed
// while holding a lock that others need.
Outbox::~Outbox() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void Outbox::post(std::string packet) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_) return;
        // With nothing waiting, the packet goes out at once when the client's socket takes it; when
        // it does not, it goes first in line (packets posted meanwhile waited behind it).
        bool first = false;
        // The direct way is taken only with an empty queue and no send under way, so a packet
        // cannot overtake an earlier one. `busy_` then keeps run() and other callers of post()
        // from sending while the mutex is released.
        if (packets_.empty() && !busy_) {
            busy_ = true;
            lock.unlock();
            const auto server = server_.lock();
            // A timeout of zero means that the caller, often the server's thread, does not wait
            // for a slow client. The packet is not moved from, as it is queued below if this
            // fails.
            const bool sent = server && server->sendPacket(connection_, packet, 0.0);
            lock.lock();
            busy_ = false;
            if (sent) {
                dropping_ = false;
                // Packets posted during the send went into the queue and run() was held back by
                // `busy_`, so it has to be woken now, as does a waiting drain().
                changed_.notify_all();
                return;
            }
            first = true;
        }
        // At 4096 waiting packets one is taken from the front before the new one goes in, so the
        // queue does not grow past the limit. `dropping_` limits the warning to one until a packet
        // gets through again.
        if (packets_.size() >= maxQueuedPackets) {
            packets_.pop_front();
            if (!dropping_) fundix::log(fundix::LogLevel::warning, "A client reads too slowly: its oldest messages are dropped");
            dropping_ = true;
        }
        if (first) packets_.push_front(std::move(packet));
        else packets_.push_back(std::move(packet));
    }
    changed_.notify_all();
}

// Returns when nothing waits and nothing is being sent, or when the outbox stops. An empty queue
// alone is not enough, as run() takes a packet out before sending it. Packets that fail are not
// kept, so a client that does not read delays this but does not block it for good.
void Outbox::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_ || (packets_.empty() && !busy_); });
}

void Outbox::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // It also waits for `busy_` to clear, because post() may be sending a packet directly, and
        // that one was posted earlier.
        changed_.wait(lock, [&] { return stopping_ || (!packets_.empty() && !busy_); });
        if (stopping_) return;
        std::string packet = std::move(packets_.front());
        packets_.pop_front();
        // Set before the mutex is released: the packet has left the queue, and without the flag
        // drain() would return and post() would send past it.
        busy_ = true;
        lock.unlock();
        bool sent = false;
        // A packet that is not sent within the timeout, or that finds no server, is given up and
        // not queued again.
        if (auto server = server_.lock()) sent = server->sendPacket(connection_, packet, sendTimeout);
        lock.lock();
        busy_ = false;
        if (!sent && !dropping_) fundix::log(fundix::LogLevel::warning, "A message to a client did not go out; later failures are not logged");
        dropping_ = !sent;
        changed_.notify_all();
    }
}

}  // namespace clients

// --- The state ----------------------------------------------------------------------------------

void ClientService::Impl::observe() {
    // The observers are kept in Impl itself, so a strong pointer in their callbacks would form a
    // cycle and Impl would never be destroyed.
    std::weak_ptr<Impl> weak = weak_from_this();
    // Only ids are noted, whether the file was added, removed or modified. update() reads the
    // values later, so several changes to one file before then cost a single read.
    auto noteFiles = [weak](store::Observing&, const auto& change) {
        auto self = weak.lock();
        if (!self) return;
        std::lock_guard lock(self->pendingMutex);
        for (const auto& entry : change.added) self->pendingFiles.insert(entry.first);
        for (const auto& id : change.removed) self->pendingFiles.insert(id);
        for (const auto& entry : change.modified) self->pendingFiles.insert(entry.first);
    };
    // A flag is enough here, as update() reads all projects, all branches and the user again when
    // it is set.
    auto noteProjects = [weak](store::Observing&, const auto&) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->pendingMutex);
            self->projectsChanged = true;
        }
    };
    const auto& state = *tessel;
    // Delivery is synchronous because afterDispatch() collects what has been noted up to that
    // moment. A change noted afterwards would wait for the next dispatch.
    const auto sync = StoreObservingDispatchMethod::sync();
    observers.push_back(state[&TesselState::files].anyValue().observe(fileLocal(), fileOrigin(), StoreObservingOptions{}, sync, noteFiles));
    observers.push_back(state[&TesselState::fileStates][&tessel::FileStateModel::fileStates].anyValue().observe(
        KeyPath<tessel::FileStateLoadable, tessel::FileStateLoadable>::identity(), StoreObservingOptions{}, sync, noteFiles));
    observers.push_back(state[&TesselState::projects].anyValue().observe(
        store::boxed(&tessel::_Project::name), store::boxed(&tessel::_Project::url), store::boxed(&tessel::_Project::branch),
        store::boxed(&tessel::_Project::branches), StoreObservingOptions{}, sync, noteProjects));
    // A branch's name appears in the project's folder record, so a renamed branch counts as a
    // change of the projects.
    observers.push_back(state[&TesselState::branches].anyValue().observe(branchName(), StoreObservingOptions{}, sync, noteProjects));
    observers.push_back(state.observe(KeyPath<TesselState, std::optional<tessel::UserId>>(&TesselState::user), StoreObservingOptions{}, sync,
                                      noteProjects));
}

// Turns what one or more dispatches noted into one job on the serial queue. The work is done there
// and not here, so that a dispatch is not held up by index updates and pushes.
void ClientService::Impl::afterDispatch() {
    std::set<FileId> files, removed;
    bool projects = false;
    {
        std::lock_guard lock(pendingMutex);
        // Many dispatches touch nothing the clients show; they end here without a job.
        if (pendingFiles.empty() && removedFiles.empty() && !projectsChanged) return;
        // Swapping empties the shared sets under the lock, so each note is handed to exactly one
        // job.
        files.swap(pendingFiles);
        removed.swap(removedFiles);
        projects = std::exchange(projectsChanged, false);
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    // The job holds Impl weakly and looks at `stopped`, so jobs still queued at shutdown do
    // nothing.
    updates->async([weak, files = std::move(files), removed = std::move(removed), projects]() mutable {
        if (auto self = weak.lock(); self && !self->stopped) self->update(std::move(files), std::move(removed), projects);
    });
}

// The reader that update() hands to the index. It takes the values as they are now, which may be
// newer than the dispatch that noted the file; that later change is noted too and leads to another
// read.
clients::FileSnapshot ClientService::Impl::read(const FileId& id) const {
    clients::FileSnapshot snapshot;
    const auto& state = *tessel;
    snapshot.file = state[&TesselState::files][store::entryOf<std::map<FileId, fundix::Box<tessel::_File>>>(id)].value();
    snapshot.state = state[&TesselState::fileStates][&tessel::FileStateModel::fileStates][store::entryOf<std::map<FileId, tessel::FileStateLoadable>>(id)].value();
    return snapshot;
}

// Brings the index up to date and then tells the clients, always on the serial queue. The order
// matters: places of removed documents are looked up first, projects are set before files, and
// pushes come last, so that they read the finished index. `changed` gathers the places whose
// badges have to go out.
void ClientService::Impl::update(std::set<FileId> files, std::set<FileId> removed, bool projects) {
    std::set<std::string> changed;
    bool foldersChanged = false, loginChanged = false;
    // The places of the documents a download removed, before the index forgets them.
    std::vector<std::string> removedPlaces;
    if (!removed.empty()) {
        std::shared_lock lock(indexMutex);
        for (const auto& id : removed)
            if (const auto* entry = index.document(id)) removedPlaces.push_back(entry->place);
    }
    if (projects) {
        const auto& state = *tessel;
        const auto records = state[&TesselState::projects].value();
        const auto branches = state[&TesselState::branches].value();
        const auto user = state[&TesselState::user].value();
        // The folders are worked out before the index is locked for writing, so clients' requests
        // wait only for the exchange itself.
        auto folders = clients::projectFolders(records, branches, user);
        std::unique_lock lock(indexMutex);
        std::vector<std::string> before;
        for (const auto& folder : index.projects()) before.push_back(folder.folder);
        const bool wasSignedIn = index.signedIn();
        if (index.setProjects(std::move(folders), user.has_value(), changed)) {
            std::vector<std::string> after;
            for (const auto& folder : index.projects()) {
                after.push_back(folder.folder);
                if (!folder.branch) continue;
                // When the projects changed, all files of their current branches are added to the
                // set read below. After a branch switch, for example, these files have to enter
                // the index although none of them changed, so no observer noted them.
                if (auto branch = branches.find(*folder.branch); branch != branches.end())
                    files.insert(branch->second->fileIds.begin(), branch->second->fileIds.end());
            }
            // The lists of folder paths are compared in order. A switch of branch alone leaves
            // them equal, so the file managers get new badges but no new folders.
            foldersChanged = before != after;
            loginChanged = wasSignedIn != index.signedIn();
        }
    }
    if (!files.empty()) {
        std::unique_lock lock(indexMutex);
        index.update(files, [this](const FileId& id) { return read(id); }, changed);
    }
    for (const auto& place : removedPlaces) {
        if (exists(place)) continue;  // the download left it (it failed, or only its record went)
        // No index lock is held here, and that is a rule: received() locks the connection first
        // and the index second, so taking a connection's mutex while holding the index could
        // deadlock.
        for (const auto& connection : connectionsOf(ClientKind::editorPlugin)) {
            std::lock_guard lock(connection->mutex);
            if (auto open = connection->documents.find(place); open != connection->documents.end())
                send(*connection, RequestCommands::closeDocument{open->second.url});
        }
    }
    pushBadges(changed);
    if (foldersChanged) pushFolders(connectionsOf(ClientKind::fileManager));
    if (loginChanged) pushLogin(connectionsOf(ClientKind::editorPlugin));
}

// Returns shared pointers, so a connection outlives a closed() that happens meanwhile, and the
// callers can lock each one after `connectionsMutex` is released. introduce() takes the two locks
// the other way round, the connection's first, so they must not be nested here.
std::vector<std::shared_ptr<Connection>> ClientService::Impl::connectionsOf(ClientKind kind) const {
    std::vector<std::shared_ptr<Connection>> out;
    // `connection->kind` is guarded by this mutex, unlike `record.kind`, which belongs to the
    // connection's own. That is why the kind is kept twice.
    std::lock_guard lock(connectionsMutex);
    for (const auto& [id, connection] : connections)
        if (connection->kind == kind) out.push_back(connection);
    return out;
}

// The items are built once, in the order of the set, so the n-th item belongs to the n-th place.
// The loop for the editors depends on that. File managers get the full list.
void ClientService::Impl::pushBadges(const std::set<std::string>& places) {
    if (places.empty()) return;
    std::vector<BadgeItem> items;
    {
        std::shared_lock lock(indexMutex);
        items.reserve(places.size());
        for (const auto& place : places) items.push_back(index.item(place));
    }
    const auto fileManagers = connectionsOf(ClientKind::fileManager);
    if (tracing())
        fundix::log(fundix::LogLevel::info, "badge push of " + std::to_string(items.size()) + " (first " + items.front().url.absoluteString() + ": " +
                                                badgeText(items.front()) + ") to " + std::to_string(fileManagers.size()) + " file managers");
    for (const auto& connection : fileManagers) {
        std::lock_guard lock(connection->mutex);
        sendBadges(*connection, items);
    }
    // The editor hears of its open documents only, under the URLs it gave.
    for (const auto& connection : connectionsOf(ClientKind::editorPlugin)) {
        std::lock_guard lock(connection->mutex);
        std::vector<BadgeItem> open;
        // Counts along with the places, also past those the editor does not have open. With places
        // a, b, c and only c open, it is 2 when c is reached, and items[2] is c's badge.
        std::size_t i = 0;
        for (const auto& place : places) {
            if (auto document = connection->documents.find(place); document != connection->documents.end()) {
                open.push_back(items[i]);
                open.back().url = document->second.url;
            }
            ++i;
        }
        if (!open.empty()) sendBadges(*connection, open);
    }
}

// The caller holds the connection's mutex. The list is sent even when it is empty, which tells the
// file manager that no folder is left to watch.
void ClientService::Impl::sendSyncFolder(Connection& connection) {
    std::vector<tesseloverlay::URL> urls;
    {
        std::shared_lock lock(indexMutex);
        for (const auto& folder : index.projects())
            if (auto url = tesseloverlay::URL::fileURL(folder.folder)) urls.push_back(*url);
    }
    send(connection, RequestCommands::syncFolder{std::move(urls)});
}

// The list of project folders goes first, then the folder that new projects are put in. An answer
// to a heartbeat uses only the first of the two.
void ClientService::Impl::sendFolders(Connection& connection) {
    sendSyncFolder(connection);
    if (auto url = tesseloverlay::URL::fileURL(projectsFolder)) send(connection, RequestCommands::projectsFolder{*url});
}

void ClientService::Impl::pushFolders(const std::vector<std::shared_ptr<Connection>>& to) {
    for (const auto& connection : to) {
        std::lock_guard lock(connection->mutex);
        sendFolders(*connection);
    }
}

// The index is asked and not the store, so the answer agrees with the badges, which come from the
// same index.
void ClientService::Impl::sendLogin(Connection& connection) {
    bool signedIn = false;
    {
        std::shared_lock lock(indexMutex);
        signedIn = index.signedIn();
    }
    send(connection, RequestCommands::userLogin{signedIn});
}

void ClientService::Impl::pushLogin(const std::vector<std::shared_ptr<Connection>>& to) {
    for (const auto& connection : to) {
        std::lock_guard lock(connection->mutex);
        sendLogin(*connection);
    }
}

void ClientService::Impl::documentReplaced(const fundix::URL& url) {
    // The path takes the same way through plainPath() as the keys of `documents`, as otherwise the
    // same file written differently would not be found. The editor is then told under the URL it
    // gave itself.
    auto place = tesseloverlay::URL::fileURL(url.path());
    auto path = place ? clients::plainPath(*place) : std::nullopt;
    if (!path) return;
    for (const auto& connection : connectionsOf(ClientKind::editorPlugin)) {
        std::lock_guard lock(connection->mutex);
        if (auto open = connection->documents.find(*path); open != connection->documents.end())
            send(*connection, RequestCommands::reloadDocument{open->second.url});
    }
}

// --- The port -----------------------------------------------------------------------------------

void ClientService::Impl::send(Connection& connection, const RequestCommands& request, const Json& extra) {
    // Members of `extra` are written over those of the request, so a key used in both takes the
    // value from `extra`. menuRequest() adds the request's id this way.
    Json message = tesseloverlay::toDict(request);
    for (const auto& [key, value] : extra.items()) message[key] = value;
    connection.outbox->post(tesseloverlay::writeJson(message));
}

// The text builder may return several packets for a long list; they are posted in order.
void ClientService::Impl::sendBadges(Connection& connection, const std::vector<BadgeItem>& badges) {
    for (auto& text : tesseloverlay::splitBadgeResponseTexts(badges)) connection.outbox->post(std::move(text));
}

// Logs the first fault of each kind per connection. The kind is the key, so it has to be a fixed
// phrase; data from the client belongs in the detail, or each message would make a new kind,
// another log line and a growing set.
void ClientService::Impl::fault(Connection& connection, const std::string& kind, const std::string& detail) {
    if (!connection.faults.insert(kind).second) return;
    fundix::log(fundix::LogLevel::warning, "The " + describe(connection.record) + " sent " + kind + (detail.empty() ? "" : " (" + detail + ")") +
                                               "; it stays connected and later ones are not logged");
}

void ClientService::Impl::connected(ConnectionId id, const tesseloverlay::PeerCredentials& peer) {
    auto connection = std::make_shared<Connection>();
    connection->id = id;
    connection->record.connection = id;
    connection->record.pid = static_cast<int>(peer.pid);
    connection->outbox = std::make_shared<clients::Outbox>(server, id);
    bool refuse = false;
    {
        std::lock_guard lock(connectionsMutex);
        // With 63 clients connected the next is the 64th and is taken; the one after it is
        // refused.
        refuse = connections.size() >= maxConnections;
        if (!refuse) connections.emplace(id, connection);
    }
    // A refused client was never put into the map, so messages it still sends are ignored by
    // received(). Its connection object, with the outbox and its thread, goes away when this
    // function returns. The server is called after the lock is released, as closed() takes the
    // same mutex.
    if (refuse) {
        fundix::log(fundix::LogLevel::warning, "Refused a client (pid " + std::to_string(peer.pid) + "): too many clients are connected");
        if (server) server->close(id);
    }
}

void ClientService::Impl::closed(ConnectionId id) {
    std::shared_ptr<Connection> gone;
    {
        std::lock_guard lock(connectionsMutex);
        auto found = connections.find(id);
        if (found == connections.end()) return;
        // The pointer keeps the connection past the erase, so it is not destroyed under
        // `connectionsMutex`: the outbox's destructor joins a thread and may take a while.
        gone = found->second;
        connections.erase(found);
    }
    bool hadDocuments = false;
    std::shared_ptr<clients::CommandChannel> command;
    {
        std::lock_guard lock(gone->mutex);
        hadDocuments = !gone->documents.empty();
        command = gone->command;
    }
    // A command must not go on for a client that is gone. The channel was copied out under the
    // connection's mutex and is closed without it.
    if (command) {
        fundix::log(fundix::LogLevel::info, "A client (pid " + std::to_string(gone->record.pid) + ") went away while its command ran; the command stops");
        command->close();
    }
    // What this editor had open and modified no longer counts as unsaved. The connection has to be
    // out of the map by now, as unsavedChanged() gathers from the map.
    if (hadDocuments) unsavedChanged();
}

void ClientService::Impl::dropped(ConnectionId id, tesseloverlay::DroppedPacket why, const std::string& detail) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(connectionsMutex);
        if (auto found = connections.find(id); found != connections.end()) connection = found->second;
    }
    if (!connection) return;
    // A client that has not introduced itself is also told of a refused oversized message, as it
    // may be the program whose first message was the one too large. Clients known to be something
    // else only get the fault in the log.
    std::lock_guard lock(connection->mutex);
    // The program's own client waits for an answer to what it sent: it is told why none comes.
    if (why == tesseloverlay::DroppedPacket::oversized && (connection->record.kind == ClientKind::program || !connection->introduced))
        connection->outbox->post(tesseloverlay::writeJson(
            Json{{"cmd", "refused"}, {"reason", "the request is larger than the port takes (" + std::to_string(tesseloverlay::maxPacketSize / 1024) + " KiB)"}}));
    switch (why) {
        case tesseloverlay::DroppedPacket::oversized: return fault(*connection, "a message over the size limit", detail);
        case tesseloverlay::DroppedPacket::malformed: return fault(*connection, "a message that is not JSON", detail);
        case tesseloverlay::DroppedPacket::notAnObject: return fault(*connection, "a message that is no JSON object", detail);
    }
}

// Runs once per connection, on the first message that is not part of a command. The members are
// read from that message whatever it is, and missing ones stay empty.
void ClientService::Impl::introduce(Connection& connection, const Json& message) {
    auto& record = connection.record;
    record.bundleId = stringMember(message, "bundleId");
    record.hostBundleId = stringMember(message, "hostBundleId");
    record.version = stringMember(message, "version");
    if (auto id = message.find("clientId"); id != message.end() && id->is_number_integer()) record.clientId = id->get<std::int64_t>();
    // A `host` member decides for the file manager before the bundle ids are compared. A client
    // that matches neither test keeps its kind, and if that is unknown, becomes() settles it by
    // the first telling request.
    if (message.contains("host") || record.hostBundleId == tessel::BundleId::finder().rawValue) record.kind = ClientKind::fileManager;
    else if (record.bundleId == tessel::BundleId::sketchPlugin().rawValue) record.kind = ClientKind::editorPlugin;
    connection.introduced = true;
    {
        // The kind is published for connectionsOf() under its own mutex, taken inside the
        // connection's. From here on pushes reach this client.
        std::lock_guard lock(connectionsMutex);
        connection.kind = record.kind;
    }
    greet(connection);
}

void ClientService::Impl::becomes(Connection& connection, ClientKind kind) {
    // Only an unknown kind can change, so a client is not greeted a second time, and an editor
    // that asks for a single badge stays an editor.
    if (connection.record.kind != ClientKind::unknown) return;
    connection.record.kind = kind;
    {
        std::lock_guard lock(connectionsMutex);
        connection.kind = kind;
    }
    greet(connection);
}

// Gives a client the state it needs from the start, as later pushes come only on changes. A client
// of unknown kind gets nothing yet; becomes() calls this again.
void ClientService::Impl::greet(Connection& connection) {
    if (connection.record.kind == ClientKind::fileManager) {
        sendFolders(connection);
    } else if (connection.record.kind == ClientKind::editorPlugin) {
        sendLogin(connection);
        // The editor answers with its list of documents, which openDocuments() stores. Until then
        // no badge push, reload or close reaches it.
        send(connection, RequestCommands::requestOpenDocuments{});
    }
}

// Handles one message, on the server's thread. The connection's mutex is held for the whole of it,
// and the methods called from here count on that. Messages with a known `cmd` are settled first,
// then error reports, then requests.
void ClientService::Impl::received(ConnectionId id, const Json& message) {
    std::shared_ptr<Connection> connection;
    {
        std::lock_guard lock(connectionsMutex);
        if (auto found = connections.find(id); found != connections.end()) connection = found->second;
    }
    if (!connection) return;
    // Remembered and acted on after the lock is released: unsavedChanged() locks every editor's
    // connection, this one included.
    bool documentsChanged = false;
    {
        std::lock_guard lock(connection->mutex);
        auto& c = *connection;
        // The program run beside the host: its command, and its answers to what the command asks.
        if (auto cmd = message.find("cmd");
            cmd != message.end() && cmd->is_string() && (*cmd == "command" || *cmd == "words" || *cmd == "reply" || *cmd == "stop"))
            return commandMessage(c, cmd->get<std::string>(), message);
        // Must come before the commands below, as the answer to a heartbeat depends on the kind
        // set here.
        if (!c.introduced) introduce(c, message);
        if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) {
            const auto& command = cmd->get_ref<const std::string&>();
            // A file manager that heard nothing from the host for a few heartbeats (the host, or its
            // own main thread, was busy) drops the folders it was given and waits for them to be
            // pushed again; nothing else would push them while the projects stay as they are. So
            // its heartbeats are answered with its folders, which it takes as a sign of life too.
            if (command == "heartbeat" && c.record.kind == ClientKind::fileManager) sendSyncFolder(c);
            else if (command == "hello" || command == "heartbeat") {
                // An editor that heard nothing for a few heartbeats clears its document panels and
                // shows them again only with its documents' next badges, which come only when they
                // change. So now and then its heartbeat is answered with the badges of all its open
                // documents: after the host was busy, its queued heartbeats bring the panels back at
                // once; after the editor's own main thread was, within a few heartbeats.
                bool refresh = false;
                if (command == "heartbeat" && c.record.kind == ClientKind::editorPlugin) {
                    // The count stops at 5. After a reset, heartbeats one to four get a pong and
                    // the fifth gets the badges, which resets it. If there is nothing to send, it
                    // stays at 5 and each further heartbeat tries again.
                    if (c.heartbeatsSinceBadges < badgeRefreshHeartbeats) ++c.heartbeatsSinceBadges;
                    refresh = c.heartbeatsSinceBadges == badgeRefreshHeartbeats;
                }
                // A pong goes out whenever no badges did, so the editor hears something after each
                // heartbeat. A "hello" takes this way too, as `refresh` stays false for it.
                if (!refresh || !sendOpenBadges(c)) c.outbox->post(tesseloverlay::writeJson(Json{{"cmd", "pong"}}));
            } else if (command != "pong") fault(c, "an unknown command", command.substr(0, 40));
            return;
        }
        if (message.contains("error") && message.contains("domain")) {
            // The first 20 reports of a client are logged, each cut to 400 characters of its text;
            // later ones are counted and ignored.
            if (c.reports++ < maxReports)
                fundix::log(fundix::LogLevel::warning, "The " + describe(c.record) + " reports an error: " + message.dump().substr(0, 400));
            return;
        }
        auto request = tesseloverlay::makeFromDict<RequestCommands>(message);
        if (!request) return fault(c, "a message that is no request", "");
        if (auto* badge = request->as<RequestCommands::badge>()) {
            becomes(c, ClientKind::fileManager);
            auto path = clients::plainPath(badge->url);
            // A URL without a plain path still gets an answer, an item with no badge, so the file
            // manager is not left waiting.
            BadgeItem item{badge->url, std::nullopt, std::nullopt, std::nullopt};
            if (path) {
                std::shared_lock lock(indexMutex);
                item = index.item(*path);
                // The item goes back under the URL the client asked with, which may be written
                // differently from the one the index makes for the place.
                item.url = badge->url;
            }
            if (tracing()) fundix::log(fundix::LogLevel::info, "badge request for " + badge->url.absoluteString() + ": " + badgeText(item));
            sendBadges(c, {item});
        } else if (auto* menu = request->as<RequestCommands::menuForKind>()) {
            becomes(c, ClientKind::fileManager);
            menuRequest(c, *menu, message);
        } else if (auto* action = request->as<RequestCommands::menuAction>()) {
            menuAction(c, action->element);
        } else if (auto* sync = request->as<RequestCommands::syncDocument>()) {
            becomes(c, ClientKind::editorPlugin);
            syncDocument(c, sync->url);
        } else if (auto* update = request->as<RequestCommands::updateDocuments>()) {
            becomes(c, ClientKind::editorPlugin);
            openDocuments(c, update->documents);
            documentsChanged = true;
        } else {
            fault(c, "a request the host does not take", std::string(request->caseName()));
        }
    }
    if (documentsChanged) unsavedChanged();
}

// Takes over the editor's full list of open documents; it replaces the former one, so documents
// missing from it are forgotten. Every document considered gets an item in the answer, those
// outside the projects one without a badge.
void ClientService::Impl::openDocuments(Connection& connection, const std::vector<tesseloverlay::OpenDocument>& documents) {
    // A list that is too long is reported but still used up to the limit.
    if (documents.size() > maxOpenDocuments) fault(connection, "too many open documents", std::to_string(documents.size()));
    std::map<std::string, clients::OpenDocument> open;
    std::vector<BadgeItem> items;
    {
        std::shared_lock lock(indexMutex);
        for (std::size_t i = 0; i < documents.size() && i < maxOpenDocuments; ++i) {
            const auto& document = documents[i];
            BadgeItem item{document.url, std::nullopt, std::nullopt, std::nullopt};
            auto path = clients::plainPath(document.url);
            // Only documents in the user's projects matter to the host.
            if (path && index.projectAt(*path)) {
                // Two URLs that lead to the same place share one entry and the later one wins, so
                // later pushes go out under that URL. In this answer both still get their item.
                open.insert_or_assign(*path, clients::OpenDocument{document.url, document.modified});
                item = index.item(*path);
                item.url = document.url;
            }
            items.push_back(std::move(item));
        }
    }
    connection.documents = std::move(open);
    if (!items.empty()) sendBadges(connection, items);
    connection.heartbeatsSinceBadges = 0;
}

// Returns whether badges went out, so that the caller knows if it still owes the client a pong.
bool ClientService::Impl::sendOpenBadges(Connection& connection) {
    if (connection.documents.empty()) return false;
    std::vector<BadgeItem> items;
    {
        std::shared_lock lock(indexMutex);
        // Badges tell the editor that a user is signed in: none while nobody is.
        if (!index.signedIn()) return false;
        for (const auto& [place, document] : connection.documents) {
            items.push_back(index.item(place));
            items.back().url = document.url;
        }
    }
    sendBadges(connection, items);
    connection.heartbeatsSinceBadges = 0;
    return true;
}

// Gathers the modified documents of all editors, since the host is given one complete list each
// time and not a difference. No connection's mutex may be held by the caller, as each editor's is
// locked here.
void ClientService::Impl::unsavedChanged() {
    std::vector<fundix::URL> unsaved;
    for (const auto& connection : connectionsOf(ClientKind::editorPlugin)) {
        std::lock_guard lock(connection->mutex);
        for (const auto& [place, document] : connection->documents)
            if (document.modified) unsaved.push_back(fundix::URL::fileURL(place));
    }
    host->setOpenAndUnsavedFiles(std::move(unsaved));
}

void ClientService::Impl::say(const std::string& line) {
    // Lines come from the server's thread and from queued work, and the mutex keeps them apart.
    // The `say` function of the options runs under it, so it must not lead back into this method.
    std::lock_guard lock(sayMutex);
    fundix::log(fundix::LogLevel::info, line);
    if (options.say) options.say(line);
}

// Only stores the work. It runs when the host's owner calls runPendingWork(), so the server's
// thread stays free to serve the other clients during a long sync.
void ClientService::Impl::queue(std::string what, std::function<void(Host&)> run) {
    std::lock_guard lock(workMutex);
    work.push_back(clients::Work{std::move(what), std::move(run)});
}

// --- The service --------------------------------------------------------------------------------

ClientService::ClientService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Builds the service in an order that matters: observers and the first index, then the port, then
// the host's listener, and at the end a second look for changes that fell in between. Everything
// handed to the server or the host holds Impl weakly.
std::shared_ptr<ClientService> ClientService::start(std::shared_ptr<Host> host, ClientServiceOptions options) {
    auto impl = std::make_shared<Impl>();
    impl->host = host;
    impl->options = std::move(options);
    impl->tessel.emplace(host->store(), store::StorePath().appending(KeyPath<marbrel::AppState, TesselState>(&marbrel::AppState::tesselState).components()));
    // A normalised path can still end in a slash, and "/p/Projects/" is cut to "/p/Projects". The
    // size check leaves the root "/" as it is.
    impl->projectsFolder = fs::path(host->folders().projects).lexically_normal().string();
    while (impl->projectsFolder.size() > 1 && impl->projectsFolder.back() == '/') impl->projectsFolder.pop_back();
    // The queue is serial, so two calls of update() do not overlap and run in the order of their
    // dispatches.
    impl->updates = fundix::DispatchQueue::serial("tessel clients");

    std::weak_ptr<Impl> weak = impl;
    // The handlers run on the server's thread: a failure of one client's request is logged, and the
    // thread goes on serving the others.
    auto guarded = [](const char* what, auto&& work) {
        try {
            work();
        } catch (...) {
            fundix::log(fundix::Error::current(), what);
        }
    };
    tesseloverlay::MachServer::Handlers handlers;
    handlers.connected = [weak, guarded](ConnectionId id, const tesseloverlay::PeerCredentials& peer) {
        // The locked pointer keeps Impl alive while the handler works, even if the service is let
        // go meanwhile.
        if (auto self = weak.lock()) guarded("Taking a client's connection", [&] { self->connected(id, peer); });
    };
    handlers.message = [weak, guarded](ConnectionId id, const tesseloverlay::PeerCredentials&, const Json& message) {
        if (auto self = weak.lock()) guarded("Serving a client's message", [&] { self->received(id, message); });
    };
    handlers.closed = [weak, guarded](ConnectionId id) {
        if (auto self = weak.lock()) guarded("Closing a client's connection", [&] { self->closed(id); });
    };
    handlers.dropped = [weak, guarded](ConnectionId id, const tesseloverlay::PeerCredentials&, tesseloverlay::DroppedPacket why,
                                       const std::string& detail) {
        if (auto self = weak.lock()) guarded("Dropping a client's packet", [&] { self->dropped(id, why, detail); });
    };
    // The first index, from the state as it is, before any client can connect: a client served
    // earlier would be told there are no project folders.
    impl->observe();
    impl->afterDispatch();
    // An empty job run synchronously on a serial queue returns once the jobs before it are done,
    // so the first index is finished here.
    impl->updates->sync([] {});
    std::string why;
    impl->server = tesseloverlay::MachServer::start(impl->options.portName, std::move(handlers), &why);
    // The listener and the reload callback are not set yet at this point, so a failed start leaves
    // nothing of itself behind in the host.
    if (!impl->server) throw HostError("The file manager and the editor cannot reach this host: " + why);

    auto listener = std::make_shared<DispatchListener>();
    listener->action = [weak](const marbrel::AppAction& action) {
        // A document a download removed: the editor is asked to close it.
        const auto* core = action.as<marbrel::AppAction::tesselAction>();
        // The action is unwrapped level by level, and a null at one level carries through to the
        // check below. Only the removal of a file gets past it.
        const auto* projects = core ? core->action.as<tesselcore::TesselAction::projectsAction>() : nullptr;
        const auto* file = projects ? projects->action.as<tesselcore::ProjectsAction::fileAction>() : nullptr;
        if (!file || !file->action.is<tesselcore::FileAction::fileRemoved>()) return;
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->pendingMutex);
            // Only the id is noted. update() finds the place in the index, which still knows the
            // document until that same job has updated it.
            self->removedFiles.insert(file->id);
        }
    };
    listener->dispatched = [weak] {
        if (auto self = weak.lock()) self->afterDispatch();
    };
    host->setDispatchListener(listener);
    host->setDocumentReload([weak](const fundix::URL& url) {
        if (auto self = weak.lock()) self->documentReplaced(url);
    });
    impl->afterDispatch();  // what changed between the first index and the listener
    return std::shared_ptr<ClientService>(new ClientService(impl));
}

ClientService::~ClientService() { stop(); }

// Only asks the commands to end and does not wait for them; stop() does the waiting.
void ClientService::stopCommands() {
    std::lock_guard lock(impl_->runsMutex);
    for (auto& run : impl_->runs) run.channel->stop(SIGTERM);
}

// A finished run can still be in the list, so its `ended` flag is asked and not whether the list
// is empty.
bool ClientService::runsCommands() const {
    std::lock_guard lock(impl_->runsMutex);
    for (const auto& run : impl_->runs)
        if (!*run.ended) return true;
    return false;
}

void ClientService::stop() {
    // The exchange lets the first call through and makes later ones return at once; the destructor
    // calls this again after an explicit stop. The flag also turns queued updates into no-ops and
    // ends runPendingWork().
    if (impl_->stopped.exchange(true)) return;
    stopCommands();
    std::list<clients::CommandRun> runs;
    {
        std::lock_guard lock(impl_->runsMutex);
        // The runs are moved out so that the joins happen without the mutex, which a thread that
        // is about to end might still want.
        runs.swap(impl_->runs);
    }
    for (auto& run : runs) run.thread.join();
    // The sources are cut off first, the host's callbacks and the observers, then the server. What
    // is on the queue after that is the last of it, and the empty job waits for it.
    impl_->host->setDispatchListener(nullptr);
    impl_->host->setDocumentReload({});
    impl_->observers.clear();
    impl_->server->stop();
    impl_->updates->sync([] {});
    std::map<ConnectionId, std::shared_ptr<Connection>> gone;
    {
        std::lock_guard lock(impl_->connectionsMutex);
        // Moved out for the same reason as the runs: destroying a connection's outbox joins its
        // thread, and that should not happen under `connectionsMutex`.
        gone.swap(impl_->connections);
    }
    gone.clear();
    impl_->host->setOpenAndUnsavedFiles({});
}

std::vector<ClientRecord> ClientService::clients() const {
    // The pointers are copied first and the connections locked afterwards, since received() can
    // hold a connection's mutex while it waits for `connectionsMutex`. Clients that have not
    // introduced themselves are left out of the result.
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(impl_->connectionsMutex);
        for (const auto& [id, connection] : impl_->connections) all.push_back(connection);
    }
    std::vector<ClientRecord> out;
    for (const auto& connection : all) {
        std::lock_guard lock(connection->mutex);
        if (connection->introduced) out.push_back(connection->record);
    }
    return out;
}

// Work that is being run has already left the queue and does not count as pending.
bool ClientService::hasPendingWork() const {
    std::lock_guard lock(impl_->workMutex);
    return !impl_->work.empty();
}

// Runs the queued work on the caller's thread until none is left, including work added meanwhile,
// and returns whether there was any. After a stop the remaining entries are not started.
bool ClientService::runPendingWork() {
    bool ran = false;
    for (;;) {
        std::optional<clients::Work> next;
        {
            // The mutex covers only the taking of one entry. While that runs, clients can go on
            // queueing, and the work itself may queue more.
            std::lock_guard lock(impl_->workMutex);
            if (impl_->work.empty() || impl_->stopped) return ran;
            next = std::move(impl_->work.front());
            impl_->work.pop_front();
        }
        ran = true;
        // A failure is said to the user under the name the work was queued with, and the next
        // entry still runs.
        try {
            next->run(*impl_->host);
        } catch (...) {
            const auto error = fundix::Error::current();
            fundix::log(error, next->what);
            impl_->say(next->what + " failed: " + error.description());
        }
    }
}

void ClientService::flush() {
    // The updates have to be finished first, because they are what posts the badges; draining the
    // outboxes before would miss those packets.
    impl_->updates->sync([] {});
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock(impl_->connectionsMutex);
        for (const auto& [id, connection] : impl_->connections) all.push_back(connection);
    }
    // Done without `connectionsMutex`, as a drain can wait for a slow client and the server's
    // thread needs that mutex for each message.
    for (const auto& connection : all) connection->outbox->drain();
}

}  // namespace tesselhost
