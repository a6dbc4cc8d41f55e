/*
 * Tests the records of a commit diff job: decoding the response, identity of designs, optional
 * issue links and parsing of commit dates. The decoding tests start from one valid job and change
 * a single part at a time, so a failure points to that part.
 */
#include <gtest/gtest.h>

#include <fundix/Coding.h>

#include "AssertCapture.h"
#include "tesselmodel/CommitDiff.h"

namespace commit_diff_tests {

using namespace tessel;
using fundix::Json;

namespace {
// Returns a fresh value on each call, so a caller can alter its copy without affecting the next
// case.
Json job() {
    return Json::parse(R"({"repository":"r","b":"bbb","createdAt":"c","updatedAt":"u","status":"ready",
        "storagePrefix":"p","designs":[{"id":"d1","status":"M","name":"Doc","path":"Doc.sketch"}],"id":"j","error":"x"})");
}
}  // namespace

TEST(DiffResponse, Decoding) {
    auto r = makeDiffResponse(fundix::fromJson<_DiffResponse>(job()));
    EXPECT_EQ(r->status, DiffStatus::ready);
    // The job contains an error text, but the response built from this ready job exposes none.
    EXPECT_FALSE(r->a || r->aCommit || r->bCommit || r->error);
    EXPECT_FALSE(r->designs[0].oldName);
    EXPECT_EQ(fundix::toJson(r->designs[0]), Json::parse(R"({"id":"d1","status":"M","name":"Doc","path":"Doc.sketch"})"));

    // An unknown status text decodes to error instead of throwing, although the plain raw value
    // lookup finds nothing.
    for (const char* status : {"READY", "whatever", ""}) {
        auto j = job();
        j["status"] = status;
        EXPECT_EQ(fundix::fromJson<_DiffResponse>(j).status, DiffStatus::error) << status;
        EXPECT_FALSE(diffStatusFromRawValue(status));
    }
    // That leniency covers unknown text only: a status of the wrong type, a null, a missing key or
    // an unknown status inside a design still throws.
    for (auto breakIt : std::vector<std::function<void(Json&)>>{
             [](Json& j) { j["status"] = 3; }, [](Json& j) { j["status"] = nullptr; }, [](Json& j) { j.erase("b"); },
             [](Json& j) { j.erase("designs"); }, [](Json& j) { j["designs"][0]["status"] = "X"; }}) {
        auto j = job();
        breakIt(j);
        EXPECT_THROW(fundix::fromJson<_DiffResponse>(j), fundix::DecodingError) << j.dump();
    }
}

TEST(CommitDiffDesign, IdentityByIdAndIssues) {
    CommitDiffDesign a{"d", CommitDesignStatus::added, "A", fundix::FilePath("a")};
    CommitDiffDesign b{"d", CommitDesignStatus::deleted, "B", fundix::FilePath("b")};
    // Only the id decides equality, and the hash must agree with it or hashed containers would
    // break.
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<CommitDiffDesign>{}(a), std::hash<CommitDiffDesign>{}(b));

    auto issue = fundix::fromJson<Issue>(Json::parse(R"({"key":"K-1","links":{}})"));
    EXPECT_FALSE(preffered(*issue.links));
    EXPECT_FALSE(fundix::fromJson<Issue>(Json::parse(R"({"key":"K-1"})")).links);
}

TEST(DiffCommit, CommitDateParsersInOrder) {
    testsupport::AssertCapture capture;
    DiffCommit c{fundix::SHA("h"), "2024-05-06T07:08:09.123+02:00", "m", Author{}};
    auto withMillis = c.commitDate();
    ASSERT_TRUE(withMillis);
    // The offset is applied: 07:08:09.123 at +02:00 is 05:08:09.123 in UTC, with the milliseconds
    // kept.
    EXPECT_EQ(*withMillis, *fundix::dateFromISO8601("2024-05-06T05:08:09.123Z"));
    c.date = "2024-05-06T07:08:09+02:00";
    EXPECT_EQ(*c.commitDate(), *fundix::dateFromISO8601("2024-05-06T05:08:09Z"));
    c.date = "2024-05-06T07:08:09.5Z";
    EXPECT_TRUE(c.commitDate());
    EXPECT_TRUE(capture.failures().empty());

    // Text that no parser accepts gives no date and files exactly one report; the successful
    // parses above filed none.
    c.date = "yesterday";
    EXPECT_FALSE(c.commitDate());
    ASSERT_EQ(capture.failures().size(), 1u);
    EXPECT_EQ(capture.failures()[0].message, "");
    // The reported line is compared exactly, so moving the code that files the report changes the
    // expected number.
    EXPECT_EQ(capture.failures()[0].line, 163);
}

}  // namespace commit_diff_tests
