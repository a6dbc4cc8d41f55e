// Two-way and three-way diffs through the stand-in diff tool, on revisions of a real repository and
// documents of the project folder, with the tool's runs counted.

#include <gtest/gtest.h>

#include <cli/SketchLink.h>
#include <fundix/Coding.h>
#include <marbrel/DiffManager/DiffManager.h>
#include <marbrel/DiffManager/DiffManagerError.h>
#include <tesselmodel/DiffError.h>
#include <tesselmodel/SketchMergeError.h>

#include "../support/AssertCapture.h"
#include "DiffComputationSupport.h"

namespace two_way_diff_tests {

using namespace diff_computation_support;
using marbrel::DiffManagerError;
using tessel::DiffError;
using tessel::DocumentDiff;

// A repository base and the edited document on disk.
struct PairFixture : Fixture {
    std::vector<std::string> commits = commitHistory({baseDocument(), remoteEdit()});
    tessel::ResolvedFileRevision base = at(commits[0]);
    tessel::ResolvedFileRevision edited = local("Doc.sketch", localEdit());
};

bool isSameRevisions(const fundix::Error& error) {
    const auto* e = error.as<DiffManagerError>();
    return e && e->kind() == DiffManagerError::Kind::sameRevisions;
}

}  // namespace two_way_diff_tests

TEST(TwoWayDiff, ComputedOnceThenServedFromMemoryAndAfterARestartFromDisk) {
    using namespace two_way_diff_tests;
    PairFixture f;
    auto m = f.manager();
    auto first = run(m->diff(f.base, f.edited, f.info));
    ASSERT_TRUE(first.isSuccess()) << first.error()->description();
    EXPECT_TRUE((*first.value())->hasLocalModifications);
    EXPECT_EQ(f.fullDiffs(), 1);
    EXPECT_GT(m->diffCacheCost(), 0);

    auto again = run(m->diff(f.base, f.edited, f.info));
    ASSERT_TRUE(again.isSuccess());
    EXPECT_TRUE((*again.value())->matches(**first.value()));

    // A second manager on the same disk cache stands for a restart.
    auto restarted = f.manager();
    auto fromDisk = run(restarted->diff(f.base, f.edited, f.info));
    ASSERT_TRUE(fromDisk.isSuccess()) << fromDisk.error()->description();
    EXPECT_EQ((*fromDisk.value())->localLayers.size(), (*first.value())->localLayers.size());
    EXPECT_EQ(f.fullDiffs(), 1);
    EXPECT_GT(restarted->diffCacheCost(), 0);
}

TEST(TwoWayDiff, MatchingRevisionsFailBeforeAnyFileIsFetched) {
    using namespace two_way_diff_tests;
    Fixture f;  // no repository: fetching the revision would fail otherwise
    auto revision = Fixture::at("0123456789012345678901234567890123456789");
    auto result = run(f.manager()->diff(revision, revision, f.info));
    ASSERT_FALSE(result.isSuccess());
    EXPECT_TRUE(isSameRevisions(*result.error())) << result.error()->description();
    EXPECT_EQ(f.runs("meta") + f.runs("diff"), 0);
}

// The full diff reads no standard output: a diff document the tool left cut short is the mapper's
// failure, passed on as it is, and no failure of the run is tried again.
TEST(TwoWayDiff, AFailedRunOrAnUnreadableDiffDocumentFailsTheDiffWithoutAnotherRun) {
    using namespace two_way_diff_tests;
    struct Case {
        const char* name;
        std::map<std::string, std::string> switches;
        bool (*expected)(const fundix::Error&);
    };
    const Case cases[] = {
        {"cut short", {{"TRUNCATE_OUTPUT", "1"}},
         [](const fundix::Error& e) {
             const auto* decoding = e.as<fundix::DecodingError>();
             return decoding && decoding->kind() == fundix::DecodingError::Kind::dataCorrupted;
         }},
        {"a failing run", {{"FAIL_CODE", "1"}}, [](const fundix::Error& e) { return e.is<tessel::SketchMergeError>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairFixture f;
        auto switches = c.switches;
        switches["ONLY"] = "diff";
        switches["RUN_COUNTER"] = (f.folder / "counter").string();
        ScopedToolSwitches env{f.context, switches};
        auto m = f.manager();
        auto result = run(m->diff(f.base, f.edited, f.info));
        ASSERT_FALSE(result.isSuccess());
        EXPECT_TRUE(c.expected(*result.error())) << result.error()->description();
        EXPECT_EQ(f.fullDiffs(), 1);
        EXPECT_EQ(m->diffCacheCost(), 0);
    }
}

TEST(TwoWayDiff, TwoConcurrentRequestsForOnePairRunTheToolOnce) {
    using namespace two_way_diff_tests;
    PairFixture f;
    // The run is slow, so the second request arrives while the first one's run is under way.
    ScopedToolSwitches slow{f.context, {{"ONLY", "diff"}, {"SLEEP_MS", "400"}}};
    auto m = f.manager();
    auto one = m->diff(f.base, f.edited, f.info);
    auto two = m->diff(f.base, f.edited, f.info);
    one->enqueue();
    two->enqueue();
    auto a = run(one);
    auto b = run(two);
    ASSERT_TRUE(a.isSuccess()) << a.error()->description();
    ASSERT_TRUE(b.isSuccess()) << b.error()->description();
    EXPECT_TRUE((*a.value())->matches(**b.value()));
    EXPECT_EQ(f.fullDiffs(), 1);
}

// A failure that reaches the cache stages, other than a cancellation or a missing sketchtool, is
// reported at both: with its text at the memory stage, as the stop after the disk stage.
TEST(TwoWayDiff, FailuresThatReachTheCacheStagesAreReportedAndPassedOn) {
    using namespace two_way_diff_tests;
    {
        // The document's information, the key's input, cannot be read.
        PairFixture f;
        testsupport::AssertCapture asserts;
        fs::remove(f.project / "Doc.sketch");
        auto result = run(f.manager()->diff(f.base, f.edited, f.info));
        ASSERT_FALSE(result.isSuccess());
        const auto* error = result.error()->as<DiffError>();
        ASSERT_NE(error, nullptr) << result.error()->description();
        EXPECT_EQ(error->name(), DiffError::Name::fileDoesNotExist);
        const auto reports = asserts.messages();
        ASSERT_EQ(reports.size(), 2u) << asserts.describe();
        EXPECT_TRUE(reports[0].starts_with("Unexpected error ")) << reports[0];
        EXPECT_TRUE(reports[0].ends_with(" for " + f.base.cacheKey().rawValue + "->" + f.edited.cacheKey().rawValue)) << reports[0];
        EXPECT_EQ(reports[1], "");
        EXPECT_EQ(f.fullDiffs(), 0);
    }
    {
        PairFixture f;
        ASSERT_TRUE(run(f.manager()->diff(f.base, f.edited, f.info)).isSuccess());
        // The processed diff on disk is damaged; a restarted manager cannot map it and does not recompute.
        for (const auto& name : filesUnder(f.folder / "host" / "cache"))
            if (name.ends_with(".nice")) std::ofstream(f.folder / "host" / "cache" / name) << "{ not json";
        testsupport::AssertCapture asserts;
        auto result = run(f.manager()->diff(f.base, f.edited, f.info));
        EXPECT_FALSE(result.isSuccess());
        EXPECT_EQ(f.fullDiffs(), 1);
        EXPECT_EQ(asserts.messages(), std::vector<std::string>{""});
    }
}

namespace two_way_diff_tests {

// A request's sides as the manager makes them, except that the base's format information fails with
// `error`: the failure of the cache key, which the cache stages meet first.
class BaseInfoFails final : public marbrel::TwoWayGetters {
public:
    BaseInfoFails(std::shared_ptr<marbrel::TwoWayGetters> inner, fundix::Error error) : inner_(std::move(inner)), error_(std::move(error)) {}
    tessel::ResolvedFileRevision base() const override { return inner_->base(); }
    marbrel::URLOperation baseURL() override { return inner_->baseURL(); }
    marbrel::InfoOperation baseInfo() override { return fundix::ResultOperation<tessel::_DocumentDiff::Info>::fail(error_); }
    tessel::ResolvedFileRevision edited() const override { return inner_->edited(); }
    marbrel::URLOperation editedURL() override { return inner_->editedURL(); }
    marbrel::InfoOperation editedInfo() override { return inner_->editedInfo(); }

private:
    std::shared_ptr<marbrel::TwoWayGetters> inner_;
    fundix::Error error_;
};

}  // namespace two_way_diff_tests

// A cancellation and a missing sketchtool are ordinary ends of a diff: both cache stages pass them on
// as they are, with neither the report nor the stop.
TEST(TwoWayDiff, ACancellationOrAMissingSketchtoolPassTheCacheStagesUnreported) {
    using namespace two_way_diff_tests;
    struct Case {
        const char* name;
        fundix::Error error;
        bool (*expected)(const fundix::Error&);
    };
    const Case cases[] = {
        {"cancelled", fundix::Error(fundix::RunError::cancelled()), [](const fundix::Error& e) { return fundix::isCancellation(e); }},
        {"no sketchtool", fundix::Error(cli::SketchToolNotFound()), [](const fundix::Error& e) { return e.is<cli::SketchToolNotFound>(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairFixture f;
        auto m = f.manager();
        testsupport::AssertCapture asserts;
        auto result = run(m->twoWayDiff(std::make_shared<BaseInfoFails>(m->twoWayGetters(f.base, f.edited, f.info), c.error),
                                        f.info.remoteId, false));
        ASSERT_FALSE(result.isSuccess());
        auto single = fundix::onlyValue(result.error()->summarized());
        ASSERT_TRUE(single) << result.error()->description();
        EXPECT_TRUE(c.expected(*single)) << single->description();
        EXPECT_EQ(asserts.messages(), std::vector<std::string>{}) << asserts.describe();
        EXPECT_EQ(f.fullDiffs(), 0);
    }
}

TEST(TwoWayDiff, SummaryAndProcessedDiffFilesComeFromTheDiskCache) {
    using namespace two_way_diff_tests;
    PairFixture f;
    auto m = f.manager();
    auto summary = run(m->summaryURL(f.base, f.edited, f.info));
    ASSERT_TRUE(summary.isSuccess()) << summary.error()->description();
    EXPECT_EQ(fs::path(summary.value()->path()).parent_path(), f.folder / "host" / "cache");
    EXPECT_NE(readFile(summary.value()->path()).find("\"summary\""), std::string::npos);
    EXPECT_EQ(f.fullDiffs(), 1);

    // From disk by a restarted manager; the nice file again after it was removed from disk. The diff
    // in memory read that very file (its files live in the disk cache only), so the diff is made again.
    auto restarted = f.manager();
    auto again = run(restarted->summaryURL(f.base, f.edited, f.info));
    ASSERT_TRUE(again.isSuccess());
    EXPECT_EQ(*again.value(), *summary.value());
    auto nice = run(m->niceDiffURL(f.base, f.edited, f.info));
    ASSERT_TRUE(nice.isSuccess());
    fs::remove_all(nice.value()->path());
    auto restored = run(m->niceDiffURL(f.base, f.edited, f.info));
    ASSERT_TRUE(restored.isSuccess()) << restored.error()->description();
    EXPECT_TRUE(restored.value()->isNonEmptyFile());
    EXPECT_EQ(f.fullDiffs(), 2);
}

TEST(ThreeWayDiff, SameRevisionsAreRefusedEitherAtOnceOrFromALeg) {
    using namespace two_way_diff_tests;
    PairFixture f;
    auto m = f.manager();
    auto localIsRemote = run(m->diff(f.base, f.edited, f.edited, f.info));
    ASSERT_FALSE(localIsRemote.isSuccess());
    EXPECT_TRUE(isSameRevisions(*localIsRemote.error()));

    auto baseIsLocal = run(m->diff(f.base, f.base, f.at(f.commits[1]), f.info));
    ASSERT_FALSE(baseIsLocal.isSuccess());
    const auto* error = baseIsLocal.error()->as<DiffError>();
    ASSERT_NE(error, nullptr) << baseIsLocal.error()->description();
    EXPECT_EQ(error->name(), DiffError::Name::other);
    EXPECT_NE(error->description().find("sameRevisions"), std::string::npos) << error->description();
}

TEST(ThreeWayDiff, LegsConflictListAndJoinRunOnceThenComeFromTheCaches) {
    using namespace two_way_diff_tests;
    PairFixture f;
    auto remote = Fixture::at(f.commits[1]);
    auto m = f.manager();
    // The local changes were looked at before: that leg is cached.
    ASSERT_TRUE(run(m->diff(f.base, f.edited, f.info)).isSuccess());
    EXPECT_EQ(f.fullDiffs(), 1);

    auto three = run(m->diff(f.base, f.edited, remote, f.info));
    ASSERT_TRUE(three.isSuccess()) << three.error()->description();
    EXPECT_EQ((*three.value())->mode, tessel::DiffMode::threeWay);
    EXPECT_TRUE((*three.value())->hasLocalModifications);
    EXPECT_TRUE((*three.value())->hasRemoteModifications);
    EXPECT_EQ(f.fullDiffs(), 2);
    EXPECT_EQ(f.runs("checks"), 1);

    auto repeat = m->diff(f.base, f.edited, remote, f.info);
    EXPECT_TRUE(repeat->isFinished());  // from memory, at once
    EXPECT_EQ(f.runs("checks"), 1);

    // A restarted manager, with nothing in memory: both legs come back from the disk cache and the
    // conflict list runs again.
    auto restarted = f.manager();
    auto reread = run(restarted->diff(f.base, f.edited, remote, f.info));
    ASSERT_TRUE(reread.isSuccess()) << reread.error()->description();
    EXPECT_EQ(f.fullDiffs(), 2);
    EXPECT_EQ(f.runs("checks"), 2);

    // A file of the memory entry deleted (the local leg's, which lives in the disk cache): that leg is
    // made again, the conflict list runs again and its diff replaces the entry.
    fs::remove(fs::path((*three.value())->localDiffUrl.path()));
    auto redone = run(m->diff(f.base, f.edited, remote, f.info));
    ASSERT_TRUE(redone.isSuccess()) << redone.error()->description();
    EXPECT_EQ(f.fullDiffs(), 3);
    EXPECT_EQ(f.runs("checks"), 3);
    EXPECT_TRUE(m->diff(f.base, f.edited, remote, f.info)->isFinished());
}

namespace two_way_diff_tests {

// Processes whose command line mentions the text (the stand-in's runs name the test's folder).
int processesMentioning(const std::string& text) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = readFile(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        n += cmdline.find("fake-difftool") != std::string::npos && cmdline.find(text) != std::string::npos;
    }
    return n;
}

}  // namespace two_way_diff_tests

TEST(TwoWayDiff, CancellingEndsTheToolRunAndCachesNothing) {
    using namespace two_way_diff_tests;
    PairFixture f;
    ScopedToolSwitches slow{f.context, {{"ONLY", "diff"}, {"SLEEP_MS", "60000"}}};
    auto m = f.manager();
    auto op = m->diff(f.base, f.edited, f.info);
    op->enqueue();
    for (int i = 0; i < 6000 && f.fullDiffs() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(f.fullDiffs(), 1);
    op->cancel();
    ASSERT_TRUE(op->waitUntilFinished(std::chrono::seconds(60)));
    ASSERT_TRUE(op->error());
    EXPECT_TRUE(fundix::isCancellation(*op->error())) << op->error()->description();
    for (int i = 0; i < 3000 && processesMentioning(f.folder.path().string()) > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(processesMentioning(f.folder.path().string()), 0);
    EXPECT_EQ(m->diffCacheCost(), 0);
}

namespace two_way_diff_tests {

// The folder disk cache, with lookups of processed diffs made slow and counted, overlaps included.
class SlowLookups final : public fundix::DiskCacheContext {
public:
    explicit SlowLookups(std::shared_ptr<fundix::DiskCacheContext> inner) : inner_(std::move(inner)) {}
    fundix::URL keep(const fundix::URL& file, std::string_view name) override { return inner_->keep(file, name); }
    std::optional<fundix::URL> keptURL(std::string_view name) const override {
        if (!name.ends_with(".nice")) return inner_->keptURL(name);
        int now = ++inside;
        int seen = widest.load();
        while (now > seen && !widest.compare_exchange_weak(seen, now)) {
        }
        ++lookups;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        auto url = inner_->keptURL(name);
        --inside;
        return url;
    }
    fundix::URL write(std::string_view name, const std::function<void(const fundix::URL&)>& writer) override {
        return inner_->write(name, writer);
    }
    mutable std::atomic<int> inside{0};
    mutable std::atomic<int> widest{0};
    mutable std::atomic<int> lookups{0};

private:
    std::shared_ptr<fundix::DiskCacheContext> inner_;
};

}  // namespace two_way_diff_tests

TEST(TwoWayDiff, TheCacheStagesOfOnePairTakeTurns) {
    using namespace two_way_diff_tests;
    PairFixture f;
    ASSERT_TRUE(run(f.manager()->diff(f.base, f.edited, f.info)).isSuccess());
    auto slow = std::make_shared<SlowLookups>(f.context->disk);
    f.context->disk = slow;
    // A restarted manager: memory is empty, the disk holds the diff.
    auto m = f.manager();
    auto one = m->diff(f.base, f.edited, f.info);
    auto two = m->diff(f.base, f.edited, f.info);
    one->enqueue();
    two->enqueue();
    ASSERT_TRUE(run(one).isSuccess());
    ASSERT_TRUE(run(two).isSuccess());
    // The second stage waited for the first, then found its result in memory.
    EXPECT_EQ(slow->widest.load(), 1);
    EXPECT_EQ(slow->lookups.load(), 1);
    EXPECT_EQ(f.fullDiffs(), 1);
}
