/*
 * Compares each request's Authorization header with one Basic value computed at construction,
 * leaves matching requests to the mounted folder and answers the others with 401. Construction
 * registers the handler and the mount, binds a port and then starts the listening thread;
 * destruction stops the server before joining that thread. Requests are handled away from the
 * test's thread, so a mutex guards the counters.
 */
#pragma once
// The server of the clone tests: a bare repository served as files over TLS on 127.0.0.1.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <httplib.h>

namespace cofferkey_support {

// Packs three bytes into 24 bits and emits them as four 6-bit indexes, with `=` for missing bytes.
// A lone `M` (77) gives indexes 19 and 16, hence `TQ==`; empty input gives an empty string.
inline std::string base64(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The unsigned cast keeps a byte of 0x80 or more from sign-extending over the other bits.
        std::uint32_t chunk = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return out;
}

// A bare repository served as files (git's plain HTTP protocol) over TLS on 127.0.0.1, to requests
// carrying one user name and password only.
class RepositoryServer {
public:
    RepositoryServer(const std::filesystem::path& certificate, const std::filesystem::path& key,
                     const std::filesystem::path& bare, const std::string& username, const std::string& password)
        : server_(certificate.c_str(), key.c_str()), expected_("Basic " + base64(username + ":" + password)) {
        server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            bool authorized = request.get_header_value("Authorization") == expected_;
            {
                std::lock_guard lock(mutex_);
                (authorized ? authorized_ : refused_) += 1;
            }
            if (authorized) return httplib::Server::HandlerResponse::Unhandled;
            response.status = 401;
            response.set_header("WWW-Authenticate", "Basic realm=\"repositories\"");
            return httplib::Server::HandlerResponse::Handled;
        });
        server_.set_mount_point("/repo.git", bare.string());
        // Binding happens before the thread starts, so `port()` is already settled when the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    ~RepositoryServer() {
        server_.stop();
        thread_.join();
    }
    // A certificate or key that did not load, or a failed bind, shows here, so check this before
    // using the port.
    bool valid() const { return server_.is_valid() && port_ > 0; }
    int port() const { return port_; }
    int authorized() const {
        std::lock_guard lock(mutex_);
        return authorized_;
    }

private:
    httplib::SSLServer server_;
    std::string expected_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    int authorized_ = 0;
    int refused_ = 0;
};

}  // namespace cofferkey_support
