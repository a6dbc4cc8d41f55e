#pragma once
// A tiny HTTP server on 127.0.0.1 for the network failure tests, and a port that nobody listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

namespace nettest {

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer(Handler handler) {
        server_.Get(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
            record(req);
            handler(req, res);
        });
        server_.Post(".*", [this, handler](const httplib::Request& req, httplib::Response& res) {
            record(req);
            handler(req, res);
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    // Every request line and header the server saw.
    std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_ += req.method + " " + req.target + "\n";
        for (const auto& [name, value] : req.headers) seen_ += name + ": " + value + "\n";
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string seen_;
};

// A loopback port that was free a moment ago; connections to it are refused.
inline int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

}  // namespace nettest
