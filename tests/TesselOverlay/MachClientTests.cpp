// The client against the stand-in host over real sockets: envelope, control messages, hello and
// heartbeat on a manual clock, the silent-server time-out, send attempts and their errors, stop.
#include <tesseloverlay/MachClient.h>
#include <tesseloverlay/RequestCommands.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <ipchost/StandInHost.h>

#include <gtest/gtest.h>

#include "IpcTestSupport.h"

namespace mach_client_tests {

using namespace tesseloverlay;
using namespace ipc_test_support;
using ipchost::messageKind;
using ipchost::StandInHost;
using namespace std::chrono_literals;

// Adds a key to every message, the hello included, as the file-manager extension does.
struct HostKeyClient : TestClient {
    using TestClient::TestClient;
    using MachClient::sendObject;
    bool sendObject(const Json& object, double timeout, std::optional<Error>* error) override {
        Json extended = object;
        extended["host"] = 4242;
        return MachClient::sendObject(extended, timeout, error);
    }
};

class MachClientTest : public ::testing::Test {
protected:
    std::string name = uniquePortName();
    std::shared_ptr<PumpedMainLoop> loop = std::make_shared<PumpedMainLoop>();
    std::shared_ptr<ManualTimerSource> clock = std::make_shared<ManualTimerSource>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    CapturedLog log;

    MachClient::Options options() {
        MachClient::Options o;
        o.delegate = delegate;
        o.portName = name;
        o.bundleId = "org.tessel.overlay";
        o.version = "42";
        o.hostPid = 0;
        o.hostBundleId = "org.gnome.Nautilus";
        o.mainLoop = loop;
        o.timerSource = clock;
        return o;
    }
    template <class Client = TestClient>
    std::shared_ptr<Client> client(MachClient::Options o) {
        return MachClient::make<Client>(std::move(o));
    }
    std::shared_ptr<TestClient> client() { return client(options()); }

    bool pumpUntil(const std::function<bool()>& done) { return loop->runUntil(done, 20s); }
    // A host message queued before this call has been handled once it returns.
    void drain() { loop->drain(); }
};

TEST_F(MachClientTest, HelloCarriesTheEnvelopeAndTheSubclassKeys) {
    StandInHost host(name);
    auto o = options();
    o.userInfo = Json{{"extra", "kept"}, {"version", "replaced"}, {"cmd", "replaced too"}};
    auto c = client<HostKeyClient>(o);
    EXPECT_TRUE(c->helloSent());
    auto hello = host.waitForKind("hello");
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->message, (Json{{"extra", "kept"}, {"version", "42"}, {"cmd", "hello"}, {"host", 4242},
                                    {"bundleId", "org.tessel.overlay"}, {"hostBundleId", "org.gnome.Nautilus"},
                                    {"clientId", ::getpid()}}));
    EXPECT_EQ(hello->peer.pid, ::getpid());
    EXPECT_EQ(log.countContaining("Initializing MachClient"), 1u);
    EXPECT_EQ(c->clientName(), executableName());
}

TEST_F(MachClientTest, EnvelopeKeysReplaceTheMessagesOwn) {
    StandInHost host(name);
    auto o = options();
    o.hostBundleId.reset();
    o.hostPid = 777;
    o.userInfo = Json{{"hostBundleId", "from user info"}};
    auto c = client(o);
    ASSERT_TRUE(c->sendObject(Json{{"clientId", 1}, {"version", "0"}, {"bundleId", "x"}, {"syncDocument", Json{{"url", "file:///a"}}}}));
    auto sent = host.waitForKind("syncDocument");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->message["clientId"], 777);
    EXPECT_EQ(sent->message["version"], "42");
    EXPECT_EQ(sent->message["bundleId"], "org.tessel.overlay");
    EXPECT_FALSE(sent->message.contains("hostBundleId"));
    // A host process id names the client after that process.
    EXPECT_EQ(c->clientId(), 777);
    EXPECT_EQ(c->clientName(), clientNameFor(hostPID()));
    EXPECT_NE(c->clientName().find(" (" + std::to_string(::getpid()) + ")"), std::string::npos);
    // A process without a name is named after this program, and nothing ends.
    EXPECT_EQ(clientNameFor(999999999), executableName() + " (999999999)");
}

TEST_F(MachClientTest, HeartbeatFollowsTheHelloAtFiveThenTwoSeconds) {
    StandInHost host(name);
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    clock->advance(4.9);
    EXPECT_TRUE(host.messagesOf("heartbeat").empty());
    clock->advance(0.1);
    ASSERT_EQ(host.waitForCount("heartbeat", 1), 1u);
    clock->advance(1.9);
    EXPECT_EQ(host.messagesOf("heartbeat").size(), 1u);
    clock->advance(0.1);
    EXPECT_EQ(host.waitForCount("heartbeat", 2), 2u);
    EXPECT_EQ(host.messagesOf("hello").size(), 1u);
    EXPECT_EQ(clock->pending(), 1u);  // never more than one pending heartbeat
}

TEST_F(MachClientTest, WithoutHostHelloRepeatsEverySecondAndTheSixthTickTimesOut) {
    auto c = client();
    EXPECT_FALSE(c->helloSent());
    EXPECT_EQ(log.countContaining("Hello error: MachClientPortError (1)"), 1u);

    clock->advance(5.0);  // tick 1
    for (int tick = 2; tick <= 5; ++tick) clock->advance(1.0);
    drain();
    EXPECT_EQ(c->heartbeats(), 5);
    EXPECT_EQ(c->timeouts, 0);
    clock->advance(1.0);  // tick 6, ten seconds after the start
    drain();
    EXPECT_EQ(c->timeouts, 1);
    EXPECT_EQ(c->suicides, 1);  // the base time-out calls suicide, which ends nothing
    clock->advance(1.0);
    drain();
    EXPECT_EQ(c->timeouts, 2);

    // The host comes up: the next tick's hello goes out, then heartbeats every 2 s; its answer
    // ends the time-outs.
    StandInHost host(name);
    clock->advance(1.0);
    EXPECT_TRUE(c->helloSent());
    ASSERT_TRUE(host.waitForKind("hello"));
    ASSERT_TRUE(pumpUntil([&] { return c->heartbeats() == 0; }));
    int timeouts = c->timeouts;
    clock->advance(1.0);
    EXPECT_TRUE(host.messagesOf("heartbeat").empty());
    clock->advance(1.0);
    ASSERT_TRUE(host.waitForKind("heartbeat"));
    ASSERT_TRUE(pumpUntil([&] { return c->heartbeats() == 0; }));
    drain();
    EXPECT_EQ(c->timeouts, timeouts);
}

TEST_F(MachClientTest, SilentServerTimesOutAtTheSixthTickAndEveryLaterOne) {
    StandInHost host(name);
    host.setAnswerControl(false);
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    clock->advance(5.0);  // tick 1
    for (int tick = 2; tick <= 5; ++tick) clock->advance(2.0);
    drain();
    EXPECT_EQ(c->timeouts, 0);
    clock->advance(2.0);  // tick 6
    drain();
    EXPECT_EQ(c->timeouts, 1);
    clock->advance(2.0);
    drain();
    EXPECT_EQ(c->timeouts, 2);
    // The tick reports before it sends, and sends anyway.
    EXPECT_EQ(host.waitForCount("heartbeat", 7), 7u);

    // Any message is a sign of life: a ping resets the count and is answered.
    ASSERT_TRUE(host.ping());
    drain();
    EXPECT_EQ(c->heartbeats(), 0);
    auto pong = host.waitForKind("pong");
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->message["bundleId"], "org.tessel.overlay");
    EXPECT_EQ(pong->message["clientId"], ::getpid());
    for (int tick = 0; tick < 5; ++tick) clock->advance(2.0);
    drain();
    EXPECT_EQ(c->timeouts, 2);
    EXPECT_EQ(delegate->count(), 0u);
}

TEST_F(MachClientTest, ControlMessagesAndDelegateMessages) {
    StandInHost host(name);
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    clock->advance(5.0);
    clock->advance(2.0);
    ASSERT_EQ(c->heartbeats(), 2);

    // "pong" only resets the count.
    ASSERT_TRUE(host.send(Json{{"cmd", "pong"}}));
    drain();
    EXPECT_EQ(c->heartbeats(), 0);
    EXPECT_EQ(delegate->count(), 0u);

    // No "cmd", or a "cmd" that is no string: the delegate gets the whole object.
    Json request{{"userLogin", Json{{"loggedIn", true}}}, {"extra", 1}};
    ASSERT_TRUE(host.send(request));
    ASSERT_TRUE(host.send(Json{{"cmd", 5}}));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count() == 2; }));
    EXPECT_EQ(delegate->messages[0], request);
    EXPECT_EQ(delegate->messages[1], (Json{{"cmd", 5}}));

    // "suicide" runs the client's suicide on the main loop and ends nothing.
    ASSERT_TRUE(host.suicide());
    ASSERT_TRUE(pumpUntil([&] { return c->suicides == 1; }));
    EXPECT_EQ(log.countContaining("Suicide! bye-bye!"), 1u);
    EXPECT_EQ(delegate->count(), 2u);
}

TEST_F(MachClientTest, DelegateErrorIsReportedOnce) {
    StandInHost host(name);
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    delegate->errorToSet = Error{"TestDomain", 17, "could not decode", Json{{"key", "value"}}};
    ASSERT_TRUE(host.send(Json{{"userLogin", Json{{"loggedIn", false}}}}));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count() == 1; }));
    auto report = host.waitForKind("error");
    ASSERT_TRUE(report);
    Json expected{{"error", "failed to decode respdata"}, {"code", 17}, {"domain", "TestDomain"},
                  {"localizedDescription", "could not decode"}, {"userInfo", Json{{"key", "value"}}}};
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(report->message[key], value) << key;
    EXPECT_FALSE(report->message.contains("cmd"));
    drain();
    EXPECT_EQ(host.messagesOf("error").size(), 1u);
}

TEST_F(MachClientTest, SendFailures) {
    auto c = client();
    std::optional<Error> error;

    // Nothing serves the name: code 1 at once.
    EXPECT_FALSE(c->sendObject(Json{{"a", 1}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "MachClientPortError");
    EXPECT_EQ(error->code, 1);

    StandInHost host(name);
    // Too large for one packet: code 5 naming the size, without any attempt.
    error.reset();
    EXPECT_FALSE(c->sendObject(Json{{"blob", std::string(maxPacketSize, 'x')}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 5);
    EXPECT_GT(error->userInfo["size"].get<std::size_t>(), maxPacketSize);
    EXPECT_NE(error->localizedDescription.find(std::to_string(error->userInfo["size"].get<std::size_t>())), std::string::npos);
    // Text that is no UTF-8 cannot be written: the writer's error, nothing sent.
    error.reset();
    EXPECT_FALSE(c->sendObject(Json{{"title", "\xFF"}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "JSONWriter");
    // Just under the limit goes through as one packet.
    Json big{{"blob", std::string(maxPacketSize - 200, 'y')}};
    EXPECT_TRUE(c->sendObject(big));
    auto received = host.waitFor([](const ipchost::Received& r) { return r.message.contains("blob"); });
    ASSERT_TRUE(received);
    EXPECT_EQ(received->message["blob"].get<std::string>().size(), maxPacketSize - 200);
    EXPECT_TRUE(host.messagesOf("title").empty());
}

TEST_F(MachClientTest, AttemptsTimeOutWhileTheHostAcceptsNothing) {
    auto o = options();
    o.firstAttemptDeadline = 0.05;
    o.laterAttemptDeadline = 0.05;
    StandInHost host(name, 0);
    host.setAccepting(false);
    // Fill the listening queue, so that new connections cannot complete.
    std::vector<int> queued;
    auto path = socketPath(name).string();
    for (int i = 0; i < 64; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        if (r != 0) {
            ::close(fd);
            break;
        }
        queued.push_back(fd);
    }
    auto c = client(o);
    EXPECT_FALSE(c->helloSent());
    std::optional<Error> error;
    EXPECT_FALSE(c->sendObject(Json{{"a", 1}}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "MachClientTimeout");
    EXPECT_EQ(error->code, 4);

    // Once the host accepts again, the next send looks the port up and goes out.
    host.setAccepting(true);
    for (int fd : queued) ::close(fd);
    EXPECT_TRUE(c->sendObject(Json{{"b", 2}}));
    ASSERT_TRUE(host.waitFor([](const ipchost::Received& r) { return r.message.contains("b"); }));
    // The completed connection is also the way back.
    ASSERT_TRUE(host.send(Json{{"back", true}}));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count() == 1; }));
}

TEST_F(MachClientTest, ReconnectsAfterTheHostRestarts) {
    auto host = std::make_unique<StandInHost>(name);
    auto c = client();
    ASSERT_TRUE(host->waitForKind("hello"));
    host.reset();
    // Without reading the closed connection first, the send finds it closed and looks up again.
    std::optional<Error> error;
    EXPECT_FALSE(c->sendObject(Json{{"a", 1}}, &error));
    EXPECT_EQ(error->code, 1);
    host = std::make_unique<StandInHost>(name);
    EXPECT_TRUE(c->sendObject(Json{{"a", 2}}));
    ASSERT_TRUE(host->waitFor([](const ipchost::Received& r) { return r.message.contains("a"); }));
    ASSERT_TRUE(host->send(Json{{"answer", 1}}));
    ASSERT_TRUE(pumpUntil([&] { return delegate->count() == 1; }));

    // A dropped connection seen by the main loop invalidates the port; the next send reconnects.
    host->dropConnections();
    ASSERT_TRUE(pumpUntil([&] { return !c->connected(); }));
    EXPECT_TRUE(c->sendObject(Json{{"c", 3}}));
    ASSERT_TRUE(host->waitFor([](const ipchost::Received& r) { return r.message.contains("c"); }));
    EXPECT_TRUE(c->helloSent());
}

TEST_F(MachClientTest, StopIsFinal) {
    StandInHost host(name);
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    host.setAnswerControl(false);
    for (int tick = 0; tick < 6; ++tick) clock->advance(tick == 0 ? 5.0 : 2.0);
    // A time-out is posted but not yet run when the client stops.
    c->stop();
    drain();
    EXPECT_EQ(c->timeouts, 0);
    EXPECT_TRUE(c->dying());
    EXPECT_EQ(log.countContaining("Stop!"), 1u);

    std::optional<Error> error;
    EXPECT_FALSE(c->sendObject(Json{{"a", 1}}, &error));
    EXPECT_FALSE(error);
    auto sent = host.waitForCount("heartbeat", 6);
    clock->advance(10.0);
    EXPECT_EQ(host.messagesOf("heartbeat").size(), sent);
    host.send(Json{{"userLogin", Json{{"loggedIn", true}}}});
    drain();
    EXPECT_EQ(delegate->count(), 0u);
    EXPECT_EQ(clock->pending(), 0u);
}

TEST_F(MachClientTest, HandlesPacketsOnTheCallingThreadWhenPumped) {
    StandInHost host(name);
    host.on("menuForKind", [](const Json&) {
        return std::vector<StandInHost::Reply>{{toDict(RequestCommands(RequestCommands::menuElements{{MenuElement::newProject{}}})), 0.2}};
    });
    auto c = client();
    ASSERT_TRUE(host.waitForKind("hello"));
    Json request = toDict(RequestCommands(RequestCommands::menuForKind{std::nullopt, {}, FIMenuKind::toolbarItemMenu}));
    request["menuRequestId"] = 7;
    ASSERT_TRUE(c->sendObject(request));
    // The pump reads the client's connection only, not the whole main loop.
    bool answered = c->pump(20.0, [&] { return delegate->count() == 1; });
    ASSERT_TRUE(answered);
    EXPECT_EQ(delegate->last()["menuRequestId"], 7);
    EXPECT_TRUE(makeFromDict<RequestCommands>(delegate->last())->as<RequestCommands::menuElements>());
    // With nothing to come, the pump returns when its time is up.
    EXPECT_FALSE(c->pump(0.05, [&] { return delegate->count() == 2; }));
}

}  // namespace mach_client_tests
