/*
 * Feeds sample git output to GitProgressValue and compares what comes back. One table goes through
 * parse, which turns a piece of output into an optional value. The other goes through
 * classifyOutput, which reduces a whole output to an optional RepoError, and through checkOutput,
 * which must throw exactly when the table expects an error. Each row supplies the suffix of its
 * test's name, so row names have to be unique within their table and hold only letters, digits and
 * underscores. Two plain tests cover the reading of rejection reasons and the optional description
 * passed to parse.
 */
#include <ravelin/GitProgressValue.h>
#include <ravelin/GitRejectReason.h>

#include <gtest/gtest.h>

namespace git_progress_value_tests {

using namespace ravelin;
using tessel::RepoError;
using tessel::SidebandError;
using Kind = GitProgressValue::Kind;

namespace {

// One input for parse. An empty `expected` means the line must yield no value, so a line
// recognised by mistake fails just like one that is misread.
struct LineCase {
    const char* name;
    std::string line;
    std::optional<GitProgressValue> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of LineCase. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class ProgressLine : public testing::TestWithParam<LineCase> {};

TEST_P(ProgressLine, Classifies) {
    const auto& c = GetParam();
    auto value = GitProgressValue::parse(c.line);
    // This has to be the fatal form: it ends the test when only one side holds a value, so the
    // comparison below never dereferences an empty `expected`. When both are empty, that agreement
    // is the whole check.
    ASSERT_EQ(value.has_value(), c.expected.has_value()) << (value ? toString(value->kind()) : "none");
    if (value) {
        EXPECT_EQ(*value, *c.expected) << toString(value->kind());
    }
}

using P = GitProgressValue::Progress;
using PS = GitProgressValue::ProgressWithSpeed;

// Counters are stored as percent, total, done: "50% (1/2)" becomes {50, 2, 1}. A counting line
// without a speed gives nothing, and neither does one whose amount lacks a decimal point, such as
// "264 bytes". A done counter of twenty digits reads as 0 while percent and total survive, giving
// {7, 3, 0}. Of several lines the last meaningful one wins, so "Total 3" hides the error before
// it. A carriage return separates pieces like a newline, and a meaningless last piece is passed
// over.
INSTANTIATE_TEST_SUITE_P(
    Lines, ProgressLine,
    testing::Values(
        LineCase{"receivingWithSpeed", "Receiving objects:  45% (45/100), 1.20 MiB | 1.00 MiB/s",
                 GitProgressValue::receivingObjects(PS{45, 100, 45, "1.20 MiB", "1.00 MiB/s"})},
        LineCase{"speedWithoutAmount", "Unpacking objects:  50% (1/2) | 2.50 KiB/s",
                 GitProgressValue::unpackingObjects(PS{50, 2, 1, std::nullopt, "2.50 KiB/s"})},
        LineCase{"countingWithoutSpeedStops", "remote: Counting objects: 100% (3/3), done.", std::nullopt},
        LineCase{"bytesWithoutDecimalPoint", "Writing objects: 100% (3/3), 264 bytes | 264.00 KiB/s, done.", std::nullopt},
        LineCase{"counterTooLargeReadsZero", "Resolving deltas: 7% (99999999999999999999/3) | 1.00 KiB/s",
                 GitProgressValue::resolvingDeltas(P{7, 3, 0})},
        LineCase{"enumerating", "Enumerating objects: 5, done.", GitProgressValue::enumeratingObjects(5)},
        LineCase{"enumeratingWithoutCount", "Enumerating objects: done.", std::nullopt},
        LineCase{"total", "Total 3 (delta 0), reused 0 (delta 0)", GitProgressValue::total()},
        LineCase{"pullRequest", "remote: Create pull request for feature:", GitProgressValue::pullRequest()},
        LineCase{"usernamePrompt", "Username for 'https://example.com':", GitProgressValue::credentialsRequested()},
        LineCase{"usernameWithoutColon", "Username for 'https://example.com'", std::nullopt},
        LineCase{"authenticationFailedAnyCase", "FATAL: AUTHENTICATION FAILED FOR 'https://example.com/'",
                 GitProgressValue::credentialsRequested()},
        LineCase{"couldNotReadUsername", "fatal: could not read Username for 'http://127.0.0.1': terminal prompts disabled",
                 GitProgressValue::credentialsRequested()},
        LineCase{"unableToAccess", "fatal: unable to access 'http://127.0.0.1:1/x/': Failed to connect",
                 GitProgressValue::unableToAccess()},
        LineCase{"packDirectoryBeforeError", "error: unable to open object pack directory: .git/objects/pack",
                 GitProgressValue::failedToReadObject()},
        LineCase{"errorMessage", "error: failed to push some refs to 'origin'",
                 GitProgressValue::failure(SidebandError("failed to push some refs to 'origin'"))},
        LineCase{"providerLimit", "remote: GitLab: Storage limit reached",
                 GitProgressValue::failure(SidebandError("Storage limit reached"))},
        LineCase{"providerLimitWithoutColon", "remote: Repository is over the size limit", std::nullopt},
        LineCase{"relayedError", "remote: error: GH001: Large files detected",
                 GitProgressValue::failure(SidebandError("GH001: Large files detected"))},
        LineCase{"fatalWhole", "fatal: the remote end hung up unexpectedly",
                 GitProgressValue::failure(SidebandError("fatal: the remote end hung up unexpectedly"))},
        LineCase{"rejectedKnownReason", " ! [rejected]        main -> main (fetch first)",
                 GitProgressValue::rejected(fundix::SHA("main"), "main", GitRejectReason::fetch_first)},
        LineCase{"remoteRejectedOtherReason", " ! [remote rejected] main -> main (pre-receive hook declined)",
                 GitProgressValue::remoteRejected(fundix::SHA("main"), "main", "pre-receive hook declined")},
        LineCase{"reasonWithColon", " ! [remote rejected] main -> main (hook: declined)", std::nullopt},
        LineCase{"twoSpacesBeforeReason", " ! [rejected] main -> main  (fetch first)", std::nullopt},
        LineCase{"lastMeaningfulLineWins", "error: something\nTotal 3 (delta 0)", GitProgressValue::total()},
        LineCase{"carriageReturnPieces", "Receiving objects:  10% (1/10) | 1.00 KiB/s\rnothing here",
                 GitProgressValue::receivingObjects(PS{10, 10, 1, std::nullopt, "1.00 KiB/s"})},
        LineCase{"empty", "", std::nullopt}, LineCase{"spaces", "   \n ", std::nullopt}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(GitRejectReason, ReadsOnlyExactReasons) {
    // The enumerator names differ from git's wording, so the lookup has to go by the text: "stale
    // info" stands for reject_stale.
    EXPECT_EQ(gitRejectReason("non-fast-forward"), GitRejectReason::nonfastforward);
    EXPECT_EQ(gitRejectReason("stale info"), GitRejectReason::reject_stale);
    // Neither letter case nor surrounding blanks are forgiven. A caller has to cut the reason out
    // of the line exactly, or it counts as unknown.
    EXPECT_EQ(gitRejectReason("Non-fast-forward"), std::nullopt);
    EXPECT_EQ(gitRejectReason("non-fast-forward "), std::nullopt);
    // Goes from enumerator to text and back, so it holds only while rawValue yields the very text
    // that the reader accepts.
    for (auto reason : {GitRejectReason::nodelete, GitRejectReason::atomic_push_failed, GitRejectReason::expecting_report})
        EXPECT_EQ(gitRejectReason(rawValue(reason)), reason);
}

TEST(GitProgressValue, DescriptionReachesTheServerMessage) {
    // The second argument is extra text that parse has to hand on to the error it builds; "first"
    // comes from the line and "later" from the caller.
    auto value = GitProgressValue::parse("error: first", std::string_view("later"));
    ASSERT_TRUE(value);
    EXPECT_EQ(value->payloadAs<SidebandError>()->toString(), SidebandError("first", std::string_view("later")).toString());
}

// One whole output for classifyOutput and checkOutput. An empty `expected` means that the output
// reports no failure and checkOutput must return normally.
struct OutputCase {
    const char* name;
    std::string output;
    std::optional<RepoError> expected;
};

void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class FailureOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(FailureOutput, Classifies) {
    const auto& c = GetParam();
    auto error = GitProgressValue::classifyOutput(c.output);
    // Stops the test on a mismatch, because the next comparison dereferences both sides. The
    // description is streamed to show which error was found unexpectedly.
    ASSERT_EQ(error.has_value(), c.expected.has_value()) << (error ? error->description() : "none");
    if (error) {
        EXPECT_EQ(*error, *c.expected) << error->description();
    }
    if (c.expected) {
        // Checks only the type of the exception. Which error it should be is covered by the
        // classifyOutput comparison above.
        EXPECT_THROW(GitProgressValue::checkOutput(c.output), RepoError);
    } else {
        EXPECT_NO_THROW(GitProgressValue::checkOutput(c.output));
    }
}

// Being a std::string rather than a literal is what lets the rows below join it to literals with
// +.
const std::string kFailedToPush = "error: failed to push some refs to 'origin'";

// A rejection outranks the general push notice after it: "(non-fast-forward)" followed by
// kFailedToPush reports the rejection, while the notice alone gives failedToPushSomeRefs. A later
// "RPC failed" error, however, replaces an earlier rejection. Some reasons map to errors of their
// own, such as "fetch first" to referenceModified; "stale info" and a declined hook keep ref and
// reason text in remoteRejected. With two unrecognised errors the first becomes the message and
// the second its description.
INSTANTIATE_TEST_SUITE_P(
    Outputs, FailureOutput,
    testing::Values(
        OutputCase{"empty", "", std::nullopt},
        OutputCase{"onlyProgress",
                   "Enumerating objects: 3, done.\nCounting objects: 100% (3/3), done.\r\n"
                   "Total 3 (delta 0)\nremote: Create pull request for main:\n",
                   std::nullopt},
        OutputCase{"rejectionBeforeNotice",
                   "To file:///x\n ! [rejected]        main -> main (non-fast-forward)\n" + kFailedToPush + "\nhint: pull first",
                   RepoError::referenceNotFastForwardable(fundix::SHA("main"), "main")},
        OutputCase{"noticeAlone", "To file:///x\n" + kFailedToPush,
                   RepoError::sidebandError(SidebandError::failedToPushSomeRefs())},
        OutputCase{"fetchFirst", " ! [rejected] main -> main (fetch first)\n" + kFailedToPush,
                   RepoError(RepoError::Names::referenceModified)},
        OutputCase{"alreadyExists", " ! [rejected] v1 -> v1 (already exists)", RepoError(RepoError::Names::alreadyApplied)},
        OutputCase{"noDelete", " ! [remote rejected] main -> main (remote does not support deleting refs)",
                   RepoError(RepoError::Names::peelNotPossible)},
        OutputCase{"staleInfo", " ! [rejected] main -> main (stale info)",
                   RepoError::remoteRejected(fundix::SHA("main"), "main", "stale info")},
        OutputCase{"hookDeclined",
                   "remote: rejected by policy\n ! [remote rejected] main -> main (pre-receive hook declined)\n" + kFailedToPush,
                   RepoError::remoteRejected(fundix::SHA("main"), "main", "pre-receive hook declined")},
        OutputCase{"unableToAccess", "fatal: unable to access 'http://127.0.0.1:9/': Failed to connect\n",
                   RepoError(RepoError::Names::unableToAccess)},
        OutputCase{"authenticationFailed", "remote: denied\nfatal: Authentication failed for 'http://127.0.0.1/x/'",
                   RepoError(RepoError::Names::invalidCredentials)},
        OutputCase{"refusedRefNameOnPush", "fatal: invalid refspec 'HEAD:refs/heads/a..b'\n",
                   RepoError(RepoError::Names::invalidRefSpec)},
        OutputCase{"refusedRefNameOnFetch", "fatal: invalid refspec 'refs/heads/x.lock:refs/remotes/origin/x.lock'",
                   RepoError(RepoError::Names::invalidRefSpec)},
        OutputCase{"corruptStore", "fatal: failed to read object 0123", RepoError(RepoError::Names::repoCorrupted)},
        OutputCase{"twoUnknownErrors", "error: first problem\nerror: second problem",
                   RepoError::sidebandError(SidebandError("first problem", std::string_view("second problem")))},
        OutputCase{"classifiedFailureEndsTheReading",
                   " ! [rejected] main -> main (non-fast-forward)\nerror: RPC failed; HTTP 500 curl 22",
                   RepoError::sidebandError(SidebandError("RPC failed; HTTP 500 curl 22"))}),
    [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace git_progress_value_tests
