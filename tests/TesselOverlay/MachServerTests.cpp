// The server's half and the transport's safety: the socket folder, port names, registering over
// stale and live sockets, splitting badge answers, and the same-user check on both ends.
#include <tesseloverlay/MachBootstrapServer.h>
#include <tesseloverlay/MachClient.h>

#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ipchost/StandInHost.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

namespace mach_server_tests {

using namespace tesseloverlay;
using namespace ipc_test_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "tessel-ipc-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

TEST(SocketFolder, IsCreatedPrivateAndRefusedWhenUnsafe) {
    TempDir runtime;
    auto dir = socketDirectory(runtime.path.c_str());
    EXPECT_EQ(dir, runtime.path / "tessel");
    struct stat st {};
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(socketDirectory(runtime.path.c_str()), dir);  // a second call takes the same folder

    struct Case {
        const char* name;
        std::function<void(const fs::path& tessel)> prepare;
    };
    const Case unsafe[] = {
        {"open to others", [](const fs::path& p) { fs::create_directory(p), fs::permissions(p, fs::perms(0755)); }},
        {"a link to a private folder", [](const fs::path& p) {
             fs::create_directory(p.parent_path() / "elsewhere");
             fs::permissions(p.parent_path() / "elsewhere", fs::perms(0700));
             fs::create_directory_symlink(p.parent_path() / "elsewhere", p);
         }},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }},
        {"another user's", [](const fs::path& p) {
             fs::create_directory(p);
             fs::permissions(p, fs::perms(0700));
             if (::geteuid() == 0) [[maybe_unused]] int r = ::chown(p.c_str(), 65534, 65534);
         }},
    };
    for (const auto& c : unsafe) {
        if (std::string(c.name) == "another user's" && ::geteuid() != 0) continue;
        SCOPED_TRACE(c.name);
        TempDir other;
        c.prepare(other.path / "tessel");
        EXPECT_THROW(socketDirectory(other.path.c_str()), PortError);
    }

    // Without the variable, or with a relative one, a private folder under /tmp.
    auto fallback = fs::path("/tmp") / ("tessel-" + std::to_string(::geteuid()));
    EXPECT_EQ(socketDirectory(nullptr), fallback);
    EXPECT_EQ(socketDirectory("relative/run"), fallback);
}

TEST(PortName, MustBeOnePlainSegmentThatFits) {
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"), std::string("../x"),
                            std::string("a\0b", 3), std::string(200, 'n')}) {
        EXPECT_THROW(socketPath(bad), PortError) << bad;
        std::string why;
        EXPECT_FALSE(MachPort::connect(bad, &why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(socketPath("io.tessel.port").filename(), "io.tessel.port");
}

TEST(RegisterPort, ReplacesAStaleSocketButNeverALiveOneOrAFile) {
    std::string name = uniquePortName("r");
    auto path = socketPath(name).string();
    {
        // A server that died without removing its socket file.
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    std::string why;
    auto first = MachBootstrapServer::registerPort(name, &why);
    ASSERT_TRUE(first) << why;

    auto second = MachBootstrapServer::registerPort(name, &why);
    EXPECT_FALSE(second);
    EXPECT_NE(why.find("already listens"), std::string::npos) << why;
    EXPECT_TRUE(fs::exists(path));  // the live server keeps its socket
    first.reset();
    EXPECT_FALSE(fs::exists(path));

    std::ofstream(path) << "not a socket";
    EXPECT_FALSE(MachBootstrapServer::registerPort(name, &why));
    EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
    EXPECT_TRUE(fs::exists(path));
    fs::remove(path);
}

// The client's lookup connects only to a socket standing at the port's own path: a link there (to a
// live port of the user) or a file of another kind is refused before anything is sent.
TEST(Lookup, RefusesAPortPathThatIsNoSocket) {
    std::string real = uniquePortName("l");
    std::string why;
    auto server = MachBootstrapServer::registerPort(real, &why);
    ASSERT_TRUE(server) << why;
    ASSERT_TRUE(MachPort::connect(real, &why)) << why;

    const std::string linked = uniquePortName("l");
    const auto linkPath = socketPath(linked);
    fs::create_symlink(socketPath(real), linkPath);
    EXPECT_FALSE(MachPort::connect(linked, &why));
    EXPECT_EQ(why, "The port " + linkPath.string() + " is a symbolic link");
    fs::remove(linkPath);

    std::ofstream(linkPath) << "not a socket";
    EXPECT_FALSE(MachPort::connect(linked, &why));
    EXPECT_EQ(why, "The port " + linkPath.string() + " is not a socket");
    fs::remove(linkPath);
}

TEST(BadgeAnswers, AreSplitUnderThePacketLimitInOrder) {
    std::vector<BadgeItem> badges;
    for (int i = 0; i < 10000; ++i)
        badges.push_back(BadgeItem{*URL::fileURL("/projects/p" + std::to_string(i % 7) + "/document " + std::to_string(i) + ".sketch"),
                                   allBadges[i % allBadges.size()], "main", "Project " + std::to_string(i % 7)});
    auto messages = splitBadgeResponse(badges);
    ASSERT_GT(messages.size(), 1u);
    std::size_t next = 0;
    for (const auto& m : messages) {
        EXPECT_LE(writeJson(m).size(), maxPacketSize - 1024);
        auto request = makeFromDict<RequestCommands>(m);
        ASSERT_TRUE(request);
        for (const auto& item : request->as<RequestCommands::badgeResponse>()->badges) {
            ASSERT_LT(next, badges.size());
            EXPECT_EQ(item.url, badges[next].url);
            EXPECT_EQ(item.badge, badges[next].badge);
            ++next;
        }
    }
    EXPECT_EQ(next, badges.size());
    // An empty list is still one answer.
    EXPECT_EQ(splitBadgeResponse({}).size(), 1u);
}

TEST(BadgeAnswers, ReachTheClientWhole) {
    std::string name = uniquePortName("b");
    ipchost::StandInHost host(name);
    auto loop = std::make_shared<PumpedMainLoop>();
    struct Counting : MachClientDelegate {
        std::size_t badges = 0;
        bool handleMessage(const Json& m, std::optional<Error>&) override {
            if (auto r = makeFromDict<RequestCommands>(m))
                if (auto* b = r->as<RequestCommands::badgeResponse>()) badges += b->badges.size();
            return true;
        }
    };
    auto delegate = std::make_shared<Counting>();
    MachClient::Options o;
    o.delegate = delegate;
    o.portName = name;
    o.bundleId = "b";
    o.version = "1";
    o.mainLoop = loop;
    o.timerSource = std::make_shared<ManualTimerSource>();
    auto client = MachClient::make<MachClient>(o);
    ASSERT_TRUE(host.waitForKind("hello"));
    std::vector<BadgeItem> badges(5000, BadgeItem{*URL::fileURL("/p/a rather long folder name/document.sketch"), Badge::ok, {}, {}});
    std::thread sender([&] { EXPECT_TRUE(host.sendBadges(badges)); });
    EXPECT_TRUE(loop->runUntil([&] { return delegate->badges == badges.size(); }, 20s));
    sender.join();
}

// A child process whose effective user is "nobody" while it reaches files as root, so it can use
// the private socket folder but the kernel gives its sockets nobody's credentials.
template <class F>
int runAsNobody(F body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1)) != 0) ::_exit(90);
        ::setfsuid(0);
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(PeerCheck, TheServerRefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    CapturedLog log;
    std::string name = uniquePortName("p");
    ipchost::StandInHost host(name);
    auto path = socketPath(name).string();
    int code = runAsNobody([&] {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 91;
        const char hello[] = R"({"cmd":"hello"})";
        ::send(fd, hello, sizeof hello - 1, MSG_NOSIGNAL);
        char buffer[16];
        // The server closes the connection, unread: the end of the stream or a reset.
        auto r = ::recv(fd, buffer, sizeof buffer, 0);
        return r == 0 || (r < 0 && errno == ECONNRESET) ? 0 : 92;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log.countContaining("Refused a connection: the peer"), 1u);
    EXPECT_NE(log.lines().back().find("runs as user 65534"), std::string::npos);
    EXPECT_TRUE(host.messages().empty());
}

TEST(PeerCheck, TheClientRefusesAServerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    CapturedLog log;
    std::string name = uniquePortName("q");
    auto path = socketPath(name).string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t server = ::fork();
    if (server == 0) {
        ::close(ready[0]);
        if (::setresuid(static_cast<uid_t>(-1), 65534, static_cast<uid_t>(-1)) != 0) ::_exit(90);
        ::setfsuid(0);
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) ::_exit(91);
        [[maybe_unused]] auto n = ::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    auto delegate = std::make_shared<RecordingDelegate>();
    MachClient::Options o;
    o.delegate = delegate;
    o.portName = name;
    o.bundleId = "b";
    o.version = "1";
    o.mainLoop = std::make_shared<PumpedMainLoop>();
    o.timerSource = std::make_shared<ManualTimerSource>();
    auto client = MachClient::make<MachClient>(o);
    std::optional<Error> error;
    EXPECT_FALSE(client->sendObject(Json{{"a", 1}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "MachClientPortError");
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(log.countContaining("runs as user 65534"), 1u);  // reported once, not at every try
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ::unlink(path.c_str());
}

}  // namespace mach_server_tests

namespace mach_server_tests {

// How a send's error number counts: waiting, the peer gone (look up again), or any other error,
// which makes the fourth attempt fail with code 3.
TEST(SendErrors, AreClassified) {
    const std::pair<int, MachPort::Status> cases[] = {
        {EAGAIN, MachPort::Status::timedOut},  {EPIPE, MachPort::Status::closed},
        {ECONNRESET, MachPort::Status::closed}, {ENOTCONN, MachPort::Status::closed},
        {ECONNREFUSED, MachPort::Status::closed}, {EMSGSIZE, MachPort::Status::failed},
        {ENOBUFS, MachPort::Status::failed},    {EBADF, MachPort::Status::failed},
    };
    for (auto [error, status] : cases) EXPECT_EQ(classifySendError(error), status) << std::strerror(error);
}

}  // namespace mach_server_tests

namespace mach_server_tests {

// Waiting packets are read a batch at a time and handed out one by one, in order: a truncated one
// among them is reported alone, and the end of the stream after them closes the port. A read that
// took fewer packets than it had room for has found the queue empty, so a reader can stop there.
TEST(Receive, HandsOutWhatWaitsInOrderAndKnowsWhenTheQueueWasEmpty) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    int size = static_cast<int>(4 * maxPacketSize);
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    MachPort port(fds[0]);
    auto put = [&](const std::string& p) { return ::send(fds[1], p.data(), p.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(p.size()); };
    std::string_view packet;

    EXPECT_EQ(port.receive(packet, nullptr), MachPort::Received::nothing);
    EXPECT_TRUE(port.drained());
    ASSERT_TRUE(put(R"({"n":0})"));
    ASSERT_EQ(port.receive(packet, nullptr), MachPort::Received::packet);
    EXPECT_EQ(packet, R"({"n":0})");
    EXPECT_TRUE(port.drained());
    EXPECT_FALSE(port.buffered());

    // A read that may wait takes what is there at once, and leaves the other reads waiting for nothing.
    ASSERT_TRUE(put(R"({"n":"w"})"));
    ASSERT_EQ(port.receiveWithin(packet, 30.0, nullptr), MachPort::Received::packet);
    EXPECT_EQ(packet, R"({"n":"w"})");
    EXPECT_EQ(port.receive(packet, nullptr), MachPort::Received::nothing);
    EXPECT_EQ(port.receiveWithin(packet, 0.001, nullptr), MachPort::Received::nothing);

    // More than one read's worth, an oversized packet among them, then the end of the stream.
    std::vector<std::string> sent;
    for (std::size_t i = 1; i <= MachPort::receiveBatch + 2; ++i) {
        sent.push_back(R"({"n":)" + std::to_string(i) + "}");
        ASSERT_TRUE(put(sent.back()));
        if (i == 2) {
            ASSERT_TRUE(put(std::string(maxPacketSize + 1, ' ')));
        }
    }
    ::shutdown(fds[1], SHUT_WR);
    std::vector<std::string> received;
    int truncated = 0;
    for (;;) {
        auto got = port.receive(packet, nullptr);
        if (got == MachPort::Received::truncated) ++truncated;
        if (got != MachPort::Received::packet && got != MachPort::Received::truncated) {
            EXPECT_EQ(got, MachPort::Received::closed);
            break;
        }
        if (got == MachPort::Received::packet) received.emplace_back(packet);
        // The first read was full: it cannot tell whether more wait, and holds packets not handed out.
        if (received.size() == 1) {
            EXPECT_TRUE(port.buffered());
            EXPECT_FALSE(port.drained());
        }
    }
    EXPECT_EQ(received, sent);
    EXPECT_EQ(truncated, 1);
    EXPECT_FALSE(port.isValid());
    ::close(fds[1]);
}

}  // namespace mach_server_tests
