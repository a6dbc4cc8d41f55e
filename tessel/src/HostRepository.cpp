// The host's repository work: the commit of an upload and of a branch merge, fetches with the walk of
// the new commits, and branches (create, switch, remove).
#include "HostImpl.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <thread>

#include <fundix/ArchiverContext.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Log.h>
#include <fundix/ResultOperationQueue.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <ravelin/Git.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoExclusionScope.h>
#include <ravelin/RepoLookups.h>
#include <ravelin/RepoOperation.h>
#include <ravelin/RepoRequestService.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Folders/FindModifiedFiles.h>
#include <tesselcore/Merge/MergeBranchItemReducer.h>
#include <tesselmodel/FilePathFilter.h>
#include <tesselmodel/ModificationRef.h>
#include <tesselmodel/RefName.h>

#include "UnreadableDocuments.h"
#include "tesselhost/Wording.h"

namespace tesselhost {

namespace fs = std::filesystem;
using namespace tesselcore;
using marbrel::AppState;
using tessel::BranchId;
using tessel::CommitItem;
using tessel::FileId;
using tessel::ProjectId;
using tessel::TesselState;
using T = TesselAction;
using P = ProjectSyncAction;

namespace {

const tessel::FilePathFilter& documentFilter() {
    static const tessel::FilePathFilter filter({tessel::FSOType::folder}, R"(^(.*\.sketch)/.*$)");
    return filter;
}

// The commit items of the rows, from their records and file states.
std::vector<CommitItem> commitItemsOf(const TesselState& state, const fs::path& folder, const std::vector<SyncItem>& rows) {
    std::vector<CommitItem> out;
    for (const auto& row : rows) {
        const FileId id = row->id();
        auto file = state.files.find(id);
        auto fileState = state.fileStates.fileStates.find(id);
        if (file == state.files.end() || fileState == state.fileStates.fileStates.end()) continue;
        auto value = fileState->second.value();
        if (!value || !value->local) continue;
        const auto& change = *value->local;
        const auto* local = file->second->local().ptrIfPresent();
        auto url = [&] { return fundix::LocalURLPtr(fundix::URL::fileURL((folder / local->path.text()).string())); };
        switch (change.modified()) {
            case tessel::ModificationState::added:
                if (local) out.push_back(CommitItem::Added{id, url(), local->path});
                break;
            case tessel::ModificationState::removed:
                if (auto path = file->second->head.path()) out.push_back(CommitItem::Removed{id, *path});
                break;
            case tessel::ModificationState::modified:
                if (change.renamed()) out.push_back(CommitItem::Renamed{id, change.renamed()->from(), change.renamed()->to()});
                // Under the repository's spelling of its path: the disk may spell it in another
                // Unicode form, which a commit under the disk's name would make a second path.
                if (local) {
                    const auto head = file->second->head.path();
                    out.push_back(CommitItem::Modified{id, url(), !change.renamed() && head && *head == local->path ? *head : local->path});
                }
                break;
            case tessel::ModificationState::none:
                if (change.renamed()) out.push_back(CommitItem::Renamed{id, change.renamed()->from(), change.renamed()->to()});
                break;
        }
    }
    return out;
}

// The path an added or modified document is committed under.
std::optional<fundix::FilePath> committedPath(const CommitItem& item) {
    if (const auto* added = std::get_if<CommitItem::Added>(&item.value())) return added->path;
    if (const auto* modified = std::get_if<CommitItem::Modified>(&item.value())) return modified->path;
    return std::nullopt;
}

// The project's record and its active branch's record; throws when either is missing.
std::pair<fundix::Box<tessel::_Project>, fundix::Box<tessel::_Branch>> activeRecords(const TesselState& state, const ProjectId& id) {
    auto project = state.projects.find(id);
    if (project == state.projects.end()) throw HostError("There is no project " + id.rawValue);
    const BranchId* branchId = project->second->branch.id();
    if (!branchId) throw HostError("The project \"" + project->second->name + "\" is switching branches or has no branch");
    auto branch = state.branches.find(*branchId);
    if (branch == state.branches.end()) throw HostError("The project \"" + project->second->name + "\" has no record of its branch");
    return {project->second, branch->second};
}

// Whether the document at `url` is still the local copy its record names (the same file, size and
// time), so that what was read from it is that copy.
bool unchangedSinceRecorded(const TesselState& state, const FileId& id, const fundix::URL& url, const fundix::URL& folder) {
    auto file = state.files.find(id);
    if (file == state.files.end()) return false;
    const auto* recorded = file->second->local().ptrIfPresent();
    if (!recorded) return false;
    try {
        bool failed = false;
        auto now = fundix::LocalFilePtr::make(url, folder, [&](const fundix::Error&) { failed = true; });
        return !failed && now.matches(*recorded);
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

std::pair<std::string, std::string> Host::Impl::author() const {
    const auto state = root->state();
    if (!state.tesselState.user) throw HostError("Nobody is signed in: run \"tessel login\"");
    auto user = state.tesselState.users.find(*state.tesselState.user);
    if (user == state.tesselState.users.end()) throw HostError("The signed-in user has no record");
    const auto& account = user->second->account;
    return {account.name.value_or(account.email), account.email};
}

std::shared_ptr<ravelin::RepoRequestService> Host::Impl::repository(const ProjectId& project) const {
    const auto state = root->state();
    auto record = state.tesselState.projects.find(project);
    if (record == state.tesselState.projects.end()) throw HostError("There is no project " + project.rawValue);
    return ravelin->repo(record->second->info());
}

ProjectSyncReducer::CommitOperation Host::Impl::makeCommit(std::string comment, ProjectId project, std::vector<SyncItem> items) {
    std::weak_ptr<Impl> weak = weak_from_this();
    // The commit's own progress is the operation's. It is complete once the commit is done and before
    // the screen hears of the upload, so the end of the operation reports nothing after that.
    auto progress = std::make_shared<fundix::OperationProgress>();
    auto operation = fundix::BlockResultOperation<fundix::Unit>::make("commit", [weak, progress, comment = std::move(comment),
                                                                                   project = std::move(project), items = std::move(items)] {
        auto self = weak.lock();
        if (!self) throw HostError("The host has ended");
        self->commit(comment, project, items, *progress);
        return fundix::Unit{};
    });
    operation->progress()->addChild(progress, 1.0);
    return operation;
}

// The working folders of documents unpacked (or merged) for a commit: given back once the commit is
// written or has failed. A path outside the working folders is left alone.
class CommitWorkFolders {
public:
    explicit CommitWorkFolders(fundix::DirectoryContext& folders) : folders_(folders) {}
    ~CommitWorkFolders() {
        for (const auto& folder : given_) folders_.release(folder);
    }
    CommitWorkFolders(const CommitWorkFolders&) = delete;
    CommitWorkFolders& operator=(const CommitWorkFolders&) = delete;
    // The folder that holds `document`.
    void add(const fundix::URL& document) { given_.push_back(document.deletingLastPathComponent()); }
    // The folders of the items' unpacked documents.
    void addUnpacked(const std::vector<CommitItem>& items) {
        for (const auto& item : items) {
            const tessel::CommitItemPtr* ptr = nullptr;
            if (auto* added = std::get_if<CommitItem::Added>(&item.value())) ptr = &added->ptr;
            else if (auto* modified = std::get_if<CommitItem::Modified>(&item.value())) ptr = &modified->ptr;
            if (const auto* local = ptr ? std::get_if<fundix::LocalURLPtr>(ptr) : nullptr) add(local->url);
        }
    }

private:
    fundix::DirectoryContext& folders_;
    std::vector<fundix::URL> given_;
};

// The repository keeps a document as the folder of its archive's entries: each document of the items
// is unpacked once, side by side with the others on the machine's cores (one after the other, the
// unpacking of a large upload took as long as the commit and the push together).
void Host::Impl::unpackForCommit(std::vector<CommitItem>& items, const TesselState& tessel, const fundix::URL& folder,
                                 std::set<FileId>& committedAsRecorded) {
    // A document's entries as its download writes them: what file systems and archivers leave in an
    // archive never goes up, so that the remote and a teammate's copy hold the same entries.
    fundix::ZipArchiver unpacker(services->workFolders, fundix::ArchiveFilter::sketchArchiveFiles());
    auto queue = fundix::ResultOperationQueue::make("tessel commit unpacking",
                                                    static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
    struct Unpacking {
        CommitItem* item;
        fundix::URL source;
        std::string path;  // in the project's folder
        fundix::ResultOperationPtr<fundix::URL> operation;
    };
    std::vector<Unpacking> unpacking;
    for (auto& item : items) {
        const tessel::CommitItemPtr* ptr = nullptr;
        std::string path;
        if (auto* added = std::get_if<CommitItem::Added>(&item.value())) {
            ptr = &added->ptr;
            path = added->path.text();
        } else if (auto* modified = std::get_if<CommitItem::Modified>(&item.value())) {
            ptr = &modified->ptr;
            path = modified->path.text();
        }
        const auto* local = ptr ? std::get_if<fundix::LocalURLPtr>(ptr) : nullptr;
        if (!local) continue;
        auto operation = unpacker.unpack(local->url);
        operation->on(queue);
        unpacking.push_back({&item, local->url, std::move(path), std::move(operation)});
    }
    // The upload's wait tells how far the reading has come.
    auto counted = [&](std::size_t done, const std::string& document) {
        std::lock_guard lock(commitCount.mutex);
        commitCount.done = done;
        commitCount.total = unpacking.size();
        commitCount.document = document;
    };
    counted(0, unpacking.empty() ? std::string() : unpacking.front().path);
    // What is still unpacking when one fails is stopped: the commit fails with the first failure.
    auto stopAll = [&] {
        for (auto& u : unpacking) u.operation->cancel();
    };
    // On a failure, what did unpack is nobody's.
    auto releaseUnpacked = [&] {
        CommitWorkFolders unpacked(*services->workFolders);
        for (auto& u : unpacking)
            if (u.operation->isFinished() && !u.operation->error()) unpacked.add(u.operation->getResult());
    };
    for (std::size_t i = 0; i < unpacking.size(); ++i) {
        auto& u = unpacking[i];
        counted(i, u.path);
        if (!u.operation->waitUntilFinished(options.commandTimeout)) {
            stopAll();
            releaseUnpacked();
            throw HostError("Unpacking " + u.source.path() + " did not finish");
        }
        if (auto error = u.operation->error()) {
            stopAll();
            for (auto& other : unpacking) other.operation->waitUntilFinished(options.commandTimeout);
            releaseUnpacked();
            error->raise();
        }
    }
    counted(unpacking.size(), {});
    for (auto& u : unpacking) {
        auto& item = *u.item;
        const tessel::CommitItemPtr unpacked = fundix::LocalURLPtr(u.operation->getResult());
        if (unchangedSinceRecorded(tessel, item.fileId(), u.source, folder)) committedAsRecorded.insert(item.fileId());
        if (auto* added = std::get_if<CommitItem::Added>(&item.value()))
            item = CommitItem::Added{added->fileId, unpacked, added->path};
        else if (auto* modified = std::get_if<CommitItem::Modified>(&item.value()))
            item = CommitItem::Modified{modified->fileId, unpacked, modified->path, modified->includeInTrailers};
    }
}

// Writes the rows' commit items as one commit on the branch's head, pushes it, brings the records and
// the branch to it, then tells the screen.
// A document the repository keeps as a single file (added by other means) is never replaced by an
// upload under its name: the upload stops and says so, and the file stays as it is.
void Host::Impl::refuseOverSingleFiles(const std::vector<CommitItem>& items, const tessel::_Project& project, const tessel::_Branch& branch) {
    if (branch.head.rawValue.empty()) return;
    const auto single = documentsInFileForm(ravelin->homeDir / ravelin->repo(project.info())->repoName(), branch.head);
    for (const auto& item : items) {
        std::optional<std::string> path;
        if (const auto* added = std::get_if<CommitItem::Added>(&item.value())) path = added->path.text();
        else if (const auto* modified = std::get_if<CommitItem::Modified>(&item.value())) path = modified->path.text();
        else if (const auto* renamed = std::get_if<CommitItem::Renamed>(&item.value())) path = renamed->to.text();
        if (path && std::find(single.begin(), single.end(), *path) != single.end())
            throw HostError(*path + " is kept in the repository as a single file that this system cannot read, and an upload would replace "
                            "it; upload the document under another name, or have that file removed from the repository first");
    }
}

namespace {

// Counts an upload as under way while it lives (a stop of the program finishes it, `Host::finishUploads`).
class UploadUnderWay {
public:
    explicit UploadUnderWay(std::atomic<int>& count) : count_(count) { ++count_; }
    ~UploadUnderWay() { --count_; }
    UploadUnderWay(const UploadUnderWay&) = delete;
    UploadUnderWay& operator=(const UploadUnderWay&) = delete;

private:
    std::atomic<int>& count_;
};

}  // namespace

void Host::Impl::pushCommit(const std::shared_ptr<ravelin::RepoRequestService>& service, const std::string& branch, const fundix::SHA& made,
                            const fundix::SHA& kept, const char* what) {
    {
        std::lock_guard lock(mutex);
        unpushed = made.rawValue;
    }
    auto push = service->push(std::vector<tessel::RemoteRefItem>{tessel::RemoteRefItem::push(made, tessel::RefName::branch(branch), false)});
    push->run();
    if (!push->waitUntilFinished(options.commandTimeout)) throw HostError(std::string(what) + " did not finish in time");
    if (auto error = push->error()) {
        takeBackUnsentPush(*error, service, branch, made, kept);
        error->raise();
    }
    std::lock_guard lock(mutex);
    unpushed.reset();
    commits.push_back(made.rawValue);
}

void Host::Impl::commit(const std::string& comment, const ProjectId& project, const std::vector<SyncItem>& rows,
                        fundix::OperationProgress& progress) {
    UploadUnderWay underWay(uploadsUnderWay);
    const AppState state = root->state();
    const auto& tessel = state.tesselState;
    auto [record, branchRecord] = activeRecords(tessel, project);
    const BranchId branchId = branchRecord->id();
    if (!record->url) throw HostError("The project \"" + record->name + "\" has no folder");
    // Never a commit on the recorded head over uploads the records never took: it would leave the one
    // that reached the remote behind. `Host::upload` decides them first; here they only stop it.
    if (auto unrecorded = unrecordedUploads(project)) {
        const auto& last = unrecorded->uploads.commits.back();
        throw HostError("an earlier upload, \"" + last.summary + "\" (commit " + last.id.rawValue +
                        "), is not recorded yet, and nothing is uploaded over it; upload again to take it up first");
    }
    const fs::path folder = record->url->path();
    auto items = commitItemsOf(tessel, folder, rows);
    if (items.empty()) throw HostError("There is nothing to commit");
    refuseOverSingleFiles(items, *record, *branchRecord);
    // The documents whose local copy, as the records know it, is what the commit holds: still that
    // copy once it was read (a save during the upload makes another copy).
    std::set<FileId> committedAsRecorded;
    unpackForCommit(items, tessel, *record->url, committedAsRecorded);
    CommitWorkFolders unpacked(*services->workFolders);
    unpacked.addUnpacked(items);

    const auto [name, email] = author();
    auto service = ravelin->repo(record->info());
    std::optional<std::vector<fundix::SHA>> parents;
    if (!branchRecord->head.rawValue.empty()) parents = std::vector<fundix::SHA>{branchRecord->head};
    auto put = service->put(items, branchRecord->name(), parents, name, email, comment);
    put->run();
    if (!put->waitUntilFinished(options.commandTimeout)) throw HostError("The commit did not finish in time");
    if (auto error = put->error()) error->raise();
    const tessel::Commit made = put->getResult();
    pushCommit(service, branchRecord->name(), made.hash, branchRecord->head, "The push");

    // The records of the committed documents now stand at the commit, with the local side each has
    // now: a save that a scan recorded during the upload stays recorded, a change on top of the
    // commit. The new revision of a document committed as its record's local copy, and still recorded
    // as that copy, is that copy: the file state knows so without a diff.
    const TesselState now = root->state().tesselState;
    if (options.beforeUploadRecordsForTesting) options.beforeUploadRecordsForTesting(project);
    std::set<FileId> moved;
    for (const auto& item : items) {
        const FileId id = item.fileId();
        if (std::holds_alternative<CommitItem::Removed>(item.value())) {
            dispatchBranch(project, branchId, BranchAction::removeFile{id});
            continue;
        }
        auto file = tessel.files.find(id);
        if (file == tessel.files.end() || !file->second->local().ptrIfPresent() || !moved.insert(id).second) continue;
        const auto& local = *file->second->local().ptrIfPresent();
        const tessel::RepoFilePtr at{committedPath(item).value_or(local.path), made.hash, std::nullopt, std::nullopt};
        auto current = now.files.find(id);
        const fundix::LocalFileRef recorded = current == now.files.end() ? file->second->local() : current->second->local();
        const auto* copy = recorded.ptrIfPresent();
        if (committedAsRecorded.contains(id) && copy && copy->matches(local)) {
            dispatch(T::fileStateAction{FileStateAction::fileDownloaded{id, at, *copy}});
            // The next diff against this revision knows its format from the copy read for this one.
            using Key = marbrel::FileInfoCache::FileInfoCacheKey;
            const auto projectId = record->info().id;
            appDiffs->infoCache->carry(Key{tessel::ResolvedFileRevision::local(local), projectId},
                                       Key{tessel::ResolvedFileRevision::remote(at), projectId});
        }
        dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{recorded, at, at, false}}});
    }
    dispatchBranch(project, branchId, BranchAction::updateHead{made.hash, FindModifiedFilesResult(), false});
    dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, branchId, BranchAction::setOrigin{made, false}}});
    // The states of the moved records are brought to the commit before the screen hears of it: the
    // rows read them at once, and a state still of the old head would send a row back to loading a
    // diff of a document that has no change left.
    if (!moved.empty()) dispatch(T::fileStateAction{FileStateAction::updateFileStates{moved, std::nullopt}});
    // A save whose scan landed after the local sides above were read was just written over by the
    // older pointer: the folder is read again from the records as they are now.
    dispatch(T::fsEventAction{FSEventAction::rescan{project}});
    // Kept at once, not when the command ends: a run of several uploads (`watch`) killed later leaves
    // only its last one unrecorded. The upload itself is done whether or not the state could be written.
    try {
        saveState();
    } catch (const std::exception& error) {
        fundix::log(fundix::LogLevel::error, std::string("Could not save the state after an upload: ") + error.what());
    }
    // Done: the screen's progress reaches its end before the upload clears it, never after.
    progress.setFraction(1.0);
    dispatch(T::syncAction{SyncAction::projectSyncAction{
        project, P::branchAction{branchId, BranchAction::uploaded{UploadedCommitItems(items.begin(), items.end())}}}});
}

// The commit items of a merge's rows: each row's document as the source branch has it at the path it
// takes after the merge, the merged document of a row changed on both branches, a removal or a rename.
static std::vector<CommitItem> mergeCommitItems(const MergeBranchReducer::MergeCommitInput& input, const tessel::GitProjectInfo& project,
                                                const TC_DiffManagerProtocol& diffs, Host::Impl& host, CommitWorkFolders& given) {
    using K = tessel::MergeModification::Kind;
    std::vector<CommitItem> out;
    fundix::ZipArchiver unpacker(host.services->workFolders);
    for (const auto& [item, file] : input.items) {
        const auto id = item->id();
        const auto path = resultingPath(&file, *item);
        const auto& source = file.sourceRef().ptr();
        switch (file.modification().kind()) {
            case K::addedOnSource:
            case K::sourceModifiedTargetRemoved:
                if (item->removedModifiedResolution == RemovedModifiedResolution::remove) break;
                if (!source) throw HostError("The source branch has no revision of " + path.text());
                out.push_back(CommitItem::Added{id, *source, path});
                break;
            case K::modifiedOnSource:
                if (!source) throw HostError("The source branch has no revision of " + path.text());
                if (path != file.filePath()) out.push_back(CommitItem::Renamed{id, file.filePath(), path});
                out.push_back(CommitItem::Modified{id, *source, path});
                break;
            case K::sourceRemovedTargetModified:
                if (item->removedModifiedResolution == RemovedModifiedResolution::remove) out.push_back(CommitItem::Removed{id, file.filePath()});
                break;
            case K::removedOnSource:
                out.push_back(CommitItem::Removed{id, file.filePath()});
                break;
            case K::rename:
                if (path != file.filePath()) out.push_back(CommitItem::Renamed{id, file.filePath(), path});
                break;
            case K::bothModified:
            case K::renamedOnSourceModifiedOnTarget: {
                // The row's three-way diff with the user's decisions gives the merged document.
                if (!item->diff) throw HostError("The changes of " + path.text() + " on both branches are not resolved");
                auto merged = diffs.merge(*item->diff, item->selection, project);
                host.runToEnd(merged, "The merge of the document");
                given.add(merged->getResult());
                auto unpack = unpacker.unpack(merged->getResult());
                host.runToEnd(unpack, "Unpacking the merged document");
                given.add(unpack->getResult());
                if (path != file.filePath()) out.push_back(CommitItem::Renamed{id, file.filePath(), path});
                out.push_back(CommitItem::Modified{id, fundix::LocalURLPtr(unpack->getResult()), path});
                break;
            }
        }
    }
    return out;
}

fundix::ResultOperationPtr<fundix::Unit> Host::Impl::mergeCommit(MergeBranchReducer::MergeCommitInput input) {
    std::weak_ptr<Impl> weak = weak_from_this();
    return fundix::BlockResultOperation<fundix::Unit>::make("merge commit", [weak, input = std::move(input)] {
        auto self = weak.lock();
        if (!self) throw HostError("The host has ended");
        UploadUnderWay underWay(self->uploadsUnderWay);
        const auto state = self->root->state();
        auto record = state.tesselState.projects.find(input.projectId);
        if (record == state.tesselState.projects.end()) throw HostError("There is no project " + input.projectId.rawValue);
        const auto project = record->second->info();
        // Never made over an upload the records never took (it would replace it on the branch). One the
        // remote has moves the records past the head this merge was worked out on: it is worked out again.
        if (auto taken = self->passUploadGate(input.projectId, "merge"); !taken.empty())
            throw HostError("an earlier upload, \"" + taken.back().comment + "\" (commit " + taken.back().commit +
                            "), was taken up first, and the branch moved past the head this merge was worked out on; merge again");
        const auto [name, email] = self->author();
        auto service = self->ravelin->repo(project);
        CommitWorkFolders given(*self->services->workFolders);
        auto put = service->put(mergeCommitItems(input, project, *self->diffs, *self, given), input.targetBranch,
                                std::vector<fundix::SHA>{input.targetHash, input.sourceHash}, name, email, input.message);
        self->runToEnd(put, "The merge commit");
        const auto made = put->getResult();
        self->pushCommit(service, input.targetBranch, made.hash, input.targetHash, "The push of the merge commit");
        return fundix::Unit{};
    });
}

namespace {

// The commit the remote-tracking branch `name` points at after a fetch; none when the remote lacks it.
fundix::ResultOperationPtr<std::optional<fundix::SHA>> remoteHead(const std::shared_ptr<ravelin::RepoRequestService>& service,
                                                                 const std::string& name) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<std::optional<fundix::SHA>>::make("remote head", [getRepo, projectId, name] {
        ravelin::RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        try {
            auto branch = ravelin::remoteBranch(repo.get(), name);
            auto commit = ravelin::branchCommit(repo.get(), branch.get());
            char text[GIT_OID_HEXSZ + 1] = {};
            git_oid_tostr(text, sizeof text, git_commit_id(commit.get()));
            return std::optional<fundix::SHA>(fundix::SHA(text));
        } catch (const tessel::RepoError& error) {
            if (error.name() == tessel::RepoError::Names::branchNotFound || error.name() == tessel::RepoError::Names::noRemotes)
                return std::optional<fundix::SHA>();
            throw;
        }
    });
    op->adding(ravelin::repoMutex(projectId));
    return op;
}

// Whether two e-mail addresses are one, letters in either case.
bool sameAddress(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// The newest commit the histories of `a` and `b` share; none when they share nothing.
fundix::ResultOperationPtr<std::optional<fundix::SHA>> sharedCommit(const std::shared_ptr<ravelin::RepoRequestService>& service,
                                                                   const fundix::SHA& a, const fundix::SHA& b) {
    auto getRepo = service->makeGetRepo();
    const std::string projectId = service->project.id;
    auto op = fundix::BlockResultOperation<std::optional<fundix::SHA>>::make("shared commit", [getRepo, projectId, a, b] {
        ravelin::RepoExclusionScope scope(projectId);
        auto repo = getRepo();
        const git_oid first = ravelin::oidFromText(a.rawValue), second = ravelin::oidFromText(b.rawValue);
        git_oid base;
        const int rc = git_merge_base(&base, repo.get(), &first, &second);
        if (rc == GIT_ENOTFOUND) return std::optional<fundix::SHA>();
        ravelin::gitCheck(rc);
        return std::optional<fundix::SHA>(fundix::SHA(ravelin::oidText(base)));
    });
    op->adding(ravelin::repoMutex(projectId));
    return op;
}

}  // namespace

void Host::Impl::fetch(const ProjectId& project) {
    // Never read the remote over uploads the records never took: they would come in as a teammate's
    // changes to this folder's own documents.
    passUploadGate(project, "fetch");
    const auto service = repository(project);
    runToEnd(service->fetch(), "The fetch");
    const AppState state = root->state();
    auto [record, branchRecord] = activeRecords(state.tesselState, project);
    followRemote(project, service, branchRecord->id());
    const auto updated = record->updatedAt ? record->updatedAt->date() : fundix::Date::now();
    dispatch(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::fetched{updated}}});
}

void Host::Impl::followRemote(const ProjectId& project, const std::shared_ptr<ravelin::RepoRequestService>& service, const BranchId& branchId) {
    const AppState state = root->state();
    auto branch = state.tesselState.branches.find(branchId);
    if (branch == state.tesselState.branches.end()) return;
    const auto& branchRecord = branch->second;
    auto head = remoteHead(service, branchRecord->name());
    runToEnd(head, "Reading the branch's head");
    const auto to = head->getResult();
    std::optional<fundix::SHA> from;
    if (!branchRecord->head.rawValue.empty()) from = branchRecord->head;
    if (!to || from == to) return;
    // The branch's documents in the repository at the recorded head, by path.
    FileMap current;
    for (const auto& id : branchRecord->fileIds) {
        auto file = state.tesselState.files.find(id);
        if (file == state.tesselState.files.end()) continue;
        if (auto path = file->second->origin().path()) current.emplace(*path, id);
    }
    // A remote history rewritten (a force-push) no longer holds the recorded head: the records are
    // taken from the commit both histories share.
    std::optional<fundix::SHA> base = from;
    if (from) {
        auto shared = sharedCommit(service, *from, *to);
        runToEnd(shared, "Comparing the branch's history with the remote's");
        base = shared->getResult();
    }
    if (base != from) return followRewrite(project, service, branchId, *from, base, *to, std::move(current));
    auto changes = service->getChangeSet(from, *to, documentFilter(), std::nullopt);
    runToEnd(changes, "Reading the new commits");
    const auto newCommits = changes->getResult();
    auto walked = findModifiedFiles(newCommits, current, branchId, nullptr, nullptr);
    dispatchBranch(project, branchId, BranchAction::updateHead{*to, std::move(walked), true});
    if (!newCommits.empty())
        dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, branchId, BranchAction::setOrigin{newCommits.front().commit, true}}});
}

// The remote head no longer descends from the recorded one. The commits from the shared one to the
// recorded head are gone from the remote; those from it to the new head are read as a teammate's.
// What the designer's own dropped commits did stays hers: a document whose last dropped change is
// hers is compared with the shared commit's revision, so what she uploaded is a change here again
// (a removal a removal here) and the next upload brings it back. Whatever a teammate's dropped commit
// did follows the remote, as any teammate change does: a document he changed is a teammate's change
// that the download takes back, one he removed is on the remote again and comes down. Her local
// changes stay local changes.
void Host::Impl::followRewrite(const ProjectId& project, const std::shared_ptr<ravelin::RepoRequestService>& service, const BranchId& branchId,
                               const fundix::SHA& from, const std::optional<fundix::SHA>& base, const fundix::SHA& to, FileMap current) {
    fundix::log(fundix::LogLevel::warning, "The remote history of the branch was rewritten: " + from.rawValue + " is not an ancestor of " + to.rawValue +
                                               (base ? ", shared commit " + base->rawValue : ", no shared commit"));
    const AppState state = root->state();
    const auto& files = state.tesselState.files;
    auto droppedOp = service->getChangeSet(base, from, documentFilter(), std::nullopt);
    runToEnd(droppedOp, "Reading the commits the remote dropped");
    const auto dropped = droppedOp->getResult();
    // The documents at the shared commit; the ids of those it lacks wait in `pool` for their paths. A
    // record that a teammate's removal left without a revision on the remote waits there for its path.
    FileMap atBase = std::move(current), pool;
    if (auto branch = state.tesselState.branches.find(branchId); branch != state.tesselState.branches.end())
        for (const auto& id : branch->second->fileIds)
            if (auto file = files.find(id); file != files.end() && !file->second->origin().ptr())
                if (const auto& head = file->second->head.ptr()) pool.emplace(head->path, id);
    unwindModifiedFiles(dropped, atBase, pool, nullptr);
    // The documents each dropped commit changed, oldest first: whose change was the last decides.
    const auto mine = author().second;
    std::map<FileId, bool> lastChangedByHer;
    std::set<FileId> droppedContent;
    {
        FileMap replay = atBase;
        for (auto commit = dropped.rbegin(); commit != dropped.rend(); ++commit) {
            const auto one = findModifiedFiles({*commit}, replay, branchId, &pool, nullptr);
            const auto& email = commit->commit.author.email;
            const bool hers = email && sameAddress(*email, mine);
            for (const auto& [id, ref] : one.updated) lastChangedByHer[id] = hers;
            for (const auto& [id, file] : one.added) lastChangedByHer[id] = hers;
            for (const auto& id : one.modified) lastChangedByHer[id] = hers;
            droppedContent.insert(one.modified.begin(), one.modified.end());
        }
    }
    auto newOp = service->getChangeSet(base, to, documentFilter(), std::nullopt);
    runToEnd(newOp, "Reading the new commits");
    const auto newCommits = newOp->getResult();
    FileMap atNewHead = atBase;
    auto walked = findModifiedFiles(newCommits, atNewHead, branchId, &pool, nullptr);

    // A path the new commits add again keeps the record it has here.
    for (auto it = walked.added.begin(); it != walked.added.end();) {
        if (files.find(it->first) == files.end() || !it->second->origin().ptr()) {
            ++it;
            continue;
        }
        walked.updated.insert_or_assign(it->first, tessel::ModificationRef::update(*it->second->origin().ptr()));
        walked.modified.insert(it->first);
        it = walked.added.erase(it);
    }
    std::map<FileId, fundix::FilePath> basePaths;
    for (const auto& [path, id] : atBase) basePaths.emplace(id, path);
    std::set<FileId> atNew;
    for (const auto& [path, id] : atNewHead) atNew.insert(id);
    // The revision the shared commit holds of a document: the commit that last changed it up to there.
    auto atSharedCommit = [&](const FileId& id) -> tessel::RepoFileRef {
        auto path = basePaths.find(id);
        if (!base || path == basePaths.end()) return tessel::RepoFileRef::none();
        auto revision = service->revision(path->second, tessel::CommitLink::sha(*base));
        runToEnd(revision, "Reading a document's revision at the shared commit");
        return tessel::RepoFilePtr{path->second, revision->getResult(), std::nullopt, std::nullopt};
    };
    std::set<FileId> touched;
    for (const auto& [id, hers] : lastChangedByHer) {
        auto file = files.find(id);
        const bool known = file != files.end();
        // What the new head holds of it: a new commit's revision, else the shared commit's.
        const auto newer = walked.updated.find(id);
        const bool changedSince = newer != walked.updated.end();
        const tessel::RepoFileRef shared = atSharedCommit(id);
        tessel::RepoFileRef remote = shared;
        if (changedSince) remote = newer->second.ptr() ? tessel::RepoFileRef(*newer->second.ptr()) : tessel::RepoFileRef::none();
        if (!atNew.contains(id)) remote = tessel::RepoFileRef::none();
        if (hers) {
            if (known) {
                dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{file->second->local(), shared, shared, false}}});
                touched.insert(id);
            } else if (shared.ptr() && remote.ptr()) {
                // Her own dropped removal took it: removed here, on the remote again.
                walked.updated.erase(id);
                walked.added.insert_or_assign(id, tessel::makeFile({.id = id, .branchId = branchId,
                                                                    .local = fundix::LocalFileRef::pathOnly(shared.ptr()->path),
                                                                    .head = shared, .origin = remote}));
            }
        } else if (known) {
            // Its copy here stays what it is based on; the remote's revision is the new head's.
            if (!changedSince)
                walked.updated.insert_or_assign(id, remote.ptr() ? tessel::ModificationRef::update(*remote.ptr()) : tessel::ModificationRef::remove());
            if (droppedContent.contains(id)) walked.modified.insert(id);
        } else if (remote.ptr()) {
            // A teammate's dropped removal took it from here: on the remote again, not downloaded yet.
            walked.updated.erase(id);
            walked.added.insert_or_assign(id, tessel::makeFile({.id = id, .branchId = branchId, .origin = remote}));
        }
    }
    for (const auto& [id, file] : walked.added) touched.insert(id);
    for (const auto& [id, ref] : walked.updated) touched.insert(id);
    dispatchBranch(project, branchId, BranchAction::updateHead{to, std::move(walked), true});
    // The branch's origin is the new head, a commit of its own when the remote only went back.
    std::optional<tessel::Commit> origin;
    if (!newCommits.empty()) origin = newCommits.front().commit;
    else {
        auto head = service->getChangeSet(std::nullopt, to, documentFilter(), std::nullopt, 1);
        runToEnd(head, "Reading the branch's head");
        if (!head->getResult().empty()) origin = head->getResult().front().commit;
    }
    if (origin) dispatch(T::branchHeadAction{BranchHeadAction::branchAction{project, branchId, BranchAction::setOrigin{*origin, true}}});
    if (!touched.empty()) dispatch(T::fileStateAction{FileStateAction::updateFileStates{touched, std::nullopt}});
}

void Host::Impl::removeBranch(const ProjectId& project, const BranchId& branch) {
    const AppState state = root->state();
    auto record = state.tesselState.projects.find(project);
    if (record == state.tesselState.projects.end()) return;
    if (const BranchId* active = record->second->branch.id(); active && *active == branch) {
        fundix::log(fundix::LogLevel::info, "The active branch is not removed");
        return;
    }
    dispatch(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::removeBranch{branch}}});
}

// Why a document of the branch keeps a switch from happening; none when it is known to be the branch's
// recorded revision, so that removing it from the folder loses nothing.
static std::optional<std::string> keepsFromSwitching(const TesselState& state, const FileId& id, const fundix::URL& folder) {
    auto file = state.files.find(id);
    if (file == state.files.end()) return std::nullopt;
    const auto* local = file->second->local().ptrIfPresent();
    if (!local) return std::nullopt;
    auto fileState = state.fileStates.fileStates.find(id);
    if (fileState == state.fileStates.fileStates.end()) return "is not checked yet";
    switch (tessel::reduced(fileState->second)) {
        case tessel::ReducedFileState::ok:
        case tessel::ReducedFileState::remote:
        case tessel::ReducedFileState::remoteChanged:
        case tessel::ReducedFileState::remoteRenamed:
        case tessel::ReducedFileState::deleted: break;
        case tessel::ReducedFileState::added: return "is new here, not uploaded yet";
        case tessel::ReducedFileState::localRenamed: return "is renamed here, not uploaded yet";
        case tessel::ReducedFileState::localChanged:
        case tessel::ReducedFileState::localDeleted:
        case tessel::ReducedFileState::bothChanged:
        case tessel::ReducedFileState::conflict: return "has changes not uploaded yet";
        case tessel::ReducedFileState::problem: return "cannot be read or compared";
        case tessel::ReducedFileState::processing: return "is still being checked";
    }
    // The check stands for the copy it read: a save since then is a change nobody has looked at.
    const auto url = fundix::URL::fileURL((fs::path(folder.path()) / local->path.text()).string());
    if (!unchangedSinceRecorded(state, id, url, folder)) return "was saved since it was checked";
    return std::nullopt;
}

void Host::Impl::switchBranch(const ProjectId& project, const std::string& name) {
    const AppState state = root->state();
    auto [record, current] = activeRecords(state.tesselState, project);
    if (current->name() == name) return;
    // The branch left behind keeps no upload the records never took.
    if (!passUploadGate(project, "switch").empty()) return switchBranch(project, name);
    const std::string named = commandWord(record->name);
    // A name that is no branch here nor on the remote (a typo) would start an empty branch with no
    // history: refused, before anything in the folder is touched.
    if (!record->branches.contains(name)) {
        const auto service = repository(project);
        runToEnd(service->fetch(), "The fetch");
        auto head = remoteHead(service, name);
        runToEnd(head, "Reading the branch's head");
        if (!head->getResult())
            throw HostError("There is no branch " + name + " in " + record->name + ": \"tessel branch " + named + " list\" lists them, and \"tessel branch " +
                            named + " create " + commandWord(name) + "\" makes one from the current head.");
    }
    // The old branch's documents leave the folder, so the switch waits until each is known to be the
    // branch's recorded revision: anything else would be lost with it.
    std::vector<std::string> kept;
    if (record->url)
        for (const auto& id : current->fileIds)
            if (auto why = keepsFromSwitching(state.tesselState, id, *record->url)) {
                auto file = state.tesselState.files.find(id);
                kept.push_back(file->second->local().ptrIfPresent()->path.text() + " " + *why);
            }
    if (!kept.empty()) {
        std::sort(kept.begin(), kept.end());
        std::string list;
        for (const auto& line : kept) list += (list.empty() ? "" : "; ") + line;
        // The documents would leave the folder with the switch, and what is not uploaded with them.
        throw HostError("Switching to the branch " + name + " failed: " + list + ". Upload the changes first (\"tessel sync " + named +
                        " --upload COMMENT\"), and switch once \"tessel status " + named + "\" shows every document checked.");
    }
    std::optional<BranchId> target;
    if (auto it = record->branches.find(name); it != record->branches.end()) target = it->second;
    if (!target) {
        // Its head comes with the fetch below.
        auto branch = tessel::makeBranch({.projectId = project, .name = name, .displayName = std::nullopt,
                                          .discussionId = std::nullopt, .remoteId = std::nullopt,
                                          .head = fundix::SHA::empty, .origin = std::nullopt});
        target = branch->id();
        dispatch(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::addBranch{branch, {}}}});
    }
    // The old branch's documents leave the folder; the new branch's come in by downloads.
    if (record->url)
        for (const auto& id : current->fileIds) {
            auto file = state.tesselState.files.find(id);
            if (file == state.tesselState.files.end()) continue;
            const auto* local = file->second->local().ptrIfPresent();
            if (!local) continue;
            auto removal = files->removeItem(fundix::URL::fileURL((fs::path(record->url->path()) / local->path.text()).string()));
            runToEnd(removal, "Removing a document of the old branch");
            dispatch(T::projectsAction{ProjectsAction::fileAction{id, FileAction::update{fundix::LocalFileRef::none(), file->second->origin(),
                                                                                             file->second->head, false}}});
        }
    dispatch(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::setActiveBranch{tessel::ActiveBranch::branch(*target)}}});
    fetch(project);
    const auto after = root->state();
    auto branch = after.tesselState.branches.find(*target);
    if (branch == after.tesselState.branches.end()) return;
    std::set<FileId> wanted(branch->second->fileIds.begin(), branch->second->fileIds.end());
    if (!wanted.empty()) dispatch(T::revertFiles{wanted, {}, DownloadFilesPostflightAction::none()});
}

std::vector<fundix::Error> Host::fetchAll() {
    std::vector<fundix::Error> failures;
    const auto current = state();
    if (!current.tesselState.user) return failures;
    for (const auto& [id, project] : current.tesselState.projects) {
        if (project->userId() != *current.tesselState.user) continue;
        try {
            impl_->fetch(id);
        } catch (...) {
            auto error = fundix::Error::current();
            fundix::log(error, "Fetching " + project->name);
            failures.push_back(error);
        }
    }
    return failures;
}

void Host::fetch(const ProjectId& project) { impl_->fetch(project); }
void Host::switchBranch(const ProjectId& project, const std::string& name) { impl_->switchBranch(project, name); }

void Host::createBranch(const ProjectId& project, const std::string& name) {
    if (!tessel::isValidRefShortName(name)) throw HostError("\"" + name + "\" is not a valid branch name");
    const auto current = state();
    auto [record, branch] = activeRecords(current.tesselState, project);
    if (record->branches.contains(name)) throw HostError("The project already has a branch \"" + name + "\"");
    if (branch->head.rawValue.empty()) throw HostError("The branch \"" + branch->name() + "\" has no commit to start from");
    auto push = impl_->repository(project)->push(std::vector<tessel::RemoteRefItem>{tessel::RemoteRefItem::push(branch->head, tessel::RefName::branch(name), false)});
    impl_->runToEnd(push, "Creating the branch on the remote");
    // Its head comes with the first fetch while it is the active branch.
    auto made = tessel::makeBranch({.projectId = project, .name = name, .displayName = std::nullopt,
                                    .discussionId = std::nullopt, .remoteId = std::nullopt, .head = fundix::SHA::empty,
                                    .origin = std::nullopt});
    send(T::projectsAction{ProjectsAction::projectAction{project, ProjectAction::addBranch{made, {}}}});
}

std::filesystem::path Host::repositoryFolder(const ProjectId& project) const {
    return impl_->ravelin->homeDir / impl_->repository(project)->repoName();
}

}  // namespace tesselhost
