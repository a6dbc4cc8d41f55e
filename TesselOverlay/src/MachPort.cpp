#include "tesseloverlay/MachPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "SocketAddress.h"

namespace tesseloverlay {

namespace fs = std::filesystem;

std::filesystem::path socketDirectory(const char* xdgRuntimeDir) {
    uid_t uid = ::geteuid();
    fs::path dir;
    if (xdgRuntimeDir && xdgRuntimeDir[0] == '/') dir = fs::path(xdgRuntimeDir) / "tessel";
    else dir = fs::path("/tmp") / ("tessel-" + std::to_string(uid));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        throw PortError("Cannot create the socket folder " + dir.string() + ": " + std::strerror(errno));
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) throw PortError("Cannot read the socket folder " + dir.string() + ": " + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) throw PortError("The socket folder " + dir.string() + " is a symbolic link");
    if (!S_ISDIR(st.st_mode)) throw PortError("The socket folder " + dir.string() + " is not a directory");
    if (st.st_uid != uid) throw PortError("The socket folder " + dir.string() + " belongs to another user");
    if ((st.st_mode & 077) != 0) throw PortError("The socket folder " + dir.string() + " is open to other users");
    return dir;
}

std::filesystem::path socketDirectory() { return socketDirectory(std::getenv("XDG_RUNTIME_DIR")); }

std::filesystem::path socketPath(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos)
        throw PortError("The port name \"" + std::string(name) + "\" is not one plain path segment");
    fs::path path = socketDirectory() / std::string(name);
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path))
        throw PortError("The port name \"" + std::string(name) + "\" is too long for a socket address");
    return path;
}

std::optional<PeerCredentials> peerCredentials(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return PeerCredentials{cred.pid, cred.uid, cred.gid};
}

bool peerIsSameUser(int fd, std::string* why) {
    auto peer = peerCredentials(fd);
    if (!peer) {
        if (why) *why = "the peer's credentials cannot be read";
        return false;
    }
    if (peer->uid != ::geteuid()) {
        if (why) *why = "the peer (pid " + std::to_string(peer->pid) + ") runs as user " + std::to_string(peer->uid);
        return false;
    }
    return true;
}

MachPort::Status classifySendError(int error) {
    switch (error) {
    case EAGAIN: return MachPort::Status::timedOut;
    case EPIPE:
    case ECONNRESET:
    case ECONNREFUSED:
    case ENOTCONN: return MachPort::Status::closed;
    default: return MachPort::Status::failed;
    }
}

namespace {

// The folder checks hold for the folder only: what stands at the port's own path must be a socket,
// never a link (which would lead anywhere) nor a file of another kind.
bool socketStandsAt(const std::string& path, std::string* why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (why) *why = "connect " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISSOCK(st.st_mode)) {
        if (why) *why = "The port " + path + (S_ISLNK(st.st_mode) ? " is a symbolic link" : " is not a socket");
        return false;
    }
    return true;
}

}  // namespace

MachPort::MachPort(int fd) : fd_(fd) {}

MachPort::~MachPort() { ::close(fd_); }

std::shared_ptr<MachPort> MachPort::connect(std::string_view name, std::string* why) {
    std::string path;
    try {
        path = socketPath(name).string();
    } catch (const PortError& e) {
        if (why) *why = e.what();
        return nullptr;
    }
    if (!socketStandsAt(path, why)) return nullptr;
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (why) *why = std::string("socket: ") + std::strerror(errno);
        return nullptr;
    }
    // Room for the largest packet even where the default buffer is smaller; refused is fine.
    int size = static_cast<int>(maxPacketSize + 64 * 1024);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    auto addr = detail::socketAddress(path);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (r != 0 && errno == EINTR);
    if (r != 0 && errno == EAGAIN) {
        auto port = std::make_shared<MachPort>(fd);
        port->pendingPath_ = path;
        port->pending_ = true;
        return port;
    }
    if (r != 0) {
        if (why) *why = "connect " + path + ": " + std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    if (!peerIsSameUser(fd, why)) {
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<MachPort>(fd);
}

void MachPort::invalidate() {
    if (valid_.exchange(false)) ::shutdown(fd_, SHUT_RDWR);
}

bool MachPort::completeConnect(std::chrono::steady_clock::time_point deadline, int* error) {
    auto addr = detail::socketAddress(*pendingPath_);
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (!socketStandsAt(*pendingPath_, nullptr)) {
            if (error) *error = ENOTSOCK;
            invalidate();
            return false;
        }
        int r = ::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
        if (r == 0 || errno == EISCONN) break;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) {
            if (error) *error = errno;
            invalidate();
            return false;
        }
        // A full listening queue gives no readiness event to wait for.
        auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            if (error) *error = EAGAIN;
            return false;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
    pendingPath_.reset();
    pending_ = false;
    std::string why;
    if (!peerIsSameUser(fd_, &why)) {
        if (error) *error = EPERM;
        invalidate();
        return false;
    }
    return true;
}

MachPort::Status MachPort::send(std::string_view packet, double seconds, int* error) {
    std::lock_guard lock(sendMutex_);
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    if (!valid_) {
        if (error) *error = EPIPE;
        return Status::closed;
    }
    if (pendingPath_ && !completeConnect(deadline, error)) return valid_ ? Status::timedOut : Status::closed;
    for (;;) {
        ssize_t n = ::send(fd_, packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) return Status::sent;
        int e = errno;
        if (e == EINTR) continue;
        if (e == EAGAIN || e == EWOULDBLOCK) {
            auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                if (error) *error = EAGAIN;
                return Status::timedOut;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, static_cast<int>(left));
            continue;
        }
        if (error) *error = e;
        auto status = classifySendError(e);
        if (status == Status::closed) invalidate();
        return status;
    }
}

MachPort::Received MachPort::read(int flags, int* error) {
    // One call reads what is waiting, up to the batch: a read that takes fewer than it had room for
    // has found the queue empty, so nobody needs to read again to learn that.
    if (!receiveBuffer_) receiveBuffer_.reset(new char[receiveBatch * maxPacketSize]);
    iovec iov[receiveBatch];
    mmsghdr messages[receiveBatch] = {};
    for (std::size_t i = 0; i < receiveBatch; ++i) {
        iov[i] = iovec{receiveBuffer_.get() + i * maxPacketSize, maxPacketSize};
        messages[i].msg_hdr.msg_iov = &iov[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    int n;
    do {
        n = ::recvmmsg(fd_, messages, receiveBatch, flags, nullptr);
    } while (n < 0 && errno == EINTR && (flags & MSG_DONTWAIT));
    next_ = taken_ = 0;
    lastReadShort_ = false;
    if (n < 0) {
        int e = errno;
        if (error) *error = e;
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR) {
            lastReadShort_ = e != EINTR;
            return Received::nothing;
        }
        if (e == ECONNRESET || e == ENOTCONN || e == EPIPE) {
            invalidate();
            return Received::closed;
        }
        return Received::failed;
    }
    taken_ = static_cast<std::size_t>(n);
    lastReadShort_ = taken_ < receiveBatch;
    for (std::size_t i = 0; i < taken_; ++i)
        slots_[i] = Slot{messages[i].msg_len, (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0};
    return Received::packet;
}

MachPort::Received MachPort::handOut(std::string_view& packet) {
    const std::size_t i = next_++;
    if (slots_[i].length == 0) {
        // One packet is one JSON object, never empty: an empty read is the end of the stream.
        next_ = taken_;
        invalidate();
        return Received::closed;
    }
    if (slots_[i].truncated) return Received::truncated;
    packet = std::string_view(receiveBuffer_.get() + i * maxPacketSize, slots_[i].length);
    return Received::packet;
}

MachPort::Received MachPort::receive(std::string_view& packet, int* error) {
    packet = {};
    if (pending_) return Received::nothing;
    if (next_ == taken_)
        if (auto got = read(MSG_DONTWAIT, error); got != Received::packet) return got;
    return handOut(packet);
}

MachPort::Received MachPort::receiveWithin(std::string_view& packet, double seconds, int* error) {
    packet = {};
    if (pending_) return Received::nothing;
    if (next_ < taken_) return handOut(packet);
    // A time-out of zero would wait for ever: anything under a microsecond reads without waiting.
    const long wait = static_cast<long>(std::min(seconds, 3600.0) * 1e6);
    if (wait < 1) return receive(packet, error);
    if (!blocking_) {
        int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return receive(packet, error);
        blocking_ = true;
    }
    if (wait != waitMicroseconds_) {
        timeval limit{wait / 1000000, wait % 1000000};
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return receive(packet, error);
        waitMicroseconds_ = wait;
    }
    // Blocks for the first packet only, then takes what else is waiting.
    if (auto got = read(MSG_WAITFORONE, error); got != Received::packet) return got;
    return handOut(packet);
}

}  // namespace tesseloverlay

