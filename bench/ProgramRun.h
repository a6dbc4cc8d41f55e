#pragma once
// A program run as a user runs it: with the environment plus some variables, text on its standard
// input, both outputs collected, its time from start to exit and its peak memory (the child's
// maximum resident set, from `wait4`). What the whole-program benchmarks run `tessel` and git with.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "BuildFolder.h"

extern char** environ;

namespace benchsupport {

struct Run {
    int status = -1;
    std::string out;
    std::string err;
    double seconds = 0;
    double megabytes = 0;  // the child's peak resident set
};

// Runs a program with the environment plus `extra` and `input` on its standard input; its output,
// time from start to exit and peak memory.
inline Run runProgram(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {}, const std::string& input = {}) {
    std::vector<std::string> envText;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        if (!extra.contains(text.substr(0, text.find('=')))) envText.push_back(text);
    }
    for (const auto& [key, value] : extra) envText.push_back(key + "=" + value);
    std::vector<char*> envp, args;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (auto& text : argText) args.push_back(text.data());
    args.push_back(nullptr);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = -1;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0) throw std::runtime_error("cannot start " + argv[0]);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) throw std::runtime_error("write");
    ::close(in[1]);
    Run run;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    char buffer[65536];
    for (int open = 2; open > 0;) {
        ::poll(fds, 2, -1);
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.megabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline Run mustRun(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extra = {}, const std::string& input = {}) {
    auto run = runProgram(argv, extra, input);
    if (run.status != 0) {
        std::string line;
        for (const auto& word : argv) line += word + " ";
        throw std::runtime_error(line + "failed: " + run.err.substr(0, 2000) + run.out.substr(0, 2000));
    }
    return run;
}

inline std::filesystem::path sourceFolder() {
    std::ifstream cache(buildFolder() / "CMakeCache.txt");
    for (std::string line; std::getline(cache, line);)
        if (line.rfind("CMAKE_HOME_DIRECTORY:INTERNAL=", 0) == 0) return line.substr(line.find('=') + 1);
    throw std::runtime_error("no source folder in the build's cache");
}

}  // namespace benchsupport
