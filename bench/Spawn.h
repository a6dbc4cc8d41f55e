#pragma once
// A program run with an argument list and no shell between: what an anchor times when it runs a
// stock tool, so that the anchor pays for the tool and nothing else (a shell is a process more).
// Standard output is collected, standard error goes to /dev/null, standard input is /dev/null.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

extern char** environ;

namespace benchsupport {

struct ProcessRun {
    int status = -1;  // the exit status; -1 when the program did not exit normally
    std::string out;  // standard output
};

// Runs `argv` (the program found on PATH) in `folder` (the current one when empty). With `onOutput`,
// each piece of output goes to it as it arrives instead of being collected. With `envp`, the child's
// environment is that one instead of this process's.
template <class OnOutput = std::nullptr_t>
ProcessRun runProcess(const std::vector<std::string>& argv, const std::string& folder = {}, OnOutput onOutput = nullptr,
                      char* const* envp = nullptr) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp ? envp : environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot run " + argv[0]);
    }
    ProcessRun run;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if constexpr (std::is_same_v<OnOutput, std::nullptr_t>)
            run.out.append(buffer, static_cast<std::size_t>(n));
        else
            onOutput(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The output of a run that must succeed; throws otherwise.
inline std::string outputOf(const std::vector<std::string>& argv, const std::string& folder = {}) {
    ProcessRun run = runProcess(argv, folder);
    if (run.status != 0) throw std::runtime_error(argv[0] + " failed");
    return run.out;
}

// Keeps git from starting a background `gc --auto` in `repository` after a commit, a fetch or a push
// it receives: with a fixture's many loose objects it would repack while a benchmark times, and
// leave files behind when the fixture is removed under it.
inline void withoutAutomaticGc(const std::string& repository) {
    outputOf({"git", "-C", repository, "config", "gc.auto", "0"});
    outputOf({"git", "-C", repository, "config", "maintenance.auto", "false"});
}

}  // namespace benchsupport
