#include <tesseloverlay/Log.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace log_sink_tests {

using namespace tesseloverlay;

std::atomic<long> lines{0};

// Waits until `counter` passes `seen`: the logging thread never stops, so only a thread that hangs
// makes this give up.
bool passes(const std::atomic<long>& counter, long seen) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() <= seen)
        if (std::chrono::steady_clock::now() > giveUp) return false;
    return true;
}

// Held by the sink of a process that exits while a thread logs. Destroyed, it ends the process with
// status 3: the thread still logging would be left calling a sink that is gone.
struct EndsTheProcessWhenGone {
    ~EndsTheProcessWhenGone() { _exit(3); }
};

// Made before the sink's cell, so destroyed after it and after every static object made later:
// there, in the process that exits, it waits for the thread to log once more and tells what it saw.
struct LastAtExit {
    bool armed = false;
    ~LastAtExit() {
        if (armed && passes(lines, lines.load())) std::fputs("a thread logged through its sink after the static objects were gone\n", stderr);
    }
} lastAtExit;

TEST(LogSink, AThreadStillLoggingAsTheProcessExitsFindsItsSink) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lastAtExit.armed = true;
            setLogSink([held = std::make_shared<EndsTheProcessWhenGone>()](std::string_view) { ++lines; });
            std::thread([] {
                for (;;) logLine("connection lost");
            }).detach();
            passes(lines, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "a thread logged through its sink after the static objects were gone");
}

}  // namespace log_sink_tests
