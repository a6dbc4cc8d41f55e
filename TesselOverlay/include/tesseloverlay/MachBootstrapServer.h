#pragma once
// The server's half of the port: registering the name, and a small server end that accepts
// clients, checks them, receives their messages and answers on their connections. The stand-in host
// of the tests and the host application serve the port with it.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tesseloverlay/Coding.h"
#include "tesseloverlay/MachPort.h"
#include "tesseloverlay/RequestCommands.h"

namespace tesseloverlay {

// A listening socket bound under a port name. Destroying it removes its socket file, unless another
// server has replaced the file since.
class MachListener {
public:
    MachListener(int fd, std::filesystem::path path, dev_t dev, ino_t ino);
    ~MachListener();
    MachListener(const MachListener&) = delete;
    MachListener& operator=(const MachListener&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_;
    std::filesystem::path path_;
    dev_t dev_;
    ino_t ino_;
};

class MachBootstrapServer {
public:
    // Binds and listens under `name`. A socket file that nobody listens on is replaced; a live one,
    // or a file that is no socket, never is: none then, with the reason in `why`.
    static std::shared_ptr<MachListener> registerPort(std::string_view name, std::string* why, int backlog = 64);
};

// Splits badges into `badgeResponse` messages whose text stays within `limit` bytes, keeping their
// order, with room for envelope keys. A single badge that cannot fit is left out and logged.
std::vector<Json> splitBadgeResponse(const std::vector<BadgeItem>& badges, std::size_t limit = maxPacketSize);
// The same messages as texts, each with the members of `extra` after the request's key.
std::vector<Data> splitBadgeResponseTexts(const std::vector<BadgeItem>& badges, const Json& extra = Json::object(),
                                          std::size_t limit = maxPacketSize);

// Why the server dropped a packet.
enum class DroppedPacket { oversized, malformed, notAnObject };

class MachServer {
public:
    using ConnectionId = std::uint64_t;
    struct Handlers {
        std::function<void(ConnectionId, const PeerCredentials&)> connected;
        // Every packet that holds a JSON object; malformed and truncated packets are dropped.
        std::function<void(ConnectionId, const PeerCredentials&, const Json& message)> message;
        std::function<void(ConnectionId)> closed;
        // A packet that was dropped, with the reason; without this handler each is logged.
        std::function<void(ConnectionId, const PeerCredentials&, DroppedPacket why, const std::string& detail)> dropped;
    };

    // Registers `name` and serves it on a thread of its own, which runs the handlers.
    static std::shared_ptr<MachServer> start(std::string_view name, Handlers handlers, std::string* why, int backlog = 64);
    ~MachServer();
    MachServer(const MachServer&) = delete;
    MachServer& operator=(const MachServer&) = delete;

    // Ends the service thread, closes every connection and removes the socket file.
    void stop();

    // Thread-safe; false when the connection is gone or the packet does not go out in time.
    bool send(ConnectionId connection, const Json& message, double timeout = 5.0);
    bool sendPacket(ConnectionId connection, std::string_view bytes, double timeout = 5.0);
    // `badgeResponse` messages split under the packet limit, each with `extra` keys merged in.
    bool sendBadges(ConnectionId connection, const std::vector<BadgeItem>& badges, const Json& extra = Json::object(),
                    double timeout = 5.0);
    void close(ConnectionId connection);
    // A server that stops accepting leaves new clients in the listening queue. Returns once the
    // service thread goes by the new setting.
    void setAccepting(bool accepting);
    std::vector<ConnectionId> connections() const;
    const std::filesystem::path& path() const;

private:
    MachServer(std::shared_ptr<MachListener> listener, Handlers handlers);
    void run();
    void wake();
    std::shared_ptr<MachPort> connection(ConnectionId id) const;
    void drain(ConnectionId id, const std::shared_ptr<MachPort>& port, const PeerCredentials& peer);

    std::shared_ptr<MachListener> listener_;
    Handlers handlers_;
    mutable std::mutex mutex_;
    struct Connection {
        std::shared_ptr<MachPort> port;
        PeerCredentials peer;
    };
    std::map<ConnectionId, Connection> connections_;
    ConnectionId nextId_ = 1;
    bool accepting_ = true;
    std::uint64_t turns_ = 0;    // rounds of the service thread
    std::uint64_t changes_ = 1;  // of the connections or the accepting, as the service thread polls them
    std::condition_variable turned_;
    bool stopping_ = false;
    int wakeFd_ = -1;
    std::thread thread_;
};

}  // namespace tesseloverlay
