/*
 * Starts programs with their output connected to pipes, collects that output, and provides
 * temporary folders and file reading for the tests. A run is split in two: start() spawns the
 * process and hands over its pid and the read ends of two pipes, and finish() drains and closes
 * them and reaps the process. Each started program therefore has to go through finish() once;
 * run() does both steps.
 */
#include "Support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace testingtests {

namespace fs = std::filesystem;

Started start(const fs::path& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::string>& environment) {
    std::vector<std::string> env;
    for (char** variable = environ; *variable; ++variable) {
        std::string entry = *variable;
        // An inherited variable is dropped when the caller sets the same name, so the child sees
        // one value for it. An entry without '=' is compared as a whole.
        if (!environment.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
    }
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    // The pointers refer into the strings of env, so they are taken only once that vector has
    // stopped growing.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args{program.string()};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps the original pipe ends out of the child; the copies that dup2 makes as
    // descriptors 1 and 2 stay open there.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write ends, or finish() would wait for an end of file that can't
    // come.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        throw std::runtime_error("cannot start " + program.string());
    }
    return Started{pid, out[0], err[0]};
}

// Reads both pipes as data arrives. Draining one to its end first could deadlock, with the child
// blocked on writing to the other, full pipe.
Run finish(Started started) {
    Run result;
    pollfd fds[2] = {{started.out, POLLIN, 0}, {started.err, POLLIN, 0}};
    std::string* buffers[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        // A wait interrupted by a signal is simply repeated.
        if (poll(fds, 2, -1) < 0) continue;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can be reported while data is still buffered, so it leads to a read as
            // well; the pipe counts as finished only when read returns no bytes.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char chunk[65536];
            ssize_t n = read(fds[i].fd, chunk, sizeof chunk);
            if (n > 0) {
                buffers[i]->append(chunk, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                // poll skips entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(started.pid, &status, 0);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

Run run(const fs::path& program, const std::vector<std::string>& arguments,
        const std::map<std::string, std::string>& environment) {
    return finish(start(program, arguments, environment));
}

ScratchFolder::ScratchFolder() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string and leaves the
    // final path in it.
    std::string pattern = (fs::temp_directory_path() / "tessel-testing-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    // With an error code the removal reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code error;
    fs::remove_all(path_, error);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream text;
    // An empty file gives an empty string: inserting nothing sets the fail state of text, but
    // str() still works.
    text << in.rdbuf();
    return text.str();
}

fixtures::Json readJson(const fs::path& path) { return fixtures::Json::parse(readFile(path)); }

}  // namespace testingtests
