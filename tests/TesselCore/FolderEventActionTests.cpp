// The folder-event vocabulary: names, every case read back, payloads that do not read, the directory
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

// Matching is case-sensitive, and each vocabulary accepts only its own cases: "fileAction" is an
// effect but no action, and "started" an action but no effect, so each gives nullopt on the wrong
// side.
TEST(FolderEventActionTest, NamesAreExact) {
    EXPECT_EQ(store::nameFromString<FSEventAction>("dirAction"), FSEventAction::Name::dirAction);
    EXPECT_EQ(store::nameFromString<FSEventAction>("DirAction"), std::nullopt);
    EXPECT_EQ(store::nameFromString<FSEventAction>("fileAction"), std::nullopt);
    EXPECT_EQ(store::nameFromString<FSEventEffect>("fileAction"), FSEventEffect::Name::fileAction);
    EXPECT_EQ(store::nameFromString<FSEventEffect>("started"), std::nullopt);
}

// Every case reads back, a nested sign-in, project or file action in its own name form.
TEST(FolderEventActionTest, EveryCaseReadsBack) {
    tesselcore::UpdateLocalFilesResult result;
    // A key with no value behind it: the entry must survive the round trip as present but empty,
    // not vanish from the map.
    result.removed[FileId("F")] = std::nullopt;
    const FSEventAction actions[] = {
        FSEventAction::started{},
        FSEventAction::rescan{ProjectId("P")},
        FSEventAction::localFilesUpdated{BranchId("B"), {URL::fileURL("/p/a.sketch"), URL::fileURL("/p/b.sketch")}, result},
        FSEventAction::localFilesUpdated{BranchId("B"), {}, {}},
        FSEventAction::logInAction{tesselcore::LogInAction::logOut{true}},
        FSEventAction::projectAction{ProjectId("P"), tesselcore::ProjectAction::setName{"n"}},
        FSEventAction::dirAction{DirObservingAction::touchURLs{ProjectId("P"), {URL::fileURL("/p/a.sketch")}}},
        FSEventAction::dirAction{DirObservingAction::urlUpdated{ProjectId("P"), std::nullopt}},
        FSEventAction::dirAction{DirObservingAction::urlUpdated{ProjectId("P"), URL::fileURL("/q", true)}},
        FSEventAction::dirAction{DirObservingAction::problemDetected{ProjectId("P"), fundix::PlatformError("NSPOSIXErrorDomain", 2)}},
    };
    // Two checks per case: the value read equals the one written, and writing it again gives the
    // same text. The second also catches a difference that operator== might not look at.
    for (const auto& a : actions) {
        auto json = fundix::toJson(a).dump();
        auto read = fundix::decodeFromString<FSEventAction>(json);
        EXPECT_EQ(read, a) << json;
        EXPECT_EQ(fundix::toJson(read).dump(), json);
    }
    // The same result travels through the effect vocabulary too, and the two file actions cover a
    // nested case without a payload and one with a payload.
    const FSEventEffect effects[] = {
        FSEventEffect::rescan{ProjectId("P")},
        FSEventEffect::localFilesUpdated{BranchId("B"), {}, result},
        FSEventEffect::projectAction{ProjectId("P"), tesselcore::ProjectAction::projectAdded{}},
        FSEventEffect::fileAction{FileId("F"), tesselcore::FileAction::fileStateUpdateNeeded{}},
        FSEventEffect::fileAction{FileId("F"), tesselcore::FileAction::setAutoget{true}},
    };
    for (const auto& e : effects) {
        auto json = fundix::toJson(e).dump();
        auto read = fundix::decodeFromString<FSEventEffect>(json);
        EXPECT_EQ(read, e) << json;
        EXPECT_EQ(fundix::toJson(read).dump(), json);
    }
    // The nested action is its own name form inside the case's payload.
    EXPECT_EQ(fundix::toJson(FSEventAction(FSEventAction::logInAction{tesselcore::LogInAction::logOut{true}})).dump(),
              R"({"name":"logInAction","arg":{"name":"logOut","arg":true}})");
    // Two payload fields go into an "args" array where a single one goes under "arg", and a nested
    // case without a payload shrinks to its bare name string.
    EXPECT_EQ(fundix::toJson(FSEventEffect(FSEventEffect::fileAction{FileId("F"), tesselcore::FileAction::fileStateUpdateNeeded{}})).dump(),
              R"({"name":"fileAction","args":["F","fileStateUpdateNeeded"]})");
}

// A nested action that does not read fails the decoding at its own place.
TEST(FolderEventActionTest, PayloadsThatDoNotReadFailWithTheirPlace) {
    struct Case {
        std::string json;
        bool effect;
        // The path includes its quotation marks, so "args" cannot be satisfied by a message that
        // names "args[1].arg".
        const char* place;
    };
    // Indexes count from zero, so args[1] is the nested action after the id. An unknown case fails
    // at its name, a wrong payload type at its arg, and an absent second element at the array
    // itself.
    const Case cases[] = {
        {R"({"name":"logInAction","arg":{"name":"logOut","arg":"yes"}})", false, "\"arg.arg\""},
        {R"({"name":"projectAction","args":["P",{"name":"noSuchCase"}]})", false, "\"args[1].name\""},
        {R"({"name":"projectAction","args":["P"]})", true, "\"args\""},
        {R"({"name":"fileAction","args":["F",{"name":"setAutoget","arg":3}]})", true, "\"args[1].arg\""},
    };
    for (const auto& c : cases) {
        try {
            // The decoded value is dropped, since only the exception matters here; the flag picks
            // the vocabulary that reads the text.
            if (c.effect)
                fundix::decodeFromString<FSEventEffect>(c.json);
            else
                fundix::decodeFromString<FSEventAction>(c.json);
            // Reached only when decoding did not throw; without it a payload wrongly accepted
            // would pass unnoticed.
            ADD_FAILURE() << c.json << " was read";
        } catch (const fundix::DecodingError& e) {
            // A substring search, so the rest of the message may change freely as long as it names
            // the place.
            EXPECT_NE(std::string(e.what()).find(c.place), std::string::npos) << e.what();
        }
    }
    // A payload cut short fails too.
    EXPECT_THROW(fundix::decodeFromString<FSEventAction>(R"({"name":"localFilesUpdated","args":["B"]})"), fundix::DecodingError);
    // The failure sits one level down: the number 3 stands where the nested action expects its
    // project id.
    EXPECT_THROW(fundix::decodeFromString<FSEventAction>(R"({"name":"dirAction","arg":{"name":"urlUpdated","args":[3,null]}})"),
                 fundix::DecodingError);
}

TEST(FolderEventStateTest, RunningScansReachJsonOnlyUnderTheFullStateFlag) {
    FSEventState state;
    state.runningScans[BranchId("b1")] = {{URL::fileURL("/p/a.sketch")}, [] {}};
    // No URLs and a null callable: the branch must still be listed, as the entry's key alone
    // decides that.
    state.runningScans[BranchId("b2")] = {{}, nullptr};
    EXPECT_EQ(fundix::toJson(state).dump(), "{}");
    {
        // The flag holds for the lifetime of this object, so the braces end it before the decoding
        // checks below.
        fundix::EncodingFullStateScope full;
        EXPECT_EQ(fundix::toJson(state).dump(), R"({"running":["b1","b2"]})");
        // With the flag on, an empty state writes an empty array instead of leaving the key out.
        EXPECT_EQ(fundix::toJson(FSEventState{}).dump(), R"({"running":[]})");
    }
    // Reading never brings scans back, as a callable cannot come from JSON: a list naming b1 still
    // gives an empty map, and an array, null or number is accepted without throwing.
    for (const char* json : {R"({"running":["b1"]})", "[]", "null", "7"})
        EXPECT_TRUE(fundix::decodeFromString<FSEventState>(json).runningScans.empty()) << json;
}

}  // namespace folder_event_tests
