// Uploads that an earlier run (or this one) pushed but never recorded, taken up.
//
// An upload commits on the branch's recorded head, moves the repository's branch to the commit,
// pushes it, and only then moves the records, which reach the state file once they moved. A run
// killed in between leaves the records on the old head while the repository's branch, and perhaps the
// remote, hold the new commit: the next upload committed on the old head again and the remote refused
// it as not a fast-forward, every time, and a fetch turned the designer's own documents into documents
// changed on both sides. So the repository's branch is read first: the commits on it past the recorded
// head, each the only parent of the next and the first standing on the recorded head (no parent when
// the branch has no recorded head), are uploads of this host that the records never took, since only
// the host's commits move that branch. Those the remote has (the remote-tracking branch says so, else
// a fetch asks) are recorded, oldest first, as they would have been after their pushes; the rest never
// left this machine: the branch goes back to the last one recorded and their documents upload again.
// While that cannot be told (the remote cannot be reached), no upload is made over them.

#include "HostImpl.h"

#include "GitCredentials.h"

#include <algorithm>

#include <fundix/BlockResultOperation.h>
#include <fundix/LocalFilePtr.h>
#include <fundix/Log.h>
#include <ravelin/DocumentContent.h>
#include <ravelin/Git.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoExclusionScope.h>
#include <ravelin/RepoLookups.h>
#include <ravelin/RepoOperation.h>
#include <ravelin/RepoRequestService.h>
#include <ravelin/StaleLocks.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Folders/FindModifiedFiles.h>
#include <tesselmodel/FilePathFilter.h>

#include "tesselhost/Wording.h"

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

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// Whether `commit` is `at` or one of its ancestors.
bool reaches(git_repository* repo, const git_oid& at, const git_oid& commit) {
    return git_oid_equal(&at, &commit) || git_graph_descendant_of(repo, &at, &commit) == 1;
}

// The commit the remote-tracking branch `name` points at; none without one.
std::optional<git_oid> trackingCommit(git_repository* repo, const std::string& name) {
    try {
        auto tracking = ravelin::remoteBranch(repo, name);
        auto head = ravelin::branchCommit(repo, tracking.get());
        return *git_commit_id(head.get());
    } catch (const tessel::RepoError& error) {
        if (error.name() == tessel::RepoError::Names::branchNotFound || error.name() == tessel::RepoError::Names::noRemotes) return std::nullopt;
        throw;
    }
}

// The unrecorded uploads on the repository's branch `name`, whose records stand at `recorded` (empty
// for a branch without commits).
fundix::ResultOperationPtr<Unrecorded> findUnrecorded(const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& name,
                                                      const fundix::SHA& recorded) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<Unrecorded>::make("unrecorded uploads", [getRepo, projectId, name, recorded]() -> Unrecorded {
        ravelin::RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        ravelin::GitReference branch;
        try {
            branch = ravelin::localBranch(repo.get(), name);
        } catch (const tessel::RepoError& error) {
            if (error.name() == tessel::RepoError::Names::branchNotFound) return {};
            throw;
        }
        auto tip = ravelin::branchCommit(repo.get(), branch.get());
        const git_oid tipId = *git_commit_id(tip.get());
        std::optional<git_oid> head;
        if (!recorded.rawValue.empty()) {
            head = ravelin::oidFromText(recorded.rawValue);
            // A branch behind its records (they moved with a fetch) or beside them holds no upload of theirs.
            if (git_oid_equal(&tipId, &*head) || git_graph_descendant_of(repo.get(), &tipId, &*head) != 1) return {};
        }
        // Down the first parents to the recorded head: every commit on the way has exactly one parent.
        Unrecorded out;
        ravelin::GitCommit commit = std::move(tip);
        for (;;) {
            out.commits.push_back({fundix::SHA(ravelin::oidText(*git_commit_id(commit.get()))), firstLine(git_commit_message(commit.get()))});
            const unsigned parents = git_commit_parentcount(commit.get());
            if (!head) {
                if (parents == 0) break;
                if (parents != 1) return {};
            } else {
                if (parents != 1) return {};
                if (git_oid_equal(git_commit_parent_id(commit.get(), 0), &*head)) break;
            }
            git_commit* parent = nullptr;
            ravelin::gitCheck(git_commit_parent(&parent, commit.get(), 0));
            commit = ravelin::GitCommit(parent);
        }
        std::reverse(out.commits.begin(), out.commits.end());
        // The remote holds those up to the one its tracking branch is at or past.
        if (const auto tracking = trackingCommit(repo.get(), name))
            for (std::size_t i = out.commits.size(); i > 0; --i)
                if (reaches(repo.get(), *tracking, ravelin::oidFromText(out.commits[i - 1].id.rawValue))) {
                    out.onRemote = i;
                    break;
                }
        return out;
    });
    op->adding(ravelin::repoMutex(projectId));
    return op;
}

// Moves the repository's branch `name` from `from` back to `to` (removes it when `to` is empty): the
// commits in between never reached the remote, and their documents upload again.
fundix::ResultOperationPtr<fundix::Unit> takeBack(const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& name,
                                                  const fundix::SHA& from, const fundix::SHA& to) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<fundix::Unit>::make("take back unpushed commits", [getRepo, projectId, name, from, to] {
        ravelin::RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        auto branch = ravelin::localBranch(repo.get(), name);
        const git_oid* at = git_reference_target(branch.get());
        if (!at || ravelin::oidText(*at) != from.rawValue) return fundix::Unit{};  // moved meanwhile: not ours to touch
        const git_oid current = *at;
        auto move = [&] {
            if (to.rawValue.empty()) {
                ravelin::gitCheck(git_reference_delete(branch.get()));
            } else {
                const git_oid target = ravelin::oidFromText(to.rawValue);
                git_reference* moved = nullptr;
                ravelin::gitCheck(git_reference_create_matching(&moved, repo.get(), git_reference_name(branch.get()), &target, 1, &current,
                                                                "tessel: uploads that never reached the remote"));
                ravelin::GitReference keep(moved);
            }
        };
        try {
            move();
        } catch (const ravelin::GitLibraryError& error) {
            // A run killed while it held the branch's lock leaves the lock behind, and every later
            // take-back (so every upload) would fail on it. A lock nobody can be using goes, once.
            if (error.code != GIT_ELOCKED || ravelin::removeStaleRefLocks(git_repository_path(repo.get())).empty()) throw;
            fundix::log(fundix::LogLevel::warning, "Removed stale reference locks, taking back " + name + " once more");
            move();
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

// The pointer of the file at `url` in `folder`; none when it cannot be read.
std::optional<fundix::LocalFilePtr> pointerOf(const fundix::URL& url, const fundix::URL& folder) {
    try {
        bool failed = false;
        auto ptr = fundix::LocalFilePtr::make(url, folder, [&](const fundix::Error&) { failed = true; });
        if (failed) return std::nullopt;
        return ptr;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The paths in the folder that a change set names: what the upload changed, as the folder has it now.
std::vector<std::string> pathsOf(const tessel::CommitChangeSet& changes) {
    std::vector<std::string> out;
    for (const auto& added : changes.added) out.push_back(added.path.text());
    for (const auto& path : changes.modified) out.push_back(path.text());
    for (const auto& rename : changes.renamed) out.push_back(rename.to().text());
    for (const auto& path : changes.deleted) out.push_back(path.text());
    return out;
}

// The record of the active branch of a project that has a remote, or none.
const fundix::Box<tessel::_Branch>* branchOfSharedProject(const tessel::TesselState& tessel, const ProjectId& project) {
    auto record = tessel.projects.find(project);
    if (record == tessel.projects.end() || !record->second->url) return nullptr;
    const BranchId* branchId = record->second->branch.id();
    if (!branchId) return nullptr;
    auto branch = tessel.branches.find(*branchId);
    return branch == tessel.branches.end() ? nullptr : &branch->second;
}

}  // namespace
}  // namespace recovery

std::optional<Host::Impl::UnrecordedBranch> Host::Impl::unrecordedUploads(const ProjectId& project) {
    const AppState state = root->state();
    const auto* branchRecord = recovery::branchOfSharedProject(state.tesselState, project);
    if (!branchRecord) return std::nullopt;
    const auto service = repository(project);
    // A project whose repository was never made has nothing to take up (and opening it would make it).
    std::error_code ec;
    if (!fs::is_directory(ravelin->homeDir / service->repoName(), ec)) return std::nullopt;
    const auto& branch = *branchRecord;
    auto look = recovery::findUnrecorded(service, branch->name(), branch->head);
    runToEnd(look, "Reading the repository's branch");
    auto found = look->getResult();
    if (found.commits.empty()) return std::nullopt;
    return UnrecordedBranch{service, branch->name(), branch->head, std::move(found)};
}

std::optional<RecoveredUpload> Host::Impl::recordUpload(const ProjectId& project, const fundix::SHA& parent, const fundix::SHA& made) {
    const AppState state = root->state();
    const auto& tessel = state.tesselState;
    const auto* branchRecord = recovery::branchOfSharedProject(tessel, project);
    // The records must still stand where the commit was made on.
    if (!branchRecord || (*branchRecord)->head != parent) return std::nullopt;
    const auto& branch = *branchRecord;
    const BranchId* branchId = &branch->id();
    const auto service = repository(project);

    std::optional<fundix::SHA> from;
    if (!parent.rawValue.empty()) from = parent;
    auto changes = service->getChangeSet(from, made, recovery::documentFilter(), std::nullopt);
    runToEnd(changes, "Reading an unrecorded upload");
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

    // Which copies in the folder hold exactly what the commit keeps (compared by blob ids, no tool
    // run): the copy's pointer, the same before and after the comparison.
    const fundix::URL folderURL = *tessel.projects.at(project)->url;
    const fs::path folder = folderURL.path();
    struct Moved {
        FileId id;
        tessel::RepoFilePtr at;
        std::optional<fundix::LocalFilePtr> matching;
    };
    std::vector<Moved> documents;
    auto read = [&](const FileId& id, const tessel::RepoFilePtr& at) {
        auto file = tessel.files.find(id);
        if (file == tessel.files.end()) return false;
        Moved moved{id, at, std::nullopt};
        if (const auto* local = file->second->local().ptrIfPresent()) {
            const auto url = fundix::URL::fileURL((folder / local->path.text()).string());
            const auto before = recovery::pointerOf(url, folderURL);
            if (before && ravelin::archiveMatchesRevision(*service, at.path, made, url))
                if (const auto after = recovery::pointerOf(url, folderURL); after && after->matches(*before)) moved.matching = before;
        }
        documents.push_back(std::move(moved));
        return true;
    };
    std::vector<FileId> removed;
    for (const auto& [id, ref] : walked.updated) {
        if (ref.isRemove()) removed.push_back(id);
        else if (const auto* at = ref.ptr()) read(id, *at);
    }
    // A document of the commit that this folder no longer has a record of comes in as a teammate's
    // would, unless its file is gone from the folder: the upload brought it from here, so it was deleted
    // here since, and reads so (as a modified document deleted the same way does), never as new.
    FindModifiedFilesResult absent;
    std::vector<std::pair<FileId, tessel::RepoFilePtr>> deletedHere;
    for (const auto& [id, file] : walked.added) {
        const auto& at = file->origin().ptr();
        if (at && read(id, *at)) continue;
        absent.added.emplace(id, file);
        std::error_code ec;
        if (at && fs::symlink_status(folder / at->path.text(), ec).type() == fs::file_type::not_found) deletedHere.emplace_back(id, *at);
    }
    if (options.beforeUploadRecordsForTesting) options.beforeUploadRecordsForTesting(project);

    // The records move to the commit as after its push: the repository side and the head are the
    // commit's, the local side is the record's as it is now (a save a scan recorded since the copy was
    // read stays recorded). A copy that still is the one compared is up to date at once; one saved
    // again since is a change of this folder on top of the commit, never a change of both sides.
    const AppState now = root->state();
    std::set<FileId> moved;
    for (const auto& document : documents) {
        auto file = now.tesselState.files.find(document.id);
        if (file == now.tesselState.files.end()) continue;
        const auto& local = file->second->local();
        if (const auto* copy = local.ptrIfPresent(); copy && document.matching && copy->matches(*document.matching))
            dispatch(T::fileStateAction{FileStateAction::fileDownloaded{document.id, document.at, *copy}});
        dispatch(T::projectsAction{ProjectsAction::fileAction{document.id, FileAction::update{local, document.at, document.at, false}}});
        moved.insert(document.id);
    }
    for (const auto& id : removed) dispatchBranch(project, *branchId, BranchAction::removeFile{id});
    dispatchBranch(project, *branchId, BranchAction::updateHead{made, std::move(absent), false});
    for (const auto& [id, at] : deletedHere) {
        dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{fundix::LocalFileRef::pathOnly(at.path), at, at, false}}});
        moved.insert(id);
    }
    dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, *branchId, BranchAction::setOrigin{commits.front().commit, false}}});
    if (!moved.empty()) dispatch(T::fileStateAction{FileStateAction::updateFileStates{moved, std::nullopt}});
    fundix::log(fundix::LogLevel::info, "The commit " + made.rawValue + " of an unrecorded upload is on the remote: its documents are recorded as uploaded");
    std::vector<std::string> paths;
    for (const auto& commit : commits) {
        auto named = recovery::pathsOf(commit.changeSet);
        paths.insert(paths.end(), named.begin(), named.end());
    }
    return RecoveredUpload{project, made.rawValue, recovery::firstLine(commits.front().commit.message), std::move(paths)};
}

namespace {

// Whether a failed push certainly sent nothing: no token to give (the attempt never ran git), or git's
// refusal or failure of its first request, which asks the remote for its refs before any object is
// sent ("Authentication failed", "unable to access": a 401 or 403, a certificate nothing trusts, a
// host not reached). A failure later in the push (the pack sent, the answer lost) may have reached
// the remote.
bool sentNothing(const fundix::Error& error) {
    if (error.is<GitHostTokenError>()) return true;
    const auto* repo = error.as<tessel::RepoError>();
    if (!repo) return false;
    if (const auto* underlying = repo->payloadAs<tessel::RepoError::Underlying>(); underlying && underlying->error)
        return sentNothing(*underlying->error);
    using N = tessel::RepoError::Names;
    switch (repo->name()) {
        case N::authError:
        case N::invalidCredentials:
        case N::insufficientRights:
        case N::invalidServerCertificate:
        case N::unableToAccess: return true;
        default: return false;
    }
}

}  // namespace

void Host::Impl::takeBackUnsentPush(const fundix::Error& error, const std::shared_ptr<ravelin::RepoRequestService>& service,
                                    const std::string& branch, const fundix::SHA& made, const fundix::SHA& kept) {
    if (!sentNothing(error)) return;
    try {
        runToEnd(recovery::takeBack(service, branch, made, kept), "Taking back a commit the Git host never took");
        {
            std::lock_guard lock(mutex);
            if (unpushed == made.rawValue) unpushed.reset();
        }
        fundix::log(fundix::LogLevel::info, "The push of " + made.rawValue + " sent nothing (" + error.description() + "): the branch " + branch +
                                                " is back at " + (kept.rawValue.empty() ? std::string("none") : kept.rawValue));
    } catch (...) {
        // Left on the branch, the commit is decided by the gate before the next upload.
        fundix::log(fundix::Error::current(), "Taking back the commit " + made.rawValue + " whose push sent nothing");
    }
}

namespace {

// Why the gate could not decide the uploads `found` holds (none when the repository's branch could
// not even be read), for the path it stops. `remote`: the failing step asked the remote; any other
// failure is this machine's own, and is said to be.
std::string gateFailure(const std::string& work, const std::string& project, const std::optional<Host::Impl::UnrecordedBranch>& found,
                        bool remote, const fundix::Error& error) {
    auto sentence = [](std::string text) {
        if (text.empty() || text.back() != '.') text += ".";
        return text;
    };
    if (!found)
        return sentence("the repository's branch, which may hold an upload not recorded yet, could not be read on this machine: " + inWords(error)) +
               " Nothing was changed.";
    const auto& commits = found->uploads.commits;
    const auto& first = commits[std::min(found->uploads.onRemote, commits.size() - 1)];
    const std::string upload = "an earlier upload, \"" + first.summary + "\" (commit " + first.id.rawValue + ")";
    if (!remote)
        return sentence(upload + ", is not recorded yet, and taking it up failed on this machine, not on the remote: " + inWords(error)) +
               " Nothing was changed.";
    std::string message = sentence(upload + ", may have reached the remote, and whether it did cannot be told now: " + inWords(error)) +
                          " Nothing was changed here; once the remote can be reached, " + work + " again: that upload is taken up first.";
    if (auto step = nextStep(error, project); !step.empty()) message += " " + step;
    return message;
}

}  // namespace

std::vector<RecoveredUpload> Host::Impl::passUploadGate(const ProjectId& project, const std::string& work) {
    std::optional<UnrecordedBranch> found;
    bool remote = false;  // the step under way asks the remote
    std::vector<RecoveredUpload> out;
    auto tell = [&](const std::vector<RecoveredUpload>& recorded) {
        if (recorded.empty()) return;
        // A save that reached the folder while the records moved is found again from the records as they are now.
        dispatch(T::fsEventAction{FSEventAction::rescan{project}});
        for (const auto& upload : recorded) {
            if (options.warn)
                options.warn("the upload \"" + upload.comment + "\" of an earlier run reached the remote before that run ended (commit " +
                             upload.commit + "); its documents are recorded as uploaded");
            std::lock_guard lock(mutex);
            takenUp.push_back(upload);
        }
    };
    try {
        found = unrecordedUploads(project);
        if (!found) return {};
        if (found->uploads.onRemote < found->uploads.commits.size()) {
            // A push may have reached the remote and been killed before the remote-tracking branch moved.
            remote = true;
            runToEnd(found->service->fetch(), "Asking the remote for the last uploads");
            remote = false;
            auto again = unrecordedUploads(project);
            if (!again) return {};
            found = std::move(again);
        }
        const auto& service = found->service;
        const auto& commits = found->uploads.commits;
        const std::size_t onRemote = found->uploads.onRemote;
        if (onRemote < commits.size()) {
            const fundix::SHA kept = onRemote == 0 ? found->recordedHead : commits[onRemote - 1].id;
            fundix::log(fundix::LogLevel::info, std::to_string(commits.size() - onRemote) + " unrecorded commit(s) up to " +
                                                    commits.back().id.rawValue + " never reached the remote: the branch goes back to " +
                                                    (kept.rawValue.empty() ? std::string("none") : kept.rawValue));
            runToEnd(recovery::takeBack(service, found->branch, commits.back().id, kept), "Taking back unpushed commits");
        }
        fundix::SHA parent = found->recordedHead;
        for (std::size_t i = 0; i < onRemote; ++i) {
            auto recorded = recordUpload(project, parent, commits[i].id);
            if (!recorded) break;
            out.push_back(std::move(*recorded));
            parent = commits[i].id;
            // Kept at once: a run killed now takes up only what is left.
            saveState();
        }
    } catch (...) {
        const auto error = fundix::Error::current();
        fundix::log(error, "Deciding the unrecorded uploads of " + project.rawValue + " before a " + work);
        // What was recorded before the failure stays recorded, and is told; the path stops all the same.
        tell(out);
        const auto state = root->state();
        const auto record = state.tesselState.projects.find(project);
        const std::string name = record == state.tesselState.projects.end() ? project.rawValue : record->second->name;
        throw UndecidedUploadsError(gateFailure(work, name, found, remote, error));
    }
    tell(out);
    return out;
}

std::vector<RecoveredUpload> Host::recoverInterruptedUploads() {
    std::vector<RecoveredUpload> out;
    const auto current = state();
    if (!current.tesselState.user) return out;
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        try {
            auto recovered = impl_->passUploadGate(id, "run");
            for (auto& upload : recovered) out.push_back(std::move(upload));
        } catch (...) {
            // Nothing moved: an upload waits until they are decided, and the next run looks again.
            // Logged, not told: the command itself tells a remote it cannot reach, and a failure is
            // told once.
            fundix::log(fundix::Error::current(), "Looking for an interrupted upload of " + project->name);
        }
    }
    if (!out.empty()) settle();
    return out;
}

std::vector<RecoveredUpload> Host::takenUpUploads() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->takenUp;
}

}  // namespace tesselhost
