/*
 * Keeps the published state of the files up to date as actions arrive. Most actions first write a
 * load's result to a cache and clear the file's loading marker, then recompute the file through
 * genFileState. That either gives a state to publish or names a missing piece, for which a load is
 * dispatched and remembered by its key. The finished load comes back as another action, so a file
 * moves forward one load at a time until its state is decided. Run holds the steps the actions
 * share, and the file records themselves are read from the parent state through Context.
 */
#include "tesselcore/FileState/FileStateReducer.h"

#include <store/KeyPath.h>

namespace tesselcore {

using namespace tessel;
using store::EffectDispatchMethod;
using store::KeyPath;
using store::entryOf;

FileStateReducer::Context::Context(TesselState tesselState) : state_(std::make_shared<const TesselState>(std::move(tesselState))) {}

// Uses the aliasing constructor with an empty owner, so the pointer refers to the state without
// copying it or keeping it alive. The state must outlive the context.
FileStateReducer::Context FileStateReducer::Context::borrowing(const TesselState& tesselState) {
    return Context(std::shared_ptr<const TesselState>(std::shared_ptr<const TesselState>(), &tesselState));
}

FileStateReducer::GetContext FileStateReducer::parentContext() {
    return [](const View& view) {
        // A member path: the parent state is the root store's own value, which stays in place for
        // the whole reducer run.
        auto parent = view.template parent<TesselState>();
        const TesselState* state = nullptr;
        parent.withValue([&](const TesselState& s) { state = &s; });
        // Without a parent value the context is an empty state: no record is found, so updates
        // remove the published entries, and the cache limit comes to 0.
        if (!state) return Context(TesselState());
        return Context::borrowing(*state);
    };
}

namespace {

using PublishedStates = std::map<FileId, FileStateLoadable>;
using Files = std::map<FileId, fundix::Box<_File>>;

// Finds the records of ids asked for in ascending order: the next one is usually a step or two past
// the last, so an update of many files walks the table once instead of searching it for each file.
// Far ahead, it searches.
class RecordCursor {
public:
    explicit RecordCursor(const Files& files) : files_(files), next_(files.begin()) {}

    // Ids must come in ascending order, because the cursor never moves back: an id smaller than
    // the last one asked for is reported as not found. With records 1 to 9 and the cursor at 1, a
    // request for 8 steps to 5, gives up stepping and searches; the cursor then stands at 9.
    Files::const_iterator find(const FileId& id) {
        auto it = next_;
        for (int step = 0; step < kSteps && it != files_.end() && it->first < id; ++step) ++it;
        if (it != files_.end() && it->first < id) it = files_.lower_bound(id);
        // Stored before the match is checked, so a miss leaves the cursor on the first larger
        // record, which may be the next one asked for.
        next_ = it;
        if (it == files_.end() || !(it->first == id)) return files_.end();
        ++next_;
        return it;
    }

private:
    static constexpr int kSteps = 4;
    const Files& files_;
    Files::const_iterator next_;
};

// Lives for one action: it holds the view and the environment by reference and must not be kept
// longer.
struct Run {
    const FileStateReducer::View& view;
    const FileStateEnvironment& environment;
    // Number of file records times the configured multiplier, handed over with each cache write.
    std::size_t limit;
    double interval;
    // Made once per action: an update of many files looks each one up in the same table.
    store::MutatingStore<PublishedStates> published = view[&FileStateModel::fileStates];

    // Publishes a file's state (none removes it). The same state already there is not written again,
    // so nobody hears of it, and a file whose state stays costs a look-up, not a write.
    void publish(const FileId& id, std::optional<FileStateLoadable> state) const {
        bool same = published
                        .withValue([&](const PublishedStates& states) {
                            auto it = states.find(id);
                            // A missing entry equals a request to remove it. If the table can't be
                            // read, the states count as different and the write goes ahead.
                            return it == states.end() ? !state : state && it->second == *state;
                        })
                        .value_or(false);
        if (!same) published[entryOf<PublishedStates>(id)].set(std::move(state));
    }

    template <class Key, class Value>
    void cacheWrite(fundix::Cache<Key, Value> FileStateModel::*cache, const Key& key, Value value) const {
        view[cache].modify([&](fundix::Cache<Key, Value>& c) { c.set(std::move(value), key, environment.currentTime(), limit, interval); });
    }
    template <class Key, class Value>
    std::optional<Value> cacheRemove(fundix::Cache<Key, Value> FileStateModel::*cache, const Key& key) const {
        std::optional<Value> removed;
        // Looks before modifying, so an absent key causes no write to the model.
        bool present = view[cache].withValue([&](const fundix::Cache<Key, Value>& c) { return c.contains(key); }).value_or(false);
        if (present) view[cache].modify([&](fundix::Cache<Key, Value>& c) { removed = c.removeValue(key); });
        return removed;
    }
    // Clears the file's marker in a loading table when it holds `key`.
    template <class Key>
    void clearMarker(std::map<FileId, Key> FileStateModel::*table, const FileId& id, const Key& key) const {
        auto marker = view[table][entryOf<std::map<FileId, Key>>(id)];
        // A late answer to a load that has since been replaced carries another key and leaves the
        // newer marker in place.
        if (marker.value() == key) marker.set(std::nullopt);
    }
    // Asks for a load unless the same one is in flight; a load under another key is cancelled first.
    template <class Key>
    void requestLoad(std::map<FileId, Key> FileStateModel::*table, const FileId& id, const Key& key, FileStateEffect cancel,
                     FileStateEffect load) const {
        auto marker = view[table][entryOf<std::map<FileId, Key>>(id)];
        auto current = marker.value();
        if (current == key) return;
        if (current) view.dispatch(EffectDispatchMethod::inCurrentScope(), std::move(cancel));
        // The marker goes in before the load is dispatched, so a repeated request for the same key
        // stops at the comparison above, and the answer finds the marker it has to clear.
        marker.set(key);
        view.dispatch(EffectDispatchMethod::defaultBackground(), std::move(load));
    }

    // Looks the record up by itself, for actions about a single file; updateFileStates passes
    // records found by its cursor instead.
    void updateFileState(const FileId& id, const std::optional<FileInfoResult>& info, const FileStateReducer::Context& context) const {
        const auto& files = context.tesselState().files;
        updateFileState(id, info, files.find(id), files);
    }
    void updateFileState(const FileId& id, const std::optional<FileInfoResult>& info, Files::const_iterator record,
                         const Files& files) const {
        // A file that has left the table loses its published state.
        if (record == files.end()) {
            publish(id, std::nullopt);
            return;
        }
        auto outcome = view.withValue([&](const FileStateModel& model) { return genFileState(model, record->second, info, environment); });
        if (!outcome) return;
        // Without this insert, askAgain would accept the same mismatch at each recompute and the
        // load would repeat.
        if (outcome->versionMismatchChecked) view[&FileStateModel::versionMismatchChecked].insert(*outcome->versionMismatchChecked);

        if (outcome->holdsOrigin) view.dispatch(EffectDispatchMethod::defaultBackground(), FileStateEffect::holdsOrigin{id, *outcome->holdsOrigin});
        if (const auto* decided = outcome->result.value()) {
            auto state = FileStateLoadable::loaded(*decided);
            // The effect takes a copy, so this has to come before the state is moved into publish.
            // It is dispatched even when publish finds nothing new to write.
            view.dispatch(EffectDispatchMethod::syncAfter(), FileStateEffect::fileStateUpdated{id, state});
            publish(id, std::move(state));
            return;
        }
        // No value means there is an error, so the dereference holds.
        const GenFileStateError& missing = *outcome->result.error();
        if (const auto* diff = std::get_if<GenFileStateError::diffNeeded>(&missing.value)) {
            auto key = diffStateCacheKey(diff->from, diff->to);
            // A version mismatch asked for again leaves the cache, so the file waits for the new load
            // instead of showing the old failure meanwhile.
            if (outcome->versionMismatchChecked == key) cacheRemove(&FileStateModel::diffStateCache, key);
            requestLoad(&FileStateModel::loadingDiffs, id, key, FileStateEffect::cancelDiff{id},
                        FileStateEffect::loadDiff{id, diff->from, diff->to});
        } else {
            const auto& revision = std::get<GenFileStateError::fileInfoNeeded>(missing.value).revision;
            // The computation names file information only for a file on disk.
            if (const auto* ptr = revision.localPtr()) {
                requestLoad(&FileStateModel::loadingInfos, id, cacheKey(*ptr), FileStateEffect::cancelFileInfo{id},
                            FileStateEffect::loadFileInfo{id, *ptr});
            }
        }
        // Reached for a load already in flight too: requestLoad then does nothing, but the effect
        // is still dispatched, while publish skips an unchanged loading state.
        view.dispatch(EffectDispatchMethod::syncAfter(), FileStateEffect::fileStateUpdated{id, FileStateLoadable::loading()});
        publish(id, FileStateLoadable::loading());
    }

    // Moves a cache entry to a new key; a failed diff outcome is dropped instead.
    void moveFileInfo(const ResolvedFileRevisionKey& from, const ResolvedFileRevisionKey& to) const {
        // Writing through cacheWrite hands the cache the time of the move, not the time the
        // information was first loaded.
        if (auto info = cacheRemove(&FileStateModel::fileInfoCache, from)) cacheWrite(&FileStateModel::fileInfoCache, to, std::move(*info));
    }
    void moveDiff(const DiffStateCacheKey& from, const DiffStateCacheKey& to) const {
        // Removing before writing keeps this right when both keys are equal, as they can be after
        // a rename: a success goes back under the same key and a failure disappears, so the diff
        // is asked for again.
        auto outcome = cacheRemove(&FileStateModel::diffStateCache, from);
        if (outcome && outcome->isSuccess()) cacheWrite(&FileStateModel::diffStateCache, to, std::move(*outcome));
    }
};

// Whether `revision` is a local copy at a path the file's record has since left. A rename keeps the
// size and time a local revision's key is made of, so a diff that failed at the old path (the file
// was no longer there) must not stand for the document at its new path: it is asked for again there.
bool leftByItsRecord(const FileStateReducer::Context& context, const FileId& id, const ResolvedFileRevision& revision) {
    const auto* local = revision.localPtr();
    if (!local) return false;
    const auto& files = context.tesselState().files;
    auto record = files.find(id);
    // With no record, or a record without a path, there is no newer path to compare with, so the
    // failure is kept.
    if (record == files.end()) return false;
    auto path = record->second->local().path();
    // True when, for example, the diff was made for a.txt while the record is now at b.txt.
    return path && !(*path == local->path);
}

}  // namespace

// Builds the reducer as a closure that owns its settings. For each action it reads the context,
// sets up a Run and handles the action's case in the visitor.
FileStateReducer::Reduce FileStateReducer::get(int cacheLimitMultiplier, double cacheInterval, GetContext getContext,
                                               FileStateEnvironment environment) {
    return [cacheLimitMultiplier, cacheInterval, getContext = std::move(getContext), environment = std::move(environment)](
               const FileStateAction& action, View view) {
        Context context = getContext(view);
        // Zero or less becomes 0, since casting a negative number to an unsigned type would give a
        // huge limit. With 200 files and a multiplier of 3 the limit is 600.
        std::size_t multiplier = cacheLimitMultiplier > 0 ? static_cast<std::size_t>(cacheLimitMultiplier) : 0;
        Run run{view, environment, context.tesselState().files.size() * multiplier, cacheInterval};
        // Fetches the context again instead of using the one read at the start of the action.
        auto recompute = [&](const FileId& id, const std::optional<FileInfoResult>& info = std::nullopt) {
            run.updateFileState(id, info, getContext(view));
        };

        std::visit(
            [&](const auto& a) {
                using Case = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<Case, FileStateAction::updateFileStates>) {
                    const auto& files = context.tesselState().files;
                    RecordCursor records(files);
                    for (const auto& id : a.ids) run.updateFileState(id, std::nullopt, records.find(id), files);
                    // No outdated set means that no file stopped being followed. The return leaves
                    // just the visitor.
                    if (!a.outdated) return;
                    for (const auto& id : *a.outdated) {
                        auto info = view[&FileStateModel::loadingInfos][entryOf<std::map<FileId, ResolvedFileRevisionKey>>(id)];
                        if (info.value()) {
                            // For a file no longer followed, the markers are cleared, the running
                            // loads cancelled and the published state removed. The caches stay, so
                            // a file that comes back may need no new load.
                            info.set(std::nullopt);
                            view.dispatch(EffectDispatchMethod::inCurrentScope(), FileStateEffect::cancelFileInfo{id});
                        }
                        auto diff = view[&FileStateModel::loadingDiffs][entryOf<std::map<FileId, DiffStateCacheKey>>(id)];
                        if (diff.value()) {
                            diff.set(std::nullopt);
                            view.dispatch(EffectDispatchMethod::inCurrentScope(), FileStateEffect::cancelDiff{id});
                        }
                        run.published[entryOf<PublishedStates>(id)].set(std::nullopt);
                    }
                } else if constexpr (std::is_same_v<Case, FileStateAction::fileStateUpdateNeeded>) {
                    recompute(a.id);
                } else if constexpr (std::is_same_v<Case, FileStateAction::fileInfoLoaded>) {
                    auto key = cacheKey(a.ptr);
                    // The cache is written before the recompute, which would otherwise miss the
                    // information and ask for it again.
                    run.cacheWrite(&FileStateModel::fileInfoCache, key, a.info);
                    run.clearMarker(&FileStateModel::loadingInfos, a.id, key);
                    recompute(a.id);
                } else if constexpr (std::is_same_v<Case, FileStateAction::fileInfoLoadingFailed>) {
                    auto key = cacheKey(a.ptr);
                    run.cacheRemove(&FileStateModel::fileInfoCache, key);
                    run.clearMarker(&FileStateModel::loadingInfos, a.id, key);
                    // The failure is not cached but given to this one recompute. A later recompute
                    // has neither information nor error and starts a new load.
                    recompute(a.id, FileInfoResult::failure(a.error));
                } else if constexpr (std::is_same_v<Case, FileStateAction::threeWayDiffLoaded>) {
                    auto base = ResolvedFileRevision::remote(a.base);
                    // One three-way state is split into three entries: base to local, base to
                    // remote, and the conflict state under remote to local, where genFileState
                    // looks when both sides are modified.
                    run.cacheWrite(&FileStateModel::diffStateCache, diffStateCacheKey(a.base, a.local),
                                   FileDiffResult::success(localDiffState(a.state)));
                    run.cacheWrite(&FileStateModel::diffStateCache, diffStateCacheKey(a.base, a.remote),
                                   FileDiffResult::success(remoteDiffState(a.state)));
                    run.cacheWrite(&FileStateModel::conflictStateCache, diffStateCacheKey(a.remote, a.local), conflictState(a.state));
                    recompute(a.id);
                } else if constexpr (std::is_same_v<Case, FileStateAction::threeWayDiffLoadingFailed>) {
                    // A failed three-way diff says nothing against results already there, so it
                    // fills only the keys that have no entry.
                    for (const auto& key : {diffStateCacheKey(a.base, a.local), diffStateCacheKey(a.base, a.remote)}) {
                        bool cached = view[&FileStateModel::diffStateCache]
                                          .withValue([&](const fundix::Cache<DiffStateCacheKey, FileDiffResult>& c) { return c.contains(key); })
                                          .value_or(false);
                        if (!cached) run.cacheWrite(&FileStateModel::diffStateCache, key, FileDiffResult::failure(a.error));
                    }
                    recompute(a.id);
                } else if constexpr (std::is_same_v<Case, FileStateAction::diffLoaded> ||
                                     std::is_same_v<Case, FileStateAction::diffLoadingFailed>) {
                    auto key = diffStateCacheKey(a.from, a.to);
                    if constexpr (std::is_same_v<Case, FileStateAction::diffLoaded>) {
                        run.cacheWrite(&FileStateModel::diffStateCache, key, FileDiffResult::success(a.state));
                    } else if (!leftByItsRecord(context, a.id, a.to)) {
                        run.cacheWrite(&FileStateModel::diffStateCache, key, FileDiffResult::failure(a.error));
                    }
                    // Has to come before the recompute: if the diff is still missing, a marker
                    // left under the same key would make requestLoad take it as in flight, and the
                    // file would stay loading.
                    run.clearMarker(&FileStateModel::loadingDiffs, a.id, key);
                    recompute(a.id);
                } else if constexpr (std::is_same_v<Case, FileStateAction::fileDownloaded>) {
                    // A fresh download equals its source, so the result is stored without a diff.
                    // No recompute follows here.
                    run.cacheWrite(&FileStateModel::diffStateCache, diffStateCacheKey(a.from, a.to), FileDiffResult::success(FileDiffState::same));
                } else if constexpr (std::is_same_v<Case, FileStateAction::localFilePtrUpdated>) {
                    const auto& files = context.tesselState().files;
                    auto record = files.find(a.id);
                    if (record == files.end()) return;
                    const _File& file = *record->second;
                    if (const auto& head = file.head.ptr()) {
                        // The document is known under a new pointer, so results stored under the
                        // old key are carried over instead of being loaded again.
                        run.moveFileInfo(cacheKey(a.from), cacheKey(a.to));
                        run.moveDiff(diffStateCacheKey(*head, a.from), diffStateCacheKey(*head, a.to));
                    }
                    // When head and origin are equal, the step above has already moved the one
                    // diff they share.
                    if (!(file.head == file.origin()))
                        if (const auto& origin = file.origin().ptr())
                            run.moveDiff(diffStateCacheKey(*origin, a.from), diffStateCacheKey(*origin, a.to));
                }
            },
            action.value);
    };
}

}  // namespace tesselcore
