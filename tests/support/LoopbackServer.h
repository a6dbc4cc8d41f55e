#pragma once
// A small HTTP or HTTPS server on 127.0.0.1, scripted per test by one handler and recording every
// request it saw, and a port that nobody listens on.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <openssl/ssl.h>

#include "LoopbackListen.h"

namespace nettest {

struct SeenRequest {
    std::string method;
    std::string path;    // decoded, without the query
    std::string target;  // as sent: path and query
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool hasHeader(const std::string& name) const { return headers.count(name) > 0; }
    std::size_t headerCount(const std::string& name) const { return headers.count(name); }
};

// The server side of TLS: its certificate and key, and optionally the authority whose client
// certificates it demands.
struct ServerTLS {
    std::string certificateFile;
    std::string keyFile;
    std::optional<std::string> clientCAFile;
    // Whether the certificate request names the client authority as acceptable issuer.
    bool listIssuers = true;
};

// Sees every request of every server of the program with the answer its handler gave, on the
// server's thread (a test program's audit of what crossed the wire). Set before any server starts.
using ExchangeObserver = std::function<void(const httplib::Request&, const httplib::Response&)>;
inline ExchangeObserver& exchangeObserver() {
    static ExchangeObserver observer;
    return observer;
}

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit LoopbackServer(Handler handler, std::optional<ServerTLS> tls = std::nullopt) : tls_(tls.has_value()) {
        if (tls) {
            server_ = std::make_unique<httplib::SSLServer>([tls = *tls](SSL_CTX& ctx) {
                if (SSL_CTX_use_certificate_chain_file(&ctx, tls.certificateFile.c_str()) != 1) return false;
                if (SSL_CTX_use_PrivateKey_file(&ctx, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) return false;
                if (tls.clientCAFile) {
                    SSL_CTX_load_verify_locations(&ctx, tls.clientCAFile->c_str(), nullptr);
                    SSL_CTX_set_verify(&ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
                    if (tls.listIssuers) SSL_CTX_set_client_CA_list(&ctx, SSL_load_client_CA_file(tls.clientCAFile->c_str()));
                }
                return true;
            });
        } else {
            server_ = std::make_unique<httplib::Server>();
        }
        auto route = [this, handler](const httplib::Request& req, httplib::Response& res) {
            record(req);
            handler(req, res);
            if (const auto& observe = exchangeObserver()) observe(req, res);
        };
        server_->Get(".*", route);
        server_->Post(".*", route);
        server_->Put(".*", route);
        server_->Delete(".*", route);
        // Stopping waits for every connection's keep-alive wait to end: the clients under test keep
        // theirs open, and the library's five seconds would be spent at the end of every test.
        server_->set_keep_alive_timeout(1);
        port_ = bindLoopbackWithBacklog(*server_);
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        waitUntilListening(*server_);
    }
    ~LoopbackServer() {
        server_->stop();
        thread_.join();
    }

    int port() const { return port_; }
    std::string origin() const { return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return origin() + path; }
    // Every request line and header the server saw.
    std::string seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<SeenRequest> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return requests_.size();
    }

private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_ += req.method + " " + req.target + "\n";
        for (const auto& [name, value] : req.headers) seen_ += name + ": " + value + "\n";
        requests_.push_back({req.method, req.path, req.target, req.headers, req.body});
    }

    bool tls_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::string seen_;
    std::vector<SeenRequest> requests_;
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
