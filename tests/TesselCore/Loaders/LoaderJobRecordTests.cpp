/*
 * Checks how the loader records treat their running jobs: listed in JSON only while a flag is on,
 * ignored when decoding, and compared by file. The typed tests repeat the coding checks for each
 * record type in `Records`, on records that `withJobs` fills with fresh jobs. The plain tests
 * cover a job's identity and cancellation, then record equality.
 */
#include <gtest/gtest.h>

#include <tesselcore/Loaders/LoaderJobs.h>

namespace loader_job_record_tests {

using namespace tesselcore;
using fundix::Json;
using tessel::FileId;

template <class Record>
Record withJobs(std::initializer_list<const char*> ids) {
    Record r;
    for (const char* id : ids) r.running.emplace(FileId(id), LoaderJob::make());
    return r;
}

template <class Record>
class LoaderJobRecordCoding : public ::testing::Test {};
using Records = ::testing::Types<DiffModel, ThreeWayDiffModel, FileInfoState, FastDiffModel, PreviewModel, CheckmarksModel>;
TYPED_TEST_SUITE(LoaderJobRecordCoding, Records);

TYPED_TEST(LoaderJobRecordCoding, ListsTheRunningFilesOnlyUnderTheFlag) {
    const auto two = withJobs<TypeParam>({"A", "B"});
    const auto none = TypeParam::empty();
    struct Case {
        const char* name;
        std::optional<bool> flag;
        const TypeParam* record;
        Json expected;
    };
    const Case cases[] = {
        {"no flag, jobs", std::nullopt, &two, Json::object()},
        {"flag false, jobs", false, &two, Json::object()},
        {"flag true, jobs", true, &two, Json::parse(R"({"running":["A","B"]})")},
        {"flag true, none", true, &none, Json::parse(R"({"running":[]})")},
        {"no flag, none", std::nullopt, &none, Json::object()},
    };
    for (const auto& c : cases) {
        // An absent flag opens no scope at all, which differs from a scope set to false. The scope
        // dies with each pass, so the last row, coming after two true ones, would show a "running"
        // key if the flag leaked.
        std::optional<fundix::EncodingFullStateScope> scope;
        if (c.flag) scope.emplace(*c.flag);
        EXPECT_EQ(fundix::toJson(*c.record), c.expected) << c.name;
    }
    // The flag belongs to the encoding thread and ends with its scope.
    {
        fundix::EncodingFullStateScope scope;
    }
    EXPECT_EQ(fundix::toJson(two), Json::object());
}

TYPED_TEST(LoaderJobRecordCoding, DecodingReadsNothingAndNeverFails) {
    for (const char* text : {R"({"running":["A","B"]})", "{}", "[]", R"("running")", "12", "null", R"({"running":7})"}) {
        // Starts with a job so that the empty result below proves the decoded record replaced it;
        // a default record would pass regardless.
        TypeParam decoded = withJobs<TypeParam>({"X"});
        EXPECT_NO_THROW(decoded = fundix::fromJson<TypeParam>(Json::parse(text))) << text;
        EXPECT_TRUE(decoded.running.empty()) << text;
    }
}

TEST(LoaderJob, CallingTheEntryCancelsItsTokenAndCopiesAreTheSameJob) {
    auto job = LoaderJob::make();
    auto copy = job;
    auto other = LoaderJob::make();
    EXPECT_TRUE(copy == job);
    EXPECT_FALSE(other == job);
    EXPECT_FALSE(job.isCancelled());
    // Cancels through the copy and checks through the original, which shows that both share one
    // token while `other` has its own.
    copy();
    EXPECT_TRUE(job.isCancelled() && job.token()->isCancelled());
    EXPECT_FALSE(other.isCancelled());
}

TEST(LoaderJob, RecordsCompareByTheFilesInFlight) {
    // Each `withJobs` call makes new jobs, which are unequal by the test above, so equality here
    // can only come from the file ids. The next two lines vary the number of files, then the id
    // alone.
    EXPECT_TRUE(withJobs<FastDiffModel>({"A", "B"}) == withJobs<FastDiffModel>({"A", "B"}));
    EXPECT_FALSE(withJobs<FastDiffModel>({"A"}) == withJobs<FastDiffModel>({"A", "B"}));
    EXPECT_FALSE(withJobs<FastDiffModel>({"A"}) == withJobs<FastDiffModel>({"B"}));
    EXPECT_TRUE(FastDiffModel::empty() == FastDiffModel());
}

}  // namespace loader_job_record_tests
