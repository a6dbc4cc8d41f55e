/*
 * Drives the preview and checkmark loaders through a test store with scripted services, so that
 * each stage of a job can be checked by itself. Sending a request changes the model at once; the
 * service is called when the queued effect is run, and the end of its operation feeds back a
 * result action that the test has to receive. Both loaders keep one running job per file in the
 * model, and the tests pin down which requests may replace that entry and which results may remove
 * it. The two loaders share one table of failures, and the last test covers the JSON form and the
 * names of the actions.
 */
#include <gtest/gtest.h>

#include <tesselcore/Loaders/CheckmarksReducer.h>
#include <tesselcore/Loaders/PreviewReducer.h>

#include "../FileState/FileStateFixtures.h"
#include "LoaderFixtures.h"
#include "PreviewCheckmarksFixtures.h"
#include "TestStore.h"

namespace preview_checkmarks_reducer_tests {

using namespace tessel;
using namespace tesselcore;
using namespace preview_checkmarks_fixtures;
using filestate_fixtures::someDiff;
using fundix::Error;
using store::EffectDispatchMethod;

const FileId F("F");
// This has to be the key under which loader_fixtures::worldWithProject() stores its project, since
// the tests look it up with at(P).
const ProjectId P("P");
using Sections = std::vector<PreviewSection>;

EffectDispatchMethod background() { return EffectDispatchMethod::defaultBackground(); }
// Expected change of a request that starts a job. The job made here is a new one, not the one the
// reducer started, so it stands for the presence of an entry and not for its identity. Tests that
// care which job is running compare s.job() instead.
template <class Model>
auto loading(const FileId& id) {
    return [id](Model& m) { m.running.insert_or_assign(id, LoaderJob::make()); };
}
template <class Model>
auto idle(const FileId& id) {
    return [id](Model& m) { m.running.erase(id); };
}
// One section with an item and one with nothing but a title, so both a filled and a defaulted
// section pass through the loader and through the JSON round trip.
const Sections twoSections = {
    PreviewSection{.title = "Page 1",
                   .isModified = true,
                   .items = {PreviewItem("A", "Title", std::nullopt, PreviewImage::loading(), true, false, false, 0, 0, std::nullopt)}},
    PreviewSection{.title = "Symbols"},
};

// A preview reducer with its scripted surroundings. The store's initializer reads files, service
// and queue, and members are initialized in the order of their declaration, so store has to stay
// the last member. The context callback captures this, so the object must stay where it was built.
struct PreviewScript {
    PreviewScript()
        : store(PreviewModel{}, PreviewReducer(files, service, queue).reducer([this](const PreviewReducer::View&) {
              ++contexts;
              // The pointer is read again on each call, so a test can edit or reset world between
              // two actions and the next action sees the change.
              return PreviewReducer::Context{world};
          })) {}
    // Returns a copy, so a test can hold on to a job after the model has replaced it; the copy
    // still shows a later cancellation. Throws std::out_of_range when the file has no running
    // entry.
    LoaderJob job(const FileId& id = F) const { return store.state().running.at(id); }

    std::atomic<int> contexts{0};
    std::shared_ptr<FolderService> files = std::make_shared<FolderService>();
    std::shared_ptr<ScriptedPreviewService> service = std::make_shared<ScriptedPreviewService>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("preview-tests");
    std::shared_ptr<TesselState> world = loader_fixtures::worldWithProject();
    testsupport::TestStore<PreviewAction> store;
};

// The checkmark counterpart needs no context, so the store's lambda owns the reducer by value.
// That lambda is not mutable, which means reduce has to be callable on a const reducer. Here too
// store must come after the members its initializer reads.
struct CheckmarksScript {
    CheckmarksScript()
        : store(CheckmarksModel{}, [reducer = CheckmarksReducer(files, service, queue)](const CheckmarksAction& a, CheckmarksReducer::View v) {
              reducer.reduce(a, v);
          }) {}
    LoaderJob job(const FileId& id = F) const { return store.state().running.at(id); }

    // A working file service rather than null, so that a test can check that it was left unasked.
    std::shared_ptr<FolderService> files = std::make_shared<FolderService>();
    std::shared_ptr<ScriptedCheckmarksService> service = std::make_shared<ScriptedCheckmarksService>();
    fundix::OperationQueuePtr queue = fundix::ResultOperationQueue::make("checkmarks-tests");
    testsupport::TestStore<CheckmarksAction> store;
};

// Runs two complete jobs for the same file, one after the other, so that anything kept from the
// first job, above all its output folder, would show up in the second.
TEST(PreviewReducer, RendersIntoAFreshFolderPerJobAndPassesTheSectionsOn) {
    PreviewScript s;
    const auto diff = someDiff();
    s.service->next(twoSections);
    s.store.send(PreviewAction::localPreview{F, diff, P}, loading<PreviewModel>(F));
    EXPECT_TRUE(s.service->calls().empty() && s.files->asked().empty()) << "the services are asked in the effect";
    s.store.runEffect(background());
    // The operation ends on its own queue, so the test waits for it here before it looks for the
    // result action.
    ASSERT_TRUE(s.service->settle());
    s.store.receive(PreviewAction::localPreviewLoaded{F, twoSections}, idle<PreviewModel>(F));

    // An empty list is a valid result: it is still reported and still ends the entry.
    s.service->next(Sections{});
    s.store.send(PreviewAction::localPreview{F, diff, P}, loading<PreviewModel>(F));
    s.store.runEffect(background());
    ASSERT_TRUE(s.service->settle());
    s.store.receive(PreviewAction::localPreviewLoaded{F, {}}, idle<PreviewModel>(F));

    auto calls = s.service->calls();
    ASSERT_EQ(calls.size(), 2u);
    // Asks for the same shared value, which is stricter than an equal diff.
    EXPECT_TRUE(calls[0].args.diff.sharesValue(diff));
    EXPECT_EQ(calls[0].args.project, "P");
    EXPECT_EQ(calls[0].operation->operationQueue(), s.queue);
    EXPECT_EQ(s.files->asked(), (std::vector<std::optional<fundix::URL>>{std::nullopt, std::nullopt})) << "asked anew, with no URL";
    // The first job got folder 1 and the second folder 2, so a run never writes among the pictures
    // of an earlier one.
    EXPECT_EQ(calls[0].args.output, fundix::URL::fileURL("/scratch/1", true));
    EXPECT_EQ(calls[1].args.output, fundix::URL::fileURL("/scratch/2", true));
    EXPECT_EQ(s.files->otherCalls, 0);
    // Two jobs with two actions each, the request and its result, make 2 * 2 = 4.
    EXPECT_EQ(s.contexts, 4) << "the context is asked for results too";
}

// Each case starts a job while the project is still known, then takes the project away and asks
// again. The second request has to be refused before it touches the running entry, or the earlier
// job would be cancelled with nothing to replace it.
TEST(PreviewReducer, ARequestForAnUnknownProjectStartsNothing) {
    struct Case {
        const char* name;
        std::function<void(PreviewScript&)> change;
    };
    const Case cases[] = {
        {"no projects", [](PreviewScript& s) { s.world->projects.clear(); }},
        {"another project only", [](PreviewScript& s) {
             // This must be a copy, because clear() on the next line destroys the element that
             // at() refers to.
             auto other = s.world->projects.at(P);
             s.world->projects.clear();
             s.world->projects.insert_or_assign(ProjectId("Q"), other);
         }},
        {"no state", [](PreviewScript& s) { s.world = nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PreviewScript s;
        s.store.send(PreviewAction::localPreview{F, someDiff(), P}, loading<PreviewModel>(F));
        // Drops the effect of the first request. The later checks for no effects and no service
        // calls then speak about the refused request alone.
        s.store.skipEffects();
        auto earlier = s.job();
        c.change(s);
        // No expected change is given, so the model has to stay as it was.
        s.store.send(PreviewAction::localPreview{F, someDiff(), P});
        EXPECT_EQ(s.store.takeReports(), std::vector<std::string>{""});
        EXPECT_TRUE(s.store.effects().empty());
        EXPECT_TRUE(s.job() == earlier && !earlier.isCancelled()) << "the running job is left alone";
        EXPECT_TRUE(s.service->calls().empty());
    }
}

// The earlier job is cancelled by the newer request and sends nothing; a result of a replaced job
// that arrives late neither ends the newer job's entry nor lands; a result of no job ends nothing.
TEST(PreviewReducer, OnlyTheCurrentJobOfAFileEndsItsEntry) {
    PreviewScript s;
    s.store.send(PreviewAction::localPreview{F, someDiff(), P}, loading<PreviewModel>(F));
    auto first = s.job();
    // The file keeps its entry and only the job inside it changes, so no expected change is given;
    // the replacement is checked through s.job().
    s.store.send(PreviewAction::localPreview{F, someDiff(), P});
    auto second = s.job();
    EXPECT_TRUE(first.isCancelled());
    EXPECT_FALSE(second == first || second.isCancelled());
    // One run for each queued effect. The cancelled first job still reaches the service as ops[0],
    // but its operation ends with a cancellation. ops[1] belongs to the second job and has no
    // scripted answer, so it stays open until the test releases it below.
    s.store.runEffect(background());
    s.store.runEffect(background());
    auto ops = s.service->calls();
    ASSERT_TRUE(ops[0].operation->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*ops[0].operation->error()));

    // The first job's result, sent before it was replaced and reduced after.
    PreviewAction late = PreviewAction::localPreviewLoaded{F, twoSections};
    late.job = first;
    s.store.send(late);
    EXPECT_TRUE(s.job() == second);
    // This failure carries no job at all, so it cannot claim the entry of the second one.
    s.store.send(PreviewAction::localPreviewLoadingFailed{F, PreviewError::other(fundix::GenericError("not ours"))});
    EXPECT_TRUE(s.job() == second);

    // So the second job can still be cancelled by a third request, and never reports over it.
    s.service->next(Sections{});
    s.store.send(PreviewAction::localPreview{F, someDiff(), P});
    EXPECT_TRUE(second.isCancelled());
    s.store.runEffect(background());
    // The replaced job now gets a full result, while the third job was scripted to give an empty
    // list. Only the empty list may arrive: had the second job reported, twoSections would have
    // come back as well.
    ops[1].operation->release(twoSections);
    ASSERT_TRUE(s.service->settle());
    s.store.receive(PreviewAction::localPreviewLoaded{F, {}}, idle<PreviewModel>(F));

    // Results for a file without an entry change nothing.
    PreviewAction stray = PreviewAction::localPreviewLoaded{FileId("G"), {}};
    // The job is new and not cancelled, so the missing entry for G is the one thing that keeps
    // this result from having an effect.
    stray.job = LoaderJob::make();
    s.store.send(stray);
    s.store.send(PreviewAction::localPreviewLoadingFailed{FileId("G"), PreviewError::other(fundix::GenericError("x"))});
}

struct Failure {
    const char* name;
    Error raised;
    bool reported;  // as `other` of `raised`
};
// Holds the rule for what counts as a cancellation. A combination counts only if it has at least
// one error and all of its errors are cancellations: {cancelled} is silent, while {cancelled,
// foreign} is reported. The empty combination is reported too, a case that a plain "all of them
// are cancellations" check would get wrong, since that is true of an empty list.
std::vector<Failure> failureTable() {
    const Error foreign = fundix::GenericError("disk on fire");
    return {
        {"a foreign error", foreign, true},
        {"an error of the loader's own kind, wrapped again", PreviewError::other(foreign), true},
        {"two errors", fundix::CombinedError({foreign, DiffError::broken()}), true},
        {"the cancellation value and another error", fundix::CombinedError({fundix::RunError::cancelled(), foreign}), true},
        {"no error at all", fundix::CombinedError({}), true},
        {"the cancellation value", fundix::RunError::cancelled(), false},
        {"the cancellation value inside a combination", fundix::CombinedError({fundix::RunError::cancelled()}), false},
    };
}

TEST(PreviewReducer, FailuresAreOtherOfTheErrorAsRaisedButTheCancellationValue) {
    for (const auto& c : failureTable()) {
        SCOPED_TRACE(c.name);
        PreviewScript s;
        s.service->next(c.raised);
        s.store.send(PreviewAction::localPreview{F, someDiff(), P}, loading<PreviewModel>(F));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        // The raised error is wrapped as it is, even if it already is a PreviewError:
        // other(foreign) arrives as other(other(foreign)). For the silent rows nothing is
        // received, and the entry for the file stays in the model.
        if (c.reported) s.store.receive(PreviewAction::localPreviewLoadingFailed{F, PreviewError::other(c.raised)}, idle<PreviewModel>(F));
        // An unreported cancellation leaves the entry to the request that replaces it.
    }
}

// The folder is asked for before the service, so a refusal means that no operation is ever made.
// The effect has to report the failure itself, or the entry would stay in the model with no job
// left to end it. There is also nothing to settle, which is why receive follows directly.
TEST(PreviewReducer, AJobThatCannotGetItsFolderStillEnds) {
    PreviewScript s;
    s.files->refuse = true;
    s.store.send(PreviewAction::localPreview{F, someDiff(), P}, loading<PreviewModel>(F));
    s.store.runEffect(background());
    EXPECT_TRUE(s.service->calls().empty());
    s.store.receive(PreviewAction::localPreviewLoadingFailed{F, PreviewError::other(fundix::GenericError("no scratch space"))},
                    idle<PreviewModel>(F));
}

TEST(CheckmarksReducer, PassesTheDecisionAndTheRawDiffsAndReportsTheResponse) {
    auto remote = someDiff();
    // Only this diff gets a remote URL. The first case keeps it absent, and the comparison of
    // remoteRawDiffUrl below then expects an empty optional to be passed on.
    remote.modify([](_DocumentDiff& d) { d.remoteRawDiffUrl = fundix::URL::fileURL("/diffs/remote.raw.json"); });
    const CheckmarkResponse response{std::vector<std::string>{"A"}, std::vector<std::string>{"B"},
                                     std::map<std::string, CheckmarkState>{{"A", CheckmarkState::local}}};
    struct Case {
        const char* name;
        DocumentDiff diff;
        CheckmarkState decision;
    };
    const Case cases[] = {
        {"no remote raw diff: passed on as absent", someDiff(), CheckmarkState::local},
        {"both raw diffs", remote, CheckmarkState::batchRemote},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckmarksScript s;
        s.service->next(response);
        s.store.send(CheckmarksAction::resolve{F, c.diff, c.decision}, loading<CheckmarksModel>(F));
        // As with previews, reducing the request only queues the effect; the service must not be
        // asked yet.
        EXPECT_TRUE(s.service->calls().empty());
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        s.store.receive(CheckmarksAction::resolved{F, response}, idle<CheckmarksModel>(F));

        auto call = s.service->calls().at(0);
        EXPECT_EQ(call.args.decision, c.decision);
        EXPECT_FALSE(call.args.state) << "the per-change map is always absent";
        EXPECT_EQ(call.args.localRawDiffUrl, c.diff->localRawDiffUrl);
        EXPECT_EQ(call.args.remoteRawDiffUrl, c.diff->remoteRawDiffUrl);
        EXPECT_EQ(call.operation->operationQueue(), s.queue);
        EXPECT_TRUE(s.files->asked().empty() && s.files->otherCalls == 0) << "the file service is never used";
    }
}

// The response to an older decision never lands after a newer one's.
TEST(CheckmarksReducer, OnlyTheCurrentJobOfAFileEndsItsEntry) {
    CheckmarksScript s;
    const CheckmarkResponse older{std::vector<std::string>{"old"}, std::nullopt, std::nullopt};
    const CheckmarkResponse newer{std::vector<std::string>{"new"}, std::nullopt, std::nullopt};
    s.store.send(CheckmarksAction::resolve{F, someDiff(), CheckmarkState::local}, loading<CheckmarksModel>(F));
    auto first = s.job();
    s.store.send(CheckmarksAction::resolve{F, someDiff(), CheckmarkState::remote});
    auto second = s.job();
    EXPECT_TRUE(first.isCancelled() && !second.isCancelled());
    s.store.runEffect(background());
    s.store.runEffect(background());
    auto ops = s.service->calls();
    ASSERT_TRUE(ops[0].operation->waitUntilFinished(std::chrono::seconds(60)));
    EXPECT_TRUE(fundix::isCancellation(*ops[0].operation->error())) << "and it sent nothing";

    CheckmarksAction late = CheckmarksAction::resolved{F, older};
    // The action carries the job that the second request cancelled, which is what makes it stale.
    late.job = first;
    EXPECT_TRUE(late.isStale());
    s.store.send(late);
    EXPECT_TRUE(s.job() == second);
    s.store.send(CheckmarksAction::resolveFailed{F, CheckmarksError::other(fundix::GenericError("not ours"))});
    EXPECT_TRUE(s.job() == second);

    // A third decision still cancels the second job, whose response then never arrives.
    s.service->next(newer);
    s.store.send(CheckmarksAction::resolve{F, someDiff(), CheckmarkState::both});
    EXPECT_TRUE(second.isCancelled());
    s.store.runEffect(background());
    // Releases the second job with the older response after the third request has cancelled it.
    // The store must then receive the newer response and nothing else.
    ops[1].operation->release(older);
    ASSERT_TRUE(s.service->settle());
    s.store.receive(CheckmarksAction::resolved{F, newer}, idle<CheckmarksModel>(F));
    // Calls are kept in the order of the requests: 0 is local, 1 is remote and 2 is the third
    // decision.
    EXPECT_EQ(s.service->calls().at(2).args.decision, CheckmarkState::both);

    CheckmarksAction stray = CheckmarksAction::resolved{FileId("G"), newer};
    stray.job = LoaderJob::make();
    s.store.send(stray);
    s.store.send(CheckmarksAction::resolveFailed{FileId("G"), CheckmarksError::other(fundix::GenericError("x"))});
}

// Uses the same table as the preview loader, so a change to the rule for cancellations has to hold
// for both.
TEST(CheckmarksReducer, FailuresAreOtherOfTheErrorAsRaisedButTheCancellationValue) {
    for (const auto& c : failureTable()) {
        SCOPED_TRACE(c.name);
        CheckmarksScript s;
        s.service->next(c.raised);
        s.store.send(CheckmarksAction::resolve{F, someDiff(), CheckmarkState::revert}, loading<CheckmarksModel>(F));
        s.store.runEffect(background());
        ASSERT_TRUE(s.service->settle());
        if (c.reported) s.store.receive(CheckmarksAction::resolveFailed{F, CheckmarksError::other(c.raised)}, idle<CheckmarksModel>(F));
    }
}

// An action's JSON next to the form written out by hand. An action is an object with its name and
// an args array that holds the values by position, while the loader error inside it labels its
// value with "error".
struct Golden {
    const char* name;
    fundix::Json encoded;
    fundix::Json expected;
};

TEST(PreviewAndCheckmarksActions, EncodeInTheStoresFormAndDecodeByName) {
    auto j = [](const auto& v) { return fundix::toJson(v); };
    const auto diff = someDiff();
    const auto error = fundix::PlatformError("D", 3);
    const CheckmarkResponse response{std::vector<std::string>{"A"}, std::nullopt, std::nullopt};
    const Golden cases[] = {
        {"localPreview", j(PreviewAction(PreviewAction::localPreview{F, diff, P})), {{"name", "localPreview"}, {"args", {"F", j(diff), "P"}}}},
        {"localPreviewLoaded", j(PreviewAction(PreviewAction::localPreviewLoaded{F, twoSections})),
         {{"name", "localPreviewLoaded"}, {"args", {"F", j(twoSections)}}}},
        {"localPreviewLoadingFailed", j(PreviewAction(PreviewAction::localPreviewLoadingFailed{F, PreviewError::other(error)})),
         {{"name", "localPreviewLoadingFailed"}, {"args", {"F", {{"name", "other"}, {"error", j(error)}}}}}},
        {"resolve", j(CheckmarksAction(CheckmarksAction::resolve{F, diff, CheckmarkState::batchLocal})),
         {{"name", "resolve"}, {"args", {"F", j(diff), "batchLocal"}}}},
        {"resolved", j(CheckmarksAction(CheckmarksAction::resolved{F, response})), {{"name", "resolved"}, {"args", {"F", j(response)}}}},
        {"resolveFailed", j(CheckmarksAction(CheckmarksAction::resolveFailed{F, CheckmarksError::other(error)})),
         {{"name", "resolveFailed"}, {"args", {"F", {{"name", "other"}, {"error", j(error)}}}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.encoded, c.expected) << c.name;

    // Built back from a name and the values in order; what a case does not need is left unread.
    const std::vector<PreviewAction> previews = {PreviewAction::localPreview{F, diff, P}, PreviewAction::localPreviewLoaded{F, twoSections},
                                                 PreviewAction::localPreviewLoadingFailed{F, PreviewError::other(error)}};
    // (A read item's picture is `notLoaded` rather than loading, which JSON does not show.)
    for (const auto& a : previews) EXPECT_EQ(j(fundix::fromJson<PreviewAction>(j(a))), j(a));
    const std::vector<CheckmarksAction> checks = {CheckmarksAction::resolve{F, diff, CheckmarkState::auto_},
                                                  CheckmarksAction::resolved{F, response},
                                                  CheckmarksAction::resolveFailed{F, CheckmarksError::other(error)}};
    for (const auto& a : checks) EXPECT_EQ(j(fundix::fromJson<CheckmarksAction>(j(a))), j(a));

    // The list and the trailing "more" show both sides of reading by position: localPreviewLoaded
    // takes the id and the empty list, and the third value does no harm.
    auto container = fundix::Json::array({"F", fundix::Json::array(), "more"});
    fundix::Decoder d(container);
    store::ActionArguments args(d, false);
    auto loaded = PreviewAction::make(PreviewAction::Name::localPreviewLoaded, args);
    ASSERT_TRUE(loaded.as<PreviewAction::localPreviewLoaded>());
    EXPECT_TRUE(loaded.as<PreviewAction::localPreviewLoaded>()->previews.empty());

    // The id alone is too short for a result action. The missing second value must throw rather
    // than turn into an empty list or an empty response.
    auto onlyId = fundix::Json::array({"F"});
    fundix::Decoder short1(onlyId);
    store::ActionArguments few(short1, false);
    EXPECT_THROW(PreviewAction::make(PreviewAction::Name::localPreviewLoaded, few), fundix::DecodingError);
    // Values are read in order, so the second attempt gets its own decoder and starts again at the
    // id.
    fundix::Decoder short2(onlyId);
    store::ActionArguments fewer(short2, false);
    EXPECT_THROW(CheckmarksAction::make(CheckmarksAction::Name::resolved, fewer), fundix::DecodingError);

    // Names are exact.
    const std::pair<const char*, bool> names[] = {{"localPreview", true}, {"localPreviewLoaded", true}, {"localPreviewLoadingFailed", true},
                                                  {"LocalPreview", false}, {"localPreview ", false}, {"", false}};
    // An unknown name gives an empty optional and no exception. A capital first letter or a
    // trailing space is enough to make a name unknown, as nothing is trimmed or folded.
    for (const auto& [text, known] : names) EXPECT_EQ(store::nameFromString<PreviewAction>(text).has_value(), known) << text;
    const std::pair<const char*, bool> checkNames[] = {{"resolve", true}, {"resolved", true}, {"resolveFailed", true},
                                                       {"Resolve", false}, {"resolved ", false}, {"", false}};
    for (const auto& [text, known] : checkNames) EXPECT_EQ(store::nameFromString<CheckmarksAction>(text).has_value(), known) << text;
}

}  // namespace preview_checkmarks_reducer_tests
