/*
 * Checks how FileStateAction and FileStateEffect are written to JSON and read back. The first test
 * fixes the exact encoding of chosen values, the second sends a list of each type through encoding
 * and decoding, and the third damages valid input and misspells names. They share the constants
 * below and take further sample values from the fixtures.
 */
#include <gtest/gtest.h>

#include <tesselcore/FileState/FileStateAction.h>
#include <tesselcore/FileState/FileStateEffect.h>

#include "FileStateFixtures.h"

namespace file_state_action_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using fundix::Json;

const FileId F("F");
const RepoFilePtr h = repo("a.sketch", "1111111aaa");
const fundix::LocalFilePtr p = disk("a.sketch", 10);

// A case with one value stores it directly under "arg"; a case with several stores them by
// position in an array under "args".
TEST(FileStateActions, EncodeByArity) {
    EXPECT_EQ(fundix::toJson(FileStateEffect(FileStateEffect::cancelDiff{F})), Json::parse(R"({"name":"cancelDiff","arg":"F"})"));
    // The ids go in as B, A and come out as A, B, so insertion order does not affect the JSON. The
    // absent second value is written as null, which keeps the array at two entries.
    EXPECT_EQ(fundix::toJson(FileStateAction(FileStateAction::updateFileStates{{FileId("B"), FileId("A")}, std::nullopt})),
              Json::parse(R"({"name":"updateFileStates","args":[["A","B"],null]})"));
    // An empty set is written as [], which keeps it distinct from the null of an absent one.
    EXPECT_EQ(fundix::toJson(FileStateAction(FileStateAction::updateFileStates{{}, std::set<FileId>{F}})),
              Json::parse(R"({"name":"updateFileStates","args":[[],["F"]]})"));
    // The local revision is expected to encode exactly as its plain file pointer, with no wrapper
    // to mark it as local.
    Json loadDiff = fundix::toJson(FileStateEffect(FileStateEffect::loadDiff{F, h, ResolvedFileRevision::local(p)}));
    EXPECT_EQ(loadDiff, (Json{{"name", "loadDiff"}, {"args", {"F", fundix::toJson(h), fundix::toJson(p)}}}));
    // The loading state has no content of its own and is written as null.
    EXPECT_EQ(fundix::toJson(FileStateEffect(FileStateEffect::fileStateUpdated{F, FileStateLoadable::loading()})),
              Json::parse(R"({"name":"fileStateUpdated","args":["F",null]})"));
}

TEST(FileStateActions, EveryCaseDecodesFromItsOwnEncoding) {
    const auto local = ResolvedFileRevision::local(p);
    const auto o = repo("a.sketch", "2222222bbb");
    // Diff results appear with both a local and a remote revision, since decoding has to tell the
    // two apart from their JSON.
    std::vector<FileStateAction> actions = {
        FileStateAction::updateFileStates{{F}, std::set<FileId>{FileId("G")}},
        FileStateAction::fileStateUpdateNeeded{F},
        FileStateAction::fileInfoLoaded{F, p, info("100.1")},
        FileStateAction::fileInfoLoadingFailed{F, p, FileInfoError::oldSketchFormat},
        FileStateAction::threeWayDiffLoaded{F, h, local, o, someDiff(), ThreeWayFileDiffState::bothModified},
        FileStateAction::threeWayDiffLoadingFailed{F, h, local, o, DiffError::versionMismatch(info("1"), std::nullopt)},
        FileStateAction::diffLoaded{F, h, ResolvedFileRevision::remote(o), FileDiffState::modified},
        FileStateAction::diffLoadingFailed{F, h, local, DiffError::fileModified(fundix::FilePath("a.sketch"))},
        FileStateAction::fileDownloaded{F, h, p},
        FileStateAction::localFilePtrUpdated{F, p, disk("b.sketch", 11)},
    };
    std::vector<FileStateEffect> effects = {
        FileStateEffect::loadFileInfo{F, p},
        FileStateEffect::cancelFileInfo{F},
        FileStateEffect::loadDiff{F, h, local},
        FileStateEffect::cancelDiff{F},
        FileStateEffect::fileStateUpdated{F, FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken))},
    };
    for (const auto& a : actions) {
        Json encoded = fundix::toJson(a);
        SCOPED_TRACE(encoded.dump());
        auto decoded = store::decodeAction<FileStateAction>(fundix::Decoder(encoded));
        EXPECT_EQ(decoded.name(), a.name());
        // Encoding the decoded value again shows a field lost or altered on the way in, because
        // its JSON would then differ from the first encoding.
        EXPECT_EQ(fundix::toJson(decoded), encoded);
    }
    for (const auto& e : effects) {
        Json encoded = fundix::toJson(e);
        SCOPED_TRACE(encoded.dump());
        auto decoded = store::decodeAction<FileStateEffect>(fundix::Decoder(encoded));
        EXPECT_EQ(decoded.name(), e.name());
        EXPECT_EQ(fundix::toJson(decoded), encoded);
    }
}

TEST(FileStateActions, DecodingFailsOnMissingValuesAndUnknownNames) {
    // A valid encoding with six values, at positions 0 to 5. Each check below damages its own copy
    // in one place, so that one change accounts for the failure.
    Json full = fundix::toJson(FileStateAction(FileStateAction::threeWayDiffLoaded{
        F, h, ResolvedFileRevision::local(p), h, someDiff(), ThreeWayFileDiffState::same}));
    Json shortened = full;
    // Removes position 5, the three-way state, which leaves five values where six are needed.
    shortened["args"].erase(5);
    EXPECT_THROW(store::decodeAction<FileStateAction>(fundix::Decoder(shortened)), fundix::DecodingError);
    Json mistyped = full;
    // Position 1 should hold a repository file pointer; the count stays at six, so only the kind
    // is wrong.
    mistyped["args"][1] = 5;
    EXPECT_THROW(store::decodeAction<FileStateAction>(fundix::Decoder(mistyped)), fundix::DecodingError);

    // Name lookup is case-sensitive and returns an empty result for an unknown name, whereas
    // decodeAction throws for one.
    EXPECT_EQ(store::nameFromString<FileStateAction>("fileStateUpdateNeeded"), FileStateAction::Name::fileStateUpdateNeeded);
    EXPECT_FALSE(store::nameFromString<FileStateAction>("FileStateUpdateNeeded"));
    EXPECT_FALSE(store::nameFromString<FileStateEffect>("loaddiff"));
    EXPECT_THROW(store::decodeAction<FileStateEffect>(fundix::Decoder(Json::parse(R"({"name":"loaddiff","args":[]})"))),
                 fundix::DecodingError);
}

}  // namespace file_state_action_tests
