// The automatic-download vocabulary: its JSON forms, and reading every case back by name, the
// nested action of `autoGetAction` included.

#include <gtest/gtest.h>

#include <fundix/Coding.h>
#include <store/Action.h>
#include <tesselcore/AutoGetActions.h>

namespace autoget_tests {

using tessel::FileId;
using tessel::ProjectId;
using tesselcore::AutoGetEffect;
using tesselcore::AutoGetReducerAction;

// The payload decides the shape: two values are written as "args" with a list, one as "arg", and
// none leaves just the name as a string. An empty file list is still written as [], so "args"
// keeps its two places.
TEST(AutoGetActionTest, EveryCaseHasItsFormAndReadsBack) {
    struct Case {
        AutoGetEffect effect;
        const char* json;
    };
    const Case cases[] = {
        {AutoGetEffect::get{ProjectId("P"), {FileId("a"), FileId("b")}}, R"({"name":"get","args":["P",["a","b"]]})"},
        {AutoGetEffect::get{ProjectId("P"), {}}, R"({"name":"get","args":["P",[]]})"},
        {AutoGetEffect::autoGetAction{AutoGetReducerAction::projectUpdated{ProjectId("P")}},
         R"({"name":"autoGetAction","arg":{"name":"projectUpdated","arg":"P"}})"},
        {AutoGetEffect::autoGetAction{AutoGetReducerAction::projectFetched{ProjectId("Q")}},
         R"({"name":"autoGetAction","arg":{"name":"projectFetched","arg":"Q"}})"},
        {AutoGetEffect::autoGetAction{AutoGetReducerAction::settingActivated{}}, R"({"name":"autoGetAction","arg":"settingActivated"})"},
    };
    for (const auto& c : cases) {
        // The dumped text is compared, so the order of keys counts as well: the name comes before
        // its payload.
        EXPECT_EQ(fundix::toJson(c.effect).dump(), c.json);
        auto back = fundix::decodeFromString<AutoGetEffect>(c.json);
        EXPECT_TRUE(back == c.effect) << c.json;
        // The nested action also reads back on its own.
        if (auto* nested = c.effect.as<AutoGetEffect::autoGetAction>()) {
            auto inner = fundix::toJson(nested->action).dump();
            EXPECT_TRUE(fundix::decodeFromString<AutoGetReducerAction>(inner) == nested->action) << inner;
        }
    }
}

// Capitals and spelling must match fully, and each type knows its own names only: projectUpdated
// is a name of the nested action, so looking it up among the effects gives none.
TEST(AutoGetActionTest, NamesAreTheExactCaseNames) {
    EXPECT_EQ(store::nameFromString<AutoGetReducerAction>("projectFetched"), AutoGetReducerAction::Name::projectFetched);
    EXPECT_EQ(store::nameFromString<AutoGetReducerAction>("ProjectFetched"), std::nullopt);
    EXPECT_EQ(store::nameFromString<AutoGetReducerAction>(""), std::nullopt);
    EXPECT_EQ(store::nameFromString<AutoGetEffect>("get"), AutoGetEffect::Name::get);
    EXPECT_EQ(store::nameFromString<AutoGetEffect>("autoGetAction"), AutoGetEffect::Name::autoGetAction);
    EXPECT_EQ(store::nameFromString<AutoGetEffect>("projectUpdated"), std::nullopt);
}

// Unknown names and wrong payloads fail with a decoding error, at any depth; nothing stops.
TEST(AutoGetActionTest, UnknownNamesAndWrongPayloadsFailWithADecodingError) {
    // The rows fail at different depths: "get" without its payload, a list that lacks the file
    // ids, a number in place of an id, and then similar mistakes inside the nested action. A known
    // effect name does not save a bad inner action: the whole decode fails.
    const char* effects[] = {
        R"("get")",
        R"("nothing")",
        R"({"name":"get","args":["P"]})",
        R"({"name":"get","args":["P",[1]]})",
        R"({"name":"get","args":"P"})",
        R"({"name":"autoGetAction","arg":"projectUpdated"})",
        R"({"name":"autoGetAction","arg":"unknown"})",
        R"({"name":"autoGetAction","arg":{"name":"projectFetched","arg":7}})",
        R"({"name":"autoGetAction","arg":{"arg":"P"}})",
        R"({"name":"autoGetAction"})",
        R"({"name":"autoGetAction","arg":["settingActivated"]})",
        R"(17)",
    };
    // The row's text is printed on failure, since the entries carry no names.
    for (const char* json : effects) EXPECT_THROW(fundix::decodeFromString<AutoGetEffect>(json), fundix::DecodingError) << json;
}

TEST(AutoGetActionTest, ACaseWithoutPayloadReadsNothing) {
    // The bare name, and the object form with a payload it does not read.
    EXPECT_TRUE(fundix::decodeFromString<AutoGetReducerAction>(R"("settingActivated")") ==
                AutoGetReducerAction(AutoGetReducerAction::settingActivated{}));
    // Without a payload the encoder writes a plain string; the check after this one shows that a
    // payload turns it into an object.
    EXPECT_EQ(fundix::toJson(AutoGetReducerAction(AutoGetReducerAction::settingActivated{})).dump(), R"("settingActivated")");
    EXPECT_EQ(fundix::toJson(AutoGetReducerAction(AutoGetReducerAction::projectUpdated{ProjectId("P")})).dump(),
              R"({"name":"projectUpdated","arg":"P"})");
}

}  // namespace autoget_tests
