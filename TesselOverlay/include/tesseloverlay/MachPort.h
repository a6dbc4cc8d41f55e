#pragma once
// The transport of the port: Unix-domain SOCK_SEQPACKET sockets, one compact JSON object per
// packet, in a folder that only the user can reach. A connection is both the way to the server
// and the way back, so the server answers on the connection of the latest message.

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <chrono>

namespace tesseloverlay {

// A packet of 212,960 bytes fits the default socket buffer; the limit leaves room below it.
inline constexpr std::size_t maxPacketSize = 200 * 1024;

class PortError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folder of the sockets: "$XDG_RUNTIME_DIR/tessel", or without that variable (or with a
// relative one) "/tmp/tessel-<uid>". Created 0700; it must be a directory owned by the user, not a
// link, and reachable by nobody else. Throws `PortError` otherwise.
std::filesystem::path socketDirectory(const char* xdgRuntimeDir);
std::filesystem::path socketDirectory();  // from the environment

// A name is one plain path segment whose socket path fits a socket address; throws `PortError`.
std::filesystem::path socketPath(std::string_view name);

struct PeerCredentials {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};
// The credentials of a connected socket's peer; none when the kernel gives none.
std::optional<PeerCredentials> peerCredentials(int fd);
// Whether the peer runs as this process's user; `why` gets the reason when not.
bool peerIsSameUser(int fd, std::string* why);

// One connected socket. Invalidating shuts it down (the peer sees the end at once); the descriptor
// itself closes with the last owner, so its number is never reused under a watcher.
class MachPort {
public:
    enum class Status { sent, timedOut, closed, failed };
    enum class Received { packet, nothing, truncated, closed, failed };

    // Takes a connected descriptor.
    explicit MachPort(int fd);
    ~MachPort();
    MachPort(const MachPort&) = delete;
    MachPort& operator=(const MachPort&) = delete;

    // The lookup: connects to the socket of `name` and checks that the peer runs as this user. A
    // listener whose queue is full still gives a port: sends wait for the connection to complete.
    // None when nothing listens there, the peer is another user, or the name or folder is refused;
    // `why` gets the reason.
    static std::shared_ptr<MachPort> connect(std::string_view name, std::string* why);

    int fd() const { return fd_; }
    bool isValid() const { return valid_.load(); }
    // The listener's queue was full at the lookup; the first send completes the connection.
    bool isPending() const { return pending_.load(); }
    void invalidate();

    // A non-blocking send, polled until `seconds` have passed. `closed` for a peer that went away
    // (which also invalidates the port), `failed` with the error number for any other error.
    Status send(std::string_view packet, double seconds, int* error);
    // One packet, without waiting, viewed in the port's buffer until the next receive; receives
    // happen on one thread at a time. A packet longer than `maxPacketSize` is consumed and reported
    // as `truncated`; `closed` for the end of the stream (which also invalidates the port).
    // One read takes up to `receiveBatch` waiting packets; they are handed out one per receive.
    Received receive(std::string_view& packet, int* error);
    // The same, waiting up to `seconds` for a packet when none is at hand: the read itself waits, so
    // a reader that has nothing else to watch makes one call where a poll and a read would be two.
    // The descriptor stays non-blocking for every other call. `nothing` when the time ran out.
    Received receiveWithin(std::string_view& packet, double seconds, int* error);
    // Every packet read has been handed out, and the last read found no more waiting: a reader
    // woken by the descriptor's readiness can go back to waiting without a read that finds nothing.
    bool drained() const { return next_ == taken_ && lastReadShort_; }
    // Packets read and not yet handed out. They no longer make the descriptor readable, so a
    // reader that stops early must come back for them before it waits.
    bool buffered() const { return next_ < taken_; }

    static constexpr std::size_t receiveBatch = 4;

private:
    bool completeConnect(std::chrono::steady_clock::time_point deadline, int* error);

    int fd_;
    std::atomic<bool> valid_{true};
    std::atomic<bool> pending_{false};
    std::mutex sendMutex_;
    // `receiveBatch` packet buffers, allocated on first use, never cleared; only the pages that
    // packets reach are ever touched.
    std::unique_ptr<char[]> receiveBuffer_;
    struct Slot {
        std::size_t length = 0;
        bool truncated = false;
    };
    Slot slots_[receiveBatch];
    std::size_t taken_ = 0;  // packets of the last read
    std::size_t next_ = 0;   // the next of them to hand out
    bool lastReadShort_ = false;
    // Reads that wait need the descriptor in blocking mode (every other call says MSG_DONTWAIT) and
    // their time limit as the receive time-out, set again only when it changes.
    bool blocking_ = false;
    long waitMicroseconds_ = -1;
    Received read(int flags, int* error);
    Received handOut(std::string_view& packet);
    // Set while the listener's queue was full at the lookup: the path to connect to.
    std::optional<std::string> pendingPath_;
};

// The classification of a send's error number.
MachPort::Status classifySendError(int error);

}  // namespace tesseloverlay
