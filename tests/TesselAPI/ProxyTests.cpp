#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <fundix/KeychainBackend.h>
#include <fundix/KeychainMemoryBackend.h>
#include <tesselapi/API.h>
#include <tesselapi/APIRequestError.h>
#include <tesselmodel/Proxy.h>

#include "APITestSupport.h"
#include "../support/ProxySettings.h"

namespace proxy_tests {

using namespace apitest;
using namespace tesselapi;

// A proxy on 127.0.0.1 that answers every request (a tunnel request too) with 407.
class RefusingProxy {
public:
    RefusingProxy() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(fd_, 16);
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RefusingProxy() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    int answered() const { return answered_; }

private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            static const std::string answer =
                "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
                "Content-Length: 0\r\nConnection: close\r\n\r\n";
            // Counted before it goes out: the client may finish (and the test look) as soon as it arrives.
            ++answered_;
            ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> answered_{0};
    std::thread thread_;
};

using testsupport::ProxySettings;

TEST(SystemProxy, A407FromTheProxyIsRecordedForIt) {
    auto previous = fundix::defaultKeychainBackend();
    fundix::setDefaultKeychainBackend(std::make_shared<fundix::KeychainMemoryBackend>());
    RefusingProxy proxy;
    std::string proxyText = "http://127.0.0.1:" + std::to_string(proxy.port());
    tessel::ProxyChallenges::forgetAll();
    {
        ProxySettings settings(proxyText);
        auto api = makeAPI("https://service.invalid/", [](APISettings& s) { s.session.useSystemProxy = true; });
        auto op = runToEnd(api->runRequest(std::make_shared<SimpleRequest>(bare("/x"))));
        EXPECT_FALSE(op->succeeded());
        EXPECT_TRUE(errorAs<TransferError>(*op)) << op->error()->description();
    }
    EXPECT_GE(proxy.answered(), 1);
    EXPECT_TRUE(tessel::ProxyChallenges::authenticationRequired(url(proxyText)));
    tessel::ProxyChallenges::forgetAll();
    fundix::setDefaultKeychainBackend(previous);
}

}  // namespace proxy_tests
