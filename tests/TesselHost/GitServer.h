#pragma once
// A smart-HTTP Git server over HTTPS on 127.0.0.1, as a hosting service would run one: Debian's
// git-http-backend behind lighttpd, TLS with a certificate authority made for the test, and basic
// authentication against a user file ("<user>:<token>" per line, read at every request, so a token
// changed or taken away there counts at once). Each server takes a free port, logs every request with
// its user and its Authorization header, and is stopped with the object, whatever the test did. A
// request can be held (the server then takes it and answers nothing), before or after the backend
// did its work, as a host that stalls or goes down in the middle of a push would.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace program_support {

// A certificate authority and a server certificate for 127.0.0.1 and localhost signed by it.
struct TestAuthority {
    explicit TestAuthority(const std::filesystem::path& folder);
    std::filesystem::path certificate;  // the authority's PEM
    std::filesystem::path serverCertificate;
    std::filesystem::path serverKey;
};

// Whether lighttpd and git-http-backend are installed (scripts/setup installs them).
bool gitServerAvailable();

class GitServer {
public:
    struct Options {
        std::filesystem::path folder;        // the server's configuration and logs
        std::filesystem::path repositories;  // the folder the repositories' paths are taken from
        std::filesystem::path users;         // the user file
        // Requests whose path begins with `redirectFrom` are sent there, the rest of the path kept.
        std::string redirectFrom;
        std::string redirectTo;
    };
    GitServer(Options options, const TestAuthority& authority);
    ~GitServer();
    GitServer(const GitServer&) = delete;
    GitServer& operator=(const GitServer&) = delete;

    int port() const { return port_; }
    // "https://127.0.0.1:<port>/<path>"; `host` in place of the address ("localhost").
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    // The log of requests: method, path, status, user, Authorization header, one line each (the
    // server writes out what it buffered first).
    std::string accessLog() const;
    // Ends the server at once, as a crash would (its connections drop, a held request with them),
    // and starts it again on the same port.
    void stop();
    void start();
    // The user file from the next start on.
    void setUsers(const std::filesystem::path& users) { options_.users = users; }
    // Holds the next request whose method and path hold `match` ("POST /origin.git/git-receive-pack"):
    // before git-http-backend sees it, or once the backend did its work (a push is then in the
    // repository) and before its answer goes out. It waits until `release` or the server's end.
    void hold(const std::string& match, bool afterBackend);
    bool waitUntilHeld(std::chrono::seconds timeout = std::chrono::seconds(60)) const;
    void release();

private:
    Options options_;
    std::filesystem::path config_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// An HTTPS server that accepts connections and requests and never answers them, until it ends.
class SilentServer {
public:
    // `port` 0: a free one.
    explicit SilentServer(const TestAuthority& authority, int port = 0);
    ~SilentServer();
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string url(const std::string& path) const;

private:
    int port_ = 0;
    pid_t pid_ = -1;
    int input_ = -1;
};

}  // namespace program_support
