// Sign-in and sign-out, the user's projects on the web service, and adding a project to this machine.
#include "HostImpl.h"

#include <fundix/Coding.h>
#include <fundix/FileBookmark.h>
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselapi/API.h>
#include <tesselmodel/Account.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/Project.h>

namespace tesselhost {

namespace fs = std::filesystem;
using namespace tesselcore;
using tessel::ProjectId;
using T = TesselAction;

namespace {

void requireService(const HostSettings& settings) {
    if (settings.serverURL.empty())
        throw HostError("No web service is set: run \"tessel settings serverURL <URL>\" first");
}

tessel::_RemoteProject remoteProjectOf(const fundix::Json& json) {
    try {
        return fundix::fromJson<tessel::_RemoteProject>(json);
    } catch (const std::exception& error) {
        throw HostError(std::string("The web service's project record cannot be read: ") + error.what());
    }
}

// Whether `inner` is `outer` or lies inside it, by whole path components of the real paths.
bool within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
        if (i == inner.end() || *i != *o) return false;
    return true;
}

}  // namespace

void Host::signIn(const std::string& username, const std::string& password) {
    requireService(settings());
    auto signedIn = impl_->api->authenticate(username, password);
    impl_->runToEnd(signedIn, "The sign-in");
    tessel::Account account;
    try {
        account = fundix::fromJson<tessel::Account>(signedIn->getResult());
    } catch (const std::exception& error) {
        throw HostError(std::string("The web service's account record cannot be read: ") + error.what());
    }
    send(T::logInAction{LogInAction::logIn{account, std::nullopt, std::nullopt}});
    settle();
}

void Host::signOut(bool deleteData) {
    const auto current = state();
    if (!current.tesselState.user) return;
    const auto user = *current.tesselState.user;
    // The folders of the deleted projects stay: they hold the user's documents. Their repositories go.
    std::vector<tessel::GitProjectInfo> repositories;
    if (deleteData)
        for (const auto& [id, project] : current.tesselState.projects)
            if (project->userId() == user) repositories.push_back(project->info());
    send(T::logInAction{LogInAction::logOut{deleteData}});
    settle();
    impl_->api->logout();
    for (const auto& info : repositories) {
        auto removal = impl_->ravelin->removeRepo(info.id, impl_->ravelin->repo(info)->repoName());
        try {
            impl_->runToEnd(removal, "Removing a repository");
        } catch (...) {
            fundix::log(fundix::Error::current(), "Removing the repository of " + info.id);
        }
    }
}

std::vector<tessel::_RemoteProject> Host::remoteProjects() {
    requireService(settings());
    if (!state().tesselState.user) throw HostError("Nobody is signed in: run \"tessel login\"");
    auto listed = impl_->api->loadProjects();
    impl_->runToEnd(listed, "Listing the projects");
    std::vector<tessel::_RemoteProject> out;
    for (const auto& json : listed->getResult()) out.push_back(remoteProjectOf(json));
    return out;
}

void Host::refreshProjects() {
    const auto current = state();
    if (!current.tesselState.user) return;
    std::map<std::string, tessel::_RemoteProject> listed;
    for (auto& remote : remoteProjects()) listed.emplace(remote.id.rawValue, std::move(remote));
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        auto remote = listed.find(project->remoteId().rawValue);
        if (remote == listed.end()) continue;
        // Dispatched at the root: on the core's store the lifter would drop it.
        send(T::projectsAction{ProjectsAction::projectAction{id, ProjectAction::update{fundix::Box<tessel::_RemoteProject>(remote->second)}}});
    }
}

ProjectId Host::addProject(const tessel::RemoteProjectId& remoteId, const fs::path& folder) {
    requireService(settings());
    const auto current = state();
    if (!current.tesselState.user) throw HostError("Nobody is signed in: run \"tessel login\"");
    const auto user = *current.tesselState.user;
    if (remoteId.rawValue.empty()) throw HostError("A project's remote id is not empty");

    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw HostError("Cannot make the folder " + folder.string() + ": " + ec.message());
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real)) throw HostError(folder.string() + " is not a folder");
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() == user && project->remoteId() == remoteId)
            throw HostError("The project is already on this machine, in " + (project->url ? project->url->path() : std::string("?")));
        if (!project->url) continue;
        const fs::path other = fs::weakly_canonical(project->url->path());
        if (within(real, other) || within(other, real))
            throw HostError("The folder " + real.string() + " overlaps the folder of the project \"" + project->name + "\"");
    }

    auto loaded = impl_->api->loadProject(remoteId.rawValue);
    impl_->runToEnd(loaded, "Reading the project");
    const auto remote = remoteProjectOf(loaded->getResult());
    const std::string main = remote.mainBranch && !remote.mainBranch->name.empty() ? remote.mainBranch->name : "master";

    const auto url = fundix::URL::fileURL(real.string(), true);
    const ProjectId id = ProjectId::make();
    // The main branch's head comes with the project's first fetch.
    auto branch = tessel::makeBranch({.projectId = id, .name = main, .displayName = std::nullopt,
                                      .discussionId = std::nullopt, .remoteId = std::nullopt,
                                      .head = fundix::SHA::empty, .origin = std::nullopt});
    auto project = tessel::makeProject({.id = id,
                                        .remoteId = remote.id,
                                        .userId = user,
                                        .branches = {branch},
                                        .mainBranch = main,
                                        .name = remote.name,
                                        .folderURL = url,
                                        .bookmark = fundix::FileBookmark::make(url, {}),
                                        .webURL = remote.url,
                                        .relativeWebURL = remote.relativeUrl,
                                        .htmlURL = remote.htmlUrl,
                                        .privilege = remote.privilege,
                                        .repo = remote.name,
                                        .provider = remote.provider,
                                        .createdAt = remote.createdAt,
                                        .updatedAt = remote.updatedAt,
                                        .user = remote.user,
                                        .owner = remote.owner,
                                        .project = remote.project});
    project.mutate().branch = tessel::ActiveBranch::branch(branch->id());
    send(T::projectsAction{ProjectsAction::addProject{project, {branch}, {}}});
    impl_->fetch(id);
    settle();
    return id;
}

ProjectId Host::project(const std::string& named) const {
    const auto current = state();
    if (!current.tesselState.user) throw HostError("Nobody is signed in: run \"tessel login\"");
    std::error_code ec;
    const fs::path asFolder = fs::weakly_canonical(fs::absolute(named, ec), ec);
    std::vector<ProjectId> found;
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        const bool byFolder = project->url && !named.empty() && fs::weakly_canonical(project->url->path(), ec) == asFolder;
        if (id.rawValue == named || project->remoteId().rawValue == named || fundix::textEquals(project->name, named) || byFolder)
            found.push_back(id);
    }
    if (found.empty()) throw HostError("There is no project \"" + named + "\": \"tessel projects\" lists them");
    if (found.size() > 1) throw HostError("Several projects are named \"" + named + "\": name one by its id");
    return found.front();
}

}  // namespace tesselhost
