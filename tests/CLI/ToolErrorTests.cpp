/*
 * Checks how failed tool runs are described and how equal sketch merge failures are folded into
 * one. A merge key made from the tool and its arguments brings candidates together, and a full
 * comparison then decides whether they really merge. A failure and its terminated variant can
 * merge with each other, and the receiver decides which kind remains.
 */
#include <gtest/gtest.h>

#include <cli/ShellError.h>
#include <cli/TerminatedSketchMergeError.h>

namespace tool_error_tests {

using cli::ShellError;
using cli::TerminatedSketchMergeError;
using cli::TerminationReason;
using fundix::Error;
using tessel::SketchMergeError;

TEST(ShellError, DescriptionQuotesElementsWithSpaces) {
    struct Case {
        ShellError error;
        std::string text;
    };
    // Quotes go around single elements that contain a space, inside the quotes around the whole
    // command. Without an error text the description ends after the code, and a signal number is
    // worded like an exit code.
    const Case cases[] = {
        {ShellError("/usr/bin/git", {"status"}, "/r", TerminationReason::exit, 128, "fatal: no"),
         "Command \"/usr/bin/git status\" failed with code 128: fatal: no"},
        {ShellError("/Apps/My Tool", {"a b", "c"}, "/r", TerminationReason::exit, 1),
         "Command \"\"/Apps/My Tool\" \"a b\" c\" failed with code 1"},
        {ShellError("tool", {}, "/r", TerminationReason::uncaughtSignal, 15, ""), "Command \"tool\" failed with code 15: "},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.description(), c.text);
}

namespace {
// Calls without arguments give equal failures, so a test changes just the part it is about. The
// arguments are optional because an absent list and an empty one have to stay distinct.
SketchMergeError failure(std::optional<std::vector<std::string>> args = std::vector<std::string>{"diff", "a"},
                         std::vector<std::string> files = {"a.sketch", "b.sketch"}, std::string message = "m") {
    return SketchMergeError("/tool", std::move(args), 1, std::move(message), *fundix::URL::parse("file:///r/"), std::move(files));
}
}  // namespace

TEST(SketchMergeErrorMerging, KeysAndMergesOnlyIdenticalFailures) {
    // The key joins the tool and its arguments with spaces. File names and message are not part of
    // it, and the terminated variant has the same key.
    EXPECT_EQ(failure().mergeKey(), "/tool diff a");
    EXPECT_EQ(failure(std::nullopt).mergeKey(), "/tool");
    EXPECT_EQ(TerminatedSketchMergeError(failure()).mergeKey(), "/tool diff a");

    struct Case {
        const char* name;
        Error other;
        bool merges;
    };
    // The second entry shows that the kind does not prevent a merge. The next two have the same
    // key and still fail to merge, since the order of the files and the message count as well.
    const Case cases[] = {
        {"equal", failure(), true},
        {"stopped equal", TerminatedSketchMergeError(failure()), true},
        {"file names in another order", failure(std::vector<std::string>{"diff", "a"}, {"b.sketch", "a.sketch"}), false},
        {"other message", failure(std::vector<std::string>{"diff", "a"}, {"a.sketch", "b.sketch"}, "n"), false},
        {"other kind of error", fundix::RunError::cancelled(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = failure().merged(c.other);
        ASSERT_EQ(plain.has_value(), c.merges);
        auto stopped = TerminatedSketchMergeError(failure()).merged(c.other);
        ASSERT_EQ(stopped.has_value(), c.merges);
        // Failures that do not merge give an empty optional, which must not be dereferenced below.
        if (!c.merges) continue;
        // The kind follows the receiver.
        EXPECT_EQ(plain->error, Error(failure()));
        EXPECT_EQ(plain->key, "/tool diff a");
        EXPECT_EQ(stopped->error, Error(TerminatedSketchMergeError(failure())));
    }
    // Absent arguments and an empty list share a key but are not the same failure.
    EXPECT_EQ(failure(std::vector<std::string>{}).mergeKey(), failure(std::nullopt).mergeKey());
    // An equal key is therefore not enough for a merge.
    EXPECT_FALSE(failure(std::nullopt).merged(failure(std::vector<std::string>{})));
}

TEST(SketchMergeErrorMerging, FailuresOfBothKindsFoldTogether) {
    // The two equal failures become one and the one with "meta" stays apart, so three errors give
    // two.
    auto merged = fundix::mergeErrors({TerminatedSketchMergeError(failure()), TerminatedSketchMergeError(failure()),
                                       TerminatedSketchMergeError(failure(std::vector<std::string>{"meta"}))});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_TRUE(merged[0].is<TerminatedSketchMergeError>());

    // The first three fold into one although the second is of the other kind. The result is plain
    // because the first error receives the others, and the failure without arguments follows as
    // the second entry.
    merged = fundix::mergeErrors({failure(), TerminatedSketchMergeError(failure()), failure(), failure(std::nullopt)});
    ASSERT_EQ(merged.size(), 2u);
    EXPECT_EQ(merged[0], Error(failure()));
    EXPECT_EQ(merged[1], Error(failure(std::nullopt)));
}

}  // namespace tool_error_tests
