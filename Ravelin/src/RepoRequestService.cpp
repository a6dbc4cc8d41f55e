#include <ravelin/RepoRequestService.h>

#include <filesystem>
#include <system_error>

#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <tesselmodel/RepoError.h>

#include "ravelin/RepoExclusionScope.h"
#include "ravelin/StaleLocks.h"

namespace ravelin {

namespace fs = std::filesystem;

namespace {

constexpr const char* projectIdKey = "kelvanetessel.projectId";
constexpr const char* deltaCacheKey = "pack.deltaCacheSize";
constexpr std::int64_t deltaCacheSize = 10485760;

// What one preparation works with.
struct Preparation {
    std::shared_ptr<fundix::Atomic<std::string>> repoName;
    fs::path homeDir;
    std::shared_ptr<Ravelin> ravelin;
    std::string remoteId;
    std::string projectId;
};

// Git leaves an index lock behind when a write is interrupted. Removing it is safe only while this
// project's exclusion is held (no operation of ours is writing the index) and no process holds the
// file (a git run started outside the exclusion, or the user's own).
void removeStaleIndexLockUnderExclusion(const fs::path& dir, const std::string& projectId) {
    if (!RepoExclusionScope::isHeld(projectId)) return;
    removeStaleIndexLock(dir / ".git");
}

// Writes the project's remote id into the configuration; a configuration lock left behind by a
// killed run is removed (when stale) and the write tried once more. A lock that stays (someone is
// writing the configuration right now) does not make the folder another project's: the repository is
// used unrecorded and recorded at a later open, rather than abandoned for a new one.
bool recordProject(git_config* config, const fs::path& dir, const std::string& remoteId) {
    int rc = git_config_set_string(config, projectIdKey, remoteId.c_str());
    if (rc == GIT_ELOCKED && !removeStaleRefLocks(dir / ".git").empty())
        rc = git_config_set_string(config, projectIdKey, remoteId.c_str());
    return rc >= 0 || rc == GIT_ELOCKED;
}

// The project's repository in `dir`, or null when the folder holds none or one of another project.
SharedRepository openExisting(const fs::path& dir, const Preparation& p) {
    std::error_code ec;
    if (!fs::is_regular_file(dir / ".git" / "config", ec)) return nullptr;
    removeStaleIndexLockUnderExclusion(dir, p.projectId);
    git_repository* raw = nullptr;
    if (git_repository_open(&raw, dir.c_str()) < 0) return nullptr;
    auto repo = shareRepository(GitRepository(raw));
    git_config* rawConfig = nullptr;
    if (git_repository_config(&rawConfig, repo.get()) < 0) return nullptr;
    GitConfig config(rawConfig);
    GitBuffer owner;
    int rc = git_config_get_string_buf(owner.get(), config.get(), projectIdKey);
    if (rc == GIT_ENOTFOUND) {
        if (!recordProject(config.get(), dir, p.remoteId)) return nullptr;
        return repo;
    }
    if (rc < 0 || owner.str() != p.remoteId) return nullptr;
    return repo;
}

void requireFolderName(const std::string& name) {
    if (!isRepoFolderName(name)) throw InvalidRepoNameError(name);
}

// The first of name, name_remoteId, name_remoteId_1, _2 ... under which nothing exists yet.
std::string freeName(const fs::path& homeDir, const std::string& name, const std::string& remoteId) {
    auto isFree = [&](const std::string& candidate) {
        requireFolderName(candidate);
        std::error_code ec;
        return !fs::exists(fs::symlink_status(homeDir / candidate, ec));
    };
    if (isFree(name)) return name;
    const std::string withId = name + "_" + remoteId;
    if (isFree(withId)) return withId;
    for (unsigned n = 1;; ++n) {
        // Two projects should never need a counter: report it and go on.
        fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, __LINE__);
        std::string candidate = withId + "_" + std::to_string(n);
        if (isFree(candidate)) return candidate;
    }
}

SharedRepository createRepo(const fs::path& homeDir, const std::string& name, const std::string& remoteId) {
    const tessel::RepoError corrupted(tessel::RepoError::Names::repoCorrupted);
    const fs::path dir = homeDir / name;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw corrupted;
    git_repository* raw = nullptr;
    if (git_repository_init(&raw, dir.c_str(), 0) < 0) throw corrupted;
    auto repo = shareRepository(GitRepository(raw));
    git_config* rawConfig = nullptr;
    if (git_repository_config(&rawConfig, repo.get()) < 0) throw corrupted;
    GitConfig config(rawConfig);
    if (git_config_set_int64(config.get(), deltaCacheKey, deltaCacheSize) < 0 ||
        git_config_set_string(config.get(), projectIdKey, remoteId.c_str()) < 0) {
        throw corrupted;
    }
    return repo;
}

SharedRepository prepare(const Preparation& p) {
    ensureGitLibrary();
    return p.ravelin->repoDirLock->withCriticalScope([&]() -> SharedRepository {
        const std::string name = p.repoName->value();
        requireFolderName(name);
        const fs::path dir = p.homeDir / name;
        if (auto repo = openExisting(dir, p)) return repo;

        std::error_code ec;
        if (fs::is_directory(dir, ec) && fs::is_empty(dir, ec)) fs::remove(dir, ec);
        const std::string chosen = freeName(p.homeDir, name, p.remoteId);
        auto repo = createRepo(p.homeDir, chosen, p.remoteId);
        p.repoName->setValue(chosen);
        if (auto delegate = p.ravelin->delegate()) delegate->repoCreated(chosen, p.projectId);
        return repo;
    });
}

}  // namespace

RepoRequestService::RepoRequestService(tessel::GitProjectInfo project, std::shared_ptr<Ravelin> ravelin)
    : project(std::move(project)),
      ravelin(std::move(ravelin)),
      repoName_(std::make_shared<fundix::Atomic<std::string>>(this->project.repo)) {}

GetRepo RepoRequestService::makeGetRepo() const {
    Preparation p{repoName_, ravelin->homeDir, ravelin, project.remoteId, project.id};
    return [p = std::move(p)] { return prepare(p); };
}

fundix::ResultOperationPtr<fundix::Unit> RepoRequestService::recreateRepo() {
    auto getRepo = makeGetRepo();
    auto projectId = project.id;
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("recreateRepo", [getRepo, projectId] {
        RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        const char* workdir = git_repository_workdir(repo.get());
        if (workdir == nullptr) throw tessel::RepoError(tessel::RepoError::Names::bareRepo);
        const fs::path dir = workdir;
        repo.reset();
        fs::remove_all(dir);  // throws the file system's error
        git_repository* raw = nullptr;
        gitCheck(git_repository_init(&raw, dir.c_str(), 0));
        git_repository_free(raw);
        return fundix::Unit{};
    });
    op->adding(repoMutex(projectId));
    return op;
}

fundix::UniqueIdentifier RepoRequestService::fileCacheCondition(const std::string& key) {
    return fundix::UniqueIdentifier("getFileCache:" + key);
}

}  // namespace ravelin
