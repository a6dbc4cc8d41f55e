#pragma once
// Runs the built credential helper, and git, as real child processes, and keeps the keychain items a
// test writes apart from every other test's.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fundix/KeychainDelete.h>
#include <fundix/KeychainWrite.h>

#include "../support/TempFolder.h"

extern char** environ;

namespace cofferkey_support {

struct ProcessResult {
    int status = -1;  // exit status, -1 when ended by a signal
    int signal = 0;   // the signal that ended it, if one did
    std::string out;
    std::string err;
    std::string unreadInput;  // what was left in standard input when asked to keep it
};

struct ProcessOptions {
    std::string input;
    bool closeInput = true;      // false: standard input stays open until `whileRunning` returns
    bool keepUnreadInput = false;
    std::map<std::string, std::optional<std::string>> environment;  // none removes the variable
    std::optional<int> stdoutFd;                                     // instead of a pipe
    std::function<void(pid_t)> whileRunning;
};

inline void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Runs `program` with `arguments` (program path first) and collects both output streams.
inline ProcessResult runProcess(const std::string& program, const std::vector<std::string>& arguments,
                                const ProcessOptions& options = {}) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Small inputs fit the pipe's buffer, so they are written before the child starts.
    if (!options.input.empty() && ::write(in[1], options.input.data(), options.input.size()) !=
                                      static_cast<ssize_t>(options.input.size())) {
        throw std::runtime_error("input too large for the pipe");
    }
    if (options.closeInput) closeFd(in[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, options.stdoutFd.value_or(out[1]), 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : options.environment) {
        if (value) env[name] = *value;
        else env.erase(name);
    }
    std::vector<std::string> envText;
    for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = arguments;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    closeFd(out[1]);
    closeFd(err[1]);

    ProcessResult result;
    std::thread reader([&] {
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&result.out, &result.err};
        int open = 2;
        while (open > 0) {
            if (::poll(fds, 2, -1) < 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buffer[4096];
                auto n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    });
    if (options.whileRunning) options.whileRunning(pid);
    closeFd(in[1]);
    reader.join();
    closeFd(out[0]);
    closeFd(err[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    if (options.keepUnreadInput) {
        ::fcntl(in[0], F_SETFL, O_NONBLOCK);
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(in[0], buffer, sizeof buffer)) > 0) result.unreadInput.append(buffer, static_cast<std::size_t>(n));
    }
    closeFd(in[0]);
    return result;
}

// Waits (bounded) until the process has installed a handler for `signal`.
inline bool waitForHandler(pid_t pid, int signal) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line)) {
            if (!line.starts_with("SigCgt:")) continue;
            auto mask = std::stoull(line.substr(7), nullptr, 16);
            if (mask & (1ull << (signal - 1))) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// The helper as built, beside the test program's folder in the build tree.
inline std::filesystem::path builtHelper() {
    auto self = std::filesystem::read_symlink("/proc/self/exe");
    return self.parent_path().parent_path() / "git-credential-cofferkey" / "git-credential-cofferkey";
}

inline bool secretServiceAvailable() {
    const char* enabled = std::getenv("TESSEL_SECRET_SERVICE");
    return enabled && std::string_view(enabled) == "1";
}

inline std::string uniqueName(std::string_view what) {
    static std::atomic<int> counter{0};
    return std::string(what) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// A copy of the helper with its own "Info.json", naming an application identifier of this test
// alone; removes the keychain items of that identifier and of the test's hosts at the end.
class HelperInstall {
public:
    explicit HelperInstall(std::optional<std::string> info = std::nullopt)
        : folder_("cofferkey"), appId_(uniqueName("org.test.cofferkey")) {
        program_ = folder_ / "git-credential-cofferkey";
        std::error_code ec;
        std::filesystem::create_hard_link(builtHelper(), program_, ec);
        if (ec) std::filesystem::copy_file(builtHelper(), program_);
        folder_.write("Info.json", info.value_or("{\"MainApp\": \"" + appId_ + "\"}\n"));
    }
    ~HelperInstall() {
        if (!secretServiceAvailable()) return;
        removeQuietly(fundix::KeychainGenericPasswordQuery{.service = appId_});
        for (const auto& host : hosts_) removeQuietly(fundix::KeychainInternetPasswordQuery{.server = host});
    }

    const std::filesystem::path& program() const { return program_; }
    const std::string& appId() const { return appId_; }
    const testsupport::TempFolder& folder() const { return folder_; }

    // A host name no other test uses; its items are removed at the end.
    std::string host() { return addHost(uniqueName("host") + ".cofferkey.test"); }
    std::string addHost(std::string host) {
        hosts_.push_back(host);
        return host;
    }

    ProcessResult run(const std::vector<std::string>& commandArguments, const ProcessOptions& options = {}) const {
        std::vector<std::string> arguments{program_.string()};
        arguments.insert(arguments.end(), commandArguments.begin(), commandArguments.end());
        return runProcess(program_.string(), arguments, options);
    }

    // The signed-in user's item, as the desktop application keeps it.
    void signIn(std::optional<std::string> userId) const {
        fundix::KeychainWrite(fundix::KeychainGenericPasswordQuery{.account = std::move(userId), .service = appId_},
                              R"({"token":"service-access-token","expirationDate":null})", {.allAccounts = true});
    }

    // A hosting provider's token item, as the web-service client stores it.
    static void storeProviderToken(const std::string& userId, const std::string& host,
                                   std::optional<fundix::KeychainTypeAttr> type, const std::string& data) {
        fundix::KeychainWrite(fundix::KeychainInternetPasswordQuery{.account = userId,
                                                                    .protocol = fundix::KeychainProtocolType::https,
                                                                    .server = host,
                                                                    .type = type},
                              data);
    }

private:
    static void removeQuietly(const fundix::KeychainQuery& query) {
        try {
            fundix::KeychainDelete(query, {.allAccounts = true});
        } catch (...) {
        }
    }

    testsupport::TempFolder folder_;
    std::string appId_;
    std::filesystem::path program_;
    std::vector<std::string> hosts_;
};

// Standard error without the keychain layer's progress lines.
inline std::string messagesOf(const std::string& err) {
    std::istringstream lines(err);
    std::string line, out;
    while (std::getline(lines, line)) {
        if (line.starts_with("KeychainRead") || line.starts_with("KeychainDelete")) continue;
        out += line + "\n";
    }
    return out;
}

}  // namespace cofferkey_support
