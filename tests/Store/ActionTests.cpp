/*
 * Turns actions, each holding one of several cases, into JSON and back, and checks how they are
 * built, copied and compared. The plain cases use the fixture's counter and app actions. The
 * unusual ones use two action types declared here with STORE_ACTION, before the coding header is
 * included, and completed with STORE_ACTION_DEFINE after it. Encoding replaces a value it cannot
 * write and goes on, whereas decoding throws on whatever it cannot read. An action can also lose
 * its case when a copy throws, and the encoding and equality tests cover that state.
 */
#include <gtest/gtest.h>

#include "Fixture.h"

namespace action_tests {

using namespace fixture;
using store::AnyAction;

TEST(ActionEncoding, CasesEncodeByNameAndValues) {
    struct Case {
        const char* name;
        // AnyAction lets one table hold actions of different types. The expected texts show no
        // trace of the wrapper.
        AnyAction action;
        const char* json;
    };
    // The number of payload values picks the shape: none gives a string, one gives "arg", several
    // give "args". An empty optional still counts as one value, so "arg" stays and holds null.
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
    // One member holding two values, to show that a tuple is spread over "args" and not written as
    // a single "arg".
    struct pair {
        std::tuple<int, std::string> both;
    };
    // The value without a coding stands between two that have one, so a failure that stopped the
    // encoding would lose the third.
    struct mixed {
        int first;
        Opaque second;
        std::string third;
    };
    struct lone {
        Opaque value;
    };
    // Copying it throws, which leaves an action that was to hold a copy holding no case.
    struct Fragile {
        Fragile() = default;
        // Declaring the copy constructor also suppresses the implicit move constructor, so moving
        // a Fragile copies it and throws as well.
        Fragile(const Fragile&) { throw std::runtime_error("not copied"); }
    };
    struct fragile {
        Fragile value;
    };
    STORE_ACTION(OddAction, CounterState, pair, mixed, lone, fragile);
};
// An action whose struct carries a member of its own beside the cases.
struct Note {
    std::string note;
};
// The base class puts data outside the case, which a copy of the case alone would lose.
struct NotedAction : Note {
    struct first {
        std::string text;
    };
    struct second {
        std::vector<int> values;
    };
    STORE_ACTION(NotedAction, CounterState, first, second);
};
}  // namespace oddity
}  // namespace action_tests

#include <store/ActionCoding.h>

namespace action_tests {
namespace oddity {
STORE_ACTION_DEFINE(OddAction)
STORE_ACTION_DEFINE(NotedAction)
}
using oddity::NotedAction;
using oddity::OddAction;

TEST(ActionConstruction, ACaseIsCopiedOrMovedAsPassedAndCopiesKeepTheWholeAction) {
    // Deliberately not const: a constructor that moved from any non-const argument would leave
    // this vector empty, and the check on its three elements would fail.
    NotedAction::second values{{1, 2, 3}};
    const NotedAction::first text{"kept"};
    // Cases passed as lvalues are copied and left as they were; a temporary is moved in.
    const NotedAction fromValues(values), fromText(text), fromTemporary(NotedAction::first{"moved"});
    EXPECT_EQ(values.values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(text.text, "kept");
    ASSERT_TRUE(fromValues.as<NotedAction::second>() && fromText.as<NotedAction::first>() && fromTemporary.as<NotedAction::first>());
    EXPECT_EQ(fromValues.as<NotedAction::second>()->values, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(fromText.as<NotedAction::first>()->text, "kept");
    EXPECT_EQ(fromTemporary.as<NotedAction::first>()->text, "moved");

    // Copies and moves take the action's own members with the case.
    NotedAction noted(NotedAction::first{"case"});
    noted.note = "note";
    NotedAction copied(noted);
    // Starts with the other case, so the assignment has to change the case as well as the note.
    NotedAction assigned(NotedAction::second{});
    assigned = noted;
    NotedAction moved(std::move(copied));
    NotedAction moveAssigned(NotedAction::second{});
    moveAssigned = std::move(assigned);
    // By now the note and case have gone through copy and move construction to reach moved, and
    // through copy and move assignment to reach moveAssigned. The source, noted, must be unchanged
    // too.
    for (const NotedAction* a : {&noted, &moved, &moveAssigned}) {
        EXPECT_EQ(a->note, "note");
        ASSERT_TRUE(a->as<NotedAction::first>());
        EXPECT_EQ(a->as<NotedAction::first>()->text, "case");
    }
    // Standard containers such as std::vector move their elements when they grow only if the move
    // cannot throw; otherwise they copy whatever is copyable.
    static_assert(std::is_nothrow_move_constructible_v<NotedAction> && std::is_nothrow_move_assignable_v<NotedAction>);

    // A case whose copy throws makes no action.
    const OddAction::fragile fragile{};
    // The case was built in place without a copy. Passing it as a const lvalue forces one, and the
    // exception reaches the caller.
    EXPECT_THROW(OddAction{fragile}, std::runtime_error);
}

TEST(ActionEncoding, TuplesSpreadAndUnencodableValuesAreReplaced) {
    EXPECT_EQ(fundix::toJson(OddAction(OddAction::pair{{1, "x"}})).dump(), R"({"name":"pair","args":[1,"x"]})");

    // The replacement names the value's type; the values around it are still written.
    const std::string replacement =
        R"({"value":"action_tests::oddity::Opaque","error":"The value of type action_tests::oddity::Opaque has no JSON coding."})";
    EXPECT_EQ(fundix::toJson(OddAction(OddAction::mixed{1, {}, "z"})).dump(), R"({"name":"mixed","args":[1,)" + replacement + R"(,"z"]})");
    // A lone value keeps its place under "arg" even when the replacement object is written for it.
    EXPECT_EQ(fundix::encodeToString(OddAction(OddAction::lone{})), R"({"name":"lone","arg":)" + replacement + "}");
}

TEST(ActionEncoding, AnActionHoldingNoCaseIsAnErrorNotAName) {
    OddAction broken(OddAction::lone{});
    const OddAction::fragile original{};
    // emplace destroys the case held so far before it builds the new one. When that copy throws
    // there is nothing to go back to, and the variant is left without a value.
    EXPECT_THROW(broken.value.emplace<OddAction::fragile>(original), std::runtime_error);
    ASSERT_TRUE(broken.value.valueless_by_exception());
    EXPECT_THROW(fundix::toJson(broken), fundix::EncodingError);
    // Equality is checked with the empty action on either side, since neither operand may be
    // assumed to hold a case.
    EXPECT_NE(broken, OddAction(OddAction::lone{}));
    EXPECT_NE(OddAction(OddAction::lone{}), broken);
}

TEST(ActionDecoding, NamesAndPayloadsRoundTrip) {
    // One action for each JSON shape: a bare name, a single "arg" and a list of "args".
    const CounterAction actions[] = {CounterAction::increment{}, CounterAction::add{7}, CounterAction::rename{"a", "b"}};
    for (const auto& a : actions) {
        auto json = fundix::toJson(a);
        EXPECT_EQ(store::decodeAction<CounterAction>(fundix::Decoder(json)), a) << json.dump();
    }
    // The names are compared as a vector, so their order counts too.
    EXPECT_EQ(store::caseNames<CounterAction>(), (std::vector<std::string>{"badge", "increment", "add", "rename", "bumpTotal"}));
    EXPECT_EQ(store::nameFromString<CounterAction>("rename"), CounterAction::Name::rename);
    // An unknown name is an empty result here, not an exception; only decoding turns it into an
    // error, as "explode" shows in the next test.
    EXPECT_EQ(store::nameFromString<CounterAction>("nope"), std::nullopt);
}

TEST(ActionDecoding, ContainerErrorsPassThrough) {
    // rename takes two values and the list holds one.
    auto short_ = fundix::parseJson(R"({"name":"rename","args":["a"]})");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(short_)), fundix::DecodingError);
    auto wrongType = fundix::parseJson(R"({"name":"add","arg":"x"})");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(wrongType)), fundix::DecodingError);
    // Too few values under "arg" or "args", or none at all, and a value of the wrong type at its path.
    for (const char* text : {R"({"name":"rename","arg":"a"})", R"({"name":"add"})"}) {
        auto json = fundix::parseJson(text);
        // The error is caught by hand because its kind is checked as well. ADD_FAILURE is reached
        // only if decoding throws nothing.
        try {
            store::decodeAction<CounterAction>(fundix::Decoder(json));
            ADD_FAILURE() << text;
        } catch (const fundix::DecodingError& error) {
            EXPECT_EQ(error.kind(), fundix::DecodingError::Kind::valueNotFound) << text;
        }
    }
    struct PathCase {
        const char* json;
        const char* path;
    };
    // The path leads to the value that failed. In ["a",3] the 3 has index 1, counted from zero,
    // which gives "args[1]"; a single value has no index and gives "arg".
    for (const auto& c : {PathCase{R"({"name":"rename","args":["a",3]})", "args[1]"}, PathCase{R"({"name":"add","arg":"x"})", "arg"}}) {
        auto json = fundix::parseJson(c.json);
        try {
            store::decodeAction<CounterAction>(fundix::Decoder(json));
            ADD_FAILURE() << c.json;
        } catch (const fundix::DecodingError& error) {
            EXPECT_EQ(error.kind(), fundix::DecodingError::Kind::typeMismatch) << c.json;
            EXPECT_EQ(fundix::describe(error.codingPath()), c.path) << c.json;
        }
    }
    auto unknown = fundix::parseJson(R"("explode")");
    EXPECT_THROW(store::decodeAction<CounterAction>(fundix::Decoder(unknown)), fundix::DecodingError);
    // A case whose payload has no decoding reports a decoding error instead of building anything.
    auto lone = fundix::parseJson(R"({"name":"lone","arg":{}})");
    // The name "lone" is a valid case of OddAction, so the error comes from its payload and not
    // from an unknown name.
    EXPECT_THROW(store::decodeAction<OddAction>(fundix::Decoder(lone)), fundix::DecodingError);
}

TEST(ActionEquality, ComparesCaseAndPayload) {
    EXPECT_EQ(CounterAction(CounterAction::add{1}), CounterAction(CounterAction::add{1}));
    EXPECT_NE(CounterAction(CounterAction::add{1}), CounterAction(CounterAction::add{2}));
    // Both actions are built without values, so only the case can tell them apart.
    EXPECT_NE(CounterAction(CounterAction::increment{}), CounterAction(CounterAction::bumpTotal{}));
}

}  // namespace action_tests
