/*
 * Checks the keys under which actions are written as JSON. `PickAction` covers cases with no
 * value, one value and two, and `Scroll` an action that is a plain struct; `keysOf` reads the keys
 * back from the encoded object, and `texts` spells out the expected ones for comparison.
 */
#include <gtest/gtest.h>

#include <store/ActionCoding.h>

// The store's one key set: the keys of the action encoding.
namespace key_set_tests {

using namespace store;
using fundix::Json;

struct Seen {};

struct PickAction {
    struct reset {};
    struct select { std::string id; };
    struct move { int from; int to; };
    STORE_ACTION(PickAction, Seen, reset, select, move);
};
STORE_ACTION_DEFINE(PickAction)

struct Scroll {
    std::string document;
    double offset = 0;
    // The order of this list is the order of `memberKeys`: `document` is 0 and `offset` is 1.
    STORE_STRUCT_ACTION(Scroll, Seen, document, offset);
};
STORE_STRUCT_ACTION_DEFINE(Scroll)

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    // Relies on the object keeping the order of writing: sorted keys would put `arg` before
    // `name`, and the comparisons below would fail.
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}
template <class... K>
std::vector<std::string> texts(const K&... keys) {
    return {std::string(stringValue(keys))...};
}

TEST(ActionKey, AnyTextIsAKeyAndNoIntegerIs) {
    for (std::string_view text : {"name", "arg", "args", "document", "", "Name ", ".0", "é"}) {
        auto key = ActionKey::caseOfText(text);
        ASSERT_TRUE(key) << text;
        EXPECT_EQ(stringValue(*key), text);
        EXPECT_EQ(intValue(*key), std::nullopt) << text;
    }
    for (int i : {0, 1, -1}) EXPECT_EQ(ActionKey::caseOfInt(i), std::nullopt) << i;
    EXPECT_EQ(texts(ActionKey::name, ActionKey::arg, ActionKey::args), (std::vector<std::string>{"name", "arg", "args"}));
    EXPECT_EQ(keyDescription(ActionKey::args), R"(ActionKey(stringValue: "args", intValue: nil))");
    EXPECT_EQ(keyDescription(*ActionKey::caseOfText("document")), R"(ActionKey(stringValue: "document", intValue: nil))");
}

TEST(ActionKey, TheEncodingWritesExactlyItsKeys) {
    struct Case {
        const char* name;
        Json encoded;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {"one value", fundix::toJson(PickAction(PickAction::select{"a"})), texts(ActionKey::name, ActionKey::arg)},
        {"two values", fundix::toJson(PickAction(PickAction::move{1, 2})), texts(ActionKey::name, ActionKey::args)},
        {"a struct's members, in order", fundix::toJson(Scroll{"d", 2.5}), texts(memberKeys<Scroll>()[0], memberKeys<Scroll>()[1])},
    };
    // Comparing whole lists also catches an extra key or a changed order.
    for (const auto& c : cases) EXPECT_EQ(keysOf(c.encoded), c.keys) << c.name;
    // The table takes its expected keys from `memberKeys` itself, so their actual texts are pinned
    // here.
    EXPECT_EQ(texts(memberKeys<Scroll>()[0], memberKeys<Scroll>()[1]), (std::vector<std::string>{"document", "offset"}));
    EXPECT_EQ(fundix::toJson(PickAction(PickAction::reset{})), Json("reset")) << "a case without values is no object";
}

}  // namespace key_set_tests
