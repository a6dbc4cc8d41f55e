// Every key set and name enumeration of the state core: its texts in case order, a case only from its
// exact text, and the coder writing exactly those texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include <fundix/CaseTexts.h>
#include <fundix/PlatformError.h>
#include <store/ActionCoding.h>
#include <tesselcore/AutoGetActions.h>
#include <tesselcore/FileActions/ChainedFileAction.h>
#include <tesselcore/FileActions/FileActionReducerAction.h>
#include <tesselcore/FileActions/DownloadRecords.h>
#include <tesselcore/FileReducer.h>
#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/FileState/FileStateEffect.h>
#include <tesselcore/Folders/FSEventAction.h>
#include <tesselcore/Ghosts/GhostFileModel.h>
#include <tesselcore/Loaders/CheckmarksError.h>
#include <tesselcore/Loaders/LoaderJobs.h>
#include <tesselcore/Loaders/PreviewError.h>
#include <tesselcore/Loaders/PreviewReducer.h>
#include <tesselcore/Merge/MergeItemReducerAction.h>
#include <tesselcore/Sync/SyncActions.h>
#include <tesselcore/Sync/SyncError.h>
#include <tesselcore/Sync/SyncItemReducerAction.h>

#include "FileState/FileStateFixtures.h"

namespace key_set_tests {

using namespace tesselcore;
using fundix::Json;
using tessel::FileId;
using Texts = std::vector<std::string>;

// What the one interface gives for an enumeration of texts, gathered so that sets of different types
// share one table.
struct TextSet {
    // Shown in the trace of a failed check, as the loops over the table share the same lines for
    // all sets.
    std::string name;
    // Spelled out by hand in the key set tables, so a changed text or a changed case order shows
    // up as a difference.
    Texts expected;
    Texts texts;                // each case's text, in case order
    bool roundTrips = true;     // each text gives its own case back
    Texts accepted;             // near-miss texts that nonetheless gave a case
    std::vector<Json> written;  // values encoded by the owner's coder
};

// Texts one edit away from `text`: other letter case, a blank added, the last letter gone.
Texts nearMisses(const std::string& text) {
    // For "name" this gives "", "name ", " name", "nam" and "Name". The text must not be empty,
    // since its first and last letters are used. A result may happen to be a real member of the
    // same set: "arg2" without its last letter is "arg", so callers have to leave members out.
    Texts out{"", text + " ", " " + text, text.substr(0, text.size() - 1)};
    std::string flipped = text;
    flipped[0] = static_cast<char>(std::isupper(flipped[0]) ? std::tolower(flipped[0]) : std::toupper(flipped[0]));
    out.push_back(flipped);
    return out;
}

// Collects what the enumeration's table does, without judging it; the tests compare the result.
// `refused` is taken by value because the near misses are added to the caller's extra texts.
template <class E>
TextSet textSet(std::string name, Texts expected, std::vector<Json> written, Texts refused = {}) {
    // The initializers follow the field order of TextSet: texts start empty, the round trip starts
    // true and accepted starts empty.
    TextSet set{std::move(name), std::move(expected), {}, true, {}, std::move(written)};
    for (std::size_t i = 0; i < fundix::caseTextTable<E>.texts.size(); ++i) {
        // The index is turned into the case directly, so the table must list its texts in the
        // order of the cases, counted from zero.
        const auto c = static_cast<E>(i);
        set.texts.emplace_back(fundix::stringValue(c));
        // Once one text fails to give its own case back, the result stays false for the rest of
        // the loop.
        set.roundTrips = set.roundTrips && fundix::caseOfText<E>(set.texts.back()) == c;
        for (const auto& near : nearMisses(set.texts.back())) refused.push_back(near);
    }
    // Runs after the loop above because it needs the complete list of texts: a near miss that is
    // itself a member, such as "arg" made from "arg2", is rightly accepted and must not be
    // recorded.
    for (const auto& text : refused)
        if (fundix::caseOfText<E>(text) && std::find(set.texts.begin(), set.texts.end(), text) == set.texts.end())
            set.accepted.push_back(text);
    return set;
}

// Returns the keys in the order in which the object yields them, which inSetOrder then compares
// with the case order.
Texts keysOf(const Json& object) {
    Texts keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Whether `keys` appear in `set` in the same order (every key a member of the set).
bool inSetOrder(const Texts& keys, const Texts& set) {
    // Searches forward only, stepping past each match. Against {"name", "error", "arg", "arg2"},
    // the keys "name", "arg" are found at 0 and 2 and pass, while "arg", "name" fail because the
    // second search starts at 3. A repeated key fails for the same reason, and an empty list
    // passes.
    auto at = set.begin();
    for (const auto& key : keys) {
        at = std::find(at, set.end(), key);
        if (at == set.end()) return false;
        ++at;
    }
    return true;
}

// Some error to put inside the cases that wrap one; the tests look at the keys and names around
// it, not at its content.
fundix::Error anError() { return fundix::PlatformError("Domain", 7); }

// Makes a model with one running job under id "A", so that there is something to encode for
// "running". It fits records whose `running` map takes a LoaderJob by FileId; the download and
// scan models hold other values and are built by hand in the test.
struct Jobs {
    template <class Record>
    static Record one() {
        Record record;
        record.running.emplace(FileId("A"), LoaderJob::make());
        return record;
    }
};

// Ties three things together for each key set: its list of texts, the lookup from text to case,
// and the keys that really appear when values of the owning type are encoded.
TEST(KeySets, TextsInCaseOrderOnlyFromTheExactTextAndTheCoderWritesExactlyThem) {
    // The job records and the ghost state write their running mark only under the thread's flag.
    fundix::EncodingFullStateScope full;
    GetFileModel downloads;
    downloads.running.emplace(FileId("A"), GetFileModel::DownloadState{{GetFileModel::ProgressKind::waiting}, true, [] {}});
    FSEventState scans;
    // Scans are keyed by branch, not by file, and have their own state type.
    scans.runningScans.emplace(tessel::BranchId("B"), FSEventState::UpdateState{{}, [] {}, nullptr});
    const Texts running{"running"};

    // The sample values are encoded while this table is being built, so the full-state scope has
    // to be in force before it. A row's samples need not each write every key, but together they
    // must: a key set that gains a case needs a sample that writes it.
    const std::vector<TextSet> sets = {
        textSet<ChainedFileAction::CodingKeys>(
            "ChainedFileAction.CodingKeys", {"name", "path", "diff", "selection"},
            {fundix::toJson(ChainedFileAction::merge(filestate_fixtures::someDiff(), tessel::SelectionModel())),
             fundix::toJson(ChainedFileAction::renameTo(fundix::FilePath("a.sketch"))), fundix::toJson(ChainedFileAction::get())}),
        textSet<DiffModel::CodingKeys>("DiffModel.CodingKeys", running, {fundix::toJson(Jobs::one<DiffModel>())}),
        textSet<ThreeWayDiffModel::CodingKeys>("ThreeWayDiffModel.CodingKeys", running, {fundix::toJson(Jobs::one<ThreeWayDiffModel>())}),
        textSet<FileInfoState::CodingKeys>("FileInfoState.CodingKeys", running, {fundix::toJson(Jobs::one<FileInfoState>())}),
        textSet<FastDiffModel::CodingKeys>("FastDiffModel.CodingKeys", running, {fundix::toJson(Jobs::one<FastDiffModel>())}),
        textSet<PreviewModel::CodingKeys>("PreviewModel.CodingKeys", running, {fundix::toJson(Jobs::one<PreviewModel>())}),
        textSet<CheckmarksModel::CodingKeys>("CheckmarksModel.CodingKeys", running, {fundix::toJson(Jobs::one<CheckmarksModel>())}),
        textSet<GetFileModel::CodingKeys>("GetFileModel.CodingKeys", running, {fundix::toJson(downloads)}),
        textSet<FSEventState::CodingKeys>("FSEventState.CodingKeys", running, {fundix::toJson(scans)}),
        textSet<CheckmarksError::CodingKeys>("CheckmarksError.CodingKeys", {"name", "error"},
                                             {fundix::toJson(CheckmarksError::other(anError()))}),
        textSet<PreviewError::CodingKeys>("PreviewError.CodingKeys", {"name", "error"}, {fundix::toJson(PreviewError::other(anError()))}),
        textSet<GetFileError::CodingKeys>("GetFileError.CodingKeys", {"name", "path", "error"},
                                          {fundix::toJson(GetFileError::cancelled()), fundix::toJson(GetFileError::fileExists(fundix::FilePath("a"))),
                                           fundix::toJson(GetFileError::other(anError()))}),
        textSet<GhostFileModel::CodingKeys>("GhostFileModel.CodingKeys", {"ghostFiles", "ghostPaths"}, {fundix::toJson(GhostFileModel())}),
        textSet<GhostFileModel::GhostState::CodingKeys>("GhostFileModel.GhostState.CodingKeys", {"bookmark", "isRunning"},
                                                        {fundix::toJson(GhostFileModel::GhostState{std::nullopt, [] {}})}),
        textSet<ProgressModel::CodingKeys>("ProgressModel.CodingKeys", {"fractionCompleted", "description"},
                                           {fundix::toJson(ProgressModel(0.5, "Getting")), fundix::toJson(ProgressModel(-1))}),
        textSet<SyncError::CodingKeys>("SyncError.CodingKeys", {"name", "error", "arg", "arg2"},
                                       {fundix::toJson(SyncError::other(anError())), fundix::toJson(SyncError::conflict({"a", "b"})),
                                        fundix::toJson(SyncError::fileExistsAtDestination(std::nullopt, fundix::FilePath("b"))),
                                        fundix::toJson(SyncError::aborted())}),
    };
    for (const TextSet& set : sets) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.texts, set.expected);
        EXPECT_TRUE(set.roundTrips);
        // Prints the wrongly accepted texts themselves on failure, which a plain yes or no would
        // not.
        EXPECT_EQ(set.accepted, Texts{});
        // Each value writes some of the keys, in the set's order; together they write all of them.
        Texts seen;
        // Checks the order within each value and gathers the distinct keys across the row.
        for (const Json& value : set.written) {
            EXPECT_TRUE(inSetOrder(keysOf(value), set.expected)) << value.dump();
            for (const auto& key : keysOf(value))
                if (std::find(seen.begin(), seen.end(), key) == seen.end()) seen.push_back(key);
        }
        // Across several values the keys are gathered in order of first appearance, which need not
        // be the case order. Both lists are therefore sorted, leaving only membership to compare:
        // a key never written and a key outside the set both fail.
        std::sort(seen.begin(), seen.end());
        Texts all = set.expected;
        std::sort(all.begin(), all.end());
        EXPECT_EQ(seen, all);
    }
}

// Here the key set and the coder are separate: the texts behave like those of the other sets, but
// none of them appears in an encoded effect. That is why this set has its own test and is not a
// row in the table above, which demands that its keys be written.
TEST(KeySets, TheMergeItemEffectKeysAreNamedButNeverWritten) {
    using K = MergeItemEffect::CodingKeys;
    const TextSet set = textSet<K>("MergeItemEffect.CodingKeys", {"action", "fileId"},
                                   {fundix::toJson(MergeItemEffect(MergeItemEffect::updateNameConflict{FileId("G")})),
                                    fundix::toJson(MergeItemEffect(MergeItemEffect::removeItem{FileId("G")}))});
    EXPECT_EQ(set.texts, set.expected);
    EXPECT_TRUE(set.roundTrips);
    EXPECT_EQ(set.accepted, Texts{});
    // Each key the coder did write must be unknown to the key set, so the lookup has to give
    // nothing.
    for (const Json& value : set.written)
        for (const auto& key : keysOf(value)) EXPECT_EQ(fundix::caseOfText<K>(key), std::nullopt) << value.dump();
    // The keys have no integer form. Zero is tried because it is the position of the first case,
    // which a lookup by index would accept.
    EXPECT_EQ(fundix::caseOfInt<K>(0), std::nullopt);
    EXPECT_EQ(fundix::keyDescription(K::action), R"(CodingKeys(stringValue: "action", intValue: nil))");
}

// Every case of a name enumeration as its own coder writes it.
template <class E>
std::vector<Json> eachCaseCoded() {
    std::vector<Json> out;
    // Encodes in case order, so that the result can be compared with the expected texts element by
    // element.
    for (std::size_t i = 0; i < fundix::caseTextTable<E>.texts.size(); ++i) out.push_back(fundix::toJson(static_cast<E>(i)));
    return out;
}

// Stricter than the key set test: the samples must write every name exactly once and in case
// order, not just cover the set.
TEST(NameEnumerations, TextsInCaseOrderOnlyFromTheExactTextAndTheCoderWritesThem) {
    using Postflight = DownloadFilesPostflightAction;
    // For types that encode as an object, the name is taken from its "name" member; at() throws if
    // that member is missing.
    const auto nameOf = [](const Json& object) { return object.at("name"); };
    // Names that have no direct coding in these rows are reached by encoding one value per case,
    // in case order; the others come from eachCaseCoded. The extra refused texts are plausible
    // confusions. GetFileError's factory is called fileExists but its name is "exists", so
    // "fileExists" must be refused, and "hasUncommitedChanges" is accepted only with that exact
    // spelling.
    const std::vector<TextSet> names = {
        textSet<ChainedFileAction::Name>(
            "ChainedFileAction.Name", {"get", "revert", "merge", "rename", "renameTo", "remove", "fix", "migrate"},
            {nameOf(fundix::toJson(ChainedFileAction::get())), nameOf(fundix::toJson(ChainedFileAction::revert())),
             nameOf(fundix::toJson(ChainedFileAction::merge(filestate_fixtures::someDiff(), std::nullopt))),
             nameOf(fundix::toJson(ChainedFileAction::rename())),
             nameOf(fundix::toJson(ChainedFileAction::renameTo(fundix::FilePath("a.sketch")))),
             nameOf(fundix::toJson(ChainedFileAction::remove())), nameOf(fundix::toJson(ChainedFileAction::fix())),
             nameOf(fundix::toJson(ChainedFileAction::migrate()))},
            {"download", "move"}),
        textSet<GetFileModel::ProgressKind>("GetFileModel.ProgressKind", {"waiting", "removing", "getting", "renaming", "merging"},
                                            eachCaseCoded<GetFileModel::ProgressKind>(), {"get", "downloading"}),
        textSet<SyncError::Name>("SyncError.Name",
                                 {"fileInfoError", "diffError", "repoError", "mergeError", "getFileError", "previewError",
                                  "noCommitMessage", "conflict", "noDiff", "noItems", "unsupportedAction", "noVisualChangeset",
                                  "aborted", "invalidState", "hasUncommitedChanges", "hasStashedChanges",
                                  "currentBranchRemovedRemotely", "branchRemovedRemotely", "fileExistsAtDestination", "other",
                                  "offline"},
                                 eachCaseCoded<SyncError::Name>(), {"hasUncommittedChanges", "cancelled"}),
        // Coded as the bare name; the case names themselves are no names.
        textSet<Postflight::Name>("DownloadFilesPostflightAction.Name", {"reveal", "back", "open"}, eachCaseCoded<Postflight::Name>(),
                                  {"revealInFinder", "backToSketch", "none", "action"}),
        textSet<CheckmarksError::Name>("CheckmarksError.Name", {"other"}, {nameOf(fundix::toJson(CheckmarksError::other(anError())))}),
        textSet<PreviewError::Name>("PreviewError.Name", {"other"}, {nameOf(fundix::toJson(PreviewError::other(anError())))}),
        textSet<GetFileError::Name>("GetFileError.Name", {"cancel", "exists", "conflict", "other"},
                                    {nameOf(fundix::toJson(GetFileError::cancelled())),
                                     nameOf(fundix::toJson(GetFileError::fileExists(fundix::FilePath("a")))),
                                     nameOf(fundix::toJson(GetFileError::nameConflict(fundix::FilePath("a")))),
                                     nameOf(fundix::toJson(GetFileError::other(anError())))},
                                    {"cancelled", "fileExists", "nameConflict"}),
    };
    for (const TextSet& set : names) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.texts, set.expected);
        EXPECT_TRUE(set.roundTrips);
        EXPECT_EQ(set.accepted, Texts{});
        Texts written;
        // get<std::string>() throws for anything but a string, so a name encoded in another form
        // cannot slip through.
        for (const Json& value : set.written) written.push_back(value.get<std::string>());
        EXPECT_EQ(written, set.expected);
    }
    // The names follow the coding's order; the error's code keeps following the order of its cases.
    EXPECT_EQ(fundix::PlatformError::from(GetFileError::fileExists(fundix::FilePath("a"))).code(), 0);
    // The two orders differ: "cancel" is first among the names yet its code is 3, while "exists"
    // is second and has code 0. Neither number may be derived from the other.
    EXPECT_EQ(fundix::PlatformError::from(GetFileError::cancelled()).code(), 3);
    // Those coded as their bare text read it back; another text is corrupted data.
    EXPECT_EQ(fundix::fromJson<SyncError::Name>(Json("hasUncommitedChanges")), SyncError::Name::hasUncommitedChanges);
    EXPECT_EQ(fundix::fromJson<GetFileModel::ProgressKind>(Json("merging")), GetFileModel::ProgressKind::merging);
    EXPECT_EQ(fundix::fromJson<ChainedFileAction::Name>(Json("renameTo")), ChainedFileAction::Name::renameTo);
    // The text and the case identifier differ here, so the text decides: "back" gives
    // backToSketch.
    EXPECT_EQ(fundix::fromJson<Postflight::Name>(Json("back")), Postflight::Name::backToSketch);
    // A postflight of a name is coded as that name.
    EXPECT_EQ(fundix::toJson(Postflight::revealInFinder()), fundix::toJson(Postflight::Name::revealInFinder));
    // None of these belongs to any of the four enumerations: "Get" differs from "get" in letter
    // case, "cancel" is a name of GetFileError only, and "downloading" is in none of them.
    // Decoding must throw instead of choosing a default case.
    for (const auto& wrong : {Json("Get"), Json("cancel"), Json("downloading")}) {
        EXPECT_THROW(fundix::fromJson<ChainedFileAction::Name>(wrong), fundix::DecodingError) << wrong.dump();
        EXPECT_THROW(fundix::fromJson<SyncError::Name>(wrong), fundix::DecodingError) << wrong.dump();
        EXPECT_THROW(fundix::fromJson<GetFileModel::ProgressKind>(wrong), fundix::DecodingError) << wrong.dump();
        EXPECT_THROW(fundix::fromJson<Postflight::Name>(wrong), fundix::DecodingError) << wrong.dump();
    }
}

// The case names of an action or effect as their own coder writes and reads them: the bare text,
// read back only from exactly that text.
template <class A>
TextSet actionNames(std::string name) {
    using Name = typename A::Name;
    // The expected names come from the action's own list of cases, while the texts come from the
    // coder, so the comparison shows whether the two agree.
    const auto& names = store::caseNames<A>();
    TextSet set{std::move(name), Texts(names.begin(), names.end()), {}, true, {}, {}};
    // Begins with two words to refuse for each type; if one of them is a real name of the type,
    // the loop below skips it.
    Texts refused{"name", "arg"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto c = static_cast<Name>(i);
        set.written.push_back(fundix::toJson(c));
        // A name encoded as something other than a string is kept as its dumped JSON. It then
        // shows up as a difference from the expected text, where a direct conversion would throw
        // and end the whole test.
        set.texts.push_back(set.written.back().is_string() ? set.written.back().get<std::string>() : set.written.back().dump());
        // A refused text counts as a failed round trip, so the remaining cases and types are still
        // examined.
        try {
            set.roundTrips = set.roundTrips && fundix::fromJson<Name>(set.written.back()) == c;
        } catch (const fundix::DecodingError&) {
            set.roundTrips = false;
        }
        // Made from the listed name and not from the encoded text, which might be a dump of some
        // other JSON value.
        for (const auto& near : nearMisses(names[i])) refused.push_back(near);
    }
    // Runs once all texts are known, so that a near miss which is a real name can be passed over.
    for (const auto& text : refused) {
        if (std::find(set.texts.begin(), set.texts.end(), text) != set.texts.end()) continue;
        try {
            // Expected to throw; the next line is reached only if the text was taken as a name.
            fundix::fromJson<Name>(Json(text));
            set.accepted.push_back(text);
        } catch (const fundix::DecodingError& e) {
            // Refusing is not enough: an unknown text must be reported as corrupted data. Any
            // other kind is recorded with a remark, so the check for an empty list fails and says
            // why.
            if (e.kind() != fundix::DecodingError::Kind::dataCorrupted) set.accepted.push_back(text + " (not as corrupted data)");
        }
    }
    try {
        // A number is not a text, even though 0 is the position of the first case. It must be
        // refused as a type mismatch, which is a different kind from the one for unknown texts.
        fundix::fromJson<Name>(Json(0));
        set.accepted.push_back("0");
    } catch (const fundix::DecodingError& e) {
        if (e.kind() != fundix::DecodingError::Kind::typeMismatch) set.accepted.push_back("0 (not as a type mismatch)");
    }
    return set;
}

// Each row needs only the type and a label, because actionNames takes the expected list from the
// type. An empty `accepted` here also means that the refusals were of the right kinds.
TEST(NameEnumerations, ActionAndEffectNamesAreCodedAsTheirBareText) {
    const std::vector<TextSet> names = {
        actionNames<FileStateAction>("FileStateAction.Name"),
        actionNames<FileStateEffect>("FileStateEffect.Name"),
        actionNames<FileActionReducerAction>("FileActionReducerAction.Name"),
        actionNames<PreviewAction>("PreviewAction.Name"),
        actionNames<FSEventAction>("FSEventAction.Name"),
        actionNames<FSEventEffect>("FSEventEffect.Name"),
        actionNames<SyncAction>("SyncAction.Name"),
        actionNames<SyncItemReducerAction>("SyncItemReducerAction.Name"),
        actionNames<SyncItemEffect>("SyncItemEffect.Name"),
        actionNames<SyncViewAction>("SyncViewAction.Name"),
        actionNames<MergeItemEffect>("MergeItemEffect.Name"),
        actionNames<AutoGetReducerAction>("AutoGetReducerAction.Name"),
        actionNames<AutoGetEffect>("AutoGetEffect.Name"),
    };
    for (const TextSet& set : names) {
        SCOPED_TRACE(set.name);
        EXPECT_EQ(set.texts, set.expected);
        EXPECT_TRUE(set.roundTrips);
        EXPECT_EQ(set.accepted, Texts{});
    }
    // A name is the case's own spelling, as the action's own coding names its case.
    EXPECT_EQ(fundix::toJson(SyncAction::Name::applySelectionModel), Json("applySelectionModel"));
}

// This name is not a closed list like those above but a wrapper around a text, so any string is
// valid and has to come back unchanged.
TEST(NameEnumerations, AFileReducerActionNameIsMadeFromAnyText) {
    // Includes the empty text and "{}", which looks like JSON but arrives as a string and must be
    // kept as one.
    for (const std::string text : {"fileAction", "", "Nothing at all", "{}"}) {
        EXPECT_EQ(FileReducerAction::Name{text}.rawValue, text);
        EXPECT_EQ(fundix::fromJson<FileReducerAction::Name>(Json(text)).rawValue, text);
    }
    // JSON values that are not strings, among them an object with a "rawValue" member and an array
    // holding a string, which must not be unwrapped into a name.
    for (const char* notAString : {"1", "null", R"({"rawValue":"x"})", R"(["x"])"}) {
        try {
            fundix::fromJson<FileReducerAction::Name>(Json::parse(notAString));
            // Reached only if decoding did not throw.
            ADD_FAILURE() << notAString << " decoded";
        } catch (const fundix::DecodingError& e) {
            // The complaint must be about the value itself. A missing key would mean that the
            // decoder had looked inside it for a member; other kinds are left open.
            EXPECT_NE(e.kind(), fundix::DecodingError::Kind::keyNotFound) << notAString;
        }
    }
}

}  // namespace key_set_tests
