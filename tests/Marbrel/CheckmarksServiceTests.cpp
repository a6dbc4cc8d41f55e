// One decision applied to a whole document diff by the stand-in diff tool's "checkmarks" command, with
// its command lines recorded and its runs counted.

#include <gtest/gtest.h>

#include <marbrel/CheckmarksService.h>
#include <tesselmodel/SketchMergeError.h>

#include "DiffComputationSupport.h"

namespace checkmarks_service_tests {

using namespace diff_computation_support;
using fundix::URL;
using tessel::CheckmarkState;

// The raw diffs of a local and a remote edit against one base.
struct RawDiffs : Fixture {
    // Members are built in declaration order, so `base` has to stay above the two diffs: `diffTo`
    // reads it while they are being initialised.
    tessel::ResolvedFileRevision base = local("Base.sketch", baseDocument());
    tessel::DocumentDiff localDiff = diffTo(local("Local.sketch", localEdit()));
    tessel::DocumentDiff remoteDiff = diffTo(local("Remote.sketch", remoteEdit()));

    // Runs inside the member initialisers and returns a value, where an ASSERT macro cannot be
    // used. A failed diff therefore throws its description, which stops the test at the point
    // where it declares its `RawDiffs`.
    tessel::DocumentDiff diffTo(const tessel::ResolvedFileRevision& edited) {
        auto diff = run(manager()->diff(base, edited, info));
        if (!diff.isSuccess()) throw std::runtime_error(diff.error()->description());
        return *diff.value();
    }
    // Reads the record as one JSON object per line and keeps the last `argv` whose first word is
    // "checkmarks", passing over lines of other commands. The result is empty when no such run is
    // recorded.
    std::vector<std::string> lastCheckmarksRun() const {
        std::istringstream in(readFile(record));
        std::vector<std::string> last;
        for (std::string line; std::getline(in, line);) {
            auto argv = nlohmann::json::parse(line)["argv"].get<std::vector<std::string>>();
            if (!argv.empty() && argv[0] == "checkmarks") last = argv;
        }
        return last;
    }
};

}  // namespace checkmarks_service_tests

TEST(CheckmarksService, TheDecisionCoversTheWholeDiffWithTheDecisionsSoFar) {
    using namespace checkmarks_service_tests;
    RawDiffs f;
    marbrel::CheckmarksService service(f.context);
    auto localRaw = f.localDiff->localRawDiffUrl;
    auto remoteRaw = f.remoteDiff->localRawDiffUrl;
    struct Case {
        const char* name;
        std::optional<tessel::ConflictMap> state;
        std::optional<URL> remote;
        CheckmarkState action;
        std::vector<std::string> expectedTail;
        // The ids the answer must list as changed. With the local raw diff alone that is L1, even
        // when the state names L2; L2 joins once the remote raw diff is given too.
        std::set<std::string> changes;
    };
    const Case cases[] = {
        {"no decisions", std::nullopt, std::nullopt, CheckmarkState::batchLocal, {}, {"L1"}},
        {"an empty map is no decisions", tessel::ConflictMap{}, std::nullopt, CheckmarkState::batchLocal, {}, {"L1"}},
        {"decisions so far", tessel::ConflictMap{{"L2", CheckmarkState::remote}}, std::nullopt, CheckmarkState::batchRevert,
         {"--state", "L2:remote"}, {"L1"}},
        {"a three-way diff", std::nullopt, remoteRaw, CheckmarkState::batchRemote, {"--rd", remoteRaw.path()}, {"L1", "L2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto op = service.batchResolve(c.action, c.state, localRaw, c.remote);
        // Building the operation must not launch the tool; `run` starts it.
        EXPECT_FALSE(op->isStarted());
        auto response = run(op);
        ASSERT_TRUE(response.isSuccess()) << response.error()->description();
        // The common head of the command line comes first and the case's own tail after it, for
        // example "--state" and "L2:remote". An empty map has the same empty tail as no map, so no
        // "--state" may appear for it.
        std::vector<std::string> expected{"checkmarks", "-a", ":" + std::string(rawValue(c.action)), "--ld", localRaw.path()};
        expected.insert(expected.end(), c.expectedTail.begin(), c.expectedTail.end());
        EXPECT_EQ(f.lastCheckmarksRun(), expected);
        // Every change of the given raw diffs takes the decision.
        auto changed = tessel::isSelected(c.action) ? response.value()->act : response.value()->deact;
        // The list is optional, and the lines below dereference it, so the test has to stop here
        // if it is absent.
        ASSERT_TRUE(changed);
        EXPECT_EQ(std::set<std::string>(changed->begin(), changed->end()), c.changes);
        for (const auto& id : *changed) EXPECT_EQ(response.value()->res->at(id), c.action) << id;
    }
}

TEST(CheckmarksService, AnUnreadableAnswerIsAskedForAgainOtherFailuresAreNot) {
    using namespace checkmarks_service_tests;
    RawDiffs f;
    marbrel::CheckmarksService service(f.context);
    struct Case {
        const char* name;
        std::map<std::string, std::string> switches;
        // Counts the first attempt as well: 2 is one unreadable answer and one repeat, 6 is the
        // first run and five repeats.
        int runs;
        std::optional<fundix::Error> failure;  // none: succeeds
    };
    // The counter is a file, so the count can carry over from one run of the tool to the next.
    const auto counter = (f.folder / "counter").string();
    const Case cases[] = {
        {"unreadable once", {{"STDOUT", "garbage"}, {"FIRST_RUNS", "1"}, {"RUN_COUNTER", counter}}, 2, std::nullopt},
        {"unreadable always", {{"STDOUT", "garbage"}}, 6, fundix::RunError::corruptedOutput()},
        {"a failing run", {{"FAIL_CODE", "1"}, {"FAIL_STDERR", "broken"}}, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedToolSwitches switches{f.context, c.switches};
        // All cases share one fixture and its record keeps growing, so each case compares the
        // difference and not the total.
        int before = f.runs("checkmarks");
        auto result = run(service.batchResolve(CheckmarkState::batchLocal, std::nullopt, f.localDiff->localRawDiffUrl, std::nullopt));
        // Three outcomes are told apart here. A case with `failure` must match that error exactly;
        // the failing run leaves `failure` empty and is recognised by its FAIL_CODE switch, with
        // only the tool's own error text looked for; what remains must succeed.
        if (c.failure) {
            ASSERT_FALSE(result.isSuccess());
            EXPECT_EQ(*result.error(), *c.failure) << result.error()->description();
        } else if (c.switches.contains("FAIL_CODE")) {
            ASSERT_FALSE(result.isSuccess());
            EXPECT_NE(result.error()->description().find("broken"), std::string::npos) << result.error()->description();
        } else {
            EXPECT_TRUE(result.isSuccess()) << result.error()->description();
        }
        EXPECT_EQ(f.runs("checkmarks") - before, c.runs);
    }
}
