#include <tesselmodel/Proxy.h>

#include <map>

#include <fundix/BlockResultOperation.h>
#include <fundix/KeychainError.h>
#include <fundix/KeychainMemoryBackend.h>

#include <gtest/gtest.h>

#include "AssertCapture.h"

namespace proxy_tests {

using namespace tessel;
using fundix::Json;
using fundix::URL;

namespace {

// Credentials have no equality of their own; tests compare their fields.
std::optional<std::pair<std::string, std::string>> fields(const std::optional<Proxy::Credentials>& credentials) {
    if (!credentials) return std::nullopt;
    return std::pair(credentials->username, credentials->password);
}

const URL service = *URL::parse("https://api.example.org/v1/");

URL url(const char* text) { return *URL::parse(text); }

// Settings fed directly: the list for the target, and the answers of automatic configurations.
class ScriptedProxySystem final : public ProxySystem {
public:
    Json list = Json::array();
    std::map<std::string, Json> pacAnswers;  // by PAC address; missing: the evaluation fails
    std::map<std::string, Json> scriptAnswers;

    Json proxiesForURL(const URL&) const override { return list; }
    Json proxiesFromAutoConfigurationURL(const URL& pac, const URL&) const override {
        auto it = pacAnswers.find(pac.absoluteString());
        if (it == pacAnswers.end()) throw fundix::GenericError("PAC download failed");
        return it->second;
    }
    Json proxiesFromAutoConfigurationScript(const std::string& script, const URL&) const override {
        auto it = scriptAnswers.find(script);
        return it == scriptAnswers.end() ? Json() : it->second;
    }
};

Json https(const char* host, Json port = nullptr) {
    Json e = {{"type", "https"}, {"host", host}};
    if (!port.is_null()) e["port"] = port;
    return e;
}

std::optional<std::string> found(const ProxySystem& system) {
    auto r = Proxy::lookup(service, system);
    if (!r.proxy) return std::nullopt;
    return r.proxy->url().absoluteString();
}

}  // namespace

namespace {

// Every test runs on a keychain in memory.
class Proxies : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fundix::defaultKeychainBackend();
        fundix::setDefaultKeychainBackend(keychain_);
    }
    void TearDown() override { fundix::setDefaultKeychainBackend(previous_); }

    // An item as another program, or an older version, may have left it.
    void insert(std::optional<std::string> account, std::optional<std::string> label, std::string data, int port = 3128) {
        auto query = *Proxy::keychainQueryForProxy(url("http://proxy.corp/"), std::move(account), std::move(label));
        query.port = port;
        keychain_->insert({.attributes = fundix::KeychainQuery(query).attributes(), .data = std::move(data)});
    }
    std::vector<std::string> stored() const {
        std::vector<std::string> out;
        for (const auto& item : keychain_->items()) out.push_back(item.attributes.at("account") + "=" + item.data);
        return out;
    }

    const URL at = url("http://proxy.corp:3128/");
    std::shared_ptr<fundix::KeychainMemoryBackend> keychain_ = std::make_shared<fundix::KeychainMemoryBackend>();
    std::shared_ptr<fundix::KeychainBackend> previous_;
};

}  // namespace

TEST_F(Proxies, OnlyTheFirstEntryDecides) {
    struct Case {
        const char* name;
        Json list;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"empty", Json::array(), std::nullopt},
        {"not a list", Json::object(), std::nullopt},
        {"not a list of objects", Json::array({https("p", 1), 3}), std::nullopt},
        {"direct first", Json::array({{{"type", "none"}}, https("p", 8080)}), std::nullopt},
        {"socks first", Json::array({{{"type", "socks"}, {"host", "s"}}, https("p", 8080)}), std::nullopt},
        {"http first", Json::array({{{"type", "http"}, {"host", "p"}, {"port", 80}}, https("p", 8080)}), std::nullopt},
        {"https", Json::array({https("proxy.corp", 3128)}), "http://proxy.corp:3128/"},
        {"no port", Json::array({https("proxy.corp")}), "http://proxy.corp/"},
        {"empty host dropped", Json::array({https(""), https("second", 1)}), "http://second:1/"},
        {"fractional port", Json::array({https("p", 8080.7)}), "http://p:8080/"},
        {"port as text", Json::array({https("p", "8080")}), "http://p/"},
        {"type not a string", Json::array({{{"type", 7}, {"host", "x"}}, https("next", 2)}), "http://next:2/"},
        {"no type", Json::array({{{"host", "x"}}, https("next", 2)}), "http://next:2/"},
        {"PAC without URL dropped", Json::array({{{"type", "autoConfigurationURL"}}, https("next", 2)}), "http://next:2/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxySystem system;
        system.list = c.list;
        EXPECT_EQ(found(system), c.proxy);
    }
}

TEST_F(Proxies, UnexpectedTypeReachesTheAssertionHookAndIsDropped) {
    testsupport::AssertCapture capture;
    ScriptedProxySystem system;
    system.list = Json::array({{{"type", "carrier-pigeon"}}, https("next", 2)});
    EXPECT_EQ(found(system), "http://next:2/");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unexpected proxy type: carrier-pigeon"});
}

TEST_F(Proxies, AutomaticConfiguration) {
    ScriptedProxySystem system;
    system.list = Json::array({{{"type", "autoConfigurationURL"}, {"autoConfigURL", "http://wpad.corp/proxy.pac"}}});
    system.pacAnswers["http://wpad.corp/proxy.pac"] =
        Json::array({{{"type", "autoConfigurationJavaScript"}, {"autoConfigScript", "return 'PROXY p:1'"}}});
    system.scriptAnswers["return 'PROXY p:1'"] = Json::array({https("from-script", 9)});
    EXPECT_EQ(found(system), "http://from-script:9/");

    system.scriptAnswers.clear();  // the script gives no list
    EXPECT_EQ(found(system), std::nullopt);

    system.pacAnswers.clear();  // the download fails: no proxy, and the reason is kept
    auto r = Proxy::lookup(service, system);
    EXPECT_FALSE(r.proxy);
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->description(), "PAC download failed");

    // Scripts naming themselves end.
    system.pacAnswers["http://wpad.corp/proxy.pac"] = system.list;
    EXPECT_EQ(found(system), std::nullopt);
}

TEST_F(Proxies, EnvironmentSettings) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* target;
        std::optional<std::string> proxy;
        std::optional<std::string> username;
    };
    const Case cases[] = {
        {"nothing set", {}, "https://api.example.org/", std::nullopt, std::nullopt},
        {"https proxy", {{"https_proxy", "http://proxy.corp:3128"}}, "https://api.example.org/", "http://proxy.corp:3128/", std::nullopt},
        {"upper case", {{"HTTPS_PROXY", "proxy.corp:8080"}}, "https://api.example.org/", "http://proxy.corp:8080/", std::nullopt},
        {"lower case first", {{"https_proxy", "http://low:1"}, {"HTTPS_PROXY", "http://up:2"}}, "https://x.org/", "http://low:1/", std::nullopt},
        {"empty lower ignored", {{"https_proxy", " "}, {"HTTPS_PROXY", "http://up:2"}}, "https://x.org/", "http://up:2/", std::nullopt},
        {"http target takes no proxy", {{"http_proxy", "http://p:1"}, {"https_proxy", "http://p:1"}}, "http://x.org/", std::nullopt, std::nullopt},
        {"only http_proxy set", {{"http_proxy", "http://p:1"}}, "https://x.org/", std::nullopt, std::nullopt},
        {"socks", {{"https_proxy", "socks5h://s:1080"}}, "https://x.org/", std::nullopt, std::nullopt},
        {"no_proxy suffix", {{"https_proxy", "http://p:1"}, {"no_proxy", "localhost, .example.org"}}, "https://api.example.org/", std::nullopt, std::nullopt},
        {"no_proxy bare domain", {{"https_proxy", "http://p:1"}, {"NO_PROXY", "example.org"}}, "https://API.Example.org/", std::nullopt, std::nullopt},
        {"no_proxy other domain", {{"https_proxy", "http://p:1"}, {"no_proxy", "ample.org"}}, "https://api.example.org/", "http://p:1/", std::nullopt},
        {"no_proxy star", {{"https_proxy", "http://p:1"}, {"no_proxy", "*"}}, "https://x.org/", std::nullopt, std::nullopt},
        {"no_proxy other port", {{"https_proxy", "http://p:1"}, {"no_proxy", "x.org:8443"}}, "https://x.org/", "http://p:1/", std::nullopt},
        {"no_proxy same port", {{"https_proxy", "http://p:1"}, {"no_proxy", "x.org:443"}}, "https://x.org/", std::nullopt, std::nullopt},
        {"user in address", {{"https_proxy", "http://ann%40corp:s%3Acret@p:1/"}}, "https://x.org/", "http://p:1/", "ann@corp"},
        {"IPv6 proxy", {{"https_proxy", "http://[::1]:3128"}}, "https://x.org/", "http://[::1]:3128/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvironmentProxySystem system([&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(std::string(name));
            if (it == c.env.end()) return std::nullopt;
            return it->second;
        });
        auto r = Proxy::lookup(url(c.target), system);
        EXPECT_EQ(r.proxy ? std::optional(r.proxy->url().absoluteString()) : std::nullopt, c.proxy);
        auto credentials = r.proxy ? r.proxy->credentials() : std::nullopt;
        EXPECT_EQ(credentials ? std::optional(credentials->username) : std::nullopt, c.username);
        if (c.username) {
            EXPECT_EQ(credentials->password, "s:cret");
        }
    }
}

TEST_F(Proxies, AutoConfigurationFromTheEnvironmentIsReportedUnsupported) {
    EnvironmentProxySystem system([](std::string_view name) -> std::optional<std::string> {
        if (name == "https_proxy") return "pac+http://wpad.corp/proxy.pac";
        return std::nullopt;
    });
    auto r = Proxy::lookup(service, system);
    EXPECT_FALSE(r.proxy);
    ASSERT_TRUE(r.problem);
    ASSERT_TRUE(r.problem->is<ProxyError>());
    EXPECT_EQ(r.problem->as<ProxyError>()->source(), "http://wpad.corp/proxy.pac");
    EXPECT_NE(r.problem->description().find("not supported"), std::string::npos);
    EXPECT_THROW(system.proxiesFromAutoConfigurationScript("function FindProxyForURL(){}", service), ProxyError);
}

TEST_F(Proxies, NoProxyLists) {
    struct Case {
        const char* list;
        const char* host;
        int port;
        bool exempt;
    };
    const Case cases[] = {
        {"", "a.org", 443, false},
        {"a.org", "a.org", 443, true},
        {"a.org", "b.a.org", 443, true},
        {"a.org", "ba.org", 443, false},
        {"*.a.org", "b.a.org", 443, true},
        {"a.org.", "a.org", 443, true},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"::1", "[::1]", 80, true},
        {"[::1]:80", "[::1]", 80, true},
        {"a.org:x", "a.org", 443, false},
        {" , a.org\tb.org", "b.org", 1, true},
    };
    for (const auto& c : cases) EXPECT_EQ(noProxyMatches(c.list, c.host, c.port), c.exempt) << c.list << " / " << c.host;
}


TEST_F(Proxies, QueryOfAProxy) {
    auto query = Proxy::keychainQueryForProxy(at, "ann", "Tessel Proxy Credentials");
    ASSERT_TRUE(query);
    EXPECT_EQ(fundix::KeychainQuery(*query).attributes(),
              (fundix::KeychainAttributes{{"account", "ann"},
                                          {"class", "internetPassword"},
                                          {"comment", std::string(Proxy::keychainComment)},
                                          {"label", "Tessel Proxy Credentials"},
                                          {"path", "io.kelvane.tessel"},
                                          {"port", "3128"},
                                          {"protocol", "htps"},
                                          {"server", "proxy.corp"}}));
    EXPECT_EQ(Proxy::keychainQueryForProxy(url("http://bare/"), std::nullopt, std::nullopt)->port, 0);
    EXPECT_EQ(Proxy::keychainQueryForProxy(url("file:///x"), std::nullopt, std::nullopt), std::nullopt);
}

TEST_F(Proxies, StoreAndRead) {
    EXPECT_EQ(Proxy::credentialsForProxy(at), std::nullopt);

    Proxy::updateCredentialsForProxy(at, "ann", "pässword");
    EXPECT_EQ(stored(), std::vector<std::string>{"ann=pässword"});
    EXPECT_EQ(fields(Proxy::credentialsForProxy(at)), fields(Proxy::Credentials{"ann", "pässword"}));

    Proxy::updateCredentialsForProxy(at, "ann", "new");  // replaces
    EXPECT_EQ(stored(), std::vector<std::string>{"ann=new"});
    EXPECT_EQ(Proxy::credentialsForProxy(url("http://proxy.corp:8080/")), std::nullopt);  // another port, another proxy

    // No host: nothing stored, nothing thrown.
    Proxy::updateCredentialsForProxy(url("file:///x"), "c", "d");
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(Proxies, ItemsThatAreNoCredentials) {
    insert("eve", "Another program", "x");
    EXPECT_EQ(Proxy::credentialsForProxy(at), std::nullopt);
    insert("eve", "Tessel Proxy Credentials", std::string("\xff\xfe", 2));
    EXPECT_EQ(Proxy::credentialsForProxy(at), std::nullopt);
}

TEST_F(Proxies, FailedWriteKeepsWhatWasStored) {
    Proxy::updateCredentialsForProxy(at, "ann", "old");
    keychain_->refuseAdds(fundix::KeychainError::errSecInteractionNotAllowed);
    EXPECT_THROW(Proxy::updateCredentialsForProxy(at, "ann", "new"), fundix::KeychainError);
    keychain_->refuseAdds(std::nullopt);
    EXPECT_EQ(fields(Proxy::credentialsForProxy(at)), fields(Proxy::Credentials{"ann", "old"}));
}

TEST_F(Proxies, LookupAttachesStoredCredentialsOverGivenOnes) {
    Proxy::updateCredentialsForProxy(url("http://p:1/"), "stored", "pw");
    EnvironmentProxySystem system([](std::string_view name) -> std::optional<std::string> {
        if (name == "https_proxy") return "http://given:pw2@p:1";
        return std::nullopt;
    });
    auto r = Proxy::lookup(service, system);
    ASSERT_TRUE(r.proxy);
    EXPECT_EQ(fields(r.proxy->credentials()), fields(Proxy::Credentials{"stored", "pw"}));
}

TEST_F(Proxies, NeededWhenAnotherProgramsItemIsStoredOrTheProxyAnswered407) {
    ProxyChallenges::forgetAll();
    Proxy bare(at, std::nullopt);
    // A proxy that needs no authentication is never asked about, with or without stored credentials.
    EXPECT_FALSE(bare.needsCredentials());
    Proxy::updateCredentialsForProxy(at, "ann", "pw");
    EXPECT_FALSE(bare.needsCredentials());
    // An item another program stored for this proxy (or one without label) means it wants credentials.
    insert("eve", "Another program", "x");
    EXPECT_TRUE(bare.needsCredentials());
    EXPECT_TRUE(Proxy(at, Proxy::Credentials{"ann", "pw"}).needsCredentials());
    EXPECT_FALSE(Proxy(url("http://proxy.corp:8080/"), std::nullopt).needsCredentials()) << "another port, another proxy";
    insert("bob", std::nullopt, "y", 8080);
    EXPECT_TRUE(Proxy(url("http://proxy.corp:8080/"), std::nullopt).needsCredentials());
    EXPECT_FALSE(Proxy(url("file:///x"), std::nullopt).needsCredentials());
}

TEST_F(Proxies, A407IsRememberedPerProxyUntilCredentialsAreStored) {
    ProxyChallenges::forgetAll();
    const URL other = url("http://proxy.corp:8080/");
    Proxy::updateCredentialsForProxy(at, "ann", "stale");
    ProxyChallenges::noteAuthenticationRequired(url("http://PROXY.corp:3128/"));
    EXPECT_TRUE(Proxy(at, std::nullopt).needsCredentials()) << "host names compare without letter case";
    EXPECT_TRUE(Proxy(at, Proxy::Credentials{"ann", "stale"}).needsCredentials()) << "stored ones were refused";
    EXPECT_FALSE(Proxy(other, std::nullopt).needsCredentials());

    Proxy::updateCredentialsForProxy(at, "ann", "fresh");
    EXPECT_FALSE(Proxy(at, std::nullopt).needsCredentials()) << "new credentials are tried first";
    ProxyChallenges::noteAuthenticationRequired(url("file:///x"));  // no host: nothing to note
    EXPECT_FALSE(Proxy(url("file:///x"), std::nullopt).needsCredentials());
}

TEST(ProxyAuthenticationMessages, GitOutputNamingA407) {
    struct Case {
        const char* output;
        bool expected;
    };
    const Case cases[] = {
        {"fatal: unable to access 'https://git.example/a.git/': Received HTTP code 407 from proxy after CONNECT\n", true},
        {"fatal: unable to access 'https://git.example/a.git/': CONNECT tunnel failed, response 407\n", true},
        {"error: The requested URL returned error: 407\nfatal: unable to access 'http://h/a.git/'", true},
        {"fatal: unable to access 'http://h/a.git/': The requested URL returned error: 403", false},
        {"fatal: unable to access 'https://h/': Failed to connect to proxy port 3128: Connection refused", false},
        {"remote: 407 objects counted", false},
    };
    for (const auto& c : cases) EXPECT_EQ(saysProxyAuthenticationRequired(c.output), c.expected) << c.output;
}

TEST_F(Proxies, UnreadableKeychainAsksForNothing) {
    auto query = *Proxy::keychainQueryForProxy(at, "ann", "Tessel Proxy Credentials");
    keychain_->insert({.attributes = fundix::KeychainQuery(query).attributes(), .data = "pw",
                       .contentStatus = fundix::KeychainError::errSecInteractionNotAllowed});
    EXPECT_EQ(Proxy::credentialsForProxy(at), std::nullopt);
    ProxyChallenges::forgetAll();
    EXPECT_FALSE(Proxy(at, std::nullopt).needsCredentials());
}

TEST_F(Proxies, GitConfiguration) {
    const auto at = url("http://proxy.corp:3128/");
    EXPECT_EQ(Proxy(at, std::nullopt).gitConfig(), (GitConfigEntry{"http.proxy", "http://proxy.corp:3128/"}));
    EXPECT_EQ(Proxy::emptyGitConfigEntry(), "http.proxy=");
    EXPECT_EQ(Proxy::emptyGitConfig(), (GitConfigEntry{"http.proxy", ""}));

    // Names and passwords are percent-encoded so that "@ : / # ? %" cannot change the address.
    Proxy withSecrets(at, Proxy::Credentials{"ann@corp", "p:w/d#?%@ü"});
    EXPECT_EQ(withSecrets.gitConfig(), (GitConfigEntry{"http.proxy", "http://ann%40corp:p%3Aw%2Fd%23%3F%25%40%C3%BC@proxy.corp:3128/"}));
    auto parsed = URL::parse(withSecrets.gitConfig().value);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->host(), "proxy.corp");

    EXPECT_EQ(gitConfigEnvironment({withSecrets.gitConfig(), {"core.askPass", ""}}),
              (std::vector<std::pair<std::string, std::string>>{
                  {"GIT_CONFIG_COUNT", "2"},
                  {"GIT_CONFIG_KEY_0", "http.proxy"},
                  {"GIT_CONFIG_VALUE_0", withSecrets.gitConfig().value},
                  {"GIT_CONFIG_KEY_1", "core.askPass"},
                  {"GIT_CONFIG_VALUE_1", ""},
              }));
    EXPECT_EQ(withSecrets.description(), "http://proxy.corp:3128/ (with credentials)");
    // Credentials written into the address stay out of the description as well.
    Proxy inAddress(url("http://ann:hunter2@proxy.corp:3128/"), std::nullopt);
    EXPECT_EQ(inAddress.description(), "http://proxy.corp:3128/");
}

TEST_F(Proxies, JsonNeverHoldsThePassword) {
    Proxy withSecrets(url("http://p:1/"), Proxy::Credentials{"ann", "hunter2"});
    EXPECT_EQ(fundix::toJson(withSecrets), Json::parse(R"({"url":"http://p:1/"})"));

    auto read = fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":{"username":"a","password":"b"},"x":1})"));
    EXPECT_EQ(fields(read.credentials()), fields(Proxy::Credentials{"a", "b"}));
    EXPECT_EQ(fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":null})")).credentials(), std::nullopt);
    EXPECT_THROW(fundix::fromJson<Proxy>(Json::parse(R"({"credentials":null})")), fundix::DecodingError);
    EXPECT_THROW(fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":{"username":"a"}})")), fundix::DecodingError);
}

TEST_F(Proxies, OperationLooksUpWhenItRuns) {
    auto system = std::make_shared<ScriptedProxySystem>();
    auto previous = defaultProxySystem();
    setDefaultProxySystem(system);
    auto op = Proxy::proxyOp(service);
    system->list = Json::array({https("late", 5)});  // read when the operation runs, not when it is made
    op->run();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    auto found = op->getResult();
    setDefaultProxySystem(previous);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->url().absoluteString(), "http://late:5/");
}

}  // namespace proxy_tests
