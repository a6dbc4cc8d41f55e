/*
 * Drives the two-way and three-way diff reducers through a test store, with a scripted service in
 * place of real diffing. A typical test scripts a result, sends a request with the state change it
 * expects, runs the effect, lets the service settle and receives the action that comes back. Each
 * model maps file ids to running jobs, and the tests follow how requests, cancels and results add,
 * replace or remove an entry. Unknown projects and mismatched diffs surface as reports, collected
 * with takeReports.
 */
#include <gtest/gtest.h>

#include <tesselcore/LoaderReducers.h>

#include "FileStateFixtures.h"
#include "LoaderFixtures.h"
#include "TestStore.h"

namespace diff_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace filestate_fixtures;
using namespace loader_fixtures;
using fundix::Error;
using store::EffectDispatchMethod;

const FileId F("F");
const ProjectId P("P");
// The revisions `someDiff()` describes: base 1111111aaa, local 2222222bbb.
const RepoFilePtr base = repo("a.sketch", "1111111aaa");
const RepoFilePtr other = repo("a.sketch", "2222222bbb");
// someDiff() doesn't have this as its local side, so a diff loaded for it brings a report, while
// one for a remote revision of other doesn't.
const ResolvedFileRevision local = ResolvedFileRevision::local(disk("a.sketch", 10));

// Effects start on this method whatever a request's background flag says; the flag picks the
// operation queue and the priority.
EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }

// The change expected when a load starts. The id is captured by value, so the lambda doesn't
// depend on the caller's object.
template <class Model>
auto loading(const FileId& id) {
    return [id](Model& m) { m.running.insert_or_assign(id, LoaderJob::make()); };
}
template <class Model>
auto idle(const FileId& id) {
    return [id](Model& m) { m.running.erase(id); };
}

std::shared_ptr<const ProjectRecords> projectsOf(const std::shared_ptr<TesselState>& world) {
    // The aliasing constructor points at the projects but shares ownership of the whole world,
    // which keeps them alive. Nothing is copied, so a later change to world->projects is what the
    // reducer sees.
    return std::shared_ptr<const ProjectRecords>(world, &world->projects);
}

// Members are initialised in declaration order, and the store's initialiser reads the service,
// both queues and the world. The store must therefore stay last; moved up, it would be built from
// members not yet constructed.
struct TwoWay {
    TwoWay()
        : store(DiffModel{}, DiffReducer(service, queue, backgroundQueue).get([w = world](const DiffReducer::View&) { return projectsOf(w); })) {}
    std::shared_ptr<ScriptedDiffManager> service = std::make_shared<ScriptedDiffManager>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("user");
    fundix::OperationQueuePtr backgroundQueue = fundix::ResultOperationQueue::make("background");
    std::shared_ptr<TesselState> world = worldWithProject();
    testsupport::TestStore<DiffAction> store;
};

// The same arrangement for the three-way reducer, with the same need for the store to come last.
struct ThreeWay {
    ThreeWay()
        : store(ThreeWayDiffModel{},
                ThreeWayDiffReducer(service, queue, backgroundQueue).get([w = world](const ThreeWayDiffReducer::View&) { return projectsOf(w); })) {}
    std::shared_ptr<ScriptedDiffManager> service = std::make_shared<ScriptedDiffManager>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("user");
    fundix::OperationQueuePtr backgroundQueue = fundix::ResultOperationQueue::make("background");
    std::shared_ptr<TesselState> world = worldWithProject();
    testsupport::TestStore<ThreeWayDiffAction> store;
};

TEST(DiffReducer, TheBackgroundFlagChoosesQueueAndPriorityAndTheDiffComesBack) {
    for (bool inBackground : {false, true}) {
        SCOPED_TRACE(inBackground);
        TwoWay s;
        s.service->next<DocumentDiff>(someDiff());
        const auto to = ResolvedFileRevision::remote(other);
        s.store.send(DiffAction::diff{F, base, to, P, inBackground}, loading<DiffModel>(F));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        auto call = s.service->calls().at(0);
        EXPECT_EQ(call.requirement, "diff2");
        EXPECT_EQ(call.priority, inBackground ? DiffPriority::background : DiffPriority::normal);
        EXPECT_EQ(call.operation->operationQueue(), inBackground ? s.backgroundQueue : s.queue);
        s.store.receive(DiffAction::diffLoaded{F, base, to, someDiff(), FileDiffState::modified}, idle<DiffModel>(F));
        EXPECT_TRUE(s.store.takeReports().empty()) << "the diff describes the revisions asked for";
    }
}

TEST(DiffReducer, ADiffOfOtherRevisionsIsReportedAndDeliveredAllTheSame) {
    TwoWay s;
    s.service->next<DocumentDiff>(someDiff());
    s.store.send(DiffAction::diff{F, base, local, P, false}, loading<DiffModel>(F));
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    EXPECT_EQ(s.store.takeReports().size(), 1u) << "the local side is not the one asked for";
    s.store.receive(DiffAction::diffLoaded{F, base, local, someDiff(), FileDiffState::modified}, idle<DiffModel>(F));
}

TEST(DiffReducer, MissingProjectReplacementAndCancel) {
    TwoWay s;
    s.store.send(DiffAction::diff{F, base, local, P, false}, loading<DiffModel>(F));
    // A copy, since a later request replaces the map entry. It still shows when the job it was
    // taken from is cancelled.
    auto first = s.store.state().running.at(F);
    // An unknown project: reported, and the running job is left alone.
    s.store.send(DiffAction::diff{F, base, local, ProjectId("nope"), false});
    EXPECT_EQ(s.store.takeReports().size(), 1u);
    EXPECT_FALSE(first.isCancelled());
    // A newer request replaces it; a cancel naming other revisions still cancels the file's job.
    s.store.send(DiffAction::diff{F, base, ResolvedFileRevision::remote(other), P, true});
    EXPECT_TRUE(first.isCancelled());
    auto second = s.store.state().running.at(F);
    s.store.send(DiffAction::cancel{F, other, local}, idle<DiffModel>(F));
    EXPECT_TRUE(second.isCancelled());
    // One effect for each of the two accepted requests; the unknown project started none. Both
    // jobs are cancelled by now, so no result is received.
    s.store.runEffect(background());
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    // With no entry left for F, a second cancel and a stray failure both leave the state as it is.
    s.store.send(DiffAction::cancel{F, base, local});
    s.store.send(DiffAction::diffLoadingFailed{F, base, local, DiffError::broken()});
}

TEST(DiffReducer, FailuresAreClassifiedAndALateResultEndsOnlyItsJob) {
    TwoWay s;
    // A combined error is wrapped whole in DiffError::other, even though both its parts are
    // DiffError::broken.
    const Error two = fundix::CombinedError({DiffError::broken(), DiffError::broken()});
    s.service->next<DocumentDiff>(two);
    s.store.send(DiffAction::diff{F, base, local, P, false}, loading<DiffModel>(F));
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    s.store.receive(DiffAction::diffLoadingFailed{F, base, local, DiffError::other(two)}, idle<DiffModel>(F));

    s.store.send(DiffAction::diff{F, base, local, P, false}, loading<DiffModel>(F));
    auto first = s.store.state().running.at(F);
    s.store.send(DiffAction::diff{F, base, local, P, false});
    s.store.skipEffects();
    DiffAction late = DiffAction::diffLoaded{F, base, local, someDiff(), FileDiffState::modified};
    // The job on an action ties a result to its request. This one carries the replaced job, so it
    // must leave the newer entry alone although file and revisions match.
    late.job = first;
    s.store.send(late);
    // at() throws when the key is missing, so this checks both that an entry is left and that it
    // isn't the old job.
    EXPECT_FALSE(s.store.state().running.at(F) == first);
}

// A service that gives no operation fails the load at once: the file's entry never waits for ever.
TEST(DiffReducer, AServiceThatGivesNoOperationFailsTheLoad) {
    TwoWay s;
    s.service->givesNoOperation = true;
    s.store.send(DiffAction::diff{F, base, local, P, false}, loading<DiffModel>(F));
    // No settle() follows, as there is no operation to wait for.
    s.store.runEffect(background());
    const Error none = fundix::RunError::message("The service gave no operation for the load");
    s.store.receive(DiffAction::diffLoadingFailed{F, base, local, DiffError::other(none)}, idle<DiffModel>(F));
}

TEST(ThreeWayDiffReducer, RequestsRunOnTheChosenQueueAndTheStateComesFromTheDiff) {
    for (bool inBackground : {false, true}) {
        SCOPED_TRACE(inBackground);
        ThreeWay s;
        s.service->next<DocumentDiff>(someDiff());
        const auto to = ResolvedFileRevision::remote(other);
        s.store.send(ThreeWayDiffAction::diff{F, base, to, base, P, inBackground}, loading<ThreeWayDiffModel>(F));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        auto call = s.service->calls().at(0);
        EXPECT_EQ(call.requirement, "diff3");
        EXPECT_EQ(call.revisions.size(), 3u);
        EXPECT_EQ(call.priority, inBackground ? DiffPriority::background : DiffPriority::normal);
        EXPECT_EQ(call.operation->operationQueue(), inBackground ? s.backgroundQueue : s.queue);
        // The report doesn't hold the diff back: it is still delivered, with its own diffState()
        // as the state.
        EXPECT_EQ(s.store.takeReports().size(), 1u) << "a two-way diff has no remote side";
        s.store.receive(ThreeWayDiffAction::diffLoaded{F, base, to, base, someDiff(), someDiff()->diffState()}, idle<ThreeWayDiffModel>(F));
    }
}

TEST(ThreeWayDiffReducer, TableRowsAndFailures) {
    ThreeWay s;
    // Clearing after the fixture is built works because the reducer's getter looks into this same
    // world. The request then starts no job, so no loading change is passed.
    s.world->projects.clear();
    s.store.send(ThreeWayDiffAction::diff{F, base, local, other, P, false});
    EXPECT_EQ(s.store.takeReports().size(), 1u) << "no projects at all";

    ThreeWay t;
    // A DiffError comes back as it is, without the DiffError::other wrapping.
    t.service->next<DocumentDiff>(DiffError::fileModified(fundix::FilePath("a.sketch")));
    t.store.send(ThreeWayDiffAction::diff{F, base, local, other, P, false}, loading<ThreeWayDiffModel>(F));
    t.store.runEffect(background());
    ASSERT_TRUE(t.service->settle());
    t.store.receive(ThreeWayDiffAction::diffLoadingFailed{F, base, local, other, DiffError::fileModified(fundix::FilePath("a.sketch"))},
                    idle<ThreeWayDiffModel>(F));

    // Cancel before the effect ran: nothing is reported.
    t.store.send(ThreeWayDiffAction::diff{F, base, local, other, P, false}, loading<ThreeWayDiffModel>(F));
    t.store.send(ThreeWayDiffAction::cancel{F, base, local, other}, idle<ThreeWayDiffModel>(F));
    // The service has a result to give, so the silence afterwards comes from the cancel and not
    // from a missing result.
    t.service->next<DocumentDiff>(someDiff());
    t.store.runEffect(background());
    ASSERT_TRUE(t.service->settle());
    t.store.send(ThreeWayDiffAction::diffLoadingFailed{F, base, local, other, DiffError::broken()});
}

}  // namespace diff_reducer_tests
