// The IPC client against bare SOCK_SEQPACKET exchanges of the same packet sizes:
// - 10,000 badge requests, each answered with a one-item badgeResponse that the delegate decodes,
//   against a bare ping-pong (target: at most 3x);
// - a push of 10,000 badges split under the packet limit and decoded, against sending the same
//   packets and parsing each as plain JSON (at most 2x);
// - one menuForKind answered by 20 menu elements, against a bare ping-pong of the same bytes
//   (at most 3x).
// Both sides of each pair check that they did the same number of exchanges.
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

    explicit Setup(const char* what) : name(portName(what)) {
        MachServer::Handlers handlers;
        // The host's own work is not what is measured: its answers are written beforehand.
        for (int i = 0; i < exchanges; ++i) badgeAnswers[documentURL(i).absoluteString()] = writeJson(badgeAnswer(documentURL(i)));
        menuAnswer = writeJson(toDict(RequestCommands(RequestCommands::menuElements{twentyElements()})));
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
        client->stop();
        server->stop();
    }
    // The bytes of a message as the client sends it.
    std::size_t sentSize(const Json& object) {
        Json m = object;
        m["bundleId"] = "org.tessel.overlay";
        m["hostBundleId"] = "org.gnome.Nautilus";
        m["clientId"] = ::getpid();
        m["version"] = "1";
        return writeJson(m).size();
    }
};

// A bare exchange: the echo side answers each packet with one of `answerSize` bytes.
struct BarePair {
    int fds[2];
    std::thread echo;
    BarePair(std::size_t answerSize) {
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
        echo = std::thread([this, answerSize] {
            std::string in(maxPacketSize, '\0');
            std::string out(answerSize, 'a');
            for (;;) {
                auto n = ::recv(fds[1], in.data(), in.size(), 0);
                if (n <= 0) return;
                ::send(fds[1], out.data(), out.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~BarePair() {
        ::shutdown(fds[0], SHUT_RDWR);
        echo.join();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    std::size_t exchange(const std::string& request, std::string& answer) {
        ::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
        answer.resize(maxPacketSize);
        auto n = ::recv(fds[0], answer.data(), answer.size(), 0);
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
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

void BM_BadgeRequestsBarePingPong(benchmark::State& state) {
    Setup sizes("badge-sizes");
    std::size_t requestSize = sizes.sentSize(toDict(RequestCommands(RequestCommands::badge{documentURL(5000)})));
    std::size_t answerSize = writeJson(badgeAnswer(documentURL(5000))).size();
    BarePair pair(answerSize);
    std::string request(requestSize, 'r'), answer;
    for (auto _ : state) {
        std::size_t answered = 0;
        for (int i = 0; i < exchanges; ++i)
            if (pair.exchange(request, answer) == answerSize) ++answered;
        if (answered != exchanges) state.SkipWithError("not every request was answered");
    }
    state.counters["exchanges"] = exchanges;
}
BENCHMARK(BM_BadgeRequestsBarePingPong)->Unit(benchmark::kMillisecond)->Iterations(3);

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

void BM_BadgePushBareWithParse(benchmark::State& state) {
    std::vector<std::string> packets;
    for (const auto& m : splitBadgeResponse(pushedBadges())) packets.push_back(writeJson(m));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    int size = static_cast<int>(8 * maxPacketSize);  // as the server end asks for
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    for (auto _ : state) {
        std::thread push([&] {
            for (const auto& p : packets) ::send(fds[0], p.data(), p.size(), MSG_NOSIGNAL);
        });
        std::string in(maxPacketSize, '\0');
        std::size_t items = 0;
        for (std::size_t k = 0; k < packets.size(); ++k) {
            auto n = ::recv(fds[1], in.data(), in.size(), 0);
            auto j = nlohmann::json::parse(in.data(), in.data() + n);
            items += j["badgeResponse"]["badges"].size();
        }
        push.join();
        if (items != static_cast<std::size_t>(exchanges)) state.SkipWithError("not every badge arrived");
    }
    state.counters["packets"] = static_cast<double>(packets.size());
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BadgePushBareWithParse)->Unit(benchmark::kMillisecond)->Iterations(5);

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

void BM_MenuRoundTripBarePingPong(benchmark::State& state) {
    Setup sizes("menu-sizes");
    std::size_t requestSize = sizes.sentSize(toDict(RequestCommands(RequestCommands::menuForKind{
        documentURL(1), {documentURL(1), documentURL(2)}, FIMenuKind::contextualMenuForItems})));
    std::size_t answerSize = writeJson(toDict(RequestCommands(RequestCommands::menuElements{twentyElements()}))).size();
    BarePair pair(answerSize);
    std::string request(requestSize, 'r'), answer;
    for (auto _ : state)
        if (pair.exchange(request, answer) != answerSize) state.SkipWithError("the answer did not arrive");
}
BENCHMARK(BM_MenuRoundTripBarePingPong)->Unit(benchmark::kMicrosecond);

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
