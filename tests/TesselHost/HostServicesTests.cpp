// The services the host hands to the repository manager, on a host over a scratch home.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include <ravelin/Ravelin.h>
#include <store/Lifter.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselhost/Host.h>
#include <tesselmodel/Proxy.h>

#include "ScopedEnvironment.h"
#include "TempFolder.h"

namespace host_services_tests {

std::shared_ptr<tesselhost::Host> makeHost(const testsupport::TempFolder& home, const std::string& serverURL) {
    tesselhost::HostOptions options;
    options.folders = tesselhost::HostFolders::underHome(home.path());
    tesselhost::HostSettings settings;
    settings.serverURL = serverURL;
    options.settings = settings;
    options.state = marbrel::AppState();
    return tesselhost::Host::make(std::move(options));
}

std::optional<tessel::Proxy> repositoryProxy(const std::string& serverURL) {
    testsupport::TempFolder home("host-services");
    auto host = makeHost(home, serverURL);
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

// The lifters every host registers as it builds its reducers (process-wide, for actions and effects
// dispatched below the root): a second host in the same process, and a third beside the second,
// registers none of them again.
TEST(HostServices, HostsInOneProcessLeaveOneRegistrationOfEachLifter) {
    auto registrations = [] {
        std::size_t n = 0;
        for (const auto& [type, lifters] : *store::registeredLifters()) n += lifters.size();
        return n;
    };
    testsupport::TempFolder first("host-lifters"), second("host-lifters"), third("host-lifters");
    auto one = makeHost(first, "https://tessel.example");
    const std::size_t afterOne = registrations();
    {
        auto two = makeHost(second, "https://tessel.example");
        EXPECT_EQ(registrations(), afterOne);
    }
    auto three = makeHost(third, "https://tessel.example");
    EXPECT_EQ(registrations(), afterOne);

    auto registry = store::registeredLifters();
    for (const auto& [type, lifters] : *registry) {
        for (std::size_t i = 0; i < lifters.size(); ++i)
            for (std::size_t j = 0; j < i; ++j) {
                const auto& a = *lifters[i];
                const auto& b = *lifters[j];
                EXPECT_FALSE(a.rootType() == b.rootType() && a.valueType() == b.valueType() && a.rootActionType() == b.rootActionType() &&
                             a.actionType() == b.actionType() && a.effectType() == b.effectType())
                    << "registered twice from " << store::typeName(a.valueType()) << " to " << store::typeName(a.rootType());
            }
    }
    const auto files = registry->find(store::HashableType{store::typeId<tesselcore::FileStateAction>()});
    ASSERT_NE(files, registry->end()) << "the host lifts file-state actions";
}

}  // namespace host_services_tests
