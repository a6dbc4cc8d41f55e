/*
 * Decides the state of one file by comparing the document on disk, the branch head and the remote
 * origin. genFileState works out the local side first, then the remote side, then whether the two
 * conflict, reading results from the model's caches. Its answer is one result inside another: the
 * outer one fails when a diff or file information has still to be loaded, and the inner one holds
 * the state or the file's own error. The model is not written here; the outcome carries back what
 * the caller has to remember or load before it calls again.
 */
#include "tesselcore/FileState/FileStateComputation.h"

#include <fundix/Assert.h>
#include <fundix/Cache.h>
#include <fundix/Coding.h>

#include <memory>
#include <typeinfo>

namespace tesselcore {

using namespace tessel;

std::string GenFileStateError::description() const {
    return "The operation couldn\u2019t be completed. (" + domain() + " error " + std::to_string(code()) + ".)";
}

// Compares the exact dynamic type, so an instance of a subclass is never equal. The revisions an
// error carries are not compared here, just domain and code.
bool GenFileStateError::equals(const fundix::ErrorBase& other) const {
    return typeid(other) == typeid(GenFileStateError) && other.domain() == domain() && other.code() == code();
}

std::shared_ptr<const fundix::ErrorBase> GenFileStateError::clone() const { return std::make_shared<GenFileStateError>(*this); }

// Throws a copy typed as GenFileStateError, so a handler can catch the concrete type.
void GenFileStateError::raise() const { throw *this; }

// An environment without a clock of its own falls back to the system one; setting `now` fixes the
// time that the cache look-ups below are given.
double FileStateEnvironment::currentTime() const { return now ? now() : fundix::referenceDateNow(); }

std::shared_ptr<const ApplicationLocator> FileStateEnvironment::applications() const {
    return locator ? locator : defaultApplicationLocator();
}

namespace {

using Outcome = Result<FileStateResult, GenFileStateError>;

Outcome decided(FileState state) { return Outcome::success(FileStateResult::success(std::move(state))); }
// The file's own error is wrapped in an outer success: it is a final answer to publish, not a
// request to load something.
Outcome failed(FileStateError error) { return Outcome::success(FileStateResult::failure(std::move(error))); }
Outcome needDiff(const RepoFilePtr& from, ResolvedFileRevision to) {
    return Outcome::failure(GenFileStateError::diffNeeded{from, std::move(to)});
}

std::string describe(const FileModification& side) { return fundix::toJson(side).dump(); }
std::string quoted(const fundix::FilePath& path) { return "\"" + path.text() + "\""; }

// The condition is constantly false, so each call reports. The line comes from the caller, so that
// the report points at the case that was met. Callers still pick a result afterwards.
void report(std::string message, int line) {
    fundix::AssertFundix::assertClosure([] { return false; }, [&] { return message; }, __FILE__, line);
}

struct Computation {
    const FileStateModel& model;
    const FileStateEnvironment& environment;
    // The key askAgain looked at during this run; it leaves through the outcome, as the model is
    // const here.
    std::optional<DiffStateCacheKey> checked;

    std::optional<FileDiffResult> cachedDiff(const DiffStateCacheKey& key) const {
        return model.diffStateCache.get(key, environment.currentTime());
    }

    // A cached failure is asked for again only for a version mismatch whose expected application is
    // installed at that version or later, and only once per key: the retried (or checked) keys are
    // remembered, so a second identical failure is the file's error rather than a reload loop.
    bool askAgain(const DiffError& error, const DiffStateCacheKey& key) {
        if (error.name() != DiffError::Name::versionMismatch) return false;
        const auto* expected = error.expected();
        if (!expected || !*expected) return false;
        if (model.versionMismatchChecked.contains(key)) return false;
        // Noted before the application is looked up, so the key counts as checked even when the
        // answer is no. Once the caller has stored it, the next mismatch under the same key stops
        // at the test above and the locator is not asked again.
        checked = key;
        const FileInfo& info = **expected;
        return info.app.appInstalled(std::string_view(info.appVersion), *environment.applications());
    }
};

}  // namespace

// Returns at the first piece that is missing, so one call asks for at most one load, and the
// caller runs it again when that load ends. A given `fileInfo` takes precedence over the cached
// one, which is how a load failure that is not cached gets in.
GenFileStateOutcome genFileState(const FileStateModel& model, const fundix::Box<_File>& file,
                                 const std::optional<FileInfoResult>& fileInfo, const FileStateEnvironment& environment) {
    Computation c{model, environment, std::nullopt};
    // Captures the computation by reference, so a key noted by askAgain just before a return is
    // still included.
    auto done = [&](Outcome result) { return GenFileStateOutcome{std::move(result), c.checked, std::nullopt}; };

    const fundix::LocalFileRef& local = file->local();
    const std::optional<RepoFilePtr>& head = file->head.ptr();
    const std::optional<RepoFilePtr>& origin = file->origin().ptr();

    // The local side: the document on disk against the revision its copy is based on.
    std::optional<FileModification> localSide;
    const fundix::LocalFilePtr* onDisk = local.ptrIfPresent();
    if (onDisk && !head && origin && origin->path == onDisk->path) {
        // Added here and by a teammate at one path: the same document unless the two differ.
        auto cached = c.cachedDiff(diffStateCacheKey(*origin, *onDisk));
        if (!cached) return done(needDiff(*origin, ResolvedFileRevision::local(*onDisk)));
        // A cached failure or a real difference falls through, and the file is then treated as
        // added on both sides.
        if (cached->value() && *cached->value() == FileDiffState::same) {
            auto outcome = done(decided(FileState(std::nullopt, std::nullopt, std::nullopt)));
            outcome.holdsOrigin = *onDisk;
            return outcome;
        }
    }
    if (onDisk && !head) {
        std::optional<FileInfoResult> info = fileInfo;
        if (!info)
            if (auto cached = model.fileInfoCache.get(cacheKey(*onDisk), environment.currentTime()))
                info = FileInfoResult::success(std::move(*cached));
        if (!info) return done(Outcome::failure(GenFileStateError::fileInfoNeeded{ResolvedFileRevision::local(*onDisk)}));
        if (const auto* error = info->error()) return done(failed(FileStateError::fileInfo(*error)));
        // The information only has to be there; its content does not affect the state.
        localSide = FileModification(ModificationState::added);
    } else if (onDisk) {
        auto key = diffStateCacheKey(*head, *onDisk);
        auto cached = c.cachedDiff(key);
        if (!cached) return done(needDiff(*head, ResolvedFileRevision::local(*onDisk)));
        if (const auto* error = cached->error()) {
            if (c.askAgain(*error, key)) return done(needDiff(*head, ResolvedFileRevision::local(*onDisk)));
            return done(failed(FileStateError::diff(*error)));
        }
        bool samePath = head->path == onDisk->path;
        FileDiffState state = *cached->value();
        // With equal content, a document moved from a.txt to b.txt gets kind none plus a rename;
        // an edit in place gets modified without a rename. Equal content at the same path leaves
        // the local side empty, so a local side of kind none always means a pure rename.
        if (state == FileDiffState::modified || !samePath) {
            std::optional<Rename> renamed;
            if (!samePath) renamed.emplace(head->path, onDisk->path);
            localSide = FileModification(state == FileDiffState::same ? ModificationState::none : ModificationState::modified, renamed);
        }
    } else if (local.pathRefIfPresent() && head) {
        // The record still has a path but the document is not on disk. Without a path there is no
        // local side at all.
        localSide = FileModification(ModificationState::removed);
    }

    // The remote side: the branch head against the last revision known from the remote branch.
    std::optional<FileModification> remoteSide;
    std::optional<ConflictState> conflict;
    // Dereferences localSide, so it may be called only after a check that there is one.
    auto localKind = [&]() { return localSide->modified(); };
    if (!head && origin) {
        remoteSide = FileModification(ModificationState::added);
        if (localSide)
            report("File added on remote side shouldn't have any modifications locally (has " + describe(*localSide) + "). File: " +
                       file->id().rawValue + " " + quoted(origin->path) + " at " + origin->revision.rawValue,
                   __LINE__);
    } else if (head && !origin) {
        remoteSide = FileModification(ModificationState::removed);
        if (localSide) {
            switch (localKind()) {
            case ModificationState::none:
                // The local change is just a rename, so no edited content is at stake.
                conflict = ConflictState::noConflict;
                break;
            case ModificationState::modified:
                conflict = ConflictState::conflict;
                break;
            case ModificationState::added:
            case ModificationState::removed:
                report("File removed on remote side has invalid local modification (" + describe(*localSide) + "). File: " +
                           file->id().rawValue + " " + quoted(head->path) + " head at " + head->revision.rawValue,
                       __LINE__);
                conflict = ConflictState::conflict;
                break;
            }
        }
    } else if (head && origin && !(*head == *origin)) {
        // Reached only when head and origin differ; equal ones leave the remote side empty.
        auto key = diffStateCacheKey(*head, *origin);
        std::optional<FileDiffState> state;
        if (auto cached = c.cachedDiff(key)) {
            if (const auto* error = cached->error()) {
                if (c.askAgain(*error, key)) return done(needDiff(*head, ResolvedFileRevision::remote(*origin)));
                return done(failed(FileStateError::diff(*error)));
            }
            state = *cached->value();
        } else if (file->hasRemoteModifications) {
            // The flag on the record stands in for a diff that is not cached and saves a load. A
            // cached result, even a failed one, comes before it.
            state = *file->hasRemoteModifications ? FileDiffState::modified : FileDiffState::same;
        } else {
            report("", __LINE__);
            return done(needDiff(*head, ResolvedFileRevision::remote(*origin)));
        }
        bool samePath = head->path == origin->path;
        std::optional<Rename> renamed;
        if (!samePath) renamed.emplace(head->path, origin->path);
        // Equal content at the same path under another revision is no remote change, so nothing is
        // set.
        if (*state == FileDiffState::same) {
            if (!samePath) {
                remoteSide = FileModification(ModificationState::none, renamed);
                if (localSide) {
                    // The local side becomes added only when there is no head, and this branch
                    // requires one, so the report marks a broken invariant.
                    if (localKind() == ModificationState::added)
                        report("File renamed from " + quoted(head->path) + " to " + quoted(origin->path) +
                                   " on remote side has invalid local modification (" + describe(*localSide) + "). File: " +
                                   file->id().rawValue + " origin at " + origin->revision.rawValue,
                               __LINE__);
                    conflict = ConflictState::noConflict;
                }
            }
        } else {
            remoteSide = FileModification(ModificationState::modified, renamed);
            if (localSide) {
                switch (localKind()) {
                case ModificationState::none:
                case ModificationState::removed:
                    conflict = ConflictState::noConflict;
                    break;
                case ModificationState::added:
                    report("File modified on remote side has invalid local modification (added). File: " + file->id().rawValue + " " +
                               quoted(origin->path) + " origin at " + origin->revision.rawValue,
                           __LINE__);
                    conflict = ConflictState::conflict;
                    break;
                case ModificationState::modified:
                    // Both sides changed the content, and only a three-way diff can tell whether
                    // they clash. The key runs from origin to disk, the same order the reducer
                    // writes it in; with no entry the conflict stays unset.
                    if (onDisk) conflict = model.conflictStateCache.get(diffStateCacheKey(*origin, *onDisk), environment.currentTime());
                    break;
                }
            }
        }
    }
    return done(decided(FileState(std::move(localSide), std::move(remoteSide), conflict)));
}

}  // namespace tesselcore
