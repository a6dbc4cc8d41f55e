/*
 * Keeps placeholder files on the disk in step with the model: it decides which files need a ghost
 * file and starts background jobs that create, check or remove them. The reducer returned by get
 * reads TesselState through a context and changes two maps, ghostFiles (id to bookmark and cancel
 * handle) and ghostPaths (path to id). A job never touches those maps when it runs; it reports
 * through effects such as ghostFileCreated or ghostFileRemoved, whose namesake actions the reducer
 * handles. Before a new job is recorded for an id, the one recorded there is cancelled. A removal
 * is checked against a project folder right before the item is deleted.
 */
#include "tesselcore/GhostFileReducer.h"

#include <atomic>

#include <fundix/Assert.h>
#include <fundix/ContainedPath.h>
#include <fundix/DelayedCancellation.h>
#include <fundix/FileError.h>
#include <fundix/PlatformError.h>
#include <fundix/Log.h>
#include <store/KeyPath.h>

#include "tesselcore/GhostFile.h"

namespace tesselcore {

using namespace tessel;
using fundix::FileBookmark;
using fundix::URL;
using store::DelayedEffectDispatchMethod;
using store::EffectDispatchMethod;
using store::entryOf;

using GhostState = GhostFileModel::GhostState;
using GhostFiles = std::map<FileId, GhostState>;
using GhostPaths = std::map<fundix::FilePath, FileId>;
using Dispatch = store::Dispatcher<GhostFileEffect>;

namespace {

// A failure the place of a ghost file can have on its own (a refused path from outside, a link or a
// folder in the way): logged, never an inconsistency of ours.
bool isGhostPlaceFailure(const fundix::Error& error) {
    return error.is<fundix::PathEscapesFolderError>() || error.is<fundix::FileError>() || error.is<fundix::PlatformError>();
}

// Whether `url` is a ghost file below the bookmarked project folder, reached without a link.
bool ghostFileWithin(const URL& url, const FileBookmark& folderBookmark) {
    try {
        // Resolved anew for each check, because the deletion that follows must go by where the
        // folder is now and not by a path remembered earlier.
        URL folder = folderBookmark.resolve().url;
        auto relative = url.relativePath(folder);
        // An empty relative path means the URL is the project folder itself, which must not count
        // as a file within it.
        if (!relative || relative->empty() || !isGhostURL(url)) return false;
        auto item = fundix::ContainedItem::resolve(folder.path(), *relative);
        return item.kind() == fundix::ItemKind::file;
    } catch (const fundix::ErrorBase&) {
        // A bookmark that does not resolve or a path that is refused counts as "not within", so a
        // doubtful item is left on the disk.
        return false;
    }
}

// Declared ahead because projectFolderOf uses them. The lookups return null for an unknown id;
// otherwise the pointer leads into the state's own record, so it must not be kept longer than that
// state.
const _File* fileRecord(const TesselState& state, const FileId& id);
const _Branch* branchRecord(const TesselState& state, const BranchId& id);
const _Project* projectRecord(const TesselState& state, const ProjectId& id);
std::optional<URL> knownProjectFolder(const _Project& project);

// The bookmark of the folder that a removal of the ghost file of `id` is checked against: the folder
// of the file's project, or, when its records are gone, of a known project whose folder held the
// ghost file when it was made. None: nothing to check against, so nothing is removed.
std::optional<FileBookmark> projectFolderOf(const TesselState& state, const std::optional<FileId>& id,
                                            const std::optional<FileBookmark>& ghost) {
    // The ghost's own path is consulted only if the file, its branch or its project has no record;
    // as long as all three exist, the project's bookmark is the answer, wherever the ghost file
    // was made.
    if (const _File* file = id ? fileRecord(state, *id) : nullptr) {
        const _Branch* branch = branchRecord(state, file->branchId);
        if (const _Project* project = branch ? projectRecord(state, branch->projectId()) : nullptr) return project->bookmark;
    }
    // A place is known only from the path stored in the bookmark. For instance, a ghost made at
    // /p/one/a.txt matches a project whose folder is /p/one, with a.txt as the relative path.
    if (!ghost || !ghost->originalPath) return std::nullopt;
    const URL place = URL::fileURL(*ghost->originalPath);
    for (const auto& [projectId, project] : state.projects) {
        auto folder = knownProjectFolder(*project);
        auto relative = folder ? place.relativePath(*folder) : std::nullopt;
        if (relative && !relative->empty()) return project->bookmark;
    }
    return std::nullopt;
}

// Helpers for one pass of the reducer over one view. It holds references and a raw pointer, so it
// must not be stored or captured by a job. The job builders make one without getContext just to
// reach entry; calling context or removeGhost on such an instance would dereference null.
struct GhostRun {
    const GhostFileReducer& reducer;
    const GhostFileReducer::View& view;
    const GhostFileReducer::GetContext* getContext = nullptr;  // set in reducer runs
    // Filled on first use and then kept, so that removing many ghosts in one run asks for the
    // context once and judges them all by the same state. Mutable because the helpers are const.
    mutable std::optional<GhostFileReducer::Context> context_;

    const GhostFileReducer::Context& context() const {
        if (!context_) context_ = (*getContext)(view);
        return *context_;
    }

    // Setting nullopt through this store drops the id from the model, while setting a GhostState
    // adds or replaces it.
    store::MutatingStore<std::optional<GhostState>> entry(const FileId& id) const {
        return view[&GhostFileModel::ghostFiles][entryOf<GhostFiles>(id)];
    }
    std::optional<GhostState> state(const FileId& id) const { return entry(id).value(); }
    // None has two meanings here: the id has no entry, or it has one whose ghost file is still
    // being made or is already being removed.
    std::optional<FileBookmark> recordedBookmark(const FileId& id) const {
        auto s = state(id);
        return s ? s->bookmark : std::nullopt;
    }
    void removePath(const fundix::FilePath& path) const { view[&GhostFileModel::ghostPaths][entryOf<GhostPaths>(path)].set(std::nullopt); }
    std::optional<FileId> idOfPath(const fundix::FilePath& path) const {
        return view[&GhostFileModel::ghostPaths][entryOf<GhostPaths>(path)].value();
    }
    void launch(GhostFileReducer::Job job) const { GhostFileReducer::launch(view, std::move(job)); }

    // Without a recorded bookmark this does nothing, so a second call for the same id is harmless:
    // removeGhostJob replaces the entry with one that has no bookmark. It also means that a
    // creation still under way is not stopped here; branchSwitched cancels such jobs itself, and
    // ghostFileCreated looks again once the file is made.
    void removeGhost(const FileId& id) const {
        auto bookmark = recordedBookmark(id);
        if (!bookmark) return;
        if (auto within = projectFolderOf(context().tesselState(), id, bookmark)) {
            launch(reducer.removeGhostJob(id, std::nullopt, bookmark, view, *within));
            return;
        }
        // Forgotten, with its path still known: a later check or sign-in may find its folder.
        if (auto existing = state(id); existing && existing->cancel) existing->cancel();
        entry(id).set(std::nullopt);
        fundix::log(fundix::LogLevel::warning,
                    "Left the ghost file " + bookmark->originalPath.value_or(id.rawValue) + " in place: no project folder holds it");
    }
    // A ghost with a bookmark is checked in place, otherwise a new one is made. A file without an
    // origin also goes to createGhostJob, which then cancels any job, clears the entry and returns
    // no job, so "ensure" can end with no ghost file.
    void ensureGhost(const FileId& id, const _File& file, const GhostFileReducer::Context& context) const {
        auto bookmark = recordedBookmark(id);
        if (bookmark && file.origin().ptr())
            launch(reducer.refreshGhostJob(std::nullopt, id, *file.origin().ptr(), *bookmark, view, false, context));
        else
            launch(reducer.createGhostJob(id, view, context));
    }
};

const _File* fileRecord(const TesselState& state, const FileId& id) {
    auto it = state.files.find(id);
    return it == state.files.end() ? nullptr : &*it->second;
}
const _Branch* branchRecord(const TesselState& state, const BranchId& id) {
    auto it = state.branches.find(id);
    return it == state.branches.end() ? nullptr : &*it->second;
}
const _Project* projectRecord(const TesselState& state, const ProjectId& id) {
    auto it = state.projects.find(id);
    return it == state.projects.end() ? nullptr : &*it->second;
}

// Kind ptr is the one that counts as a document on the disk; path and none both mean that a ghost
// file may stand in for it.
bool isOnDisk(const _File& file) { return file.local().kind() == fundix::LocalFileRef::Kind::ptr; }

// The folder of the project as last known, without asking the disk.
std::optional<URL> knownProjectFolder(const _Project& project) {
    if (project.url) return project.url;
    if (project.bookmark.originalPath) return URL::fileURL(*project.bookmark.originalPath, true);
    return std::nullopt;
}

// The bookmark of the folder of a project of the signed-in user that holds `url`, if one does.
std::optional<FileBookmark> userProjectHolding(const TesselState& state, const URL& url) {
    if (!state.user) return std::nullopt;
    for (const auto& [id, project] : state.projects) {
        // Folders of other users' projects are passed over even if they contain the URL, so
        // nothing is removed there on behalf of this user.
        if (!(project->userId() == *state.user)) continue;
        auto folder = knownProjectFolder(*project);
        if (!folder) continue;
        auto relative = url.relativePath(*folder);
        if (relative && !relative->empty()) return project->bookmark;
    }
    return std::nullopt;
}

// Whether the file needs a ghost file now, by the rules of `updateGhosts`.
bool needsGhost(const TesselState& state, const FileId& id) {
    const _File* file = fileRecord(state, id);
    if (!file || isOnDisk(*file)) return false;
    const _Branch* branch = branchRecord(state, file->branchId);
    const _Project* project = branch ? projectRecord(state, branch->projectId()) : nullptr;
    const BranchId* active = project ? project->branch.id() : nullptr;
    if (!active || !(*active == file->branchId) || !state.user || !(*state.user == project->userId())) return false;
    // A file known by path and origin needs its ghost whether or not the project was fetched.
    // Other files on the active branch keep one only until the first fetch: with kind none the
    // answer is true while lastFetch is empty and false afterwards.
    if (file->local().kind() == fundix::LocalFileRef::Kind::path && file->origin().ptr()) return true;
    return !project->lastFetch.has_value();
}

// Takes the line of the caller, so that the report points at the lookup that failed and not at
// this helper. Callers still return, skip or leave the case after it, and must not count on it to
// stop them.
void reportMissingRecord(int line) {
    fundix::AssertFundix::assertClosure([] { return false; }, [] { return std::string(); }, __FILE__, line);
}

}  // namespace

// MARK: - Context

GhostFileReducer::Context::Context(TesselState tesselState) : state_(std::make_shared<const TesselState>(std::move(tesselState))) {}

// Shares no ownership: the aliasing constructor with an empty shared_ptr yields a pointer to the
// caller's state without a reference count. The state must therefore outlive the context and every
// copy of it. The constructor above moves the state into shared storage instead and has no such
// limit.
GhostFileReducer::Context GhostFileReducer::Context::borrowing(const TesselState& tesselState) {
    return Context(std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tesselState));
}

GhostFileReducer::GhostFileReducer(fundix::OperationQueuePtr queue, FileManagerServicePtr fileManager)
    : queue(std::move(queue)), fileManager(std::move(fileManager)) {}

// The job builders return null when there is nothing to do, so their result can be passed on here
// without a check.
void GhostFileReducer::launch(const View& store, Job job) {
    if (job) store.dispatch(DelayedEffectDispatchMethod::defaultBackground(), std::move(job));
}

// MARK: - Jobs

GhostFileReducer::Job GhostFileReducer::removeGhostJob(const std::optional<FileId>& fileId, const std::optional<URL>& url,
                                                       const std::optional<FileBookmark>& bookmark, const View& store,
                                                       const FileBookmark& within) const {
    // Made before the job starts, so the cancel handle in the model already works while the job is
    // waiting; the chain is tied to the same token at its end.
    auto token = fundix::ResultOperationBase::delayedCancellation();
    // Without an id there is no entry to hold a handle, so such a removal cannot be cancelled
    // through the model.
    if (fileId) {
        auto entry = GhostRun{*this, store}.entry(*fileId);
        // The old job is cancelled before its entry is overwritten, because the handle is lost
        // with the entry.
        if (auto existing = entry.value(); existing && existing->cancel) existing->cancel();
        entry.set(GhostState{std::nullopt, [token] { token->cancel(); }});
    }
    // Captures values only: the job runs after the reducer has returned, when the references
    // passed in may be gone.
    return [fileId, url, bookmark, within, token, fileManager = fileManager, queue = queue](const Dispatch& dispatch) {
        // With neither a URL nor a bookmark there is no item to look for, so the entry is cleared
        // and the path map is left alone.
        if (!url && !bookmark) {
            dispatch(GhostFileEffect::ghostFileRemoved{fileId, std::nullopt});
            return;
        }
        // A given URL wins over the bookmark, which is then not resolved at all.
        auto first = url ? fundix::ResultOperation<URL>::value(*url) : fileManager->resolvedURL(*bookmark);
        // Set once a step has reported, so the chain's failure handler does not report again.
        auto reported = std::make_shared<std::atomic<bool>>(false);
        first
            ->then(
                [fileId, within, dispatch, fileManager, reported](const URL& u) -> fundix::ResultOperationPtr<fundix::Unit> {
                    // The marker of one byte is never removed (its size is read here, never in the reducer).
                    if (u.lastPathComponent() == ghostMarkerName) {
                        try {
                            if (fileManager->fileSize(u) == 1) {
                                reported->store(true);
                                // Reported without a URL, so the reducer drops the entry but keeps
                                // the path. With no id there would be nothing to update, hence no
                                // effect.
                                if (fileId) dispatch(GhostFileEffect::ghostFileRemoved{fileId, std::nullopt});
                                return fundix::success();
                            }
                        } catch (const fundix::ErrorBase&) {
                        }
                    }
                    if (!ghostFileWithin(u, within)) {
                        // Not ours to delete: the model forgets it, the item stays.
                        fundix::log(fundix::LogLevel::warning, "Left " + u.path() + " in place: not a ghost file inside a project folder");
                        reported->store(true);
                        // Carries the URL, unlike the failure reports, so that the path is
                        // forgotten as well and later checks do not come back to this item.
                        dispatch(GhostFileEffect::ghostFileRemoved{fileId, u});
                        return fundix::success();
                    }
                    auto removal = fileManager->removeItem(u);
                    removal->addCompletionBlock([fileId, u, dispatch, reported](const fundix::OperationResult<fundix::Unit>& result) {
                        if (const auto* error = result.error()) {
                            // A cancelled job stays silent. Its id may already belong to a newer
                            // job, and a report from here would clear that job's entry along with
                            // its cancel handle.
                            if (fundix::isCancellation(*error)) return;
                            // Still on the disk: the path stays known, so a later check or sign-in tries again.
                            fundix::log(*error, "Removing the ghost file " + u.path() + " failed");
                            reported->store(true);
                            dispatch(GhostFileEffect::ghostFileRemoved{fileId, std::nullopt});
                            return;
                        }
                        reported->store(true);
                        dispatch(GhostFileEffect::ghostFileRemoved{fileId, u});
                    });
                    return removal;
                },
                "then<URL>", 0.5)
            ->fail([fileId, dispatch, reported](const fundix::Error& error) {
                // Reached with reported unset when a step failed before it could report, for
                // example when the bookmark did not resolve. The entry is cleared and, with no URL
                // in the effect, the path stays known.
                if (fundix::isCancellation(error) || reported->load()) return;
                dispatch(GhostFileEffect::ghostFileRemoved{fileId, std::nullopt});
            })
            ->cancelled(token)
            ->on(queue);
    };
}

// Returns null if a record is missing or the file has no origin. Otherwise it puts a fresh entry
// without a bookmark in the model at once and returns the job; the bookmark arrives later with
// ghostFileCreated.
GhostFileReducer::Job GhostFileReducer::createGhostJob(const FileId& fileId, const View& store, const Context& context) const {
    const auto& state = context.tesselState();
    const _File* file = fileRecord(state, fileId);
    if (!file) {
        reportMissingRecord(__LINE__);
        return nullptr;
    }
    const _Branch* branch = branchRecord(state, file->branchId);
    if (!branch) {
        reportMissingRecord(__LINE__);
        return nullptr;
    }
    const _Project* project = projectRecord(state, branch->projectId());
    if (!project) {
        reportMissingRecord(__LINE__);
        return nullptr;
    }
    auto entry = GhostRun{*this, store}.entry(fileId);
    // Done before the origin is looked at, so that a job started for an earlier state of the file
    // is stopped even if no new one follows.
    if (auto existing = entry.value()) {
        if (existing->cancel) existing->cancel();
        existing->cancel = nullptr;
        entry.set(std::move(existing));
    }
    // The origin supplies the path at which the ghost file is made, so without it there can be
    // none and the entry goes.
    if (!file->origin().ptr()) {
        entry.set(std::nullopt);
        return nullptr;
    }
    auto token = fundix::ResultOperationBase::delayedCancellation();
    entry.set(GhostState{std::nullopt, [token] { token->cancel(); }});
    return [projectBookmark = project->bookmark, fileId, origin = *file->origin().ptr(), token, fileManager = fileManager,
            queue = queue](const Dispatch& dispatch) {
        // The project folder is resolved when the job runs and the ghost's path is handed over
        // separately, so a folder that was moved since then is still found through its bookmark.
        fileManager->resolvedURL(projectBookmark)
            ->chain(
                [fileId, path = origin.path](const URL& projectURL) -> fundix::ResultOperationPtr<GhostFileResult> {
                    return std::make_shared<MakeGhostFileOperation>(projectURL, fileId, path);
                },
                "chain<(FileBookmark, URL)>", 0.5)
            ->success([fileId, dispatch](const GhostFileResult& made) {
                dispatch(GhostFileEffect::ghostFileCreated{fileId, made.first, made.second, std::nullopt});
            })
            ->fail([fileId](const fundix::Error& error) {
                // No effect is sent on failure: the entry stays without a bookmark, and a later
                // updateGhosts leads to createGhostJob again if the file still needs its ghost.
                if (fundix::isCancellation(error)) return;
                fundix::log(error, "The ghost file of " + fileId.rawValue + " was not written");
                // An outside cause such as a refused path or a file error is only logged; any
                // other kind of error trips the assertion.
                if (!isGhostPlaceFailure(error)) FUNDIX_ASSERT(false, "Unexpected error");
            })
            ->cancelled(token)
            ->on(queue);
    };
}

// Checks an existing ghost file against its bookmark, the project folder and the origin's path. In
// contrast to creation, the entry keeps its bookmark while the check runs, so a removal requested
// meanwhile still finds the file.
GhostFileReducer::Job GhostFileReducer::refreshGhostJob(const std::optional<URL>& url, const FileId& fileId, const RepoFilePtr& origin,
                                                        const FileBookmark& bookmark, const View& store, bool fsEventInitiated,
                                                        const Context& context) const {
    const auto& state = context.tesselState();
    const _File* file = fileRecord(state, fileId);
    if (!file) {
        reportMissingRecord(__LINE__);
        return nullptr;
    }
    const _Branch* branch = branchRecord(state, file->branchId);
    const _Project* project = branch ? projectRecord(state, branch->projectId()) : nullptr;
    if (!project) {
        reportMissingRecord(__LINE__);
        return nullptr;
    }
    // The document itself has arrived, so there is nothing left to stand in for. This comes before
    // the entry is changed, since removeGhostJob does its own cancelling and recording.
    if (isOnDisk(*file)) return removeGhostJob(fileId, url, bookmark, store, project->bookmark);
    auto entry = GhostRun{*this, store}.entry(fileId);
    if (auto existing = entry.value(); existing && existing->cancel) existing->cancel();
    auto token = fundix::ResultOperationBase::delayedCancellation();
    entry.set(GhostState{bookmark, [token] { token->cancel(); }});
    return [url, fileId, origin, bookmark, fsEventInitiated, projectBookmark = project->bookmark, token, fileManager = fileManager,
            queue = queue](const Dispatch& dispatch) {
        // Where the ghost file was: the caller's URL, else where the bookmark finds it as the check ends.
        auto formerPlace = [url, bookmark]() -> std::optional<URL> {
            if (url) return url;
            try {
                return bookmark.resolve().url;
            } catch (const fundix::ErrorBase&) {
                return std::nullopt;
            }
        };
        fileManager->resolvedURL(projectBookmark)
            ->chain(
                [bookmark, fileId, path = origin.path](const URL& projectURL) -> fundix::ResultOperationPtr<GhostFileResult> {
                    return std::make_shared<ValidateGhostFileOperation>(bookmark, projectURL, fileId, path);
                },
                "chain<(FileBookmark, URL)>", 0.5)
            ->success([fileId, dispatch, formerPlace](const GhostFileResult& made) {
                // The former place goes along so that the reducer can drop the old path if the
                // ghost file is now elsewhere; if both are equal, the path is kept.
                dispatch(GhostFileEffect::ghostFileCreated{fileId, made.first, made.second, formerPlace()});
            })
            ->fail([fileId, dispatch, formerPlace, fsEventInitiated](const fundix::Error& error) {
                if (fundix::isCancellation(error)) return;
                if (const auto* validation = error.as<GhostFileValidationError>()) {
                    // Only a missing ghost file leads to an effect, and through it to a new
                    // creation. After other validation errors the entry stays as it was, with its
                    // bookmark.
                    if (validation->value() == GhostFileValidationError::Case::missing)
                        dispatch(GhostFileEffect::ghostFileMissing{fileId, formerPlace(), fsEventInitiated});
                    return;
                }
                fundix::log(error, "The ghost file of " + fileId.rawValue + " was not checked");
                if (!isGhostPlaceFailure(error)) FUNDIX_ASSERT(false, "Unexpected error type");
            })
            ->cancelled(token)
            ->on(queue);
    };
}

// MARK: - Reducer

GhostFileReducer::Reduce GhostFileReducer::get(GetContext getContext) const {
    // The returned closure keeps its own copy, so it does not depend on the lifetime of this
    // object.
    GhostFileReducer reducer = *this;
    return [reducer, getContext = std::move(getContext)](const GhostFileAction& action, View view) {
        GhostRun run{reducer, view, &getContext};
        std::visit(
            [&](const auto& a) {
                using Case = std::decay_t<decltype(a)>;
                using A = GhostFileAction;
                if constexpr (std::is_same_v<Case, A::updateGhosts>) {
                    Context context = getContext(view);
                    const auto& state = context.tesselState();
                    // The verdict of a branch is kept for a run of files of that branch.
                    std::optional<BranchId> lastBranch;
                    bool onActiveBranch = false;
                    bool fetched = false;
                    for (const auto& id : a.forFiles) {
                        const _File* file = fileRecord(state, id);
                        if (!file) {
                            run.removeGhost(id);
                            continue;
                        }
                        // With files A1, A2, B1 of branches A and B the records are looked up
                        // twice, not three times. Files in mixed order still get the right
                        // verdict, only with more lookups.
                        if (!lastBranch || !(*lastBranch == file->branchId)) {
                            lastBranch = file->branchId;
                            const _Branch* branch = branchRecord(state, file->branchId);
                            const _Project* project = branch ? projectRecord(state, branch->projectId()) : nullptr;
                            const BranchId* active = project ? project->branch.id() : nullptr;
                            // Only the signed-in user's projects have ghost files.
                            onActiveBranch = active && *active == file->branchId && state.user && *state.user == project->userId();
                            fetched = project && project->lastFetch.has_value();
                        }
                        // The order of these tests matters. A file off the active branch or
                        // already on the disk loses its ghost first; then a known path with an
                        // origin keeps it; only for the rest does the fetch decide: after one the
                        // ghost goes, before one it stays.
                        if (!onActiveBranch || isOnDisk(*file)) {
                            run.removeGhost(id);
                        } else if (file->local().kind() == fundix::LocalFileRef::Kind::path && file->origin().ptr()) {
                            run.ensureGhost(id, *file, context);
                        } else if (fetched) {
                            run.removeGhost(id);
                        } else {
                            run.ensureGhost(id, *file, context);
                        }
                    }
                } else if constexpr (std::is_same_v<Case, A::removeGhosts>) {
                    for (const auto& id : a.forFiles) run.removeGhost(id);
                } else if constexpr (std::is_same_v<Case, A::branchSwitched>) {
                    Context context = getContext(view);
                    const auto& state = context.tesselState();
                    if (a.from) {
                        if (const _Branch* from = branchRecord(state, *a.from)) {
                            for (const auto& id : from->fileIds) {
                                // Two kinds of entry are left behind by the old branch: with a
                                // bookmark there is a file to remove, without one there is at most
                                // a running job to cancel.
                                auto existing = run.state(id);
                                if (!existing) continue;
                                if (existing->bookmark) {
                                    run.removeGhost(id);
                                } else {
                                    if (existing->cancel) existing->cancel();
                                    run.entry(id).set(std::nullopt);
                                }
                            }
                        }
                    }
                    // The new branch is not worked through here but by the updateGhosts effect,
                    // which applies the same rules as any other update.
                    if (a.to)
                        if (const _Branch* to = branchRecord(state, *a.to))
                            view.dispatch(EffectDispatchMethod::defaultBackground(), GhostFileEffect::updateGhosts{to->fileIds});
                } else if constexpr (std::is_same_v<Case, A::filesModified>) {
                    Context context = getContext(view);
                    const auto& state = context.tesselState();
                    for (const auto& u : a.urls) {
                        auto id = run.idOfPath(u.filePath());
                        // Changes to paths that are not recorded as ghost files are ignored.
                        if (!id) continue;
                        const _File* file = fileRecord(state, *id);
                        auto bookmark = run.recordedBookmark(*id);
                        // Checking needs the record, its origin and the bookmark. If one is
                        // lacking, the path is forgotten, and later changes there no longer reach
                        // this code.
                        if (file && file->origin().ptr() && bookmark)
                            run.launch(reducer.refreshGhostJob(u, *id, *file->origin().ptr(), *bookmark, view, true, context));
                        else
                            run.removePath(u.filePath());
                    }
                } else if constexpr (std::is_same_v<Case, A::ghostFileCreated>) {
                    if (a.oldURL && !(*a.oldURL == a.url)) run.removePath(a.oldURL->filePath());
                    // Entry and path are recorded before the need is tested below, because
                    // removeGhost finds the file through the recorded bookmark. The handle is null
                    // since the job that made the file is done.
                    run.entry(a.fileId).set(GhostState{a.bookmark, nullptr});
                    view[&GhostFileModel::ghostPaths][entryOf<GhostPaths>(a.url.filePath())].set(a.fileId);
                    // The document may have come back (or its branch gone) while the job ran, when
                    // no recorded ghost was there to remove: the ghost file goes now.
                    Context context = getContext(view);
                    if (!needsGhost(context.tesselState(), a.fileId)) run.removeGhost(a.fileId);
                } else if constexpr (std::is_same_v<Case, A::ghostFileMissing>) {
                    if (a.oldURL) run.removePath(a.oldURL->filePath());
                    Context context = getContext(view);
                    // Replaces the entry that still holds the bookmark of the vanished file, so
                    // the next check starts from the new one.
                    run.launch(reducer.createGhostJob(a.fileId, view, context));
                } else if constexpr (std::is_same_v<Case, A::ghostFileRemoved>) {
                    // Both parts are optional: no URL means that the path stays known, and no id
                    // means that no entry was tied to the removal.
                    if (a.url) run.removePath(a.url->filePath());
                    if (a.fileId) run.entry(*a.fileId).set(std::nullopt);
                } else if constexpr (std::is_same_v<Case, A::loggedIn>) {
                    Context context = getContext(view);
                    const auto& state = context.tesselState();
                    if (!state.user) return;
                    auto user = state.users.find(*state.user);
                    if (user == state.users.end()) return;
                    // restoreGhosts: the files of the user's active branches that are not on the disk.
                    std::set<FileId> ids;
                    for (const auto& [projectId, project] : state.projects) {
                        if (!(project->userId() == user->second->id())) continue;
                        const BranchId* active = project->branch.id();
                        if (!active) continue;
                        const _Branch* branch = branchRecord(state, *active);
                        if (!branch) {
                            reportMissingRecord(__LINE__);
                            continue;
                        }
                        for (const auto& id : branch->fileIds) {
                            const _File* file = fileRecord(state, id);
                            if (!file) {
                                reportMissingRecord(__LINE__);
                                continue;
                            }
                            if (!isOnDisk(*file)) ids.insert(id);
                        }
                    }
                    // reconcileGhosts, over the paths as they were when it began.
                    auto paths = view[&GhostFileModel::ghostPaths].value();
                    for (const auto& [path, id] : paths) {
                        // Erasing serves as the test and also leaves in ids just the files without
                        // a recorded path. With ids {1, 2} and paths to 2 and 3, file 2 is checked
                        // or made again, 3 is cleaned up, and 1 is left for the loop at the end.
                        bool wanted = ids.erase(id) > 0;
                        auto bookmark = run.recordedBookmark(id);
                        if (!wanted) {
                            if (bookmark) {
                                run.removeGhost(id);
                            } else if (auto within = userProjectHolding(state, URL::fileURL(path.text()))) {
                                // Bookmarks do not outlive a restart: the recorded path names the file.
                                run.launch(reducer.removeGhostJob(std::nullopt, URL::fileURL(path.text()), std::nullopt, view, *within));
                            }
                            run.removePath(path);
                            run.entry(id).set(std::nullopt);
                        } else if (bookmark) {
                            const _File* file = fileRecord(state, id);
                            if (file && file->origin().ptr())
                                run.launch(reducer.refreshGhostJob(URL::fileURL(path.text()), id, *file->origin().ptr(), *bookmark,
                                                                   view, false, context));
                            else
                                reportMissingRecord(__LINE__);
                        } else {
                            run.launch(reducer.createGhostJob(id, view, context));
                        }
                    }
                    for (const auto& id : ids) run.launch(reducer.createGhostJob(id, view, context));
                } else if constexpr (std::is_same_v<Case, A::loggedOut>) {
                    // A copy, so that the loops can go on while removeGhost changes the store.
                    auto model = view.value();
                    for (const auto& [id, ghost] : model.ghostFiles)
                        if (ghost.cancel) ghost.cancel();
                    for (const auto& [path, id] : model.ghostPaths) {
                        auto ghost = model.ghostFiles.find(id);
                        // Must run before the maps are cleared, since removeGhost reads the
                        // bookmark from the store. If two paths lead to one id, the second call
                        // finds no bookmark and returns.
                        if (ghost != model.ghostFiles.end() && ghost->second.bookmark) run.removeGhost(id);
                    }
                    view[&GhostFileModel::ghostFiles].set({});
                    view[&GhostFileModel::ghostPaths].set({});
                } else {
                    // openGhostFiles, revertGhostFiles
                    constexpr bool opening = std::is_same_v<Case, A::openGhostFiles>;
                    if (a.urls.empty()) return;
                    Context context = getContext(view);
                    const auto& state = context.tesselState();
                    // Collects the URLs that cannot be opened or revealed as a document. The URL
                    // as key drops duplicates, so the dialog names each of them once.
                    std::map<URL, std::optional<FileId>> unserved;
                    for (const auto& u : a.urls) {
                        auto id = run.idOfPath(u.filePath());
                        if (!id) {
                            unserved.emplace(u, std::nullopt);
                            continue;
                        }
                        const _File* file = fileRecord(state, *id);
                        if (!file) {
                            unserved.emplace(u, id);
                            continue;
                        }
                        const _Branch* branch = branchRecord(state, file->branchId);
                        const _Project* project = branch ? projectRecord(state, branch->projectId()) : nullptr;
                        if (!project) {
                            reportMissingRecord(__LINE__);
                            unserved.emplace(u, id);
                            continue;
                        }
                        const BranchId* active = project->branch.id();
                        // A ghost of an inactive branch or of another user's project has no
                        // document to offer here, so it is treated like a damaged one.
                        if (!active || !(*active == branch->id()) || !state.user || !(*state.user == project->userId())) {
                            unserved.emplace(u, id);
                            continue;
                        }
                        switch (file->local().kind()) {
                        case fundix::LocalFileRef::Kind::ptr: {
                            auto bookmark = run.recordedBookmark(*id);
                            if (!bookmark) {
                                reportMissingRecord(__LINE__);
                                break;
                            }
                            // The document is already there and this ghost is a leftover: it is
                            // removed, and the user is taken to the real file instead.
                            run.launch(reducer.removeGhostJob(id, u, bookmark, view, project->bookmark));
                            if (opening)
                                view.dispatch(EffectDispatchMethod::inCurrentScope(), GhostFileEffect::openFile{*id});
                            else
                                view.dispatch(EffectDispatchMethod::inCurrentScope(), GhostFileEffect::revealFile{*id});
                            break;
                        }
                        // The file is known by path but its document is not on the disk. Opening
                        // asks for a sync of the whole project, reverting for this one file.
                        case fundix::LocalFileRef::Kind::path:
                            if (opening)
                                view.dispatch(EffectDispatchMethod::inCurrentScope(),
                                              GhostFileEffect::routing{GhostRoutingAction::sync{branch->projectId()}});
                            else
                                view.dispatch(EffectDispatchMethod::inCurrentScope(), GhostFileEffect::getFile{*id, false});
                            break;
                        case fundix::LocalFileRef::Kind::none:
                            // The flag passes on whether the file was to be opened or only brought
                            // back.
                            view.dispatch(EffectDispatchMethod::inCurrentScope(), GhostFileEffect::getFile{*id, opening});
                            break;
                        }
                    }
                    std::vector<std::string> names;
                    for (const auto& [u, id] : unserved) {
                        names.push_back(u.lastPathComponent());
                        // The URL came from outside: only a ghost file inside a folder of a project of
                        // the signed-in user is removed; the dialog names it either way.
                        if (auto within = userProjectHolding(state, u)) {
                            // No bookmark is passed, so the job works on the very URL that was
                            // given. The id may be empty if the path was unknown.
                            run.launch(reducer.removeGhostJob(id, u, std::nullopt, view, *within));
                        } else {
                            fundix::log(fundix::LogLevel::warning, "Left " + u.path() + " in place: outside every project folder");
                        }
                    }
                    if (unserved.empty()) return;
                    // Opening nothing but the marker file is not worth an error. Together with
                    // other unserved files, or when reverting, it is named in the dialog like the
                    // rest.
                    if (opening && unserved.size() == 1 && unserved.begin()->first.lastPathComponent() == ghostMarkerName) return;
                    view.dispatch(EffectDispatchMethod::defaultBackground(),
                                  GhostFileEffect::routing{GhostRoutingAction::displayError{GhostError::damagedFiles(names), std::nullopt}});
                }
            },
            action.value);
    };
}

}  // namespace tesselcore
