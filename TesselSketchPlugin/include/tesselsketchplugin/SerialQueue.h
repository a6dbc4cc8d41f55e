#pragma once
// A serial queue on a thread of its own: blocks run one after the other, in the order they came.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tesselsketchplugin {

class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    // Runs what is queued, then ends the thread.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return label_; }
    // Any thread; returns at once.
    void async(std::function<void()> block);
    // Whether the calling thread is the queue's.
    bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::string label_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> blocks_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace tesselsketchplugin
