#pragma once
// The client end of the port between the host application and its clients (the file-manager
// extension, the editor plug-in). It says hello, keeps a heartbeat, answers the host's control
// commands, passes every other message to its delegate, and retries failed sends.

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tesseloverlay/Coding.h"
#include "tesseloverlay/MachPort.h"
#include "tesseloverlay/MainLoop.h"
#include "tesseloverlay/TimerSource.h"

namespace tesseloverlay {

inline constexpr std::string_view kMachServerKey = "MachServer";
inline constexpr std::string_view MachClientPortErrorDomain = "MachClientPortError";
inline constexpr std::string_view kMachClientTimeoutDomain = "MachClientTimeout";
inline constexpr std::string_view kCFBundleDisplayName = "CFBundleDisplayName";
inline constexpr std::string_view kCFBundleShortVersionStringKey = "CFBundleShortVersionString";

// An error as it crosses the port: domain, code, description and user info.
struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    Json userInfo = Json::object();
    friend bool operator==(const Error&, const Error&) = default;
};

class MachClientDelegate {
public:
    virtual ~MachClientDelegate() = default;
    // Every message from the server that is no control message, with all of its keys, on the main
    // thread. An error set here is reported back to the server; the result is not looked at.
    virtual bool handleMessage(const Json& message, std::optional<Error>& error) = 0;
};

// The id of the process the client lives in: both clients are loaded into their host program.
std::int32_t hostPID();
// "<comm of pid> (<pid>)"; the name part falls back to this program's name when the process has none.
std::string clientNameFor(std::int32_t pid);
// This program's name: the last component of its first argument.
std::string executableName();

class MachClient : public std::enable_shared_from_this<MachClient> {
public:
    struct Options {
        std::weak_ptr<MachClientDelegate> delegate;
        std::string portName;
        std::string bundleId;
        std::string version;
        std::int32_t hostPid = 0;
        std::optional<std::string> hostBundleId;
        std::optional<Json> userInfo;
        double timeout = 5.0;
        std::int32_t heartbeatsToDie = 5;
        std::shared_ptr<MainLoop> mainLoop;        // required
        std::shared_ptr<TimerSource> timerSource;  // the shared real-time source when empty
        // The deadlines of send attempts right after a lookup: the first attempt, the later ones.
        double firstAttemptDeadline = 10.0;
        double laterAttemptDeadline = 3.0;
    };

    // Does not connect: `start` (or `make`) says hello once the most derived object exists, so its
    // overrides apply to the hello too.
    explicit MachClient(Options options);
    virtual ~MachClient();
    MachClient(const MachClient&) = delete;
    MachClient& operator=(const MachClient&) = delete;

    template <class Client, class... Args>
    static std::shared_ptr<Client> make(Args&&... args) {
        auto client = std::make_shared<Client>(std::forward<Args>(args)...);
        client->start();
        return client;
    }
    // Sends the hello and starts the heartbeat (first tick 5 s later). Blocks for one send.
    void start();

    // The server's port, looked up when the stored one is not valid; none when nothing serves the name.
    std::shared_ptr<MachPort> remotePort();
    // Whether the stored port is valid, without a lookup.
    bool connected() const;

    // Sends one message with the envelope keys. Synchronous; sends never overlap. `error`, when
    // given, gets the failure. Subclasses override it to add keys and then call this version (and
    // bring the other overload into view with `using MachClient::sendObject;`).
    virtual bool sendObject(const Json& object, double timeout, std::optional<Error>* error);
    bool sendObject(const Json& object, std::optional<Error>* error = nullptr);
    bool sendError(const Error& error, std::string_view name, std::optional<Error>* sendFailure = nullptr);

    // One packet from the server, on the main thread.
    void handlePortMessage(std::string_view data);
    void runHeartbeatAfterDelay(double seconds);
    // Final: nothing is sent or handled after it, the heartbeat lapses at its next tick.
    void stop();
    // Called on the main thread at every silent tick past `heartbeatsToDie`; calls `suicide`.
    virtual void timeout();
    // Never ends the process (the client lives inside another program); does nothing here.
    virtual void suicide();

    // Handles, on the calling (main) thread, the packets that arrive within `seconds`, returning as
    // soon as `until` holds after a packet. Gives `until()`.
    bool pump(double seconds, const std::function<bool()>& until);
    // Handles, on the calling (main) thread, the packets that have already arrived, without waiting.
    void receiveWaiting();

    bool dying() const { return dying_.load(); }
    std::int32_t heartbeats() const { return heartbeats_.load(); }
    // The messages handled from the server so far (each one also starts the heartbeat count again).
    std::uint64_t messagesReceived() const { return received_.load(); }
    bool helloSent() const { return helloSent_.load(); }
    std::int32_t heartbeatsToDie() const { return options_.heartbeatsToDie; }
    std::int32_t clientId() const { return clientId_; }
    const std::string& clientName() const { return clientName_; }
    const std::string& bundleId() const { return options_.bundleId; }
    const std::optional<std::string>& hostBundleId() const { return options_.hostBundleId; }
    const std::string& version() const { return options_.version; }
    double defaultTimeout() const { return options_.timeout; }
    std::shared_ptr<MachClientDelegate> delegate() const { return options_.delegate.lock(); }
    const std::shared_ptr<MainLoop>& mainLoop() const { return options_.mainLoop; }

protected:
    // "[<clientId>: <clientName>] " + text.
    void log(std::string_view text) const;

private:
    std::shared_ptr<MachPort> lookup();  // under sendMutex_
    void tick();
    // Hands out the packets waiting on `port`; with a `wait` in seconds, the first read waits that long.
    void readable(const std::shared_ptr<MachPort>& port, double wait = 0);
    void invalidate(const std::shared_ptr<MachPort>& port);
    std::shared_ptr<MachPort> currentPort() const;

    Options options_;
    std::int32_t clientId_ = 0;
    std::string clientName_;
    std::atomic<bool> dying_{false};
    std::atomic<bool> helloSent_{false};
    std::atomic<std::int32_t> heartbeats_{0};
    std::atomic<std::uint64_t> received_{0};
    bool firstSend_ = false;  // under sendMutex_
    std::string lastLookupFailure_;

    std::mutex sendMutex_;  // the send queue: one send at a time
    mutable std::mutex portMutex_;
    std::shared_ptr<MachPort> port_;
    MainLoop::WatchId watch_ = 0;
    std::mutex timerMutex_;
    std::shared_ptr<Timer> heartbeatTimer_;
};

}  // namespace tesseloverlay
