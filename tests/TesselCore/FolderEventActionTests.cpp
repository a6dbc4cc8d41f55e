// The folder-event vocabulary: names, the cases that read back and those that cannot, the directory
// observer's reports, and the scan state's job-record form.

#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <fundix/PlatformError.h>
#include <store/Action.h>
#include <tesselcore/FSEventAction.h>

namespace folder_event_tests {

using fundix::URL;
using tessel::BranchId;
using tessel::FileId;
using tessel::ProjectId;
using tesselcore::DirObservingAction;
using tesselcore::FSEventAction;
using tesselcore::FSEventEffect;
using tesselcore::FSEventState;

TEST(FolderEventActionTest, NamesAreExact) {
    EXPECT_EQ(store::nameFromString<FSEventAction>("dirAction"), FSEventAction::Name::dirAction);
    EXPECT_EQ(store::nameFromString<FSEventAction>("DirAction"), std::nullopt);
    EXPECT_EQ(store::nameFromString<FSEventAction>("fileAction"), std::nullopt);
    EXPECT_EQ(store::nameFromString<FSEventEffect>("fileAction"), FSEventEffect::Name::fileAction);
    EXPECT_EQ(store::nameFromString<FSEventEffect>("started"), std::nullopt);
}

TEST(FolderEventActionTest, CasesWithoutNestedSignInProjectOrFileActionsReadBack) {
    tesselcore::UpdateLocalFilesResult result;
    result.removed[FileId("F")] = std::nullopt;
    const FSEventAction actions[] = {
        FSEventAction::started{},
        FSEventAction::rescan{ProjectId("P")},
        FSEventAction::localFilesUpdated{BranchId("B"), {URL::fileURL("/p/a.sketch"), URL::fileURL("/p/b.sketch")}, result},
        FSEventAction::localFilesUpdated{BranchId("B"), {}, {}},
        FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), {URL::fileURL("/p/a.sketch")}}},
        FSEventAction::dirAction{DirObservingAction::urlUpdated{ProjectId("P"), std::nullopt}},
        FSEventAction::dirAction{DirObservingAction::urlUpdated{ProjectId("P"), URL::fileURL("/q", true)}},
        FSEventAction::dirAction{DirObservingAction::problemDetected{ProjectId("P"), fundix::PlatformError("NSPOSIXErrorDomain", 2)}},
    };
    for (const auto& a : actions) {
        auto json = fundix::toJson(a).dump();
        EXPECT_EQ(fundix::toJson(fundix::decodeFromString<FSEventAction>(json)).dump(), json);
    }
    EXPECT_EQ(fundix::toJson(FSEventAction(FSEventAction::started{})).dump(), R"("started")");
    const FSEventEffect effects[] = {FSEventEffect::rescan{ProjectId("P")}, FSEventEffect::localFilesUpdated{BranchId("B"), {}, result}};
    for (const auto& e : effects) {
        auto json = fundix::toJson(e).dump();
        EXPECT_EQ(fundix::toJson(fundix::decodeFromString<FSEventEffect>(json)).dump(), json);
    }
}

TEST(FolderEventActionTest, CasesCarryingActionsWithoutAReadingFailNamingTheCase) {
    struct Case {
        std::string json;
        bool effect;
        const char* name;
    };
    const Case cases[] = {
        {fundix::toJson(FSEventAction(FSEventAction::logInAction{tesselcore::LogInAction::logOut{true}})).dump(), false, "logInAction"},
        {fundix::toJson(FSEventAction(FSEventAction::projectAction{ProjectId("P"), tesselcore::ProjectAction::setName{"n"}})).dump(), false,
         "projectAction"},
        {fundix::toJson(FSEventEffect(FSEventEffect::projectAction{ProjectId("P"), tesselcore::ProjectAction::projectAdded{}})).dump(), true,
         "projectAction"},
        {fundix::toJson(FSEventEffect(FSEventEffect::fileAction{FileId("F"), tesselcore::FileAction::fileStateUpdateNeeded{}})).dump(), true,
         "fileAction"},
    };
    for (const auto& c : cases) {
        try {
            if (c.effect)
                fundix::decodeFromString<FSEventEffect>(c.json);
            else
                fundix::decodeFromString<FSEventAction>(c.json);
            ADD_FAILURE() << c.json << " was read";
        } catch (const fundix::DecodingError& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
    }
    // A payload cut short fails too.
    EXPECT_THROW(fundix::decodeFromString<FSEventAction>(R"({"name":"localFilesUpdated","args":["B"]})"), fundix::DecodingError);
    EXPECT_THROW(fundix::decodeFromString<FSEventAction>(R"({"name":"dirAction","arg":{"name":"urlUpdated","args":[3,null]}})"),
                 fundix::DecodingError);
}

TEST(FolderEventStateTest, RunningScansReachJsonOnlyUnderTheFullStateFlag) {
    FSEventState state;
    state.runningScans[BranchId("b1")] = {{URL::fileURL("/p/a.sketch")}, [] {}};
    state.runningScans[BranchId("b2")] = {{}, nullptr};
    EXPECT_EQ(fundix::toJson(state).dump(), "{}");
    {
        fundix::EncodingFullStateScope full;
        EXPECT_EQ(fundix::toJson(state).dump(), R"({"running":["b1","b2"]})");
        EXPECT_EQ(fundix::toJson(FSEventState{}).dump(), R"({"running":[]})");
    }
    for (const char* json : {R"({"running":["b1"]})", "[]", "null", "7"})
        EXPECT_TRUE(fundix::decodeFromString<FSEventState>(json).runningScans.empty()) << json;
}

}  // namespace folder_event_tests
