/*
 * Checks the assertion macros and the lazy logging: who receives a failure, what it is told, and
 * when the message text is built. AssertCapture collects failures in the tests that declare one;
 * without it they go to the default logger.
 */
#include <fundix/Assert.h>
#include <fundix/Log.h>

#include <gtest/gtest.h>

#include "AssertCapture.h"

namespace assert_tests {

namespace {

// Reports the lowest threshold, verbose, so that the level does not hold back the message under
// test.
struct RecordingLogger final : fundix::LoggerProtocol {
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel level, std::string_view message) override { lines.emplace_back(level, std::string(message)); }
    std::vector<std::pair<fundix::LogLevel, std::string>> lines;
};

TEST(Assert, CapturingHookSeesMessageFileTagAndLineAndCallerContinues) {
    testsupport::AssertCapture capture;
    bool continued = false;
    // Must stay directly above the assertion, since it works out that line's number.
    int line = __LINE__ + 1;
    FUNDIX_ASSERT(1 + 1 == 3, "arithmetic is broken");
    continued = true;
    ASSERT_TRUE(continued);
    auto failures = capture.failures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].message, "arithmetic is broken");
    EXPECT_EQ(failures[0].file, "AssertTests.cpp");
    EXPECT_EQ(failures[0].line, line);
}

TEST(Assert, MessageIsBuiltOnlyWhenTheHookAsksForIt) {
    testsupport::AssertCapture capture;
    int built = 0;
    // The comma expression counts each time the message is evaluated.
    FUNDIX_ASSERT(true, (++built, std::string("never")));
    EXPECT_EQ(built, 0);
    EXPECT_TRUE(capture.failures().empty());
}

TEST(Assert, DefaultHookLogsAtInconsistencyLevel) {
    auto logger = std::make_shared<RecordingLogger>();
    fundix::setDefaultLogger(logger);
    FUNDIX_ASSERT(false, "bad state");
    // Reset before the checks, because a failing ASSERT returns early and would leave this logger
    // installed for later tests.
    fundix::setDefaultLogger(nullptr);
    ASSERT_EQ(logger->lines.size(), 1u);
    EXPECT_EQ(logger->lines[0].first, fundix::LogLevel::inconsistency);
    EXPECT_NE(logger->lines[0].second.find("bad state (AssertTests.cpp:"), std::string::npos);
}

TEST(AssertDeathTest, FatalErrorAborts) {
    // The statement runs in a child process, and its error output must match the text.
    EXPECT_DEATH(FUNDIX_FATAL("cannot go on"), "cannot go on");
}

TEST(Log, LazyMessageRunsOnlyWhenLevelIsEnabled) {
    struct Quiet final : fundix::LoggerProtocol {
        fundix::LogLevel level() const override { return fundix::LogLevel::warning; }
        void write(fundix::LogLevel, std::string_view) override { ++writes; }
        int writes = 0;
    } logger;
    int built = 0;
    // Verbose lies below the warning threshold, so only the second lambda runs.
    logger.log(fundix::LogLevel::verbose, [&] { ++built; return std::string("x"); });
    logger.log(fundix::LogLevel::inconsistency, [&] { ++built; return std::string("y"); });
    EXPECT_EQ(built, 1);
    EXPECT_EQ(logger.writes, 1);
}

}  // namespace

}  // namespace assert_tests
