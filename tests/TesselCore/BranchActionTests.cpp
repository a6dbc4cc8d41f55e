/*
 * Pins the JSON form of BranchAction and of its UploadedFile. One value of each case is encoded
 * and compared with the golden file line by line, then the golden line is decoded and must give
 * the same value back, except for the uploaded case, which must refuse to decode. UploadedFile is
 * checked apart, in both directions and with incomplete input.
 */
#include <tesselcore/BranchAction.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "FileState/FileStateFixtures.h"
#include "TestData.h"

namespace branch_action_tests {

using fundix::Json;
using namespace tessel;
using namespace tesselcore;

// One value per case in declaration order, matching data/branch_actions.jsonl line by line.
std::vector<BranchAction> oneOfEachCase() {
    // The date is the epoch of the system clock rather than the current time, so the encoded
    // commit is the same on every run.
    const auto commit = Commit::make(fundix::SHA("abc1234"), "Fix the header", {}, Author{std::nullopt, std::string("Ann"), std::nullopt, std::nullopt},
                                     fundix::Date::fromTimePoint(std::chrono::system_clock::time_point{}));
    UpdateLocalFilesResult scan;
    scan.removed.emplace(FileId("F"), std::nullopt);
    scan.modified.emplace(FileId("G"), filestate_fixtures::disk("g.sketch", 5));
    FindModifiedFilesResult found;
    found.modified = {FileId("F")};
    found.revisions = {fundix::SHA("abc1234")};
    // The position in this list selects both the golden line and the case name shown on failure,
    // so a new case needs its value and its line at the same place.
    return {
        BranchAction::setOrigin{commit, true},
        BranchAction::setDisplayName{std::string("Feature"), std::nullopt, false, std::string("r-1")},
        BranchAction::updateHead{fundix::SHA("abc1234"), found, false},
        BranchAction::updateLocalFiles{scan},
        BranchAction::willMerge{fundix::SHA("def5678")},
        BranchAction::uploaded{{CommitItem(CommitItem::Renamed{FileId("F"), fundix::FilePath("a.sketch"), fundix::FilePath("c.sketch")}),
                                CommitItem(CommitItem::Removed{FileId("G"), fundix::FilePath("b.sketch")})}},
        BranchAction::addFile{filestate_fixtures::record("F", filestate_fixtures::pathOnly("a.sketch"), RepoFileRef::none(), RepoFileRef::none())},
        BranchAction::removeFile{FileId("F")},
        BranchAction::setStashDir{std::nullopt},
    };
}

TEST(BranchAction, GoldenJsonOfEveryCase) {
    const auto actions = oneOfEachCase();
    // A case added to BranchAction without a sample value here stops the test at once, before
    // lines and values can get out of step.
    ASSERT_EQ(actions.size(), store::caseNames<BranchAction>().size());
    std::ifstream in(testsupport::dataFolder() / "branch_actions.jsonl");
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        ASSERT_TRUE(std::getline(in, line)) << "golden file ends before " << store::caseNames<BranchAction>()[i];
        SCOPED_TRACE(line);
        // Both sides are compared as parsed JSON, so spacing in the golden file does not matter.
        EXPECT_EQ(fundix::toJson(actions[i]), Json::parse(line));
        if (actions[i].is<BranchAction::uploaded>()) {
            // Commit items have no decoding: the case says so by name rather than building a value.
            try {
                store::decodeAction<BranchAction>(fundix::Decoder(Json::parse(line)));
                // Reached only if decoding did not throw.
                ADD_FAILURE() << "uploaded decoded";
            } catch (const fundix::DecodingError& e) {
                EXPECT_NE(e.description().find("uploaded"), std::string::npos) << e.description();
            }
        } else {
            EXPECT_EQ(store::decodeAction<BranchAction>(fundix::Decoder(Json::parse(line))), actions[i]);
        }
    }
    // All values are used up by now, so a line that can still be read has no case to belong to.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(BranchAction, UploadedFileCoding) {
    using File = BranchAction::UploadedFile;
    struct Case {
        File file;
        const char* json;
    };
    // Absent optionals leave their key out instead of writing null. The date is written as a
    // string of seconds and nanoseconds, the latter padded to nine digits: 100 and 5 give
    // "100.000000005".
    const Case cases[] = {
        {{fundix::FilePath("a/b.sketch"), std::nullopt, std::nullopt}, R"({"path":"a/b.sketch"})"},
        {{fundix::FilePath("a.sketch"), 12, fundix::ModificationDate(100, 5)},
         R"({"path":"a.sketch","size":12,"modified":"100.000000005"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(fundix::toJson(c.file), Json::parse(c.json));
        EXPECT_EQ(fundix::fromJson<File>(Json::parse(c.json)), c.file);
    }
    // Reading is more lenient than writing: the encoder leaves absent values out, yet explicit
    // nulls are accepted.
    EXPECT_EQ(fundix::fromJson<File>(Json::parse(R"({"path":"a","size":null,"modified":null,"other":1})")),
              (File{fundix::FilePath("a"), std::nullopt, std::nullopt}))
        << "nulls read as absent, other keys are ignored";
    try {
        fundix::fromJson<File>(Json::parse(R"({"size":1})"));
        ADD_FAILURE() << "decoded without a path";
    } catch (const fundix::DecodingError& e) {
        // The path is the one required key, and the error has to name it as its subject.
        EXPECT_EQ(e.kind(), fundix::DecodingError::Kind::keyNotFound);
        EXPECT_EQ(e.subject(), "path");
    }
}

}  // namespace branch_action_tests
