// An upload that an earlier run pushed but never recorded, taken up by the next run.
//
// An upload commits on the branch's recorded head, moves the repository's branch to the commit,
// pushes it, and only then moves the records, which reach the state file when the command ends. A run
// killed in between leaves the records on the old head while the repository's branch, and perhaps the
// remote, hold the new commit: the next upload committed on the old head again and the remote refused
// it as not a fast-forward, every time, and a fetch turned the designer's own documents into documents
// changed on both sides. So a run begins by looking at the repository's branch: a commit there whose
// only parent is the recorded head (the first commit of a branch: no parent and no recorded head) is an
// upload of this host that the records never took. When the remote has it (the remote-tracking branch
// says so, else a fetch asks), the records move to it as they would have after the push; otherwise it
// never left this machine, the branch goes back to the recorded head and the documents upload again.

#include "HostImpl.h"

#include <fundix/BlockResultOperation.h>
#include <fundix/Log.h>
#include <ravelin/DocumentContent.h>
#include <ravelin/Git.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoExclusionScope.h>
#include <ravelin/RepoLookups.h>
#include <ravelin/RepoOperation.h>
#include <ravelin/RepoRequestService.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/Folders/FindModifiedFiles.h>
#include <tesselmodel/FilePathFilter.h>

namespace tesselhost {

namespace fs = std::filesystem;
using namespace tesselcore;
using marbrel::AppState;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using T = TesselAction;

namespace recovery {
namespace {

// What the repository says of the branch: its commit when that is an unrecorded upload, and whether
// the remote-tracking branch holds that commit.
struct UnrecordedCommit {
    fundix::SHA commit;
    bool onRemote = false;
};

std::string commitText(const git_commit* commit) { return ravelin::oidText(*git_commit_id(commit)); }

// Whether the remote-tracking branch `name` is at `commit` or past it.
bool remoteHas(git_repository* repo, const std::string& name, const git_oid& commit) {
    try {
        auto tracking = ravelin::remoteBranch(repo, name);
        auto head = ravelin::branchCommit(repo, tracking.get());
        const git_oid* at = git_commit_id(head.get());
        return git_oid_equal(at, &commit) || git_graph_descendant_of(repo, at, &commit) == 1;
    } catch (const tessel::RepoError& error) {
        if (error.name() == tessel::RepoError::Names::branchNotFound || error.name() == tessel::RepoError::Names::noRemotes) return false;
        throw;
    }
}

// The repository's branch `name` when its commit is an upload the records (at `recorded`, empty for a
// branch without commits) never took; none otherwise.
fundix::ResultOperationPtr<std::optional<UnrecordedCommit>> findUnrecorded(const std::shared_ptr<ravelin::RepoRequestService>& service,
                                                                          const std::string& name, const fundix::SHA& recorded) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<std::optional<UnrecordedCommit>>::make(
        "unrecorded upload", [getRepo, projectId, name, recorded]() -> std::optional<UnrecordedCommit> {
            ravelin::RepoExclusionScope scope(projectId);
            auto repo = getRepo();
            ravelin::GitReference branch;
            try {
                branch = ravelin::localBranch(repo.get(), name);
            } catch (const tessel::RepoError& error) {
                if (error.name() == tessel::RepoError::Names::branchNotFound) return std::nullopt;
                throw;
            }
            auto commit = ravelin::branchCommit(repo.get(), branch.get());
            if (commitText(commit.get()) == recorded.rawValue) return std::nullopt;
            const unsigned parents = git_commit_parentcount(commit.get());
            if (recorded.rawValue.empty() ? parents != 0 : parents != 1 || ravelin::oidText(*git_commit_parent_id(commit.get(), 0)) != recorded.rawValue)
                return std::nullopt;
            return UnrecordedCommit{fundix::SHA(commitText(commit.get())), remoteHas(repo.get(), name, *git_commit_id(commit.get()))};
        });
    op->adding(ravelin::repoMutex(projectId));
    return op;
}

// Moves the repository's branch `name` from `from`, a commit that never reached the remote, back to
// the recorded head (removes it when the branch has none): the next upload commits afresh.
fundix::ResultOperationPtr<fundix::Unit> takeBack(const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& name,
                                                  const fundix::SHA& from, const fundix::SHA& recorded) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("take back an unpushed commit", [getRepo, projectId, name, from, recorded] {
        ravelin::RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        auto branch = ravelin::localBranch(repo.get(), name);
        const git_oid* at = git_reference_target(branch.get());
        if (!at || ravelin::oidText(*at) != from.rawValue) return fundix::Unit{};  // moved meanwhile: not ours to touch
        if (recorded.rawValue.empty()) {
            ravelin::gitCheck(git_reference_delete(branch.get()));
        } else {
            const git_oid target = ravelin::oidFromText(recorded.rawValue);
            git_reference* moved = nullptr;
            ravelin::gitCheck(git_reference_create_matching(&moved, repo.get(), git_reference_name(branch.get()), &target, 1, at,
                                                            "tessel: an upload that never reached the remote"));
            ravelin::GitReference keep(moved);
        }
        return fundix::Unit{};
    });
    op->adding(ravelin::repoMutex(projectId));
    return op;
}

const tessel::FilePathFilter& documentFilter() {
    static const tessel::FilePathFilter filter({tessel::FSOType::folder}, R"(^(.*\.sketch)/.*$)");
    return filter;
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace
}  // namespace recovery

std::optional<RecoveredUpload> Host::Impl::recoverUpload(const ProjectId& project) {
    const AppState state = root->state();
    const auto& tessel = state.tesselState;
    auto record = tessel.projects.find(project);
    if (record == tessel.projects.end() || !record->second->url) return std::nullopt;
    const BranchId* branchId = record->second->branch.id();
    if (!branchId) return std::nullopt;
    auto branchRecord = tessel.branches.find(*branchId);
    if (branchRecord == tessel.branches.end()) return std::nullopt;
    const auto& branch = branchRecord->second;
    const auto service = repository(project);
    // A project whose repository was never made has nothing to take up (and opening it would make it).
    std::error_code ec;
    if (!fs::is_directory(ravelin->homeDir / service->repoName(), ec)) return std::nullopt;

    const std::string name = branch->name();
    auto look = recovery::findUnrecorded(service, name, branch->head);
    runToEnd(look, "Reading the repository's branch");
    auto unrecorded = look->getResult();
    if (!unrecorded) return std::nullopt;
    const fundix::SHA made = unrecorded->commit;
    if (!unrecorded->onRemote) {
        // The push may have reached the remote and been killed before the remote-tracking branch moved.
        runToEnd(service->fetch(), "Asking the remote for the last upload");
        auto again = recovery::findUnrecorded(service, name, branch->head);
        runToEnd(again, "Reading the repository's branch");
        unrecorded = again->getResult();
        if (!unrecorded || unrecorded->commit != made) return std::nullopt;
    }
    if (!unrecorded->onRemote) {
        fundix::log(fundix::LogLevel::info, "The commit " + made.rawValue + " of an interrupted upload never reached the remote: it is dropped");
        runToEnd(recovery::takeBack(service, name, made, branch->head), "Taking back an unpushed commit");
        return std::nullopt;
    }

    // The remote has the commit: the records move to it as after the push.
    std::optional<fundix::SHA> from;
    if (!branch->head.rawValue.empty()) from = branch->head;
    auto changes = service->getChangeSet(from, made, recovery::documentFilter(), std::nullopt);
    runToEnd(changes, "Reading the interrupted upload");
    const auto commits = changes->getResult();
    if (commits.empty()) return std::nullopt;
    // The branch's documents at the recorded head by path, and the documents only this folder has
    // (added here since) by their path in the folder: an added path takes the record of the document
    // that was uploaded from it.
    FileMap current, localOnly;
    for (const auto& id : branch->fileIds) {
        auto file = tessel.files.find(id);
        if (file == tessel.files.end()) continue;
        if (auto path = file->second->origin().path()) current.emplace(*path, id);
        else if (auto local = file->second->local().path()) localOnly.emplace(*local, id);
    }
    auto walked = findModifiedFiles(commits, current, *branchId, &localOnly, nullptr);

    const fs::path folder = record->second->url->path();
    std::set<FileId> moved;
    // A document whose copy in the folder is what the commit holds is up to date at once; one saved
    // again since is a change of this folder on top of the commit, never a change of both sides.
    auto recordAt = [&](const FileId& id, const tessel::RepoFilePtr& at) {
        auto file = tessel.files.find(id);
        if (file == tessel.files.end()) return false;
        if (const auto* local = file->second->local().ptrIfPresent()) {
            const auto url = fundix::URL::fileURL((folder / local->path.text()).string());
            if (ravelin::archiveMatchesRevision(*service, at.path, made, url))
                dispatch(T::fileStateAction{FileStateAction::fileDownloaded{file->first, at, *local}});
        }
        dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{file->second->local(), at, at, false}}});
        moved.insert(id);
        return true;
    };
    for (const auto& [id, ref] : walked.updated) {
        if (ref.isRemove()) dispatchBranch(project, *branchId, BranchAction::removeFile{id});
        else if (const auto* at = ref.ptr()) recordAt(id, *at);
    }
    // A document of the commit that this folder no longer has a record of comes as a teammate's would.
    FindModifiedFilesResult absent;
    for (const auto& [id, file] : walked.added) {
        const auto& at = file->origin().ptr();
        if (!at || !recordAt(id, *at)) absent.added.emplace(id, file);
    }
    dispatchBranch(project, *branchId, BranchAction::updateHead{made, std::move(absent), false});
    dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, *branchId, BranchAction::setOrigin{commits.front().commit, false}}});
    if (!moved.empty()) dispatch(T::fileStateAction{FileStateAction::updateFileStates{moved, std::nullopt}});
    fundix::log(fundix::LogLevel::info, "The commit " + made.rawValue + " of an interrupted upload is on the remote: its documents are recorded as uploaded");
    return RecoveredUpload{project, made.rawValue, recovery::firstLine(commits.front().commit.message)};
}

std::vector<RecoveredUpload> Host::recoverInterruptedUploads() {
    std::vector<RecoveredUpload> out;
    const auto current = state();
    if (!current.tesselState.user) return out;
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        try {
            if (auto recovered = impl_->recoverUpload(id)) out.push_back(std::move(*recovered));
        } catch (...) {
            // Nothing moved: the next run looks again. Logged, not told: the command itself tells a
            // remote it cannot reach, and a failure is told once.
            fundix::log(fundix::Error::current(), "Looking for an interrupted upload of " + project->name);
        }
    }
    if (!out.empty()) settle();
    return out;
}

}  // namespace tesselhost
