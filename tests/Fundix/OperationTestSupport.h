#pragma once
// Small operations and waits shared by the operation tests.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fundix/BlockResultOperation.h>

namespace optest {

using namespace std::chrono_literals;

template <class Op>
bool finishes(const std::shared_ptr<Op>& op) {
    return op->waitUntilFinished(std::chrono::seconds(20));
}

// A gate that work waits on until the test opens it.
class Gate {
public:
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Tracks how many operations run at once.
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

inline void briefly() { std::this_thread::sleep_for(std::chrono::microseconds(300)); }

template <class T>
std::shared_ptr<fundix::BlockResultOperation<T>> block(std::string name, std::function<T()> fn) {
    return fundix::BlockResultOperation<T>::make(std::move(name), std::move(fn));
}

}  // namespace optest
