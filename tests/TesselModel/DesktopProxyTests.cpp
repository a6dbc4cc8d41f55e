// The desktop's proxy resolver (libproxy) as the lookups use it: driven through the process
// environment, and with a PAC file served on the loopback interface.

#include <tesselmodel/Proxy.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <fundix/KeychainMemoryBackend.h>

#include <gtest/gtest.h>

#include "LoopbackServer.h"

using namespace tessel;
using fundix::URL;

namespace desktop_proxy_tests {

// Sets the proxy variables of the process for one scope (every other one unset) and restores them.
class ProxyEnvironment {
public:
    using Values = std::map<std::string, std::string>;
    explicit ProxyEnvironment(const Values& values) {
        for (const char* name : names) {
            if (const char* v = std::getenv(name)) saved_[name] = v;
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;
    ~ProxyEnvironment() {
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* names[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                                            "NO_PROXY",   "all_proxy",   "ALL_PROXY",  "ftp_proxy",   "FTP_PROXY"};
    std::map<std::string, std::string> saved_;
};

std::optional<std::string> proxyFor(const char* target, const ProxySystem& system) {
    auto r = Proxy::lookup(*URL::parse(target), system);
    return r.proxy ? std::optional(r.proxy->url().absoluteString()) : std::nullopt;
}

class DesktopProxies : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fundix::defaultKeychainBackend();
        fundix::setDefaultKeychainBackend(std::make_shared<fundix::KeychainMemoryBackend>());
    }
    void TearDown() override { fundix::setDefaultKeychainBackend(previous_); }

    DesktopProxySystem system;
    std::shared_ptr<fundix::KeychainBackend> previous_;
};

TEST_F(DesktopProxies, EnvironmentSettings) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* target;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"nothing set", {}, "https://api.example.org/", std::nullopt},
        {"https proxy", {{"https_proxy", "http://proxy.corp:3128"}}, "https://api.example.org/", "http://proxy.corp:3128/"},
        {"address without scheme", {{"https_proxy", "proxy.corp:8080"}}, "https://api.example.org/", "http://proxy.corp:8080/"},
        {"upper case", {{"HTTPS_PROXY", "http://up:2"}}, "https://x.org/", "http://up:2/"},
        {"exempted host", {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost,.example.org"}}, "https://api.example.org/", std::nullopt},
        {"host not exempted", {{"https_proxy", "http://p:1"}, {"no_proxy", ".example.org"}}, "https://x.org/", "http://p:1/"},
        {"http targets take no proxy", {{"http_proxy", "http://p:1"}}, "http://x.org/", std::nullopt},
        {"socks is not used", {{"https_proxy", "socks5://s:1080"}}, "https://x.org/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env(c.env);
        EXPECT_EQ(proxyFor(c.target, system), c.proxy);
    }
}

TEST_F(DesktopProxies, CredentialsInTheAddressAreGivenAndStoredOnesWin) {
    ProxyEnvironment env(ProxyEnvironment::Values{{"https_proxy", "http://ann%40corp:s%3Acret@p.corp:1/"}});
    auto r = Proxy::lookup(*URL::parse("https://x.org/"), system);
    ASSERT_TRUE(r.proxy);
    EXPECT_EQ(r.proxy->url().absoluteString(), "http://p.corp:1/");
    EXPECT_EQ(r.proxy->credentials(), (Proxy::Credentials{"ann@corp", "s:cret"}));
    Proxy::updateCredentialsForProxy(r.proxy->url(), "stored", "pw");
    EXPECT_EQ(Proxy::lookup(*URL::parse("https://x.org/"), system).proxy->credentials(), (Proxy::Credentials{"stored", "pw"}));
}

TEST_F(DesktopProxies, PACFileFromTheEnvironment) {
    nettest::LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/proxy.pac") {
            res.status = 404;
            return;
        }
        res.set_content(R"(function FindProxyForURL(url, host) {
  if (host == "direct.example") return "DIRECT";
  return "PROXY proxy.corp:3128";
})",
                        "application/x-ns-proxy-autoconfig");
    });
    const std::string pac = server.url("/proxy.pac");
    ProxyEnvironment env(ProxyEnvironment::Values{{"https_proxy", "pac+" + pac}, {"http_proxy", "pac+" + pac}});

    auto direct = Proxy::lookup(*URL::parse("https://direct.example/"), system);
    auto proxied = Proxy::lookup(*URL::parse("https://other.example/"), system);
    EXPECT_NE(server.seen().find("GET /proxy.pac"), std::string::npos) << "the resolver fetches the PAC file";
    EXPECT_FALSE(direct.proxy);
    if (DesktopProxySystem::canRunAutoConfiguration()) {
        ASSERT_TRUE(proxied.proxy);
        EXPECT_EQ(proxied.proxy->url().absoluteString(), "http://proxy.corp:3128/");
    } else {
        // Without a script engine the resolver answers a direct connection; the lookup says why.
        for (const auto* r : {&direct, &proxied}) {
            EXPECT_FALSE(r->proxy);
            ASSERT_TRUE(r->problem && r->problem->is<ProxyError>());
            EXPECT_EQ(r->problem->as<ProxyError>()->source(), pac);
        }
    }
}

}  // namespace desktop_proxy_tests
