// "version" of the sketchtool stand-in with the extension preloaded (the runner's probe of every
// installed copy) against the stand-in's own "version" without it: start to exit, output read whole.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "BuildFolder.h"

extern char** environ;

namespace {

#ifdef TESSEL_FAKE_SKETCHTOOL
// Runs the stand-in's "version" and returns its standard output; empty when it did not exit 0.
std::string runVersion(bool preloaded) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        if (std::string(*entry).rfind("LD_PRELOAD=", 0) != 0) environment.emplace_back(*entry);
    if (preloaded) environment.push_back("LD_PRELOAD=" + benchsupport::inBuildFolder(TESSEL_GRAFTWELL_LIBRARY));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = benchsupport::inBuildFolder(TESSEL_FAKE_SKETCHTOOL), command = "version";
    char* argv[] = {program.data(), command.data(), nullptr};

    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = -1;
    int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; spawned == 0 && (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    return out;
}

// Both sides start the same program with the same command; each checks it got its own answer.
void BM_VersionNative(benchmark::State& state) {
    for (auto _ : state)
        if (runVersion(false).rfind("fake-sketchtool Version ", 0) != 0) state.SkipWithError("no version line");
}
void BM_VersionPreloaded(benchmark::State& state) {
    for (auto _ : state) {
        auto out = runVersion(true);
        if (out.rfind("{", 0) != 0 || out.find("\"version\"") == std::string::npos) state.SkipWithError("no metadata");
    }
}
BENCHMARK(BM_VersionNative)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_VersionPreloaded)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();
