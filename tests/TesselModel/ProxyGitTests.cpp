// The proxy setting as git itself reads it: handed over through the environment, with the user
// information percent-encoded, git must present the original name and password to the proxy.

#include <tesselmodel/Proxy.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

using namespace tessel;

namespace {

std::string base64Decode(std::string_view in) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int bits = 0;
    unsigned value = 0;
    for (char c : in) {
        auto pos = alphabet.find(c);
        if (pos == std::string::npos) break;
        value = (value << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Answers every request without credentials with a Basic challenge and records the credentials of
// the others, which it then refuses.
class ChallengingProxy {
public:
    ChallengingProxy() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 8);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ChallengingProxy() {
        stopping_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> credentials() {
        std::lock_guard lock(mutex_);
        return credentials_;
    }

private:
    void serve() {
        while (!stopping_) {
            int client = accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            handle(client);
            close(client);
        }
    }
    void handle(int client) {
        // Several requests may come over one connection.
        std::string buffer;
        char chunk[4096];
        for (;;) {
            auto end = buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                auto n = read(client, chunk, sizeof chunk);
                if (n <= 0) return;
                buffer.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            std::string answer;
            auto auth = head.find("Proxy-Authorization: Basic ");
            if (auth == std::string::npos) {
                answer = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n\r\n";
            } else {
                auto start = auth + std::string_view("Proxy-Authorization: Basic ").size();
                {
                    std::lock_guard lock(mutex_);
                    credentials_.push_back(base64Decode(head.substr(start, head.find("\r\n", start) - start)));
                }
                answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            }
            if (write(client, answer.data(), answer.size()) < 0) return;
            if (auth != std::string::npos) return;
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> credentials_;
};

int runGit(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& extraEnv,
           const std::string& errorFile = "/dev/null") {
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=/nonexistent", "GIT_CONFIG_NOSYSTEM=1", "GIT_TERMINAL_PROMPT=0"};
    for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

}  // namespace

TEST(ProxyWithGit, GitPresentsTheDecodedCredentials) {
    ChallengingProxy server;
    const std::string password = "p:w/d#?%@ü x";
    Proxy proxy(*fundix::URL::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/"),
                Proxy::Credentials{"ann@corp", password});
    std::vector<std::string> args = {"git", "ls-remote", "http://git.invalid/designs.git"};
    runGit(args, gitConfigEnvironment({proxy.gitConfig()}));

    auto seen = server.credentials();
    ASSERT_FALSE(seen.empty()) << "git never answered the proxy's challenge";
    EXPECT_EQ(seen.front(), "ann@corp:" + password);
    for (const auto& a : args) EXPECT_EQ(a.find("p:w"), std::string::npos);
}

TEST(ProxyWithGit, GitsReportOfA407IsRecognised) {
    ChallengingProxy server;
    Proxy proxy(*fundix::URL::parse("http://127.0.0.1:" + std::to_string(server.port()) + "/"), std::nullopt);
    char dir[] = "/tmp/proxy-git-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string errors = std::string(dir) + "/stderr";
    // Through a tunnel (https) and as a plain proxied request (http), git words it differently.
    for (const char* remote : {"https://git.invalid/designs.git", "http://git.invalid/designs.git"}) {
        SCOPED_TRACE(remote);
        runGit({"git", "ls-remote", remote}, gitConfigEnvironment({proxy.gitConfig()}), errors);
        std::ifstream in(errors);
        std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_TRUE(saysProxyAuthenticationRequired(output)) << output;
    }
    std::remove(errors.c_str());
    rmdir(dir);
}
