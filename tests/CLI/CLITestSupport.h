/*
 * The helpers build on polling and on a logger that may be written to from other threads while a
 * test reads it. `startAndWaitForLife` joins the two: it attaches the logger, starts the operation
 * and polls the kept lines until the child's message shows up.
 */
#pragma once
// Scratch folders, a logger that keeps its lines, and waiting for operations, for the tool runner tests.
#include "TempFolder.h"
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fixtures/TestingPrograms.h>
#include <fundix/Log.h>
#include <fundix/ResultOperation.h>
#include <fundix/URL.h>

namespace clitest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "cli-test-XXXXXX").string();
        // `mkdtemp` writes the chosen name over the X's, so it needs a buffer it can change.
        path_ = ::mkdtemp(pattern.data());
        // Links in the temporary path are resolved, so paths built from it compare equal to
        // resolved ones.
        path_ = fs::canonical(path_);
    }
    ~TempDir() { testsupport::removeTree(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const { return path_; }
    fs::path operator/(const std::string& name) const { return path_ / name; }
    fundix::URL url() const { return fundix::URL::fileURL(path_.string(), true); }
    fundix::URL url(const std::string& name, bool isDirectory = false) const {
        return fundix::URL::fileURL((path_ / name).string(), isDirectory);
    }

private:
    fs::path path_;
};

struct Line {
    fundix::LogLevel level;
    std::string text;
};

class RecordingLogger final : public fundix::LoggerProtocol {
public:
    explicit RecordingLogger(fundix::LogLevel level = fundix::LogLevel::verbose) : level_(level) {}
    fundix::LogLevel level() const override { return level_; }
    // Keeps what it is given whatever the level; `level_` is only reported to callers.
    void write(fundix::LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({level, std::string(message)});
    }
    std::vector<Line> lines() const {
        std::lock_guard lock(mutex_);
        // A copy made under the lock, so `contains` can search it while another thread appends.
        return lines_;
    }
    bool contains(std::string_view text) const {
        for (const auto& line : lines())
            if (line.text.find(text) != std::string::npos) return true;
        return false;
    }

private:
    fundix::LogLevel level_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

template <class Op>
bool finishes(const std::shared_ptr<Op>& op, std::chrono::seconds timeout = std::chrono::seconds(60)) {
    // Only waits; the operation must have been enqueued already.
    return op->waitUntilFinished(timeout);
}

// Starts the operation and waits for it.
template <class Op>
void runToEnd(const std::shared_ptr<Op>& op) {
    // Throws only on a timeout. An operation that failed has finished too, so callers check its
    // error themselves.
    op->enqueue();
    if (!op->waitUntilFinished(std::chrono::seconds(60))) throw std::runtime_error("operation did not finish");
}

// Polls `condition` until it holds or `limit` has passed; true when it held.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the time, so it is tried at least once, and once more after
    // the last sleep.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts the operation and waits until its child has written "alive" to standard error: by then
// the stand-in has set up its signal handling.
template <class Op>
void startAndWaitForLife(const std::shared_ptr<Op>& op, const std::shared_ptr<RecordingLogger>& logger) {
    // Set before the start, so that no early line is missed.
    op->logger = logger;
    op->enqueue();
    // A failed assertion leaves only this function; the calling test goes on.
    ASSERT_TRUE(waitUntil([&] { return logger->contains("[stderr]: alive"); }));
}

// Signal 0 sends nothing and only looks the process up. One that exists but may not be signalled
// (EPERM), or that has ended and was not yet reaped, counts as still there.
inline bool processGone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

inline std::string readFile(const fs::path& path) {
    // A file that cannot be opened reads as empty, which lets tests poll a file before it exists.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void writeFile(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    // Replaces existing content; the temporary stream closes at the end of the statement, so the
    // bytes are written out by the return.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string difftool() { return fixtures::fakeDifftool().string(); }

}  // namespace clitest
