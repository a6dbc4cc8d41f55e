#include <fundix/CaseTexts.h>

#include <gtest/gtest.h>

namespace case_texts_tests {

struct Record {
    enum class CodingKeys { id, displayName, profiles };
    friend constexpr auto caseTexts(CodingKeys) { return fundix::listedTexts("id", "name", "profiles"); }
};

enum class Kind { branch, tag };
constexpr auto caseTexts(Kind) { return fundix::texts("branch", "tag"); }

template <class E>
concept Listed = requires { fundix::allCases<E>(); };

// The whole interface is usable in constant expressions, so a table can be checked where it is declared.
static_assert(fundix::stringValue(Record::CodingKeys::displayName) == "name");
static_assert(fundix::caseOfText<Kind>("tag") == Kind::tag);
static_assert(Listed<Record::CodingKeys> && !Listed<Kind>);

// A table that does not have one text per case is refused where the enumeration is first used.
struct Grown {
    enum class CodingKeys { id, name, added };  // a case added without its text
    friend constexpr auto caseTexts(CodingKeys) { return fundix::texts("id", "name"); }
};
enum class Shrunk { branch };  // a case removed, its text left behind
constexpr auto caseTexts(Shrunk) { return fundix::listedTexts("branch", "tag"); }
enum Unscoped { first, second, third, fourth };
constexpr auto caseTexts(Unscoped) { return fundix::texts("first", "second", "third", "fourth"); }
template <class E>
concept Spelled = requires(E c) { fundix::stringValue(c); };
static_assert(fundix::TextCases<Record::CodingKeys> && fundix::TextCases<Kind> && fundix::TextCases<Unscoped>);
static_assert(!fundix::TextCases<Grown::CodingKeys> && !Spelled<Grown::CodingKeys>);
static_assert(!fundix::TextCases<Shrunk> && !Spelled<Shrunk>);
// So is one whose cases leave a gap: their count matches the table, but a case lies past it (or below
// it). These once passed, and `stringValue(Gap::z)` read past the table.
enum class Gap { a, b, z = 3 };
constexpr auto caseTexts(Gap) { return fundix::texts("a", "b"); }
enum class Below { m = -1, a, b };
constexpr auto caseTexts(Below) { return fundix::texts("a", "b"); }
static_assert(!Spelled<Gap> && !Spelled<Below>);
// A value cast from a number that is no case has no text, and nothing past the table is read.
static_assert(fundix::stringValue(static_cast<Kind>(2)).empty() && fundix::stringValue(static_cast<Kind>(-1)).empty());

TEST(CaseTexts, TextsFollowTheCasesAndOnlyTheExactTextMakesACase) {
    using Key = Record::CodingKeys;
    EXPECT_EQ(fundix::stringValue(Key::id), "id");
    EXPECT_EQ(fundix::rawValue(Key::displayName), "name");
    EXPECT_EQ(fundix::caseOfText<Key>("name"), Key::displayName);
    EXPECT_EQ(fundix::caseOfText<Key>("profiles"), Key::profiles);
    for (std::string_view other : {std::string_view("displayName"), std::string_view("Name"), std::string_view("name "),
                                   std::string_view(""), std::string_view("id\0", 3)})
        EXPECT_EQ(fundix::caseOfText<Key>(other), std::nullopt) << other;
}

TEST(CaseTexts, NoIntegerFormAndCasesListedOnlyWhereAsked) {
    using Key = Record::CodingKeys;
    EXPECT_EQ(fundix::intValue(Key::id), std::nullopt);
    EXPECT_EQ(fundix::caseOfInt<Key>(0), std::nullopt);
    EXPECT_EQ(fundix::caseOfInt<Kind>(1), std::nullopt);
    constexpr std::array expected{Key::id, Key::displayName, Key::profiles};
    EXPECT_EQ(fundix::allCases<Key>(), expected);
}

TEST(CaseTexts, DescriptionIsTheUsualCodingKeyText) {
    EXPECT_EQ(fundix::keyDescription(Record::CodingKeys::profiles), R"(CodingKeys(stringValue: "profiles", intValue: nil))");
    EXPECT_EQ(fundix::keyDescription(Kind::tag, "Name"), R"(Name(stringValue: "tag", intValue: nil))");
}

}  // namespace case_texts_tests
