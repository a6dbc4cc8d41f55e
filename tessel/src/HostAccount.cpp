// Sign-in and sign-out, the user's projects on the web service, and adding a project to this machine.
#include "HostImpl.h"

#include <sys/stat.h>

#include <fundix/Coding.h>
#include <fundix/FileBookmark.h>
#include <fundix/Log.h>
#include <fundix/Text.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselapi/API.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselmodel/Account.h>
#include <tesselmodel/Branch.h>
#include <tesselmodel/Project.h>

#include "tesselhost/Wording.h"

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
        try {
            impl_->removeRepository(info, current.tesselState);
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
    // Nothing is made in the program's own folders, not even the project's folder.
    impl_->requireOutsideOwnFolders(fs::weakly_canonical(fs::absolute(folder), ec));
    fs::create_directories(folder, ec);
    if (ec) throw HostError("Cannot make the folder " + folder.string() + ": " + ec.message());
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real)) throw HostError(folder.string() + " is not a folder");
    for (const auto& [id, project] : current.tesselState.projects)
        if (project->userId() == user && project->remoteId() == remoteId) {
            if (project->url) throw HostError("The project is already on this machine, in " + project->url->path());
            throw HostError("The project is already on this machine, its folder missing: \"tessel move-project " + commandWord(project->name) +
                            " FOLDER\" keeps it in another folder");
        }
    impl_->requireFreeFolder(real, std::nullopt);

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

namespace {

// The problems of a project's folder; a project deleted on the server stays so wherever its folder is.
constexpr tessel::ProjectProblem folderProblems{tessel::ProjectProblem::deletedLocallyBits | tessel::ProjectProblem::missingBits |
                                                tessel::ProjectProblem::inTrashBits};

bool hasFolderProblem(const tessel::_Project& project) {
    return project.problems && !project.problems->intersection(folderProblems).isEmpty();
}

// Where the project's folder was last known to be: its folder, or the place its bookmark recorded.
std::optional<fs::path> lastPlace(const tessel::_Project& project) {
    if (project.url) return fs::path(project.url->path());
    if (project.bookmark.originalPath) return fs::path(*project.bookmark.originalPath);
    return std::nullopt;
}

// Whether the folder at `path` is the very folder the bookmark was made of (not one made again there).
// Device and inode only: not every file system gives the generation, and a reused inode number is
// caught by the folder watch, whose bookmark then finds nothing and records the folder as missing.
bool bookmarkedHere(const fundix::FileBookmark& bookmark, const fs::path& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && static_cast<std::int64_t>(status.st_ino) == bookmark.fileID &&
           static_cast<std::int64_t>(status.st_dev) == bookmark.volumeID;
}

}  // namespace

void Host::Impl::requireOutsideOwnFolders(const fs::path& real) const {
    if (real.empty()) return;
    // The program clears its working folders, replaces its repositories and rewrites its state: a
    // document kept there would go with them, and its own files in a project's folder would be taken
    // for documents.
    for (const auto& [kind, folder] : options.folders.own()) {
        std::error_code ec;
        const fs::path own = fs::weakly_canonical(folder, ec);
        if (ec) continue;
        if (within(real, own))
            throw HostError("The folder " + real.string() + (real == own ? " is" : " lies inside") + " the program's own " + kind + " folder " +
                            own.string() + ": the program clears and replaces what is there, so a project's folder lies outside it");
        if (within(own, real))
            throw HostError("The folder " + real.string() + " holds the program's own " + kind + " folder " + own.string() +
                            ": its files would be taken for the project's documents, so a project's folder lies outside it");
    }
}

void Host::Impl::requireFreeFolder(const fs::path& real, const std::optional<ProjectId>& except) const {
    requireOutsideOwnFolders(real);
    const auto current = root->state();
    for (const auto& [id, project] : current.tesselState.projects) {
        if ((except && id == *except) || !project->url) continue;
        const fs::path other = fs::weakly_canonical(project->url->path());
        if (within(real, other) || within(other, real))
            throw HostError("The folder " + real.string() + " overlaps the folder of the project \"" + project->name + "\"");
    }
}

// The project's records are made again as they were, in the new folder and without the problems of
// the old one: the records have no change of their own for a folder given back, and the folder watch,
// the scans and the documents' states all start from a project added with its folder.
void Host::Impl::relocate(const ProjectId& id, const fs::path& real) {
    const auto current = root->state();
    const auto& tessel = current.tesselState;
    auto record = tessel.projects.find(id);
    if (record == tessel.projects.end()) throw HostError("There is no project " + id.rawValue);
    const auto url = fundix::URL::fileURL(real.string(), true);
    fundix::Box<tessel::_Project> moved = record->second;
    auto& project = moved.mutate();
    project.url = url;
    project.bookmark = fundix::FileBookmark::make(url, {});
    if (project.problems) {
        const auto left = project.problems->subtracting(folderProblems);
        project.problems = left.isEmpty() ? std::nullopt : std::optional(left);
    }
    std::vector<fundix::Box<tessel::_Branch>> branches;
    std::vector<fundix::Box<tessel::_File>> files;
    for (const auto& [name, branchId] : project.branches) {
        auto branch = tessel.branches.find(branchId);
        if (branch == tessel.branches.end()) continue;
        branches.push_back(branch->second);
        for (const auto& fileId : branch->second->fileIds)
            if (auto file = tessel.files.find(fileId); file != tessel.files.end()) files.push_back(file->second);
    }
    const auto active = project.branch;
    dispatch(T::projectsAction{ProjectsAction::removeProject{id}});
    dispatch(T::projectsAction{ProjectsAction::addProject{moved, branches, files}});
    // Adding a project puts it on its main branch and marks its documents for download: neither is
    // a move's.
    const auto added = root->state();
    if (auto now = added.tesselState.projects.find(id); now != added.tesselState.projects.end() && !(now->second->branch == active))
        dispatch(T::projectsAction{ProjectsAction::projectAction{id, ProjectAction::setActiveBranch{active}}});
    for (const auto& file : files)
        if (auto now = added.tesselState.files.find(file->id());
            now != added.tesselState.files.end() && now->second->shouldAutoGet() != file->shouldAutoGet())
            dispatch(T::projectsAction{ProjectsAction::fileAction{file->id(), FileAction::setAutoget{file->shouldAutoGet()}}});
    // The documents' records are matched with what the new folder holds.
    dispatch(T::fsEventAction{FSEventAction::rescan{id}});
}

void Host::moveProject(const ProjectId& id, const fs::path& folder) {
    const auto current = state();
    auto record = current.tesselState.projects.find(id);
    if (record == current.tesselState.projects.end()) throw HostError("There is no project " + id.rawValue);
    std::error_code ec;
    const fs::path real = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(real)) throw HostError(folder.string() + " is not a folder");
    if (record->second->url && fs::weakly_canonical(record->second->url->path(), ec) == real && !hasFolderProblem(*record->second))
        throw HostError("The project " + record->second->name + " is in " + real.string() + " already");
    impl_->requireFreeFolder(real, id);
    closeSync(id);
    impl_->relocate(id, real);
    settle();
}

void Host::removeProject(const ProjectId& id) {
    const auto current = state();
    auto record = current.tesselState.projects.find(id);
    if (record == current.tesselState.projects.end()) throw HostError("There is no project " + id.rawValue);
    const auto info = record->second->info();
    closeSync(id);
    send(T::projectsAction{ProjectsAction::removeProject{id}});
    settle();
    // The folder keeps the user's documents and the remote keeps the project: only this machine's
    // copy of the repository goes.
    impl_->removeRepository(info, current.tesselState);
}

void Host::Impl::removeRepository(const tessel::GitProjectInfo& info, const TesselState& records) {
    const auto name = ravelin->repo(info)->repoName();
    // A folder that is or holds a project's folder (taken for one before such folders were refused)
    // keeps the designer's documents: only the repository the program made in it goes.
    std::optional<std::string> holder;
    std::error_code ec;
    const fs::path folder = ravelin::isRepoFolderName(name) ? fs::weakly_canonical(ravelin->homeDir / name, ec) : fs::path();
    for (const auto& [id, project] : records.projects) {
        const auto place = lastPlace(*project);
        if (folder.empty() || !place) continue;
        const fs::path real = fs::weakly_canonical(*place, ec);
        if (!ec && within(real, folder)) {
            holder = project->name;
            break;
        }
    }
    auto removal = ravelin->removeRepo(info.id, holder ? std::nullopt : std::optional(name));
    runToEnd(removal, "Removing the project's repository");
    if (!holder) return;
    const fs::path repository = ravelin->homeDir / name / ".git";
    fundix::log(fundix::LogLevel::warning, "The repository folder " + (ravelin->homeDir / name).string() + " holds the folder of " + *holder +
                                               ": only " + repository.string() + " is removed");
    ravelin->repoDirLock->withCriticalScope([&] {
        std::error_code ignored;
        fs::remove_all(repository, ignored);
    });
}

void Host::checkProjectFolders() {
    const auto current = state();
    if (!current.tesselState.user) return;
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        const auto place = lastPlace(*project);
        if (!place) continue;
        std::error_code ec;
        if (!fs::is_directory(*place, ec)) {
            // Deleted or moved while nothing watched it: the folder is missing.
            if (project->url) {
                fundix::log(fundix::LogLevel::info, "The folder of " + project->name + " (" + place->string() + ") is missing");
                send(T::projectsAction{ProjectsAction::projectAction{id, ProjectAction::addProblem{tessel::ProjectProblem::missing()}}});
            }
            continue;
        }
        // A folder at its place again (made again after its deletion) is the project's.
        if (!hasFolderProblem(*project) && bookmarkedHere(project->bookmark, *place)) continue;
        try {
            const fs::path real = fs::canonical(*place);
            impl_->requireFreeFolder(real, id);
            fundix::log(fundix::LogLevel::info, "The folder of " + project->name + " is at " + real.string() + " again");
            impl_->relocate(id, real);
        } catch (...) {
            fundix::log(fundix::Error::current(), "Following the folder of " + project->name + " at " + place->string());
        }
    }
}

std::optional<std::string> Host::folderProblem(const ProjectId& id) const {
    const auto current = state();
    auto record = current.tesselState.projects.find(id);
    if (record == current.tesselState.projects.end()) return std::nullopt;
    const auto& project = *record->second;
    if (project.url && !hasFolderProblem(project)) return std::nullopt;
    const auto name = commandWord(project.name);
    const bool movedAway = project.problems && project.problems->contains(tessel::ProjectProblem::invalidLocation()) &&
                           !project.problems->contains(tessel::ProjectProblem::missing());
    std::string what = "The folder of " + project.name;
    if (project.bookmark.originalPath) what += " (" + *project.bookmark.originalPath + ")";
    what += movedAway ? " was moved where it cannot be followed" : " is missing";
    return what + ": \"tessel move-project " + name + " FOLDER\" keeps the project in the folder that holds its documents now, " +
           "\"tessel remove-project " + name + "\" forgets it on this machine";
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
