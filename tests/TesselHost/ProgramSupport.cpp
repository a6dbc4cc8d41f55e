/*
 * Runs programs as child processes for the end-to-end tests and keeps what they write, either to
 * their end, in the background, or on a pseudo-terminal. The background forms hand the reading to
 * a thread that fills a shared, mutex-guarded `State`; waiting calls sleep on its condition
 * variable. `Designer` adds its own home folder and session bus to such runs, so that two
 * designers on one machine share neither settings nor keychain. The `TwoDesigners` fixture puts a
 * bare repository, a web service and two signed-in designers together, in that order. A status is
 * the exit code, or the negated signal number when a signal ended the program.
 */
#include "ProgramSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include <gtest/gtest.h>
#include <fixtures/Document.h>
#include <fixtures/DocumentFile.h>
#include <fixtures/TestingPrograms.h>
#include <fundix/DirectoryContext.h>
#include <marbrel/Config.h>
#include <tesselhost/HostFolders.h>
#include <tesselhost/HostSettings.h>
#include <tesselmodel/BundleId.h>
#include <webservice/DataFolder.h>
#include <webservice/WebService.h>

#include "GitSandbox.h"
#include "TestData.h"

extern char** environ;

namespace program_support {

namespace fs = std::filesystem;

namespace {

// The environment of this process with `environment` over it, as "KEY=VALUE" texts; inherited
// variables whose names begin with one of `dropped` are left out.
std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& environment,
                                           const std::vector<std::string>& dropped = {}) {
    // The map leaves one entry per name, with the caller's value winning over the inherited one.
    // `dropped` is applied to inherited names only, so a variable given in `environment` stays
    // even when its name begins with a dropped prefix.
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        // Split at the first '=', since values may hold more of them: "A=b=c" becomes the name "A"
        // with the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        if (std::any_of(dropped.begin(), dropped.end(), [&](const std::string& prefix) { return text.rfind(prefix, 0) == 0; })) continue;
        merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [key, value] : environment) merged[key] = value;
    std::vector<std::string> out;
    for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
    return out;
}

// Starts `program` with its standard input, output and error on the descriptors given, which the
// caller still owns.
pid_t spawn(const fs::path& program, const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
            int input, int output, int error, const fs::path& folder = {}) {
    // `envText` and `argText` own the characters that `envp` and `argv` point into. They must not
    // grow or change once the pointers are taken, and must live until posix_spawn has returned.
    auto envText = mergedEnvironment(environment);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program.string()};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open across the exec, while the close-on-exec originals do not.
    // So the child holds just 0, 1 and 2 of these pipes; if it also kept the write end of its own
    // input, it would never see that input end.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, error, 2);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number instead of setting errno, so the text is made from its
    // result.
    if (spawned != 0) throw std::runtime_error("posix_spawn " + program.string() + ": " + std::strerror(spawned));
    return pid;
}

// Reads standard output and error (0 and 1 to `sink`) until both end, then closes them.
void collect(int output, int error, const std::function<void(int which, const char* data, std::size_t size)>& sink) {
    // Both streams are watched at once. Reading one to its end first could hang: a child that
    // fills the other pipe stops writing and never closes the first.
    pollfd fds[2] = {{output, POLLIN, 0}, {error, POLLIN, 0}};
    int open = 2;
    char buffer[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well. The
            // stream counts as ended only when read gives no more bytes.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const auto n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sink(i, buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll passes over entries with a negative descriptor, which lets the other stream
                // go on alone and marks this one as closed for the loop at the end.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (const auto& fd : fds)
        if (fd.fd >= 0) ::close(fd.fd);
}

// Waits without a limit and reaps the child, so it may be called once per pid. An exit with code 3
// gives 3, an end by SIGTERM gives -15; tests compare against `-signal`.
int exitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
}

}  // namespace

ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                      const std::string& input, const fs::path& folder) {
    // Close-on-exec keeps these ends out of other children started meanwhile from another thread.
    // One that inherited a write end would hold the stream open, and `collect` would wait for it
    // too.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    pid_t pid = -1;
    try {
        pid = spawn(program, arguments, environment, in[0], out[1], err[1], folder);
    } catch (...) {
        // `spawn` leaves the descriptors with its caller even when it throws, so they are closed
        // here before the exception goes on.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
        throw;
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The input is small: written whole before the output is read.
    const ::sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored only once the child has been started, because an ignored signal would
    // stay ignored in the child across the exec. A program that ends without reading its input
    // makes the write fail, which ends the loop; its output and status are still collected.
    std::size_t written = 0;
    while (written < input.size()) {
        const auto n = ::write(in[1], input.data() + written, input.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    ::signal(SIGPIPE, previous);
    ProgramRun run;
    collect(out[0], err[0], [&](int which, const char* data, std::size_t size) { (which == 0 ? run.out : run.err).append(data, size); });
    // The status is fetched after both streams have been read out. Waiting first would hang on a
    // program whose output is larger than the pipe holds.
    run.status = exitStatus(pid);
    return run;
}

// Held by both the object and its reader thread. `ended` means that both output streams have
// ended, which is not the same as the process having been reaped: that happens in `exitStatus`.
struct RunningProgram::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string out, err;
    bool ended = false;
};

RunningProgram::RunningProgram(const fs::path& program, const std::vector<std::string>& arguments,
                               const std::map<std::string, std::string>& environment, bool withInput)
    : state_(std::make_shared<State>()) {
    int out[2], err[2], in[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || (withInput && ::pipe2(in, O_CLOEXEC) != 0))
        throw std::runtime_error("pipe: " + std::string(std::strerror(errno)));
    // Without `withInput` the program reads from /dev/null and meets the end of its input at once,
    // instead of sharing the input of the test process.
    const int null = withInput ? in[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    try {
        pid_ = spawn(program, arguments, environment, null, out[1], err[1]);
    } catch (...) {
        for (int fd : {null, in[1], out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
        throw;
    }
    ::close(null);
    // This is -1 when no input was asked for, which turns `input` and `closeInput` into calls that
    // do nothing.
    input_ = in[1];
    ::close(out[1]);
    ::close(err[1]);
    // The thread takes a share of the state and the two descriptors by value, and nothing of
    // `this`. `collect` closes the read ends, so no other place may close them.
    reader_ = std::thread([state = state_, outFd = out[0], errFd = err[0]] {
        collect(outFd, errFd, [&](int which, const char* data, std::size_t size) {
            std::lock_guard lock(state->mutex);
            (which == 0 ? state->out : state->err).append(data, size);
            state->changed.notify_all();
        });
        // `ended` is set under the mutex and after the last append, so whoever sees it true also
        // sees the complete output.
        std::lock_guard lock(state->mutex);
        state->ended = true;
        state->changed.notify_all();
    });
}

// `stop` also joins the reader; destroying a thread that is still joinable would terminate the
// test process.
RunningProgram::~RunningProgram() {
    if (pid_ > 0) stop();
    closeInput();
}

void RunningProgram::signal(int signal) {
    // The check matters after the program has been waited for, when `pid_` is -1: kill with -1
    // addresses every process the user may signal.
    if (pid_ > 0) ::kill(pid_, signal);
}

// Waits for both output streams to end and then reaps the process. A child of the program that
// inherited the streams and keeps them open delays this as well. On a timeout the program runs on
// and the call can be repeated; after a successful wait, further calls give nullopt.
std::optional<ProgramRun> RunningProgram::waitForExit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    {
        // The lock lives in its own block because `out()` and `err()` below take the same mutex,
        // which cannot be locked twice by one thread.
        std::unique_lock lock(state_->mutex);
        if (!state_->changed.wait_for(lock, timeout, [&] { return state_->ended; })) return std::nullopt;
    }
    ProgramRun run;
    run.status = exitStatus(pid_);
    // Once reaped, the number may be given to another process, so it is forgotten at once.
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    run.out = out();
    run.err = err();
    return run;
}

// May be called several times; the program sees the end of its input only after `closeInput`. If
// the program has closed its side, the rest of the text is dropped without an error.
void RunningProgram::input(const std::string& text) {
    const ::sighandler_t previous = ::signal(SIGPIPE, SIG_IGN);
    std::size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        const auto n = ::write(input_, text.data() + written, text.size() - written);
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::signal(SIGPIPE, previous);
}

void RunningProgram::closeInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

std::string RunningProgram::out() const {
    std::lock_guard lock(state_->mutex);
    return state_->out;
}

std::string RunningProgram::err() const {
    std::lock_guard lock(state_->mutex);
    return state_->err;
}

// `done` runs with the state's mutex held, so it must judge by the texts it is given and not call
// `out()` or `err()`, which would deadlock.
bool RunningProgram::waitForOutput(const std::function<bool(const std::string&, const std::string&)>& done,
                                   std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    // The end of the program also ends the wait, so a missing text fails quickly instead of using
    // up the timeout. `done` is asked once more to tell the two cases apart.
    return state_->changed.wait_for(lock, timeout, [&] { return done(state_->out, state_->err) || state_->ended; }) &&
           done(state_->out, state_->err);
}

// Gives an empty run when the program was already waited for. SIGCONT follows the signal because a
// program halted by `suspend` would otherwise not get to handle SIGTERM until it is resumed.
ProgramRun RunningProgram::stop(int signal) {
    ProgramRun run;
    if (pid_ <= 0) return run;
    ::kill(pid_, signal);
    ::kill(pid_, SIGCONT);
    // A program that does not end on the signal (the fault a test looks for, say) is killed, so that
    // no test waits for ever.
    {
        std::unique_lock lock(state_->mutex);
        // When the limit is reached the status becomes -9, which a test can tell from an end by
        // the signal it sent.
        if (!state_->changed.wait_for(lock, std::chrono::seconds(90), [&] { return state_->ended; })) ::kill(pid_, SIGKILL);
    }
    run.status = exitStatus(pid_);
    pid_ = -1;
    if (reader_.joinable()) reader_.join();
    run.out = out();
    run.err = err();
    return run;
}

void RunningProgram::suspend() {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return;
    // Returns once it has stopped (or ended), leaving that to be waited for as before.
    siginfo_t info{};
    // WNOWAIT leaves the child's state in place; without it an exit seen here would be used up,
    // and `exitStatus` would find no child. WEXITED keeps the loop from waiting for a stop that
    // can no longer come.
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
}

void RunningProgram::resume() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string RunningProgram::stacks() const {
    if (pid_ <= 0) return {};
    // Throws if gdb cannot be started. `-batch` makes gdb leave after the command, which detaches
    // it and lets the program go on.
    const auto run = runProgram("/usr/bin/gdb", {"-p", std::to_string(pid_), "-batch", "-nx", "-ex", "thread apply all bt"}, {});
    return "--- stacks of the program's threads\n" + run.out;
}

// A terminal has a single stream, so standard output and error arrive mixed in `shown`. `stopping`
// is how the destructor tells the reader to finish.
struct TerminalProgram::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string shown;
    std::atomic<bool> stopping{false};
};

TerminalProgram::TerminalProgram(const fs::path& program, const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& environment, const std::vector<std::string>& dropped)
    : state_(std::make_shared<State>()) {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
    // Everything the child needs is made before the fork: after it, only calls safe there.
    auto envText = mergedEnvironment(environment, dropped);
    std::vector<char*> envp;
    for (auto& text : envText) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText{program.string()};
    argText.insert(argText.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& text : argText) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork: " + std::string(std::strerror(errno)));
    if (pid_ == 0) {
        ::setsid();
        // The first terminal a session leader opens becomes its controlling terminal.
        const int terminal = ::open(name, O_RDWR);
        // An exit code of 127 can therefore mean that the terminal could not be opened or the
        // program not executed, as well as a 127 from the program itself.
        if (terminal < 0) ::_exit(127);
        ::ioctl(terminal, TIOCSCTTY, 0);
        for (int fd = 0; fd < 3; ++fd) ::dup2(terminal, fd);
        // If the terminal was opened as 0, 1 or 2, closing it would take away a standard stream.
        if (terminal > 2) ::close(terminal);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    reader_ = std::thread([state = state_, fd = master_] {
        char buffer[4096];
        while (!state->stopping) {
            pollfd ready{fd, POLLIN, 0};
            // The 50 ms limit brings the loop back to look at `stopping`; a plain read would block
            // for as long as some process keeps the terminal open and silent.
            if (::poll(&ready, 1, 50) <= 0) continue;
            const auto n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;  // every holder of the terminal closed it
            std::lock_guard lock(state->mutex);
            state->shown.append(buffer, static_cast<std::size_t>(n));
            state->changed.notify_all();
        }
    });
}

TerminalProgram::~TerminalProgram() {
    if (!status_) {
        ::kill(-pid_, SIGKILL);
        // setsid made the child the leader of its own process group, so the negative pid above
        // reaches the processes it started in that group too. A set `status_` means the child was
        // reaped, and its number must not be signalled again.
        exitStatus(pid_);
    }
    // The order is flag, join, close: closed earlier, the descriptor's number could be reused
    // while the thread still polls it.
    state_->stopping = true;
    if (reader_.joinable()) reader_.join();
    ::close(master_);
}

std::string TerminalProgram::shown() const {
    std::lock_guard lock(state_->mutex);
    return state_->shown;
}

// Nothing here notices the program's end, so if the text never comes the whole timeout passes.
// `done` runs under the mutex and must not call `shown()`.
bool TerminalProgram::waitForShown(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return done(state_->shown); });
}

// The keys pass through the terminal's own processing: in its usual mode a byte 3 acts as Ctrl-C
// and raises SIGINT.
void TerminalProgram::type(const std::string& keys) const {
    if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size())) throw std::runtime_error("typing failed");
}

// Looks every 10 ms without blocking. The status is kept in `status_`, so later calls return it
// again, and the destructor knows there is nothing left to kill.
std::optional<int> TerminalProgram::waitForExit(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? -WTERMSIG(status) : -1;
        else if (std::chrono::steady_clock::now() > until)
            return std::nullopt;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // What the program wrote last is read before its status is given.
    waitForShown([](const std::string&) { return false; }, std::chrono::milliseconds(100));
    // The condition passed to the wait above never holds, so it takes its full 100 ms, time for
    // the reader to fetch the last output.
    return status_;
}

bool privateSessionsAvailable() {
    const char* enabled = std::getenv("TESSEL_SECRET_SERVICE");
    return enabled && std::string(enabled) == "1";
}

PrivateSession::PrivateSession(const fs::path& folder, const fs::path& socket) {
    const fs::path script = testsupport::dataFolder() / ".." / ".." / ".." / "scripts" / "lib" / "keyring.sh";
    // After `-c`, bash takes the first argument following the command text as `$0`, so the script
    // is `$0`, the folder `$1` and the socket `$2`. `runProgram` returns only when the output
    // pipes are closed, so whatever the script leaves running must not hold them open.
    const auto started = runProgram(
        "/bin/bash",
        {"-c", ". \"$0\" && start_private_keyring_session \"$1\" \"$2\" && echo \"$PRIVATE_BUS\" && echo \"$PRIVATE_BUS_PID\"",
         script.string(), folder.string(), socket.string()},
        {});
    std::istringstream lines(started.out);
    std::string pid;
    std::getline(lines, address_);
    std::getline(lines, pid);
    // The two echo commands run only if the session started, and give the address on the first
    // line and the bus's pid on the second.
    if (started.status != 0 || address_.empty() || pid.empty()) throw std::runtime_error("no private session: " + started.text());
    busPid_ = std::stoi(pid);
}

PrivateSession::~PrivateSession() {
    // The keyring ends with its bus.
    if (busPid_ > 0) ::kill(busPid_, SIGTERM);
}

fs::path testingBin() {
    const char* bin = std::getenv("TESSEL_TESTING_BIN");
    if (!bin) throw std::runtime_error("TESSEL_TESTING_BIN is not set");
    return bin;
}

// With TESSEL_TESTING_BIN=/build/testing this is /build/tessel/tessel. The variable must not end
// in a slash, as parent_path would then remove only the slash.
fs::path tesselProgram() { return testingBin().parent_path() / "tessel" / "tessel"; }

// For "ann" under /tmp/t this gives /tmp/t/ann-home for the program, /tmp/t/ann for the documents
// and /tmp/t/ann-keyring for the session. The paths are built from `name_`, not from the
// moved-from parameter, so `name_` has to be declared before them.
Designer::Designer(std::string name, const fs::path& root)
    : name_(std::move(name)), home_(root / (name_ + "-home")), folder_(root / name_),
      session_(std::make_unique<PrivateSession>(root / (name_ + "-keyring"))) {}

ProgramRun Designer::tessel(const std::vector<std::string>& arguments, const std::string& input) const {
    std::vector<std::string> all{"--home", home_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(tesselProgram(), all, {{"DBUS_SESSION_BUS_ADDRESS", session_->address()}}, input);
}

ProgramRun Designer::tesselIn(const fs::path& folder, const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--home", home_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return runProgram(tesselProgram(), all, {{"DBUS_SESSION_BUS_ADDRESS", session_->address()}}, {}, folder);
}

ProgramRun Designer::tesselWith(const std::map<std::string, std::string>& environment, const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--home", home_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto merged = environment;
    // Here the designer's own bus replaces an address in `environment`, unlike in `startWith` and
    // `onTerminal`.
    merged["DBUS_SESSION_BUS_ADDRESS"] = session_->address();
    return runProgram(tesselProgram(), all, merged);
}

std::unique_ptr<RunningProgram> Designer::start(const std::vector<std::string>& arguments) const { return startWith({}, arguments); }

std::unique_ptr<TerminalProgram> Designer::onTerminal(const std::map<std::string, std::string>& environment,
                                                      const std::vector<std::string>& arguments) const {
    std::vector<std::string> all{"--home", home_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto merged = environment;
    merged.try_emplace("DBUS_SESSION_BUS_ADDRESS", session_->address());
    // A designer's shell has none of the git variables this test process set for its own git runs
    // (GIT_TERMINAL_PROMPT among them).
    return std::make_unique<TerminalProgram>(tesselProgram(), all, merged, std::vector<std::string>{"GIT_"});
}

std::unique_ptr<RunningProgram> Designer::startWith(const std::map<std::string, std::string>& environment,
                                                    const std::vector<std::string>& arguments, bool withInput) const {
    std::vector<std::string> all{"--home", home_.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    auto merged = environment;
    // An address given by the caller wins, which lets a test run `watch` on a session that it ends
    // and starts again itself.
    merged.try_emplace("DBUS_SESSION_BUS_ADDRESS", session_->address());
    return std::make_unique<RunningProgram>(tesselProgram(), all, merged, withInput);
}

// A failure is recorded but does not stop the test, and the run is returned either way. The
// message lists the arguments and leaves out the input, which is where `login` gets its password.
ProgramRun Designer::ok(const std::vector<std::string>& arguments, const std::string& input) const {
    auto run = tessel(arguments, input);
    std::string shown;
    for (const auto& word : arguments) shown += " " + word;
    EXPECT_EQ(run.status, 0) << name_ << ":" << shown << "\n" << run.text();
    return run;
}

// The settings file is written by the code `tessel settings KEY VALUE` runs (the command has tests of
// its own): five starts of the program per designer were a fifth of the end-to-end tests' time.
void Designer::setUp(const webservice::WebService& service, const fs::path& applications, const fs::path& authorities) const {
    const auto bin = testingBin();
    const auto folders = tesselhost::HostFolders::underHome(home_);
    folders.create();
    tesselhost::HostSettings settings;
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"serverURL", service.baseURL()},
             {"caFile", (authorities.empty() ? service.caFile() : authorities).string()},
             {"diffToolPath", (bin / "fake-difftool").string()},
             {"sketchtoolLibPath", (bin.parent_path() / "libGraftwell" / "libGraftwell.so").string()},
             {"applicationFolders", applications.string()}})
        settings.set(key, value);
    marbrel::Config<tesselhost::HostSettings>::make(fundix::FilePath("settings.json"),
                                                    std::make_shared<fundix::FixedDirectoryContext>(folders.settings))
        ->saveSync(settings);
}

// A file that cannot be opened reads as an empty text.
std::string fileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Two calls that differ in `title` change only layer L1, and two that differ in `fill` only L2.
// Tests build on this: changes to different layers merge, changes to the same text conflict. The
// app is the one whose bundle `SetUp` fakes.
void writeDocument(const fs::path& path, const std::string& title, const std::string& fill) {
    auto document = fixtures::sampleDocument();
    document.meta.app = tessel::BundleId::sketch().rawValue;
    document.find("L1")->properties["text"] = title;
    document.find("L2")->properties["fill"] = fill;
    fs::create_directories(path.parent_path());
    fixtures::writeDocument(document, path);
}

namespace {

// Each line of the program's log of the designer at `home` (in the state folder). A walk of the
// whole home would meet the folders a running program makes and removes there.
void forEachLogLine(const fs::path& home, const std::function<void(const std::string&)>& take) {
    // Reads the current log only, not those moved aside as tessel.log.1 and so on. If there is no
    // log yet, `take` is not called.
    std::ifstream in(tesselhost::HostFolders::underHome(home).state / "tessel.log");
    for (std::string line; std::getline(in, line);) take(line);
}

}  // namespace

std::string logTail(const fs::path& home, bool withFetches) {
    std::string all;
    forEachLogLine(home, [&](const std::string& line) {
        if (withFetches || (line.find("fetch") == std::string::npos && line.find("Fetching") == std::string::npos &&
                            line.find("setRemote") == std::string::npos))
            all += line.substr(0, 600) + "\n";
    });
    // Keeps the end of the text, which may begin in the middle of a line: 100 lines cut to 600
    // characters make 60100 with their line ends, and the first 30100 go. The comparison comes
    // first because the subtraction is unsigned and would wrap for a short log.
    return all.substr(all.size() > 30000 ? all.size() - 30000 : 0);
}

std::vector<std::string> logLines(const fs::path& home, const std::vector<std::string>& texts) {
    std::vector<std::string> found;
    forEachLogLine(home, [&](const std::string& line) {
        // The texts must all be in the same line, in whatever order. An empty list matches every
        // line.
        if (std::all_of(texts.begin(), texts.end(), [&](const std::string& text) { return line.find(text) != std::string::npos; }))
            found.push_back(line);
    });
    return found;
}

std::string layerProperty(const fs::path& document, const std::string& layer, const std::string& property) {
    auto read = fixtures::readDocument(document);
    const auto* found = read.find(layer);
    // A missing layer and a missing property both give "", the same as a property that is empty.
    return found ? found->properties.value(property, std::string()) : std::string();
}

TwoDesigners::TwoDesigners() = default;
TwoDesigners::~TwoDesigners() = default;

void TwoDesigners::SetUp() {
    // The skip leaves `SetUp` here, with the service and both designers still null; the test's
    // body is not run then.
    if (!privateSessionsAvailable()) GTEST_SKIP() << "needs a Secret Service: run through scripts/test";
    testsupport::makeBareRepo(origin);
    fixtures::BundleSpec editor;
    editor.bundleId = tessel::BundleId::sketch().rawValue;
    fixtures::makeFakeApplicationBundle(root / "applications" / "Editor.app", editor);
    annId = webservice::addUser(root / "service", {"ann@example.com", "ann-secret", "Ann Lee", std::nullopt,
                                                   withGitTokens ? std::optional<std::string>("ann-git-token") : std::nullopt});
    benId = webservice::addUser(root / "service", {"ben@example.com", "ben-secret", "Ben Ode", std::nullopt,
                                                   withGitTokens ? std::optional<std::string>("ben-git-token") : std::nullopt});
    webservice::addProject(root / "service", {"demo", "Demo", origin.string(), {annId, benId}, "master",
                                              originAddress ? originAddress() : std::nullopt});
    // `moreProjects`, like the other options read here, has to be set before `SetUp` runs. The id
    // "site" gets the name "Site". These projects exist on the service only; the designers'
    // programs are given just "demo".
    for (const auto& id : moreProjects) {
        const auto repository = root / (id + ".git");
        testsupport::makeBareRepo(repository);
        std::string name = id;
        name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        webservice::addProject(root / "service", {id, name, repository.string(), {annId, benId}, "master"});
    }
    service = std::make_unique<webservice::WebService>(webservice::ServiceOptions{root / "service"});
    ann = std::make_unique<Designer>("ann", root.path());
    ben = std::make_unique<Designer>("ben", root.path());
    fs::path authorities;
    if (!extraAuthority.empty()) {
        authorities = root / "authorities.pem";
        // PEM files can be joined end to end, so this one file makes the program accept both
        // authorities. The stream closes with the block, before a program reads the file.
        std::ofstream both(authorities);
        both << std::ifstream(service->caFile()).rdbuf() << std::ifstream(extraAuthority).rdbuf();
    }
    using Sign = std::tuple<Designer*, std::string, std::string>;
    for (const auto& [designer, email, password] : {Sign{ann.get(), "ann@example.com", "ann-secret"}, Sign{ben.get(), "ben@example.com", "ben-secret"}}) {
        designer->setUp(*service, root / "applications", authorities);
        // The settings are in place before this first run of the program, and the password goes
        // through standard input as one line.
        designer->ok({"login", "--user", email}, password + "\n");
        if (addsProject) designer->ok({"add-project", "demo", designer->folder().string()});
    }
}

std::string TwoDesigners::git(const std::string& args) const { return testsupport::git(origin, args); }

std::string TwoDesigners::trailers(const std::string& commit) const {
    std::istringstream text(git("log -1 '--format=%(trailers:only,unfold)' " + commit));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) lines.push_back(line);
    // Sorted, so that tests compare the trailers and not their order: "B: 2" before "A: 1" gives
    // "A: 1", then "B: 2", with no line end after the last. Unfolding has put each trailer on one
    // line, which sorting by line needs.
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // The condition is looked at before the clock, so it is tried at least once, and once more
    // after the last sleep. A call of `done` that hangs is not cut short.
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string commitIn(const ProgramRun& run) {
    for (const char* lead : {"Uploaded commit ", "Merged in commit "}) {
        // Takes the 40 characters after the lead, the length of a full SHA-1 commit name. An
        // upload's line is preferred if the output has both.
        const auto at = run.out.find(lead);
        if (at != std::string::npos) return run.out.substr(at + std::strlen(lead), 40);
    }
    ADD_FAILURE() << "no commit in the output\n" << run.text();
    return {};
}

}  // namespace program_support
