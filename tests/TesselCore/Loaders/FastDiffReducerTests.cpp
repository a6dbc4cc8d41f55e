/*
 * Drives the fast diff reducer through a test store, with a scripted service in place of real
 * diffing. A sent action changes the model at once and may leave an effect waiting; running the
 * effect asks the service for an operation, and the operation's outcome comes back as a further
 * action. Tests therefore go in the order send, runEffect, settle, receive, and the closure given
 * to send or receive states the expected change to the model. The running map ties a file to its
 * current job, and most checks concern which job owns that entry and whether it has been
 * cancelled.
 */
#include <gtest/gtest.h>

#include <fundix/Archive.h>
#include <tesselcore/Loaders/LoaderReducers.h>

#include "../FileState/FileStateFixtures.h"
#include "LoaderFixtures.h"
#include "TestStore.h"

namespace fast_diff_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using namespace loader_fixtures;
using store::EffectDispatchMethod;
using fundix::Error;

const FileId F("F");
const RepoFilePtr h = repo("a.sketch", "1111111aaa");
const ResolvedFileRevision local = ResolvedFileRevision::local(disk("a.sketch", 10));
// Same name as local but another second argument, so a result can be traced to the request that
// asked for it.
const ResolvedFileRevision local2 = ResolvedFileRevision::local(disk("a.sketch", 12));

EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }
// Builds the expected model change. The job made here can never be the reducer's own, so a match
// rests on which files are running, not on which job runs them; tests that care about identity
// compare s.job() themselves. The ids are copied into a vector because an initializer_list does
// not own its elements and the closure outlives this function.
auto loading(std::initializer_list<FileId> ids) {
    return [ids = std::vector<FileId>(ids)](FastDiffModel& m) {
        for (const auto& id : ids) m.running.insert_or_assign(id, LoaderJob::make());
    };
}
auto idle(std::initializer_list<FileId> ids) {
    return [ids = std::vector<FileId>(ids)](FastDiffModel& m) {
        for (const auto& id : ids) m.running.erase(id);
    };
}

// Member order matters: the store's initializer uses service, queue and world, so all three must
// be declared before it. The closure handed to the reducer holds the same world object as the
// member, which is why a test can edit s.world after construction and have the next action see the
// edit.
struct Script {
    Script()
        : world(worldWithProject()),
          store(FastDiffModel{},
                FastDiffReducer(service, queue).get([w = world](const FastDiffReducer::View&) { return std::shared_ptr<const TesselState>(w); })) {
        put("F");
    }
    // Replaces an existing record, so calling it again with another branch moves the file to that
    // branch.
    void put(const std::string& id, const std::string& branch = "B") {
        world->files.insert_or_assign(FileId(id), record(id, onDisk(disk("a.sketch", 10)), h, h, std::nullopt, branch));
    }
    // Throws when the file has no entry. The returned copy still shows a later cancellation, so a
    // test may take it first and check isCancelled() after the reducer has acted.
    LoaderJob job(const FileId& id) const { return store.state().running.at(id); }

    std::shared_ptr<ScriptedDiffManager> service = std::make_shared<ScriptedDiffManager>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("fast-diff-tests");
    std::shared_ptr<TesselState> world;
    testsupport::TestStore<FastDiffAction> store;
};

TEST(FastDiffReducer, RunsTheServiceOperationOnItsQueueAndReportsTheState) {
    Script s;
    // The outcome is queued before the effect runs, so the operation can finish without a release
    // from the test.
    s.service->next<FileDiffState>(FileDiffState::modified);
    s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
    EXPECT_TRUE(s.service->calls().empty()) << "the service is asked in the effect, not in the reducer";
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());

    auto calls = s.service->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].requirement, "fastDiff");
    // Order counts: the repository file goes first and the local revision second.
    EXPECT_TRUE(calls[0].revisions[0].matches(ResolvedFileRevision::remote(h)) && calls[0].revisions[1].matches(local));
    // The action carries no project. The reducer finds it from the file's record by way of its
    // branch.
    EXPECT_EQ(calls[0].project, "P");
    EXPECT_EQ(calls[0].operation->operationQueue(), s.queue);
    s.store.receive(FastDiffAction::diffLoaded{F, h, local, FileDiffState::modified}, idle({F}));
}

TEST(FastDiffReducer, ANewerRequestCancelsTheEarlierJobWhichReportsNothing) {
    Script s;
    s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
    auto first = s.job(F);
    // No closure, because F was running before and still is. Only the job behind the entry
    // changes, which the model comparison does not show.
    s.store.send(FastDiffAction::loadDiff{F, h, local2});
    auto second = s.job(F);
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second == first);
    EXPECT_FALSE(second.isCancelled());

    // Both effects run, although the first job is already cancelled; its operation is still
    // created, as number 0, and the second request's as number 1.
    s.store.runEffect(background());
    s.store.runEffect(background());
    auto op1 = s.service->operation<FileDiffState>(0);
    ASSERT_TRUE(op1->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*op1->error())) << "bound to a cancelled token, the operation ends cancelled";

    // Nothing was queued with next, so this operation stays open until released here. Only the
    // local2 result is received afterwards.
    s.service->operation<FileDiffState>(1)->release(FileDiffState::same);
    ASSERT_TRUE(s.service->settle());
    s.store.receive(FastDiffAction::diffLoaded{F, h, local2, FileDiffState::same}, idle({F}));
}

// A result of a replaced job that was sent before the replacement and reduced after it.
TEST(FastDiffReducer, ALateResultOfAReplacedJobLeavesTheNewerJobInPlace) {
    Script s;
    s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
    auto first = s.job(F);
    s.store.send(FastDiffAction::loadDiff{F, h, local2});
    auto second = s.job(F);
    // Drops the waiting effects so that the results below can be written by hand and sent in a
    // chosen order.
    s.store.skipEffects();

    FastDiffAction late = FastDiffAction::diffLoaded{F, h, local, FileDiffState::same};
    // The tag makes the result stale, since the second request cancelled this job. Matching by
    // file id alone would remove F's entry while the second job still runs.
    late.job = first;
    EXPECT_TRUE(late.isStale());
    s.store.send(late);
    EXPECT_TRUE(s.job(F) == second) << "the newer job keeps its entry";
    FastDiffAction untagged = FastDiffAction::diffLoadingFailed{F, h, local, DiffError::broken()};
    s.store.send(untagged);
    EXPECT_TRUE(s.job(F) == second) << "a result of no job of this loader ends none";

    // So a third request still cancels the second job.
    s.store.send(FastDiffAction::loadDiff{F, h, local});
    EXPECT_TRUE(second.isCancelled());
    auto third = s.job(F);
    FastDiffAction own = FastDiffAction::diffLoaded{F, h, local, FileDiffState::same};
    // Tagged with the job that holds the entry, so this result does end it.
    own.job = third;
    EXPECT_FALSE(own.isStale());
    s.store.send(own, idle({F}));
    s.store.skipEffects();
}

// The lookup goes from file to branch to project. A missing record is ignored without a report,
// while a missing branch or project is reported once.
TEST(FastDiffReducer, RequestsForUnknownFilesOrProjectsStartNothing) {
    struct Case {
        const char* name;
        const char* file;
        const char* branch;  // the file's branch; "B" exists
        bool removeProject;
        std::size_t reports;
    };
    const Case cases[] = {
        {"file without a record", "nobody", "B", false, 0},
        {"branch missing", "G", "X", false, 1},
        {"project missing", "G", "B", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        // An earlier job of the file keeps running and keeps its entry.
        s.put(c.file, "B");
        // Sent while the record is still intact, so that there is a running job for the failed
        // request to disturb.
        s.store.send(FastDiffAction::loadDiff{FileId(c.file), h, local}, loading({FileId(c.file)}));
        s.store.skipEffects();
        auto earlier = s.job(FileId(c.file));
        if (std::string(c.file) == "nobody") s.world->files.erase(FileId(c.file));
        else s.put(c.file, c.branch);
        // The record and its branch name stay, so the lookup gets past the file and fails further
        // on.
        if (c.removeProject) s.world->projects.clear();

        s.store.send(FastDiffAction::loadDiff{FileId(c.file), h, local2});
        EXPECT_EQ(s.store.takeReports().size(), c.reports);
        EXPECT_TRUE(s.store.effects().empty());
        // The lookup must come before the cancellation. With the order reversed, a request that
        // starts nothing would still stop the earlier job.
        EXPECT_TRUE(s.job(FileId(c.file)) == earlier);
        EXPECT_FALSE(earlier.isCancelled());
    }
}

TEST(FastDiffReducer, CancelsStopTheJobAndEndTheEntry) {
    Script s;
    // Cancelled before its effect ran: the operation is made and bound to the cancelled token.
    s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
    auto job = s.job(F);
    s.store.send(FastDiffAction::cancelDiffLoading{F}, idle({F}));
    EXPECT_TRUE(job.isCancelled());
    // A success is queued on purpose: the cancelled token must win over it, and no result is
    // received.
    s.service->next<FileDiffState>(FileDiffState::same);
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    EXPECT_TRUE(fundix::isCancellation(*s.service->calls().at(0).operation->error()));

    // Nothing to cancel, nothing to end: no change.
    s.store.send(FastDiffAction::cancelDiffLoading{F});
    s.store.send(FastDiffAction::cancelAll{});

    for (const char* id : {"G", "H"}) s.put(id);
    s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
    s.store.send(FastDiffAction::loadDiff{FileId("G"), h, local}, loading({FileId("G")}));
    s.store.send(FastDiffAction::loadDiff{FileId("H"), h, local}, loading({FileId("H")}));
    s.store.skipEffects();
    // Copied before cancelAll empties the map, as the jobs could not be reached through the state
    // afterwards.
    auto jobs = s.store.state().running;
    s.store.send(FastDiffAction::cancelAll{}, [](FastDiffModel& m) { m.running.clear(); });
    for (const auto& [id, j] : jobs) EXPECT_TRUE(j.isCancelled()) << id.rawValue;
}

TEST(FastDiffReducer, FailuresAreClassified) {
    const Error broken = DiffError::broken();
    const Error foreign = fundix::GenericError("disk on fire");
    const Error two = fundix::CombinedError({DiffError::broken(), DiffError::duplicatedLayers()});
    struct Case {
        const char* name;
        Error raised;
        std::optional<DiffError> reported;  // none: nothing is sent
    };
    // A combination is opened only when it holds a single error. CombinedError({broken}) is
    // reported as broken, whereas two diff errors are kept together inside DiffError::other, so
    // neither is lost.
    const Case cases[] = {
        {"one diff error, kept", broken, DiffError::broken()},
        {"one diff error inside a combination", fundix::CombinedError({broken}), DiffError::broken()},
        {"a foreign error, wrapped as raised", foreign, DiffError::other(foreign)},
        {"two diff errors, wrapped as raised", two, DiffError::other(two)},
        {"the cancellation value", fundix::RunError::cancelled(), std::nullopt},
        {"the cancellation value inside a combination", fundix::CombinedError({fundix::RunError::cancelled()}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script s;
        s.service->next<FileDiffState>(c.raised);
        s.store.send(FastDiffAction::loadDiff{F, h, local}, loading({F}));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        // For a cancellation no result is expected, so there is nothing to receive.
        if (c.reported) s.store.receive(FastDiffAction::diffLoadingFailed{F, h, local, *c.reported}, idle({F}));
    }
}

}  // namespace fast_diff_reducer_tests
