// The file-manager extension module over a monitored folder of 10,000 design documents: from the
// first update_file_info to the last emblem, a host answering every badge request at once, against
// a bare SOCK_SEQPACKET pipeline of 10,000 request/answer exchanges of the same sizes (target: at
// most 3x). The counter "inside_update_ms" is the time spent inside update_file_info (target: at
// most half the bare pipeline). Both sides check that every exchange happened.
#ifdef TESSEL_OVERLAY_MODULE
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <benchmark/benchmark.h>

#include <filemanager/FileManager.h>
#include <tesseloverlay/MachBootstrapServer.h>
#include <tesseloverlay/RequestCommands.h>

#include "BuildFolder.h"

using namespace tesseloverlay;
namespace fs = std::filesystem;

namespace {

constexpr int documents = 10000;
const std::string kIdentifier = "org.tessel.bench.overlay";

std::string projects() { return "/home/user/Tessel Projects"; }
std::string documentPath(int i) {
    return projects() + "/Project " + std::to_string(i % 13) + "/Screens/document " + std::to_string(i) + ".sketch";
}
Data badgeAnswer(const URL& url) {
    return writeJson(toDict(RequestCommands(RequestCommands::badgeResponse{{BadgeItem{url, Badge::modified, "main", "Project"}}})));
}
// A badge request as the extension sends it, envelope included.
std::size_t requestSize() {
    Json m = toDict(RequestCommands(RequestCommands::badge{*URL::fileURL(documentPath(documents / 2))}));
    m["bundleId"] = kIdentifier;
    m["hostBundleId"] = "com.apple.finder";
    m["clientId"] = ::getpid();
    m["version"] = "250";
    m["host"] = ::getpid();
    return writeJson(m).size();
}

struct Host {
    std::shared_ptr<MachServer> server;
    std::map<std::string, Data> answers;
    std::atomic<int> hellos{0};
    std::atomic<int> requests{0};

    explicit Host(const std::string& name) {
        for (int i = 0; i < documents; ++i) {
            auto url = *URL::fileURL(documentPath(i));
            answers[url.absoluteString()] = badgeAnswer(url);
        }
        MachServer::Handlers handlers;
        handlers.message = [this](MachServer::ConnectionId c, const PeerCredentials&, const Json& m) {
            if (auto b = m.find("badge"); b != m.end()) {
                ++requests;
                server->sendPacket(c, answers.at((*b)["url"].get<std::string>()));
            } else if (m.value("cmd", "") == "hello" || m.value("cmd", "") == "heartbeat") {
                ++hellos;
                server->send(c, Json{{"cmd", "pong"}});
            }
        };
        std::string why;
        server = MachServer::start(name, std::move(handlers), &why);
        if (!server) throw std::runtime_error(why);
    }
};

void BM_ModuleBadgesForAFolder(benchmark::State& state) {
    fs::path root = fs::temp_directory_path() / ("bench-overlay-" + std::to_string(::getpid()));
    fs::create_directories(root / "config" / "tessel");
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    std::ofstream(root / "config" / "tessel" / (kIdentifier + ".json"))
        << Json{{"findersync.projectsUrl", URL::fileURL(projects())->absoluteString()}}.dump();
    std::string port = "bench-overlay-" + std::to_string(::getpid());
    Host host(port);
    auto& module = filemanager::LoadedModule::load(benchsupport::inBuildFolder(TESSEL_OVERLAY_MODULE), (root / "module").string(), port, kIdentifier);
    module.initialize();
    filemanager::iterateUntil([&] { return host.hellos > 0; });

    std::vector<NautilusFileInfo*> files;
    for (int i = 0; i < documents; ++i) files.push_back(filemanager::fileInfo(documentPath(i)));
    std::vector<std::shared_ptr<filemanager::Update>> updates(documents);
    double inside = 0, insideCpu = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (auto* f : files) filemanager::stateOf(f).emblems.clear();
        int before = host.requests;
        for (int i = 0; i < documents; ++i) {
            updates[i] = module.updateFileInfo(files[i]);
            inside += updates[i]->callSeconds * 1000;
            insideCpu += updates[i]->callCpuSeconds * 1000;
        }
        // Answers come in request order: the last one completes last.
        filemanager::iterateUntil([&] { return updates.back()->completed; }, 60000);
        int emblems = 0;
        for (int i = 0; i < documents; ++i)
            emblems += updates[i]->completed && filemanager::stateOf(files[i]).emblems.size() == 1;
        if (emblems != documents || host.requests - before != documents) state.SkipWithError("not every document got its emblem");
        ++rounds;
    }
    state.counters["inside_update_ms"] = rounds ? inside / rounds : 0;
    state.counters["inside_update_cpu_ms"] = rounds ? insideCpu / rounds : 0;
    module.shutdown();
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
BENCHMARK(BM_ModuleBadgesForAFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same exchanges with nothing but the sockets: a sender thread, an answering thread, and the
// main thread reading every answer.
void BM_BarePipeline(benchmark::State& state) {
    std::size_t requestBytes = requestSize();
    std::size_t answerBytes = badgeAnswer(*URL::fileURL(documentPath(documents / 2))).size();
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    std::thread echo([&] {
        std::string in(maxPacketSize, '\0');
        std::string out(answerBytes, 'a');
        for (;;) {
            auto n = ::recv(fds[1], in.data(), in.size(), 0);
            if (n <= 0) return;
            ::send(fds[1], out.data(), out.size(), MSG_NOSIGNAL);
        }
    });
    for (auto _ : state) {
        std::thread sender([&] {
            std::string out(requestBytes, 'r');
            for (int i = 0; i < documents; ++i) ::send(fds[0], out.data(), out.size(), MSG_NOSIGNAL);
        });
        std::string in(maxPacketSize, '\0');
        int answers = 0;
        for (int i = 0; i < documents; ++i)
            if (::recv(fds[0], in.data(), in.size(), 0) == static_cast<ssize_t>(answerBytes)) ++answers;
        sender.join();
        if (answers != documents) state.SkipWithError("not every answer arrived");
    }
    state.counters["request_bytes"] = static_cast<double>(requestBytes);
    state.counters["answer_bytes"] = static_cast<double>(answerBytes);
    ::shutdown(fds[0], SHUT_RDWR);
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_BarePipeline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
#else
int main() { return 0; }
#endif
