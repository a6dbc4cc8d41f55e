/*
 * Turns file actions into queued disk and repository work and keeps the table of running jobs in
 * line with it. For a chain, the reducer builds the steps from the current state, gives each file
 * one job with a cancellation token, and hands the steps to a background effect. `runSteps` then
 * creates the operations in order, each waiting for the one before. A running step works from
 * values captured when it was built and reports through effects that are dropped once its token is
 * cancelled. The actions for finished, failed or cancelled work clear the job entry.
 */
#include "tesselcore/FileActions/FileActionReducer.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <fundix/ArchiveFilter.h>
#include <fundix/Assert.h>
#include <fundix/BlockResultOperation.h>
#include <fundix/Condition.h>
#include <fundix/ContainedPath.h>
#include <fundix/FileError.h>
#include <fundix/Log.h>
#include <ravelin/Ravelin.h>
#include <ravelin/RepoRequestService.h>
#include <store/KeyPath.h>
#include <tesselapi/API.h>
#include <tesselmodel/CommitLink.h>
#include <tesselmodel/RepoError.h>

#include "tesselcore/Loaders/LoaderReducers.h"
#include "tesselcore/Sync/SyncError.h"

namespace tesselcore {

using namespace tessel;
using fundix::Box;
using fundix::Error;
using fundix::FileBookmark;
using fundix::FilePath;
using fundix::LocalFilePtr;
using fundix::ResultOperationPtr;
using fundix::URL;
using store::DelayedEffectDispatchMethod;
using store::EffectDispatchMethod;
using Effect = FileActionReducerEffect;
using Token = std::shared_ptr<fundix::DelayedCancellation>;
using URLOp = ResultOperationPtr<URL>;
using Running = std::map<FileId, GetFileModel::DownloadState>;

std::string FileActionError::description() const {
    switch (name_) {
        case Name::noRecord: return "No record of the file " + subject_;
        case Name::noOrigin: return "The file " + subject_ + " has no revision to get";
        case Name::noLocalFile: return "The file " + subject_ + " has no local document";
        case Name::missingRecord: return "A record the file action needs is missing: " + subject_;
        case Name::notActiveBranch: return "The file " + subject_ + " is not on its project's active branch";
        case Name::notSignedInUser: return "The file " + subject_ + " is not in a project of the signed-in user";
        case Name::outsideProject: return "The path " + subject_ + " is not inside the project folder";
        case Name::changedOnDisk: return "The document " + subject_ + " changed since it was last seen";
    }
    return "File action error";
}

namespace {

// The step is an empty function here, so callers must look at `refusal` before they keep or call
// it.
FileActionStepBuild refusedStep(FileActionError::Name name, std::string subject) {
    return {{}, Error(FileActionError(name, std::move(subject)))};
}

// Effects of a step whose job was cancelled are dropped: the job's entry is gone or belongs to a
// newer job of the same file.
FileActionDispatcher guarded(FileActionDispatcher dispatch, Token token) {
    return [dispatch = std::move(dispatch), token = std::move(token)](Effect effect) {
        // The token is tested when an effect is sent, not when the dispatcher is wrapped, so a
        // cancel in the middle of a step still takes hold. A null token lets everything through.
        if (token && token->isCancelled()) return;
        dispatch(std::move(effect));
    };
}

// The place `path` names inside the project folder, reached without following a symbolic link;
// missing folders on the way are made. Anything else is refused, naming the path.
URL containedPlace(const URL& folder, const FilePath& path) {
    try {
        auto item = fundix::ContainedItem::resolve(folder.path(), path.text(), /*createParents=*/true);
        auto kind = item.kind();
        // Other kinds pass, even when something already occupies the place. Whether that is a
        // conflict is decided later by the move or by the replacement policy.
        if (kind == fundix::ItemKind::link || kind == fundix::ItemKind::other)
            throw FileActionError(FileActionError::Name::outsideProject, path.text());
        return URL::fileURL(item.path().string());
    } catch (const fundix::PathEscapesFolderError&) {
        throw FileActionError(FileActionError::Name::outsideProject, path.text());
    }
}

// The checks of `containedPlace` that need no disk: a path that names no place inside a folder (a ".."
// or ".git" component, an absolute path) is refused before any work is done for it.
void checkedPlan(const FilePath& path) {
    try {
        fundix::checkedComponents(path.text());
    } catch (const fundix::PathEscapesFolderError&) {
        throw FileActionError(FileActionError::Name::outsideProject, path.text());
    }
}

// A document's current URL (from its bookmark), only while it is a file inside the project folder:
// a document the user moved out of the project is never written over or removed where it now is.
URL containedDocument(const URL& url, const URL& folder) {
    auto relative = url.relativePath(folder);
    // An empty relative path would be the project folder itself, which must not be taken for a
    // document.
    if (!relative || relative->empty()) throw FileActionError(FileActionError::Name::outsideProject, url.path());
    try {
        auto item = fundix::ContainedItem::resolve(folder.path(), *relative);
        // The last component must be a file at this moment: a folder or a link in its place is
        // refused like a path that leaves the project.
        if (item.kind() != fundix::ItemKind::file) throw FileActionError(FileActionError::Name::outsideProject, url.path());
    } catch (const fundix::PathEscapesFolderError&) {
        throw FileActionError(FileActionError::Name::outsideProject, url.path());
    }
    return url;
}

// Builds the test that the document still has the size and modification date its record holds.
// With a recorded size of 1000, a document that is now 1200 bytes long is not replaced or removed.
fundix::ReplacementPolicy unchangedPolicy(const LocalFilePtr& p) { return fundix::ReplacementPolicy::ifUnchanged(p.size, p.modified); }

bool isFileExists(const Error& error) {
    auto parts = error.summarized();
    // An error that sums up to several parts is not treated as a plain name collision, so its
    // other causes are not hidden.
    if (parts.size() != 1) return false;
    auto* e = parts.front().as<fundix::FileError>();
    return e && e->kind() == fundix::FileError::Kind::fileExists;
}

// A move whose destination is taken fails with `fileExistsAtDestination`.
URLOp mapDestinationTaken(const URLOp& move, std::optional<FilePath> renameFrom, FilePath to) {
    // A null `renameFrom` means the file had no earlier local path, as with a first download.
    // Errors other than a taken destination are raised again unchanged.
    return move->seize([renameFrom = std::move(renameFrom), to = std::move(to)](const Error& e) -> URLOp {
        if (isFileExists(e)) throw SyncError::fileExistsAtDestination(renameFrom, to);
        e.raise();
    });
}

LocalFilePtr pointerOf(const URL& file, const URL& folder) {
    return LocalFilePtr::make(file, folder, [](const Error& e) { fundix::log(e, "Bookmark of a written document"); });
}

// The end every step but rename, remove, open and reveal shares: reports a failure (not a
// cancellation of its own job), waits for the previous step, and is bound to the token.
URLOp commonEnd(URLOp operation, const FileId& id, const FileActionDispatcher& send, const Token& token, const URLOp& previous) {
    // `send` is already guarded, so a failure that arrives after the job was cancelled is dropped
    // as well. Success is not reported here, because each step sends its own effect for it.
    operation->addCompletionBlock([send, id, token](const fundix::OperationResult<URL>& result) {
        if (result.isSuccess()) return;
        const Error& e = *result.error();
        if (fundix::isCancellation(e)) {
            // Cancelled without its own job being cancelled: the step before it was. The job ends.
            if (token && !token->isCancelled()) send(Effect::fileActionFailed{id, GetFileError::cancelled()});
            return;
        }
        send(Effect::fileActionFailed{id, GetFileError::other(e)});
    });
    // The condition is added before the operation goes on the queue, which `runSteps` does after
    // the step returns. Added later, the operation could start before its predecessor was done.
    if (previous) operation->adding(fundix::Condition::succeeds(previous));
    operation->cancelled(token);
    return operation;
}

// The origin a get step writes, replaced by the file-not-found recovery.
class OriginCell {
public:
    // Recovery may write the value while later stages of the step read it, possibly on another
    // thread. Both sides take the lock, and `get` returns a copy so no reference outlives it.
    explicit OriginCell(RepoFilePtr origin) : value_(std::move(origin)) {}
    RepoFilePtr get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(RepoFilePtr value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    mutable std::mutex mutex_;
    RepoFilePtr value_;
};

// The file's records, checked in the order a step needs them.
struct FileContext {
    Box<_File> file;
    Box<_Branch> branch;
    Box<_Project> project;
};

// Follows file to branch to project and fills `refusal` before each empty return, so callers can
// pass it straight on. `assertMissing` concerns the file alone: a missing branch or project is
// asserted in either case, because a record points to it.
std::optional<FileContext> contextOf(const TesselState& state, const FileId& id, std::optional<Error>& refusal, bool assertMissing) {
    auto file = state.files.find(id);
    if (file == state.files.end()) {
        if (assertMissing) FUNDIX_ASSERT(false, "");
        refusal = FileActionError(FileActionError::Name::noRecord, id.rawValue);
        return std::nullopt;
    }
    auto branch = state.branches.find(file->second->branchId);
    if (branch == state.branches.end()) {
        FUNDIX_ASSERT(false, "");
        refusal = FileActionError(FileActionError::Name::missingRecord, "branch " + file->second->branchId.rawValue);
        return std::nullopt;
    }
    auto project = state.projects.find(branch->second->projectId());
    if (project == state.projects.end()) {
        FUNDIX_ASSERT(false, "");
        refusal = FileActionError(FileActionError::Name::missingRecord, "project " + branch->second->projectId().rawValue);
        return std::nullopt;
    }
    return FileContext{file->second, branch->second, project->second};
}

}  // namespace

FileActionReducer::FileActionReducer(std::shared_ptr<ravelin::Ravelin> ravelin, FileManagerServicePtr fileManager,
                                     DiffManagerPtr diffManager, std::shared_ptr<tesselapi::API> api,
                                     std::shared_ptr<TC_ServerProtocol> server, fundix::OperationQueuePtr queue)
    : ravelin(std::move(ravelin)),
      fileManager(std::move(fileManager)),
      diffManager(std::move(diffManager)),
      server(std::move(server)),
      api(std::move(api)),
      queue(std::move(queue)) {}

// MARK: - Get and revert

FileActionStepBuild FileActionReducer::getStep(const TesselState& state, const FileId& id, bool revert, bool shouldReload) const {
    std::optional<Error> refusal;
    // The file is looked up before `contextOf` because the origin check comes first. An unknown
    // file is refused here without an assertion.
    auto fileIt = state.files.find(id);
    if (fileIt == state.files.end()) return refusedStep(FileActionError::Name::noRecord, id.rawValue);
    if (fileIt->second->origin().isNone()) {
        FUNDIX_ASSERT(false, "File with no origin shouldn't be downloaded");
        return refusedStep(FileActionError::Name::noOrigin, id.rawValue);
    }
    auto ctx = contextOf(state, id, refusal, false);
    if (!ctx) return {{}, refusal};
    auto user = state.users.find(ctx->project->userId());
    if (user == state.users.end()) {
        FUNDIX_ASSERT(false, "");
        return refusedStep(FileActionError::Name::missingRecord, "user " + ctx->project->userId().rawValue);
    }
    // The get goes ahead only for the project's active branch and only when the project's user is
    // the signed-in one. A project without an active branch is refused by the first test.
    const BranchId* active = ctx->project->branch.id();
    if (!active || *active != ctx->branch->id()) return refusedStep(FileActionError::Name::notActiveBranch, id.rawValue);
    if (!state.user || *state.user != user->second->id()) return refusedStep(FileActionError::Name::notSignedInUser, id.rawValue);

    // A document on disk that no revision was ever recorded for (added here) is the designer's only
    // copy: a get never writes over it, whatever a row judged before the document was seen. A
    // document added here and by a teammate under one name is settled by resolving it.
    if (const auto* onDisk = ctx->file->local().ptrIfPresent(); onDisk && ctx->file->head.isNone())
        return {{}, Error(SyncError::fileExistsAtDestination(std::nullopt, onDisk->path))};

    // The origin was found to be present above, so it can be dereferenced. It goes into a shared
    // cell because recovery may replace it while the step runs.
    auto cell = std::make_shared<OriginCell>(*ctx->file->origin().ptr());
    std::optional<fundix::SHA> branchOrigin;
    if (ctx->branch->origin) branchOrigin = ctx->branch->origin->hash;
    // These are copies taken now: the step runs later in the background and must not reach back
    // into the state.
    const fundix::LocalFileRef local = ctx->file->local();
    const RepoFileRef head = ctx->file->head;
    const bool fetched = ctx->project->lastFetch.has_value();

    FileActionStep step = [ravelin = ravelin, api = api, fileManager = fileManager, project = ctx->project, cell, branchOrigin, local, head,
                           id, revert, shouldReload, fetched](const FileActionDispatcher& dispatch, const Token& token,
                                                              const URLOp& previous) -> URLOp {
        auto send = guarded(dispatch, token);
        auto repo = ravelin->repo(project->info());
        auto folder = fileManager->resolvedURL(project->bookmark);

        // A revision that lost the file is tried once more at the branch's origin commit.
        auto recovery = [repo, cell, branchOrigin, id, send](std::function<URL()> to, fundix::ReplacementPolicy policy) {
            return [repo, cell, branchOrigin, id, send, to, policy](const Error& e) -> URLOp {
                // Recovery applies to a single file-not-found error that carries its path and
                // revision. For anything else the handler returns null and starts no new
                // operation.
                auto parts = e.summarized();
                const RepoError* missing = parts.size() == 1 ? parts.front().as<RepoError>() : nullptr;
                const auto* where = missing && missing->name() == RepoError::Names::fileNotFound
                                        ? missing->payloadAs<RepoError::PathRevision>()
                                        : nullptr;
                if (!where) return nullptr;
                // If the file is missing at revision X while the branch origin is at Y, it is
                // fetched once more at Y. When both are the same commit, or the branch has no
                // origin, there is nothing else to try. The retry has no recovery attached, so a
                // second miss ends as an ordinary failure.
                if (branchOrigin && *branchOrigin != where->revision) {
                    RepoFilePtr retry{where->path, *branchOrigin, std::nullopt, std::nullopt};
                    // The cell is changed before the retry starts, so the rename target and the
                    // final `fileDownloaded` effect name the revision that was really fetched.
                    cell->set(retry);
                    send(Effect::resetFileOrigin{id, retry});
                    return repo->getSketchArchive(retry.path, CommitLink::sha(retry.revision), to, policy);
                }
                // The origin is cleared and the removal reported before the error is raised.
                // Raising it still makes the operation fail, so steps that wait for this one do
                // not go on.
                send(Effect::resetFileOrigin{id, RepoFileRef::none()});
                send(Effect::fileRemoved{id});
                parts.front().raise();
            };
        };
        // A downloaded file a failed or cancelled get leaves is removed.
        auto leftover = std::make_shared<std::optional<std::filesystem::path>>();
        auto resolvedFolder = std::make_shared<std::optional<URL>>();

        URLOp work;
        if (const LocalFilePtr* p = local.ptrIfPresent()) {
            // (A) The document is on disk: written in place only while it is unchanged, then moved to
            // the origin's path when the document moved on the remote side (or on a revert).
            LocalFilePtr ptr = *p;
            work = folder->chain([=](const URL& folderURL) -> URLOp {
                *resolvedFolder = folderURL;
                // The document is found through its pointer, not by joining folder and path, so
                // one that was moved is located first and then checked against the folder.
                return fileManager->localURL(ptr)->chain([=](const URL& found) -> URLOp {
                    URL u = containedDocument(found, folderURL);
                    auto to = [u] { return u; };
                    auto policy = unchangedPolicy(ptr);
                    const RepoFilePtr origin = cell->get();
                    auto written = repo->getSketchArchive(origin.path, CommitLink::sha(origin.revision), to, policy)
                                       ->seize(recovery(to, policy));
                    return written->chain([=](const URL& file) -> URLOp {
                        // Read again after the archive is written, since recovery may have put
                        // another origin in the cell.
                        const FilePath target = cell->get().path;
                        bool rename = false;
                        if (ptr.path != target) {
                            auto headPath = head.path();
                            // With pointer and head at "a" and the origin at "b", the remote side
                            // moved the file and the local one follows to "b". If the user had
                            // renamed it to "c", the pointer differs from the head and the name
                            // "c" stays. A revert moves it to "b" in both cases.
                            rename = revert || (headPath && target != *headPath && ptr.path == *headPath);
                        }
                        if (!rename) return fundix::ResultOperation<URL>::value(file);
                        return mapDestinationTaken(fileManager->moveItem(file, containedPlace(folderURL, target)), ptr.path, target);
                    });
                });
            });
        } else if (!fetched) {
            // (B) Never fetched: the web service's copy. The path is checked before the download; its
            // folders are made when the document is placed, so a failed download leaves none behind.
            work = folder->chain([=](const URL& folderURL) -> URLOp {
                *resolvedFolder = folderURL;
                const RepoFilePtr origin = cell->get();
                checkedPlan(origin.path);
                // The download lands outside its final place and is noted in `leftover` before
                // anything else can fail, so the clean-up below can find it.
                return api->download(origin.path.text(), origin.revision, project->remoteId().rawValue)
                    ->chain([=](const URL& downloaded) -> URLOp {
                        *leftover = std::filesystem::path(downloaded.path());
                        URL destination = containedPlace(folderURL, origin.path);
                        return mapDestinationTaken(fileManager->placeItem(downloaded, destination), std::nullopt, origin.path);
                    });
            });
        } else {
            // (C) Not on disk: written straight to its place, which must still be free when the
            // archive is placed (the archive is assembled elsewhere and moved in whole).
            work = folder->chain([=](const URL& folderURL) -> URLOp {
                *resolvedFolder = folderURL;
                const RepoFilePtr origin = cell->get();
                // This makes missing parent folders and refuses a path that leads out of the
                // project before the archive is requested.
                URL destination = containedPlace(folderURL, origin.path);
                auto to = [destination] { return destination; };
                auto policy = fundix::ReplacementPolicy::never();
                return mapDestinationTaken(
                    repo->getSketchArchive(origin.path, CommitLink::sha(origin.revision), to, policy)->seize(recovery(to, policy)),
                    std::nullopt, origin.path);
            });
        }

        // The project folder as resolved for this step: resolving its bookmark again would cost a
        // round on the queue for every document of a chain.
        auto finished = work->thenConvert([=](const URL& file) {
            auto pointer = pointerOf(file, **resolvedFolder);
            // The cell supplies the origin here too, so a recovered get records the revision from
            // the retry and not the one first asked for.
            send(Effect::fileDownloaded{id, cell->get(), pointer, shouldReload});
            return file;
        });
        // Runs after success as well as failure. It does nothing where no download was noted, and
        // the error code overload keeps a file that was already moved or cannot be deleted from
        // throwing here.
        finished->alwaysWith([leftover](const std::optional<Error>&) {
            if (!*leftover) return;
            std::error_code ec;
            std::filesystem::remove_all(**leftover, ec);
        });
        auto end = commonEnd(finished, id, send, token, previous);
        // Progress goes through the guarded `send`, so a cancelled get no longer updates an entry
        // that may belong to a newer job.
        end->progress()->observe([send, id](double completed) { send(Effect::fileProgressUpdated{id, completed, ""}); });
        return end;
    };
    return {std::move(step), std::nullopt};
}

// MARK: - Merge, fix, migrate

FileActionStepBuild FileActionReducer::editStep(const TesselState& state, const FileId& id, Edit edit,
                                                std::function<URLOp(const URL& local)> produce) const {
    // Shared frame of merge, fix and migrate: find the document, let `produce` make the new
    // content, apply it over the document and report `fileUpdated`. Unlike a get, an edit of an
    // unknown file is also asserted.
    std::optional<Error> refusal;
    auto ctx = contextOf(state, id, refusal, true);
    if (!ctx) return {{}, refusal};
    const LocalFilePtr* p = ctx->file->local().ptrIfPresent();
    if (!p) {
        FUNDIX_ASSERT(false, "");
        return refusedStep(FileActionError::Name::noLocalFile, id.rawValue);
    }
    // A merge asks for the head to be reset with its update; fix and migrate do not.
    const bool resetHead = edit == Edit::merge;
    FileActionStep step = [fileManager = fileManager, bookmark = ctx->project->bookmark, ptr = *p, id, resetHead,
                           produce = std::move(produce)](const FileActionDispatcher& dispatch, const Token& token,
                                                         const URLOp& previous) -> URLOp {
        auto send = guarded(dispatch, token);
        auto work = fileManager->resolvedURL(bookmark)->chain([=](const URL& folderURL) -> URLOp {
            return fileManager->localURL(ptr)->chain([=](const URL& found) -> URLOp {
                URL u = containedDocument(found, folderURL);
                return produce(u)->chain([=](const URL& produced) -> URLOp {
                    // The new content is applied only while the document still matches its
                    // recorded size and date. If the user saves while `produce` is working, the
                    // edit fails instead of replacing that save.
                    return fileManager->applyDocument(produced, u, fundix::ArchiveFilter::sketchArchiveFiles(), unchangedPolicy(ptr));
                });
            })->thenConvert([=](const URL& file) {
                // A fresh pointer is made from the written file, because its size and date have
                // changed and later unchanged checks compare against them.
                send(Effect::fileUpdated{id, pointerOf(file, folderURL), resetHead});
                return file;
            });
        });
        return commonEnd(work, id, send, token, previous);
    };
    return {std::move(step), std::nullopt};
}

FileActionStepBuild FileActionReducer::mergeStep(const TesselState& state, const FileId& id, const DocumentDiff& diff,
                                                 const std::optional<SelectionModel>& selection) const {
    std::optional<Error> refusal;
    // The context is read here for the project info that the diff manager needs; `editStep` makes
    // its own checks again. The producer ignores the local URL and works from the diff and the
    // selection.
    auto ctx = contextOf(state, id, refusal, true);
    if (!ctx) return {{}, refusal};
    return editStep(state, id, Edit::merge, [diffManager = diffManager, diff, selection, info = ctx->project->info()](const URL&) {
        return diffManager->merge(diff, selection, info);
    });
}

FileActionStepBuild FileActionReducer::fixStep(const TesselState& state, const FileId& id) const {
    // Restoring starts from the document on disk, so the checked local URL is passed on to the
    // diff manager.
    return editStep(state, id, Edit::fix, [diffManager = diffManager](const URL& u) { return diffManager->restore(u); });
}

FileActionStepBuild FileActionReducer::migrateStep(const TesselState& state, const FileId& id) const {
    return editStep(state, id, Edit::migrate, [diffManager = diffManager](const URL& u) { return diffManager->migrate(u); });
}

// MARK: - Rename and remove

FileActionStepBuild FileActionReducer::renameStep(const TesselState& state, const FileId& id, const std::optional<FilePath>& path) const {
    std::optional<Error> refusal;
    auto ctx = contextOf(state, id, refusal, true);
    if (!ctx) return {{}, refusal};
    const LocalFilePtr* p = ctx->file->local().ptrIfPresent();
    if (!p) {
        FUNDIX_ASSERT(false, "File with no local/origin shouldn't be renamed");
        return refusedStep(FileActionError::Name::noLocalFile, id.rawValue);
    }
    // An explicit path wins; otherwise the file goes to its origin's path. A plain `rename` of a
    // file at "a" with its origin at "b" gives "b", while `renameTo` "c" gives "c". With neither
    // there is no target and the step is refused.
    FilePath target;
    if (path) {
        target = *path;
    } else if (auto originPath = ctx->file->origin().path()) {
        target = *originPath;
    } else {
        FUNDIX_ASSERT(false, "");
        return refusedStep(FileActionError::Name::noOrigin, id.rawValue);
    }
    FileActionStep step = [fileManager = fileManager, bookmark = ctx->project->bookmark, ptr = *p, target, id](
                              const FileActionDispatcher& dispatch, const Token& token, const URLOp& previous) -> URLOp {
        auto send = guarded(dispatch, token);
        auto work = fileManager->resolvedURL(bookmark)->chain([=](const URL& folderURL) -> URLOp {
            return fileManager->localURL(ptr)->chain([=](const URL& found) -> URLOp {
                URL u = containedDocument(found, folderURL);
                // The target is resolved only once the document was found inside the project, so a
                // refused source leaves no new folders behind.
                return mapDestinationTaken(fileManager->moveItem(u, containedPlace(folderURL, target)), ptr.path, target);
            });
        });
        work->success([send, id, ptr, target](const URL&) {
            // The pointer the record had, at its new path: the document itself did not change.
            LocalFilePtr moved = ptr;
            moved.path = target;
            // The last argument asks for the head to be reset, as a merge does.
            send(Effect::fileUpdated{id, moved, true});
        });
        return commonEnd(work, id, send, token, previous);
    };
    return {std::move(step), std::nullopt};
}

FileActionStepBuild FileActionReducer::removeStep(const TesselState& state, const FileId& id) const {
    // The lookups are made directly because the step needs just the document and the project's
    // bookmark. An unknown file is refused without an assertion, while a missing local document or
    // project is asserted too.
    auto file = state.files.find(id);
    if (file == state.files.end()) return refusedStep(FileActionError::Name::noRecord, id.rawValue);
    const LocalFilePtr* p = file->second->local().ptrIfPresent();
    if (!p) {
        FUNDIX_ASSERT(false, "");
        return refusedStep(FileActionError::Name::noLocalFile, id.rawValue);
    }
    std::optional<FileBookmark> bookmark;
    if (auto project = projectOfFile(state, id)) bookmark = (*project)->bookmark;
    if (!bookmark) {
        FUNDIX_ASSERT(false, "");
        return refusedStep(FileActionError::Name::missingRecord, "project of " + id.rawValue);
    }
    FileActionStep step = [fileManager = fileManager, bookmark = *bookmark, ptr = *p, id](
                              const FileActionDispatcher& dispatch, const Token& token, const URLOp& previous) -> URLOp {
        auto send = guarded(dispatch, token);
        auto work = fileManager->resolvedURL(bookmark)->chain([=](const URL& folderURL) -> URLOp {
            return fileManager->localURL(ptr)->chain([=](const URL& found) -> URLOp {
                URL u = containedDocument(found, folderURL);
                // Only the document as the record last saw it is removed, never an edited one.
                fundix::ExistingItem now{u, fileManager->fileSize(u), fileManager->modificationDate(u), false};
                // Size and date are read at the moment of removal, so an edit made while earlier
                // steps of the chain were running stops it with an error that names the path.
                if (!unchangedPolicy(ptr).allows(now)) throw FileActionError(FileActionError::Name::changedOnDisk, ptr.path.text());
                // The URL is handed on so the step has the result type the chain expects.
                return fileManager->removeItem(u)->thenConvert([u] { return u; });
            });
        });
        work->success([send, id](const URL&) { send(Effect::fileRemoved{id}); });
        return commonEnd(work, id, send, token, previous);
    };
    return {std::move(step), std::nullopt};
}

// MARK: - Open, reveal, reload

namespace {
FileActionStep presentStep(FileManagerServicePtr fileManager, std::optional<LocalFilePtr> ptr, bool reveal) {
    return [fileManager = std::move(fileManager), ptr = std::move(ptr), reveal](const FileActionDispatcher&, const Token& token,
                                                                                 const URLOp& previous) -> URLOp {
        // In a chain the document comes from the previous step's result. A file with no local
        // document when the chain was built can therefore be opened after its get, and a renamed
        // one is opened at its new place. The recorded pointer serves when there is no previous
        // step.
        URLOp source = previous;
        if (!source && ptr) source = fileManager->localURL(*ptr);
        if (!source) {
            FUNDIX_ASSERT(false, "");
            // Null tells the caller there is nothing to queue; both callers test for it.
            return nullptr;
        }
        auto work = source->chain([fileManager, reveal](const URL& u) {
            auto shown = reveal ? fileManager->revealFile(u) : fileManager->openFile(u);
            return shown->thenConvert([u] { return u; });
        });
        // The dispatcher is ignored and `commonEnd` is not used, so a failed open or reveal sends
        // no effect and leaves the job table alone.
        if (previous) work->adding(fundix::Condition::succeeds(previous));
        work->cancelled(token);
        return work;
    };
}
// Gives an empty result for an unknown file as well as for one without a local document. In a
// chain that need not be an error, since the previous step may supply the URL.
std::optional<LocalFilePtr> localPointer(const TesselState& state, const FileId& id) {
    auto file = state.files.find(id);
    if (file == state.files.end()) return std::nullopt;
    return file->second->local().ptr();
}
}  // namespace

FileActionStep FileActionReducer::openStep(const TesselState& state, const FileId& id) const {
    return presentStep(fileManager, localPointer(state, id), false);
}

FileActionStep FileActionReducer::revealStep(const TesselState& state, const FileId& id) const {
    return presentStep(fileManager, localPointer(state, id), true);
}

fundix::ResultOperationPtr<fundix::Unit> FileActionReducer::reloadOperation(const LocalFilePtr& to) const {
    // The pointer is resolved again, so the reload gets the document's current URL. This operation
    // puts itself on the queue, unlike the steps, which are queued by whoever runs them.
    return fileManager->localURL(to)
        ->thenConvert([server = server](const URL& u) {
            server->reloadDocument(u);
            return fundix::Unit{};
        })
        ->on(queue);
}

// MARK: - The reducer

namespace {

// One file of the chain being walked, held by value so the walk does not depend on the action's
// own storage.
struct ChainElement {
    FileId file;
    ChainedFileAction action;
    DownloadFilesPostflightAction postflight;
};

// The entry is optional: empty means the file has no running job, and setting it to empty ends the
// job's record without cancelling its work.
store::MutatingStore<std::optional<GetFileModel::DownloadState>> jobEntry(const FileActionReducer::View& view, const FileId& id) {
    return view[&GetFileModel::running][store::entryOf<Running>(id)];
}

// With neither a local copy nor an origin, a file whose job ended has nothing left: the host drops it.
void reportRemovedIfEmpty(const FileActionReducer::View& view, const TesselState* state, const FileId& id) {
    // Does nothing without a state or a file record. A file that still has a local document or an
    // origin is left alone, so a failed get of a known revision does not remove its row.
    if (!state) return;
    auto file = state->files.find(id);
    if (file == state->files.end()) return;
    const auto& local = file->second->local();
    if (local.kind() == fundix::LocalFileRef::Kind::none && file->second->origin().isNone())
        view.dispatch(EffectDispatchMethod::inCurrentScope(), Effect(Effect::fileRemoved{id}));
}

void runSteps(const store::Dispatcher<Effect>& dispatch, const std::vector<std::pair<FileActionStep, Token>>& steps,
              const fundix::OperationQueuePtr& queue) {
    URLOp previous;
    for (const auto& [step, token] : steps) {
        // The previous operation is passed in so the step can wait for it or use its result. Order
        // matters: the step adds its conditions first, and the operation is queued afterwards.
        auto operation = step(dispatch, token, previous);
        // A step that has nothing to run ends the chain: what follows it relied on it.
        if (!operation) return;
        operation->on(queue);
        previous = operation;
    }
}

}  // namespace

FileActionReducer::Reduce FileActionReducer::get(GetContext getContext) const {
    // Effects and the returned closure may outlive this object, so they share a copy of the
    // reducer.
    auto self = std::make_shared<const FileActionReducer>(*this);
    return [self, getContext = std::move(getContext)](const FileActionReducerAction& action, View view) {
        const FileActionReducer& r = *self;
        if (action.is<FileActionReducerAction::loggedOut>()) {
            auto running = view[&GetFileModel::running];
            bool any = running.withValue([](const Running& table) {
                                  for (const auto& entry : table) entry.second.cancel();
                                  return !table.empty();
                              })
                           .value_or(false);
            // The jobs are cancelled while the table is read and the table is emptied afterwards.
            // An empty table is not written, which avoids a needless state change.
            if (any) running.set({});
            return;
        }
        if (const auto* c = action.as<FileActionReducerAction::cancelGetBranchFiles>()) {
            auto state = getContext(view);
            // Without a state the iterator is a plain placeholder. The test below looks at `state`
            // first, so the placeholder is never compared.
            auto branch = state ? state->branches.find(c->branch) : decltype(state->branches.end()){};
            if (!state || branch == state->branches.end()) return FUNDIX_ASSERT(false, "");
            for (const auto& id : branch->second->fileIds) {
                auto entry = jobEntry(view, id);
                // Files of the branch without a running job are passed over; jobs of other
                // branches keep running.
                if (auto job = entry.value()) {
                    job->cancel();
                    entry.set(std::nullopt);
                }
            }
            return;
        }
        // The two cases above have returned, so the action is taken to be a file action from here
        // on.
        const auto& [id, fileAction] = *action.as<FileActionReducerAction::fileAction>();
        if (const auto* chained = fileAction.as<FileAction::chained>()) {
            auto state = getContext(view);
            if (!state) return FUNDIX_ASSERT(false, "");
            std::vector<std::pair<FileActionStep, Token>> steps;
            std::map<FileId, Token> tokens;
            ChainElement element{id, chained->action, chained->postflight};
            std::optional<Error> refusal;
            std::vector<FileId> refused;
            // Walks the chain one file at a time. Steps are built until the first refusal; after
            // it the loop goes on only to collect the remaining files, so that all of them can be
            // reported.
            while (true) {
                if (!refusal) {
                    FileActionStepBuild build;
                    const auto& a = element.action;
                    switch (a.name()) {
                        case ChainedFileAction::Name::get:
                            // A get that is directly followed by `open` asks for no reload,
                            // because the document is about to be opened anyway. With any other
                            // follow-up, or none, it is reloaded.
                            build = r.getStep(*state, element.file, false,
                                              element.postflight.kind() != DownloadFilesPostflightAction::Kind::open);
                            break;
                        case ChainedFileAction::Name::revert: build = r.getStep(*state, element.file, true, true); break;
                        case ChainedFileAction::Name::merge: build = r.mergeStep(*state, element.file, *a.diff(), a.selection()); break;
                        case ChainedFileAction::Name::rename: build = r.renameStep(*state, element.file, std::nullopt); break;
                        case ChainedFileAction::Name::renameTo: build = r.renameStep(*state, element.file, *a.path()); break;
                        case ChainedFileAction::Name::remove: build = r.removeStep(*state, element.file); break;
                        case ChainedFileAction::Name::fix: build = r.fixStep(*state, element.file); break;
                        case ChainedFileAction::Name::migrate: build = r.migrateStep(*state, element.file); break;
                    }
                    if (build.refusal) {
                        refusal = build.refusal;
                    } else {
                        // A file has one job per chain, however many steps it has. "get A, get B,
                        // rename A" makes three steps but two tokens, so cancelling A stops both
                        // of its steps.
                        auto known = tokens.find(element.file);
                        Token token;
                        if (known != tokens.end()) {
                            token = known->second;
                        } else {
                            // The token is made before the entry is written because the entry's
                            // cancel function holds it. The steps and the job table thus share one
                            // switch.
                            token = fundix::ResultOperationBase::delayedCancellation();
                            view[&GetFileModel::running].modifyValues(
                                {element.file}, [&](const FileId&, std::optional<GetFileModel::DownloadState>& slot) {
                                    // A job left from an earlier chain is cancelled before its
                                    // entry is replaced. Its effects carry the old token, so they
                                    // cannot touch the new entry.
                                    if (slot && slot->cancel) slot->cancel();
                                    slot = GetFileModel::DownloadState{{GetFileModel::ProgressKind::waiting, std::nullopt},
                                                                       chained->userInitiated,
                                                                       [token] { token->cancel(); }};
                                });
                            tokens.emplace(element.file, token);
                        }
                        steps.emplace_back(std::move(build.step), token);
                    }
                }
                // A file with an earlier step in this chain fails too: its job (that step's) is
                // stopped with it, so no part of the file's work runs and none vanishes unreported.
                if (refusal && std::find(refused.begin(), refused.end(), element.file) == refused.end()) refused.push_back(element.file);
                const OtherFileAction* next = element.postflight.other();
                if (!next) break;
                // The new element is built in full from `next` before the old one, which may own
                // what `next` points to, is replaced.
                element = ChainElement{next->fileId, next->action, next->postflight};
            }
            // The closing action is added only when the whole chain could be built. It gets no
            // token, since it belongs to no job, and it depends on the last file's step.
            if (!refusal) {
                switch (element.postflight.kind()) {
                    case DownloadFilesPostflightAction::Kind::open:
                    case DownloadFilesPostflightAction::Kind::backToSketch:
                        steps.emplace_back(r.openStep(*state, element.file), nullptr);
                        break;
                    case DownloadFilesPostflightAction::Kind::revealInFinder:
                        steps.emplace_back(r.revealStep(*state, element.file), nullptr);
                        break;
                    default: break;
                }
            }
            // A file whose step cannot be built, and every file after it, fails at once: nothing of
            // the chain after that point runs, and no job waits for a step that never comes.
            for (const auto& file : refused) {
                // In "get A, get B, get C" with B refused, B and C are reported as failed and A
                // still runs. In "get A, merge B, fix A" with B refused, A is collected too, so
                // the job its get already entered is cancelled here before the failure is sent.
                auto entry = jobEntry(view, file);
                if (auto job = entry.value()) {
                    if (job->cancel) job->cancel();
                    entry.set(std::nullopt);
                }
                view.dispatch(EffectDispatchMethod::inCurrentScope(), Effect(Effect::fileActionFailed{file, GetFileError::other(*refusal)}));
            }
            // Nothing is left to run when the first file was refused. Otherwise the steps already
            // built go on, and those of cancelled files are stopped by their tokens.
            if (steps.empty()) return;
            // Building and queueing the operations is put off to a background effect, after the
            // job entries are in place, so progress and results find an entry to update.
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          store::Effect<Effect>([steps = std::move(steps), queue = r.queue](const store::Dispatcher<Effect>& dispatch) {
                              runSteps(dispatch, steps, queue);
                          }));
        } else if (const auto* downloaded = fileAction.as<FileAction::fileDownloaded>()) {
            auto entry = jobEntry(view, id);
            // Without a job entry the download was cancelled or already ended, so its document is
            // not reloaded either.
            if (!entry.value()) return;
            entry.set(std::nullopt);
            if (downloaded->shouldReload)
                view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                              store::Effect<Effect>([self, to = downloaded->to](const store::Dispatcher<Effect>&) { self->reloadOperation(to); }));
        } else if (const auto* updated = fileAction.as<FileAction::fileUpdated>()) {
            auto entry = jobEntry(view, id);
            // Unlike a download, an update reloads the document even when no job entry is left.
            if (entry.value()) entry.set(std::nullopt);
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          store::Effect<Effect>([self, to = updated->to](const store::Dispatcher<Effect>&) { self->reloadOperation(to); }));
        } else if (const auto* progress = fileAction.as<FileAction::fileProgressUpdated>()) {
            auto entry = jobEntry(view, id);
            // Progress changes an existing entry and does not create one, so a late report cannot
            // bring back a finished job. The value is a copy and has to be written back.
            if (auto job = entry.value()) {
                job->progress = {GetFileModel::ProgressKind::getting, progress->completed};
                entry.set(std::move(*job));
            }
        } else if (fileAction.is<FileAction::fileActionFailed>()) {
            auto state = getContext(view);
            // Whether the record is empty is judged from the state, not from the job, so a file
            // that has neither document nor origin is reported even when its job entry has already
            // gone.
            reportRemovedIfEmpty(view, state.get(), id);
            auto entry = jobEntry(view, id);
            if (entry.value()) entry.set(std::nullopt);
        } else if (fileAction.is<FileAction::fileRemoved>()) {
            // A removal that ended the file's job (a remove, or a get whose revision lost the file).
            auto entry = jobEntry(view, id);
            // The job is only taken off the table: its work ended by itself, so there is nothing
            // to cancel.
            if (entry.value()) entry.set(std::nullopt);
        } else if (fileAction.is<FileAction::open>() || fileAction.is<FileAction::reveal>()) {
            auto state = getContext(view);
            if (!state) return FUNDIX_ASSERT(false, "");
            // Outside a chain the step has no job, token or predecessor, so the document can come
            // only from the recorded pointer. Without one the step returns null and nothing is
            // queued.
            auto step = fileAction.is<FileAction::open>() ? r.openStep(*state, id) : r.revealStep(*state, id);
            view.dispatch(DelayedEffectDispatchMethod::defaultBackground(),
                          store::Effect<Effect>([step, queue = r.queue](const store::Dispatcher<Effect>& dispatch) {
                              if (auto operation = step(dispatch, nullptr, nullptr)) operation->on(queue);
                          }));
        } else if (fileAction.is<FileAction::cancelDownload>()) {
            auto state = getContext(view);
            reportRemovedIfEmpty(view, state.get(), id);
            auto entry = jobEntry(view, id);
            if (auto job = entry.value()) {
                // The token is cancelled before the entry is cleared. From then on the step's
                // effects are dropped, and `commonEnd` stays silent about the cancellation because
                // this branch has already ended the job.
                if (job->cancel) job->cancel();
                entry.set(std::nullopt);
            } else {
                FUNDIX_ASSERT(false, "");
            }
        }
    };
}

}  // namespace tesselcore
