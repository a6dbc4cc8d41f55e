#include <gtest/gtest.h>

#include "Fixture.h"

namespace action_tests {

using namespace fixture;
using store::AnyAction;

TEST(ActionEncoding, CasesEncodeByNameAndValues) {
    struct Case {
        const char* name;
        AnyAction action;
        const char* json;
    };
    const Case cases[] = {
        {"no payload is the bare name", CounterAction(CounterAction::increment{}), R"("increment")"},
        {"one value goes under arg", CounterAction(CounterAction::add{3}), R"({"name":"add","arg":3})"},
        {"two values go under args", CounterAction(CounterAction::rename{"a", "b"}), R"({"name":"rename","args":["a","b"]})"},
        {"a nested action is its own encoding", AppAction(AppAction::counter{CounterAction::add{2}}),
         R"({"name":"counter","arg":{"name":"add","arg":2}})"},
        {"an empty optional is null", AppAction(AppAction::setUser{std::nullopt}), R"({"name":"setUser","arg":null})"},
    };
    for (const auto& c : cases) EXPECT_EQ(fundix::toJson(c.action).dump(), c.json) << c.name;
}

namespace oddity {
struct Opaque {};  // no coding
struct OddAction {
    struct pair {
        std::tuple<int, std::string> both;
    };
    struct mixed {
        int first;
        Opaque second;
        std::string third;
    };
    struct lone {
        Opaque value;
    };
    STORE_ACTION(OddAction, CounterState, pair, mixed, lone);
};
}  // namespace oddity
}  // namespace action_tests

#include <store/ActionCoding.h>

namespace action_tests {
namespace oddity {
STORE_ACTION_DEFINE(OddAction)
}
using oddity::OddAction;

TEST(ActionEncoding, TuplesSpreadAndUnencodableValuesAreReplaced) {
    EXPECT_EQ(fundix::toJson(OddAction(OddAction::pair{{1, "x"}})).dump(), R"({"name":"pair","args":[1,"x"]})");

    auto mixed = fundix::toJson(OddAction(OddAction::mixed{1, {}, "z"}));
    ASSERT_EQ(mixed["args"].size(), 3u);
    EXPECT_EQ(mixed["args"][0], 1);
    EXPECT_TRUE(mixed["args"][1].contains("value"));
    EXPECT_TRUE(mixed["args"][1].contains("error"));
    EXPECT_EQ(mixed["args"][2], "z");

    auto lone = fundix::toJson(OddAction(OddAction::lone{}));
    EXPECT_TRUE(lone["arg"].contains("value") && lone["arg"].contains("error"));
}

TEST(ActionDecoding, NamesAndPayloadsRoundTrip) {
    const CounterAction actions[] = {CounterAction::increment{}, CounterAction::add{7}, CounterAction::rename{"a", "b"}};
    for (const auto& a : actions) {
        auto json = fundix::toJson(a);
        EXPECT_EQ(store::decodeAction<CounterAction>(fundix::Decoder(json)), a) << json.dump();
    }
    EXPECT_EQ(store::caseNames<CounterAction>(), (std::vector<std::string>{"badge", "increment", "add", "rename", "bumpTotal"}));
    EXPECT_EQ(store::nameFromString<CounterAction>("rename"), CounterAction::Name::rename);
    EXPECT_EQ(store::nameFromString<CounterAction>("nope"), std::nullopt);
}

TEST(ActionDecoding, ContainerErrorsPassThrough) {
    auto short_ = fundix::parseJson(R"({"name":"rename","args":["a"]})");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(short_)), fundix::DecodingError);
    auto wrongType = fundix::parseJson(R"({"name":"add","arg":"x"})");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(wrongType)), fundix::DecodingError);
    auto unknown = fundix::parseJson(R"("explode")");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(unknown)), fundix::DecodingError);
    // A case whose payload has no decoding reports a decoding error instead of building anything.
    auto lone = fundix::parseJson(R"({"name":"lone","arg":{}})");
    EXPECT_THROW(store::decodeAction<OddAction>(fundix::Decoder(lone)), fundix::DecodingError);
}

TEST(ActionEquality, ComparesCaseAndPayload) {
    EXPECT_EQ(CounterAction(CounterAction::add{1}), CounterAction(CounterAction::add{1}));
    EXPECT_NE(CounterAction(CounterAction::add{1}), CounterAction(CounterAction::add{2}));
    EXPECT_NE(CounterAction(CounterAction::increment{}), CounterAction(CounterAction::bumpTotal{}));
}

}  // namespace action_tests
