// The services the host hands to the repository manager, on a host over a scratch home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <ravelin/Ravelin.h>
#include <tesselhost/Host.h>
#include <tesselmodel/Proxy.h>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace host_services_tests {

std::optional<tessel::Proxy> repositoryProxy(const std::string& serverURL) {
    testsupport::TempFolder home("host-services");
    tesselhost::HostOptions options;
    options.folders = tesselhost::HostFolders::underHome(home.path());
    tesselhost::HostSettings settings;
    settings.serverURL = serverURL;
    options.settings = settings;
    options.state = marbrel::AppState();
    auto host = tesselhost::Host::make(std::move(options));
    auto op = host->repositoryManager()->proxy();
    op->run();
    EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    return op->getResult();
}

// git is told the system's proxy for the server (the environment here), or none when there is none:
// an empty proxy setting would make git ignore the environment's proxy.
TEST(HostServices, RepositoryRunsAreGivenTheSystemsProxyForTheServer) {
    for (const char* name : {"no_proxy", "NO_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "https_proxy", "HTTPS_PROXY"})
        ::unsetenv(name);
    EXPECT_FALSE(repositoryProxy("https://tessel.example"));

    testsupport::ScopedEnvironment environment(std::map<std::string, std::string>{{"https_proxy", "http://proxy.example:3128"}});
    auto proxy = repositoryProxy("https://tessel.example");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->url().host(), "proxy.example");
    EXPECT_EQ(proxy->url().port(), 3128);
}

}  // namespace host_services_tests
