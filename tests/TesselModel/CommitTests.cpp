/*
 * Tests commits, the file pointers and renames they refer to, and the sets of changes attached to
 * them. Several of these types compare by a few identifying fields and ignore the rest, so the
 * tests pair values that differ elsewhere and check that their hashes agree. The JSON checks
 * separate what decoding tolerates from what it refuses, with decodingFailure giving the kind of
 * error. Renames also file reports, which a capture counts.
 */
#include <gtest/gtest.h>

#include <tesselmodel/Commit.h>
#include <tesselmodel/CommitChangeSet.h>
#include <tesselmodel/ExtendedCommit.h>
#include <tesselmodel/FilePointers.h>

#include "AssertCapture.h"
#include "ModelTestSupport.h"

namespace commit_tests {

using namespace tessel;
using fundix::FilePath;
using fundix::SHA;
using modeltest::decodingFailure;
using modeltest::json;
using Kind = fundix::DecodingError::Kind;

// Path and revision identify the file; the timestamp and last committer are extra details that
// survive a JSON round trip but do not affect equality or the hash.
TEST(RepoFilePtr, EqualityIgnoresTimestampAndCommitter) {
    RepoFilePtr bare{FilePath("a.sketch"), SHA("1"), std::nullopt, std::nullopt};
    RepoFilePtr rich{FilePath("a.sketch"), SHA("1"), fundix::Date(3), Author{UserId("u"), "N", std::nullopt, std::nullopt}};
    EXPECT_EQ(bare, rich);
    EXPECT_EQ(std::hash<RepoFilePtr>{}(bare), std::hash<RepoFilePtr>{}(rich));
    EXPECT_NE(bare, (RepoFilePtr{FilePath("a.sketch"), SHA("2"), std::nullopt, std::nullopt}));
    EXPECT_EQ(fundix::toJson(bare), json(R"({"path":"a.sketch","revision":"1"})"));
    // The key is spelled lastCommiter in the JSON, and stored data depends on that exact spelling.
    EXPECT_EQ(modeltest::roundTrip(rich),
              json(R"({"path":"a.sketch","revision":"1","timestamp":3,"lastCommiter":{"id":"u","name":"N"}})"));
    EXPECT_FALSE(fundix::fromJson<RepoFilePtr>(json(R"({"path":"p","revision":"r","timestamp":null})")).timestamp);
    EXPECT_EQ(fundix::toJson(Author{}), json("{}"));
}

TEST(RepoFileRef, IsUntaggedAndNeverFailsToDecode) {
    RepoFilePtr ptr{FilePath("a"), SHA("1"), std::nullopt, std::nullopt};
    EXPECT_EQ(fundix::toJson(RepoFileRef(ptr)), fundix::toJson(ptr));
    EXPECT_EQ(fundix::toJson(RepoFileRef::none()), json("null"));
    EXPECT_EQ(fundix::fromJson<RepoFileRef>(fundix::toJson(ptr)), RepoFileRef(ptr));
    // Anything short of a complete pointer decodes to none, be it a missing revision, a wrong type
    // or a bare number, so a caller has to check isNone instead of expecting an exception.
    for (auto text : {"null", R"({"path":"a"})", "3", R"("a")", R"({"path":1,"revision":"r"})"})
        EXPECT_TRUE(fundix::fromJson<RepoFileRef>(json(text)).isNone()) << text;
    EXPECT_EQ(RepoFileRef(ptr).path(), FilePath("a"));
    EXPECT_FALSE(RepoFileRef::none().path());
}

TEST(Commit, JsonForm) {
    // An absent remoteId is still written as null, while absent issues and trailers are left out
    // of the object.
    auto c = Commit::make(SHA("abc"), "msg", {SHA("p1")}, Author{}, fundix::Date(10), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(fundix::toJson(c),
              json(R"({"hash":"abc","parents":["p1"],"message":"msg","author":{},"date":10,"remoteId":null})"));

    // Two lenient readings: a lone trailer text becomes a list of one, and a remoteId that is not
    // text counts as absent. Encoding the result writes the list form.
    auto single = fundix::fromJson<Commit>(json(
        R"({"hash":"h","parents":[],"message":"","author":{},"date":0,"trailers":"K: v","remoteId":7,"issues":null})"));
    EXPECT_EQ(single.trailers, std::vector<std::string>{"K: v"});
    EXPECT_EQ(single.remoteId, std::nullopt);
    EXPECT_EQ(fundix::toJson(single),
              json(R"({"hash":"h","parents":[],"message":"","author":{},"date":0,"trailers":["K: v"],"remoteId":null})"));

    // 1.25 has an exact binary form, so the round trip can be compared for strict equality.
    auto full = json(R"({"hash":"h","parents":["a","b"],"message":"m","author":{"name":"n","email":"e"},"date":1.25,
        "issues":[{"key":"T-1","links":{"jira":"https://j/T-1"}}],"trailers":["a: b"],"remoteId":"r"})");
    EXPECT_EQ(modeltest::roundTrip(fundix::fromJson<Commit>(full)), full);

    EXPECT_EQ(decodingFailure<Commit>(R"({"hash":"h","parents":[],"message":"","author":{}})"), Kind::keyNotFound);
    // A single text may stand in for the list, but the elements of a list must themselves be text.
    EXPECT_EQ(decodingFailure<Commit>(R"({"hash":"h","parents":[],"message":"","author":{},"date":0,"trailers":[1]})"),
              Kind::typeMismatch);
}

TEST(Commit, EqualityByHashAndRemoteId) {
    auto a = Commit::make(SHA("h"), "one", {}, Author{}, fundix::Date(1));
    // Message, parents, author and date all differ from the first commit, yet the two are equal
    // because hash and remoteId match.
    auto b = Commit::make(SHA("h"), "two", {SHA("p")}, Author{std::nullopt, "x", std::nullopt, std::nullopt}, fundix::Date(2));
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<Commit>{}(a), std::hash<Commit>{}(b));
    auto decoded = fundix::fromJson<Commit>(json(R"({"hash":"h","parents":[],"message":"","author":{},"date":0})"));
    // make fills in a text when no remoteId is passed, whereas decoding leaves a missing key
    // absent, so the same hash is not enough for equality.
    EXPECT_EQ(a.remoteId, std::string());
    EXPECT_NE(a, decoded);  // empty text is not absence
    EXPECT_EQ(Commit::empty(), Commit::make(SHA(), "x", {}, Author{}, fundix::Date(9)));
}

// The line ends at more than \n: a carriage return, U+2028, U+0085 and a vertical tab also finish
// it, and the separator is not part of the summary.
TEST(Commit, SummaryIsTheFirstLine) {
    struct Case {
        std::string message, summary;
    } cases[] = {
        {"Title\n\nBody", "Title"}, {"Single line", "Single line"}, {"Title\r\nBody", "Title"},
        {"", ""},                   {"\nBody", ""},                 {"A\u2028B", "A"},
        {"A\u0085B", "A"},          {"Ünïcode title\x0b", "Ünïcode title"},
    };
    for (const auto& c : cases) EXPECT_EQ(Commit::make(SHA(), c.message, {}, {}, {}).summary(), c.summary) << c.message;
}

TEST(Rename, ReportsEqualPathsButBuildsAnyway) {
    testsupport::AssertCapture capture;
    Rename same(FilePath("a"), FilePath("a"));
    EXPECT_EQ(same.to(), FilePath("a"));
    // The first path uses one code point for the accented letter and the second an e with a
    // combining accent. They count as the same path, so this rename files the second report.
    Rename nfd(FilePath("caf\u00e9"), FilePath("cafe\u0301"));  // canonically equal
    EXPECT_EQ(capture.failures().size(), 2u);

    auto decoded = fundix::fromJson<Rename>(json(R"({"from":"x","to":"x"})"));
    // Decoding bypasses the check made on construction: equal paths are accepted without a report,
    // and the count stays at 2.
    EXPECT_EQ(capture.failures().size(), 2u);
    EXPECT_EQ(decoded.from(), decoded.to());
    EXPECT_NE(Rename(FilePath("a"), FilePath("b")), Rename(FilePath("b"), FilePath("a")));
    EXPECT_EQ(decodingFailure<Rename>(R"({"to":"x"})"), Kind::keyNotFound);
}

TEST(CommitChangeSet, SetsAndJson) {
    EXPECT_EQ(modeltest::roundTrip(CommitChangeSet{}), json(R"({"added":[],"modified":[],"renamed":[],"deleted":[]})"));
    // A null from equals a missing one, so the first two added entries merge and the third stays
    // separate, leaving two. The repeated m likewise collapses to one.
    auto cs = fundix::fromJson<CommitChangeSet>(json(R"({"added":[{"path":"a"},{"path":"a","from":null},{"path":"a","from":"b"}],
        "modified":["m","m"],"renamed":[{"from":"x","to":"y"}],"deleted":["d"],"other":1})"));
    EXPECT_EQ(cs.added.size(), 2u);
    EXPECT_EQ(cs.modified.size(), 1u);
    // The same changes in another order and without the duplicates have to compare equal, since
    // the lists are read as sets.
    auto reordered = fundix::fromJson<CommitChangeSet>(json(R"({"added":[{"path":"a","from":"b"},{"path":"a"}],
        "modified":["m"],"renamed":[{"from":"x","to":"y"}],"deleted":["d"]})"));
    EXPECT_EQ(cs, reordered);
    EXPECT_EQ(decodingFailure<CommitChangeSet>(R"({"added":[],"modified":[],"deleted":[]})"), Kind::keyNotFound);

    // The commits differ by message only, which their equality ignores, so the pair is equal until
    // one change set gains an entry.
    ExtendedCommit one{Commit::make(SHA("h"), "one", {}, {}, {}), cs};
    ExtendedCommit two{Commit::make(SHA("h"), "two", {}, {}, {}), cs};
    EXPECT_EQ(one, two);
    two.changeSet.deleted.insert(FilePath("e"));
    EXPECT_NE(one, two);
    EXPECT_EQ(fundix::fromJson<ExtendedCommit>(fundix::toJson(one)), one);
    EXPECT_EQ(decodingFailure<ExtendedCommit>(R"({"commit":{"hash":"h","parents":[],"message":"","author":{},"date":0}})"),
              Kind::keyNotFound);
}

}  // namespace commit_tests
