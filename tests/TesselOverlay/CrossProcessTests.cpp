// The client against the stand-in host in a process of its own, killed with SIGKILL and started
// again: the client notices, fails while nothing serves the name, and reconnects.
#include <tesseloverlay/MachClient.h>
#include <tesseloverlay/RequestCommands.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

// Handed to posix_spawn so that the host inherits this process's environment.
extern char** environ;

namespace cross_process_tests {

using namespace tesseloverlay;
using namespace ipc_test_support;
using namespace std::chrono_literals;

// The host program, with its standard output read line by line.
class HostProcess {
public:
    explicit HostProcess(const std::string& name) {
        const char* bin = std::getenv("TESSEL_TESTING_BIN");
        // Without the variable the host is looked for under "testing", relative to the current
        // folder.
        program_ = std::string(bin ? bin : "testing") + "/tessel-ipc-host";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends are close-on-exec, but the duplicate on descriptor 1 is not, so the host
        // keeps just its standard output.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        char* argv[] = {program_.data(), const_cast<char*>(name.c_str()), nullptr};
        int r = ::posix_spawn(&pid_, program_.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        // With the parent's write end closed, the host's death shows up as end of file here; were
        // it still open, a reader would wait out its whole timeout.
        out_ = out[0];
        if (r != 0) throw std::runtime_error("cannot start " + program_);
    }
    ~HostProcess() {
        kill();
        ::close(out_);
    }
    // SIGKILL leaves the host no chance to clean up, and waitpid returns only once it is gone, so
    // a send made afterwards cannot still reach it. Setting the pid to 0 makes a second call, such
    // as the destructor's, do nothing.
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = 0;
    }
    // The next line of output, or none after `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = 20s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            // The buffer is searched before reading, since one read can bring several lines. With
            // "ready\n{}\n" the first call returns "ready" and leaves "{}\n" for the next.
            auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 1);
                return line;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            // A timeout or an interrupted poll goes round again, and the deadline check above
            // decides whether to give up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            auto n = ::read(out_, chunk, sizeof chunk);
            // At end of file or on an error, an unfinished last line is not returned.
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // Reads lines until one holds a message of `kind`.
    std::optional<Json> waitFor(const std::string& key) {
        // Lines that do not match are consumed and lost, so messages must be awaited in the order
        // they arrive. The 20 seconds apply to each line, not to the whole wait.
        while (auto line = readLine()) {
            // With exceptions switched off, text that is not JSON gives a discarded value, which
            // fails the is_object test and is skipped.
            Json j = Json::parse(*line, nullptr, false);
            if (j.is_object() && (j.contains(key) || j.value("cmd", "") == key)) return j;
        }
        return std::nullopt;
    }

private:
    std::string program_;
    pid_t pid_ = 0;
    int out_ = -1;
    std::string buffer_;
};

// Collects the badges of all responses in order and never clears them, so the test can tell a new
// answer by the growing count. Other messages are accepted and ignored.
struct BadgeDelegate : MachClientDelegate {
    std::vector<BadgeItem> badges;
    bool handleMessage(const Json& m, std::optional<Error>&) override {
        if (auto r = makeFromDict<RequestCommands>(m))
            if (auto* b = r->as<RequestCommands::badgeResponse>()) badges.insert(badges.end(), b->badges.begin(), b->badges.end());
        return true;
    }
};

TEST(CrossProcess, ClientReconnectsAfterTheHostIsKilledAndRestarted) {
    CapturedLog log;
    std::string name = uniquePortName("x");
    auto host = std::make_unique<HostProcess>(name);
    // The host has to be up before the client is made, because the client is expected to have sent
    // its hello by the time make returns.
    ASSERT_EQ(host->readLine(), "ready");

    auto loop = std::make_shared<PumpedMainLoop>();
    auto clock = std::make_shared<ManualTimerSource>();
    auto delegate = std::make_shared<BadgeDelegate>();
    MachClient::Options o;
    o.delegate = delegate;
    o.portName = name;
    o.bundleId = "org.tessel.overlay";
    o.version = "3";
    o.mainLoop = loop;
    o.timerSource = clock;
    auto client = MachClient::make<TestClient>(o);
    ASSERT_TRUE(client->helloSent());
    ASSERT_TRUE(host->waitFor("hello"));

    auto document = *URL::fileURL("/projects/p/a.sketch");
    ASSERT_TRUE(client->sendObject(toDict(RequestCommands(RequestCommands::badge{document}))));
    ASSERT_TRUE(loop->runUntil([&] { return delegate->badges.size() == 1; }, 20s));
    EXPECT_EQ(delegate->badges[0].url, document);
    EXPECT_EQ(delegate->badges[0].badge, Badge::ok);

    host->kill();
    // With nothing serving the name (its socket file left behind), sends fail at once.
    std::optional<Error> error;
    EXPECT_FALSE(client->sendObject(Json{{"a", 1}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);

    // A new host replaces the dead one's socket; the next heartbeat (not a second hello) reaches it.
    host = std::make_unique<HostProcess>(name);
    ASSERT_EQ(host->readLine(), "ready");
    // Moving the test's own clock makes the heartbeat due without a real wait.
    clock->advance(5.0);
    auto heartbeat = host->waitFor("heartbeat");
    ASSERT_TRUE(heartbeat);
    // The client lives in the test process, so its id is this process's pid.
    EXPECT_EQ((*heartbeat)["clientId"], ::getpid());
    ASSERT_TRUE(client->sendObject(toDict(RequestCommands(RequestCommands::badge{document}))));
    // One badge is left from the first host, so a count of 2 means that the new host has answered.
    ASSERT_TRUE(loop->runUntil([&] { return delegate->badges.size() == 2; }, 20s));
    EXPECT_EQ(client->heartbeats(), 0);
}

}  // namespace cross_process_tests
