#pragma once
// What the client tests share: unique port names, a recording delegate and client, a captured log.

#include <tesseloverlay/Log.h>
#include <tesseloverlay/MachClient.h>

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace ipc_test_support {

using namespace tesseloverlay;

inline std::string uniquePortName(const char* prefix = "t") {
    static std::atomic<int> counter{0};
    return std::string(prefix) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

struct RecordingDelegate : MachClientDelegate {
    std::mutex mutex;
    std::vector<Json> messages;
    std::optional<Error> errorToSet;

    bool handleMessage(const Json& message, std::optional<Error>& error) override {
        std::lock_guard lock(mutex);
        messages.push_back(message);
        if (errorToSet) error = errorToSet;
        return true;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    Json last() {
        std::lock_guard lock(mutex);
        return messages.empty() ? Json() : messages.back();
    }
};

struct TestClient : MachClient {
    using MachClient::MachClient;
    std::atomic<int> timeouts{0};
    std::atomic<int> suicides{0};
    void timeout() override {
        ++timeouts;
        MachClient::timeout();
    }
    void suicide() override {
        ++suicides;
        MachClient::suicide();
    }
};

// Collects the log lines of the test.
class CapturedLog {
public:
    CapturedLog() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~CapturedLog() { setLogSink(nullptr); }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::size_t countContaining(std::string_view text) {
        std::size_t n = 0;
        for (const auto& l : lines())
            if (l.find(text) != std::string::npos) ++n;
        return n;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace ipc_test_support
