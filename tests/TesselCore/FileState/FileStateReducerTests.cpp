/*
 * Drives the file state reducer through a test store. A test sends an action together with a
 * closure that makes the model changes it expects, then takes the dispatched effects in their
 * order; a send without a closure expects no write. File records are not part of the model: they
 * sit in a TesselState that the reducer's context borrows, so a test swaps a record first and the
 * reducer meets it at the next action. Loads are not carried out here, so a test plays the loader
 * itself by sending the loaded or failed action.
 */
#include <gtest/gtest.h>

#include <tesselcore/FileState/FileStateReducer.h>

#include "FileStateFixtures.h"
#include "TestStore.h"

namespace file_state_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using store::EffectDispatchMethod;
using Effect = FileStateEffect;

const FileId F("F");
// Two revisions of one path. A record with h as both head and origin needs one diff, h against the
// local file; a record with h and o has two changed sides and can conflict.
const RepoFilePtr h = repo("a.sketch", "1111111aaa");
const RepoFilePtr o = repo("a.sketch", "2222222bbb");
// The same path with different numbers, so the two pointers give different cache keys and a record
// can move from one local version to the next.
const fundix::LocalFilePtr p = disk("a.sketch", 10);
const fundix::LocalFilePtr p2 = disk("a.sketch", 12);

// How the effects are expected to go out in these tests: announcements with syncAfter, loads in
// the background, cancellations in the current scope.
EffectDispatchMethod syncAfter() { return EffectDispatchMethod::syncAfter(); }
EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }
EffectDispatchMethod inScope() { return EffectDispatchMethod::inCurrentScope(); }

FileStateLoadable decided(FileState s) { return FileStateLoadable::success(std::move(s)); }
FileStateLoadable failed(FileStateError e) { return FileStateLoadable::failure(std::move(e)); }
Effect updated(const FileId& id, FileStateLoadable s) { return Effect::fileStateUpdated{id, std::move(s)}; }
Effect loading(const FileId& id) { return updated(id, FileStateLoadable::loading()); }
// The state of a file whose head equals its origin and whose local file differs from them: the
// local side is modified, and there is neither a remote modification nor a conflict state.
FileState modifiedLocally() { return FileState(FileModification(ModificationState::modified), std::nullopt, std::nullopt); }

// A reducer on a bare model, with the file records of a state the test holds and changes.
struct Script {
    // The diff cache's limit is the number of file records times multiplier, so a test that keeps
    // several outcomes for one record needs a larger one. The locator finds the versions in
    // installed, and initial seeds the model where a test wants to start with cached outcomes.
    explicit Script(int multiplier = 2, std::vector<std::string> installed = {}, FileStateModel initial = {})
        : world(std::make_shared<TesselState>()),
          locator(std::make_shared<FixedLocator>(std::move(installed))),
          store(std::move(initial), FileStateReducer::get(
                                      multiplier, 60, [w = world](const FileStateReducer::View&) { return FileStateReducer::Context::borrowing(*w); },
                                      environment(locator))) {}
    // Replaces a record of the same id and sends nothing: the reducer does not react until the
    // next action.
    void put(const fundix::Box<_File>& file) { world->files.insert_or_assign(file->id(), file); }

    // world and locator must stay declared before store. Members are initialised in declaration
    // order, and the store's initialiser captures the one and passes on the other.
    std::shared_ptr<TesselState> world;
    std::shared_ptr<FixedLocator> locator;
    testsupport::TestStore<FileStateAction, FileStateEffect> store;
};

// Makes the cache write a test expects of the reducer. The cache's set takes the value first and
// the key second.
void cacheDiff(FileStateModel& m, const DiffStateCacheKey& key, FileDiffResult r) { m.diffStateCache.set(std::move(r), key, kNow); }

TEST(FileStateReducer, AsksForAMissingDiffOnceAndDecidesWhenItArrives) {
    Script s;
    s.put(record("F", onDisk(p), h, h));
    // This record has no local file and is never asked for. It is here to be counted: two records
    // times multiplier 2 give the limit of 4 checked below.
    s.put(record("G", {}, h, h));
    const auto key = diffStateCacheKey(h, p);

    s.store.send(FileStateAction::updateFileStates{{F}, std::nullopt}, [&](FileStateModel& m) {
        // The key of the load in flight is kept per file. A later update that needs the same key
        // finds it here and does not ask again.
        m.loadingDiffs[F] = key;
        m.fileStates.insert_or_assign(F, FileStateLoadable::loading());
    });
    // The load goes out before the announcement of the loading state, and effects have to be
    // received in that order.
    s.store.receiveEffect(Effect::loadDiff{F, h, ResolvedFileRevision::local(p)}, background());
    s.store.receiveEffect(loading(F), syncAfter());

    // The same load is in flight: only the announcement, and no write.
    s.store.send(FileStateAction::fileStateUpdateNeeded{F});
    s.store.receiveEffect(loading(F), syncAfter());

    // One action caches the outcome, ends the load and decides the state. Since head and origin
    // are both h, this single diff is enough for a decision.
    s.store.send(FileStateAction::diffLoaded{F, h, ResolvedFileRevision::local(p), FileDiffState::modified}, [&](FileStateModel& m) {
        cacheDiff(m, key, FileDiffResult::success(FileDiffState::modified));
        m.loadingDiffs.erase(F);
        m.fileStates.insert_or_assign(F, decided(modifiedLocally()));
    });
    s.store.receiveEffect(updated(F, decided(modifiedLocally())), syncAfter());
    EXPECT_EQ(s.store.state().diffStateCache.limit(), 4u) << "two file records, multiplier 2";
    EXPECT_EQ(s.store.state().diffStateCache.interval(), 60.0);

    // Deciding the same state again announces it again and writes nothing.
    s.store.send(FileStateAction::fileStateUpdateNeeded{F});
    s.store.receiveEffect(updated(F, decided(modifiedLocally())), syncAfter());
}

// Every update announces the file's state; its published state is written only when it changes, so
// its observers hear of it once.
TEST(FileStateReducer, AStateDecidedAgainIsAnnouncedButTellsItsObserversNothing) {
    // With the diff of h against p already cached, the first update decides at once and dispatches
    // no load, which leaves a single state change to observe.
    FileStateModel initial;
    cacheDiff(initial, diffStateCacheKey(h, p), FileDiffResult::success(FileDiffState::modified));
    Script s(2, {}, initial);
    s.put(record("F", onDisk(p), h, h));
    std::vector<std::optional<FileStateLoadable>> told;
    // Observes the one map entry of F, not the whole map. The sink writes to told by reference, so
    // told is declared first and outlives the token.
    auto token = s.store.store()[&FileStateModel::fileStates][store::entryOf<std::map<FileId, FileStateLoadable>>(F)]
                     .publisher()
                     .sink([&](std::optional<FileStateLoadable> state) { told.push_back(std::move(state)); });
    // Subscribing may itself deliver the current value, so the count is taken here and later
    // compared relatively.
    const auto before = told.size();

    s.store.send(FileStateAction::updateFileStates{{F}, std::nullopt},
                 [&](FileStateModel& m) { m.fileStates.insert_or_assign(F, decided(modifiedLocally())); });
    s.store.receiveEffect(updated(F, decided(modifiedLocally())), syncAfter());
    // Both actions that recompute a state are tried; neither is given a closure, so a write by
    // either would fail the test.
    for (const FileStateAction& again : {FileStateAction(FileStateAction::updateFileStates{{F}, std::nullopt}),
                                         FileStateAction(FileStateAction::fileStateUpdateNeeded{F})}) {
        s.store.send(again);
        s.store.receiveEffect(updated(F, decided(modifiedLocally())), syncAfter());
    }
    // Three announcements have gone out by now, but the entry was written once, so the observer
    // has heard one more value than before.
    ASSERT_EQ(told.size(), before + 1);
    EXPECT_EQ(told.back(), decided(modifiedLocally()));
}

TEST(FileStateReducer, AReplacedLoadIsCancelledAndItsLateResultStillCached) {
    Script s;
    s.put(record("F", onDisk(p), h, h));
    const auto k1 = diffStateCacheKey(h, p);
    const auto k2 = diffStateCacheKey(h, p2);
    s.store.send(FileStateAction::updateFileStates{{F}, std::nullopt}, [&](FileStateModel& m) {
        m.loadingDiffs[F] = k1;
        m.fileStates.insert_or_assign(F, FileStateLoadable::loading());
    });
    // The load and announcement of a first request are checked in the first test and are dropped
    // here.
    s.store.skipEffects();

    s.put(record("F", onDisk(p2), h, h));
    // The file was loading and still is, so its entry in fileStates is not written; the key in
    // flight changes from k1 to k2.
    s.store.send(FileStateAction::updateFileStates{{F}, std::nullopt}, [&](FileStateModel& m) { m.loadingDiffs[F] = k2; });
    // The cancellation carries the file id and not which load it means, so it has to come ahead of
    // the new loadDiff for the same file.
    s.store.receiveEffect(Effect::cancelDiff{F}, inScope());
    s.store.receiveEffect(Effect::loadDiff{F, h, ResolvedFileRevision::local(p2)}, background());
    s.store.receiveEffect(loading(F), syncAfter());

    // The late result is still true of h against p, so it is cached under k1. It must not clear
    // the load in flight, whose key is k2, nor decide the state of a record that now has p2.
    s.store.send(FileStateAction::diffLoaded{F, h, ResolvedFileRevision::local(p), FileDiffState::same},
                 [&](FileStateModel& m) { cacheDiff(m, k1, FileDiffResult::success(FileDiffState::same)); });
    s.store.receiveEffect(loading(F), syncAfter());
    EXPECT_EQ(s.store.state().loadingDiffs.at(F), k2) << "the newer load stays in flight";
}

TEST(FileStateReducer, OutdatedFilesAreCancelledAndDroppedAndFilesWithoutRecordsForgotten) {
    FileStateModel initial;
    // An entry left over from a file that has no record any more; asking for an update of it is
    // what removes it.
    initial.fileStates.insert_or_assign(FileId("gone"), FileStateLoadable::loading());
    Script s(2, {}, initial);
    s.put(record("F", onDisk(p), h, h));
    s.store.send(FileStateAction::updateFileStates{{F, FileId("gone")}, std::nullopt},
                 [&](FileStateModel& m) {
                     m.loadingDiffs[F] = diffStateCacheKey(h, p);
                     m.fileStates.insert_or_assign(F, FileStateLoadable::loading());
                     m.fileStates.erase(FileId("gone"));
                 });
    s.store.skipEffects();
    // With neither head nor origin there is nothing to diff against, so this file needs file
    // information and its load is tracked in loadingInfos.
    s.put(record("N", onDisk(p2), {}, {}));
    s.store.send(FileStateAction::updateFileStates{{FileId("N")}, std::nullopt}, [&](FileStateModel& m) {
        m.loadingInfos[FileId("N")] = cacheKey(p2);
        m.fileStates.insert_or_assign(FileId("N"), FileStateLoadable::loading());
    });
    s.store.skipEffects();

    // Computed first (nothing new to ask), then its loads cancelled and its entry removed.
    s.store.send(FileStateAction::updateFileStates{{F}, std::set<FileId>{F, FileId("N"), FileId("never")}}, [&](FileStateModel& m) {
        // F and N are the only files left in these maps, so clearing them is the same as removing
        // the outdated ids. The id "never" has no record, load or entry and causes no effect.
        m.loadingDiffs.clear();
        m.loadingInfos.clear();
        m.fileStates.clear();
    });
    // F is both updated and outdated: it is announced as loading first and then cancelled. The
    // kind of cancellation follows the kind of load, a diff for F and file information for N.
    s.store.receiveEffect(loading(F), syncAfter());
    s.store.receiveEffect(Effect::cancelDiff{F}, inScope());
    s.store.receiveEffect(Effect::cancelFileInfo{FileId("N")}, inScope());

    // A file without a record loses its entry and nothing is dispatched.
    s.store.send(FileStateAction::fileStateUpdateNeeded{FileId("gone")});
}

// An update of many files finds each record whatever lies between the ids asked for: ids without a
// record before, among and after the records, neighbours and records many places apart.
TEST(FileStateReducer, AnUpdateOfManyFilesFindsEachRecordAmongGapsAndMissingIds) {
    FileStateModel initial;
    // One cached outcome serves every record below, because the key is made of the two revisions
    // and not of the file id.
    cacheDiff(initial, diffStateCacheKey(h, p), FileDiffResult::success(FileDiffState::modified));
    // Seven of these ids have a record. "0" sorts before all records, "R01a" and "R16x" fall
    // between two of them and "S" comes after the last; R02 to R09 and R10 to R15 are the long
    // jumps.
    std::vector<std::string> asked{"0", "R00", "R01", "R01a", "R02", "R09", "R10", "R15", "R16x", "R19", "S"};
    // Starting each entry as loading makes both results visible: a found record turns it into a
    // decided state, a missing one removes it.
    for (const auto& id : asked) initial.fileStates.insert_or_assign(FileId(id), FileStateLoadable::loading());
    Script s(2, {}, initial);
    std::set<std::string> records;
    for (int i = 0; i < 20; ++i) {
        // The padding to two digits makes the text order of the ids equal their number order, R09
        // before R10.
        const std::string id = (i < 10 ? "R0" : "R") + std::to_string(i);
        records.insert(id);
        s.put(record(id, onDisk(p), h, h));
    }
    std::set<FileId> ids;
    for (const auto& id : asked) ids.insert(FileId(id));
    s.store.send(FileStateAction::updateFileStates{ids, std::nullopt}, [&](FileStateModel& m) {
        for (const auto& id : asked)
            if (records.contains(id))
                m.fileStates.insert_or_assign(FileId(id), decided(modifiedLocally()));
            else
                m.fileStates.erase(FileId(id));
    });
    // The list is in ascending order, and the announcements are expected in that order too. Ids
    // without a record announce nothing.
    for (const auto& id : asked)
        if (records.contains(id)) s.store.receiveEffect(updated(FileId(id), decided(modifiedLocally())), syncAfter());
}

TEST(FileStateReducer, FileInformationFailuresAreShownOnceAndNotRemembered) {
    Script s;
    const FileId N("N");
    // No head and no origin, so the state depends on the file's information alone.
    s.put(record("N", onDisk(p), {}, {}));
    s.store.send(FileStateAction::fileStateUpdateNeeded{N}, [&](FileStateModel& m) {
        m.loadingInfos[N] = cacheKey(p);
        m.fileStates.insert_or_assign(N, FileStateLoadable::loading());
    });
    s.store.receiveEffect(Effect::loadFileInfo{N, p}, background());
    s.store.receiveEffect(loading(N), syncAfter());

    // The failure goes into the file's state and ends the load, but nothing is written to
    // fileInfoCache. That gap is what lets the next update try again.
    s.store.send(FileStateAction::fileInfoLoadingFailed{N, p, FileInfoError::broken}, [&](FileStateModel& m) {
        m.loadingInfos.erase(N);
        m.fileStates.insert_or_assign(N, failed(FileStateError::fileInfo(FileInfoError::broken)));
    });
    s.store.receiveEffect(updated(N, failed(FileStateError::fileInfo(FileInfoError::broken))), syncAfter());

    // The same request as at the start, with the same effects: the shown error gives way to
    // loading because no cached answer stands in the way.
    s.store.send(FileStateAction::fileStateUpdateNeeded{N}, [&](FileStateModel& m) {
        m.loadingInfos[N] = cacheKey(p);
        m.fileStates.insert_or_assign(N, FileStateLoadable::loading());
    });
    s.store.receiveEffect(Effect::loadFileInfo{N, p}, background());
    s.store.receiveEffect(loading(N), syncAfter());

    // A readable local file without head or origin counts as added, with no remote side and no
    // conflict.
    const FileState added(FileModification(ModificationState::added), std::nullopt, std::nullopt);
    s.store.send(FileStateAction::fileInfoLoaded{N, p, info("100")}, [&](FileStateModel& m) {
        m.fileInfoCache.set(info("100"), cacheKey(p), kNow);
        m.loadingInfos.erase(N);
        m.fileStates.insert_or_assign(N, decided(added));
    });
    s.store.receiveEffect(updated(N, decided(added)), syncAfter());
}

TEST(FileStateReducer, ThreeWayOutcomesFillTheCachesAndFailuresOnlyTheGaps) {
    Script s(10);  // room for every outcome: one file record would allow two
    s.put(record("F", onDisk(p), h, o));
    const auto local = ResolvedFileRevision::local(p);
    // All three parts are set, since the local file and the origin have both moved away from the
    // head and the two changes collide.
    const FileState both(FileModification(ModificationState::modified), FileModification(ModificationState::modified), ConflictState::conflict);
    // No load was asked for beforehand: the outcome is taken in all the same. A conflict implies
    // that both sides differ from the head, so one result fills two diff entries, h against p and
    // h against o, and the conflict entry.
    s.store.send(FileStateAction::threeWayDiffLoaded{F, h, local, o, someDiff(), ThreeWayFileDiffState::conflict},
                 [&](FileStateModel& m) {
                     cacheDiff(m, diffStateCacheKey(h, p), FileDiffResult::success(FileDiffState::modified));
                     cacheDiff(m, diffStateCacheKey(h, o), FileDiffResult::success(FileDiffState::modified));
                     // The conflict is kept under the origin and the local file, not under the
                     // head.
                     m.conflictStateCache.set(ConflictState::conflict, diffStateCacheKey(o, p), kNow);
                     m.fileStates.insert_or_assign(F, decided(both));
                 });
    s.store.receiveEffect(updated(F, decided(both)), syncAfter());

    const auto o2 = repo("a.sketch", "3333333ccc");
    // A new origin leaves the outcome of h against p valid, while h against o2 is still unknown.
    s.put(record("F", onDisk(p), h, o2));
    // The failure is cached for the unknown pair alone and does not replace the success stored for
    // h against p. The file still shows the error, as its state needs both sides.
    s.store.send(FileStateAction::threeWayDiffLoadingFailed{F, h, local, o2, DiffError::broken()}, [&](FileStateModel& m) {
        cacheDiff(m, diffStateCacheKey(h, o2), FileDiffResult::failure(DiffError::broken()));
        m.fileStates.insert_or_assign(F, failed(FileStateError::diff(DiffError::broken())));
    });
    s.store.receiveEffect(updated(F, failed(FileStateError::diff(DiffError::broken()))), syncAfter());
    EXPECT_TRUE(s.store.state().diffStateCache.getNoMod(diffStateCacheKey(h, p))->isSuccess()) << "a cached outcome stays";
}

TEST(FileStateReducer, DownloadsAndNewLocalPointersOnlyMoveCacheEntries) {
    const auto pr = disk("r.sketch", 20);
    const auto pr2 = disk("r.sketch", 21);
    FileStateModel initial;
    initial.fileInfoCache.set(info("1"), cacheKey(p), kNow);
    initial.fileInfoCache.set(info("2"), cacheKey(pr), kNow);
    // A failure and a success against the same origin, to show below that one is dropped and the
    // other moved when the local pointer changes.
    cacheDiff(initial, diffStateCacheKey(o, p), FileDiffResult::failure(DiffError::broken()));
    cacheDiff(initial, diffStateCacheKey(o, pr), FileDiffResult::success(FileDiffState::modified));
    Script s(2, {}, initial);
    s.put(record("F", onDisk(p), h, o));
    s.put(record("R", onDisk(pr), {}, o));
    s.put(record("X", onDisk(p2), {}, {}));

    // A file just downloaded from h is equal to it, so the outcome is cached as same without a
    // diff being run. None of the actions in this test decides a state or dispatches an effect.
    s.store.send(FileStateAction::fileDownloaded{F, h, p},
                 [&](FileStateModel& m) { cacheDiff(m, diffStateCacheKey(h, p), FileDiffResult::success(FileDiffState::same)); });
    // Neither head nor origin: nothing moves.
    s.store.send(FileStateAction::localFilePtrUpdated{FileId("X"), p, p2});
    // No head: only the outcome against the origin moves; the information stays.
    s.store.send(FileStateAction::localFilePtrUpdated{FileId("R"), pr, pr2}, [&](FileStateModel& m) {
        // The outcome keeps its value and changes its key from o against pr to o against pr2. The
        // information "2" stays under the old pointer pr.
        m.diffStateCache.removeValue(diffStateCacheKey(o, pr));
        cacheDiff(m, diffStateCacheKey(o, pr2), FileDiffResult::success(FileDiffState::modified));
    });
    // A head: the information and both outcomes move; a failure is dropped, not moved.
    s.store.send(FileStateAction::localFilePtrUpdated{F, p, p2}, [&](FileStateModel& m) {
        // Traced for F: information "1" goes from p to p2, and same goes from h against p to h
        // against p2. The failure of o against p is removed with nothing put under p2, so that
        // diff can be asked for again.
        m.fileInfoCache.removeValue(cacheKey(p));
        m.fileInfoCache.set(info("1"), cacheKey(p2), kNow);
        m.diffStateCache.removeValue(diffStateCacheKey(h, p));
        cacheDiff(m, diffStateCacheKey(h, p2), FileDiffResult::success(FileDiffState::same));
        m.diffStateCache.removeValue(diffStateCacheKey(o, p));
    });
    // A file without a record: nothing.
    s.store.send(FileStateAction::localFilePtrUpdated{FileId("none"), p2, p});
}

TEST(FileStateReducer, AVersionMismatchIsAskedForAgainOnceThenShownAsTheError) {
    // The locator knows version 101.2, the second one named by the mismatch below, so a retry has
    // a chance to succeed.
    Script s(2, {"101.2"});
    s.put(record("F", onDisk(p), h, h));
    const auto key = diffStateCacheKey(h, p);
    const auto mismatch = DiffError::versionMismatch(info("90"), info("101.2"));
    s.store.send(FileStateAction::fileStateUpdateNeeded{F}, [&](FileStateModel& m) {
        m.loadingDiffs[F] = key;
        m.fileStates.insert_or_assign(F, FileStateLoadable::loading());
    });
    s.store.skipEffects();

    // The expected application is installed: the failure leaves the cache and the diff is asked again.
    s.store.send(FileStateAction::diffLoadingFailed{F, h, ResolvedFileRevision::local(p), mismatch},
                 [&](FileStateModel& m) { m.versionMismatchChecked.insert(key); });
    // The load in flight has the same key as the failed one, so loadingDiffs is not written and no
    // cancellation goes out. The key put in versionMismatchChecked is what stops a third attempt.
    s.store.receiveEffect(Effect::loadDiff{F, h, ResolvedFileRevision::local(p)}, background());
    s.store.receiveEffect(loading(F), syncAfter());

    // The same failure again is the file's error; the locator is not asked again.
    s.store.send(FileStateAction::diffLoadingFailed{F, h, ResolvedFileRevision::local(p), mismatch}, [&](FileStateModel& m) {
        // With the key already checked, the mismatch is treated like any other failure: cached,
        // and shown as the file's error.
        cacheDiff(m, key, FileDiffResult::failure(mismatch));
        m.loadingDiffs.erase(F);
        m.fileStates.insert_or_assign(F, failed(FileStateError::diff(mismatch)));
    });
    s.store.receiveEffect(updated(F, failed(FileStateError::diff(mismatch))), syncAfter());
    // Answered from the cached failure: no load, no write, just the announcement.
    s.store.send(FileStateAction::fileStateUpdateNeeded{F});
    s.store.receiveEffect(updated(F, failed(FileStateError::diff(mismatch))), syncAfter());
    // Two failures and a further update led to one question to the locator.
    EXPECT_EQ(s.locator->asked.load(), 1);
}

// A rename keeps a document's size and time, which its local revision's key is made of: a diff that
// failed at a path the record has since left (the document had moved on) is asked again at the new
// path; one that failed where the record still is stays the file's error.
TEST(FileStateReducer, ADiffThatFailedAtAPathTheRecordLeftIsAskedAgainAtItsNewPath) {
    Script s;
    // The same number at two paths, which gives equal keys. The key alone therefore cannot tell
    // which path a result belongs to.
    const auto before = disk("moving.sketch", 10), after = disk("a.sketch", 10);
    const auto key = diffStateCacheKey(h, after);
    ASSERT_EQ(diffStateCacheKey(h, before), key) << "the rename keeps the key";
    const auto gone = DiffError::broken();
    s.put(record("F", onDisk(before), h, h));
    s.store.send(FileStateAction::fileStateUpdateNeeded{F}, [&](FileStateModel& m) {
        m.loadingDiffs[F] = key;
        m.fileStates.insert_or_assign(F, FileStateLoadable::loading());
    });
    s.store.skipEffects();

    s.put(record("F", onDisk(after), h, h));
    // Nothing is written: the failure is not cached, and the file goes on loading under the same
    // key. Caching it would show the error of the old path for the document at the new one, as
    // both share the key.
    s.store.send(FileStateAction::diffLoadingFailed{F, h, ResolvedFileRevision::local(before), gone});
    s.store.receiveEffect(Effect::loadDiff{F, h, ResolvedFileRevision::local(after)}, background());
    s.store.receiveEffect(loading(F), syncAfter());

    // This time the failed path is the one the record has, so the failure is final and is cached.
    s.store.send(FileStateAction::diffLoadingFailed{F, h, ResolvedFileRevision::local(after), gone}, [&](FileStateModel& m) {
        cacheDiff(m, key, FileDiffResult::failure(gone));
        m.loadingDiffs.erase(F);
        m.fileStates.insert_or_assign(F, failed(FileStateError::diff(gone)));
    });
    s.store.receiveEffect(updated(F, failed(FileStateError::diff(gone))), syncAfter());
}

TEST(FileStateReducer, WithoutFileRecordsOrMultiplierEveryWriteHasNoLimit) {
    // Both give a product of 0: multiplier 0, and multiplier 3 times no records. A limit of 0
    // means no limit, so the entry written below is kept and not evicted.
    for (int multiplier : {0, 3}) {
        Script s(multiplier);
        s.store.send(FileStateAction::fileDownloaded{F, h, p},
                     [&](FileStateModel& m) { cacheDiff(m, diffStateCacheKey(h, p), FileDiffResult::success(FileDiffState::same)); });
        EXPECT_EQ(s.store.state().diffStateCache.limit(), 0u);
    }
}

}  // namespace file_state_reducer_tests
