#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <tesselmodel/Identifier.h>
#include <tesselmodel/IdentifierHash.h>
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

TEST(Identifier, IdsPreparedToShareABucketAreSpreadByTheKeyedHash) {
    // Ids a server could pick because the standard hash, the same in every process, puts them all in
    // one bucket of the table.
    std::unordered_map<FileId, int, KeyedIdentifierHash> table;
    table.reserve(512);
    const std::size_t buckets = table.bucket_count();
    std::vector<FileId> prepared;
    for (int i = 0; prepared.size() < 64; ++i) {
        FileId id("file-" + std::to_string(i));
        if (std::hash<FileId>{}(id) % buckets == 0) prepared.push_back(id);
    }
    for (std::size_t i = 0; i < prepared.size(); ++i) table.emplace(prepared[i], static_cast<int>(i));
    ASSERT_EQ(table.bucket_count(), buckets);
    std::set<std::size_t> used;
    for (const auto& id : prepared) used.insert(table.bucket(id));
    EXPECT_GE(used.size(), 48u);  // 64 random values fill about 60 of some 500 buckets
    for (std::size_t i = 0; i < prepared.size(); ++i) EXPECT_EQ(table.at(prepared[i]), static_cast<int>(i));
    EXPECT_EQ(KeyedIdentifierHash{}(FileId("x")), KeyedIdentifierHash{}(FileId(std::string("x"))));
}

// A user's handle has no shared empty value: the empty user id stands for "nobody signed in", and a
// handle is never that placeholder.
template <class Id>
concept HasEmptyConstant = requires { Id::empty(); };
static_assert(HasEmptyConstant<UserId> && HasEmptyConstant<FileId> && !HasEmptyConstant<Username>);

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
