#include <tesselmodel/Proxy.h>

#include <map>

#include <gtest/gtest.h>

#include "AssertCapture.h"

using namespace tessel;
using fundix::Json;
using fundix::URL;

namespace {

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

std::optional<std::string> found(const ProxySystem& system, const ProxyCredentialStore& store = MemoryProxyCredentialStore()) {
    auto r = Proxy::lookup(service, system, store);
    if (!r.proxy) return std::nullopt;
    return r.proxy->url().absoluteString();
}

}  // namespace

TEST(Proxy, OnlyTheFirstEntryDecides) {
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

TEST(Proxy, UnexpectedTypeReachesTheAssertionHookAndIsDropped) {
    testsupport::AssertCapture capture;
    ScriptedProxySystem system;
    system.list = Json::array({{{"type", "carrier-pigeon"}}, https("next", 2)});
    EXPECT_EQ(found(system), "http://next:2/");
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Unexpected proxy type: carrier-pigeon"});
}

TEST(Proxy, AutomaticConfiguration) {
    ScriptedProxySystem system;
    system.list = Json::array({{{"type", "autoConfigurationURL"}, {"autoConfigURL", "http://wpad.corp/proxy.pac"}}});
    system.pacAnswers["http://wpad.corp/proxy.pac"] =
        Json::array({{{"type", "autoConfigurationJavaScript"}, {"autoConfigScript", "return 'PROXY p:1'"}}});
    system.scriptAnswers["return 'PROXY p:1'"] = Json::array({https("from-script", 9)});
    EXPECT_EQ(found(system), "http://from-script:9/");

    system.scriptAnswers.clear();  // the script gives no list
    EXPECT_EQ(found(system), std::nullopt);

    system.pacAnswers.clear();  // the download fails: no proxy, and the reason is kept
    auto r = Proxy::lookup(service, system, MemoryProxyCredentialStore());
    EXPECT_FALSE(r.proxy);
    ASSERT_TRUE(r.problem);
    EXPECT_EQ(r.problem->description(), "PAC download failed");

    // Scripts naming themselves end.
    system.pacAnswers["http://wpad.corp/proxy.pac"] = system.list;
    EXPECT_EQ(found(system), std::nullopt);
}

TEST(Proxy, EnvironmentSettings) {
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
        auto r = Proxy::lookup(url(c.target), system, MemoryProxyCredentialStore());
        EXPECT_EQ(r.proxy ? std::optional(r.proxy->url().absoluteString()) : std::nullopt, c.proxy);
        auto credentials = r.proxy ? r.proxy->credentials() : std::nullopt;
        EXPECT_EQ(credentials ? std::optional(credentials->username) : std::nullopt, c.username);
        if (c.username) {
            EXPECT_EQ(credentials->password, "s:cret");
        }
    }
}

TEST(Proxy, AutoConfigurationFromTheEnvironmentIsReportedUnsupported) {
    EnvironmentProxySystem system([](std::string_view name) -> std::optional<std::string> {
        if (name == "https_proxy") return "pac+http://wpad.corp/proxy.pac";
        return std::nullopt;
    });
    auto r = Proxy::lookup(service, system, MemoryProxyCredentialStore());
    EXPECT_FALSE(r.proxy);
    ASSERT_TRUE(r.problem);
    ASSERT_TRUE(r.problem->is<ProxyError>());
    EXPECT_EQ(r.problem->as<ProxyError>()->source(), "http://wpad.corp/proxy.pac");
    EXPECT_NE(r.problem->description().find("not supported"), std::string::npos);
    EXPECT_THROW(system.proxiesFromAutoConfigurationScript("function FindProxyForURL(){}", service), ProxyError);
}

TEST(Proxy, NoProxyLists) {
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

TEST(Proxy, StoredCredentials) {
    MemoryProxyCredentialStore store;
    const auto at = url("http://proxy.corp:3128/");
    EXPECT_EQ(Proxy::credentialsForProxy(at, store), std::nullopt);

    Proxy::updateCredentialsForProxy(at, "ann", "pässword", store);
    ASSERT_EQ(store.items().size(), 1u);
    EXPECT_EQ(store.items()[0].attributes, (ProxyKeychainQuery{"proxy.corp", 3128, "ann", "Tessel Proxy Credentials"}));
    EXPECT_EQ(Proxy::credentialsForProxy(at, store), (Proxy::Credentials{"ann", "pässword"}));

    Proxy::updateCredentialsForProxy(at, "ann", "new", store);  // replaces
    Proxy::updateCredentialsForProxy(at, "bob", "other", store);
    EXPECT_EQ(store.items().size(), 2u);
    EXPECT_EQ(Proxy::credentialsForProxy(at, store), (Proxy::Credentials{"ann", "new"}));  // the first item read

    // No port stores port 0; no host stores nothing.
    Proxy::updateCredentialsForProxy(url("http://bare/"), "c", "d", store);
    EXPECT_EQ(store.items().back().attributes.port, 0);
    auto before = store.items().size();
    Proxy::updateCredentialsForProxy(url("file:///x"), "c", "d", store);
    EXPECT_EQ(store.items().size(), before);

    // Items this system did not label, without account, or with data that is no text are not credentials.
    MemoryProxyCredentialStore odd;
    odd.add({{"proxy.corp", 3128, "eve", "Other"}, "x"});
    EXPECT_EQ(Proxy::credentialsForProxy(at, odd), std::nullopt);
    odd.add({{"proxy.corp", 3128, std::nullopt, "Tessel Proxy Credentials"}, "x"});
    EXPECT_EQ(Proxy::credentialsForProxy(at, odd), std::nullopt);
    MemoryProxyCredentialStore binary;
    binary.add({{"proxy.corp", 3128, "eve", "Tessel Proxy Credentials"}, std::string("\xff\xfe", 2)});
    EXPECT_EQ(Proxy::credentialsForProxy(at, binary), std::nullopt);
}

TEST(Proxy, LookupAttachesStoredCredentialsOverGivenOnes) {
    MemoryProxyCredentialStore store;
    Proxy::updateCredentialsForProxy(url("http://p:1/"), "stored", "pw", store);
    EnvironmentProxySystem system([](std::string_view name) -> std::optional<std::string> {
        if (name == "https_proxy") return "http://given:pw2@p:1";
        return std::nullopt;
    });
    auto r = Proxy::lookup(service, system, store);
    ASSERT_TRUE(r.proxy);
    EXPECT_EQ(r.proxy->credentials()->username, "stored");
}

namespace {
class FailingStore final : public ProxyCredentialStore {
public:
    std::vector<ProxyKeychainItem> read(const ProxyKeychainQuery&) const override { throw fundix::GenericError("locked"); }
    void write(const ProxyKeychainQuery&, const std::string&) override { throw fundix::GenericError("locked"); }
};
}  // namespace

TEST(Proxy, NeedsCredentialsWhenNoneAreStored) {
    const auto at = url("http://proxy.corp:3128/");
    MemoryProxyCredentialStore store;
    Proxy bare(at, std::nullopt);
    EXPECT_TRUE(bare.needsCredentials(store));
    store.add({{"proxy.corp", 3128, "eve", "Other program"}, "x"});
    EXPECT_TRUE(bare.needsCredentials(store));
    Proxy::updateCredentialsForProxy(at, "ann", "pw", store);
    EXPECT_FALSE(bare.needsCredentials(store));
    EXPECT_FALSE(Proxy(url("http://other:1/"), Proxy::Credentials{"a", "b"}).needsCredentials(MemoryProxyCredentialStore()));
    EXPECT_FALSE(Proxy(url("file:///x"), std::nullopt).needsCredentials(MemoryProxyCredentialStore()));

    FailingStore failing;
    EXPECT_FALSE(bare.needsCredentials(failing));
    EXPECT_EQ(Proxy::credentialsForProxy(at, failing), std::nullopt);
    EXPECT_THROW(Proxy::updateCredentialsForProxy(at, "a", "b", failing), fundix::GenericError);
}

TEST(Proxy, GitConfiguration) {
    const auto at = url("http://proxy.corp:3128/");
    EXPECT_EQ(Proxy(at, std::nullopt).gitConfigEntry(), "http.proxy=http://proxy.corp:3128/");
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
    EXPECT_EQ(withSecrets.description().find("p:w"), std::string::npos);
}

TEST(Proxy, JsonNeverHoldsThePassword) {
    Proxy withSecrets(url("http://p:1/"), Proxy::Credentials{"ann", "hunter2"});
    EXPECT_EQ(fundix::toJson(withSecrets), Json::parse(R"({"url":"http://p:1/"})"));

    auto read = fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":{"username":"a","password":"b"},"x":1})"));
    EXPECT_EQ(read.credentials(), (Proxy::Credentials{"a", "b"}));
    EXPECT_EQ(fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":null})")).credentials(), std::nullopt);
    EXPECT_THROW(fundix::fromJson<Proxy>(Json::parse(R"({"credentials":null})")), fundix::DecodingError);
    EXPECT_THROW(fundix::fromJson<Proxy>(Json::parse(R"({"url":"http://p:1/","credentials":{"username":"a"}})")), fundix::DecodingError);
}
