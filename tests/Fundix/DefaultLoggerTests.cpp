#include <fundix/Log.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace default_logger_tests {

using namespace fundix;

std::atomic<bool> flushed{false};
std::atomic<long> writes{0};

// Waits until `counter` passes `seen`: the logging thread never stops, so only a thread that hangs
// makes this give up.
bool passes(const std::atomic<long>& counter, long seen) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (counter.load() <= seen)
        if (std::chrono::steady_clock::now() > giveUp) return false;
    return true;
}

// The default logger of a process that exits while a thread logs. Destroyed, it ends the process
// with status 3: a thread still logging would be left with a logger that is gone.
class Probe final : public LoggerProtocol {
public:
    ~Probe() override { _exit(3); }
    LogLevel level() const override { return LogLevel::verbose; }
    void write(LogLevel, std::string_view) override { ++writes; }
    void flush() override { flushed = true; }
};

// Made before the logger's cell, so destroyed after it and after every static object made later:
// there, in the process that exits, it waits for the thread to log once more and tells what it saw.
struct LastAtExit {
    bool armed = false;
    ~LastAtExit() {
        if (!armed) return;
        const bool logged = passes(writes, writes.load());
        if (flushed && logged) std::fputs("flushed at exit, and a thread logged after the static objects were gone\n", stderr);
    }
} lastAtExit;

TEST(DefaultLogger, AThreadStillLoggingAsTheProcessExitsFindsItsLoggerFlushed) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            lastAtExit.armed = true;
            setDefaultLogger(std::make_shared<Probe>());
            std::thread([] {
                for (;;) log(LogLevel::info, "still working");
            }).detach();
            passes(writes, 0);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "flushed at exit, and a thread logged after the static objects were gone");
}

// Counts the lines it is given.
class Counter final : public LoggerProtocol {
public:
    LogLevel level() const override { return LogLevel::verbose; }
    void write(LogLevel, std::string_view) override { ++lines; }
    void flush() override {}
    std::atomic<long> lines{0};
};

// The logger is replaced while other threads log: every line reaches exactly one of the loggers, and
// a thread that reads the logger as it is replaced reads it whole (the thread checker watches this).
TEST(DefaultLogger, ReplacedWhileThreadsLogEveryLineReachesOneLogger) {
    constexpr int threads = 4;
    constexpr int perThread = 2000;
    std::vector<std::shared_ptr<Counter>> loggers{std::make_shared<Counter>()};
    setDefaultLogger(loggers.back());
    std::atomic<int> done{0};
    std::vector<std::thread> logging;
    for (int t = 0; t < threads; ++t)
        logging.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) log(LogLevel::info, "a line");
            ++done;
        });
    while (done.load() < threads) {
        loggers.push_back(std::make_shared<Counter>());
        setDefaultLogger(loggers.back());
        std::this_thread::yield();
    }
    for (auto& thread : logging) thread.join();
    setDefaultLogger(nullptr);
    long total = 0;
    for (const auto& logger : loggers) total += logger->lines.load();
    EXPECT_EQ(total, long{threads} * perThread);
}

}  // namespace default_logger_tests
