#include "tesseloverlay/MachClient.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

#include "tesseloverlay/Log.h"

namespace tesseloverlay {

namespace {

std::string describe(const Error& e) {
    return e.domain + " (" + std::to_string(e.code) + "): " + e.localizedDescription;
}

// The text up to the first line end or NUL; empty when the file cannot be read. A process's files
// under /proc fail to read once it has ended, and stream extraction turns that into an empty result
// where iterating the buffer would throw.
std::string readFirstLine(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::getline(in, text, '\0');
    auto end = text.find('\n');
    if (end != std::string::npos) text.resize(end);
    return text;
}

}  // namespace

std::int32_t hostPID() { return static_cast<std::int32_t>(::getpid()); }

std::string executableName() {
    std::string first = readFirstLine("/proc/self/cmdline");
    auto slash = first.rfind('/');
    if (slash != std::string::npos) first = first.substr(slash + 1);
    return first.empty() ? std::string(program_invocation_short_name) : first;
}

std::string clientNameFor(std::int32_t pid) {
    std::string name = readFirstLine("/proc/" + std::to_string(pid) + "/comm");
    if (name.empty()) name = executableName();
    return name + " (" + std::to_string(pid) + ")";
}

MachClient::MachClient(Options options) : options_(std::move(options)) {
    if (!options_.timerSource) options_.timerSource = ThreadTimerSource::shared();
    if (options_.hostPid != 0) {
        clientId_ = options_.hostPid;
        clientName_ = clientNameFor(hostPID());
    } else {
        // A process without a name of its own is named after its executable; it never ends here.
        clientId_ = static_cast<std::int32_t>(::getpid());
        clientName_ = executableName();
    }
    log("Initializing MachClient");
}

MachClient::~MachClient() {
    if (!dying_) stop();
    std::lock_guard lock(timerMutex_);
    if (heartbeatTimer_) heartbeatTimer_->cancel();
}

void MachClient::log(std::string_view text) const {
    logLine("[" + std::to_string(clientId_) + ": " + clientName_ + "] " + std::string(text));
}

void MachClient::start() {
    std::optional<Error> error;
    if (sendObject(Json{{"cmd", "hello"}}, &error)) helloSent_ = true;
    else log("Hello error: " + (error ? describe(*error) : std::string("(none)")));
    runHeartbeatAfterDelay(5.0);
}

std::shared_ptr<MachPort> MachClient::currentPort() const {
    std::lock_guard lock(portMutex_);
    return port_;
}

bool MachClient::connected() const {
    auto port = currentPort();
    return port && port->isValid();
}

std::shared_ptr<MachPort> MachClient::remotePort() {
    std::lock_guard queue(sendMutex_);
    return lookup();
}

std::shared_ptr<MachPort> MachClient::lookup() {
    {
        std::lock_guard lock(portMutex_);
        if (port_ && port_->isValid()) return port_;
    }
    std::string why;
    auto port = MachPort::connect(options_.portName, &why);
    // A host that is not running would be reported at every tick: report each reason once.
    if (!port && why != lastLookupFailure_) log("No server port for \"" + options_.portName + "\": " + why);
    lastLookupFailure_ = port ? std::string() : why;
    std::shared_ptr<MachPort> old;
    MainLoop::WatchId oldWatch = 0;
    {
        std::lock_guard lock(portMutex_);
        old = std::exchange(port_, port);
        oldWatch = std::exchange(watch_, 0);
    }
    if (oldWatch) options_.mainLoop->unwatch(oldWatch);
    if (old) old->invalidate();
    if (port && !port->isPending()) {
        log("Initializing local port");
        std::weak_ptr<MachClient> weak = weak_from_this();
        auto id = options_.mainLoop->watch(port->fd(), [weak, port] {
            if (auto self = weak.lock()) self->readable(port);
        });
        std::lock_guard lock(portMutex_);
        if (port_ == port) watch_ = id;
        else options_.mainLoop->unwatch(id);
    }
    firstSend_ = true;
    return port;
}

void MachClient::invalidate(const std::shared_ptr<MachPort>& port) {
    MainLoop::WatchId id = 0;
    {
        std::lock_guard lock(portMutex_);
        if (port_ == port) id = std::exchange(watch_, 0);
    }
    if (id) options_.mainLoop->unwatch(id);
    port->invalidate();
}

bool MachClient::sendObject(const Json& object, std::optional<Error>* error) {
    return sendObject(object, options_.timeout, error);
}

bool MachClient::sendObject(const Json& object, double timeout, std::optional<Error>* error) {
    if (dying_) return false;
    std::lock_guard queue(sendMutex_);
    if (dying_) return false;

    Json message = options_.userInfo && options_.userInfo->is_object() ? *options_.userInfo : Json::object();
    if (object.is_object())
        for (const auto& [key, value] : object.items()) message[key] = value;
    message["bundleId"] = options_.bundleId;
    if (options_.hostBundleId) message["hostBundleId"] = *options_.hostBundleId;
    else message.erase("hostBundleId");
    message["clientId"] = clientId_;
    message["version"] = options_.version;

    Data bytes;
    try {
        bytes = writeJson(message);
    } catch (const std::exception& e) {
        if (error) *error = Error{"JSONWriter", 1, e.what(), Json::object()};
        return false;
    }
    if (bytes.size() > maxPacketSize) {
        if (error)
            *error = Error{std::string(MachClientPortErrorDomain), 5,
                           "A message of " + std::to_string(bytes.size()) + " bytes exceeds the limit of " +
                               std::to_string(maxPacketSize) + " bytes",
                           Json{{"size", bytes.size()}, {"limit", maxPacketSize}}};
        return false;
    }

    bool socketErrorSet = false;
    for (int attempt = 0; attempt < 4; ++attempt) {
        auto port = lookup();
        if (!port || !port->isValid()) {
            if (error) *error = Error{std::string(MachClientPortErrorDomain), 1, "The server's port is not valid", Json::object()};
            return false;
        }
        bool wasPending = port->isPending();
        double deadline = firstSend_ ? (attempt == 0 ? options_.firstAttemptDeadline : options_.laterAttemptDeadline) : timeout;
        int errorNumber = 0;
        auto status = port->send(bytes, deadline, &errorNumber);
        if (status == MachPort::Status::sent) {
            firstSend_ = false;
            if (wasPending) {
                // The connection completed inside the send: now it can be watched.
                std::weak_ptr<MachClient> weak = weak_from_this();
                auto id = options_.mainLoop->watch(port->fd(), [weak, port] {
                    if (auto self = weak.lock()) self->readable(port);
                });
                std::lock_guard lock(portMutex_);
                if (port_ == port && watch_ == 0) watch_ = id;
                else options_.mainLoop->unwatch(id);
            }
            return true;
        }
        if (status == MachPort::Status::failed) {
            logLine(std::string("Socket error: ") + std::strerror(errorNumber));
            if (attempt == 3 && error) {
                Json underlying{{"domain", "SocketError"},
                                {"code", -1},
                                {"userInfo", Json{{"errno", errorNumber}, {"description", std::strerror(errorNumber)}}}};
                *error = Error{std::string(MachClientPortErrorDomain), 3, std::strerror(errorNumber),
                               Json{{"underlyingError", underlying}}};
                socketErrorSet = true;
            }
        }
        if (attempt < 3) invalidate(port);
        else if (error && !socketErrorSet)
            *error = Error{std::string(kMachClientTimeoutDomain), 4, "No send attempt went out in time", Json::object()};
    }
    return false;
}

bool MachClient::sendError(const Error& error, std::string_view name, std::optional<Error>* sendFailure) {
    log("Sending error " + std::string(name) + ": " + describe(error));
    Json report{{"error", std::string(name)},
                {"code", error.code},
                {"domain", error.domain},
                {"localizedDescription", error.localizedDescription},
                {"userInfo", error.userInfo.is_object() ? error.userInfo : Json::object()}};
    return sendObject(report, 5.0, sendFailure);
}

void MachClient::readable(const std::shared_ptr<MachPort>& port, double wait) {
    if (port != currentPort()) return;
    std::string_view packet;
    // A turn hands out some 64 packets at most, so a flood does not hold the main thread; it ends
    // when the last read found nothing more, without a read to learn it, and never with packets
    // read but not handed out (they no longer make the descriptor readable).
    for (int budget = 0; budget < 64 || port->buffered(); ++budget) {
        int errorNumber = 0;
        auto got = budget == 0 && wait > 0 ? port->receiveWithin(packet, wait, &errorNumber) : port->receive(packet, &errorNumber);
        switch (got) {
        case MachPort::Received::nothing: return;
        case MachPort::Received::truncated: log("Dropped a packet over " + std::to_string(maxPacketSize) + " bytes"); break;
        case MachPort::Received::closed:
        case MachPort::Received::failed: invalidate(port); return;
        case MachPort::Received::packet: handlePortMessage(packet); break;
        }
        if (port->drained()) return;
    }
}

void MachClient::handlePortMessage(std::string_view data) {
    if (dying_) return;
    Json message;
    try {
        message = parseJson(data);
    } catch (const DecodingError&) {
        return;
    }
    if (!message.is_object()) return;
    heartbeats_.exchange(0);
    received_.fetch_add(1);

    auto cmd = message.find("cmd");
    std::string command = cmd != message.end() && cmd->is_string() ? cmd->get<std::string>() : std::string();
    std::optional<Error> reply;
    if (command == "suicide") {
        log("Suicide! bye-bye!");
        if (auto self = weak_from_this().lock()) options_.mainLoop->post([self] { self->suicide(); });
        return;
    } else if (command == "ping") {
        sendObject(Json{{"cmd", "pong"}}, &reply);
    } else if (command == "pong") {
        return;
    } else if (auto delegate = options_.delegate.lock()) {
        delegate->handleMessage(message, reply);
    }
    if (reply) sendError(*reply, "failed to decode respdata");
}

void MachClient::runHeartbeatAfterDelay(double seconds) {
    std::lock_guard lock(timerMutex_);
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
    if (dying_) return;
    std::weak_ptr<MachClient> weak = weak_from_this();
    heartbeatTimer_ = options_.timerSource->schedule(seconds, [weak] {
        if (auto self = weak.lock()) self->tick();
    });
}

void MachClient::tick() {
    if (dying_) return;
    if (heartbeats_.fetch_add(1) + 1 > options_.heartbeatsToDie) {
        options_.mainLoop->post([self = weak_from_this().lock()] {
            if (self && !self->dying()) self->timeout();
        });
    }
    bool sent;
    if (helloSent_) {
        sent = sendObject(Json{{"cmd", "heartbeat"}});
    } else {
        sent = sendObject(Json{{"cmd", "hello"}});
        if (sent) helloSent_ = true;
    }
    if (!dying_) runHeartbeatAfterDelay(sent ? 2.0 : 1.0);
}

void MachClient::stop() {
    log("Stop!");
    dying_ = true;
    if (auto port = currentPort()) invalidate(port);
    std::lock_guard lock(timerMutex_);
    if (heartbeatTimer_) heartbeatTimer_->cancel();
}

void MachClient::timeout() { suicide(); }

void MachClient::suicide() {}

void MachClient::receiveWaiting() {
    auto port = currentPort();
    if (port && port->isValid() && !port->isPending()) readable(port);
}

bool MachClient::pump(double seconds, const std::function<bool()>& until) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    for (;;) {
        if (until && until()) return true;
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return until ? until() : false;
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        auto port = currentPort();
        if (!port || !port->isValid() || port->isPending()) {
            // Nothing to read yet; a send on another thread may connect meanwhile.
            ::poll(nullptr, 0, std::min(left, 10));
            continue;
        }
        // The read waits itself: one call per answer, as a bare exchange makes. Its wait is a steady
        // step, so the socket's time-out is set once, not before every read.
        readable(port, std::min(0.05, std::chrono::duration<double>(deadline - now).count()));
    }
}

}  // namespace tesseloverlay
