/*
 * Checks how the root action is written to JSON and read back, using one sample of each case. The
 * samples are rebuilt by one function for each test that needs them, and their order is part of
 * the contract: a sample's position must equal both its case's index and its line in a golden
 * file. The remaining tests cover the shape of payloads, errors with and without a coding,
 * decoding by name, and the types that tie the action to the shared state.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tesselcore/TesselAction.h>
#include <tesselmodel/Account.h>

#include "../support/TestData.h"

namespace tessel_action_tests {

using fundix::Json;
using namespace tesselcore;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tessel::UserId;

// A minimal file reference with both optional parts empty, used wherever a payload needs one.
tessel::RepoFilePtr repo() { return {fundix::FilePath("a.sketch"), fundix::SHA("abcdef1"), std::nullopt, std::nullopt}; }

// One value of every case, in the order of the cases.
std::vector<TesselAction> everyCase() {
    // Only the id and the email are set here; the other fields keep their defaults and reach the
    // golden line that way.
    tessel::Account account;
    account.id = UserId("U");
    account.email = "u@example.com";
    return {
        TesselAction::logInAction{LogInAction::logOut{true}},
        TesselAction::userAction{UserId("U"), UserAction::updateAccount{account}},
        TesselAction::projectsAction{ProjectsAction::removeProject{ProjectId("P")}},
        TesselAction::fsEventAction{FSEventAction::started{}},
        TesselAction::dirObservingAction{DirObservingAction::urlUpdated{ProjectId("P"), std::nullopt}},
        TesselAction::fileInfoAction{FileInfoAction::cancelAll{}},
        TesselAction::fastDiffAction{FastDiffAction::cancelAll{}},
        TesselAction::diffAction{DiffAction::cancel{FileId("F"), repo(), tessel::ResolvedFileRevision::remote(repo())}},
        TesselAction::threeWayDiffAction{ThreeWayDiffAction::cancel{FileId("F"), repo(), tessel::ResolvedFileRevision::remote(repo()), repo()}},
        TesselAction::previewAction{PreviewAction::localPreviewLoadingFailed{FileId("F"), PreviewError::other(fundix::GenericError("gone"))}},
        TesselAction::checkmarksAction{CheckmarksAction::resolveFailed{FileId("F"), CheckmarksError::other(fundix::GenericError("gone"))}},
        TesselAction::branchHeadAction{BranchHeadAction::started{}},
        TesselAction::cancelGetBranchFiles{BranchId("B")},
        TesselAction::fileStateAction{FileStateAction::fileStateUpdateNeeded{FileId("F")}},
        TesselAction::ghostFileAction{GhostFileAction::removeGhosts{{FileId("F")}}},
        TesselAction::syncAction{SyncAction::started{}},
        TesselAction::mergeBranchAction{MergeBranchAction::resetItem{FileId("F")}},
        TesselAction::autoGetAction{AutoGetReducerAction::projectUpdated{ProjectId("P")}},
        TesselAction::revertFiles{{FileId("F1"), FileId("F2")}, {fundix::URL::fileURL("/ghosts/a.sketch", false)}, {}},
        TesselAction::report{{fundix::GenericError("boom")}},
        TesselAction::started{},
    };
}

TEST(TesselActionTest, EveryCaseEncodesAsItsGoldenLine) {
    const auto actions = everyCase();
    // Stops at once when a case has no sample or a sample is surplus, since every later line would
    // then be compared with the wrong case.
    ASSERT_EQ(actions.size(), store::caseNames<TesselAction>().size());
    std::ifstream in(testsupport::dataFolder() / "tessel_actions.jsonl");
    ASSERT_TRUE(in) << "missing golden file";
    std::string line;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // The case's name doubles as its index, so a sample placed out of order is reported here,
        // apart from any difference in its JSON.
        EXPECT_EQ(static_cast<std::size_t>(actions[i].name()), i) << "cases out of order";
        const auto json = fundix::toJson(actions[i]);
        // A short file does not end the loop: each remaining case reports the JSON its line would
        // have to hold.
        if (!std::getline(in, line)) {
            ADD_FAILURE() << "golden file ends before\n" << json.dump();
            continue;
        }
        // The golden line is parsed before the comparison, so spacing within it does not matter.
        EXPECT_EQ(json, Json::parse(line)) << json.dump();
    }
    // One more read must fail, which catches lines left over after the last case.
    EXPECT_FALSE(std::getline(in, line)) << "golden file has more lines than cases";
}

TEST(TesselActionTest, PayloadShapesFollowTheCountOfValues) {
    for (const auto& action : everyCase()) {
        const auto json = fundix::toJson(action);
        const std::string& name = store::caseName(action);
        SCOPED_TRACE(name);
        // A case without values is written as its bare name, with no object around it.
        if (name == "started") {
            EXPECT_EQ(json, Json("started"));
            continue;
        }
        std::vector<std::string> keys;
        // Keys are gathered in the order the object yields them, and the comparisons below fix
        // that order too: "name" comes first, although "arg" and "args" sort before it.
        for (const auto& [key, value] : json.items()) keys.push_back(key);
        // These two samples carry several values, which go into a list under "args"; a single
        // value stands directly under "arg".
        if (name == "userAction" || name == "revertFiles") {
            EXPECT_EQ(keys, (std::vector<std::string>{"name", "args"}));
            // userAction holds an id and an inner action, hence 2. revertFiles counts 3 although
            // its last value is empty, so an empty value still keeps its place.
            EXPECT_EQ(json["args"].size(), name == "userAction" ? 2u : 3u);
        } else {
            EXPECT_EQ(keys, (std::vector<std::string>{"name", "arg"}));
        }
    }
}

TEST(TesselActionTest, AnErrorWithoutACodingIsDescribedAndOneWithACodingIsWritten) {
    // An error without a coding becomes an object whose "value" is its description; for "error"
    // only the kind, a string, is checked.
    auto plain = fundix::toJson(TesselAction(TesselAction::report{{fundix::GenericError("boom")}}));
    EXPECT_EQ(plain["arg"]["value"], Json("boom"));
    EXPECT_TRUE(plain["arg"]["error"].is_string());

    auto coded = fundix::toJson(TesselAction(TesselAction::report{{SyncError::noItems()}}));
    // With a coding, the error's own JSON is the whole payload, without the "value" and "error"
    // wrapper. The expected JSON is taken from the error itself, so a change to its coding does
    // not break this test.
    EXPECT_EQ(coded["arg"], *fundix::Error(SyncError::noItems()).base().json());
}

TEST(TesselActionTest, DecodingByNameReadsPayloadsBackAndFailsWithoutStoppingTheProgram) {
    for (const auto& action : everyCase()) {
        const auto json = fundix::toJson(action);
        const std::string& name = store::caseName(action);
        SCOPED_TRACE(name);
        if (name == "report") {
            // An error written as its description cannot be read back: a decoding error, nothing more.
            EXPECT_THROW(store::decodeAction<TesselAction>(fundix::Decoder(json)), fundix::DecodingError);
            continue;
        }
        // The round trip is judged by encoding the decoded action again. A value that the encoding
        // leaves out would therefore go unnoticed here.
        EXPECT_EQ(fundix::toJson(store::decodeAction<TesselAction>(fundix::Decoder(json))), json);
    }
    // The exception is caught by hand because its description is checked as well. Any other type
    // of exception would escape and fail the test.
    try {
        store::decodeAction<TesselAction>(fundix::Decoder(Json::parse(R"({"name":"nope","arg":1})")));
        ADD_FAILURE() << "an unknown case was read";
    } catch (const fundix::DecodingError& e) {
        // The place and the kind of fault, never the text that was read.
        EXPECT_EQ(e.description(), "dataCorrupted at \"name\": Unknown case of TesselAction");
    }
}

TEST(TesselActionTest, TheSharedStateDispatchesRootActions) {
    // These are settled at compile time: if one stops holding, the file no longer builds, and at
    // run time the test has nothing left to do.
    static_assert(store::DefaultActionState<tessel::TesselState>);
    static_assert(std::is_same_v<store::DefaultActionFor<tessel::TesselState>, TesselAction>);
    static_assert(std::is_same_v<TesselAction::StateType, tessel::TesselState>);
}

}  // namespace tessel_action_tests
