#pragma once
// Shared pieces of the repository-service tests: a recording logger, waits and a concurrency meter.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <fundix/Log.h>
#include <fundix/ResultOperation.h>

namespace repotest {

class RecordingLogger final : public fundix::LoggerProtocol {
public:
    fundix::LogLevel level() const override { return fundix::LogLevel::verbose; }
    void write(fundix::LogLevel, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(message);
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    bool contains(std::string_view text) const {
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::size_t count(std::string_view text) const {
        std::size_t n = 0;
        for (const auto& line : lines())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Makes a recording logger the default one for the life of the object.
class LogCapture {
public:
    LogCapture() : previous_(fundix::defaultLogger()), logger_(std::make_shared<RecordingLogger>()) {
        fundix::setDefaultLogger(logger_);
    }
    ~LogCapture() { fundix::setDefaultLogger(previous_); }
    const RecordingLogger& logger() const { return *logger_; }

private:
    std::shared_ptr<fundix::LoggerProtocol> previous_;
    std::shared_ptr<RecordingLogger> logger_;
};

// Runs the operation and waits for its outcome (generously).
template <class Op>
auto runToEnd(const std::shared_ptr<Op>& op) {
    op->run();
    bool finished = op->waitUntilFinished(std::chrono::seconds(60));
    if (!finished) throw std::runtime_error("operation did not finish: " + op->dd());
    return *op->result();
}

// How many pieces of work ran at once, at most.
struct Concurrency {
    std::atomic<int> inside{0};
    std::atomic<int> peak{0};
    void enter() {
        int now = ++inside;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
    }
    void leave() { --inside; }
};

}  // namespace repotest
