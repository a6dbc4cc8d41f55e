// The IPC client against raw SOCK_SEQPACKET exchanges of the same JSON:
// - 10,000 badge requests, each answered with a one-item badgeResponse that the delegate decodes;
// - a push of 10,000 badges split under the packet limit and decoded;
// - one menuForKind answered by 20 menu elements (target for each: at most 1.5x).
// The raw side does what the client and its host must do in any case, inside the timing: it encodes
// each request with the envelope the client adds, its host thread parses the request and answers it
// with the same prepared answer as the server's handler, and the answer is parsed and decoded as the
// delegate decodes it; a push is split and encoded on the sending side. What is left is the port's
// own cost. Both sides of each pair check that they did the same number of exchanges.
#include <tesseloverlay/MachBootstrapServer.h>
#include <tesseloverlay/MachClient.h>
#include <tesseloverlay/RequestCommands.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>

using namespace tesseloverlay;

namespace {

constexpr int exchanges = 10000;

std::string portName(const char* what) { return std::string("bench-") + what + "-" + std::to_string(::getpid()); }

URL documentURL(int i) { return *URL::fileURL("/home/user/Tessel/Project " + std::to_string(i % 13) + "/Screens/document " + std::to_string(i) + ".sketch"); }

Json badgeAnswer(const URL& url) {
    return toDict(RequestCommands(RequestCommands::badgeResponse{{BadgeItem{url, Badge::modified, "main", "Project"}}}));
}

std::vector<MenuElement> twentyElements() {
    std::vector<MenuElement> elements;
    for (int i = 0; i < 20; ++i) {
        if (i % 4 == 0) elements.push_back(MenuElement::sync{"Sync " + std::to_string(i) + " changes", "local-" + std::to_string(i)});
        else if (i % 4 == 1) elements.push_back(MenuElement::branch{"feature/" + std::to_string(i), "local", "refs/heads/feature/" + std::to_string(i)});
        else if (i % 4 == 2) elements.push_back(MenuElement::showFileHistory{documentURL(i)});
        else elements.push_back(MenuElement::simple{"More", {MenuElement::discardChanges{{documentURL(i)}, true}, MenuElement::report{{documentURL(i)}}}});
    }
    return elements;
}

struct Counting : MachClientDelegate {
    std::size_t messages = 0;
    std::size_t badges = 0;
    std::size_t elements = 0;
    bool handleMessage(const Json& m, std::optional<Error>&) override {
        ++messages;
        if (auto r = makeFromDict<RequestCommands>(m)) {
            if (auto* b = r->as<RequestCommands::badgeResponse>()) badges += b->badges.size();
            if (auto* e = r->as<RequestCommands::menuElements>()) elements += e->elements.size();
        }
        return true;
    }
};

// A server that answers badge and menu requests at once, and a client on a pumped loop.
struct Setup {
    std::string name;
    std::shared_ptr<MachServer> server;
    std::shared_ptr<PumpedMainLoop> loop = std::make_shared<PumpedMainLoop>();
    std::shared_ptr<Counting> delegate = std::make_shared<Counting>();
    std::shared_ptr<MachClient> client;
    std::atomic<MachServer::ConnectionId> latest{0};
    std::map<std::string, Data> badgeAnswers;
    Data menuAnswer;

    // The host's own work is not what is measured: its answers are written beforehand, on both sides.
    Setup() {
        for (int i = 0; i < exchanges; ++i) badgeAnswers[documentURL(i).absoluteString()] = writeJson(badgeAnswer(documentURL(i)));
        menuAnswer = writeJson(toDict(RequestCommands(RequestCommands::menuElements{twentyElements()})));
    }
    explicit Setup(const char* what) : Setup() {
        name = portName(what);
        MachServer::Handlers handlers;
        handlers.message = [this](MachServer::ConnectionId c, const PeerCredentials&, const Json& m) {
            latest = c;
            if (auto b = m.find("badge"); b != m.end()) server->sendPacket(c, badgeAnswers.at((*b)["url"].get<std::string>()));
            if (m.contains("menuForKind")) server->sendPacket(c, menuAnswer);
        };
        std::string why;
        server = MachServer::start(name, std::move(handlers), &why);
        MachClient::Options o;
        o.delegate = delegate;
        o.portName = name;
        o.bundleId = "org.tessel.overlay";
        o.version = "1";
        o.hostBundleId = "org.gnome.Nautilus";
        o.mainLoop = loop;
        o.timerSource = std::make_shared<ManualTimerSource>();
        client = MachClient::make<MachClient>(o);
        while (latest == 0) std::this_thread::yield();  // the hello has arrived
    }
    ~Setup() {
        if (client) client->stop();
        if (server) server->stop();
    }
    // A message with the envelope keys the client adds.
    static Json withEnvelope(const Json& object) {
        Json m = object;
        m["bundleId"] = "org.tessel.overlay";
        m["hostBundleId"] = "org.gnome.Nautilus";
        m["clientId"] = ::getpid();
        m["version"] = "1";
        return m;
    }
};

// The anchor's host: the other end of a socket pair, on a thread of its own, which parses every
// request and answers it as the server's handler does, with the same prepared answers.
struct RawHost {
    int fds[2];
    std::thread thread;
    const Setup& answers;
    explicit RawHost(const Setup& s) : answers(s) {
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        thread = std::thread([this] {
            std::string in(maxPacketSize, '\0');
            for (;;) {
                auto n = ::recv(fds[1], in.data(), in.size(), 0);
                if (n <= 0) return;
                Json m = parseJson(std::string_view(in.data(), static_cast<std::size_t>(n)));
                if (auto b = m.find("badge"); b != m.end()) send(fds[1], answers.badgeAnswers.at((*b)["url"].get<std::string>()));
                if (m.contains("menuForKind")) send(fds[1], answers.menuAnswer);
            }
        });
    }
    ~RawHost() {
        ::shutdown(fds[0], SHUT_RDWR);
        thread.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    static void send(int fd, const std::string& packet) { ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL); }

    // One request as the client sends it, envelope included, and its answer as the delegate reads it.
    std::optional<RequestCommands> exchange(const Json& request) {
        send(fds[0], writeJson(Setup::withEnvelope(request)));
        answer.resize(maxPacketSize);
        auto n = ::recv(fds[0], answer.data(), answer.size(), 0);
        if (n <= 0) return std::nullopt;
        return makeFromDict<RequestCommands>(parseJson(std::string_view(answer.data(), static_cast<std::size_t>(n))));
    }
    std::string answer;
};

void BM_BadgeRequestsThroughClient(benchmark::State& state) {
    Setup s("badges");
    for (auto _ : state) {
        s.delegate->badges = 0;
        for (int i = 0; i < exchanges; ++i) {
            s.client->sendObject(toDict(RequestCommands(RequestCommands::badge{documentURL(i)})));
            std::size_t want = static_cast<std::size_t>(i) + 1;
            s.client->pump(10.0, [&] { return s.delegate->badges == want; });
        }
        if (s.delegate->badges != exchanges) state.SkipWithError("not every request was answered");
    }
    state.counters["exchanges"] = exchanges;
}
BENCHMARK(BM_BadgeRequestsThroughClient)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BadgeRequestsRawSocket(benchmark::State& state) {
    Setup answers;
    RawHost host(answers);
    std::size_t badges = 0;
    for (auto _ : state) {
        badges = 0;
        for (int i = 0; i < exchanges; ++i)
            if (auto r = host.exchange(toDict(RequestCommands(RequestCommands::badge{documentURL(i)}))))
                if (auto* b = r->as<RequestCommands::badgeResponse>()) badges += b->badges.size();
        if (badges != exchanges) state.SkipWithError("not every request was answered");
    }
    state.counters["exchanges"] = exchanges;
}
BENCHMARK(BM_BadgeRequestsRawSocket)->Unit(benchmark::kMillisecond)->Iterations(3);

std::vector<BadgeItem> pushedBadges() {
    std::vector<BadgeItem> badges;
    for (int i = 0; i < exchanges; ++i) badges.push_back(BadgeItem{documentURL(i), allBadges[i % 10], "main", "Project"});
    return badges;
}

void BM_BadgePushThroughClient(benchmark::State& state) {
    Setup s("push");
    auto badges = pushedBadges();
    for (auto _ : state) {
        s.delegate->badges = 0;
        std::thread push([&] { s.server->sendBadges(s.latest, badges); });
        s.client->pump(30.0, [&] { return s.delegate->badges == badges.size(); });
        push.join();
        if (s.delegate->badges != badges.size()) state.SkipWithError("not every badge arrived");
    }
    state.counters["packets"] = static_cast<double>(splitBadgeResponse(badges).size());
}
BENCHMARK(BM_BadgePushThroughClient)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same badges split and encoded on the sending thread, parsed and decoded on the receiving one.
void BM_BadgePushRawSocket(benchmark::State& state) {
    const auto badges = pushedBadges();
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    int size = static_cast<int>(8 * maxPacketSize);  // as the server end asks for
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    std::size_t packets = 0;
    for (auto _ : state) {
        std::atomic<std::size_t> sent{0};
        std::thread push([&] {
            for (const auto& p : splitBadgeResponseTexts(badges)) {
                ::send(fds[0], p.data(), p.size(), MSG_NOSIGNAL);
                ++sent;
            }
            ::send(fds[0], "", 0, MSG_NOSIGNAL);  // the end of the push
        });
        std::string in(maxPacketSize, '\0');
        std::size_t items = 0;
        packets = 0;
        for (;;) {
            auto n = ::recv(fds[1], in.data(), in.size(), 0);
            if (n <= 0) break;
            ++packets;
            if (auto r = makeFromDict<RequestCommands>(parseJson(std::string_view(in.data(), static_cast<std::size_t>(n)))))
                if (auto* b = r->as<RequestCommands::badgeResponse>()) items += b->badges.size();
        }
        push.join();
        if (items != badges.size() || packets != sent) state.SkipWithError("not every badge arrived");
    }
    state.counters["packets"] = static_cast<double>(packets);
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BadgePushRawSocket)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MenuRoundTripThroughClient(benchmark::State& state) {
    Setup s("menu");
    Json request = toDict(RequestCommands(RequestCommands::menuForKind{documentURL(1), {documentURL(1), documentURL(2)},
                                                                       FIMenuKind::contextualMenuForItems}));
    std::size_t rounds = 0;
    for (auto _ : state) {
        s.delegate->elements = 0;
        s.client->sendObject(request);
        s.client->pump(10.0, [&] { return s.delegate->elements == 20; });
        if (s.delegate->elements != 20) state.SkipWithError("the menu did not arrive");
        ++rounds;
    }
    state.counters["rounds"] = static_cast<double>(rounds);
}
BENCHMARK(BM_MenuRoundTripThroughClient)->Unit(benchmark::kMicrosecond);

void BM_MenuRoundTripRawSocket(benchmark::State& state) {
    Setup answers;
    RawHost host(answers);
    const Json request = toDict(RequestCommands(RequestCommands::menuForKind{documentURL(1), {documentURL(1), documentURL(2)},
                                                                             FIMenuKind::contextualMenuForItems}));
    for (auto _ : state) {
        auto r = host.exchange(request);
        auto* menu = r ? r->as<RequestCommands::menuElements>() : nullptr;
        if (!menu || menu->elements.size() != 20) state.SkipWithError("the menu did not arrive");
    }
}
BENCHMARK(BM_MenuRoundTripRawSocket)->Unit(benchmark::kMicrosecond);

// What the client's side of the menu round trip spends on the answer alone: parsing its text and
// decoding the elements (the bare exchange does neither).
void BM_MenuAnswerParseAndDecode(benchmark::State& state) {
    Data answer = writeJson(toDict(RequestCommands(RequestCommands::menuElements{twentyElements()})));
    for (auto _ : state) {
        auto request = makeFromDict<RequestCommands>(parseJson(answer));
        if (!request || request->as<RequestCommands::menuElements>()->elements.size() != 20) state.SkipWithError("no menu");
    }
    state.counters["bytes"] = static_cast<double>(answer.size());
}
BENCHMARK(BM_MenuAnswerParseAndDecode)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
