// The services the host hands to the repository manager, on a host over a scratch home.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include <ravelin/Ravelin.h>
#include <store/Lifter.h>
#include <tesselapi/API.h>
#include <tesselcore/FileActions/FileActionReducer.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/ProjectActionReducer.h>
#include <tesselcore/ProjectsAction.h>
#include <tesselhost/Host.h>
#include <tesselhost/LinuxFileManagerService.h>
#include <tesselmodel/Proxy.h>

#include "TempFolder.h"
#include "../support/ProxySettings.h"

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
    auto op = host->repositoryManager()->proxy(*fundix::URL::parse(serverURL));
    op->run();
    EXPECT_TRUE(op->waitUntilFinished(std::chrono::seconds(30)));
    return op->getResult();
}

using testsupport::ProxySettings;

// git is told the system's proxy for the server, or none when there is none: an empty proxy setting
// would make git ignore the environment's proxy.
TEST(HostServices, RepositoryRunsAreGivenTheSystemsProxyForTheServer) {
    {
        ProxySettings none(std::nullopt);
        EXPECT_FALSE(repositoryProxy("https://tessel.example"));
    }
    ProxySettings settings("http://proxy.example:3128");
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

// The host builds the project reducer once, with its own services (the reduction reads none of them):
// its repository manager, file service and web client, the server whose reloads reach the editor, the
// host's own queue and the filter of documents; and that reducer is the one the host's project
// actions reach.
TEST(HostServices, TheProjectReducerIsBuiltOnceWithTheHostsServices) {
    testsupport::TempFolder home("host-project-reducer");
    tesselhost::HostOptions options;
    options.folders = tesselhost::HostFolders::underHome(home.path());
    options.settings = tesselhost::HostSettings();
    marbrel::AppState state;
    const tessel::ProjectId id("P");
    state.tesselState.projects.emplace(id, tessel::makeProject({.id = id, .remoteId = tessel::RemoteProjectId(),
                                                                .userId = tessel::UserId(),
                                                                .branches = std::vector<fundix::Box<tessel::_Branch>>(),
                                                                .mainBranch = "", .name = "Demo",
                                                                .folderURL = fundix::URL::fileURL((home / "Demo").string(), true),
                                                                .bookmark = fundix::FileBookmark(),
                                                                .webURL = std::nullopt, .relativeWebURL = std::nullopt,
                                                                .htmlURL = std::nullopt, .privilege = std::nullopt,
                                                                .repo = std::nullopt,
                                                                .provider = tessel::VCSProvider::tessel,
                                                                .createdAt = std::nullopt, .updatedAt = std::nullopt,
                                                                .user = std::nullopt, .owner = std::nullopt,
                                                                .project = std::nullopt}));
    options.state = state;
    auto host = tesselhost::Host::make(std::move(options));

    const auto& reducer = host->projectReducer();
    EXPECT_EQ(reducer.ravelin, host->repositoryManager());
    EXPECT_EQ(reducer.fileManager, std::static_pointer_cast<tesselcore::FileManagerService>(host->fileManager()));
    EXPECT_EQ(reducer.api, host->api());
    ASSERT_TRUE(reducer.queue);
    EXPECT_EQ(reducer.queue->name(), "tessel host");
    EXPECT_EQ(reducer.filter.matchingPath(fundix::FilePath("Home.sketch/pages/page.json"), false), fundix::FilePath("Home.sketch"));
    std::vector<std::string> reloaded;
    host->setDocumentReload([&](const fundix::URL& url) { reloaded.push_back(url.path()); });
    ASSERT_TRUE(reducer.server);
    reducer.server->reloadDocument(fundix::URL::fileURL((home / "Demo" / "Home.sketch").string()));
    EXPECT_EQ(reloaded, std::vector<std::string>{(home / "Demo" / "Home.sketch").string()});

    host->send(tesselcore::TesselAction::projectsAction{
        tesselcore::ProjectsAction::projectAction{id, tesselcore::ProjectAction::setFavorite{true}}});
    EXPECT_TRUE(host->state().tesselState.projects.at(id)->isFavorited);
}

}  // namespace host_services_tests
