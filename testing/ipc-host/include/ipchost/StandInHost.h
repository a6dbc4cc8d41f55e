#pragma once
// The other end of the port in tests: a scripted host that records every message and answers as
// each test asks.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tesseloverlay/MachBootstrapServer.h>

namespace ipchost {

using tesseloverlay::Json;
using ConnectionId = tesseloverlay::MachServer::ConnectionId;

struct Received {
    ConnectionId connection = 0;
    tesseloverlay::PeerCredentials peer;
    Json message;
};

// The request case a message carries ("badge"), or its "cmd", or "".
std::string messageKind(const Json& message);

class StandInHost {
public:
    struct Reply {
        Json message;
        double delay = 0;  // seconds
    };
    using Handler = std::function<std::vector<Reply>(const Json& message)>;

    // Serves `name`; throws std::runtime_error when it cannot.
    explicit StandInHost(std::string name, int backlog = 64);
    ~StandInHost();

    const std::string& name() const { return name_; }
    tesseloverlay::MachServer& server() { return *server_; }

    // Answers "hello" and "heartbeat" with {"cmd": "pong"} (on by default), or stays silent.
    void setAnswerControl(bool answer);
    // Answers requests of one case; the message's "menuRequestId", if any, is echoed in each reply.
    void on(const std::string& caseName, Handler handler);

    std::vector<Received> messages() const;
    std::vector<Received> messagesOf(const std::string& kind) const;
    // Waits (bounded) for a message, recorded before or after the call, that satisfies `match`.
    std::optional<Received> waitFor(const std::function<bool(const Received&)>& match,
                                    std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::optional<Received> waitForKind(const std::string& kind, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits (bounded) until `count` messages of `kind` have arrived; gives the number that did.
    std::size_t waitForCount(const std::string& kind, std::size_t count,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
    void clear();

    // Sends on the connection of the latest message.
    std::optional<ConnectionId> latestConnection() const;
    bool send(const Json& message);
    bool sendRaw(std::string_view bytes);
    bool ping() { return send(Json{{"cmd", "ping"}}); }
    bool suicide() { return send(Json{{"cmd", "suicide"}}); }
    bool sendBadges(const std::vector<tesseloverlay::BadgeItem>& badges);
    void dropConnections();
    void setAccepting(bool accepting) { server_->setAccepting(accepting); }

private:
    void received(ConnectionId connection, const tesseloverlay::PeerCredentials& peer, const Json& message);
    void runDelayed();

    std::string name_;
    std::shared_ptr<tesseloverlay::MachServer> server_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Received> messages_;
    std::map<std::string, Handler> handlers_;
    bool answerControl_ = true;
    std::optional<ConnectionId> latest_;

    struct Delayed {
        ConnectionId connection;
        Json message;
    };
    std::multimap<std::chrono::steady_clock::time_point, Delayed> delayed_;
    bool stopping_ = false;
    std::thread delayThread_;
};

}  // namespace ipchost
