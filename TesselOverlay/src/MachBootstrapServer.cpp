#include "tesseloverlay/MachBootstrapServer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "SocketAddress.h"
#include "tesseloverlay/Log.h"

namespace tesseloverlay {

MachListener::MachListener(int fd, std::filesystem::path path, dev_t dev, ino_t ino)
    : fd_(fd), path_(std::move(path)), dev_(dev), ino_(ino) {}

MachListener::~MachListener() {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) ::unlink(path_.c_str());
    ::close(fd_);
}

namespace {

// Whether a server listens on the socket file at `path`.
bool isLive(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return true;  // cannot tell: leave the file alone
    auto addr = detail::socketAddress(path);
    int r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int e = errno;
    ::close(fd);
    return r == 0 || (e != ECONNREFUSED && e != ENOENT);
}

}  // namespace

std::shared_ptr<MachListener> MachBootstrapServer::registerPort(std::string_view name, std::string* why, int backlog) {
    std::string path;
    try {
        path = socketPath(name).string();
    } catch (const PortError& e) {
        if (why) *why = e.what();
        return nullptr;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            if (why) *why = path + " exists and is not a socket";
            return nullptr;
        }
        if (isLive(path)) {
            if (why) *why = "a server already listens on " + path;
            return nullptr;
        }
        ::unlink(path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (why) *why = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    auto addr = detail::socketAddress(path);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, backlog) != 0) {
        if (why) *why = "bind " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (::lstat(path.c_str(), &st) != 0) {
        if (why) *why = path + " vanished after bind";
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<MachListener>(fd, path, st.st_dev, st.st_ino);
}

std::vector<Data> splitBadgeResponseTexts(const std::vector<BadgeItem>& badges, const Json& extra, std::size_t limit) {
    // Each item is written once; the messages are put together as text around them.
    std::string tail = "]}";
    for (const auto& [key, value] : extra.items()) tail += "," + writeJson(Json(key)) + ":" + writeJson(value);
    tail += "}";
    const std::string head = "{" + writeJson(Json(fundix::stringValue(RequestCommands::CodingKeys::badgeResponse))) + ":{" +
                             writeJson(Json(fundix::stringValue(RequestCommands::BadgeResponseCodingKeys::badges))) + ":[";
    // Room for envelope keys that a sender adds.
    constexpr std::size_t reserve = 4096;
    const std::size_t frame = head.size() + tail.size() + reserve;
    const std::size_t budget = limit > frame ? limit - frame : 0;
    std::vector<Data> messages;
    std::string items;
    items.reserve(std::min(budget, badges.size() * 160));
    auto flush = [&] {
        Data message;
        message.reserve(head.size() + items.size() + tail.size());
        message += head;
        message += items;
        message += tail;
        messages.push_back(std::move(message));
        items.clear();
    };
    for (const auto& badge : badges) {
        Data item = writeJson(encodeJson(badge));
        if (item.size() + 1 > budget) {
            logLine("Left out a badge too large for one message: " + badge.url.absoluteString().substr(0, 200));
            continue;
        }
        if (items.size() + item.size() + 1 > budget) flush();
        if (!items.empty()) items += ',';
        items += item;
    }
    if (!items.empty() || messages.empty()) flush();
    return messages;
}

std::vector<Json> splitBadgeResponse(const std::vector<BadgeItem>& badges, std::size_t limit) {
    std::vector<Json> messages;
    for (const auto& text : splitBadgeResponseTexts(badges, Json::object(), limit)) messages.push_back(parseJson(text));
    return messages;
}

MachServer::MachServer(std::shared_ptr<MachListener> listener, Handlers handlers)
    : listener_(std::move(listener)), handlers_(std::move(handlers)) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

std::shared_ptr<MachServer> MachServer::start(std::string_view name, Handlers handlers, std::string* why, int backlog) {
    auto listener = MachBootstrapServer::registerPort(name, why, backlog);
    if (!listener) return nullptr;
    std::shared_ptr<MachServer> server(new MachServer(std::move(listener), std::move(handlers)));
    server->thread_ = std::thread([raw = server.get()] { raw->run(); });
    return server;
}

MachServer::~MachServer() {
    stop();
    ::close(wakeFd_);
}

void MachServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ && !thread_.joinable()) return;
        stopping_ = true;
    }
    wake();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    std::map<ConnectionId, Connection> closing;
    {
        std::lock_guard lock(mutex_);
        closing.swap(connections_);
    }
    for (auto& [id, c] : closing) c.port->invalidate();
    listener_.reset();
}

void MachServer::wake() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
}

const std::filesystem::path& MachServer::path() const {
    static const std::filesystem::path none;
    return listener_ ? listener_->path() : none;
}

std::shared_ptr<MachPort> MachServer::connection(ConnectionId id) const {
    std::lock_guard lock(mutex_);
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : it->second.port;
}

std::vector<MachServer::ConnectionId> MachServer::connections() const {
    std::lock_guard lock(mutex_);
    std::vector<ConnectionId> ids;
    for (const auto& [id, c] : connections_) ids.push_back(id);
    return ids;
}

bool MachServer::send(ConnectionId id, const Json& message, double timeout) {
    Data bytes;
    try {
        bytes = writeJson(message);
    } catch (const std::exception& e) {
        logLine(std::string("Cannot write a message: ") + e.what());
        return false;
    }
    if (bytes.size() > maxPacketSize) {
        logLine("Refused to send a message of " + std::to_string(bytes.size()) + " bytes");
        return false;
    }
    return sendPacket(id, bytes, timeout);
}

bool MachServer::sendPacket(ConnectionId id, std::string_view bytes, double timeout) {
    auto port = connection(id);
    if (!port) return false;
    int error = 0;
    return port->send(bytes, timeout, &error) == MachPort::Status::sent;
}

bool MachServer::sendBadges(ConnectionId id, const std::vector<BadgeItem>& badges, const Json& extra, double timeout) {
    for (const auto& text : splitBadgeResponseTexts(badges, extra)) {
        if (text.size() > maxPacketSize || !sendPacket(id, text, timeout)) return false;
    }
    return true;
}

void MachServer::close(ConnectionId id) {
    std::shared_ptr<MachPort> port;
    {
        std::lock_guard lock(mutex_);
        auto it = connections_.find(id);
        if (it == connections_.end()) return;
        port = it->second.port;
        connections_.erase(it);
        ++changes_;
    }
    port->invalidate();
    wake();
    if (handlers_.closed) handlers_.closed(id);
}

void MachServer::setAccepting(bool accepting) {
    std::unique_lock lock(mutex_);
    accepting_ = accepting;
    ++changes_;
    if (std::this_thread::get_id() == thread_.get_id()) return;
    std::uint64_t target = turns_ + 1;
    wake();
    turned_.wait_for(lock, std::chrono::seconds(5), [&] { return turns_ >= target || stopping_; });
}

void MachServer::drain(ConnectionId id, const std::shared_ptr<MachPort>& port, const PeerCredentials& peer) {
    std::string_view packet;
    // As the client's turn: some 64 packets per connection and turn, never leaving packets read
    // but not handed out, and no read that only finds the queue empty.
    for (int budget = 0;; ++budget) {
        if (budget > 0 && (port->drained() || (budget >= 64 && !port->buffered()))) return;
        int error = 0;
        switch (port->receive(packet, &error)) {
        case MachPort::Received::nothing: return;
        case MachPort::Received::truncated:
            if (handlers_.dropped) handlers_.dropped(id, peer, DroppedPacket::oversized, "over " + std::to_string(maxPacketSize) + " bytes");
            else logLine("Dropped a packet over " + std::to_string(maxPacketSize) + " bytes from pid " + std::to_string(peer.pid));
            continue;
        case MachPort::Received::closed:
        case MachPort::Received::failed: close(id); return;
        case MachPort::Received::packet: break;
        }
        Json message;
        try {
            message = parseJson(packet);
        } catch (const DecodingError& e) {
            if (handlers_.dropped) handlers_.dropped(id, peer, DroppedPacket::malformed, e.what());
            else logLine("Dropped a malformed packet from pid " + std::to_string(peer.pid) + ": " + e.what());
            continue;
        }
        if (!message.is_object()) {
            if (handlers_.dropped) handlers_.dropped(id, peer, DroppedPacket::notAnObject, std::string(jsonKindName(message)));
            else logLine("Dropped a packet that holds no object from pid " + std::to_string(peer.pid));
            continue;
        }
        if (handlers_.message) handlers_.message(id, peer, message);
    }
}

void MachServer::run() {
    // The descriptors polled are made again only when the connections or the accepting change.
    std::vector<pollfd> fds;
    std::vector<std::pair<ConnectionId, Connection>> polled;
    std::uint64_t built = 0;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
            ++turns_;
            if (built != changes_) {
                built = changes_;
                polled.assign(connections_.begin(), connections_.end());
                fds.clear();
                fds.push_back(pollfd{wakeFd_, POLLIN, 0});
                fds.push_back(pollfd{accepting_ ? listener_->fd() : -1, POLLIN, 0});
                for (const auto& [id, c] : polled) fds.push_back(pollfd{c.port->fd(), POLLIN, 0});
            }
        }
        for (auto& p : fds) p.revents = 0;
        turned_.notify_all();
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] auto n = ::read(wakeFd_, &count, sizeof count);
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int fd = ::accept4(listener_->fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                std::string why;
                auto peer = peerCredentials(fd);
                if (!peerIsSameUser(fd, &why)) {
                    logLine("Refused a connection: " + why);
                    ::close(fd);
                    continue;
                }
                // Room for several answers in flight (a split badge push), where the system allows.
                int size = static_cast<int>(8 * maxPacketSize);
                ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
                ConnectionId id;
                {
                    std::lock_guard lock(mutex_);
                    id = nextId_++;
                    connections_[id] = Connection{std::make_shared<MachPort>(fd), *peer};
                    ++changes_;
                }
                if (handlers_.connected) handlers_.connected(id, *peer);
                // Packets sent before the accept are already waiting.
                if (auto port = connection(id)) drain(id, port, *peer);
            }
        }
        for (std::size_t i = 0; i < polled.size(); ++i) {
            if (!(fds[i + 2].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto& [id, c] = polled[i];
            if (!connection(id)) continue;  // closed meanwhile
            drain(id, c.port, c.peer);
        }
    }
}

}  // namespace tesseloverlay
