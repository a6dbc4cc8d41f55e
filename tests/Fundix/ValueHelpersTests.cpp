#include <fundix/Either.h>
#include <fundix/OnlyValue.h>
#include <fundix/Pairs.h>
#include <fundix/Required.h>
#include <fundix/With.h>

#include <gtest/gtest.h>

#include <list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace value_helpers_tests {

using namespace fundix;

TEST(Pairs, KeepOrderAndFindTheFirstEqualKey) {
    Pairs<std::string, int> buttons{{"OK", 1}, {"Cancel", 2}, {"OK", 3}};
    buttons.append("Later", 4);
    EXPECT_EQ(buttons.keys(), (std::vector<std::string>{"OK", "Cancel", "OK", "Later"}));
    EXPECT_EQ(buttons.values(), (std::vector<int>{1, 2, 3, 4}));
    ASSERT_NE(buttons.find("OK"), nullptr);
    EXPECT_EQ(*buttons.find("OK"), 1);
    EXPECT_EQ(buttons.find("Nope"), nullptr);
    *buttons.find("Cancel") = 20;
    EXPECT_EQ(buttons[1].second, 20);

    Json j = toJson(buttons);
    EXPECT_EQ(j, Json::parse(R"([["OK",1],["Cancel",20],["OK",3],["Later",4]])"));
    EXPECT_EQ((fromJson<Pairs<std::string, int>>(j)), buttons);
    EXPECT_THROW((fromJson<Pairs<std::string, int>>(Json::parse(R"([["OK"]])"))), DecodingError);
    EXPECT_THROW((fromJson<Pairs<std::string, int>>(Json::parse(R"([["OK","x"]])"))), DecodingError);
}

TEST(Either, HoldsOneAlternativeEvenOfTheSameType) {
    using Body = Either<std::string, std::string>;  // bytes or a file path
    Body data = Body::first("bytes");
    Body file = Body::second("bytes");
    EXPECT_TRUE(data.isFirst());
    EXPECT_TRUE(file.isSecond());
    EXPECT_NE(data, file) << "alternatives differ even with equal values";
    EXPECT_EQ(*data.ifFirst(), "bytes");
    EXPECT_EQ(data.ifSecond(), nullptr);
    EXPECT_EQ(file.visit([](const std::string&) { return 1; }, [](const std::string&) { return 2; }), 2);

    for (const Body& b : {data, file}) EXPECT_EQ(fromJson<Body>(toJson(b)), b);
    EXPECT_EQ(toJson(file), Json::parse(R"({"second":"bytes"})"));
    for (const char* bad : {R"({})", R"({"first":"a","second":"b"})", R"("first")"})
        EXPECT_THROW(fromJson<Body>(Json::parse(bad)), DecodingError) << bad;
}

TEST(ValueHelpers, WithAndOnlyValue) {
    EXPECT_EQ(with(std::string("abc"), [](const std::string& s) { return s.size(); }), 3u);
    int n = 1;
    with(n, [](int& v) { v = 5; });
    EXPECT_EQ(n, 5) << "an lvalue is handed over as itself";

    EXPECT_EQ(onlyValue(std::vector<int>{7}), 7);
    EXPECT_EQ(onlyValue(std::vector<int>{}), std::nullopt);
    EXPECT_EQ(onlyValue(std::list<int>{1, 2}), std::nullopt);
}

// An argument record with a required list and a required optional text.
struct Arguments {
    Required<std::vector<std::string>> names;
    Required<std::optional<std::string>> note;
};
template <class A>
concept NamesOnly = requires { A{.names = std::vector<std::string>()}; };
template <class A>
concept NoteIsEmptyBraces = requires { A{.names = std::vector<std::string>(), .note = {}}; };
template <class From>
concept NoteTakes = requires(From from) { Arguments{.names = std::vector<std::string>(), .note = from}; };

TEST(Required, AnOptionalArgumentIsNamedAsAValueOrAsNone) {
    // A value, a `std::optional` and `std::nullopt` all pass; leaving it out or `{}` does not build.
    static_assert(NoteTakes<std::string> && NoteTakes<const char*> && NoteTakes<std::optional<std::string>> &&
                  NoteTakes<std::nullopt_t>);
    static_assert(!NamesOnly<Arguments> && !NoteIsEmptyBraces<Arguments> && !std::is_default_constructible_v<Arguments>);

    Arguments given{.names = {"a", "b"}, .note = "kept"};
    EXPECT_EQ(*given.names, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*given.note, "kept");
    std::optional<std::string> maybe = "also kept";
    Arguments fromOptional{.names = std::vector<std::string>(), .note = maybe};
    EXPECT_EQ(*fromOptional.note, maybe);
    Arguments none{.names = std::vector<std::string>(), .note = std::nullopt};
    EXPECT_EQ(*none.note, std::nullopt);
}

}  // namespace value_helpers_tests
