// The web-service client against raw libcurl on the same loopback server, in the same process:
// 500 concurrent small JSON GETs through request operations against one multi handle driving 500
// easy handles (both with the session's connection limits) (each answer names the request it answers, and both sides check every one); a 256 MiB download into a file against a raw libcurl download into a file (with the
// peak memory growth of each); a 128 MiB file upload against a raw libcurl upload of the same file.
// Every iteration checks that each side moved all the bytes. The raw side asks for the same content
// encodings as the session (the server compresses what it may), so both sides get the same answers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <fundix/Coding.h>
#include <tesselapi/API.h>

#include "../tests/support/LoopbackListen.h"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t smallCount = 500;
constexpr std::size_t downloadSize = 256u << 20;
constexpr std::size_t uploadSize = 128u << 20;

// The small answer to request `i` (its "id").
std::string smallBody(const std::string& i) {
    return R"({"data": {"id": ")" + i + R"(", "name": "Design System", "members": [1, 2, 3]}})";
}

// Serves the small answer, streams the large one without holding it, and counts uploaded bytes.
struct Server {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<std::size_t> uploaded{0};
    Server() {
        // Enough workers for the concurrent side, and no idle keep-alive connection holding one.
        server.new_task_queue = [] { return new httplib::ThreadPool(64); };
        server.set_keep_alive_max_count(1);
        server.Get("/small", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(smallBody(req.get_param_value("i")), "application/json");
        });
        server.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(downloadSize, "application/octet-stream",
                                     [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         static const std::string chunk(1 << 16, 'b');
                                         std::size_t n = std::min(length, chunk.size());
                                         sink.write(chunk.data(), n);
                                         (void)offset;
                                         return true;
                                     });
        });
        server.Post("/upload", [this](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
            std::size_t total = 0;
            reader([&](const char*, std::size_t length) {
                total += length;
                return true;
            });
            uploaded = total;
            res.set_content("{}", "application/json");
        });
        // 500 simultaneous connects need an accept queue far longer than the library's own.
        port = nettest::bindLoopbackWithBacklog(server);
        thread = std::thread([this] { server.listen_after_bind(); });
        nettest::waitUntilListening(server);
    }
    ~Server() {
        server.stop();
        thread.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

Server& server() {
    static Server s;
    return s;
}

struct Base final : tesselapi::WithBaseURL {
    fundix::URL baseURL() const override { return *fundix::URL::parse(server().url("/")); }
};

std::shared_ptr<tesselapi::API> client() {
    static auto api = [] {
        tesselapi::APISettings settings;
        settings.context = std::make_shared<Base>();
        settings.session.useSystemProxy = false;
        return tesselapi::API::make(settings);
    }();
    return api;
}

// The file both upload benchmarks send, written for one benchmark and removed when it ends.
struct UploadFile {
    fs::path path = fs::temp_directory_path() / ("bench-api-upload-" + std::to_string(::getpid()));
    UploadFile() {
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1 << 20, 'u');
        for (std::size_t i = 0; i < uploadSize / chunk.size(); ++i) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    ~UploadFile() {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
};

// Peak resident memory since the last reset, minus the resident memory at the reset, in MiB.
struct PeakMemory {
    long startKiB = 0;
    void reset() {
        std::ofstream("/proc/self/clear_refs") << "5";
        startKiB = read("VmRSS:");
    }
    double growthMiB() const { return static_cast<double>(read("VmHWM:") - startKiB) / 1024.0; }
    static long read(const char* key) {
        std::ifstream in("/proc/self/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
        return 0;
    }
};

// What both sides must get for request `i`: the inner object of its answer.
fundix::Json expectedSmall(std::size_t i) { return fundix::parseJson(smallBody(std::to_string(i)))["data"]; }

// One round of the small GETs through request operations; empty when every answer was right.
std::optional<std::string> sessionRound(tesselapi::API& api) {
    std::vector<fundix::ResultOperationPtr<tesselapi::JSONObject>> ops;
    for (std::size_t i = 0; i < smallCount; ++i) {
        fundix::Json parameters = {{"i", std::to_string(i)}};
        ops.push_back(api.runRequest(std::make_shared<tesselapi::DictionaryRequest>(tesselapi::RequestArguments{
            .endpoint = "/small", .method = tesselapi::APIMethod::get, .parameters = parameters,
            .headers = tesselapi::Headers{}, .payload = std::nullopt, .userRequired = false})));
        ops.back()->run();
    }
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < smallCount; ++i) {
        auto& op = ops[i];
        op->waitUntilFinished(std::chrono::minutes(2));
        if (!failure && (!op->succeeded() || op->getResult() != expectedSmall(i)))
            failure = op->error() ? op->error()->description() : "wrong answer";
    }
    return failure;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// The same round on one multi handle driving an easy handle per request.
std::optional<std::string> rawRound(CURLM* multi) {
    std::vector<CURL*> handles;
    std::vector<std::string> bodies(smallCount);
    for (std::size_t i = 0; i < smallCount; ++i) {
        CURL* easy = curl_easy_init();
        std::string url = server().url("/small?i=" + std::to_string(i));
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[i]);
        curl_multi_add_handle(multi, easy);
        handles.push_back(easy);
    }
    int running = 1;
    while (running) {
        curl_multi_perform(multi, &running);
        if (running) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    std::optional<std::string> failure;
    for (std::size_t i = 0; i < smallCount; ++i) {
        // Parsed as the session parses, so both sides are held to the same answer.
        fundix::Json answer = fundix::Json::parse(bodies[i], nullptr, false);
        if (!failure && (!answer.is_object() || !answer.contains("data") || answer["data"] != expectedSmall(i)))
            failure = "raw request failed";
        curl_multi_remove_handle(multi, handles[i]);
        curl_easy_cleanup(handles[i]);
    }
    return failure;
}

// Each side first runs one untimed round, so that neither pays for starting the server's workers,
// the session's thread or the first connections.
void BM_DictionaryRequests500(benchmark::State& state) {
    auto api = client();
    if (auto failure = sessionRound(*api)) return state.SkipWithError(failure->c_str());
    for (auto _ : state) {
        if (auto failure = sessionRound(*api)) {
            state.SkipWithError(failure->c_str());
            break;
        }
    }
}

void BM_RawMultiGets500(benchmark::State& state) {
    CURLM* multi = curl_multi_init();
    // The session's own connection limits, so both sides open the same connections.
    const tesselapi::SessionConfiguration limits;
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, limits.maxConnectionsPerHost);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, limits.maxTotalConnections);
    std::optional<std::string> failure = rawRound(multi);
    for (auto _ : state) {
        if (failure) break;
        failure = rawRound(multi);
    }
    if (failure) state.SkipWithError(failure->c_str());
    curl_multi_cleanup(multi);
}

void BM_DownloadRequest256MiB(benchmark::State& state) {
    auto api = client();
    PeakMemory peak;
    double growth = 0;
    for (auto _ : state) {
        peak.reset();
        auto op = api->runRequest(std::make_shared<tesselapi::DownloadRequest>(tesselapi::RequestArguments{
            .endpoint = "/big", .method = tesselapi::APIMethod::get, .parameters = std::nullopt,
            .headers = tesselapi::Headers{}, .payload = std::nullopt, .userRequired = false}));
        op->run();
        op->waitUntilFinished(std::chrono::minutes(5));
        growth = std::max(growth, peak.growthMiB());
        if (!op->succeeded()) {
            state.SkipWithError("download failed");
            break;
        }
        fs::path file = op->getResult().path();
        if (fs::file_size(file) != downloadSize) state.SkipWithError("download incomplete");
        fs::remove(file);
    }
    state.counters["peakGrowthMiB"] = growth;
}

size_t writeFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

void BM_RawDownload256MiB(benchmark::State& state) {
    std::string url = server().url("/big");
    PeakMemory peak;
    double growth = 0;
    for (auto _ : state) {
        peak.reset();
        fs::path path = fs::temp_directory_path() / ("bench-api-raw-" + std::to_string(::getpid()));
        FILE* file = std::fopen(path.c_str(), "wb");
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeFile);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
        CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        std::fclose(file);
        growth = std::max(growth, peak.growthMiB());
        if (code != CURLE_OK || fs::file_size(path) != downloadSize) state.SkipWithError("raw download failed");
        fs::remove(path);
    }
    state.counters["peakGrowthMiB"] = growth;
}

void BM_UploadFileRequest128MiB(benchmark::State& state) {
    auto api = client();
    const UploadFile upload;
    auto file = fundix::URL::fileURL(upload.path.string());
    for (auto _ : state) {
        server().uploaded = 0;
        auto op = api->runRequest(std::make_shared<tesselapi::UploadFileRequest>("/upload", file, false));
        op->run();
        op->waitUntilFinished(std::chrono::minutes(5));
        if (!op->succeeded() || server().uploaded != uploadSize) state.SkipWithError("upload failed");
    }
}

size_t readFile(char* buffer, size_t size, size_t count, void* user) {
    return std::fread(buffer, size, count, static_cast<FILE*>(user)) * size;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

void BM_RawUpload128MiB(benchmark::State& state) {
    std::string url = server().url("/upload");
    const UploadFile upload;
    const fs::path& path = upload.path;
    for (auto _ : state) {
        server().uploaded = 0;
        FILE* file = std::fopen(path.c_str(), "rb");
        CURL* easy = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(easy, CURLOPT_READDATA, file);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(uploadSize));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard);
        CURLcode code = curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        std::fclose(file);
        if (code != CURLE_OK || server().uploaded != uploadSize) state.SkipWithError("raw upload failed");
    }
}

}  // namespace

BENCHMARK(BM_DictionaryRequests500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_RawMultiGets500)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
BENCHMARK(BM_DownloadRequest256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_RawDownload256MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_UploadFileRequest128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);
BENCHMARK(BM_RawUpload128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

BENCHMARK_MAIN();
