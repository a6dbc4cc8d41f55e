#include <gtest/gtest.h>

#include <map>
#include <regex>

#include <tesselmodel/Identifier.h>
#include <tesselmodel/Username.h>

#include "ModelTestSupport.h"

namespace identifier_tests {

using namespace tessel;
using modeltest::decodingFailure;
using modeltest::json;

TEST(Identifier, NewIdentifiersAreDistinctUpperCaseUUIDs) {
    const std::regex form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    auto a = ProjectId::make(), b = ProjectId::make();
    EXPECT_NE(a, b);
    for (const auto& text : {a.rawValue, b.rawValue, BranchId::make().rawValue, FileId::make().rawValue})
        EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(Identifier, CodesAsBareStringAndKeepsTextExactly) {
    EXPECT_EQ(fundix::toJson(FileId::empty()), json(R"("")"));
    EXPECT_EQ(fundix::fromJson<UserId>(json(R"("")")), UserId::empty());
    EXPECT_EQ(fundix::fromJson<BranchId>(json(R"(" Ab ")")).rawValue, " Ab ");
    EXPECT_EQ(ProjectId("x").description(), "x");
    EXPECT_EQ(Username("Me").description(), "Me");

    std::map<UserId, int> byCase{{UserId("abc"), 1}, {UserId("ABC"), 2}};
    EXPECT_EQ(byCase.size(), 2u);
}

TEST(Identifier, NonStringsFailToDecode) {
    EXPECT_EQ(decodingFailure<ProjectId>("12"), fundix::DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodingFailure<UserId>("{}"), fundix::DecodingError::Kind::typeMismatch);
    EXPECT_EQ(decodingFailure<Username>("null"), fundix::DecodingError::Kind::valueNotFound);
}

// Different kinds never compare: this must not compile, so it is only documented here.
static_assert(!std::is_convertible_v<ProjectId, BranchId>);
static_assert(!std::equality_comparable_with<UserId, Username>);

}  // namespace identifier_tests
