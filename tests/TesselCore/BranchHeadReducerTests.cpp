/*
 * Pins the JSON form of BranchHeadAction against a golden file, one line per case in the order of
 * the list, and checks that encoded actions decode to equal values. BranchHeadUpdateState carries
 * no data, so its decoder has to accept whatever it is given.
 */
#include <tesselcore/BranchHeadReducer.h>

#include <fstream>

#include <gtest/gtest.h>
#include <store/ActionCoding.h>

#include "FileStateFixtures.h"
#include "TestData.h"

namespace branch_head_reducer_tests {

using fundix::Json;
using namespace tessel;
using namespace tesselcore;

TEST(BranchHeadAction, GoldenJsonOfEveryCase) {
    const std::vector<BranchHeadAction> actions{
        BranchHeadAction::logInAction{LogInAction::logOut{true}},
        BranchHeadAction::branchAction{ProjectId("P"), BranchId("B"), BranchAction::removeFile{FileId("F")}},
        BranchHeadAction::removeBranch{ProjectId("P"), BranchId("B")},
        BranchHeadAction::started{},
    };
    ASSERT_EQ(actions.size(), store::caseNames<BranchHeadAction>().size());
    std::ifstream in(testsupport::dataFolder() / "branch_head_actions.jsonl");
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (const auto& action : actions) {
        const auto json = fundix::toJson(action);
        // The round trip uses the fresh JSON, so it is checked even when the golden file is too
        // short.
        EXPECT_EQ(store::decodeAction<BranchHeadAction>(fundix::Decoder(json)), action) << json.dump();
        if (!std::getline(in, line)) {
            ADD_FAILURE() << "golden file ends before\n" << json.dump();
            // Going on instead of stopping prints the JSON of every action that still lacks a
            // line.
            continue;
        }
        EXPECT_EQ(json, Json::parse(line)) << json.dump();
    }
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(BranchHeadAction, UpdateStateIsAnEmptyObjectAndReadsAnything) {
    EXPECT_EQ(fundix::toJson(BranchHeadUpdateState{}), Json::object());
    // Even null and an array are accepted, not just objects.
    for (const char* text : {"{}", R"({"x":1})", "null", "[1]"})
        EXPECT_EQ(fundix::fromJson<BranchHeadUpdateState>(Json::parse(text)), BranchHeadUpdateState::empty()) << text;
}

}  // namespace branch_head_reducer_tests
