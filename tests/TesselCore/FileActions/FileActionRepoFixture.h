#pragma once
// What the file-action steps need around them, shared by their tests and their benchmark: a
// repository manager over a local bare origin (its archives placed under the replacement policy
// they are given), and the records of project "P" (remote "RP") of the signed-in user "U" on its
// branch "B", fetched once, with its folder.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>

#include <fundix/DiskCacheContext.h>
#include <fundix/FileBookmark.h>
#include <fundix/MoveOperation.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <tesselmodel/TesselState.h>

namespace file_action_repo_fixture {

using fundix::URL;

class PolicyFileManager final : public ravelin::RV_FileManager {
public:
    fundix::ResultOperationPtr<URL> move(const URL& source, const URL& destination, fundix::ReplacementPolicy policy) override {
        return std::make_shared<fundix::MoveOperation>(source, destination, std::move(policy));
    }
};

class RepoContext final : public ravelin::RavelinContext {
public:
    ~RepoContext() override { temporary.removeAll(); }
    std::shared_ptr<ravelin::RV_Analytics> analytics() const override { return nullptr; }
    std::shared_ptr<ravelin::RV_FileManager> fileManager() const override { return files; }
    URL directory(const std::optional<URL>& base) override { return temporary.directory(base); }
    std::shared_ptr<PolicyFileManager> files = std::make_shared<PolicyFileManager>();
    fundix::TemporaryDirectoryContext temporary;
};

// A manager whose repositories live under `work` and whose every project's remote is `origin`.
inline std::shared_ptr<ravelin::Ravelin> repoManager(const std::filesystem::path& work, const std::filesystem::path& origin) {
    ravelin::Ravelin::Setup setup;
    setup.homeDir = work / "repos";
    setup.cache = std::make_shared<fundix::FolderDiskCache>(work / "cache");
    setup.context = std::make_shared<RepoContext>();
    auto remote = *URL::parse("file://" + origin.string());
    setup.getRemote = [remote](const tessel::GitProjectInfo&) { return fundix::ResultOperation<URL>::value(remote); };
    setup.proxy = [](const fundix::URL&) { return fundix::ResultOperation<std::optional<tessel::Proxy>>::value(std::nullopt); };
    setup.authCondition = [](const tessel::GitProjectInfo&, bool) -> fundix::ConditionPtr { return nullptr; };
    return ravelin::Ravelin::make(std::move(setup));
}

// The records of project "P" in `folder`, on branch "B" ("master") holding `files`, with its user
// signed in. The branch's head and origin are the caller's to set.
inline void putProject(tessel::TesselState& state, const std::filesystem::path& folder, const std::set<tessel::FileId>& files,
                       fundix::SHA head = {}, std::optional<tessel::Commit> origin = std::nullopt) {
    using namespace tessel;
    const URL folderURL = URL::fileURL(folder.string(), true);
    auto project = makeProject({.id = ProjectId("P"), .remoteId = RemoteProjectId("RP"), .userId = UserId("U"),
                                .branches = std::vector<fundix::Box<tessel::_Branch>>(), .mainBranch = "", .name = "P",
                                .folderURL = folderURL, .bookmark = fundix::FileBookmark::make(folderURL, {}),
                                .webURL = std::nullopt, .relativeWebURL = std::nullopt, .htmlURL = std::nullopt,
                                .privilege = std::nullopt, .repo = "Design", .provider = VCSProvider::github,
                                .createdAt = std::nullopt, .updatedAt = std::nullopt, .user = std::nullopt,
                                .owner = std::nullopt, .project = std::nullopt});
    project.mutate().branch = ActiveBranch::branch(BranchId("B"));
    project.mutate().lastFetch = fundix::RoundedDate(fundix::Date(1700000000.0));
    state.projects.insert_or_assign(ProjectId("P"), project);
    state.branches.insert_or_assign(BranchId("B"), makeBranch({.id = BranchId("B"), .projectId = ProjectId("P"),
                                                               .name = "master", .displayName = std::nullopt,
                                                               .discussionId = std::nullopt, .remoteId = std::nullopt,
                                                               .fileIds = files, .head = head, .origin = origin}));
    state.users.insert_or_assign(UserId("U"), makeUser(UserId("U"), Account{}, std::nullopt, std::nullopt));
    state.user = UserId("U");
}

// Fetches project "P"'s repository; whether it succeeded in time.
inline bool fetchProject(ravelin::Ravelin& manager, const tessel::TesselState& state) {
    auto fetched = manager.repo(state.projects.at(tessel::ProjectId("P"))->info())->fetch();
    fetched->run();
    return fetched->waitUntilFinished(std::chrono::seconds(120)) && !fetched->error();
}

}  // namespace file_action_repo_fixture
