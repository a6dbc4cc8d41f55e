// The file-manager extension module over a monitored folder of 10,000 design documents: from the
// first update_file_info to the last emblem, a host answering every badge request at once, against
// a raw SOCK_SEQPACKET pipeline of the same 10,000 exchanges (target: at most 2x). The pipeline does
// what the module and its host must do in any case, inside the timing: a sender thread encodes each
// request with the envelope the module adds, a host thread parses it and answers with the same
// prepared answer as the host's handler, and the reading thread parses and decodes every answer. The
// counter "inside_update_ms" is the time spent inside update_file_info, what the file manager waits
// for. Both sides check that every exchange happened.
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
Data badgeRequest(const URL& url) {
    Json m = toDict(RequestCommands(RequestCommands::badge{url}));
    m["bundleId"] = kIdentifier;
    m["hostBundleId"] = "com.apple.finder";  // the file manager's identifier in messages
    m["clientId"] = ::getpid();
    m["version"] = "250";
    m["host"] = ::getpid();
    return writeJson(m);
}

// The answers of the host, written beforehand (on both sides the host's own work is not measured).
std::map<std::string, Data> preparedAnswers() {
    std::map<std::string, Data> answers;
    for (int i = 0; i < documents; ++i) {
        auto url = *URL::fileURL(documentPath(i));
        answers[url.absoluteString()] = badgeAnswer(url);
    }
    return answers;
}

struct Host {
    std::shared_ptr<MachServer> server;
    std::map<std::string, Data> answers = preparedAnswers();
    std::atomic<int> hellos{0};
    std::atomic<int> requests{0};

    explicit Host(const std::string& name) {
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

// The module's folder and settings, made once and removed when the program ends: the module is
// loaded once per process and reads its bundle and settings at every start, so that a later run
// (a repetition) starts it from the same folder.
struct ModuleWorld {
    fs::path root = fs::temp_directory_path() / ("bench-overlay-" + std::to_string(::getpid()));
    std::string port = "bench-overlay-" + std::to_string(::getpid());
    ModuleWorld() {
        fs::create_directories(root / "config" / "tessel");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        std::ofstream(root / "config" / "tessel" / (kIdentifier + ".json"))
            << Json{{"findersync.projectsUrl", URL::fileURL(projects())->absoluteString()}}.dump();
    }
    ~ModuleWorld() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    filemanager::LoadedModule& module() const {
        return filemanager::LoadedModule::load(benchsupport::inBuildFolder(TESSEL_OVERLAY_MODULE), (root / "module").string(), port, kIdentifier);
    }
};

const ModuleWorld& moduleWorld() {
    static const ModuleWorld world;
    return world;
}

void BM_ModuleBadgesForAFolder(benchmark::State& state) {
    const ModuleWorld& world = moduleWorld();
    Host host(world.port);
    auto& module = world.module();
    module.initialize();
    if (!filemanager::iterateUntil([&] { return host.hellos > 0; })) {
        module.shutdown();
        state.SkipWithError("the module did not say hello");
        return;
    }

    std::vector<NautilusFileInfo*> files;
    for (int i = 0; i < documents; ++i) files.push_back(filemanager::fileInfo(documentPath(i)));
    std::vector<std::shared_ptr<filemanager::Update>> updates(documents);
    double inside = 0;
    int rounds = 0;
    for (auto _ : state) {
        for (auto* f : files) filemanager::stateOf(f).emblems.clear();
        int before = host.requests;
        for (int i = 0; i < documents; ++i) {
            updates[i] = module.updateFileInfo(files[i]);
            inside += updates[i]->callSeconds * 1000;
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
    module.shutdown();
}
BENCHMARK(BM_ModuleBadgesForAFolder)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same exchanges on a raw socket pair: a sender thread that encodes the requests, a host thread
// that parses each and answers it, and the main thread parsing and decoding every answer.
void BM_RawPipeline(benchmark::State& state) {
    const auto answers = preparedAnswers();
    std::vector<URL> urls;
    for (int i = 0; i < documents; ++i) urls.push_back(*URL::fileURL(documentPath(i)));
    int fds[2];
    ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds);
    std::thread host([&] {
        std::string in(maxPacketSize, '\0');
        for (;;) {
            auto n = ::recv(fds[1], in.data(), in.size(), 0);
            if (n <= 0) return;
            Json m = parseJson(std::string_view(in.data(), static_cast<std::size_t>(n)));
            if (auto b = m.find("badge"); b != m.end()) {
                const Data& answer = answers.at((*b)["url"].get<std::string>());
                ::send(fds[1], answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    });
    for (auto _ : state) {
        std::thread sender([&] {
            for (const URL& url : urls) {
                Data request = badgeRequest(url);
                ::send(fds[0], request.data(), request.size(), MSG_NOSIGNAL);
            }
        });
        std::string in(maxPacketSize, '\0');
        int badged = 0;
        for (int i = 0; i < documents; ++i) {
            auto n = ::recv(fds[0], in.data(), in.size(), 0);
            if (n <= 0) break;
            if (auto r = makeFromDict<RequestCommands>(parseJson(std::string_view(in.data(), static_cast<std::size_t>(n)))))
                if (auto* b = r->as<RequestCommands::badgeResponse>()) badged += static_cast<int>(b->badges.size());
        }
        sender.join();
        if (badged != documents) state.SkipWithError("not every answer arrived");
    }
    ::shutdown(fds[0], SHUT_RDWR);
    host.join();
    ::close(fds[0]);
    ::close(fds[1]);
}
BENCHMARK(BM_RawPipeline)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
#else
int main() { return 0; }
#endif
