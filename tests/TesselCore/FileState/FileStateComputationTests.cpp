/*
 * Runs genFileState over a table of file records and checks what it decides, or which input it
 * says is missing. A row's setups fill an empty FileStateModel with diffs, conflict verdicts, file
 * information or mismatch marks, and the call reads them together with the record, an optional
 * handed-in result and a fixed locator. The outcome is flattened to one line of text, and the
 * expected line is built by the same JSON coding, so a row compares whole values as strings.
 * Assertion messages, locator lookups and the two extra marks on the outcome are compared beside
 * it. Two shorter tests cover the missing-input error and path spelling.
 */
#include <gtest/gtest.h>

#include <functional>

#include <tesselcore/FileState/FileStateComputation.h>

#include "AssertCapture.h"
#include "FileStateFixtures.h"

namespace file_state_computation_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;

// The rows put h in the head position and o or oMoved in the origin position. oMoved has the
// revision of o under another path, and pMoved differs from p in size as well as path, so the two
// disk copies have different cache keys.
const RepoFilePtr h = repo("a.sketch", "1111111aaa");
const RepoFilePtr o = repo("a.sketch", "2222222bbb");
const RepoFilePtr oMoved = repo("b.sketch", "2222222bbb");
const fundix::LocalFilePtr p = disk("a.sketch", 10);
const fundix::LocalFilePtr pMoved = disk("c.sketch", 11);

using Setup = std::function<void(FileStateModel&)>;

// The key is computed when the setup runs, from h to the given disk copy. A row whose record holds
// pMoved has to pass pMoved here too, or the diff is stored under a key that the computation does
// not look up.
Setup localDiff(FileDiffResult outcome, const fundix::LocalFilePtr& on = p) {
    return [outcome, on](FileStateModel& m) { m.diffStateCache.set(outcome, diffStateCacheKey(h, on), kNow); };
}
// The key takes the remote revision first and h second, the reverse of the direction in the
// needDiff line for the same pair, which reads from h to the remote.
Setup remoteDiff(FileDiffResult outcome, const RepoFilePtr& to = o) {
    return [outcome, to](FileStateModel& m) { m.diffStateCache.set(outcome, diffStateCacheKey(to, h), kNow); };
}
// The diff of the remote's revision against the document on disk.
Setup originDiff(FileDiffResult outcome) {
    return [outcome](FileStateModel& m) { m.diffStateCache.set(outcome, diffStateCacheKey(o, p), kNow); };
}
// Uses the same key as originDiff but another table, so a row can supply the verdict on the origin
// and the disk copy without supplying their diff.
Setup conflictCached(ConflictState c) {
    return [c](FileStateModel& m) { m.conflictStateCache.set(c, diffStateCacheKey(o, p), kNow); };
}
// Information is keyed by the disk copy alone, without a second revision, since it describes one
// document and not a pair.
Setup infoCached(const fundix::LocalFilePtr& on = p) {
    return [on](FileStateModel& m) { m.fileInfoCache.set(info("100"), cacheKey(on), kNow); };
}
// Marks a pair as already looked into, which is how a row starts in the situation after an earlier
// lookup for that pair.
Setup checked(DiffStateCacheKey key) {
    return [key](FileStateModel& m) { m.versionMismatchChecked.insert(key); };
}
FileDiffResult same() { return FileDiffResult::success(FileDiffState::same); }
FileDiffResult modified() { return FileDiffResult::success(FileDiffState::modified); }
FileDiffResult failure(DiffError e) { return FileDiffResult::failure(std::move(e)); }
// The first information is fixed at version 90, and rows vary the expected one. Passing nullopt
// gives a mismatch that names no version to look for.
DiffError mismatch(std::optional<FileInfo> expected) { return DiffError::versionMismatch(info("90"), std::move(expected)); }

// The pair is the old path followed by the new one: {"a.sketch", "c.sketch"} is a move from
// a.sketch to c.sketch. ModificationState::none together with a pair describes a file that moved
// with its content unchanged.
FileModification side(ModificationState m, std::optional<std::pair<std::string, std::string>> rename = std::nullopt) {
    if (!rename) return FileModification(m);
    return FileModification(m, Rename(fundix::FilePath(rename->first), fundix::FilePath(rename->second)));
}
// The prefixes "state ", "error ", "diff " and "info " must match those in describe, because rows
// compare the finished strings.
std::string state(std::optional<FileModification> local, std::optional<FileModification> remote, std::optional<ConflictState> c = std::nullopt) {
    return "state " + fundix::toJson(FileState(std::move(local), std::move(remote), c)).dump();
}
std::string error(FileStateError e) { return "error " + fundix::toJson(e).dump(); }
// Revisions are written as their cache keys, so a request for the right path but another disk
// size, such as 11 in place of 10, gives a different line.
std::string needDiff(const RepoFilePtr& from, const ResolvedFileRevision& to) {
    return "diff " + from.cacheKey().rawValue + " -> " + to.cacheKey().rawValue;
}
std::string needInfo(const fundix::LocalFilePtr& on) { return "info " + cacheKey(on).rawValue; }

// The result is nested: the outer value means the computation finished, with either a state or the
// file's own error inside it, and the outer error means an input is missing. The inner error is
// read only after the inner value turned out to be null. The last line takes the remaining
// alternative with std::get, so a further kind of missing input needs its own branch before it.
std::string describe(const GenFileStateOutcome& outcome) {
    if (const auto* decided = outcome.result.value()) {
        if (const auto* s = decided->value()) return "state " + fundix::toJson(*s).dump();
        return "error " + fundix::toJson(*decided->error()).dump();
    }
    const auto& missing = outcome.result.error()->value;
    if (const auto* d = std::get_if<GenFileStateError::diffNeeded>(&missing)) return needDiff(d->from, d->to);
    return "info " + std::get<GenFileStateError::fileInfoNeeded>(missing).revision.cacheKey().rawValue;
}

// Gives a modification the spelling it has inside the assertion messages that rows expect.
std::string text(const FileModification& m) { return fundix::toJson(m).dump(); }

// Rows are initialized by position, so a new field belongs at the end with a default. Inserting
// one in the middle would shift the values of the longer rows.
struct Case {
    const char* name;
    fundix::Box<_File> file;
    std::vector<Setup> setup;
    std::string expected;
    // The assertion messages the row must raise, compared in full and in order. The empty default
    // therefore demands that the computation raises none.
    std::vector<std::string> reports = {};
    // A result passed straight to genFileState. It takes precedence over fileInfoCache: with
    // version 100 cached and a broken result handed in, the row expects the broken error.
    std::optional<FileInfoResult> handedIn = std::nullopt;
    // A version at or above the expected one leads to a new request for the diff: 101.2 satisfies
    // 101.2 and 102 satisfies 101, while 101.1 does not satisfy 101.2 and the mismatch stays the
    // file's error.
    std::vector<std::string> installed = {};  // versions of the expected application
    // Stays 0 for a pair already marked as checked and for a mismatch without an expected version,
    // even when a suitable application is installed.
    int lookups = 0;                          // how often the locator is asked
    // Also true when the lookup finds just older versions, because the pair has been looked into
    // whatever the answer was.
    bool marksChecked = false;                // the outcome names a version mismatch it looked into
    // Expected when a file without a head has a disk copy equal to the origin. The state then has
    // no modification on either side, so this mark is what tells it apart from an untouched file.
    bool holdsOrigin = false;                 // the outcome names the document as the remote's revision
};

TEST(FileStateComputation, DecidesEveryRowOfBothSides) {
    const auto removedLocally = side(ModificationState::removed);
    const auto addedLocally = side(ModificationState::added);
    const std::string fileA = "F \"a.sketch\"";
    // With both h and o present, the local diff is needed before the remote one, and its failure
    // settles the file even if the remote diff is cached. Without a head, a disk copy at the
    // origin's own path a.sketch is compared with the origin, and an equal result settles the file
    // with no information cached. At c.sketch there is no such comparison, and file information is
    // requested instead.
    const std::vector<Case> cases = {
        // The local side.
        {"on disk, not in head, no information", record("F", onDisk(p), {}, {}), {}, needInfo(p)},
        {"on disk, not in head, information cached", record("F", onDisk(p), {}, {}), {infoCached()}, state(addedLocally, {})},
        {"a handed-in failure wins over the cache", record("F", onDisk(p), {}, {}), {infoCached()},
         error(FileStateError::fileInfo(FileInfoError::broken)), {}, FileInfoResult::failure(FileInfoError::broken)},
        {"on disk and in head, no diff", record("F", onDisk(p), h, h), {}, needDiff(h, ResolvedFileRevision::local(p))},
        {"both diffs missing: the local one first", record("F", onDisk(p), h, o), {}, needDiff(h, ResolvedFileRevision::local(p))},
        {"same content at the same path", record("F", onDisk(p), h, h), {localDiff(same())}, state({}, {})},
        {"same content elsewhere: a rename only", record("F", onDisk(pMoved), h, h), {localDiff(same(), pMoved)},
         state(side(ModificationState::none, {{"a.sketch", "c.sketch"}}), {})},
        {"modified", record("F", onDisk(p), h, h), {localDiff(modified())}, state(side(ModificationState::modified), {})},
        {"modified and moved", record("F", onDisk(pMoved), h, h), {localDiff(modified(), pMoved)},
         state(side(ModificationState::modified, {{"a.sketch", "c.sketch"}}), {})},
        {"a failed local diff is the file's error, whatever the remote side", record("F", onDisk(p), h, o),
         {localDiff(failure(DiffError::broken())), remoteDiff(modified())}, error(FileStateError::diff(DiffError::broken()))},
        {"a path without a file, in head: removed", record("F", pathOnly("a.sketch"), h, h), {}, state(removedLocally, {})},
        {"a path without a file, not in head", record("F", pathOnly("a.sketch"), {}, {}), {}, state({}, {})},
        {"no local copy, in head", record("F", {}, h, h), {}, state({}, {})},
        {"nothing anywhere", record("F", {}, {}, {}), {}, state({}, {})},
        // The remote side.
        {"added remotely", record("F", {}, {}, o), {}, state({}, side(ModificationState::added))},
        {"added remotely and on disk, not compared yet", record("F", onDisk(p), {}, o), {infoCached()}, needDiff(o, ResolvedFileRevision::local(p))},
        {"added remotely and on disk, the same: the remote's revision downloaded", record("F", onDisk(p), {}, o), {originDiff(same())},
         state({}, {}), {}, std::nullopt, {}, 0, false, true},
        {"added remotely and elsewhere on disk: no comparison", record("F", onDisk(pMoved), {}, o), {}, needInfo(pMoved)},
        {"added remotely while another document is on disk", record("F", onDisk(p), {}, o), {infoCached(), originDiff(modified())},
         state(addedLocally, side(ModificationState::added)),
         {"File added on remote side shouldn't have any modifications locally (has " + text(addedLocally) + "). File: " + fileA +
          " at 2222222bbb"}},
        {"removed remotely, untouched locally", record("F", {}, h, {}), {}, state({}, removedLocally)},
        {"removed remotely, modified locally", record("F", onDisk(p), h, {}), {localDiff(modified())},
         state(side(ModificationState::modified), removedLocally, ConflictState::conflict)},
        {"removed remotely, renamed locally", record("F", onDisk(pMoved), h, {}), {localDiff(same(), pMoved)},
         state(side(ModificationState::none, {{"a.sketch", "c.sketch"}}), removedLocally, ConflictState::noConflict)},
        {"removed on both sides", record("F", pathOnly("a.sketch"), h, {}), {}, state(removedLocally, removedLocally, ConflictState::conflict),
         {"File removed on remote side has invalid local modification (" + text(removedLocally) + "). File: " + fileA + " head at 1111111aaa"}},
        {"head equals origin", record("F", onDisk(p), h, h), {localDiff(modified())}, state(side(ModificationState::modified), {})},
        {"no remote diff, flagged unmodified", record("F", {}, h, o, false), {}, state({}, {})},
        {"no remote diff, flagged modified", record("F", {}, h, o, true), {}, state({}, side(ModificationState::modified))},
        {"no remote diff and no flag", record("F", {}, h, o), {}, needDiff(h, ResolvedFileRevision::remote(o)), {""}},
        {"both modified, no verdict cached", record("F", onDisk(p), h, o), {localDiff(modified()), remoteDiff(modified())},
         state(side(ModificationState::modified), side(ModificationState::modified))},
        {"both modified, conflict cached", record("F", onDisk(p), h, o),
         {localDiff(modified()), remoteDiff(modified()), conflictCached(ConflictState::conflict)},
         state(side(ModificationState::modified), side(ModificationState::modified), ConflictState::conflict)},
        {"modified remotely, removed locally", record("F", pathOnly("a.sketch"), h, o), {remoteDiff(modified())},
         state(removedLocally, side(ModificationState::modified), ConflictState::noConflict)},
        {"modified remotely, renamed locally", record("F", onDisk(pMoved), h, o), {localDiff(same(), pMoved), remoteDiff(modified())},
         state(side(ModificationState::none, {{"a.sketch", "c.sketch"}}), side(ModificationState::modified), ConflictState::noConflict)},
        {"modified and moved remotely", record("F", {}, h, oMoved), {remoteDiff(modified(), oMoved)},
         state({}, side(ModificationState::modified, {{"a.sketch", "b.sketch"}}))},
        {"moved remotely only", record("F", {}, h, oMoved), {remoteDiff(same(), oMoved)},
         state({}, side(ModificationState::none, {{"a.sketch", "b.sketch"}}))},
        {"moved remotely, modified locally", record("F", onDisk(p), h, oMoved), {localDiff(modified()), remoteDiff(same(), oMoved)},
         state(side(ModificationState::modified), side(ModificationState::none, {{"a.sketch", "b.sketch"}}), ConflictState::noConflict)},
        {"a failed remote diff", record("F", {}, h, o), {remoteDiff(failure(DiffError::duplicatedLayers()))},
         error(FileStateError::diff(DiffError::duplicatedLayers()))},
        // The version-mismatch rule.
        {"mismatch, expected application installed at that version", record("F", onDisk(p), h, h), {localDiff(failure(mismatch(info("101.2"))))},
         needDiff(h, ResolvedFileRevision::local(p)), {}, std::nullopt, {"99", "101.2"}, 1, true},
        {"mismatch, only older versions installed", record("F", onDisk(p), h, h), {localDiff(failure(mismatch(info("101.2"))))},
         error(FileStateError::diff(mismatch(info("101.2")))), {}, std::nullopt, {"101.1"}, 1, true},
        {"mismatch already looked into: no second lookup", record("F", onDisk(p), h, h),
         {localDiff(failure(mismatch(info("101.2")))), checked(diffStateCacheKey(h, p))}, error(FileStateError::diff(mismatch(info("101.2")))),
         {}, std::nullopt, {"101.2"}, 0},
        {"mismatch without an expected version", record("F", onDisk(p), h, h), {localDiff(failure(mismatch(std::nullopt)))},
         error(FileStateError::diff(mismatch(std::nullopt))), {}, std::nullopt, {"200"}, 0},
        {"remote mismatch, application installed", record("F", {}, h, o), {remoteDiff(failure(mismatch(info("101"))))},
         needDiff(h, ResolvedFileRevision::remote(o)), {}, std::nullopt, {"102"}, 1, true},
    };
    // The model, capture and locator are built anew for each row, so cached entries, messages and
    // lookup counts cannot carry over and rows can be reordered freely.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::AssertCapture capture;
        FileStateModel model;
        for (const auto& s : c.setup) s(model);
        // The test keeps its own reference because the environment takes the locator as a pointer
        // to const, and the lookup count is read after the call.
        auto locator = std::make_shared<FixedLocator>(c.installed);
        auto outcome = genFileState(model, c.file, c.handedIn, environment(locator));
        EXPECT_EQ(describe(outcome), c.expected);
        EXPECT_EQ(capture.messages(), c.reports);
        EXPECT_EQ(locator->asked.load(), c.lookups);
        // These two checks compare presence only; which pair or document the outcome names is not
        // examined here.
        EXPECT_EQ(outcome.versionMismatchChecked.has_value(), c.marksChecked);
        EXPECT_EQ(outcome.holdsOrigin.has_value(), c.holdsOrigin);
    }
}

// A missing input is an error of the family with the platform's defaults: the case's number as its
// code, no user information, and carried it compares by case.
TEST(FileStateComputation, AMissingInputIsAnErrorOfTheFamily) {
    // Converting to fundix::Error hides the concrete type, so the checks below see what a caller
    // holding a general error would see.
    const fundix::Error diff = GenFileStateError(GenFileStateError::diffNeeded{h, ResolvedFileRevision::local(p)});
    const fundix::Error info = GenFileStateError(GenFileStateError::fileInfoNeeded{ResolvedFileRevision::local(p)});
    EXPECT_EQ(diff.code(), 0);
    EXPECT_EQ(info.code(), 1);
    EXPECT_EQ(diff.userInfo(), fundix::Json::object());
    // Only the tail of the description is matched, which leaves the wording before the code free
    // to change.
    EXPECT_NE(diff.description().find(" error 0."), std::string::npos) << diff.description();
    // The payload differs in both revisions, h to the disk copy against o to h, and the errors are
    // still equal because the case is the same.
    EXPECT_EQ(diff, fundix::Error(GenFileStateError(GenFileStateError::diffNeeded{o, ResolvedFileRevision::remote(h)})));
    EXPECT_NE(diff, info);
}

// The repository, the disk and the editor may spell one name in different normal forms: one path in
// two spellings is the same path, not a rename, on either side.
TEST(FileStateComputation, OnePathInTwoNormalFormsIsNoRename) {
    // The head spells the last letter as e followed by a combining accent, while the origin and
    // the disk copy use the single composed character. The strings differ byte for byte although
    // they name one path.
    const RepoFilePtr head = repo("Cafe\u0301.sketch", "1111111aaa");
    const RepoFilePtr origin = repo("Caf\u00e9.sketch", "2222222bbb");
    const fundix::LocalFilePtr local = disk("Caf\u00e9.sketch", 10);
    FileStateModel model;
    // Both diffs are cached as same, so neither content nor a missing input can decide the
    // outcome. A plain byte comparison of the paths would show up here as a rename on both sides.
    model.diffStateCache.set(same(), diffStateCacheKey(head, local), kNow);
    model.diffStateCache.set(same(), diffStateCacheKey(origin, head), kNow);
    auto outcome = genFileState(model, record("F", onDisk(local), head, origin), std::nullopt, environment(std::make_shared<FixedLocator>()));
    EXPECT_EQ(describe(outcome), state({}, {}));
}

}  // namespace file_state_computation_tests
