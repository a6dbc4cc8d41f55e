// The tool runner against the same git commands, the same arguments in the same folder, spawned
// directly (no shell) with their output read whole: a 20 MB blob captured whole, and 100 short runs.
// Both sides check what git printed.
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <benchmark/benchmark.h>

#include <cli/RunTaskOperation.h>

#include "Spawn.h"

namespace runner_bench {

namespace fs = std::filesystem;

struct Repo {
    fs::path path;
    std::string blob;
    std::string head;  // with its line feed, as rev-parse prints it
    Repo() {
        std::string pattern = (fs::temp_directory_path() / "bench-runner-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
        std::string data(20 * 1024 * 1024, '\0');
        std::mt19937 random(1);
        for (auto& c : data) c = static_cast<char>(random());
        std::ofstream(path / "blob.bin", std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        auto q = "'" + path.string() + "'";
        if (std::system(("git init -q " + q).c_str()) != 0) std::abort();
        benchsupport::withoutAutomaticGc(path.string());
        std::string setup = "cd " + q + " && git add blob.bin && git -c user.name=b -c user.email=b@b commit -qm b";
        if (std::system(setup.c_str()) != 0) std::abort();
        blob = shell("git -C " + q + " rev-parse HEAD:blob.bin");
        blob.pop_back();
        head = shell("git -C " + q + " rev-parse HEAD");
    }
    ~Repo() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    static std::string shell(const std::string& command) {
        std::string out;
        FILE* pipe = ::popen(command.c_str(), "r");
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        ::pclose(pipe);
        return out;
    }
    std::string run(std::vector<std::string> args) const {
        auto op = std::make_shared<cli::RunTaskOperationBase<cli::Bytes>>(
            "/usr/bin/git", std::move(args), std::nullopt, std::map<std::string, fundix::URL>{}, std::vector<std::string>{},
            fundix::URL::fileURL(path.string(), true));
        op->enqueue();
        op->waitUntilFinished(std::chrono::seconds(120));
        return op->getResult();
    }
    // The anchor: the same arguments in the same folder, without the runner.
    std::string spawn(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{"/usr/bin/git"};
        argv.insert(argv.end(), args.begin(), args.end());
        return benchsupport::outputOf(argv, path.string());
    }
};

Repo& repo() {
    static Repo r;
    return r;
}

// Each benchmark makes the repository (once per process) before its timed loop.
void BM_RunnerCatFile(benchmark::State& state) {
    repo();
    for (auto _ : state) {
        auto out = repo().run({"cat-file", "-p", repo().blob});
        if (out.size() != 20u * 1024 * 1024) state.SkipWithError("short output");
    }
}
void BM_SpawnCatFile(benchmark::State& state) {
    repo();
    for (auto _ : state) {
        auto out = repo().spawn({"cat-file", "-p", repo().blob});
        if (out.size() != 20u * 1024 * 1024) state.SkipWithError("short output");
    }
}
void BM_Runner100RevParse(benchmark::State& state) {
    repo();
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            if (repo().run({"rev-parse", "HEAD"}) != repo().head) state.SkipWithError("wrong revision");
}
void BM_Spawn100RevParse(benchmark::State& state) {
    repo();
    for (auto _ : state)
        for (int i = 0; i < 100; ++i)
            if (repo().spawn({"rev-parse", "HEAD"}) != repo().head) state.SkipWithError("wrong revision");
}

BENCHMARK(BM_RunnerCatFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpawnCatFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Runner100RevParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spawn100RevParse)->Unit(benchmark::kMillisecond);

}  // namespace runner_bench
