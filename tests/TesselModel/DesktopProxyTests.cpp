// The desktop's proxy resolver (libproxy) as the lookups use it: driven through the environment, and
// with a PAC file served on the loopback interface. The resolver reads the process environment
// itself, so the lookups run in a process of their own (`proxy-lookup`), started with the
// environment of the case: this process's is never changed while other threads run.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tesselmodel/ProxySystem.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fundix/Coding.h>

#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "TempFolder.h"

extern char** environ;

using namespace tessel;
using fundix::Json;

namespace desktop_proxy_tests {

using Values = std::map<std::string, std::string>;

// The proxy variables, which a run is given only as its case sets them.
constexpr std::string_view proxyVariables[] = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy",
                                               "NO_PROXY",   "all_proxy",   "ALL_PROXY",  "ftp_proxy",   "FTP_PROXY"};

// Runs `proxy-lookup` with `arguments`, this process's environment less its proxy variables plus
// `variables`; each lookup's line of JSON, in order.
std::vector<Json> lookups(const Values& variables, const std::vector<std::string>& arguments) {
    const char* bin = std::getenv("TESSEL_TESTING_BIN");
    if (!bin) throw std::runtime_error("TESSEL_TESTING_BIN is not set");
    const std::string program = std::string(bin) + "/proxy-lookup";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (std::find(std::begin(proxyVariables), std::end(proxyVariables), name) == std::end(proxyVariables)) environment.emplace_back(text);
    }
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto pointers = [](std::vector<std::string>& texts) {
        std::vector<char*> out;
        for (auto& text : texts) out.push_back(text.data());
        out.push_back(nullptr);
        return out;
    };
    auto argp = pointers(argv);
    auto envp = pointers(environment);

    testsupport::TempFolder folder("proxy-lookup");
    const auto output = (folder / "out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(program + " failed: status " + std::to_string(status));
    std::vector<Json> lines;
    std::ifstream in(output);
    for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
    return lines;
}

std::optional<std::string> proxyOf(const Json& line) {
    if (line.at("proxy").is_null()) return std::nullopt;
    return line.at("proxy").get<std::string>();
}

TEST(DesktopProxies, EnvironmentSettings) {
    struct Case {
        const char* name;
        Values env;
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
        const auto found = lookups(c.env, {"lookup", c.target});
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(proxyOf(found[0]), c.proxy);
    }
}

TEST(DesktopProxies, CredentialsInTheAddressAreGivenAndStoredOnesWin) {
    const auto found = lookups({{"https_proxy", "http://ann%40corp:s%3Acret@p.corp:1/"}},
                               {"lookup", "https://x.org/", "store", "http://p.corp:1/", "stored", "pw", "lookup", "https://x.org/"});
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(proxyOf(found[0]), "http://p.corp:1/");
    EXPECT_EQ(found[0].at("credentials"), Json::array({"ann@corp", "s:cret"}));
    EXPECT_EQ(found[1].at("credentials"), Json::array({"stored", "pw"}));
}

TEST(DesktopProxies, PACFileFromTheEnvironment) {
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
    const auto found = lookups({{"https_proxy", "pac+" + pac}, {"http_proxy", "pac+" + pac}},
                               {"lookup", "https://direct.example/", "lookup", "https://other.example/"});
    ASSERT_EQ(found.size(), 2u);
    const Json& direct = found[0];
    const Json& proxied = found[1];
    EXPECT_NE(server.seen().find("GET /proxy.pac"), std::string::npos) << "the resolver fetches the PAC file";
    EXPECT_FALSE(proxyOf(direct));
    if (DesktopProxySystem::canRunAutoConfiguration()) {
        EXPECT_EQ(proxyOf(proxied), "http://proxy.corp:3128/");
    } else {
        // Without a script engine the resolver answers a direct connection; the lookup says why.
        for (const Json* r : {&direct, &proxied}) {
            EXPECT_FALSE(proxyOf(*r));
            EXPECT_EQ(r->at("source"), pac) << r->dump();
        }
    }
}

}  // namespace desktop_proxy_tests
