/*
 * Pins the JSON form of FileAction against a golden file, then checks equality and the rejection
 * of malformed input. oneOfEachCase builds the sample values, and the golden test walks them in
 * step with the file's lines, using the index as the case number too. Enum order, sample order and
 * line order therefore have to agree, and a new case needs an entry in each. The other two tests
 * build their own inputs and do not read the file.
 */
#include <tesselcore/FileActions/FileAction.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "../FileState/FileStateFixtures.h"
#include "TestData.h"

namespace file_action_tests {

using fundix::Json;
using namespace tessel;
using namespace tesselcore;
using filestate_fixtures::disk;
using filestate_fixtures::repo;

// One value per case in declaration order, matching data/file_actions.jsonl line by line.
std::vector<FileAction> oneOfEachCase() {
    // This postflight holds an action for another file, G, which has a postflight of its own. The
    // first sample therefore covers nesting: a get whose postflight renames G, whose postflight in
    // turn is open.
    const auto chain = DownloadFilesPostflightAction::action(
        OtherFileAction{FileId("G"), ChainedFileAction::renameTo(fundix::FilePath("b/c.sketch")), DownloadFilesPostflightAction::open()});
    return {
        FileAction::chained{ChainedFileAction::get(), chain, true},
        FileAction::fileDownloaded{repo("a.sketch", "1111111aaa"), disk("a.sketch", 10), false},
        FileAction::fileUpdated{disk("a.sketch", 11), true},
        FileAction::localFilePtrUpdated{disk("a.sketch", 10), disk("b.sketch", 12)},
        FileAction::fileProgressUpdated{0.25, std::nullopt},
        FileAction::fileActionFailed{GetFileError::nameConflict(fundix::FilePath("a.sketch"))},
        FileAction::fileStateUpdated{FileStateLoadable::failure(FileStateError::fileInfo(FileInfoError::broken))},
        FileAction::setLocal{fundix::LocalFileRef::pathOnly(fundix::FilePath("a.sketch"))},
        FileAction::setOrigin{RepoFileRef::none()},
        FileAction::setAutoget{false},
        FileAction::update{fundix::LocalFileRef::pointer(disk("a.sketch", 10)), repo("a.sketch", "1111111aaa"),
                           repo("a.sketch", "2222222bbb"), std::nullopt},
        FileAction::open{},
        FileAction::reveal{},
        FileAction::cancelDownload{},
        FileAction::fileRemoved{},
        FileAction::fileStateUpdateNeeded{},
    };
}

TEST(FileAction, GoldenJsonOfEveryCaseReadsBack) {
    const auto actions = oneOfEachCase();
    // A case added without a sample fails here, before the loop uses sample positions to index the
    // list of case names.
    ASSERT_EQ(actions.size(), store::caseNames<FileAction>().size());
    std::ifstream in(testsupport::dataFolder() / "file_actions.jsonl");
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        ASSERT_TRUE(std::getline(in, line)) << "golden file ends before " << store::caseNames<FileAction>()[i];
        SCOPED_TRACE(line);
        // Catches samples listed out of order: the sample at index 3 has to be
        // localFilePtrUpdated, the enum's value 3.
        EXPECT_EQ(actions[i].name(), static_cast<FileAction::Name>(i));
        EXPECT_EQ(fundix::toJson(actions[i]), Json::parse(line));
        // Decodes the golden text rather than the output of toJson, so an encoder and decoder that
        // change together still fail.
        EXPECT_EQ(store::decodeAction<FileAction>(fundix::Decoder(Json::parse(line))), actions[i]);
    }
    // A newline after the last entry is fine, because getline then has nothing to extract. An
    // extra blank line is read as one more line and fails.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(FileAction, EqualityComparesPayloads) {
    EXPECT_EQ(FileAction(FileAction::setAutoget{true}), FileAction(FileAction::setAutoget{true}));
    EXPECT_NE(FileAction(FileAction::setAutoget{true}), FileAction(FileAction::setAutoget{false}));
    EXPECT_NE(FileAction(FileAction::open{}), FileAction(FileAction::reveal{}));
    const auto failed = [](GetFileError e) { return FileAction(FileAction::fileActionFailed{std::move(e)}); };
    EXPECT_EQ(failed(GetFileError::fileExists(fundix::FilePath("a"))), failed(GetFileError::fileExists(fundix::FilePath("a"))));
    // Both errors hold the same path, so the difference has to come from the error's case.
    EXPECT_NE(failed(GetFileError::fileExists(fundix::FilePath("a"))), failed(GetFileError::nameConflict(fundix::FilePath("a"))));
    const auto chained = [](DownloadFilesPostflightAction p) { return FileAction(FileAction::chained{ChainedFileAction::get(), std::move(p), true}); };
    // Action and flag are the same on both sides, so the nested postflight alone decides.
    EXPECT_NE(chained(DownloadFilesPostflightAction::open()), chained(DownloadFilesPostflightAction::none()));
}

TEST(FileAction, BadInputIsADecodingError) {
    // Each input is well-formed JSON, so the exception has to come from decoding and not from
    // parse.
    const char* inputs[] = {
        R"("Open")",                                                      // names are exact
        R"({"name":"setAutoget"})",                                       // payload missing
        R"({"name":"setAutoget","arg":"yes"})",                           // payload of the wrong kind
        R"({"name":"fileUpdated","args":[true]})",                        // too few values
        R"({"name":"chained","args":[{"name":"Get"},null,true]})",        // a bad chained action
        R"({"name":"fileActionFailed","arg":{"name":"missing"}})",        // an unknown error case
        R"({"name":"fileProgressUpdated","args":["half",null]})",
    };
    for (const char* input : inputs) {
        SCOPED_TRACE(input);
        EXPECT_THROW(store::decodeAction<FileAction>(fundix::Decoder(Json::parse(input))), fundix::DecodingError);
    }
}

}  // namespace file_action_tests
